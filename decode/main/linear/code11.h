// Code 11: digits and "-" between start/stop characters, with one or two
// check digits.
#pragma once

#include "engine/current_label.h"
#include "engine/kwal.h"
#include "engine/setup_blocks.h"
#include "engine/setup_items.h"

#include <cstdint>

namespace qdx {

// Code11 block layout.
namespace code11 {
inline constexpr std::size_t kOptions = 0;   // u16
inline constexpr std::size_t kIdString = 2;  // u16 length + 2 words

enum Option : std::uint16_t { kEnable = 0x0001, kSendCheck = 0x0008 };
// 0 and 3 no check digit, 1 the C digit, 2 the C and K digits.
inline unsigned checkMode(std::uint16_t options) { return (options >> 1) & 3; }
inline std::uint8_t minLength(std::uint16_t options) { return static_cast<std::uint8_t>(options >> 4); }
}  // namespace code11

void Code11Reset();
void Code11StartLine();
std::uint16_t Code11Decode(CharBuffer& buffer);
std::uint16_t Code11Format(std::uint16_t flag);

std::uint16_t Code11CheckDigit(int data, std::uint16_t n, int direction, unsigned maxWeight);
std::uint16_t Code11CheckCK(int data, std::uint16_t n, int direction);
void Code11SetAim();
void Code11StripCheck();

}  // namespace qdx
