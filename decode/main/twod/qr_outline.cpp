#include "twod/qr_image.h"

#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "twod/decode_2d.h"
#include "twod/qr_image_math.h"

#include <cmath>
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
bool SenseEnd(const EdgeTrace& t, QrPoint along, QrPoint outward, QrPoint* out, QrFinePoint* fine) {
    if (t.points.size() < 6) return false;
    const std::span<const FitPoint> fitted(t.points.data(), t.points.size() - 4);
    LineFit fit = FitLine(fitted);
    // Isolated dark modules on the edge come out of blur and binarisation
    // smaller than the finder's ring: their edge points lie inside the
    // edge. Points more than a point inside the first line leave, and the
    // line is fitted again through the rest.
    auto inside = [&](const FitPoint& p) {
        const std::int64_t u = fit.form == 0 ? p.x : p.y, v = fit.form == 0 ? p.y : p.x;
        const std::int64_t off = v * 2048 - (std::int64_t{fit.slope} * u + fit.intercept);  // 1/2048 point
        const std::int64_t out = fit.form == 0 ? outward.y : outward.x;
        return (out >= 0 ? -off : off) > 2048;
    };
    std::vector<FitPoint> kept;
    for (const FitPoint& p : fitted)
        if (!inside(p)) kept.push_back(p);
    if (kept.size() >= 6 && kept.size() < fitted.size()) fit = FitLine(kept);
    QrPoint axis = StepOf({0, 0}, fit.form == 0 ? QrPoint{2048, fit.slope} : QrPoint{fit.slope, 2048});
    if (std::int64_t{axis.x} * along.x + std::int64_t{axis.y} * along.y < 0) axis = Neg(axis);
    const FitPoint& p = t.points[t.points.size() - 6];
    // The sixth-last point moved onto the fitted line, in 1/2048 point.
    std::int64_t fx = std::int64_t{p.x} * 2048, fy = std::int64_t{p.y} * 2048;
    if (fit.form == 0)
        fy = std::int64_t{fit.slope} * p.x + fit.intercept;
    else
        fx = std::int64_t{fit.slope} * p.y + fit.intercept;
    fx += 5 * std::int64_t{axis.x};
    fy += 5 * std::int64_t{axis.y};
    *out = {Clamp32((fx + 1024) >> 11), Clamp32((fy + 1024) >> 11)};
    if (fine != nullptr) *fine = {fx, fy};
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
QrPoint CornerToCaller(QrFinePoint p, QrPoint centre) {
    const std::int64_t k = PointsPerPixel();
    auto axis = [&](std::int64_t v, std::int32_t c, std::int32_t origin) {
        // The middle of the point, and half a point outwards, in 1/2048 point.
        const std::int64_t edge = v + 1024 + (v >= std::int64_t{c} * 2048 ? 1024 : -1024);
        return static_cast<std::int32_t>(RoundDiv(edge, 2048 * k) + origin);
    };
    return {axis(p.x, centre.x, RegionOrigin.x), axis(p.y, centre.y, RegionOrigin.y)};
}

// Where the lines through a1, a2 and through b1, b2 meet, from the lines'
// points in 1/2048 point: the two points of an edge line lie only a few
// dozen points apart, and rounded to whole points their line would turn
// by up to a degree, which moves a corner far from them by pixels.
QrFinePoint MeetFine(QrFinePoint a1, QrFinePoint a2, QrFinePoint b1, QrFinePoint b2, bool* parallel) {
    const double ax = static_cast<double>(a2.x - a1.x), ay = static_cast<double>(a2.y - a1.y);
    const double bx = static_cast<double>(b2.x - b1.x), by = static_cast<double>(b2.y - b1.y);
    const double den = ax * by - ay * bx;
    *parallel = den == 0;
    if (den == 0) return a1;
    const double t = (static_cast<double>(b1.x - a1.x) * by - static_cast<double>(b1.y - a1.y) * bx) / den;
    return {a1.x + static_cast<std::int64_t>(std::llround(t * ax)), a1.y + static_cast<std::int64_t>(std::llround(t * ay))};
}

}  // namespace

bool CodeQrTraceEdge(QrPoint direction, QrPoint finder, QrPoint* first, QrPoint* second, QrFinePoint* fineFirst,
                     QrFinePoint* fineSecond) {
    if (direction.x == 0 && direction.y == 0) return false;
    QrPoint a, b, c;
    if (ToLight(finder, direction, &a) == 0 || ToDark(a, direction, &b) == 0 || ToLight(b, direction, &c) == 0)
        return false;
    const QrPoint base = Steps(c, direction, 5);
    const QrPoint along{-direction.y, direction.x};
    const auto limit = static_cast<std::int32_t>(std::max<std::uint32_t>(QrDecodeState.distanceP1 / 2, 8));
    const EdgeTrace one = TraceSense(base, direction, along, limit);
    const EdgeTrace other = TraceSense(base, direction, Neg(along), limit);
    return SenseEnd(one, along, direction, first, fineFirst) &&
           SenseEnd(other, Neg(along), direction, second, fineSecond);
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
    std::array<QrPoint, 12> own{};      // in points of the binarised image
    std::array<QrFinePoint, 12> fine{};  // the same in 1/2048 point
    for (int i = 0; i < 6; ++i) {
        const auto at = static_cast<std::size_t>(2 * i);
        if (!CodeQrTraceEdge(edges[i].direction, edges[i].finder, &own[at], &own[at + 1], &fine[at], &fine[at + 1]))
            return 0;
        e[at] = ToCaller(own[at]);
        e[at + 1] = ToCaller(own[at + 1]);
    }
    for (const QrPoint& p : e)
        if (p.x < 0 || p.y < 0 || p.x >= static_cast<std::int32_t>(CallerImage.width) ||
            p.y >= static_cast<std::int32_t>(CallerImage.height))
            return 0;
    bool parallel = false;
    auto meet = [&](int l1, int l2) {
        bool p = false;
        const QrFinePoint m =
            MeetFine(fine[static_cast<std::size_t>(2 * l1)], fine[static_cast<std::size_t>(2 * l1 + 1)],
                     fine[static_cast<std::size_t>(2 * l2)], fine[static_cast<std::size_t>(2 * l2 + 1)], &p);
        parallel = parallel || p;
        return m;
    };
    // Lines: 0 left at P0, 1 top at P0, 2 right at P1, 3 top at P1, 4 left
    // at P2, 5 bottom at P2.
    const QrPoint centre = Mid(p1, p2);
    const QrPoint topLeft = CornerToCaller(meet(0, 1), centre), topRight = CornerToCaller(meet(2, 3), centre);
    const QrPoint bottomRight = CornerToCaller(meet(5, 2), centre), bottomLeft = CornerToCaller(meet(4, 5), centre);
    const std::int32_t top = Chebyshev(topLeft, topRight), bottom = Chebyshev(bottomLeft, bottomRight);
    const std::int32_t left = Chebyshev(topLeft, bottomLeft), right = Chebyshev(topRight, bottomRight);
    auto similar = [](std::int32_t a, std::int32_t b) { return 5 * std::abs(a - b) < std::max(a, b); };
    if (parallel || !similar(top, bottom) || !similar(left, right) || Label2D == nullptr) return 0;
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
