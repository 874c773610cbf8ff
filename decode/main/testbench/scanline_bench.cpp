/*
 * Turns text into a libzint symbol, the symbol's first row into run lengths, and those runs into
 * element widths with scan flaws applied. ZintEncode does the encoding, and MakeLine adds the
 * quiet zones and distorts each element. The remaining functions join, cut or mark such lines, or
 * make random ones. Bars and spaces are told apart by position alone, so the runs passed around
 * must keep strict alternation.
 */
#include "scanline_bench.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>

namespace scanline {

namespace {

struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

bool moduleSet(const zint_symbol& s, int row, int col) {
    // Modules are packed eight to a byte, lowest bit first: column 10 is bit 2 of byte 1.
    return (s.encoded_data[row][col >> 3] >> (col & 7)) & 1;
}

// Uniform in [-1, 1], the same on every platform.
double unitNoise(std::mt19937& gen) { return (static_cast<double>(gen()) / 4294967295.0) * 2.0 - 1.0; }

}  // namespace

std::optional<ModuleRuns> ZintModuleRuns(int symbology, std::string_view data, int option2, std::string* error) {
    auto symbol = ZintEncode(symbology, data, option2, error);
    if (!symbol) return std::nullopt;
    return std::move(symbol->runs);
}

std::optional<ZintSymbol> ZintEncode(int symbology, std::string_view data, int option2, std::string* error) {
    std::unique_ptr<zint_symbol, ZintDeleter> symbol(ZBarcode_Create());
    if (!symbol) return std::nullopt;
    symbol->symbology = symbology;
    symbol->option_2 = option2;
    const int rc = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                   static_cast<int>(data.size()));
    // Codes below ZINT_ERROR are warnings, and the symbol is still used. The error text is copied
    // out here because the symbol is freed on return.
    if (rc >= ZINT_ERROR) {
        if (error) *error = symbol->errtxt;
        return std::nullopt;
    }
    ModuleRuns runs;
    bool bar = true;
    int run = 0;
    for (int col = 0; col < symbol->width; ++col) {
        const bool set = moduleSet(*symbol, 0, col);
        // A row that opens with a space would otherwise produce a leading run of zero.
        if (col == 0 && !set) bar = false;
        if (set == bar) {
            ++run;
        } else {
            runs.push_back(run);
            run = 1;
            bar = set;
        }
    }
    if (run) runs.push_back(run);
    return ZintSymbol{std::move(runs), reinterpret_cast<const char*>(symbol->text)};
}

// Expects runs that start and end with a bar, so that both quiet zones land on even indexes and
// count as spaces.
std::vector<std::uint16_t> MakeLine(const ModuleRuns& runs, const LineOptions& o) {
    std::vector<double> modules;
    modules.reserve(runs.size() + 2);
    modules.push_back(o.quietZone);
    std::vector<double> symbol(runs.begin(), runs.end());
    if (o.reversed) std::reverse(symbol.begin(), symbol.end());
    modules.insert(modules.end(), symbol.begin(), symbol.end());
    modules.push_back(o.quietZone);

    double total = 0;
    for (double m : modules) total += m;
    std::mt19937 gen(o.seed);
    std::vector<std::uint16_t> line;
    line.reserve(modules.size());
    double position = 0;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        // Element 0 is the leading quiet zone, a space; bars have odd index.
        const bool bar = i % 2 == 1;
        // Edge noise does not grow with the element: jitter is a fraction
        // of one module, like ink spread.
        double w = modules[i] + (bar ? o.inkSpread : -o.inkSpread) + o.jitter * unitNoise(gen);
        w *= o.moduleWidth;
        w *= 1.0 + o.widthJitter * unitNoise(gen);
        // Position is the undistorted start of the element, so the first element is not stretched
        // and later ones grow steadily.
        w *= 1.0 + o.acceleration * (position / total);
        position += modules[i];
        // The upper limit keeps 0xFFFF free for kEndMarker.
        line.push_back(static_cast<std::uint16_t>(std::clamp(std::lround(w), 1L, 65534L)));
    }
    return line;
}

std::vector<std::uint16_t> MakePairLine(const ModuleRuns& first, const ModuleRuns& second, int gapModules,
                                        const LineOptions& options) {
    ModuleRuns whole(first);
    // The gap takes the place of a space between two bars, which keeps the alternation.
    whole.push_back(gapModules);
    whole.insert(whole.end(), second.begin(), second.end());
    return MakeLine(whole, options);
}

std::vector<std::uint16_t> EndMarked(std::vector<std::uint16_t> line) {
    line.push_back(kEndMarker);
    return line;
}

std::vector<std::uint16_t> PartialLine(const std::vector<std::uint16_t>& line, std::size_t first, std::size_t count) {
    // Checked first because the unsigned subtraction below would wrap. With 10 elements, first 8
    // and count 5 give the last two.
    if (first >= line.size()) return {};
    count = std::min(count, line.size() - first);
    return {line.begin() + static_cast<std::ptrdiff_t>(first), line.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

std::vector<std::uint16_t> RandomLine(std::uint32_t seed, std::size_t count, std::uint16_t maxWidth) {
    std::mt19937 gen(seed);
    std::vector<std::uint16_t> line(count);
    for (auto& w : line) w = static_cast<std::uint16_t>(1 + gen() % std::max<std::uint16_t>(maxWidth, 1));
    return line;
}

ModuleRuns SpliceRuns(const ModuleRuns& first, const std::vector<ModuleRuns>& middles, int charRuns) {
    const auto step = static_cast<std::size_t>(charRuns + 1);
    if (first.size() < 2 * step) return first;
    // Drops only the stop character, so out ends with the gap after the last character. With
    // charRuns 9, a 29-run middle symbol then adds runs 10 to 18 and a new one-module gap.
    ModuleRuns out(first.begin(), first.end() - static_cast<std::ptrdiff_t>(charRuns));
    for (const ModuleRuns& m : middles) {
        if (m.size() < 2 * step) continue;
        out.insert(out.end(), m.begin() + static_cast<std::ptrdiff_t>(step),
                   m.end() - static_cast<std::ptrdiff_t>(step));
        out.push_back(1);
    }
    out.insert(out.end(), first.end() - static_cast<std::ptrdiff_t>(charRuns), first.end());
    return out;
}

}  // namespace scanline
