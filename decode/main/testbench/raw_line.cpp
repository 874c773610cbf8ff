/*
 * Simulates the samples an imager would take from one symbol row. MakeRawLine places the dark runs
 * on an axis measured in modules, then finds the darkness under each pixel and applies lighting
 * and noise last. RandomRawLine needs no symbol and draws steps of random level.
 */
#include "raw_line.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace scanline {

std::vector<std::uint16_t> MakeRawLine(const ModuleRuns& runs, const RawLineOptions& o) {
    // Edges of the dark runs, in modules from the line start.
    std::vector<std::pair<double, double>> bars;
    double at = o.quietZone;
    ModuleRuns r = runs;
    if (o.reversed) std::reverse(r.begin(), r.end());
    // A reversed row with an even run count starts with a space.
    const bool firstIsBar = !o.reversed || r.size() % 2 == 1;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const bool bar = (i % 2 == 0) == firstIsBar;
        if (bar) bars.emplace_back(at, at + r[i]);
        at += r[i];
    }
    const double total = at + o.quietZone;
    const auto pixels = static_cast<std::size_t>(total * o.pixelsPerModule);
    std::mt19937 rng(o.seed);
    // The distribution needs a positive deviation, so 1.0 stands in when noise is off; nothing is
    // drawn from it then.
    std::normal_distribution<double> noise(0.0, o.noise > 0 ? o.noise : 1.0);
    std::vector<std::uint16_t> out(pixels);
    constexpr int kSub = 4;
    for (std::size_t p = 0; p < pixels; ++p) {
        double reflect = 0;
        for (int k = 0; k < kSub; ++k) {
            // Sampling at 1/8, 3/8, 5/8 and 7/8 of the pixel lets an edge inside it give an
            // intermediate level.
            const double x = (static_cast<double>(p) + o.offset + (k + 0.5) / kSub) / o.pixelsPerModule;
            double dark = 0;
            for (const auto& [a, b] : bars) {
                if (o.blur <= 0) {
                    dark += x >= a && x < b ? 1.0 : 0.0;
                } else {
                    // The blurred bar is the difference of two normal cumulative curves, one at
                    // each edge.
                    const double s = o.blur * std::sqrt(2.0);
                    dark += 0.5 * (std::erf((b - x) / s) - std::erf((a - x) / s));
                }
            }
            reflect += 1.0 - std::clamp(dark, 0.0, 1.0);
        }
        reflect /= kSub;
        // Goes from -1 to just under 1, so the middle keeps full light.
        const double centre = (static_cast<double>(p) / static_cast<double>(pixels)) * 2 - 1;
        const double light = 1.0 - o.illumination * centre * centre;
        double v = (o.black + (o.white - o.black) * reflect) * light;
        if (o.noise > 0) v += noise(rng);
        out[p] = static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 1023L));
    }
    return out;
}

std::vector<std::uint16_t> RandomRawLine(std::uint32_t seed, std::size_t count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> run(1, 12), level(0, 1023);
    std::vector<std::uint16_t> out;
    while (out.size() < count) {
        const int v = level(rng);
        // The size test cuts the last run short, so exactly count samples come out.
        for (int i = run(rng); i > 0 && out.size() < count; --i) out.push_back(static_cast<std::uint16_t>(v));
    }
    return out;
}

}  // namespace scanline
