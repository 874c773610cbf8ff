// Code 93's symbol values and the interpretation of the extended form's
// text (header, escapes, numeric, byte and double-byte compaction).
#pragma once

#include "label.h"
#include "status.h"

#include <cstdint>

namespace zel {

// The bytes the decoder keeps the shift characters and the extended-only
// characters as.
inline constexpr std::uint8_t kC93ShiftPlus = 0xF1, kC93ShiftSlash = 0xF2, kC93ShiftPercent = 0xF3,
                              kC93ShiftDollar = 0xF4;
inline constexpr std::uint8_t kC93Escape = 0xF5, kC93Numeric = 0xF6, kC93Byte = 0xF7, kC93DoubleByte = 0xF8,
                              kC93Header = 0xF9, kC93Sixth = 0xFA;

// The check value of a character: "0" to "9" 0 to 9, "A" to "Z" 10 to 35,
// "-" ".", space, "$", "/", "+", "%" 36 to 42, the shifts ($) (%) (/) (+)
// 43 to 46, the extended-only characters 47 to 52; -1 for any other.
int Code93Value(std::uint8_t c);

// The extended form's text (check characters removed) into out: the
// identifier prefix the Code 93 record asks for ("]i", the modifier and
// the header), then the interpreted text, in two-byte form after a
// double-byte run. 516 for an invalid shift, escape or mode sequence.
ZelStatus InterpretCode93Extended(const ZelLabel& text, ZelLabel& out);

}  // namespace zel
