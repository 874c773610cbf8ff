// The outline of one Data Matrix candidate: the finder's two legs laid on
// their outer edges, the fourth corner found past the timing sides, and
// the second localisation from probes across the two timing sides.
#include "twod/datamatrix_finder.h"

#include "twod/datamatrix_points.h"
#include "image/line_probes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace qdx {

using dtm::Along;
using dtm::Chebyshev;
using dtm::Clamp32;
using dtm::Half;

DtmOutlineState DtmOutline{};

namespace {

GeoPoint Step(GeoPoint from, GeoPoint to) { return UnitStep(from.x, from.y, to.x, to.y); }

GeoPoint Intersect(GeoPoint a0, GeoPoint a1, GeoPoint b0, GeoPoint b1) {
    return IntersectLines(a0.x, a0.y, a1.x, a1.y, b0.x, b0.y, b1.x, b1.y);
}

bool Dark(GeoPoint p) { return BinaryPixel(p.y, p.x) == 0; }
bool Light(GeoPoint p) { return BinaryPixel(p.y, p.x) == 255; }

// A point moving in 1/2048 pixel.
struct Walker {
    std::int64_t x, y;
    explicit Walker(GeoPoint p) : x(static_cast<std::int64_t>(p.x) * 2048), y(static_cast<std::int64_t>(p.y) * 2048) {}
    void move(GeoPoint u, std::int64_t times = 1) { x += u.x * times, y += u.y * times; }
    GeoPoint at() const { return {Clamp32(x >> 11), Clamp32(y >> 11)}; }
};

// The first point of the window beside `base` that is light while the
// point one `test` step further is dark.
bool EdgeInWindow(GeoPoint base, GeoPoint test, std::int32_t from, std::int32_t to, GeoPoint* hit) {
    const GeoPoint step{test.x >> 11, test.y >> 11};
    for (std::int32_t dy = from; dy < to; ++dy) {
        for (std::int32_t dx = from; dx < to; ++dx) {
            const GeoPoint p{Clamp32(static_cast<std::int64_t>(base.x) + dx), Clamp32(static_cast<std::int64_t>(base.y) + dy)};
            const GeoPoint q{Clamp32(static_cast<std::int64_t>(p.x) + step.x), Clamp32(static_cast<std::int64_t>(p.y) + step.y)};
            if (Light(p) && Dark(q)) {
                *hit = p;
                return true;
            }
        }
    }
    return false;
}

// Least-squares line through edge points, as a centre and a unit
// direction; false for fewer than four points.
struct EdgeFit {
    double cx = 0, cy = 0, dx = 0, dy = 0;
};
struct PointF {
    double x, y;
};
bool FitEdge(const std::vector<PointF>& points, EdgeFit* fit) {
    if (points.size() < 4) return false;
    double sx = 0, sy = 0;
    for (const PointF& p : points) sx += p.x, sy += p.y;
    const double n = static_cast<double>(points.size()), cx = sx / n, cy = sy / n;
    double xx = 0, xy = 0, yy = 0;
    for (const PointF& p : points) {
        const double x = p.x - cx, y = p.y - cy;
        xx += x * x, xy += x * y, yy += y * y;
    }
    const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
    *fit = {cx, cy, std::cos(angle), std::sin(angle)};
    return true;
}
bool FitEdge(const std::vector<GeoPoint>& points, EdgeFit* fit) {
    std::vector<PointF> f;
    f.reserve(points.size());
    for (const GeoPoint& p : points) f.push_back({static_cast<double>(p.x), static_cast<double>(p.y)});
    return FitEdge(f, fit);
}
// The point of the fitted line nearest to p.
GeoPoint OnFit(const EdgeFit& f, GeoPoint p) {
    const double t = (p.x - f.cx) * f.dx + (p.y - f.cy) * f.dy;
    return {Clamp32(std::llround(f.cx + t * f.dx)), Clamp32(std::llround(f.cy + t * f.dy))};
}

// Two points on the outer edge of one leg, near its ends: on the line
// fitted through the window hits all along the leg's middle three
// quarters, or, with too few hits, from the hits at four places.
void LegEdge(GeoPoint K, GeoPoint u, std::int32_t length, GeoPoint test, std::int32_t from, std::int32_t to, GeoPoint end,
             GeoPoint* near, GeoPoint* far) {
    const std::int32_t eighth = length / 8, quarter = length / 4;
    GeoPoint hit;
    std::vector<GeoPoint> hits;
    const std::int32_t spacing = std::max<std::int32_t>(2, length / 24);
    for (std::int32_t t = eighth; t <= length - eighth; t += spacing)
        if (EdgeInWindow(Along(K, u, t), test, from, to, &hit)) hits.push_back(hit);
    EdgeFit fit;
    if (FitEdge(hits, &fit)) {
        // Hits off the edge (another module's corner in the window) are
        // dropped before the second fit.
        std::vector<GeoPoint> kept;
        for (const GeoPoint& p : hits)
            if (std::abs((p.x - fit.cx) * fit.dy - (p.y - fit.cy) * fit.dx) <= 1.5) kept.push_back(p);
        if (FitEdge(kept, &fit) && kept.size() * 2 >= hits.size()) {
            *near = OnFit(fit, Along(K, u, eighth));
            *far = OnFit(fit, Along(K, u, length - eighth));
            return;
        }
    }
    *near = K;
    if (EdgeInWindow(Along(K, u, eighth), test, from, to, &hit)) *near = hit;
    if (EdgeInWindow(Along(K, u, eighth + quarter), test, from, to, &hit)) *near = Half(*near, hit);
    *far = end;
    if (EdgeInWindow(Along(K, u, length - eighth), test, from, to, &hit)) *far = hit;
    if (EdgeInWindow(Along(K, u, length - eighth - quarter), test, from, to, &hit)) *far = Half(*far, hit);
}

// The end of the timing side that starts at `end`: a point just outside
// the symbol, past the last dark module along `along`. The walk keeps to
// the leg's outer edge, stepping inward or outward by up to three points
// where the edge drifts from the line: the finder's leg may end far short
// of the symbol's corner (the edge list splits a long edge), and the leg
// direction from its part of the edge is a fraction of a degree off.
GeoPoint TimingSideEnd(GeoPoint end, GeoPoint across, GeoPoint along) {
    Walker start(end);
    Walker p = start;
    bool found = false;
    for (int starts = 0; starts < 9 && !found; ++starts) {
        p = start;
        for (int k = 0; k < 7; ++k) {
            p.move(across);
            if (Dark(p.at())) {
                found = true;
                break;
            }
        }
        if (!found) {
            p.move(across);
            start.move(along, -1);
        }
    }
    // From p along while dark, at most `limit` steps: the point past the
    // last dark one.
    auto finish = [&p, along](int limit) {
        for (int k = 0; k < limit; ++k) {
            Walker next = p;
            next.move(along);
            if (!Dark(next.at())) break;
            p = next;
        }
        p.move(along);
        return p.at();
    };
    if (!found) {
        p.move(across);
        return finish(Dark(p.at()) ? 200 : 0);
    }

    // p is dark, on or just inside the leg's outer edge. The edge of a
    // straight side wanders by a point either way; steps inward on three
    // steps in a row, or just before the end, climb the next side at the
    // corner.
    constexpr int kDrift = 3, kClimb = 3;
    const std::int32_t limit = std::max<std::int32_t>(BinaryImage.lineBufferSize, 1);
    Walker beforeClimb = p;
    int climb = 0, depth = 0, depthBeforeClimb = 0;
    std::vector<int> depths;  // of every point the walk kept, inward positive
    std::size_t keptBeforeClimb = 0;
    for (std::int32_t k = 0; k < limit; ++k) {
        Walker next = p;
        int nextDepth = depth;
        next.move(along);
        if (!InImage(next.at().x, next.at().y)) break;
        if (Dark(next.at())) {
            climb = 0;
            for (int d = 0; d < kDrift; ++d) {
                Walker out = next;
                out.move(across, -1);
                if (!Dark(out.at())) break;
                next = out;
                --nextDepth;
            }
        } else {
            bool dark = false;
            for (int d = 0; d < kDrift && !dark; ++d) {
                next.move(across);
                ++nextDepth;
                dark = Dark(next.at());
            }
            if (climb++ == 0) beforeClimb = p, depthBeforeClimb = depth, keptBeforeClimb = depths.size();
            if (!dark || climb == kClimb) {
                // Steps inward just before the end went round the corner.
                if (climb > 1 || dark) p = beforeClimb, depth = depthBeforeClimb, depths.resize(keptBeforeClimb);
                break;
            }
        }
        p = next;
        depth = nextDepth;
        depths.push_back(depth);
    }
    // The end is found a step inside the depth the walk kept over its last
    // points, or the depth it started at where that lies deeper (a corner
    // of the binarised side bulges a point or two outward, and is rounded).
    int keep = 0;
    if (!depths.empty()) {
        std::vector<int> last(depths.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(depths.size(), 16)),
                              depths.end());
        std::nth_element(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(last.size() / 2), last.end());
        keep = std::max(last[last.size() / 2], 0);
    }
    p.move(across, keep - depth + 1);
    for (int k = 0; k < 2 * kDrift && !Dark(p.at()); ++k) p.move(along, -1);
    return finish(4 * kDrift);
}

