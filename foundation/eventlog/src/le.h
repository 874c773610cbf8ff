// Little-endian field access for the log's shared byte layouts. The shared
// words that writers and readers race on go through std::atomic_ref; the
// hosts we build for are little-endian, so a native u32 is the wire u32.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "shared log layouts assume a little-endian host");

namespace tvr::evtlog {

inline void storeLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t loadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t loadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A shared u32 / u16 at a byte offset of a mapping (the offset must be aligned).
inline std::atomic_ref<std::uint32_t> shared32(void* base, std::size_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(base) + offset));
}
inline std::atomic_ref<std::uint16_t> shared16(void* base, std::size_t offset) {
    return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(base) + offset));
}

}  // namespace tvr::evtlog
