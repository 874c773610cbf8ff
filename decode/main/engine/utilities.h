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

// Trace hook of the linear core; it is silent in this build.
inline void DebugTrace(const char* /*format*/, ...) {}

}  // namespace qdx
