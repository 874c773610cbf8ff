/*
 * Two walks sample the binarised image along a line, and a third check is pure geometry that reads
 * no pixels. Both walks take a direction from UnitStep, a step count from ChebyshevLength, and
 * compute each point afresh from the start, so rounding does not pile up. Ratios are compared as
 * integer products in 128 bits, without floating point.
 */
#include "image/line_probes.h"

#include <algorithm>
#include <cstdlib>

namespace qdx {

namespace {

std::int64_t ChebyshevLength(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    return std::max(std::llabs(static_cast<std::int64_t>(x1) - x0), std::llabs(static_cast<std::int64_t>(y1) - y0));
}

__extension__ typedef __int128 Wide;

// Differences of 32-bit coordinates can take 33 bits, so their products may not fit 64.
Wide Cross(Wide ax, Wide ay, Wide bx, Wide by) { return ax * by - ay * bx; }

std::int32_t Clamp32(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

std::int32_t WalkToPixelPair(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, GeoPoint* hit,
                             std::int32_t* found, int mode) {
    *hit = {};
    *found = 0;
    const GeoPoint step = UnitStep(x0, y0, x1, y1);
    if (step.x == 0 && step.y == 0) return 0;
    const std::uint8_t wanted = mode == kPairLight ? 255 : 0;
    const std::int64_t length = ChebyshevLength(x0, y0, x1, y1);
    std::uint8_t previous = BinaryPixel(y0, x0);
    if (previous == kPixelOutside) previous = 0;
    std::int64_t steps = 0;
    // The end point itself is not sampled, unlike in LineDarkBelowPercent.
    for (std::int64_t k = 1; k < length; ++k) {
        const GeoPoint p = StepPoint(x0, y0, step.x, step.y, k);
        const std::uint8_t value = BinaryPixel(p.y, p.x);
        if (value == kPixelOutside) break;
        if (previous == wanted && value == wanted) {
            *found = 1;
            *hit = p;
            break;
        }
        previous = value;
        if (++steps > BinaryImage.lineBufferSize) return 0;
    }
    // A pair completed at k = 4 gives 3, and one completed at k = 1 gives 0, so only *found tells
    // that from a miss.
    return static_cast<std::int32_t>(steps);
}

int LineDarkBelowPercent(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t percent) {
    const GeoPoint step = UnitStep(x0, y0, x1, y1);
    // Squaring both sides avoids a root: for a squared length of 2500 and 20 percent the limit is
    // 100, reached at 10 dark points.
    const Wide limit128 = static_cast<Wide>(SquaredDistance(x0, y0, x1, y1)) * percent * percent / 10000;
    const std::int64_t limit = limit128 > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(limit128);
    const std::int64_t length = ChebyshevLength(x0, y0, x1, y1);
    std::int64_t count = 0;
    for (std::int64_t k = 1; k <= length && count * count < limit; ++k) {
        const GeoPoint p = StepPoint(x0, y0, step.x, step.y, k);
        const std::uint8_t value = BinaryPixel(p.y, p.x);
        if (value == kPixelOutside) break;
        if (value == 0) ++count;
    }
    // Coincident points give a limit of 0, hence the answer 0.
    return count * count < limit ? 1 : 0;
}

int CheckQuadrilateral(GeoPoint p0, GeoPoint p1, GeoPoint p2, GeoPoint p3) {
    const std::int64_t rx = static_cast<std::int64_t>(p2.x) - p0.x, ry = static_cast<std::int64_t>(p2.y) - p0.y;
    const std::int64_t sx = static_cast<std::int64_t>(p3.x) - p1.x, sy = static_cast<std::int64_t>(p3.y) - p1.y;
    const std::int32_t angle = std::abs(LineAngle(Clamp32(ry), Clamp32(rx)) - LineAngle(Clamp32(sy), Clamp32(sx)));
    if (std::abs(angle - 90) > 45) return 0;
    Wide den = Cross(rx, ry, sx, sy);
    // Guards the ratios below; a diagonal of zero length also ends here.
    if (den == 0) return 0;
    const std::int64_t qx = static_cast<std::int64_t>(p1.x) - p0.x, qy = static_cast<std::int64_t>(p1.y) - p0.y;
    // p0 + t r = p1 + u s: t = (q x s) / (r x s), u = (q x r) / (r x s).
    Wide t = Cross(qx, qy, sx, sy), u = Cross(qx, qy, rx, ry);
    // With den positive, inMiddle can multiply out the fractions without flipping its comparisons.
    // A square of side 16 gives den 512 and t = u = 256, and 4096 lies between 2560 and 5632.
    if (den < 0) den = -den, t = -t, u = -u;
    auto inMiddle = [den](Wide v) { return 16 * v >= 5 * den && 16 * v <= 11 * den; };
    return inMiddle(t) && inMiddle(u) ? 1 : 0;
}

}  // namespace qdx
