// Raw linear-imager lines for the tests: a symbol's module row seen through
// the optics (a Gaussian spread function), sampled at a pixel pitch, with
// uneven illumination and sensor noise, as 10-bit samples.
#pragma once

#include "scanline_bench.h"

#include <cstdint>
#include <vector>

namespace scanline {

struct RawLineOptions {
    double pixelsPerModule = 3.0;
    double blur = 0.0;          // standard deviation of the spread function, in modules
    double quietZone = 12.0;    // modules on each side
    double noise = 0.0;         // standard deviation of the sensor noise, in sample units
    double illumination = 0.0;  // light falls off towards both ends by up to this fraction
    double offset = 0.0;        // start of the first pixel, in pixels
    std::uint16_t white = 800, black = 120;
    std::uint32_t seed = 1;
    bool reversed = false;
};

std::vector<std::uint16_t> MakeRawLine(const ModuleRuns& runs, const RawLineOptions& options);

// Samples of random light and dark runs, reproducible from the seed.
std::vector<std::uint16_t> RandomRawLine(std::uint32_t seed, std::size_t count);

}  // namespace scanline
