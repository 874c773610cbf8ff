// A wider working region for a 2D decoder that has found its symbol but
// sees it cut by the region's border: the activity grid measures one pixel
// row and one pixel column a cell, and a symbol whose module rows fall
// between those samples loses whole cell rows from its region.
#pragma once

#include <cstdint>

namespace qdx {

// Whether the 2D stage of the image path is running on a region of the
// caller's image (set by the driver around Decode2DSymbols).
bool TwoDRegionActive();
void SetTwoDRegionActive(bool active);

// Makes the caller-pixel rectangle [left, right) x [top, bottom), joined
// with the current region and clipped to the caller's image, the working
// image: copied, or enlarged 2x when the region was and the enlargement
// fits, then binarised as the 2D stage binarises (BinaryImage points at
// it). False, with nothing changed, outside the 2D stage or when the
// rectangle adds nothing to the region.
bool WidenTwoDRegion(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

}  // namespace qdx
