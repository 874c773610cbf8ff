/*
 * Turns the masked module matrix of a QR Code symbol into corrected data codewords. The version
 * and level in QrDecodeState select a block layout from a constant table; the matrix is then
 * unmasked and read into a codeword buffer, from which each block is gathered into a scratch
 * array, corrected and appended to the result. Model 2 blocks are interleaved and may have two
 * lengths, Model 1 blocks lie one after another with a single length. QrDecodeState must be filled
 * before either entry point runs, and the caller presets the error value, which is written here
 * only when a block fails.
 */
#include "twod/qr_blocks.h"

#include "common/reed_solomon.h"
#include "twod/decode_2d.h"
#include "twod/qr_format.h"
#include "twod/qr_placement.h"

#include <algorithm>
#include <array>

namespace qdx {
namespace {

using G = QrBlockGroup;
using L = QrBlockLayout;

// Versions 1 to 14, levels in the order L, M, Q, H; longer blocks last.
constexpr std::array<std::array<L, 4>, kQrMaxVersion> kModel2{{
    {{{26, G{1, 26, 19}, {}}, {26, G{1, 26, 16}, {}}, {26, G{1, 26, 13}, {}}, {26, G{1, 26, 9}, {}}}},
    {{{44, G{1, 44, 34}, {}}, {44, G{1, 44, 28}, {}}, {44, G{1, 44, 22}, {}}, {44, G{1, 44, 16}, {}}}},
    {{{70, G{1, 70, 55}, {}}, {70, G{1, 70, 44}, {}}, {70, G{2, 35, 17}, {}}, {70, G{2, 35, 13}, {}}}},
    {{{100, G{1, 100, 80}, {}}, {100, G{2, 50, 32}, {}}, {100, G{2, 50, 24}, {}}, {100, G{4, 25, 9}, {}}}},
    {{{134, G{1, 134, 108}, {}}, {134, G{2, 67, 43}, {}}, {134, G{2, 33, 15}, G{2, 34, 16}},
      {134, G{2, 33, 11}, G{2, 34, 12}}}},
    {{{172, G{2, 86, 68}, {}}, {172, G{4, 43, 27}, {}}, {172, G{4, 43, 19}, {}}, {172, G{4, 43, 15}, {}}}},
    {{{196, G{2, 98, 78}, {}}, {196, G{4, 49, 31}, {}}, {196, G{2, 32, 14}, G{4, 33, 15}},
      {196, G{4, 39, 13}, G{1, 40, 14}}}},
    {{{242, G{2, 121, 97}, {}}, {242, G{2, 60, 38}, G{2, 61, 39}}, {242, G{4, 40, 18}, G{2, 41, 19}},
      {242, G{4, 40, 14}, G{2, 41, 15}}}},
    {{{292, G{2, 146, 116}, {}}, {292, G{3, 58, 36}, G{2, 59, 37}}, {292, G{4, 36, 16}, G{4, 37, 17}},
      {292, G{4, 36, 12}, G{4, 37, 13}}}},
    {{{346, G{2, 86, 68}, G{2, 87, 69}}, {346, G{4, 69, 43}, G{1, 70, 44}}, {346, G{6, 43, 19}, G{2, 44, 20}},
      {346, G{6, 43, 15}, G{2, 44, 16}}}},
    {{{404, G{4, 101, 81}, {}}, {404, G{1, 80, 50}, G{4, 81, 51}}, {404, G{4, 50, 22}, G{4, 51, 23}},
      {404, G{3, 36, 12}, G{8, 37, 13}}}},
    {{{466, G{2, 116, 92}, G{2, 117, 93}}, {466, G{6, 58, 36}, G{2, 59, 37}}, {466, G{4, 46, 20}, G{6, 47, 21}},
      {466, G{7, 42, 14}, G{4, 43, 15}}}},
    {{{532, G{4, 133, 107}, {}}, {532, G{8, 59, 37}, G{1, 60, 38}}, {532, G{8, 44, 20}, G{4, 45, 21}},
      {532, G{12, 33, 11}, G{4, 34, 12}}}},
    {{{581, G{3, 145, 115}, G{1, 146, 116}}, {581, G{4, 64, 40}, G{5, 65, 41}}, {581, G{11, 36, 16}, G{5, 37, 17}},
      {581, G{11, 36, 12}, G{5, 37, 13}}}},
}};

// Model 1: all blocks of a symbol alike.
constexpr std::array<std::array<L, 4>, kQrMaxVersion> kModel1{{
    {{{26, G{1, 26, 19}, {}}, {26, G{1, 26, 16}, {}}, {26, G{1, 26, 13}, {}}, {26, G{1, 26, 9}, {}}}},
    {{{46, G{1, 46, 36}, {}}, {46, G{1, 46, 30}, {}}, {46, G{1, 46, 24}, {}}, {46, G{1, 46, 16}, {}}}},
    {{{72, G{1, 72, 57}, {}}, {72, G{1, 72, 44}, {}}, {72, G{1, 72, 36}, {}}, {72, G{1, 72, 24}, {}}}},
    {{{100, G{1, 100, 80}, {}}, {100, G{1, 100, 60}, {}}, {100, G{1, 100, 50}, {}}, {100, G{1, 100, 34}, {}}}},
    {{{134, G{1, 134, 108}, {}}, {134, G{1, 134, 82}, {}}, {134, G{1, 134, 68}, {}}, {134, G{2, 67, 23}, {}}}},
    {{{170, G{1, 170, 136}, {}}, {170, G{2, 85, 53}, {}}, {170, G{2, 85, 43}, {}}, {170, G{2, 85, 29}, {}}}},
    {{{212, G{1, 212, 170}, {}}, {212, G{2, 106, 66}, {}}, {212, G{2, 106, 54}, {}}, {212, G{3, 70, 24}, {}}}},
    {{{256, G{2, 128, 104}, {}}, {256, G{2, 128, 80}, {}}, {256, G{2, 128, 64}, {}}, {256, G{3, 85, 29}, {}}}},
    {{{306, G{2, 153, 123}, {}}, {306, G{2, 153, 93}, {}}, {306, G{3, 102, 52}, {}}, {306, G{3, 102, 34}, {}}}},
    {{{358, G{2, 179, 145}, {}}, {358, G{2, 179, 111}, {}}, {358, G{3, 119, 61}, {}}, {358, G{4, 89, 31}, {}}}},
    {{{416, G{2, 208, 168}, {}}, {416, G{4, 104, 64}, {}}, {416, G{4, 104, 52}, {}}, {416, G{5, 83, 29}, {}}}},
    {{{476, G{2, 238, 192}, {}}, {476, G{4, 119, 73}, {}}, {476, G{4, 119, 61}, {}}, {476, G{5, 95, 33}, {}}}},
    {{{542, G{3, 180, 144}, {}}, {542, G{4, 135, 83}, {}}, {542, G{4, 135, 69}, {}}, {542, G{6, 90, 32}, {}}}},
    {{{610, G{3, 203, 163}, {}}, {610, G{4, 152, 92}, {}}, {610, G{5, 122, 62}, {}}, {610, G{6, 101, 35}, {}}}},
}};

// The table column of the format bits 01 L, 00 M, 11 Q, 10 H.
constexpr std::array<int, 4> kLevelColumn{1, 0, 3, 2};

// Version 1 sits in row 0. Masking the level to two bits keeps the column index in range, and
// kLevelColumn turns format bits into table order: 01 (L) gives column 0, 11 (Q) gives column 2.
const L* lookup(const std::array<std::array<L, 4>, kQrMaxVersion>& table, int version, int level) {
    if (version < 1 || version > kQrMaxVersion) return nullptr;
    return &table[static_cast<std::size_t>(version - 1)][static_cast<std::size_t>(kLevelColumn[level & 3])];
}

// Block numbers run through the first group and on into the second: with 2 + 2 blocks, 0 and 1 are
// short, 2 and 3 long.
const QrBlockGroup& groupOf(const L& layout, int block) {
    return block < layout.first.blocks ? layout.first : layout.second;
}

}  // namespace

const QrBlockLayout* QrModel2Blocks(int version, int level) { return lookup(kModel2, version, level); }
const QrBlockLayout* QrModel1Blocks(int version, int level) { return lookup(kModel1, version, level); }

// Decodes a copy, so a block beyond correction leaves the caller's codewords untouched.
// Decode2DSuccess is cleared before the argument checks, so a refused call also reads as a
// failure. The limit of 255 on d + e is both the longest Reed-Solomon block over GF(256) and the
// size of the scratch array.
std::int32_t CodeQrRsCorrect(std::span<std::uint8_t> codewords, std::int32_t d, std::int32_t e) {
    Decode2DSuccess = 0;
    if (d < 1 || e < 1 || d + e > 255 || codewords.size() < static_cast<std::size_t>(d + e)) return 0;
    const RsCode code{&RsGf256Qr(), static_cast<unsigned>(e), 0, 0, RsOrder::HighestFirst};
    std::array<std::uint8_t, 255> block{};
    std::copy_n(codewords.begin(), d + e, block.begin());
    if (!RsDecode(code, std::span(block.data(), static_cast<std::size_t>(d + e))).ok()) return 0;
    std::copy_n(block.begin(), d, codewords.begin());
    Decode2DSuccess = 1;
    return 1;
}

// Blocks corrected before a failing one stay appended, so after false the vector holds only the
// leading part of the data.
bool QrCorrectModel2Blocks(std::span<std::uint8_t> codewords, const QrBlockLayout& layout,
                           std::vector<std::uint8_t>& data) {
    const int blocks = layout.blockCount();
    const int shortData = layout.first.data;
    const int dataTotal = layout.dataCodewords();
    // Long blocks differ from short ones by one data codeword only, so the first group's
    // error-correction count holds for both: at version 5, level Q, 33 - 15 and 34 - 16 are both
    // 18.
    const int ecc = layout.first.total - layout.first.data;
    // The blocks of both groups add up to totalCodewords, so this one check covers every index
    // computed below.
    if (codewords.size() < layout.totalCodewords) return false;
    std::array<std::uint8_t, 255> block{};
    // At version 5, level Q, the blocks hold 15, 15, 16 and 16 data codewords. Block 2 takes
    // positions 2, 6 and so on to 58, then 60 + (2 - 2) = 60; block 3 ends at 61, and error
    // correction starts at 62.
    for (int b = 0; b < blocks; ++b) {
        const QrBlockGroup& g = groupOf(layout, b);
        for (int j = 0; j < g.data; ++j) {
            // Codewords all blocks have are interleaved; a longer block's
            // last data codeword follows them.
            const int at = j < shortData ? j * blocks + b : shortData * blocks + (b - layout.first.blocks);
            block[static_cast<std::size_t>(j)] = codewords[static_cast<std::size_t>(at)];
        }
        // These are interleaved over all blocks without a tail. They go right behind this block's
        // own data, hence the offset g.data and not shortData.
        for (int j = 0; j < ecc; ++j)
            block[static_cast<std::size_t>(g.data + j)] = codewords[static_cast<std::size_t>(dataTotal + j * blocks + b)];
        if (CodeQrRsCorrect(std::span(block.data(), g.total), g.data, ecc) == 0) return false;
        data.insert(data.end(), block.begin(), block.begin() + g.data);
    }
    return true;
}

// An unsupported version returns an empty vector and leaves *error alone, so the caller has to
// look at both.
std::vector<std::uint8_t> CodeQrModel2Codewords(std::int32_t* error) {
    const QrDecodeStateRecord& s = QrDecodeState;
    const QrBlockLayout* layout = QrModel2Blocks(s.version, s.level);
    if (layout == nullptr) return {};
    QrMarkFunctionModules(s.version);
    QrUnmaskMatrix(s.n, s.mask, 2);
    // The fixed size exceeds the largest symbol in the table, 581 codewords at version 14.
    std::vector<std::uint8_t> codewords(kQrModel2Buffer);
    QrPlaceModel2(s.n, codewords);
    std::vector<std::uint8_t> data;
    data.reserve(layout->totalCodewords);
    if (!QrCorrectModel2Blocks(codewords, *layout, data)) *error = -1;
    return data;
}

// Unlike Model 2, a failed block still contributes its uncorrected data, so later blocks keep
// their place in the result. Decode2DSuccess then reflects the last block only; *error is what
// records an earlier failure.
std::vector<std::uint8_t> CodeQrModel1Codewords(std::int32_t* error) {
    const QrDecodeStateRecord& s = QrDecodeState;
    const QrBlockLayout* layout = QrModel1Blocks(s.version, s.level);
    if (layout == nullptr) return {};
    QrUnmaskMatrix(s.n, s.mask, 1);
    std::vector<std::uint8_t> codewords(2u * layout->totalCodewords);
    QrPlaceModel1(s.n, codewords);
    // Model 1 layouts have no second group. Blocks need not fill the symbol: version 7 at level H
    // uses 3 * 70 = 210 of 212 codewords, and the rest is not read.
    const int blocks = layout->first.blocks, t = layout->first.total, d = layout->first.data;
    std::vector<std::uint8_t> data;
    data.reserve(layout->totalCodewords);
    std::array<std::uint8_t, 255> block{};
    // Not interleaved: the data of every block first, then the
    // error-correction codewords of every block.
    for (int b = 0; b < blocks; ++b) {
        // With 3 blocks of 70 codewords, 24 of them data, block 1 takes its data from 24 to 47 and
        // its error correction from 72 + 46 = 118 to 163.
        std::copy_n(codewords.begin() + b * d, d, block.begin());
        std::copy_n(codewords.begin() + blocks * d + b * (t - d), t - d, block.begin() + d);
        if (CodeQrRsCorrect(std::span(block.data(), static_cast<std::size_t>(t)), d, t - d) == 0) *error = -1;
        data.insert(data.end(), block.begin(), block.begin() + d);
    }
    return data;
}

}  // namespace qdx
