// QR Code error correction: the block tables of Model 2 and Model 1
// symbols of versions 1 to 14, the extraction of the codewords from the
// unmasked module matrix, their splitting into blocks and the
// Reed-Solomon correction of each block.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qdx {

inline constexpr int kQrMaxVersion = 14;
inline constexpr std::size_t kQrModel2Buffer = 1000;

// One group of equal blocks.
struct QrBlockGroup {
    std::uint8_t blocks = 0;
    std::uint8_t total = 0;  // codewords per block
    std::uint8_t data = 0;   // data codewords per block
};
struct QrBlockLayout {
    std::uint16_t totalCodewords = 0;  // of the symbol
    QrBlockGroup first, second;        // second.blocks 0 when there is one group
    int blockCount() const { return first.blocks + second.blocks; }
    int dataCodewords() const { return first.blocks * first.data + second.blocks * second.data; }
};

// The layout of a version 1 to 14 at a level (the two format bits:
// 01 L, 00 M, 11 Q, 10 H); nullptr outside those versions.
const QrBlockLayout* QrModel2Blocks(int version, int level);
const QrBlockLayout* QrModel1Blocks(int version, int level);

// Corrects one block of d data and e error-correction codewords on the
// shared Reed-Solomon decoder (GF(256), x^8 + x^4 + x^3 + x^2 + 1, roots
// from a^0): 1 when clean or corrected (the data codewords then corrected,
// the error-correction codewords left as they were), 0 when beyond
// correction. Sets Decode2DSuccess to the same value.
std::int32_t CodeQrRsCorrect(std::span<std::uint8_t> codewords, std::int32_t d, std::int32_t e);

// Unmasks the module matrix of the symbol in QrDecodeState, extracts its
// codewords and corrects them block by block. Returns the data codewords
// in block order; empty when the version is not 1 to 14. `error` becomes
// -1 when a block fails (Model 2 stops at it, Model 1 goes on).
std::vector<std::uint8_t> CodeQrModel2Codewords(std::int32_t* error);
std::vector<std::uint8_t> CodeQrModel1Codewords(std::int32_t* error);

// Splits codewords laid out as in a Model 2 symbol into blocks, corrects
// each and appends its data codewords. False at the first failed block.
bool QrCorrectModel2Blocks(std::span<std::uint8_t> codewords, const QrBlockLayout& layout,
                           std::vector<std::uint8_t>& data);

}  // namespace qdx
