#include "twod/qr_image.h"

#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "twod/decode_2d.h"
#include "twod/qr_image_math.h"

#include <vector>

namespace qdx {

using namespace qrimage;

namespace {

constexpr std::size_t kEdgePointsMax = 100;

// The edge points of one sense of a trace.
struct EdgeTrace {
    std::vector<FitPoint> points;
    void add(QrPoint p) {
        const FitPoint f{static_cast<std::uint32_t>(std::max(p.x, 0)), static_cast<std::uint32_t>(std::max(p.y, 0))};
        if (points.size() < kEdgePointsMax)
            points.push_back(f);
        else
            points.back() = f;
    }
};

// Walks at most `limit` steps from `from` along `axis` to the
// first of two dark points: its step number, or `limit` when none came
// (or the image ended) first.
std::int32_t DarkWithin(QrPoint from, QrPoint axis, std::int32_t limit, QrPoint* out) {
    bool previous = false;
    for (std::int32_t k = 1; k <= limit + 1; ++k) {
        const QrPoint p = Steps(from, axis, k);
        const std::uint8_t v = BinaryPixel(p.y, p.x);
        if (v == kPixelOutside) return limit;
        const bool dark = v == 0;
        if (dark && previous) {
            *out = Steps(from, axis, k - 1);
            return k - 1;
        }
        previous = dark;
    }
    return limit;
}

// Steps the probe base along the edge (`along`) and walks back against
// the direction to the symbol's dark edge at each position.
EdgeTrace TraceSense(QrPoint base, QrPoint direction, QrPoint along, std::int32_t limit) {
    EdgeTrace t;
    std::int64_t bx = std::int64_t{base.x} * 2048, by = std::int64_t{base.y} * 2048;
    const QrPoint back = Neg(direction);
    // A trace never runs longer than the image is wide and high.
    for (std::int32_t guard = 0; guard < 4 * BinaryImage.lineBufferSize; ++guard) {
        bx += along.x;
        by += along.y;
        const QrPoint b{Clamp32(bx >> 11), Clamp32(by >> 11)};
        if (!InImage(b.x, b.y)) break;
        QrPoint dark;
        const std::int32_t k = DarkWithin(b, back, limit, &dark);
        if (k >= limit) break;
        if (k <= 2) {
            bx += 3 * std::int64_t{direction.x};
            by += 3 * std::int64_t{direction.y};
        } else if (k <= 7) {
            t.add(dark);
            // The probe follows the edge by a step at most, towards 5 steps
            // out: an edge not square to the direction (a symbol seen in
            // perspective) is not lost after a few points, and the probe
            // cannot turn round the symbol's corner.
            const int drift = k > 5 ? -1 : k < 5 ? 1 : 0;
            bx += drift * std::int64_t{direction.x};
            by += drift * std::int64_t{direction.y};
        }
    }
    return t;
}

// The point of a sense's edge line: 5 steps on from its sixth-last point
// along the line fitted through all but its last four points.
bool SenseEnd(const EdgeTrace& t, QrPoint along, QrPoint* out) {
    if (t.points.size() < 6) return false;
    const std::span<const FitPoint> fitted(t.points.data(), t.points.size() - 4);
    const LineFit fit = FitLine(fitted);
    QrPoint axis = StepOf({0, 0}, fit.form == 0 ? QrPoint{2048, fit.slope} : QrPoint{fit.slope, 2048});
    if (std::int64_t{axis.x} * along.x + std::int64_t{axis.y} * along.y < 0) axis = Neg(axis);
    const FitPoint& p = t.points[t.points.size() - 6];
    // The sixth-last point moved onto the fitted line.
    QrPoint on{static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)};
    if (fit.form == 0)
        on.y = static_cast<std::int32_t>((std::int64_t{fit.slope} * on.x + fit.intercept + 1024) >> 11);
    else
        on.x = static_cast<std::int32_t>((std::int64_t{fit.slope} * on.y + fit.intercept + 1024) >> 11);
    *out = Steps(on, axis, 5);
    return true;
}

// Points of the binarised image per pixel of the caller's image.
std::int32_t PointsPerPixel() { return RegionZoomed ? 4 : 2; }

QrPoint ToCaller(QrPoint p) {
    const std::int32_t k = PointsPerPixel();
    return {p.x / k + RegionOrigin.x, p.y / k + RegionOrigin.y};
}

// A corner in the caller's pixels, rounded: the edge points are the
// outermost dark points, whose outer sides (half a point further from the
// symbol's centre) are the symbol's edges.
QrPoint CornerToCaller(QrPoint p, QrPoint centre) {
    const std::int64_t k = PointsPerPixel();
    auto axis = [&](std::int32_t v, std::int32_t c, std::int32_t origin) {
        const std::int64_t twice = 2 * std::int64_t{v} + 1 + (v >= c ? 1 : -1);  // in half points
        return static_cast<std::int32_t>(RoundDiv(twice, 2 * k) + origin);
    };
    return {axis(p.x, centre.x, RegionOrigin.x), axis(p.y, centre.y, RegionOrigin.y)};
}

}  // namespace

