/*
 * Encodes a stacked symbol with libzint into a matrix of modules, then reads that matrix along a
 * sloping line as a scanner would. ZintStackedMatrix builds the matrix, DamageModules may alter
 * cells in it, and TiltedLine only reads it, so damage has to come before the lines are drawn.
 * TiltedLine first collects undistorted runs and then applies ink spread, jitter and reversal to
 * them.
 */
#include "stacked_lines.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace scanline {

namespace {

struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// Dividing by the generator's largest value makes both -1 and 1 reachable.
double unitNoise(std::mt19937& gen) { return (static_cast<double>(gen()) / 4294967295.0) * 2.0 - 1.0; }

}  // namespace

std::optional<ModuleMatrix> ZintStackedMatrix(int symbology, std::string_view data, const ZintStackedOptions& options,
                                              std::string* error) {
    std::unique_ptr<zint_symbol, ZintDeleter> symbol(ZBarcode_Create());
    if (!symbol) return std::nullopt;
    symbol->symbology = symbology;
    symbol->option_1 = options.option1;
    symbol->option_2 = options.option2;
    symbol->option_3 = options.option3;
    symbol->input_mode = options.inputMode;
    if (options.appendIndex > 0) {
        symbol->structapp.index = options.appendIndex;
        symbol->structapp.count = options.appendCount;
        // A longer ID is cut to leave room for the terminating zero.
        const std::size_t n = std::min(options.appendId.size(), sizeof symbol->structapp.id - 1);
        std::memcpy(symbol->structapp.id, options.appendId.data(), n);
        symbol->structapp.id[n] = '\0';
    }
    const int rc = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                   static_cast<int>(data.size()));
    if (rc >= ZINT_ERROR) {
        if (error) *error = symbol->errtxt;
        return std::nullopt;
    }
    ModuleMatrix m;
    m.rows = symbol->rows;
    m.width = symbol->width;
    m.cells.assign(static_cast<std::size_t>(m.rows), std::vector<std::uint8_t>(static_cast<std::size_t>(m.width), 0));
    for (int r = 0; r < m.rows; ++r) {
        // Unpacks libzint's bits, lowest first, into one byte per module.
        for (int c = 0; c < m.width; ++c) m.cells[r][c] = (symbol->encoded_data[r][c >> 3] >> (c & 7)) & 1;
    }
    return m;
}

StackedLine TiltedLine(const ModuleMatrix& matrix, const TiltedLineOptions& o) {
    const double unit = std::max(o.moduleWidth, 1.0);
    const double x0 = std::clamp(o.from, 0.0, 1.0) * matrix.width;
    const double x1 = std::clamp(o.to, 0.0, 1.0) * matrix.width;
    // A quiet zone is added only on a side where the line reaches the symbol's edge. Over a
    // 100-module symbol the defaults give 120 modules, or 720 samples.
    const double lead = o.from <= 0.0 ? o.quietZone : 0.0;
    const double trail = o.to >= 1.0 ? o.quietZone : 0.0;
    // Sample the colour at every width unit along the line and collect runs
    // in module units.
    const double begin = x0 - lead, end = x1 + trail;
    const auto samples = static_cast<long>(std::lround((end - begin) * unit));
    std::vector<double> runs;
    bool first = true, colour = false, firstColour = false;
    for (long i = 0; i < samples; ++i) {
        const double x = begin + (static_cast<double>(i) + 0.5) / unit;
        // x is zero at the symbol's left edge, so startRow holds there and not at the start of the
        // quiet zone.
        const double y = o.startRow + o.slope * x;
        // Floor matters left of the symbol and above it: a plain cast would turn -0.5 into 0 and
        // read a real module. Positions outside the matrix count as space, which is how the quiet
        // zones arise.
        const bool bar = matrix.bar(static_cast<int>(std::floor(y)), static_cast<int>(std::floor(x)));
        if (first || bar != colour) {
            runs.push_back(0.0);
            if (first) firstColour = bar;
            colour = bar;
            first = false;
        }
        runs.back() += 1.0 / unit;
    }
    std::mt19937 gen(o.seed);
    bool bar = firstColour;
    StackedLine line;
    line.firstIsBar = firstColour ? 1 : 0;
    for (double w : runs) {
        double v = w + (bar ? o.inkSpread : -o.inkSpread);
        if (o.jitter > 0.0) v += o.jitter * unitNoise(gen);
        const long units = std::lround(v * unit);
        // The minimum of 1 keeps an element that ink spread has used up, so colours still
        // alternate by position.
        line.widths.push_back(static_cast<std::uint16_t>(std::clamp<long>(units, 1, 65534)));
        bar = !bar;
    }
    if (o.reversed) {
        std::reverse(line.widths.begin(), line.widths.end());
        // The last element's colour follows from the count.
        const bool lastBar = (runs.size() % 2 == 1) ? firstColour : !firstColour;
        line.firstIsBar = lastBar ? 1 : 0;
    }
    return line;
}

void DamageModules(ModuleMatrix& matrix, int row, int firstModule, int count, std::uint32_t seed) {
    if (row < 0 || row >= matrix.rows || count <= 0) return;
    // The range is clipped to the row: firstModule -3 with count 5 damages modules 0 and 1.
    const int from = std::max(firstModule, 0);
    const int to = std::min(firstModule + count, matrix.width);
    // An empty range must leave here, since the loop below would find it equal to the original
    // forever.
    if (from >= to) return;
    std::mt19937 gen(seed);
    auto& cells = matrix.cells[row];
    const std::vector<std::uint8_t> before(cells.begin() + from, cells.begin() + to);
    do {
        // Redrawn until at least one module differs; single modules may keep their value.
        for (int c = from; c < to; ++c) cells[c] = static_cast<std::uint8_t>(gen() & 1u);
    } while (std::equal(before.begin(), before.end(), cells.begin() + from));
}

}  // namespace scanline
