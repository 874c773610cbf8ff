// The outline of a linear label read on an image line: its end bars are
// found from the quiet zones, traced along their edges to both ends, and
// the four corners go into the label's record for the signature capture.
#include "image/line_search.h"

#include "image/grey_points.h"
#include "image/image_driver.h"
#include "qdx/byte_order.h"

#include <algorithm>
#include <array>
#include <utility>
#include <cstdlib>

namespace qdx {

namespace {

using grey::Chebyshev;
using grey::Grey;
using grey::Middle;
using grey::Inside;
using grey::Reverse;
using grey::Step;

constexpr std::int32_t kQuietZoneProbe = 10;  // pixels outside the label along the line
constexpr std::int32_t kMinProbeWalk = 8, kMaxProbeWalk = 15;
constexpr std::int32_t kTraceStartOut = 5;
constexpr std::int32_t kMaxEdgePoints = 100;
constexpr std::int32_t kMinCornerAngle = 25;
constexpr std::int32_t kMaxSteps = 4096;

bool Dark(const GreyView& im, GeoPoint p, std::int32_t t) { return Grey(im, p) <= t; }

// Step 3: the label's end moved onto its first bar.
bool SettleEnd(const GreyView& im, GeoPoint* p, std::int32_t t, GeoPoint inward) {
    if (!InImage(p->x, p->y) || !Inside(im, *p)) return false;
    std::int32_t steps = 0;
    if (!Dark(im, *p, t)) {
        const GeoPoint q = WalkSameClass(im, *p, t, inward, &steps);
        if (steps < 5) *p = q;
    } else {
        *p = WalkSameClass(im, *p, t, Reverse(inward), &steps);
    }
    return true;
}

// Twice the area of the triangle a, b, c: the distance of c from the line
// a-b times its length.
std::int64_t Cross(GeoPoint a, GeoPoint b, GeoPoint c) {
    return static_cast<std::int64_t>(b.x - a.x) * (c.y - a.y) - static_cast<std::int64_t>(b.y - a.y) * (c.x - a.x);
}

// Step 4: the end bar's corner on one side, probed from the quiet zone.
bool BarCorner(const GreyView& im, GeoPoint s, GeoPoint u, std::int32_t t, GeoPoint* corner) {
    const GeoPoint base = Step(s, u, -kQuietZoneProbe);
    const GeoPoint across{u.y, -u.x};
    for (const int side : {-1, 1}) {
        int accepted = 0;
        enum { kDeviation, kLong, kShort, kOther } ended = kOther;
        GeoPoint edgeEnd{}, candidate{};
        std::int32_t last = kQuietZoneProbe;
        for (std::int32_t d = kQuietZoneProbe; d <= last && d < kMaxSteps; ++d) {
            const GeoPoint from = Step(base, across, side * d);
            std::int32_t steps = 0;
            const GeoPoint hit = WalkSameClass(im, from, t, u, &steps);
            if (!Inside(im, from) || steps > kMaxProbeWalk) {
                ended = kLong;
                break;
            }
            if (!Inside(im, hit)) {
                ended = kLong;
                break;
            }
            if (steps < kMinProbeWalk || !Dark(im, hit, t)) {
                ended = kShort;
                break;
            }
            if (d == kQuietZoneProbe) {
                edgeEnd = hit;
            } else {
                // Within 2 pixels of the line through s and the first hit.
                const std::int64_t c = Cross(s, edgeEnd, hit);
                const std::int64_t len2 = static_cast<std::int64_t>(edgeEnd.x - s.x) * (edgeEnd.x - s.x) +
                                          static_cast<std::int64_t>(edgeEnd.y - s.y) * (edgeEnd.y - s.y);
                if (c * c > 4 * len2) {
                    ended = kDeviation;
                    break;
                }
            }
            candidate = hit;
            ++accepted;
            ++last;
        }
        const bool ok = (ended == kDeviation && accepted >= 1) || (ended == kLong && accepted >= 3) || accepted == 1;
        if (ok) {
            *corner = candidate;
            return true;
        }
    }
    return false;
}

struct Trace {
    GeoPoint end{};
    GeoPoint direction{};  // fitted, or the one it ran along
};

// Step 6: one trace along a bar's edge from `start`, outside being `out`.
bool TraceEdge(const GreyView& im, GeoPoint start, GeoPoint along, GeoPoint out, std::int32_t t, std::int32_t limit,
               Trace* trace) {
    if ((along.x == 0 && along.y == 0) || (out.x == 0 && out.y == 0)) return false;
    std::array<GeoPoint, kMaxEdgePoints> points{};
    std::int32_t n = 0, lastWalk = kTraceStartOut;
    // Probes are laid from the straight line through `start` along the
    // edge, `off` pixels outside it, so that no rounding piles up.
    std::int32_t off = kTraceStartOut;
    trace->end = start;
    trace->direction = along;
    const GeoPoint in = Reverse(out);
    for (std::int32_t k = 1; k < kMaxSteps; ++k) {
        const GeoPoint onLine = Step(start, along, k);
        GeoPoint p = Step(onLine, out, off);
        if (!InImage(p.x, p.y) || !Inside(im, p)) break;
        if (Dark(im, p, t)) {
            off += 2;
            p = Step(onLine, out, off);
            if (!Inside(im, p)) break;
        }
        std::int32_t steps = 0;
        const GeoPoint edge = WalkSameClass(im, p, t, in, &steps);
        if (steps >= limit) break;
        if (std::abs(steps - lastWalk) < 3) {
            lastWalk = steps;
            trace->end = edge;
            points[static_cast<std::size_t>(std::min(n, kMaxEdgePoints - 1))] = edge;
            n = std::min(n + 1, kMaxEdgePoints);
            // The next probe starts as far outside the edge again.
            off = off - steps + kTraceStartOut;
            lastWalk = kTraceStartOut;
        }
    }
    if (n >= 3) {
        const GeoPoint fitted = FitEdgePoints(std::span(points.data(), static_cast<std::size_t>(n)));
        if (fitted.x != 0 || fitted.y != 0) trace->direction = fitted;
        trace->end = points[static_cast<std::size_t>(n - 1)];
    }
    // The last edge point is the bar's last dark pixel. The label's corner
    // is that pixel's outer corner: half a pixel from its centre outwards
    // and half a pixel on along the bar, rounded to the pixel grid whose
    // lines are the pixels' edges.
    if (n >= 1) {
        auto corner = [](std::int32_t v, std::int32_t o, std::int32_t a) {
            const std::int64_t fixed = std::int64_t{v} * 2048 + 1024 + (std::int64_t{o} + a) / 2;
            return static_cast<std::int32_t>((fixed + 1024) >> 11);
        };
        trace->end = {corner(trace->end.x, out.x, trace->direction.x), corner(trace->end.y, out.y, trace->direction.y)};
    }
    return true;
}

// The bar's direction from its corner candidate towards its end on the
// line, turned to the side of `across`.
GeoPoint BarDirection(GeoPoint candidate, GeoPoint end, GeoPoint across) {
    GeoPoint d = UnitStep(candidate.x, candidate.y, end.x, end.y);
    if (static_cast<std::int64_t>(d.x) * across.x + static_cast<std::int64_t>(d.y) * across.y < 0) d = Reverse(d);
    return d;
}

// Beyond each corner of a stacked label whose outline was traced from a
// row's ends, along its rows and along its end bars, lies the quiet zone:
// a trace that stopped short of a corner, on an end bar whose width
// changes from row to row, leaves bars there, and one that went past it
// finds no bar just inside. Samples 3 to 7 pixels out, from 2 pixels
// inside the corner on the other side, lighter than the threshold of a
// line through the label's middle, and a dark one 2 pixels inside.
bool CornersOpenOnQuietZone(const GreyView& im, const LabelCorners& c) {
    const GeoPoint m0 = Middle(c.p[0], c.p[2]), m1 = Middle(c.p[1], c.p[3]);
    const std::int32_t t = RayThreshold(im, m0, Chebyshev(m0, m1), UnitStep(m0.x, m0.y, m1.x, m1.y));
    if (t >= 255) return false;
    // Each corner with its neighbour along the row and along the end bar.
    static constexpr int kRowNeighbour[4] = {1, 0, 3, 2}, kBarNeighbour[4] = {2, 3, 0, 1};
    for (int k = 0; k < 4; ++k) {
        const GeoPoint p = c.p[k], row = c.p[kRowNeighbour[k]], bar = c.p[kBarNeighbour[k]];
        const GeoPoint outRow = UnitStep(row.x, row.y, p.x, p.y), outBar = UnitStep(bar.x, bar.y, p.x, p.y);
        if ((outRow.x == 0 && outRow.y == 0) || (outBar.x == 0 && outBar.y == 0)) return false;
        const GeoPoint alongBar = Step(p, outBar, -2), alongRow = Step(p, outRow, -2);
        // The end bar itself lies just inside the corner; a corner off in
        // the quiet zone has none there.
        std::int32_t darkest = 255;
        for (std::int32_t i = 1; i <= 2; ++i) {
            for (std::int32_t j = 1; j <= 3; ++j) {
                const GeoPoint q = Step(Step(p, outBar, -i), outRow, -j);
                if (Inside(im, q)) darkest = std::min(darkest, Grey(im, q));
            }
        }
        if (darkest > t) return false;
        for (std::int32_t d = 3; d <= 7; ++d) {
            const GeoPoint a = Step(alongBar, outRow, d), b = Step(alongRow, outBar, d);
            if (!Inside(im, a) || !Inside(im, b) || Grey(im, a) <= t || Grey(im, b) <= t) return false;
        }
    }
    return true;
}

std::int32_t CornerAngle(GeoPoint at, GeoPoint a, GeoPoint b) {
    std::int32_t d = std::abs(DirectionAngle(a.y - at.y, a.x - at.x) - DirectionAngle(b.y - at.y, b.x - at.x));
    if (d > 180) d = 360 - d;
    return d;
}

}  // namespace

bool OutlineCornersAcceptable(const LabelCorners& c) {
    const GeoPoint &a = c.p[0], &b = c.p[1], &cc = c.p[2], &d = c.p[3];
    if (CornerAngle(a, b, cc) < kMinCornerAngle || CornerAngle(b, a, d) < kMinCornerAngle ||
        CornerAngle(d, b, cc) < kMinCornerAngle || CornerAngle(cc, d, a) < kMinCornerAngle) {
        return false;
    }
    auto similar = [](std::int32_t x, std::int32_t y) { return 5 * std::abs(x - y) < std::max(x, y); };
    if (!similar(Chebyshev(a, b), Chebyshev(cc, d)) || !similar(Chebyshev(a, cc), Chebyshev(b, d))) return false;
    for (const GeoPoint& p : c.p)
        if (!InImage(p.x, p.y)) return false;
    return true;
}

GeoPoint FitEdgePoints(std::span<GeoPoint> points) {
    const std::size_t n = points.size();
    if (n < 2) return {};
    const std::size_t every = n / 4 + 1;
    std::array<FitPoint, kMaxEdgePoints> picked{};
    std::size_t m = 0;
    for (std::size_t i = 0; i < n && m < picked.size(); i += every) {
        if (points[i].x < 0 || points[i].y < 0) return {};
        picked[m++] = {static_cast<std::uint32_t>(points[i].x), static_cast<std::uint32_t>(points[i].y)};
    }
    if (m < 2) return {};
    const LineFit fit = FitLine(std::span<const FitPoint>(picked.data(), m));
    GeoPoint d = fit.form == 0 ? UnitStep(0, 0, 2048, fit.slope) : UnitStep(0, 0, fit.slope, 2048);
    const GeoPoint run{points[n - 1].x - points[0].x, points[n - 1].y - points[0].y};
    if (static_cast<std::int64_t>(d.x) * run.x + static_cast<std::int64_t>(d.y) * run.y < 0) d = Reverse(d);
    // Rounded to the nearest pixel: a point on the line must not drift to
    // one side of it.
    auto onto = [&fit](GeoPoint& p) {
        const std::int64_t along = fit.form == 0 ? p.x : p.y;
        const auto v = static_cast<std::int32_t>((std::int64_t{fit.slope} * along + fit.intercept + 1024) >> 11);
        (fit.form == 0 ? p.y : p.x) = v;
    };
    onto(points[0]);
    onto(points[n - 1]);
    return d;
}

int LinearLabelOutline(GeoPoint s, GeoPoint e) {
    std::uint8_t* label = ImageResultLabel();
    const GreyView& im = WorkingImage;
    if (label == nullptr || im.pixels == nullptr) return 0;
    // The walks run in working-image pixels, which on an enlarged region
    // reach beyond the caller's width and height: they are bounded by the
    // working image, the corners (in caller pixels) by the caller's image.
    const ImageBoundsScope bounds(im.width, im.height);
    const std::int32_t length = Chebyshev(s, e);
    const GeoPoint u = UnitStep(s.x, s.y, e.x, e.y);
    if (u.x == 0 && u.y == 0) return 0;
    const std::int32_t limit = length / 12;
    const GeoPoint back = Reverse(u);
    const std::int32_t ts = RayThreshold(im, s, length / 8, u), te = RayThreshold(im, e, length / 8, back);
    if (!SettleEnd(im, &s, ts, u) || !SettleEnd(im, &e, te, back)) return 0;

    GeoPoint startCorner, endCorner;
    if (!BarCorner(im, s, u, ts, &startCorner) || !BarCorner(im, e, back, te, &endCorner)) return 0;

    const GeoPoint across{u.y, -u.x};
    const GeoPoint startBar = BarDirection(startCorner, s, across);
    const GeoPoint span = UnitStep(startCorner.x, startCorner.y, endCorner.x, endCorner.y);
    const GeoPoint endBar = BarDirection(endCorner, e, {span.y, -span.x});
    Trace p0, p2, p1, p3;
    if (!TraceEdge(im, s, startBar, back, ts, limit, &p0)) return 0;
    if (!TraceEdge(im, startCorner, Reverse(p0.direction), back, ts, limit, &p2)) return 0;
    if (!TraceEdge(im, e, endBar, u, te, limit, &p1)) return 0;
    if (!TraceEdge(im, endCorner, Reverse(p1.direction), u, te, limit, &p3)) return 0;

    LabelCorners c{{p0.end, p1.end, p2.end, p3.end}};
    if (im.pixels != CallerImage.pixels) {
        for (GeoPoint& p : c.p) {
            if (RegionZoomed) p = {p.x / 2, p.y / 2};
            p = {p.x + RegionOrigin.x, p.y + RegionOrigin.y};
        }
    }
    const ImageBoundsScope callerBounds(CallerImage.width, CallerImage.height);
    if (!OutlineCornersAcceptable(c)) return 0;
    return WriteLabelCorners(label, c) ? 1 : 0;
}

void RunLinearLabelOutline() {
    // A PDF417 symbol read edge to edge has its corners from the bars the
    // scan traced: its rows' ends lie beside the end patterns, where no
    // quiet zone is.
    if (LabelCorners c; TakePdfSymbolCorners(&c)) {
        std::uint8_t* label = ImageResultLabel();
        const ImageBoundsScope callerBounds(CallerImage.width, CallerImage.height);
        if (label != nullptr && OutlineCornersAcceptable(c)) WriteLabelCorners(label, c);
        return;
    }
    // The line's ends come in the order the line was sampled, which says
    // nothing of the label's. The corners are named as the label lies in
    // the image: its long side from left to right (top to bottom when
    // upright), so a label turned less than 90 degrees gets P0 top-left.
    GeoPoint s{LineLabelEnds[0], LineLabelEnds[1]}, e{LineLabelEnds[2], LineLabelEnds[3]};
    const std::int32_t dx = e.x - s.x, dy = e.y - s.y;
    if (std::abs(dx) >= std::abs(dy) ? dx < 0 : dy < 0) std::swap(s, e);
    if (LinearLabelOutline(s, e) == 0) return;
    std::uint8_t* label = ImageResultLabel();
    const std::uint16_t symbology = label != nullptr ? readLe16(label + label::kSymbology) : 0;
    const bool stacked = symbology == kSymMicroPdf417 || symbology == kSymCodablockF || symbology == kSymCodablockA;
    if (stacked && !CornersOpenOnQuietZone(CallerImage, ReadLabelCorners(label))) {
        ClearLabelCorners(label);
    }
}

}  // namespace qdx
