/*
 * Maps modules to codeword bits for both symbol models. For Model 2, QrMarkFunctionModules records
 * the alignment patterns and version blocks in QrFunctionMap, and QrPlaceModel2 passes over these
 * and the fixed areas. Model 1 placement uses fixed column groups and does not consult the map.
 * QrUnmaskMatrix rewrites ModuleMatrix in place and must run once before either placement, since
 * they read its values as data bits.
 */
#include "twod/qr_placement.h"

#include "twod/module_matrix.h"

#include <algorithm>

namespace qdx {

std::array<std::uint8_t, kQrMaxSide * kQrMaxSide> QrFunctionMap{};

namespace {

// Alignment pattern positions of versions 1 to 40: a count and up to seven.
struct AlignmentRow {
    std::uint8_t count;
    std::array<std::uint8_t, 7> at;
};
constexpr std::array<AlignmentRow, 40> kAlignment{{
    {0, {}},
    {2, {6, 18}}, {2, {6, 22}}, {2, {6, 26}}, {2, {6, 30}}, {2, {6, 34}},
    {3, {6, 22, 38}}, {3, {6, 24, 42}}, {3, {6, 26, 46}}, {3, {6, 28, 50}},
    {3, {6, 30, 54}}, {3, {6, 32, 58}}, {3, {6, 34, 62}},
    {4, {6, 26, 46, 66}}, {4, {6, 26, 48, 70}}, {4, {6, 26, 50, 74}}, {4, {6, 30, 54, 78}},
    {4, {6, 30, 56, 82}}, {4, {6, 30, 58, 86}}, {4, {6, 34, 62, 90}},
    {5, {6, 28, 50, 72, 94}}, {5, {6, 26, 50, 74, 98}}, {5, {6, 30, 54, 78, 102}},
    {5, {6, 28, 54, 80, 106}}, {5, {6, 32, 58, 84, 110}}, {5, {6, 30, 58, 86, 114}},
    {5, {6, 34, 62, 90, 118}},
    {6, {6, 26, 50, 74, 98, 122}}, {6, {6, 30, 54, 78, 102, 126}}, {6, {6, 26, 52, 78, 104, 130}},
    {6, {6, 30, 56, 82, 108, 134}}, {6, {6, 34, 60, 86, 112, 138}}, {6, {6, 30, 58, 86, 114, 142}},
    {6, {6, 34, 62, 90, 118, 146}},
    {7, {6, 30, 54, 78, 102, 126, 150}}, {7, {6, 24, 50, 76, 102, 128, 154}},
    {7, {6, 28, 54, 80, 106, 132, 158}}, {7, {6, 32, 58, 84, 110, 136, 162}},
    {7, {6, 26, 54, 82, 110, 138, 166}}, {7, {6, 30, 58, 86, 114, 142, 170}},
}};

void mark(int row, int column) {
    // The map's row stride is kQrMaxSide whatever the symbol's side; marks beyond it are dropped.
    if (row >= 0 && row < kQrMaxSide && column >= 0 && column < kQrMaxSide)
        QrFunctionMap[static_cast<std::size_t>(row * kQrMaxSide + column)] = 1;
}

// Whether a Model 2 module lies in the data region of the placement:
// outside the finders, separators, format areas and timing patterns.
bool model2Region(int n, int row, int column) {
    // The three cases are the right columns below finder and format, the middle columns without
    // timing row 6, and the left columns between the two finders. For n = 21 they give 96 + 80 +
    // 32 = 208 bits, or 26 bytes, once the caller has skipped column 6.
    if (column >= n - 8) return row >= 9;
    if (column >= 9) return row != 6;
    return row >= 9 && row <= n - 9;
}

// Packs bits most significant first, counting those past the buffer.
class BitSink {
public:
    // `first` is the bit position to start at, and bits() includes it.
    BitSink(std::span<std::uint8_t> out, std::int32_t first) : out_(out), bit_(first) {
        std::fill(out_.begin(), out_.end(), std::uint8_t{0});
    }
    void put(int value) {
        const auto byte = static_cast<std::size_t>(bit_ >> 3);
        // Bit 10, for example, goes to byte 1 under mask 0x20. A bit past the buffer is not stored
        // but still counted, so the total shows the size needed.
        if (value && byte < out_.size()) out_[byte] = static_cast<std::uint8_t>(out_[byte] | 0x80u >> (bit_ & 7));
        ++bit_;
    }
    std::int32_t bits() const { return bit_; }

private:
    std::span<std::uint8_t> out_;
    std::int32_t bit_;
};

int m(int row, int column) { return ModuleMatrixGet(row, column); }

// Model 1 four-column groups: row pairs from `start` upwards to row 0, a
// pair that would start on the timing row starting one row higher.
void model1Group(BitSink& sink, int column, int start) {
    for (int r = start; r >= 1; r -= 2) {
        // From an even start the pairs reach 8/7, then 5/4, 3/2 and 1/0, leaving out row 6. Each
        // pair gives eight bits.
        if (r == 6) r = 5;
        for (int row : {r, r - 1})
            for (int k = 0; k < 4; ++k) sink.put(m(row, column - k));
    }
}

}  // namespace

std::uint8_t QrIsFunctionModule(int row, int column) {
    if (row < 0 || row >= kQrMaxSide || column < 0 || column >= kQrMaxSide) return 0;
    return QrFunctionMap[static_cast<std::size_t>(row * kQrMaxSide + column)];
}

std::span<const std::uint8_t> QrAlignmentPositions(int version) {
    if (version < 1 || version > 40) return {};
    const AlignmentRow& row = kAlignment[static_cast<std::size_t>(version - 1)];
    return std::span<const std::uint8_t>(row.at.data(), row.count);
}

void QrMarkFunctionModules(int version) {
    QrFunctionMap.fill(0);
    if (version < 1 || version > 40) return;
    const int n = 17 + 4 * version;
    const auto at = QrAlignmentPositions(version);
    for (std::uint8_t r : at) {
        for (std::uint8_t c : at) {
            // These three positions fall on the finders, where no alignment pattern exists.
            if ((r == 6 && c == 6) || (r == 6 && c == n - 7) || (r == n - 7 && c == 6)) continue;
            for (int dr = -2; dr <= 2; ++dr)
                for (int dc = -2; dc <= 2; ++dc) mark(r + dr, c + dc);
        }
    }
    // From version 7 on, the two 6 x 3 version blocks beside the finders are kept out of the data
    // too.
    if (version < 7) return;
    for (int i = 0; i <= 5; ++i) {
        for (int k = n - 11; k <= n - 9; ++k) {
            mark(i, k);
            mark(k, i);
        }
    }
}

// i is the row and j the column. An unknown mask holds nowhere, so unmasking would then only
// invert the modules.
bool QrMaskCondition(int mask, int i, int j) {
    switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    case 7: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    default: return false;
    }
}

