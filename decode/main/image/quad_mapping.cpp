// The projective mapping of a rectangle onto a quadrilateral, in integers:
// the signature capture maps its output grid onto a label with it, and the
// Maxicode sampler its hexagon grid.
#include "image/geometry.h"

#include <limits>

namespace qdx {

namespace {

using Wide = __int128;

bool FitsInt64(Wide v) {
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// Rounded quotient, halves away from the denominator's sign as the
// capture's sampling expects: (n + den / 2) / den, truncating.
Wide RoundedSixteenths(Wide numerator, Wide den) { return (16 * numerator + den / 2) / den; }

}  // namespace

int SquareToQuadMapping(const GeoPoint q[4], QuadMapping* m) {
    const std::int64_t x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y;
    const std::int64_t x2 = q[2].x, y2 = q[2].y, x3 = q[3].x, y3 = q[3].y;
    // Three corners on one line (two that coincide among them) span no
    // quadrilateral: every point would map onto that line.
    for (int skip = 0; skip < 4; ++skip) {
        const GeoPoint* t[3];
        for (int k = 0, n = 0; k < 4; ++k)
            if (k != skip) t[n++] = &q[k];
        const std::int64_t cross = (static_cast<std::int64_t>(t[1]->x) - t[0]->x) * (static_cast<std::int64_t>(t[2]->y) - t[0]->y) -
                                   (static_cast<std::int64_t>(t[1]->y) - t[0]->y) * (static_cast<std::int64_t>(t[2]->x) - t[0]->x);
        if (cross == 0) return kMappingDegenerate;
    }
    const std::int64_t sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    if (sx >= -1 && sx <= 1 && sy >= -1 && sy <= 1) {
        *m = QuadMapping{x1 - x0, x2 - x1, x0, y1 - y0, y2 - y1, y0, 0, 0, 1};
        return kMappingAffine;
    }
    const std::int64_t den = (x1 - x2) * (y3 - y2) - (x3 - x2) * (y1 - y2);
    if (den == 0) return kMappingDegenerate;
    const std::int64_t g = (y3 - y2) * sx - (x3 - x2) * sy;
    const std::int64_t h = (x1 - x2) * sy - (y1 - y2) * sx;
    *m = QuadMapping{(x1 - x0) * den + x1 * g, (x3 - x0) * den + x3 * h, x0 * den,
                     (y1 - y0) * den + y1 * g, (y3 - y0) * den + y3 * h, y0 * den,
                     g,                        h,                        den};
    return kMappingProjective;
}

int RectToQuadMapping(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, const GeoPoint q[4],
                      QuadMapping* m) {
    const std::int64_t w = static_cast<std::int64_t>(right) - left, h = static_cast<std::int64_t>(bottom) - top;
    if (w == 0 || h == 0) return -1;
    // Corners beyond the 16-bit range of a LabelRecord would overflow the
    // products below; no image has them.
    for (int k = 0; k < 4; ++k)
        if (q[k].x < -65536 || q[k].x > 65536 || q[k].y < -65536 || q[k].y > 65536) return -1;
    QuadMapping s;
    if (SquareToQuadMapping(q, &s) < 0) return -1;
    // u' = (u - L) / W and v' = (v - T) / H, all terms times W H.
    const Wide W = w, H = h, L = left, T = top;
    const Wide a = H * s.a, b = W * s.b, c = Wide{s.c} * W * H - L * H * s.a - T * W * s.b;
    const Wide d = H * s.d, e = W * s.e, f = Wide{s.f} * W * H - L * H * s.d - T * W * s.e;
    const Wide g = H * s.g, hh = W * s.h, i = Wide{s.i} * W * H - L * H * s.g - T * W * s.h;
    for (Wide v : {a, b, c, d, e, f, g, hh, i})
        if (!FitsInt64(v)) return -1;
    *m = QuadMapping{static_cast<std::int64_t>(a), static_cast<std::int64_t>(b), static_cast<std::int64_t>(c),
                     static_cast<std::int64_t>(d), static_cast<std::int64_t>(e), static_cast<std::int64_t>(f),
                     static_cast<std::int64_t>(g), static_cast<std::int64_t>(hh), static_cast<std::int64_t>(i)};
    return 1;
}

bool QuadMappingFits64(const QuadMapping& m) {
    constexpr std::int64_t kLimit = std::int64_t{1} << 40;
    for (const std::int64_t v : {m.a, m.b, m.c, m.d, m.e, m.f, m.g, m.h, m.i})
        if (v >= kLimit || v <= -kLimit) return false;
    return true;
}

bool MapPointSixteenths(const QuadMapping& m, std::int32_t u, std::int32_t v, std::int32_t* x16, std::int32_t* y16) {
    const Wide den = Wide{m.g} * u + Wide{m.h} * v + m.i;
    if (den == 0) return false;
    const Wide x = RoundedSixteenths(Wide{m.a} * u + Wide{m.b} * v + m.c, den);
    const Wide y = RoundedSixteenths(Wide{m.d} * u + Wide{m.e} * v + m.f, den);
    constexpr Wide kMax = std::numeric_limits<std::int32_t>::max(), kMin = std::numeric_limits<std::int32_t>::min();
    if (x > kMax || x < kMin || y > kMax || y < kMin) return false;
    *x16 = static_cast<std::int32_t>(x);
    *y16 = static_cast<std::int32_t>(y);
    return true;
}

}  // namespace qdx