bool CodeQrTraceEdge(QrPoint direction, QrPoint finder, QrPoint* first, QrPoint* second) {
    if (direction.x == 0 && direction.y == 0) return false;
    QrPoint a, b, c;
    if (ToLight(finder, direction, &a) == 0 || ToDark(a, direction, &b) == 0 || ToLight(b, direction, &c) == 0)
        return false;
    const QrPoint base = Steps(c, direction, 5);
    const QrPoint along{-direction.y, direction.x};
    const auto limit = static_cast<std::int32_t>(std::max<std::uint32_t>(QrDecodeState.distanceP1 / 2, 8));
    const EdgeTrace one = TraceSense(base, direction, along, limit);
    const EdgeTrace other = TraceSense(base, direction, Neg(along), limit);
    return SenseEnd(one, along, first) && SenseEnd(other, Neg(along), second);
}

std::int32_t CodeQrOutline(std::array<QrPoint, 12>* points) {
    const QrDecodeStateRecord& s = QrDecodeState;
    const QrPoint p0 = s.finders[0], p1 = s.finders[1], p2 = s.finders[2];
    const QrPoint toP0 = StepOf(p1, p0), upward = StepOf(p2, p0);
    struct Edge {
        QrPoint direction, finder;
    };
    const Edge edges[6] = {{toP0, p0}, {upward, p0}, {StepOf(p0, p1), p1},
                           {upward, p1}, {toP0, p2}, {StepOf(p0, p2), p2}};
    std::array<QrPoint, 12>& e = *points;
    std::array<QrPoint, 12> own{};  // in points of the binarised image
    for (int i = 0; i < 6; ++i) {
        const auto at = static_cast<std::size_t>(2 * i);
        if (!CodeQrTraceEdge(edges[i].direction, edges[i].finder, &own[at], &own[at + 1])) return 0;
        e[at] = ToCaller(own[at]);
        e[at + 1] = ToCaller(own[at + 1]);
    }
    for (const QrPoint& p : e)
        if (p.x < 0 || p.y < 0 || p.x >= static_cast<std::int32_t>(CallerImage.width) ||
            p.y >= static_cast<std::int32_t>(CallerImage.height))
            return 0;
    auto meet = [&](int l1, int l2) {
        return Intersect(own[static_cast<std::size_t>(2 * l1)], own[static_cast<std::size_t>(2 * l1 + 1)],
                         own[static_cast<std::size_t>(2 * l2)], own[static_cast<std::size_t>(2 * l2 + 1)]);
    };
    // Lines: 0 left at P0, 1 top at P0, 2 right at P1, 3 top at P1, 4 left
    // at P2, 5 bottom at P2.
    const QrPoint centre = Mid(p1, p2);
    const QrPoint topLeft = CornerToCaller(meet(0, 1), centre), topRight = CornerToCaller(meet(2, 3), centre);
    const QrPoint bottomRight = CornerToCaller(meet(5, 2), centre), bottomLeft = CornerToCaller(meet(4, 5), centre);
    const std::int32_t top = Chebyshev(topLeft, topRight), bottom = Chebyshev(bottomLeft, bottomRight);
    const std::int32_t left = Chebyshev(topLeft, bottomLeft), right = Chebyshev(topRight, bottomRight);
    auto similar = [](std::int32_t a, std::int32_t b) { return 5 * std::abs(a - b) < std::max(a, b); };
    if (!similar(top, bottom) || !similar(left, right) || Label2D == nullptr) return 0;
    LabelCorners corners;
    corners.p[0] = {topLeft.x, topLeft.y};
    corners.p[1] = {topRight.x, topRight.y};
    corners.p[2] = {bottomLeft.x, bottomLeft.y};
    corners.p[3] = {bottomRight.x, bottomRight.y};
    if (!WriteLabelCorners(Label2D, corners)) return 0;
    LabelModuleCount = s.n;
    return 1;
}

}  // namespace qdx
