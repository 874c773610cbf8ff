/*
 * Holds the constant table of square Data Matrix sizes and the module placements derived from it.
 * The compiler checks the table's codeword counts; the placements for all its sizes are computed
 * together by the Placement walk, the first time DtmPlacement is asked for a size in the table.
 * Later lookups scan the size table and return views of static storage, so callers own nothing.
 * BuildDtmPlacement is the entry to the walk and also serves a caller's own buffer.
 */
#include "twod/datamatrix_symbols.h"

#include <array>
#include <vector>

namespace qdx {
namespace {

// ECC 200 square symbols: mapping side, symbol side, data and error-
// correction codewords, blocks.
constexpr std::array<DtmSymbolSize, 22> kSizes{{
    {8, 10, 3, 5, 1},        {10, 12, 5, 7, 1},       {12, 14, 8, 10, 1},      {14, 16, 12, 12, 1},
    {16, 18, 18, 14, 1},     {18, 20, 22, 18, 1},     {20, 22, 30, 20, 1},     {22, 24, 36, 24, 1},
    {24, 26, 44, 28, 1},     {28, 32, 62, 36, 1},     {32, 36, 86, 42, 1},     {36, 40, 114, 48, 1},
    {40, 44, 144, 56, 1},    {44, 48, 174, 68, 1},    {48, 52, 204, 84, 2},    {56, 64, 280, 112, 2},
    {64, 72, 368, 144, 4},   {72, 80, 456, 192, 4},   {80, 88, 576, 224, 4},   {88, 96, 696, 272, 4},
    {96, 104, 816, 336, 6},  {108, 120, 1050, 408, 6},
}};

// 120 and 132 have no row in kSizes, so for either side DtmSymbolForMapping gives nullptr and
// DtmPlacement an empty span.
constexpr std::array<std::uint8_t, 25> kSnap{8,  10, 12, 14, 16, 18, 20, 22, 24,  28,  32,  36, 40,
                                             44, 48, 56, 64, 72, 80, 88, 96, 108, 120, 132, 255};

constexpr bool SizesConsistent() {
    for (const DtmSymbolSize& s : kSizes) {
        // The division drops modules left over when the area is no multiple of eight: side 10 has
        // 100 modules, 100 / 8 = 12 = 5 + 7 codewords, and the other 4 take the corner pattern
        // written in run().
        if (s.mapping * s.mapping / 8 != s.dataCodewords + s.eccCodewords) return false;
        if (s.dataCodewords % s.blocks != 0 || s.eccCodewords % s.blocks != 0) return false;
    }
    return true;
}
static_assert(SizesConsistent(), "the codewords fill the mapping matrix; blocks divide the counts");

// The placement walk of ECC 200: codewords are laid in "utah" shapes of
// eight modules along diagonals, with four special corner shapes, and
// modules that run off one edge wrap to the opposite edge.
class Placement {
public:
    Placement(int nrow, int ncol, std::span<std::uint16_t> out) : nrow_(nrow), ncol_(ncol), m_(out) {}

    void run() {
        // Zero means "not yet placed" to the tests below, so the buffer must be cleared first;
        // codeword entries start at 11 because chr counts from 1.
        std::fill(m_.begin(), m_.end(), std::uint16_t{0});
        int chr = 1, row = 4, col = 0;
        do {
            // The corner tests see only where a pass begins. On a 12 x 12 matrix the first two
            // sweeps lay codewords 1 to 7 and the next pass begins at row 12, column 0, so corner1
            // takes codeword 8.
            if (row == nrow_ && col == 0) corner1(chr++);
            if (row == nrow_ - 2 && col == 0 && ncol_ % 4 != 0) corner2(chr++);
            if (row == nrow_ - 2 && col == 0 && ncol_ % 8 == 4) corner3(chr++);
            if (row == nrow_ + 4 && col == 2 && ncol_ % 8 == 0) corner4(chr++);
            do {  // up and to the right
                if (row < nrow_ && col >= 0 && at(row, col) == 0) utah(row, col, chr++);
                row -= 2;
                col += 2;
            } while (row >= 0 && col < ncol_);
            row += 1;
            col += 3;
            do {  // down and to the left
                if (row >= 0 && col < ncol_ && at(row, col) == 0) utah(row, col, chr++);
                row += 2;
                col -= 2;
            } while (row < nrow_ && col >= 0);
            row += 3;
            col += 1;
        } while (row < nrow_ || col < ncol_);
        // Sizes whose walk leaves the bottom-right 2 x 2 unfilled carry a
        // fixed pattern there (marked as modules without a codeword bit).
        if (at(nrow_ - 1, ncol_ - 1) == 0) {
            for (int r = nrow_ - 2; r < nrow_; ++r)
                for (int c = ncol_ - 2; c < ncol_; ++c) at(r, c) = (r - c == nrow_ - ncol_) ? 1 : 0;
        }
    }

private:
    std::uint16_t& at(int row, int col) { return m_[static_cast<std::size_t>(row * ncol_ + col)]; }

