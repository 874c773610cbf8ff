// Plessey: hexadecimal characters of four bar/space pairs, least
// significant bit first, closed by two characters carrying an 8-bit CRC.
#pragma once

#include "engine/current_label.h"
#include "engine/kwal.h"
#include "engine/setup_blocks.h"
#include "engine/setup_items.h"

#include <cstdint>

namespace qdx {

// CodePls block layout.
namespace code_pls {
inline constexpr std::size_t kOptions = 0;   // u16
inline constexpr std::size_t kIdString = 2;  // u16 length + 2 words

enum Option : std::uint16_t { kEnable = 0x0001, kSendCheck = 0x0002 };
inline std::uint8_t minLength(std::uint16_t options) { return static_cast<std::uint8_t>(options >> 2); }
}  // namespace code_pls

void CodePlsReset();
void CodePlsStartLine();
std::uint16_t CodePlsDecode(CharBuffer& buffer);
std::uint16_t CodePlsFormat(std::uint16_t flag);

std::uint16_t CodePlsStartTest();
// Moves the cursor one element on and exchanges the colour-1 and colour-2
// classification bounds.
void CodePlsShiftPhase();
// Reads a failed character again with thresholds from an earlier one.
std::uint16_t CodePlsRethreshold();
std::uint16_t CodePlsCrcCheck(int data, std::uint16_t n, int direction);
void CodePlsSetAim();
void CodePlsStripCheck();

}  // namespace qdx
