// The gap rule of the decoders whose characters are separated by gaps
// (Code 39, Code 11): the gaps between characters must not jump.
#pragma once

#include <array>
#include <cstdint>

namespace zel {

// With three gaps g1, g2, g3 read in a row, when g2 is smaller or larger
// than both neighbours, g2 and g3 must be within a factor 3 of each other.
class GapRule {
public:
    bool accept(std::uint32_t gap) {
        gaps_ = {gaps_[1], gaps_[2], gap};
        if (++count_ < 3) return true;
        const std::uint64_t g1 = gaps_[0], g2 = gaps_[1], g3 = gaps_[2];
        const bool turn = (g2 < g1 && g2 < g3) || (g2 > g1 && g2 > g3);
        return !(turn && (g2 > 3 * g3 || g3 > 3 * g2));
    }

private:
    std::array<std::uint32_t, 3> gaps_{};
    unsigned count_ = 0;
};

}  // namespace zel