    void module(int row, int col, int chr, int bit) {
        // A wrap adds the side to one coordinate and shifts the other by an amount that depends on
        // the side modulo 8. On a 10 x 10 matrix, codeword 1 at (4, 0) has bit 1 at (2, -2): the
        // column becomes 8, the row 2 + 4 - 14 % 8 = 0, so entry (0, 8) is 11.
        if (row < 0) {
            row += nrow_;
            col += 4 - ((nrow_ + 4) % 8);
        }
        if (col < 0) {
            col += ncol_;
            row += 4 - ((ncol_ + 4) % 8);
        }
        if (row < 0 || row >= nrow_ || col < 0 || col >= ncol_) return;
        at(row, col) = static_cast<std::uint16_t>(chr * 10 + bit);
    }
    // (row, col) is the lower right module of the shape, bit 8. The others reach two rows up and
    // two columns left, so near the top or left edge they go negative and rely on the wrap in
    // module().
    void utah(int row, int col, int chr) {
        module(row - 2, col - 2, chr, 1);
        module(row - 2, col - 1, chr, 2);
        module(row - 1, col - 2, chr, 3);
        module(row - 1, col - 1, chr, 4);
        module(row - 1, col, chr, 5);
        module(row, col - 2, chr, 6);
        module(row, col - 1, chr, 7);
        module(row, col, chr, 8);
    }
    void shape(int chr, const std::array<std::array<int, 2>, 8>& cells) {
        for (int b = 0; b < 8; ++b) module(cells[b][0], cells[b][1], chr, b + 1);
    }
    void corner1(int chr) {
        shape(chr, {{{nrow_ - 1, 0}, {nrow_ - 1, 1}, {nrow_ - 1, 2}, {0, ncol_ - 2}, {0, ncol_ - 1}, {1, ncol_ - 1},
                     {2, ncol_ - 1}, {3, ncol_ - 1}}});
    }
    void corner2(int chr) {
        shape(chr, {{{nrow_ - 3, 0}, {nrow_ - 2, 0}, {nrow_ - 1, 0}, {0, ncol_ - 4}, {0, ncol_ - 3}, {0, ncol_ - 2},
                     {0, ncol_ - 1}, {1, ncol_ - 1}}});
    }
    void corner3(int chr) {
        shape(chr, {{{nrow_ - 3, 0}, {nrow_ - 2, 0}, {nrow_ - 1, 0}, {0, ncol_ - 2}, {0, ncol_ - 1}, {1, ncol_ - 1},
                     {2, ncol_ - 1}, {3, ncol_ - 1}}});
    }
    void corner4(int chr) {
        shape(chr, {{{nrow_ - 1, 0}, {nrow_ - 1, ncol_ - 1}, {0, ncol_ - 3}, {0, ncol_ - 2}, {0, ncol_ - 1},
                     {1, ncol_ - 3}, {1, ncol_ - 2}, {1, ncol_ - 1}}});
    }

    int nrow_, ncol_;
    std::span<std::uint16_t> m_;
};

// Every decoded size's placement, built once.
struct PlacementTables {
    std::array<std::vector<std::uint16_t>, kSizes.size()> tables;
    PlacementTables() {
        for (std::size_t i = 0; i < kSizes.size(); ++i) {
            const int n = kSizes[i].mapping;
            tables[i].resize(static_cast<std::size_t>(n * n));
            BuildDtmPlacement(n, n, tables[i]);
        }
    }
};

const PlacementTables& placementTables() {
    // Built on the first call, with thread-safe initialisation, and not changed afterwards, so
    // spans into the vectors stay valid.
    static const PlacementTables tables;
    return tables;
}

}  // namespace

std::span<const DtmSymbolSize> DtmSymbolSizes() { return kSizes; }

const DtmSymbolSize* DtmSymbolForMapping(int mapping) {
    for (const DtmSymbolSize& s : kSizes)
        if (s.mapping == mapping) return &s;
    return nullptr;
}

std::span<const std::uint8_t> DtmSnapSizes() { return kSnap; }

std::span<const std::uint16_t> DtmPlacement(int mapping) {
    for (std::size_t i = 0; i < kSizes.size(); ++i)
        if (kSizes[i].mapping == mapping) return placementTables().tables[i];
    return {};
}

void BuildDtmPlacement(int nrow, int ncol, std::span<std::uint16_t> out) {
    // A side under 6 or a short buffer returns with `out` untouched and no sign to the caller. A
    // longer buffer is cut to size because run() clears its whole span.
    if (nrow < 6 || ncol < 6 || out.size() < static_cast<std::size_t>(nrow * ncol)) return;
    Placement(nrow, ncol, out.first(static_cast<std::size_t>(nrow * ncol))).run();
}

}  // namespace qdx
