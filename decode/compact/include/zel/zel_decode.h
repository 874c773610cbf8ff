// ZelDecode, the compact decoder for element-width lines: its four exports,
// the result record they fill and the decoder numbers they report. Tools and
// drivers load the library by name and use only this header.
#pragma once

#include <cstdint>

// ZelInitialize() -> 1: back to the default settings.
using ZelInitializeFn = std::int32_t (*)();
// ZelDecodeBuffer(widths, count, lines, result, textCapacity) -> 0 label, -1 none.
// At most min(count, 2048) widths are read; 0xFFFF ends the line earlier.
using ZelDecodeBufferFn = std::int32_t (*)(const std::uint16_t* widths, std::uint16_t count, std::uint16_t lines,
                                           std::uint8_t* result, std::uint32_t textCapacity);
// ZelSetConfig(records, length) -> 1 all applied, -2 refused (stops there).
using ZelSetConfigFn = std::int32_t (*)(const std::uint8_t* commands, std::uint32_t length);
// ZelGetConfig(requests, length, reply, replyCapacity, replyBytes) -> 1 or -2.
using ZelGetConfigFn = std::int32_t (*)(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                                        std::uint32_t replyCapacity, std::uint32_t* replyBytes);

namespace zel {

// ZelResult: little-endian u32 fields, then the text.
namespace result {
inline constexpr std::uint32_t kCount = 0;      // 1 with a label, else 0
inline constexpr std::uint32_t kSymbology = 4;  // decoder number (ZelSymbology)
inline constexpr std::uint32_t kFlag = 8;       // output form: 1 one byte, 2 two bytes per position
inline constexpr std::uint32_t kLength = 12;    // text bytes written (two per position in two-byte form)
inline constexpr std::uint32_t kText = 16;      // text, NUL, decoder number (each position high byte first)
inline constexpr std::uint32_t kRecordBytes = 2020;  // what the drivers allocate
}  // namespace result

inline constexpr std::uint32_t kMaxLineValues = 2048;  // widths read per line, end marker included
inline constexpr std::uint16_t kEndMarker = 0xFFFF;

enum class ZelSymbology : std::uint32_t {
    Code39 = 1,
    Code93 = 2,
    TwoOfFive = 4,
    Codabar = 5,
    EanUpc = 6,
    Code128 = 7,
    Plessey = 9,
    Code11 = 10,
    Msi = 11,
};

inline constexpr std::int32_t kSetApplied = 1;
inline constexpr std::int32_t kSetRefused = -2;

}  // namespace zel
