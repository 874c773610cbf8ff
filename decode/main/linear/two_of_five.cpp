// Helpers shared by the 2 of 5 modules.
#include "engine/setup_blocks.h"
#include "linear/code25.h"

#include <algorithm>

namespace qdx {

// Takes the block as a plain number. The length is capped at 4, the bytes in the two words copied:
// 6 becomes 4.
void CopyIdString(std::uint8_t block, std::size_t offset) {
    const auto id = static_cast<BlockId>(block);
    auto& l = CurrentLabel;
    l.idLength = std::min<std::uint16_t>(BlockWord(id, offset), 4);
    l.idString[0] = BlockWord(id, offset + 2);
    l.idString[1] = BlockWord(id, offset + 4);
}

}  // namespace qdx
