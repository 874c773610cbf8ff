// The ECC 200 square symbols this decoder reads: their mapping-matrix
// sizes (the symbol less finder, timing and region dividers), codeword
// counts and interleaving, and the module placement of each.
#pragma once

#include <cstdint>
#include <span>

namespace qdx {

struct DtmSymbolSize {
    std::uint8_t mapping;     // mapping matrix side, modules
    std::uint8_t symbol;      // symbol side, modules
    std::uint16_t dataCodewords;
    std::uint16_t eccCodewords;
    std::uint8_t blocks;      // interleaved Reed-Solomon blocks
};

// The 22 decoded sizes, 10 x 10 to 120 x 120, ascending.
std::span<const DtmSymbolSize> DtmSymbolSizes();
// The size of a mapping side, or nullptr when it is not decoded.
const DtmSymbolSize* DtmSymbolForMapping(int mapping);

// The sizes a measured side is snapped to: the mapping sides above and
// 120 and 132, ended by 255.
std::span<const std::uint8_t> DtmSnapSizes();

// Placement of one mapping size, N x N entries row-major: codeword number
// (from 1) x 10 + bit number (1 most significant .. 8), or 0 / 1 for a
// module that carries no codeword bit. Empty for a size not decoded.
std::span<const std::uint16_t> DtmPlacement(int mapping);

// Runs the ECC 200 placement over an nrow x ncol mapping matrix into
// `out` (nrow * ncol entries), with entries as above.
void BuildDtmPlacement(int nrow, int ncol, std::span<std::uint16_t> out);

}  // namespace qdx
