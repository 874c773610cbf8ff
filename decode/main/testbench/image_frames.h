// Grey frames for the image-path tests: a linear symbol's module runs
// (from libzint) drawn into a frame of any size, at a module size in
// pixels, placed at a column and a band of rows, blurred and with noise.
#pragma once

#include "scanline_bench.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace qdx::testing {

struct FrameOptions {
    int width = 640;
    int height = 480;
    double module = 2.0;   // pixels per module
    double left = -1;      // first bar's column; -1 centres the symbol
    int top = 0;           // band of rows holding the symbol
    int rows = -1;         // -1: to the bottom of the frame
    double blur = 0.0;     // Gaussian sigma in pixels across the bars
    double noise = 0.0;    // uniform noise amplitude in grey levels
    std::uint32_t seed = 1;
    int dark = 40;
    int light = 210;
};

struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

inline double SymbolModules(const scanline::ModuleRuns& runs) {
    double m = 0;
    for (int r : runs) m += r;
    return m;
}

inline Frame RenderFrame(const scanline::ModuleRuns& runs, const FrameOptions& o) {
    Frame f{o.width, o.height, std::vector<std::uint8_t>(static_cast<std::size_t>(o.width) * o.height)};
    const double span = SymbolModules(runs) * o.module;
    const double left = o.left >= 0 ? o.left : (o.width - span) / 2;
    // Ink coverage of each column, by the area of the bars over it.
    std::vector<double> ink(static_cast<std::size_t>(o.width), 0.0);
    double x = left;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const double w = runs[i] * o.module;
        if (i % 2 == 0) {
            for (int c = std::max(0, static_cast<int>(std::floor(x))); c < o.width && c < x + w; ++c) {
                ink[static_cast<std::size_t>(c)] += std::max(0.0, std::min<double>(c + 1, x + w) - std::max<double>(c, x));
            }
        }
        x += w;
    }
    std::vector<double> profile = ink;
    if (o.blur > 0) {
        const int radius = static_cast<int>(std::ceil(3 * o.blur));
        std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
        double sum = 0;
        for (int k = -radius; k <= radius; ++k) sum += kernel[static_cast<std::size_t>(k + radius)] = std::exp(-0.5 * k * k / (o.blur * o.blur));
        for (double& k : kernel) k /= sum;
        for (int c = 0; c < o.width; ++c) {
            double v = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int cc = std::clamp(c + k, 0, o.width - 1);
                v += kernel[static_cast<std::size_t>(k + radius)] * ink[static_cast<std::size_t>(cc)];
            }
            profile[static_cast<std::size_t>(c)] = v;
        }
    }
    std::mt19937 gen(o.seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const int bottom = o.rows < 0 ? o.height : std::min(o.height, o.top + o.rows);
    for (int y = 0; y < o.height; ++y) {
        const bool inBand = y >= o.top && y < bottom;
        for (int c = 0; c < o.width; ++c) {
            const double cover = inBand ? std::clamp(profile[static_cast<std::size_t>(c)], 0.0, 1.0) : 0.0;
            double v = o.light - cover * (o.light - o.dark);
            if (o.noise > 0) v += o.noise * unit(gen);
            f.pixels[static_cast<std::size_t>(y * o.width + c)] =
                static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return f;
}

}  // namespace qdx::testing