// A leg end: where the leg's edge line from K along uLeg meets the line
// through T, the end of the timing side beside it (one step past its last
// dark point, reached along uAlong), drawn along uAcross; `back` steps
// short of T. The walk to T ends anywhere up to several points into the
// side: a timing line laid from T itself would start inside the first
// module and tilt the rows laid between K and it.
GeoPoint OnLeg(GeoPoint K, GeoPoint uLeg, GeoPoint T, GeoPoint uAcross, GeoPoint uAlong, std::int32_t back) {
    if ((uLeg.x == 0 && uLeg.y == 0) || (uAcross.x == 0 && uAcross.y == 0)) return T;
    const GeoPoint t = Along(T, uAlong, -back);
    const GeoPoint p = Intersect(K, Along(K, uLeg, 1024), t, Along(t, uAcross, 1024));
    return p.x == 0 && p.y == 0 ? T : p;
}

}  // namespace

std::int32_t CodeDtmRefineLegs(std::int32_t windowStart, std::int32_t windowEnd) {
    DtmOutlineState& o = DtmOutline;
    const std::int32_t LA = Chebyshev(o.K, o.A), LB = Chebyshev(o.K, o.B);
    o.uA = Step(o.K, o.A);
    o.uB = Step(o.K, o.B);
    GeoPoint P1, P2, Q1, Q2;
    LegEdge(o.K, o.uA, LA, o.uB, windowStart, windowEnd, o.A, &P1, &P2);
    LegEdge(o.K, o.uB, LB, o.uA, windowStart, windowEnd, o.B, &Q1, &Q2);
    o.K = Intersect(Q1, Q2, P1, P2);
    o.uA = Step(P1, P2);
    o.uB = Step(Q1, Q2);
    o.A = {Clamp32(o.K.x + static_cast<std::int64_t>(o.uA.x) * LA / 2048), Clamp32(o.K.y + static_cast<std::int64_t>(o.uA.y) * LA / 2048)};
    o.B = {Clamp32(o.K.x + static_cast<std::int64_t>(o.uB.x) * LB / 2048), Clamp32(o.K.y + static_cast<std::int64_t>(o.uB.y) * LB / 2048)};
    return InImage(o.K.x, o.K.y) && InImage(o.A.x, o.A.y) && InImage(o.B.x, o.B.y) ? 1 : 0;
}

