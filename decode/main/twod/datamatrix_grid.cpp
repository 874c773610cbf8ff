#include "twod/datamatrix_grid.h"

#include "twod/datamatrix_data.h"
#include "twod/datamatrix_symbols.h"
#include "twod/decode_2d.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"

#include <algorithm>

namespace qdx {

std::int32_t DtmMatrixRows = 0;
std::int32_t DtmMatrixColumns = 0;
std::array<std::uint16_t, kDtmCodewordMax> DtmCodewords{};

namespace {

constexpr std::int32_t kSnapEnd = 255;

bool listed(std::int32_t size) {
    for (std::uint8_t s : DtmSnapSizes())
        if (s == size) return true;
    return false;
}

// Corrects every block of the interleaved codewords: codeword i of block
// b is codeword b + i * B of the symbol.
bool correctBlocks(const DtmSymbolSize& size) {
    const int blocks = size.blocks;
    const int d = size.dataCodewords / blocks, e = size.eccCodewords / blocks;
    const int total = size.dataCodewords + size.eccCodewords;
    if (blocks == 1) return CodeDtmRsCorrect(std::span(DtmCodewords.data(), static_cast<std::size_t>(total)), d, e) != 0;
    std::array<std::uint16_t, 256> block{};
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < d + e; ++i) {
            block[static_cast<std::size_t>(i)] = DtmCodewords[static_cast<std::size_t>(b + i * blocks)];
        }
        // One block beyond correction fails the symbol: a sampling that
        // missed its grid is refused without correcting the others.
        if (CodeDtmRsCorrect(std::span(block.data(), static_cast<std::size_t>(d + e)), d, e) == 0) return false;
        for (int i = 0; i < d; ++i) DtmCodewords[static_cast<std::size_t>(b + i * blocks)] = block[static_cast<std::size_t>(i)];
    }
    return true;
}

}  // namespace

std::int32_t DtmSnapMatrixSize(std::int32_t* rows, std::int32_t* columns) {
    if (*rows == 0 || *columns == 0 || (*rows < 5 && *columns < 5)) return 0;
    if (!listed(*rows)) {
        const auto sizes = DtmSnapSizes();
        std::int32_t snapped = 0;
        for (std::size_t k = 0; k + 1 < sizes.size() && sizes[k + 1] != kSnapEnd; ++k) {
            const std::int32_t lo = sizes[k], hi = sizes[k + 1];
            if (lo < *rows && *rows <= hi) snapped = *rows - lo < hi - *rows ? lo : hi;
        }
        if (snapped == 0) return 0;  // below 8 or above 132
        *rows = snapped;
        *columns = snapped;
    }
    if (*rows != *columns || DtmPlacement(*rows).empty()) return 0;
    return *rows;
}

std::int32_t DtmPlaceCodewords(std::int32_t mapping) {
    const auto placement = DtmPlacement(mapping);
    if (placement.empty()) return 0;
    const DtmSymbolSize* size = DtmSymbolForMapping(mapping);
    const int count = size->dataCodewords + size->eccCodewords;
    // Every module adds its bit, 0 when light, without a branch on it (the
    // modules of a sampling that missed are noise to a branch predictor);
    // slot 0 takes the modules that carry no codeword bit.
    std::array<std::uint16_t, kDtmCodewordMax + 1> sums{};
    std::size_t k = 0;
    for (std::int32_t r = 0; r < mapping; ++r) {
        for (std::int32_t c = 0; c < mapping; ++c, ++k) {
            const std::uint16_t entry = placement[k];
            const auto dark = static_cast<unsigned>(1 - ModuleMatrixGet(r, c));
            sums[entry / 10u] = static_cast<std::uint16_t>(sums[entry / 10u] | dark << (8u - entry % 10u));
        }
    }
    DtmCodewords.fill(0);
    std::copy(sums.begin() + 1, sums.begin() + 1 + count, DtmCodewords.begin());
    return count;
}

std::int32_t CodeDtmDecodeGrid() {
    Decode2DSuccess = 0;
    Message2DDiscard();
    const std::int32_t mapping = DtmSnapMatrixSize(&DtmMatrixRows, &DtmMatrixColumns);
    if (mapping == 0 || DtmPlaceCodewords(mapping) == 0) return 0;
    const DtmSymbolSize& size = *DtmSymbolForMapping(mapping);
    if (!correctBlocks(size)) return 0;
    if (!CodeDtmDecodeData(std::span(DtmCodewords.data(), size.dataCodewords)) || (Message2D.length == 0 && !Message2D.overflow)) {
        return 0;
    }
    Decode2DSuccess = 1;
    return 1;
}

}  // namespace qdx
