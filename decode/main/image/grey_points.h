// Point helpers of the line searches on grey images: steps along a
// direction in 1/2048 pixel, bounds and grey values.
#pragma once

#include "image/geometry.h"
#include "image/pixel_loops.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace qdx::grey {

inline GeoPoint Step(GeoPoint p, GeoPoint u, std::int32_t k) {
    return {p.x + static_cast<std::int32_t>((static_cast<std::int64_t>(k) * u.x) >> 11),
            p.y + static_cast<std::int32_t>((static_cast<std::int64_t>(k) * u.y) >> 11)};
}
inline bool Inside(const GreyView& im, GeoPoint p) { return p.x >= 0 && p.y >= 0 && p.x < im.width && p.y < im.height; }
inline std::int32_t Grey(const GreyView& im, GeoPoint p) {
    return im.pixels[static_cast<std::size_t>(p.y) * static_cast<std::size_t>(im.width) + static_cast<std::size_t>(p.x)];
}
inline GeoPoint Middle(GeoPoint a, GeoPoint b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
inline std::int32_t Chebyshev(GeoPoint a, GeoPoint b) { return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)); }
inline GeoPoint Reverse(GeoPoint u) { return {-u.x, -u.y}; }

}  // namespace qdx::grey
