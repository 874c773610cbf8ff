// One symbol drawn as many lines: both directions, 3 to 20 time units per
// module, ink spread and edge jitter; every line must give the same label.
#pragma once

#include "zel_fixture.h"

#include <sstream>

namespace zel::testing {

struct SweepRange {
    std::vector<double> moduleWidths{3, 4, 5, 7, 10, 14, 20};
    std::vector<double> inkSpreads{-0.4, -0.2, 0, 0.2, 0.4};
    std::vector<double> jitters{0, 0.15};
    std::uint32_t seeds = 2;  // per jittered setting
    double quietZone = 12;    // modules on each side
    std::vector<bool> reversed{false, true};
};

// zint draws the wide elements of the two-width codes (Code 39, Codabar)
// two modules wide; the same symbol at the 3:1 ratio printers also use.
inline scanline::ModuleRuns Ratio3(scanline::ModuleRuns runs) {
    for (int& r : runs)
        if (r == 2) r = 3;
    return runs;
}

// The lines of the sweep that do not give expected, described.
inline std::vector<std::string> SweepFailures(const scanline::ModuleRuns& runs, const Decoded& expected,
                                              const SweepRange& range = {}) {
    std::vector<std::string> failures;
    for (bool reversed : range.reversed)
        for (double module : range.moduleWidths)
            for (double spread : range.inkSpreads)
                for (double jitter : range.jitters)
                    for (std::uint32_t seed = 1; seed <= (jitter > 0 ? range.seeds : 1); ++seed) {
                        scanline::LineOptions o;
                        o.reversed = reversed;
                        o.moduleWidth = module;
                        o.inkSpread = spread;
                        o.jitter = jitter;
                        o.seed = seed;
                        o.quietZone = range.quietZone;
                        const Decoded d = DecodeLine(scanline::MakeLine(runs, o));
                        if (d == expected) continue;
                        std::ostringstream why;
                        why << (reversed ? "reversed" : "forward") << " module " << module << " spread " << spread
                            << " jitter " << jitter << " seed " << seed << ": " << d;
                        failures.push_back(why.str());
                    }
    return failures;
}

#define EXPECT_SWEEP_DECODES(runs, expected, ...)                                                         \
    do {                                                                                                  \
        const auto failures_ = SweepFailures((runs), (expected), ##__VA_ARGS__);                          \
        EXPECT_TRUE(failures_.empty()) << failures_.size() << " lines fail for " << (expected) << ", first: " \
                                       << failures_.front();                                              \
    } while (0)

}  // namespace zel::testing