void CodeDtmFindFourthCorner() {
    DtmOutlineState& o = DtmOutline;
    GeoPoint TA = TimingSideEnd(o.A, o.uB, o.uA);
    GeoPoint TB = TimingSideEnd(o.B, o.uA, o.uB);
    // A leg the edge list cut short gives its direction from a part of
    // the edge, a degree or more off over the whole side: the legs are
    // refined again up to the sides' ends.
    const std::int32_t LA = Chebyshev(o.K, o.A), LB = Chebyshev(o.K, o.B);
    if (Chebyshev(o.K, TA) > LA + LA / 8 || Chebyshev(o.K, TB) > LB + LB / 8) {
        const DtmOutlineState before = o;
        // Seven eighths of the way to each end: the ends lie a step past
        // the symbol, at the border of an image cut close around it.
        o.A = Along(o.K, Step(o.K, TA), 7 * static_cast<std::int64_t>(Chebyshev(o.K, TA)) / 8);
        o.B = Along(o.K, Step(o.K, TB), 7 * static_cast<std::int64_t>(Chebyshev(o.K, TB)) / 8);
        if (CodeDtmRefineLegs(1, 5) != 0) {
            TA = TimingSideEnd(o.A, o.uB, o.uA);
            TB = TimingSideEnd(o.B, o.uA, o.uB);
        } else {
            o = before;
        }
    }

    const GeoPoint diagonal{2 * (o.uA.x + o.uB.x), 2 * (o.uA.y + o.uB.y)};
    const GeoPoint quarterA{Clamp32((3 * (static_cast<std::int64_t>(o.A.x) - o.K.x)) / 4), Clamp32((3 * (static_cast<std::int64_t>(o.A.y) - o.K.y)) / 4)};
    const GeoPoint quarterB{Clamp32((3 * (static_cast<std::int64_t>(o.B.x) - o.K.x)) / 4), Clamp32((3 * (static_cast<std::int64_t>(o.B.y) - o.K.y)) / 4)};
    GeoPoint p{Clamp32(static_cast<std::int64_t>(o.K.x) + quarterA.x + quarterB.x), Clamp32(static_cast<std::int64_t>(o.K.y) + quarterA.y + quarterB.y)};
    Walker w(p);
    bool clearA = false, clearB = false;
    // The walk starts a quarter of the legs short of D and moves two
    // points a step: 50 steps reach D only on sides under 400 points, so
    // larger symbols get as many steps as a quarter of the longer leg.
    const std::int32_t diagonalSteps = std::max<std::int32_t>(50, std::max(Chebyshev(o.K, o.A), Chebyshev(o.K, o.B)) / 4);
    for (std::int32_t k = 0; k < diagonalSteps; ++k) {
        p = w.at();
        if (!InImage(p.x, p.y)) break;
        clearA = LineDarkBelowPercent(TA.x, TA.y, p.x, p.y, 15) != 0;
        clearB = !clearA && LineDarkBelowPercent(TB.x, TB.y, p.x, p.y, 15) != 0;
        if (clearA || clearB) break;
        w.move(diagonal);
    }
    p = w.at();
    // On along the clear line until the other one is clear too, with as
    // many steps: in perspective D lies tens of points along that line
    // from where the diagonal walk meets it.
    const GeoPoint from = clearA ? TA : TB, other = clearA ? TB : TA;
    const GeoPoint u = Step(from, p);
    Walker v(p);
    for (std::int32_t k = 0;
         k < diagonalSteps && InImage(p.x, p.y) && !LineDarkBelowPercent(other.x, other.y, p.x, p.y, 15); ++k) {
        v.move(u);
        const GeoPoint next = v.at();
        if (!InImage(next.x, next.y)) break;
        p = next;
    }
    o.D = p;
    o.A2 = OnLeg(o.K, o.uA, TA, o.uB, o.uA, 0);
    o.B2 = OnLeg(o.K, o.uB, TB, o.uA, o.uB, 0);
    o.A2in = OnLeg(o.K, o.uA, TA, o.uB, o.uA, 1);
    o.B2in = OnLeg(o.K, o.uB, TB, o.uA, o.uB, 1);
}

