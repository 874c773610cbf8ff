// Code 93: the published symbology with its full-ASCII shift pairs, and the
// extended family on the same bar patterns (mode characters, check forms
// modulo 53 and the Reed-Solomon protected form).
#pragma once

#include "engine/current_label.h"

#include <cstdint>
#include <span>
#include <string>

namespace qdx {

namespace code93 {
inline constexpr std::size_t kFlags = 0;      // u16, bit 0 enabled
inline constexpr std::size_t kMinLength = 2;  // u8
inline constexpr std::size_t kIdString = 4;   // u16 length + 2 words
inline constexpr std::uint8_t kStartStop = 54;
inline constexpr std::uint8_t kExtendedStartStop = 53;
inline constexpr int kMaxChars = 255;
}  // namespace code93

void Code93Reset();
void Code93StartLine();
std::uint16_t Code93Decode(CharBuffer& buffer);
std::uint16_t Code93Format(std::uint16_t flag);
std::uint16_t Code93MinElements();

// Module widths of a character value 0..54 (bar, space, ...), as six digits.
const char* Code93Pattern(std::uint8_t value);
// The character of a value 0..42.
char Code93CharOf(std::uint8_t value);

// Result of turning the values between start and stop into a label.
struct Code93Text {
    bool valid = false;
    std::string data;        // produced characters (16-bit units big-endian in mode 50)
    std::uint8_t modifierIndex = 0;
    std::string aimExtra;    // "(%02d)" or "%02d%02d%02d"
    bool wide = false;       // data ended inside mode 50
};
// Checks (form 0, 1, 3) or corrects (form 2) the values between start and
// stop in symbol order and interprets them.
Code93Text Code93Interpret(std::span<const std::uint8_t> values, unsigned form);
std::uint16_t Code93CheckSum(std::span<const std::uint8_t> values, unsigned modulus, unsigned addend);
// Reed-Solomon over GF(53) with up to two errors; codeword as six check
// values followed by the data. Returns false when not correctable.
bool Code93RsCorrect(std::span<std::uint8_t> codeword);
char Code93ModifierChar(unsigned index);

}  // namespace qdx
