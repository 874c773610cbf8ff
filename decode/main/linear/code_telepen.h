// Telepen: full ASCII with even parity, each character eight bits in
// narrow and wide bars and spaces, between "_" and "z", with a modulo-127
// check character; the numeric form carries two digits per character.
#pragma once

#include "engine/current_label.h"
#include "engine/kwal.h"
#include "engine/setup_blocks.h"
#include "engine/setup_items.h"

#include <cstdint>

namespace qdx {

// CodeTlp block layout.
namespace code_tlp {
inline constexpr std::size_t kOptions = 0;   // u16
inline constexpr std::size_t kIdString = 2;  // u16 length + 2 words

enum Option : std::uint16_t { kEnable = 0x0001, kNumeric = 0x0002 };
inline std::uint8_t minLength(std::uint16_t options) { return static_cast<std::uint8_t>(options >> 2); }
}  // namespace code_tlp

void CodeTlpReset();
void CodeTlpStartLine();
std::uint16_t CodeTlpDecode(CharBuffer& buffer);
std::uint16_t CodeTlpFormat(std::uint16_t flag);

// The start character (startFlag 1) or the end character (0) at the cursor;
// stores it and moves past it.
std::uint16_t CodeTlpStartEnd(std::uint16_t startFlag);
std::uint16_t CodeTlpReadChars(std::uint16_t n);
// The character whose bar/space classification is pattern (bars in the high
// byte); elements receives the number of elements it used. 255 when the
// pattern is no character.
std::uint8_t CodeTlpDecodeChar(std::uint16_t pattern, std::uint16_t& elements);
std::uint16_t CodeTlpCheck(int data, std::uint16_t n, int direction);
// Expands the numeric form into digits; false (label unchanged) when the
// digits would not fit in the decoded-character buffer.
bool CodeTlpNumeric();
void CodeTlpSetAim();

}  // namespace qdx