void QrUnmaskMatrix(int n, int mask, int model) {
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            // The 2 x 2 corner of Model 1 is no data and keeps its sampled values.
            if (model == 1 && r >= n - 2 && c >= n - 2) continue;
            const int dark = ModuleMatrixGet(r, c) ? 0 : 1;
            // The polarity changes here: the matrix goes in with 1 for light and comes out with 1
            // for a set data bit. Finders and format areas are altered as well, so nothing can be
            // read from them afterwards.
            ModuleMatrixSet(r, c, (QrMaskCondition(mask, r, c) ? 1 : 0) ^ dark);
        }
    }
}

// Needs QrFunctionMap to match this symbol's version. Returns the number of data bits met, even if
// `out` is shorter.
std::int32_t QrPlaceModel2(int n, std::span<std::uint8_t> out) {
    BitSink sink(out, 0);
    bool upwards = true;
    for (int right = n - 1; right >= 1; right -= 2) {
        // Column 6 is the vertical timing pattern; stepping over it makes the last pairs 5/4, 3/2
        // and 1/0.
        if (right == 6) right = 5;
        for (int k = 0; k < n; ++k) {
            const int row = upwards ? n - 1 - k : k;
            for (int column : {right, right - 1}) {
                if (model2Region(n, row, column) && !QrIsFunctionModule(row, column)) sink.put(m(row, column));
            }
        }
        upwards = !upwards;
    }
    return sink.bits();
}

std::int32_t QrPlaceModel1(int n, std::span<std::uint8_t> out) {
    // Byte 0 is written separately, as it holds only four data bits in its low half; the sink
    // therefore starts at bit 8.
    BitSink sink(out, 8);
    if (!out.empty()) {
        out[0] = static_cast<std::uint8_t>(m(n - 3, n - 1) << 3 | m(n - 3, n - 2) << 2 | m(n - 4, n - 1) << 1 |
                                           m(n - 4, n - 2));
    }
    for (int r = n - 5; r >= 13; --r) {
        // In the two rightmost columns only every other block of four rows holds data, counted
        // from the bottom. For n = 25 rows 20 to 17 are read and 16 to 13 skipped.
        if ((n - 1 - r) / 4 % 2 == 1) {
            sink.put(m(r, n - 1));
            sink.put(m(r, n - 2));
        }
    }
    // The last four rows are read whatever the alternation above would give.
    for (int r = 12; r >= 9; --r) {
        sink.put(m(r, n - 1));
        sink.put(m(r, n - 2));
    }
    for (int r = n - 1; r >= 9; --r) {
        sink.put(m(r, n - 3));
        sink.put(m(r, n - 4));
    }
    for (int r = n - 1; r > 8; r -= 2) {
        for (int row : {r, r - 1})
            for (int c = n - 5; c >= n - 8; --c) sink.put(m(row, c));
    }
    // Alternate groups start two rows higher, leaving out the bottom two rows. For n = 29, column
    // 20 starts at row 26 and column 16 at row 28.
    for (int c = n - 9; c > 12; c -= 4) model1Group(sink, c, (n - c - 1) / 4 % 2 == 0 ? n - 3 : n - 1);
    model1Group(sink, 12, n - 1);
    // Left of the finders' inner edge, column pairs 8/7, 5/4, 3/2 and 1/0 are read in blocks of
    // four rows, eight bits each, again without column 6.
    for (int c : {8, 5, 3, 1}) {
        for (int r = n - 9; r - 3 > 8; r -= 4) {
            for (int k = 0; k < 4; ++k) {
                sink.put(m(r - k, c));
                sink.put(m(r - k, c - 1));
            }
        }
    }
    // Takes off the four unused high bits of byte 0. For n = 21 the count is 4 + 16 + 24 + 48 + 80
    // + 32 = 204.
    return sink.bits() - 4;
}

}  // namespace qdx
