// MSI: digits of four wide/narrow bar-space pairs between a start and a
// stop pattern, with one or two modulo-10 check digits.
#pragma once

#include "engine/current_label.h"
#include "engine/kwal.h"
#include "engine/setup_blocks.h"
#include "engine/setup_items.h"

#include <cstdint>

namespace qdx {

// CodeMsi block layout.
namespace code_msi {
inline constexpr std::size_t kOptions = 0;   // u16
inline constexpr std::size_t kIdString = 2;  // u16 length + 2 words

enum Option : std::uint16_t { kEnable = 0x0001, kSendCheck = 0x0008 };
// 0 and 3 no check digit, 1 one modulo-10 digit, 2 two.
inline unsigned checkMode(std::uint16_t options) { return (options >> 1) & 3; }
inline std::uint8_t minLength(std::uint16_t options) { return static_cast<std::uint8_t>(options >> 4); }
}  // namespace code_msi

void CodeMsiReset();
void CodeMsiStartLine();
std::uint16_t CodeMsiDecode(CharBuffer& buffer);
std::uint16_t CodeMsiFormat(std::uint16_t flag);

// Pattern tests at the stream cursor.
std::uint16_t CodeMsiStart();
std::uint16_t CodeMsiEnd();
std::uint16_t CodeMsiZeroChar();

std::uint16_t CodeMsiCheckMod10(int data, std::uint16_t n, int direction);
std::uint16_t CodeMsiCheckTwo(int data, std::uint16_t n, int direction);
void CodeMsiSetAim();
void CodeMsiStripCheck();

}  // namespace qdx
