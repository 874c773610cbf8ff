// Small routines shared across the decoder.
#pragma once

#include <cstdint>

namespace qdx {

// Milliseconds since start (a tick taken with GetTickCount), across the wrap.
std::uint32_t ElapsedTicks(const std::uint32_t* start);
// The same, limited to 65535.
std::uint16_t ElapsedTicks16(std::uint32_t start);
// a / b, plus one when the remainder is greater than b / 2.
std::uint16_t RoundedDivide(std::uint16_t a, std::uint16_t b);

// The decimal digits of value right-aligned in width characters, "0" to
// the left, and a zero byte at buffer[width].
void FormatDecimal64(std::uint64_t value, char* buffer, std::uint16_t width);
// count bytes into u16 words, two per word, the even-indexed byte in the
// high half; with an odd count the low half of the last word is kept.
void PackBytesToWords(const std::uint8_t* bytes, std::uint16_t* words, std::uint16_t count);
void UnpackWordsToBytes(const std::uint16_t* words, std::uint8_t* bytes, std::uint16_t count);

// Diagnostic text to the debug output, one character per call. Formats:
// %c %w (character and a zero character) %s %b ("On "/"Off") %d %u
// (16-bit) %l (32-bit) %o %x %X (16-bit), with an optional "0" flag and a
// width of one or two digits.
void DebugPrint(const char* format, ...);
void DebugPutChar(char16_t c);

// Trace hook of the linear core; it is silent in this build.
inline void DebugTrace(const char* /*format*/, ...) {}

}  // namespace qdx