void CodeDtmRefineFourthCorner(GeoPoint* D, GeoPoint A2, GeoPoint B2) {
    const DtmOutlineState& o = DtmOutline;
    // From D into the symbol while light, back out across one side, then
    // along that side's dark edge to its outer end.
    auto sidePoint = [&](GeoPoint extra, GeoPoint back, GeoPoint along) {
        const GeoPoint in{-(o.uA.x / 2 + o.uB.x / 2 + extra.x), -(o.uA.y / 2 + o.uB.y / 2 + extra.y)};
        Walker w(*D);
        for (int k = 0; k < 20 && Light(w.at()); ++k) w.move(in);
        w.move(back, -1);
        for (int k = 0; k < 10 && Dark(w.at()); ++k) w.move(along);
        w.move(along, -1);
        return w.at();
    };
    const GeoPoint p1 = sidePoint(o.uB, o.uB, o.uA);
    const GeoPoint p2 = sidePoint(o.uA, o.uA, o.uB);
    const GeoPoint d = Intersect(p1, A2, p2, B2);
    if (d.x > 0 && d.y > 0) *D = d;
}

namespace {

// One side of the second localisation: points on the outer edge of the
// timing side that starts at `T` and runs along `across`, found by probes
// of a quarter of the side laid along it and moved along `legDir` until
// they just touch the symbol.
struct SideResult {
    GeoPoint from, to;
    bool ok = false;
};

SideResult LocateSide(GeoPoint K, GeoPoint T, GeoPoint otherEnd, std::int32_t firstWalkLimit) {
    SideResult result;
    GeoPoint dAcross = Step(K, otherEnd);
    const GeoPoint dLeg = Step(K, T);
    const std::int32_t q = Chebyshev(K, otherEnd) / 4;
    const std::int32_t legLength = Chebyshev(K, T);
    GeoPoint points[4]{};
    bool present[4]{};

    // A probe from `start` of `steps` steps along dAcross: -1 when its end
    // lies outside the image, else 1 on a dark pair (hit recorded), 0.
    auto probe = [&](GeoPoint start, std::int32_t steps, GeoPoint* hit) {
        const GeoPoint end = Along(start, dAcross, steps);
        if (!InImage(end.x, end.y)) return -1;
        std::int32_t found = 0;
        WalkToPixelPair(start.x, start.y, end.x, end.y, hit, &found, kPairDark);
        return found;
    };

    // Start: from T, moved away from K while the probe touches the symbol,
    // else towards K until it does.
    GeoPoint hit;
    int found = probe(T, q, &hit);
    if (found < 0) return result;
    int sign = found ? 1 : -1;
    if (found) points[0] = hit, present[0] = true;
    {
        Walker w(T);
        for (std::int32_t k = 0; k < firstWalkLimit; ++k) {
            w.move(dLeg, sign);
            found = probe(w.at(), q, &hit);
            if (found < 0) return result;
            if (found) points[0] = hit, present[0] = true;
            if (!((found && sign == 1) || (!found && sign == -1))) break;
        }
    }

    for (int k = 1; k <= 3; ++k) {
        const GeoPoint s{sign == 1 ? dLeg.x : -dLeg.x, sign == 1 ? dLeg.y : -dLeg.y};
        GeoPoint start = Along(T, dAcross, static_cast<std::int64_t>(k) * q);
        start = {Clamp32(static_cast<std::int64_t>(start.x) + (s.x >> 11)), Clamp32(static_cast<std::int64_t>(start.y) + (s.y >> 11))};
        std::int32_t steps = q;
        found = probe(start, steps, &hit);
        if (found < 0 && k == 3) {
            for (int shorten = 0; shorten < 100 && found < 0 && steps > 0; ++shorten) found = probe(start, --steps, &hit);
        }
        if (found < 0) return result;
        if (found) points[k] = hit, present[k] = true;
        sign = sign != 1 ? (found ? 0 : -1) : (found ? 1 : -1);
        if (sign == 0) {
            present[k] = false;
        } else {
            Walker w(start);
            for (std::int32_t n = 0; n < legLength && steps > 0 && ((found && sign == 1) || (!found && sign == -1)); ++n) {
                w.move(dLeg, sign);
                found = probe(w.at(), steps, &hit);
                if (found < 0) {
                    if (k < 3) return result;
                    break;
                }
                if (found) points[k] = hit, present[k] = true;
            }
        }
        if (k == 1 && present[0] && present[1]) {
            dAcross = Step(points[0], points[1]);
            sign = 1;
        }
    }

    const int mask = (present[0] ? 1 : 0) | (present[1] ? 2 : 0) | (present[2] ? 4 : 0) | (present[3] ? 8 : 0);
    const GeoPoint m01 = Half(points[0], points[1]), m23 = Half(points[2], points[3]);
    result.ok = true;
    switch (mask) {
        case 3: result.from = points[0], result.to = points[1]; break;
        case 5: result.from = points[0], result.to = points[2]; break;
        case 6: result.from = points[1], result.to = points[2]; break;
        case 7: result.from = m01, result.to = points[2]; break;
        case 9: result.from = points[0], result.to = points[3]; break;
        case 10: result.from = points[1], result.to = points[3]; break;
        case 11: result.from = m01, result.to = points[3]; break;
        case 12: result.from = points[2], result.to = points[3]; break;
        case 13: result.from = points[0], result.to = m23; break;
        case 14: result.from = points[1], result.to = m23; break;
        case 15: result.from = m01, result.to = m23; break;
        default: result.ok = false; break;
    }
    return result;
}

// The outer edge of the timing side from `start` to `end` (the current
// outline, on or near it), `out` pointing away from the symbol, `modules`
// along the side. Probes a pitch long cross the side from half a pitch
// outside; the dark modules give the edge, the light ones a deeper hit in
// the next row or none. Of each eighth of the side the outer half of the
// hits holds edge points: their median, and the hits near it, give one
// point of the edge; a line is fitted through those points. False with
// fewer than four eighths.
bool TimingEdge(GeoPoint start, GeoPoint end, GeoPoint out, std::int32_t modules, EdgeFit* fit) {
    const std::int32_t length = Chebyshev(start, end);
    if (modules <= 0 || length <= 0 || (out.x == 0 && out.y == 0)) return false;
    const std::int32_t pitch = std::max<std::int32_t>(2, length / modules);
    const GeoPoint along = Step(start, end);
    const std::int32_t half = pitch / 2;
    std::vector<PointF> points;
    const std::int32_t from = pitch, to = length - pitch;
    if (to <= from) return false;
    const std::int32_t spacing = std::max<std::int32_t>(1, pitch / 3);
    for (int part = 0; part < 8; ++part) {
        const std::int32_t t0 = from + (to - from) * part / 8, t1 = from + (to - from) * (part + 1) / 8;
        std::vector<std::int32_t> offsets;  // outward of the outline, in 1/2 point
        std::int64_t tSum = 0;
        for (std::int32_t t = t0; t < t1; t += spacing) {
            const GeoPoint base = Along(start, along, t);
            const GeoPoint probe = Along(base, out, half);
            for (std::int32_t k = 0; k <= pitch; ++k) {
                const GeoPoint p = Along(probe, out, -k);
                if (!InImage(p.x, p.y)) break;
                if (Dark(p)) {
                    offsets.push_back(2 * (half - k) + 1);
                    tSum += t;
                    break;
                }
            }
        }
        if (offsets.size() < 3) continue;
        std::vector<std::int32_t> sorted = offsets;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        const std::int32_t edge = sorted[sorted.size() / 4];
        std::int64_t sum = 0, count = 0;
        for (const std::int32_t v : offsets)
            if (std::abs(v - edge) <= 3) sum += v, ++count;
        const std::int64_t t = tSum / static_cast<std::int64_t>(offsets.size());
        const GeoPoint base = Along(start, along, t);
        const double e = static_cast<double>(sum) / static_cast<double>(count) / 2.0;
        points.push_back({base.x + e * out.x / 2048.0, base.y + e * out.y / 2048.0});
    }
    return FitEdge(points, fit);
}

// Where two fitted lines cross; (0, 0) when they are parallel.
GeoPoint Meet(const EdgeFit& a, const EdgeFit& b) {
    const double den = a.dx * b.dy - a.dy * b.dx;
    if (std::abs(den) < 1e-9) return {};
    const double s = ((b.cx - a.cx) * b.dy - (b.cy - a.cy) * b.dx) / den;
    return {Clamp32(std::llround(a.cx + s * a.dx)), Clamp32(std::llround(a.cy + s * a.dy))};
}

// The line through p along the 1/2048 direction u.
EdgeFit LineThrough(GeoPoint p, GeoPoint u) {
    const double n = std::hypot(static_cast<double>(u.x), static_cast<double>(u.y));
    return {static_cast<double>(p.x), static_cast<double>(p.y), u.x / n, u.y / n};
}

}  // namespace

