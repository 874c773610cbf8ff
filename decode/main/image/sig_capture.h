// Signature capture: an area placed beside a decoded label, in label
// modules, cut out of the grey image through the perspective mapping of
// the label's four corners and resampled into an upright picture.
#pragma once

#include "qdx/decoder_interface.h"
#include "image/geometry.h"
#include "image/pixel_loops.h"

#include <cstdint>

namespace qdx {

// A rectangle on the output grid; right and bottom exclusive.
struct GridRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Maps `labelRect` onto the label's corners (P0..P3 in LabelRecord order)
// and samples every point of `area` from `image` in 1/16 pixel into `out`
// (row by row, area width apart). Points that fall outside are left
// unwritten. Sets EdgeMeanLevel to the mean of the written values.
// Returns 1 when at most 1 % of the area fell outside, 0 otherwise or when
// there is no mapping.
int SngMapArea(const GreyView& image, const LabelCorners& corners, std::uint8_t* out, const GridRect& labelRect,
               const GridRect& area);

// The export: a SigCapStatus.
std::uint32_t SngCapture(const RawDesc* image, const std::uint8_t* label, SigCapImage* out,
                         const SigCapParams* params);

}  // namespace qdx
