// HdiLabelRecord: what a stream driver's read returns for one decoded label
// or for the KWAL commands of a configuration bar code. The drivers, hdiread
// and the on-board device handler share this header; the record is a byte
// layout (little-endian) read and written field by field.
//
//   0  u8  0            1  u8 symbology id     2  u8 0      3  u8 3 (label) or 0 (KWAL)
//   4  u32 kind (1 8-bit text, 2 UTF-16 little-endian text, 3 KWAL commands)
//   8  u32 N            12 N data bytes
//   12+N decode trailer: u32 decode ms, u32 engine index, u32 frame number, u32 scan ms
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tvr::hdi {

namespace record {
inline constexpr std::size_t kSymbology = 1;
inline constexpr std::size_t kLabelMark = 3;
inline constexpr std::size_t kKind = 4;
inline constexpr std::size_t kLength = 8;
inline constexpr std::size_t kData = 12;
inline constexpr std::size_t kTrailerBytes = 16;
inline constexpr std::size_t kOverhead = kData + kTrailerBytes;
}  // namespace record
static_assert(record::kOverhead == 28, "a record is N + 28 bytes");

inline constexpr std::uint32_t kKindText = 1;
inline constexpr std::uint32_t kKindWide = 2;
inline constexpr std::uint32_t kKindKwal = 3;
inline constexpr std::uint8_t kLabelRecordMark = 3;

// One record per pool buffer of the decode container.
inline constexpr std::size_t kPoolBufferBytes = 5616;
inline constexpr std::size_t kMaxDataBytes = kPoolBufferBytes - record::kOverhead;
static_assert(kMaxDataBytes == 5588);

struct DecodeTrailer {
    std::uint32_t decodeMs = 0;
    std::uint32_t engine = 0;
    std::uint32_t frame = 0;
    std::uint32_t scanMs = 0;
};

struct HdiLabel {
    std::uint8_t symbology = 0;
    bool isLabel = true;  // false: KWAL record (mark byte 0)
    std::uint32_t kind = kKindText;
    std::span<const std::uint8_t> data;
    DecodeTrailer trailer;
};

inline void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::size_t RecordBytes(std::size_t dataBytes) { return dataBytes + record::kOverhead; }

// Writes the record into out; 0 when it does not fit, else its size.
std::size_t WriteHdiLabelRecord(std::span<std::uint8_t> out, const HdiLabel& label);

// The record at the start of bytes; nothing when the bytes are too short
// for its header or for the length it claims.
std::optional<HdiLabel> ReadHdiLabelRecord(std::span<const std::uint8_t> bytes);

}  // namespace tvr::hdi
