// Probes along a line between two points of the binarised image, and the
// check that four points outline a plausible symbol. The Data Matrix and
// Maxicode decoders locate symbol sides with them.
//
// Light and dark are BinaryPixel values under the current polarity; every
// walk ends at the image border and after at most the line-buffer size of
// steps.
#pragma once

#include "image/geometry.h"

#include <cstdint>

namespace qdx {

enum PixelPairMode : int { kPairLight = 0, kPairDark = 1 };

// Walks from (x0, y0) towards (x1, y1) one pixel along the major axis per
// step until two consecutive points are light (mode kPairLight) or dark (any
// other mode); the start point is the first of a pair (outside counts as
// dark). *hit gets the second point of the pair and *found 1; both are
// cleared first. Returns the steps walked before the pair, 0 when none or
// when the walk would exceed the line-buffer size.
std::int32_t WalkToPixelPair(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, GeoPoint* hit,
                             std::int32_t* found, int mode);

// 1 when the line from (x0, y0) (excluded) to (x1, y1) holds fewer dark
// points than percent of its Euclidean length. The count stops early at
// the image border or once it reaches that share.
int LineDarkBelowPercent(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t percent);

// 1 when the diagonals p0-p2 and p1-p3 cross at 90 +- 45 degrees, are not
// parallel, and each is crossed between 5/16 and 11/16 of its length.
int CheckQuadrilateral(GeoPoint p0, GeoPoint p1, GeoPoint p2, GeoPoint p3);

}  // namespace qdx
