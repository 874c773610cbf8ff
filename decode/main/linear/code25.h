// The 2 of 5 family: Interleaved, Standard (three-bar and two-bar IATA
// start/stop) and Matrix 2 of 5, with the narrow/wide helpers they share.
#pragma once

#include "engine/current_label.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qdx {

namespace code25 {
// Code25Int and Code25S layout (Code25M: options, then idString at 2).
inline constexpr std::size_t kOptions = 0;  // u16
inline constexpr std::size_t kLength2 = 2;  // u8
inline constexpr std::size_t kLength3 = 3;  // u8
inline constexpr std::size_t kIdString = 4;
inline constexpr std::size_t kMatrixIdString = 2;

inline unsigned length1(std::uint16_t options) { return (options >> 5) & 0xFF; }
inline unsigned matrixMinimum(std::uint16_t options) { return (options >> 3) & 0xFF; }

// Interleaved options.
enum IntOption : std::uint16_t { kIntEnable = 0x01, kIntSendCheck = 0x08, kIntFixed = 0x10 };
inline unsigned intCheckMode(std::uint16_t options) { return (options >> 1) & 3; }
// Standard options.
enum StdOption : std::uint16_t {
    kStdEnable = 0x01,
    kStdCheck = 0x02,
    kStdSendCheck = 0x04,
    kStdTwoBar = 0x08,
    kStdFixed = 0x10,
};

// Margins wider than any width the line can hold.
inline constexpr std::uint16_t kUnboundedMargin = 0xFFFF;

// The ten digits' patterns: five elements of which two are wide, first
// printed element in bit 4 (weights 1, 2, 4, 7 and parity; 0 has the
// pattern of weights 4 and 7).
inline constexpr std::array<std::uint8_t, 10> kDigitPatterns{0b00110, 0b10001, 0b01001, 0b11000, 0b00101,
                                                             0b10100, 0b01100, 0b00011, 0b10010, 0b01010};

// Matcher rows of one column indexed by a colour's 5-bit pattern: the
// digit's character, `allNarrow` for the pattern without a wide element,
// 255 for the rest.
constexpr std::array<std::array<std::uint8_t, 1>, 32> DigitRows(std::uint8_t allNarrow = 255) {
    std::array<std::array<std::uint8_t, 1>, 32> rows{};
    for (auto& r : rows) r[0] = 255;
    rows[0][0] = allNarrow;
    for (std::size_t d = 0; d < 10; ++d) rows[kDigitPatterns[d]][0] = static_cast<std::uint8_t>('0' + d);
    return rows;
}
}  // namespace code25

// (Defaults of the blocks are with the setup blocks.)
// Copies the block's identifier string (u16 length + two words at offset).
void CopyIdString(std::uint8_t block, std::size_t offset);

void Code25IntReset();
void Code25IntStartLine();
std::uint16_t Code25IntDecode(CharBuffer& buffer);
std::uint16_t Code25IntFormat(std::uint16_t flag);
std::uint16_t Code25IntMinimum();
std::uint16_t Code25IntFixedLength();

void Code25SReset();
std::uint16_t Code25SDecode(CharBuffer& buffer);
std::uint16_t Code25SFormat(std::uint16_t flag);
std::uint16_t Code25SMinimum();
std::uint16_t Code25SFixedLength();

void Code25MReset();
std::uint16_t Code25MDecode(CharBuffer& buffer);
std::uint16_t Code25MFormat(std::uint16_t flag);

}  // namespace qdx
