// Small label helpers shared by the check-digit symbologies: a character
// of the label by reading index, the full-ASCII "%" pairs, and the
// identifier string of a block.
#pragma once

#include "engine/current_label.h"
#include "engine/setup_blocks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qdx {

// Character i of the label stored from data in steps of direction; 0 for a
// place outside the buffer.
inline std::uint8_t LabelCharAt(int data, int i, int direction) {
    const int at = data + i * direction;
    return at >= 0 && at < kCharBufferSize ? DecodedChars[static_cast<std::size_t>(at)] : 0;
}

// Full ASCII of Code 39 and Code 93: the characters that "%" followed by
// A .. W stands for.
inline constexpr std::uint8_t kPercentShift[23] = {27, 28, 29, 30, 31, 59, 60, 61, 62, 63, 91, 92,
                                                   93, 94, 95, 123, 124, 125, 126, 127, 0, 64, 96};

// Copies the identifier string item at offset of the block into CurrentLabel.
inline void CopyIdString(BlockId block, std::size_t offset) {
    auto& l = CurrentLabel;
    l.idLength = std::min<std::uint16_t>(BlockWord(block, offset), 4);
    l.idString[0] = BlockWord(block, offset + 2);
    l.idString[1] = BlockWord(block, offset + 4);
}

}  // namespace qdx