std::int32_t DtmFitTimingEdges(GeoPoint* D, GeoPoint* A, GeoPoint* B) {
    const DtmOutlineState& o = DtmOutline;
    auto along = [](std::int32_t n) { return n <= 24 ? n + 2 : n; };
    EdgeFit top, right;
    if (!TimingEdge(o.A, o.D, o.uA, along(o.N), &top) || !TimingEdge(o.B, o.D, o.uB, along(o.M), &right)) return 0;
    if ((o.uA.x == 0 && o.uA.y == 0) || (o.uB.x == 0 && o.uB.y == 0)) return 0;
    const GeoPoint d = Meet(top, right);
    const GeoPoint a = Meet(top, LineThrough(o.K, o.uA));
    const GeoPoint b = Meet(right, LineThrough(o.K, o.uB));
    if (!InImage(d.x, d.y) || !InImage(a.x, a.y) || !InImage(b.x, b.y)) return 0;
    *D = d, *A = a, *B = b;
    return 1;
}

std::int32_t CodeDtmRelocate(GeoPoint* D, GeoPoint* A, GeoPoint* B) {
    const DtmOutlineState& o = DtmOutline;
    const GeoPoint TA = o.A2, TB = o.B2;
    const SideResult top = LocateSide(o.K, TA, TB, Chebyshev(o.K, TB) / 4);
    if (!top.ok) return 0;
    const SideResult right = LocateSide(o.K, TB, TA, Chebyshev(o.K, TA));
    const GeoPoint d = Intersect(right.from, right.to, top.from, top.to);
    const GeoPoint a = Intersect(o.K, TA, top.from, top.to);
    const GeoPoint b = Intersect(o.K, TB, right.from, right.to);
    if (!InImage(d.x, d.y) || !top.ok || !right.ok) return 0;
    *D = d;
    *A = a;
    *B = b;
    return 1;
}

}  // namespace qdx
