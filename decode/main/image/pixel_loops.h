// Signal processing of one image line: sampling a straight line out of a
// grey image, up-sampling it by 2 or 4 (or smoothing it), finding the most
// active window, cutting it into bars and spaces, and the Code 39
// reconstruction for lines whose narrow elements are lost in blur.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

// Largest frame the image path takes (the engine's own is 640 x 480);
// larger frames are refused by the decode entry.
inline constexpr std::int32_t kMaxImageWidth = 1280;
inline constexpr std::int32_t kMaxImageHeight = 1024;

// A diagonal line gives two samples per step.
inline constexpr std::size_t kMaxLineSamples = 2 * kMaxImageWidth;
inline constexpr std::size_t kMaxInterpolated = 4 * kMaxLineSamples;
inline constexpr std::size_t kMaxLineElements = 512;
// More widths than this end an element line.
inline constexpr std::size_t kElementLimit = 500;
// Extrema of one Code 39 reconstruction, the two closing values included.
inline constexpr std::size_t kMaxBlurExtrema = 512;

// Grey pixels of an image, row-major with the width as stride.
struct GreyView {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct LineWindowStatsRecord {
    std::int32_t max = 0;
    std::int32_t min = 0;
    std::int32_t mean = 0;
    std::int32_t centre = 0;  // index in LineSamples of the best window's middle
    std::int32_t last = 0;    // index of the last value written
};

using SampleLine = std::array<std::uint8_t, kMaxLineSamples>;

extern std::array<std::int16_t, kMaxInterpolated> LineSamples;
extern LineWindowStatsRecord LineWindowStats;
// bit 0: light; bit 1: an extremum (Code 39 reconstruction).
extern std::array<std::uint8_t, kMaxInterpolated> LineBits;
// The element line of the image path, closed by 512 and 0.
extern std::array<std::uint16_t, kMaxLineElements> ImageElementLine;
extern std::uint16_t ImageElementCount;

// Samples the line from (x0, y0) to (x1, y1); both ends must lie inside
// the image, else no sample is taken. Returns the number of samples.
std::int32_t SampleImageLine(const GreyView& image, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                             SampleLine& out);

// The interpolators write LineSamples and LineWindowStats and return the
// activity of the most active 128-sample window. They need at least 5
// samples; fewer give activity 0 and no output.
std::int32_t Interpolate2x(std::span<const std::uint8_t> samples);
std::int32_t Interpolate4x(std::span<const std::uint8_t> samples);
std::int32_t Smooth1x(std::span<const std::uint8_t> samples);

// Cuts LineSamples into the element line; returns the polarity (1 when
// the first element is dark) and sets ImageElementCount.
std::uint8_t ExtractElements(std::int32_t q);

// Reconstructs a blurred Code 39 line into ImageElementLine; returns the
// number of characters (0 none) and sets ImageElementCount.
std::int32_t Code39BlurPass(std::int32_t q);
// The element builder of the reconstruction over a list of extrema (+i
// light, -i dark, in index order, then the last index); m counts the
// closing last index.
std::int32_t Code39BlurWidths(std::span<const std::int16_t> list, std::int32_t m);

}  // namespace qdx
