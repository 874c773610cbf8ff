// Grey test frames: a symbol made by libzint drawn at any angle and module
// size onto a frame, with optional printed clutter around it, blur and
// sensor noise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qdx::testing::render {

struct FrameOptions {
    int width = 640, height = 480;
    double moduleSize = 3.0;  // pixels per module
    double angle = 0.0;       // degrees, counter-clockwise as seen on the frame
    double centreX = 320, centreY = 240;
    double barHeight = 40;    // modules, for one-row symbols
    double rowHeight = 1;     // modules per row of a stacked symbol (PDF417: 3)
    int zintColumns = 0;      // zint's option_2 (PDF417 data columns), 0 its default
    double blur = 0.0;        // Gaussian sigma in pixels
    double noise = 0.0;       // sigma in grey levels
    bool clutter = false;     // text-like marks away from the symbol
    int white = 200, black = 40;
    std::uint32_t seed = 1;
};

struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    // Corners of the symbol (quiet zone excluded) in frame pixels.
    double corners[4][2] = {};
};

// Empty frame when zint refuses the data.
Frame RenderSymbol(int zintSymbology, const std::string& data, const FrameOptions& options);

Frame UniformFrame(int width, int height, std::uint8_t level);

// A 4-column PDF417 tilted 3 degrees whose rows below 60 % of its height
// (start and stop bars and quiet zones included) lie under paper: rows are
// read whole and their bars traced, but the symbol never completes, so the
// line search runs every follow-up to its bound.
Frame CoveredPdf417Frame();

// The Data Matrix reader's worst case: four 104 x 104 symbols (zint) of 2
// pixels a module, turned 3 degrees, side by side in one region, whose data
// modules are drawn at random. No symbol decodes, while every finder,
// timing pattern and region divider reads as a symbol's: the finder hands
// the reader eight candidates, and on each it lays its outlines and runs
// the large-symbol samplings of all of them (the benchmark times it, a test
// checks the work it drives).
Frame DataMatrixWorstCaseFrame();

// Adds Gaussian noise of the given sigma, reproducibly.
void AddNoise(Frame& frame, double sigma, std::uint32_t seed);

}  // namespace qdx::testing::render
