// The KwalCommand length rule, shared by the main decoder's setup walk and
// the stream drivers' routing: group u8, function u8, then a value whose
// length class is bits 7-6 of the function: 0 none, 1 one byte, 2 a
// big-endian u16, 3 a big-endian u16 length N followed by N bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kwal {

// Value-length class of a function byte.
constexpr unsigned LengthClass(std::uint8_t function) { return function >> 6; }

// Bytes of the record at the start of bytes, by its function byte (and the
// length word of a class-3 value); 0 when the bytes end before the length
// can be known. The result may exceed bytes.size(): the caller decides
// what a record running past the end means.
constexpr std::size_t RecordSize(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return 0;
    switch (LengthClass(bytes[1])) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 4;
    default:
        if (bytes.size() < 4) return 0;
        return 4 + (static_cast<std::size_t>(bytes[2]) << 8 | bytes[3]);
    }
}

}  // namespace kwal
