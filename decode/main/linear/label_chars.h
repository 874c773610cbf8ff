// Small label helpers shared by the check-digit symbologies: a character
// of the label by reading index, and the identifier string of a block.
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

// Copies the identifier string item at offset of the block into CurrentLabel.
inline void CopyIdString(BlockId block, std::size_t offset) {
    auto& l = CurrentLabel;
    l.idLength = std::min<std::uint16_t>(BlockWord(block, offset), 4);
    l.idString[0] = BlockWord(block, offset + 2);
    l.idString[1] = BlockWord(block, offset + 4);
}

}  // namespace qdx
