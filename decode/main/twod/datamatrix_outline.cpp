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
bool FitEdge(const std::vector<GeoPoint>& points, EdgeFit* fit) {
    if (points.size() < 4) return false;
    double sx = 0, sy = 0;
    for (const GeoPoint& p : points) sx += p.x, sy += p.y;
    const double n = static_cast<double>(points.size()), cx = sx / n, cy = sy / n;
    double xx = 0, xy = 0, yy = 0;
    for (const GeoPoint& p : points) {
        const double x = p.x - cx, y = p.y - cy;
        xx += x * x, xy += x * y, yy += y * y;
    }
    const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
    *fit = {cx, cy, std::cos(angle), std::sin(angle)};
    return true;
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
// the symbol, past the last dark module along `along`.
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
    p.move(across);
    if (Dark(p.at())) {
        for (int k = 0; k < 200; ++k) {
            Walker next = p;
            next.move(along);
            if (!Dark(next.at())) break;
            p = next;
        }
    }
    p.move(along);
    return p.at();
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
    const GeoPoint TA = TimingSideEnd(o.A, o.uB, o.uA);
    const GeoPoint TB = TimingSideEnd(o.B, o.uA, o.uB);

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
    // On along the clear line until the other one is clear too.
    const GeoPoint from = clearA ? TA : TB, other = clearA ? TB : TA;
    const GeoPoint u = Step(from, p);
    Walker v(p);
    for (int k = 0; k < 50 && InImage(p.x, p.y) && !LineDarkBelowPercent(other.x, other.y, p.x, p.y, 15); ++k) {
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

}  // namespace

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
