// Scan-line test bench: symbols made by libzint turned into element-width
// lines as a scan engine would report them, with the usual flaws of a real
// scan (ink spread, width jitter, acceleration, partial scans, reversal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanline {

// Module runs of one symbol row: alternating bar and space counts, the
// first a bar.
using ModuleRuns = std::vector<int>;

// Encodes data with libzint (symbology is a zint BARCODE_* number, option2
// its option_2) and returns the runs of the symbol's first row; nullopt with
// the reason in error when zint refuses the data.
std::optional<ModuleRuns> ZintModuleRuns(int symbology, std::string_view data, int option2 = 0,
                                         std::string* error = nullptr);

// The same with zint's human-readable text of the symbol.
struct ZintSymbol {
    ModuleRuns runs;
    std::string text;
};
std::optional<ZintSymbol> ZintEncode(int symbology, std::string_view data, int option2 = 0,
                                     std::string* error = nullptr);

struct LineOptions {
    double moduleWidth = 8.0;    // width units per module
    double quietZone = 12.0;     // quiet zone on each side, in modules
    double inkSpread = 0.0;      // bars grow and spaces shrink by this many modules
    double jitter = 0.0;         // each width varies by up to this fraction of a module, either way
    double widthJitter = 0.0;    // and then by up to this fraction of itself
    std::uint32_t seed = 1;      // of the jitter
    double acceleration = 0.0;   // widths grow along the line by up to this fraction
    bool reversed = false;       // scanned from the symbol's end
};

// An element line: leading quiet zone (a space), the symbol's elements,
// trailing quiet zone. Widths are at least 1 and at most 65534.
std::vector<std::uint16_t> MakeLine(const ModuleRuns& runs, const LineOptions& options);

// Two symbols on one line, as an ISBT 128 pair is printed: quiet zone,
// the first symbol, a space of gapModules modules, the second symbol, quiet
// zone. Both symbols' runs start and end with a bar.
std::vector<std::uint16_t> MakePairLine(const ModuleRuns& first, const ModuleRuns& second, int gapModules,
                                        const LineOptions& options);

// The line as a laser engine hands it to a decoder: the widths, then the
// end marker 0xFFFF.
inline constexpr std::uint16_t kEndMarker = 0xFFFF;
std::vector<std::uint16_t> EndMarked(std::vector<std::uint16_t> line);

// Elements [first, first + count) of a line: a scan that caught only part
// of the symbol.
std::vector<std::uint16_t> PartialLine(const std::vector<std::uint16_t>& line, std::size_t first,
                                       std::size_t count);

// A line of count elements with random widths between 1 and maxWidth,
// reproducible from the seed.
std::vector<std::uint16_t> RandomLine(std::uint32_t seed, std::size_t count, std::uint16_t maxWidth);

// Splices the characters of several symbols: the runs of every symbol
// without its start and stop characters (charRuns elements each, with one
// gap after each character) between one symbol's start and stop. Builds
// symbols longer than the generator accepts from its own patterns.
ModuleRuns SpliceRuns(const ModuleRuns& first, const std::vector<ModuleRuns>& middles, int charRuns);

}  // namespace scanline
