#include "twod/datamatrix_grid.h"

#include "common/reed_solomon.h"

#include <algorithm>
#include <array>

namespace qdx {

std::int32_t CodeDtmRsCorrect(std::span<std::uint16_t> codewords, std::int32_t d, std::int32_t e) {
    if (d < 1 || e < 2 || codewords.size() < static_cast<std::size_t>(d + e) || d + e > 255) return 0;
    // Small blocks keep one error of margin: the syndromes beyond 2t only
    // confirm a correction.
    std::int32_t t = e / 2;
    if (t < 9) --t;
    const RsCode code{&RsGf256DataMatrix(), static_cast<unsigned>(e), 1, static_cast<unsigned>(e - 2 * t),
                      RsOrder::HighestFirst};
    const auto block = codewords.first(static_cast<std::size_t>(d + e));
    std::array<std::uint16_t, 255> ecc{};
    std::copy(block.begin() + d, block.end(), ecc.begin());
    if (!RsDecode(code, block).ok()) return 0;
    std::copy(ecc.begin(), ecc.begin() + e, block.begin() + d);
    return 1;
}

}  // namespace qdx
