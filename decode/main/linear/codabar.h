// Codabar: per-character thresholds, the modulo-16 check character,
// lengths, the 16-character library form, concatenation of two symbols and
// the transmission forms of the start and stop characters.
#pragma once

#include "engine/current_label.h"

#include <cstdint>

namespace qdx {

namespace codabar {
inline constexpr std::size_t kOptions = 0;   // u16
inline constexpr std::size_t kLength1 = 2;   // u8 each
inline constexpr std::size_t kLength2 = 3;
inline constexpr std::size_t kLength3 = 4;
inline constexpr std::size_t kIdString = 6;  // u16 length + 2 words

enum Option : std::uint16_t {
    kEnable = 0x0001,
    kLibrary = 0x0010,
    kVerifyCheck = 0x0020,
    kSendCheck = 0x0040,
    kDiscrete = 0x0080,
};
inline unsigned startStopMode(std::uint16_t o) { return (o >> 1) & 7; }
inline unsigned concatenation(std::uint16_t o) { return (o >> 8) & 3; }
inline unsigned joinRule(std::uint16_t o) { return (o >> 10) & 3; }
}  // namespace codabar

void CodabarReset();
void CodabarStartLine();
std::uint16_t CodabarDecode(CharBuffer& buffer);
std::uint16_t CodabarDecodeLabel(CharBuffer& buffer);
std::uint16_t CodabarFormat(std::uint16_t flag);
std::uint16_t CodabarCheckDigit();
void CodabarMinimums(std::uint16_t& minElements, std::uint16_t& minChars);

}  // namespace qdx
