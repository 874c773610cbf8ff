// Data Matrix ECC 200 from the sampled mapping matrix in ModuleMatrix (the
// symbol less its finder, timing and region dividers): the size, the
// codewords of the module placement, their Reed-Solomon correction block
// by block, and the data into Message2D.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

// The mapping matrix size the reader sampled; rewritten when snapped.
extern std::int32_t DtmMatrixRows;
extern std::int32_t DtmMatrixColumns;

// The codewords of the last placement, interleaved as in the symbol.
inline constexpr std::size_t kDtmCodewordMax = 2000;
extern std::array<std::uint16_t, kDtmCodewordMax> DtmCodewords;

// Decodes the symbol in ModuleMatrix into Message2D. Returns and stores
// the success flag: 1 decoded, 0 not (size not decoded, a block beyond
// correction, malformed data or an empty message).
std::int32_t CodeDtmDecodeGrid();

// The size snapping of the reader's sizes: the mapping side to decode, or
// 0 when the sizes are refused.
std::int32_t DtmSnapMatrixSize(std::int32_t* rows, std::int32_t* columns);

// Collects the codewords of an N x N mapping matrix from ModuleMatrix into
// DtmCodewords. Returns their count, 0 for a size without placement.
std::int32_t DtmPlaceCodewords(std::int32_t mapping);

// Corrects one block of d data and e error-correction codewords in place:
// 1 when clean or corrected (the data codewords then hold their corrected
// values, the error-correction codewords stay as they were), 0 when it is
// beyond correction. Sizes with fewer than 18 error-correction codewords
// in the block keep one error of margin.
std::int32_t CodeDtmRsCorrect(std::span<std::uint16_t> codewords, std::int32_t d, std::int32_t e);

}  // namespace qdx
