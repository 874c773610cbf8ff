// The region stage of the image path: the most active region of the frame
// becomes the working image (copied, or enlarged 2x when small), its edges
// are analysed, and lines laid across the edge pieces read linear symbols
// at any angle.
#pragma once

#include "image/image_driver.h"

#include <cstdint>

namespace qdx {

// The stage as the driver calls it (ImageStageHooks::regionStage).
RegionStageResult RegionStage(bool linear);

// Lines across the edge pieces of ImageWork.edgeList; > 0 the length of a
// label read, else 0.
std::int32_t LinesAcrossRegion();

// The line across WorkingImage through the middle of `segment` (x0, y0,
// x1, y1), perpendicular to it, with both ends inside the image.
void LineAcrossSegment(const std::int32_t segment[4], std::int32_t line[4]);

// Whether a region of w x h pixels is enlarged 2x on this image; a small
// region sets the zoom toggle for good.
bool EnlargeRegion(std::int32_t w, std::int32_t h, std::uint8_t& zoomToggle);

// Points the driver's region hook at this stage.
void InstallRegionStage();

// What the image path did with the last image, in caller pixels, for a
// person to look at: the region (when one was found) and, while tracing is
// on, every line sampled, in order.
struct RegionTrace {
    bool found = false;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // inclusive
    bool zoomed = false;
    int firstRegionLine = -1;  // the first line sampled inside the region
    static constexpr int kMaxLines = 256;
    int lineCount = 0;
    std::int32_t lines[kMaxLines][4] = {};
};
const RegionTrace& LastRegionTrace();
void SetLineTrace(bool on);

}  // namespace qdx
