// Scan lines through stacked symbols (PDF417, MicroPDF417): the module
// matrix of a libzint symbol crossed by a straight line at a slope, so that
// one line may pass through two or three rows, may cover only part of the
// symbol from either end, and may be read in either direction. Cells can be
// damaged before the lines are drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanline {

// The modules of a stacked symbol, one entry per symbol row (not per pixel
// row), 1 for a bar.
struct ModuleMatrix {
    int rows = 0;
    int width = 0;
    std::vector<std::vector<std::uint8_t>> cells;  // [row][module]

    bool bar(int row, int module) const {
        return row >= 0 && row < rows && module >= 0 && module < width && cells[row][module] != 0;
    }
};

struct ZintStackedOptions {
    int option1 = -1;       // PDF417: error-correction level 0..8; -1 zint's choice
    int option2 = 0;        // data columns; 0 zint's choice
    int option3 = 0;        // rows (zint 2.11 option_3 of PDF417); 0 zint's choice
    int inputMode = 0;      // zint input_mode (DATA_MODE 0)
    // Structured append (Macro PDF417): index 1..count, 0 none.
    int appendIndex = 0;
    int appendCount = 0;
    std::string appendId;   // file ID, digits in groups of three
};

// Encodes data with libzint (BARCODE_PDF417, BARCODE_MICROPDF417, ...) and
// returns its module matrix; nullopt with the reason in error when zint
// refuses the data.
std::optional<ModuleMatrix> ZintStackedMatrix(int symbology, std::string_view data,
                                              const ZintStackedOptions& options = {},
                                              std::string* error = nullptr);

struct TiltedLineOptions {
    double moduleWidth = 6.0;   // width units per module along the line
    double quietZone = 10.0;    // in modules, on each side the line leaves the symbol
    // Height of the line where it crosses the symbol's left edge, in rows
    // (0.5 is the middle of the top row), and its climb in rows per module
    // rightwards; a slope of 3 / width crosses three rows.
    double startRow = 0.5;
    double slope = 0.0;
    // Part of the symbol's width the line covers, as fractions 0..1 from
    // the left edge; a line that stops inside the symbol has no quiet zone
    // on that side.
    double from = 0.0;
    double to = 1.0;
    bool reversed = false;      // scanned from right to left
    double inkSpread = 0.0;     // bars grow and spaces shrink by this many modules
    double jitter = 0.0;        // each width varies by up to this fraction of a module
    std::uint32_t seed = 1;     // of the jitter
};

struct StackedLine {
    std::vector<std::uint16_t> widths;
    std::uint8_t firstIsBar = 0;  // colour of the first element
};

// One line through the matrix. The line is sampled at moduleWidth steps
// per module, so a row change in the middle of a module moves an edge the
// way a real tilted scan does. Widths are between 1 and 65534.
StackedLine TiltedLine(const ModuleMatrix& matrix, const TiltedLineOptions& options);

// Replaces modules [firstModule, firstModule + count) of one row with a
// random pattern (reproducible from the seed) that differs from the
// original: a damaged cell.
void DamageModules(ModuleMatrix& matrix, int row, int firstModule, int count, std::uint32_t seed);

}  // namespace scanline
