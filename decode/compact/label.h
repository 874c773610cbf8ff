// ZelLabel: the text buffer every decoder writes its label into, and the
// text operations the decoders share. Positions are 1-based; every
// operation keeps the text NUL-terminated and never grows it past capacity.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zel {

inline constexpr std::int16_t kLabelCapacity = 2001;

enum class OutputForm : std::uint16_t { SingleByte = 1, TwoByte = 2 };

struct ZelLabel {
    std::uint32_t decoder = 1;
    std::uint16_t status = 500;
    std::uint32_t flag = 0;
    std::int16_t capacity = kLabelCapacity;
    std::int16_t length = 0;
    // The text, its NUL and the decoder-number byte.
    std::array<std::uint8_t, kLabelCapacity + 2> text{};
    // The upper byte of each position in two-byte form.
    std::array<std::uint8_t, kLabelCapacity + 2> high{};
    OutputForm form = OutputForm::SingleByte;
    std::array<std::uint8_t, 6> prefix{};
    // Decoders' own bookkeeping: the driver clears the two i32 words before
    // every decoder and sets the u16 word to 502 before the first.
    std::int32_t word1 = 0;
    std::int32_t word2 = 0;
    std::uint16_t word3 = 502;

    std::string_view view() const { return {reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length)}; }
};

void LabelReset(ZelLabel& label);
void LabelAppend(ZelLabel& label, std::uint8_t byte);
void LabelAppendText(ZelLabel& label, std::string_view text);
void LabelAppendLabel(ZelLabel& label, const ZelLabel& other);
// Inserts before position; position 0 or less inserts at the front.
void LabelInsert(ZelLabel& label, std::uint8_t byte, int position);
void LabelInsertText(ZelLabel& label, std::string_view text, int position);
void LabelInsertZeros(ZelLabel& label, int position, int n);
void LabelSetChar(ZelLabel& label, std::uint8_t byte, int position);
// Removes n bytes from position; with fewer than n following, cuts the
// text before position.
void LabelDelete(ZelLabel& label, int position, int n);
// Reverses in place when 2 <= length < 2000.
void LabelReverse(ZelLabel& label);
// Sum of (low 4 bits of each byte) x weight, the weights taken cyclically.
std::uint16_t LabelWeightedSum(const ZelLabel& label, std::span<const std::uint8_t> weights);

}  // namespace zel
