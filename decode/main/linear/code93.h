// Code 93: the published symbology with its full-ASCII shift pairs, and the
// extended family on the same bar patterns (mode characters, check forms
// modulo 53 and the Reed-Solomon protected form).
#pragma once

#include "engine/current_label.h"

#include <array>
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
// A value that was not read: an erasure for the error-correcting form.
inline constexpr std::uint8_t kUnread = 255;
}  // namespace code93

void Code93Reset();
void Code93StartLine();
std::uint16_t Code93Decode(CharBuffer& buffer);
std::uint16_t Code93Format(std::uint16_t flag);
std::uint16_t Code93MinElements();

// Half-symbol joining: a symbol whose middle cannot be read is taken in
// two parts, one from each margin, and completed by erasure correction.
struct Code93Part {
    std::array<std::uint8_t, code93::kMaxChars + 1> values{};  // in reading order
    int count = 0;
    bool mirrored = false;        // read from the symbol's end
    std::uint32_t lastWidth = 0;  // width of the last character read
    int first = 0;                // element index where reading began
    int next = 0;                 // element index after the last character read
};
// The expected length (total value count - 10) from a length indicator in
// the part, or -1.
int Code93FindLength(const Code93Part& part);
// 1 when the first part (and the second, when given) can make a whole
// symbol; expectedLength receives the length used.
std::uint16_t Code93PartsComplete(const Code93Part& first, const Code93Part* second, int& expectedLength);
// The whole symbol in symbol order (start first), unread values 255;
// returns its value count or 0.
int Code93AssembleParts(const Code93Part& first, const Code93Part* second, int expectedLength,
                        std::span<std::uint8_t, code93::kMaxChars + 1> whole);

// Character reading: the width of element `index` (edge-strength classes
// of a raw line masked off), and the value of the six elements first,
// first + step, ... in this order, or -1; width receives the character's width.
std::uint32_t Code93ElementWidth(int index);
int Code93ReadChar(int first, int step, std::uint32_t& width);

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
    int lengthIndicator = -1;  // error-correcting form: the value after the first 52
};
// Checks (form 0, 1, 3) or corrects (form 2) the values between start and
// stop in symbol order and interprets them.
Code93Text Code93Interpret(std::span<const std::uint8_t> values, unsigned form);
std::uint16_t Code93CheckSum(std::span<const std::uint8_t> values, unsigned modulus, unsigned addend);
// Reed-Solomon over GF(53); codeword as six check values followed by the
// data. Corrects erasures (positions given, their values ignored) and
// errors while 2 x errors + erasures is at most 4. Returns false when not
// correctable; the codeword is then unchanged apart from the erasures.
bool Code93RsCorrect(std::span<std::uint8_t> codeword, std::span<const std::size_t> erasures);
bool Code93RsCorrect(std::span<std::uint8_t> codeword);
char Code93ModifierChar(unsigned index);

}  // namespace qdx
