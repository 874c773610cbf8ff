// Point arithmetic the Data Matrix finder, outline and samplers share:
// 32-bit results held in range, Chebyshev lengths, steps along a 1/2048
// direction and halfway points.
#pragma once

#include "image/geometry.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace qdx::dtm {

inline std::int32_t Clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

inline std::int32_t Chebyshev(GeoPoint a, GeoPoint b) {
    return Clamp32(std::max(std::llabs(static_cast<std::int64_t>(b.x) - a.x), std::llabs(static_cast<std::int64_t>(b.y) - a.y)));
}

// p + t u, u in 1/2048 pixel.
inline GeoPoint Along(GeoPoint p, GeoPoint u, std::int64_t t) { return StepPoint(p.x, p.y, u.x, u.y, t); }

// The sums halved, rounding down.
inline GeoPoint Half(GeoPoint a, GeoPoint b) {
    return {Clamp32((static_cast<std::int64_t>(a.x) + b.x) >> 1), Clamp32((static_cast<std::int64_t>(a.y) + b.y) >> 1)};
}

}  // namespace qdx::dtm
