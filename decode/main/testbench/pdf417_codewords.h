// What a PDF417 encoder writes, as the tests need to know it: the
// error-correction codewords over GF(929), the text-compaction codewords of
// upper-case text, the row indicators, and the codeword grid of a symbol
// laid out in rows. Used to predict the codewords of zint's symbols and to
// build symbols from chosen codewords.
#pragma once

#include "stacked_lines.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace scanline {

// The 2^(level+1) error-correction codewords of the data codewords (the
// length descriptor included), in symbol order.
std::vector<std::uint16_t> Pdf417EcCodewords(std::span<const std::uint16_t> data, int level);

// Text compaction of A-Z and space from the alpha sub-mode without a latch,
// as zint writes it: two characters a codeword, an odd one padded with 29.
std::vector<std::uint16_t> Pdf417UpperTextCodewords(std::string_view text);

struct Pdf417Layout {
    int rows = 3;
    int columns = 1;  // data columns
    int level = 0;
};

// The left and right row indicators of a row.
std::uint16_t Pdf417LeftIndicator(const Pdf417Layout& layout, int row);
std::uint16_t Pdf417RightIndicator(const Pdf417Layout& layout, int row);

// The complete codeword grid: rows of left indicator, data columns, right
// indicator. The data codewords (without the length descriptor) are padded
// with 900, the length descriptor put in front and the error correction
// appended. nullopt when they do not fit the layout.
std::optional<std::vector<std::vector<std::uint16_t>>> Pdf417Grid(std::span<const std::uint16_t> data,
                                                                  const Pdf417Layout& layout);

// Data columns of a full-width PDF417 module matrix (start, indicators and
// stop around them); 0 when the width is not of that form.
int Pdf417MatrixColumns(const ModuleMatrix& matrix);
// First module of grid column c (0 = left row indicator).
inline int Pdf417ColumnModule(int column) { return 17 + 17 * column; }

// The eight element widths of the 17 modules of a row from firstModule;
// nullopt when they do not form four bars and four spaces beginning with a
// bar.
std::optional<std::array<std::uint8_t, 8>> Pdf417CellWidths(const ModuleMatrix& matrix, int row, int firstModule);

// A module matrix drawn from a codeword grid with the given patterns
// (patternOf(cluster index, value) -> widths): start, the grid row, stop.
using Pdf417PatternFn = std::optional<std::array<std::uint8_t, 8>> (*)(int clusterIndex, std::uint16_t value);
ModuleMatrix Pdf417DrawGrid(const std::vector<std::vector<std::uint16_t>>& grid, Pdf417PatternFn patternOf);

}  // namespace scanline
