#include "twod/maxicode_image.h"

#include "image/line_probes.h"

#include <algorithm>
#include <cstdlib>

namespace qdx {

namespace {

GeoPoint along(const GeoPoint& p, const GeoPoint& unit, std::int64_t n) {
    return {static_cast<std::int32_t>(p.x + ((n * unit.x) >> 11)), static_cast<std::int32_t>(p.y + ((n * unit.y) >> 11))};
}

GeoPoint mid(const GeoPoint& a, const GeoPoint& b) { return {(a.x + b.x) >> 1, (a.y + b.y) >> 1}; }

// One side's probes: each is the segment of `length` points along u from
// its start, and holds a dark pair when the walk along it finds one.
struct Probe {
    GeoPoint u;
    std::int32_t length;
    // -1 when the probe's far end lies outside the image, else 1 with a
    // dark pair (its first point in `hit`), 0 without.
    int test(const GeoPoint& start, GeoPoint* hit) const {
        const GeoPoint end = along(start, u, length);
        if (!InImage(end.x, end.y)) return -1;
        std::int32_t found = 0;
        GeoPoint at;
        WalkToPixelPair(start.x, start.y, end.x, end.y, &at, &found, 1);
        if (found) *hit = at;
        return found ? 1 : 0;
    }
};

}  // namespace

bool MaxicodeFitSide(int k, GeoPoint* lineStart, GeoPoint* lineEnd) {
    const auto& e = MaxicodeState.estimated;
    auto corner = [&](int i) { return e[static_cast<std::size_t>((k + i) % 4)]; };
    const GeoPoint from = corner(1), to = corner(0);
    Probe probe{UnitStep(from.x, from.y, to.x, to.y), 0};
    const GeoPoint v = UnitStep(corner(3).x, corner(3).y, to.x, to.y);
    const std::int32_t span = std::max(std::abs(corner(2).x - corner(3).x), std::abs(corner(2).y - corner(3).y));
    const std::int32_t q = span / 4;
    probe.length = q;
    if (q <= 0 || (probe.u.x == 0 && probe.u.y == 0) || (v.x == 0 && v.y == 0)) return false;

    GeoPoint points[4];
    bool has[4] = {false, false, false, false};
    bool outward = true;
    GeoPoint base = from;
    for (int station = 0; station < 4; ++station) {
        const GeoPoint start = station == 0 ? base : along(base, probe.u, static_cast<std::int64_t>(station) * q);
        if (station == 0) points[0] = start;  // a point only once a probe holds a dark pair
        Probe p = probe;
        GeoPoint hit;
        int r = p.test(start, &hit);
        if (r < 0 && station == 3) {
            for (int shorter = 0; shorter < 50 && r < 0 && p.length > 1; ++shorter) {
                --p.length;
                r = p.test(start, &hit);
            }
        }
        if (r < 0) return false;
        if (station == 0) {
            outward = r == 1;
            if (r == 1) points[0] = hit, has[0] = true;
        } else if (outward) {
            outward = r == 1;
            if (r == 1) points[station] = hit, has[station] = true;
        } else if (r == 1) {
            // The estimate lay outside the edge at the station before and
            // crosses it here: the edge is further out, so the search turns
            // outward rather than leave the station without a point.
            outward = true;
            points[station] = hit, has[station] = true;
        }
        const std::int32_t budget = station == 0 ? q : span;
        for (std::int32_t step = 1; step <= budget; ++step) {
            const GeoPoint at = along(start, v, outward ? step : -step);
            GeoPoint h;
            const int t = p.test(at, &h);
            if (t < 0) return false;
            if (t == 1) points[station] = h, has[station] = true;
            if (outward ? t != 1 : t == 1) break;
        }
        // The side's direction from the first two points, unless they lie
        // closer than half a station apart: each is the first dark pair
        // anywhere along its probe, so two close ones can turn the later
        // stations many degrees off the side and out of the symbol.
        if (station == 1 && has[0] && has[1]) {
            const GeoPoint u = UnitStep(points[0].x, points[0].y, points[1].x, points[1].y);
            const std::int32_t apart = std::max(std::abs(points[1].x - points[0].x), std::abs(points[1].y - points[0].y));
            if ((u.x != 0 || u.y != 0) && apart >= q / 2) probe.u = u;
            outward = true;
        }
    }
    const int set = has[0] | has[1] << 1 | has[2] << 2 | has[3] << 3;
    switch (set) {
    case 3: *lineStart = points[0], *lineEnd = points[1]; break;
    case 5: *lineStart = points[0], *lineEnd = points[2]; break;
    case 6: *lineStart = points[1], *lineEnd = points[2]; break;
    case 7: *lineStart = mid(points[0], points[1]), *lineEnd = points[2]; break;
    case 9: *lineStart = points[0], *lineEnd = points[3]; break;
    case 10: *lineStart = points[1], *lineEnd = points[3]; break;
    case 11: *lineStart = mid(points[0], points[1]), *lineEnd = points[3]; break;
    case 12: *lineStart = points[2], *lineEnd = points[3]; break;
    case 13: *lineStart = points[0], *lineEnd = mid(points[2], points[3]); break;
    case 14: *lineStart = points[1], *lineEnd = mid(points[2], points[3]); break;
    case 15: *lineStart = mid(points[0], points[1]), *lineEnd = mid(points[2], points[3]); break;
    default: return false;
    }
    return true;
}

bool MaxicodeGridFromSides() {
    GeoPoint s[4], t[4];
    for (int k = 0; k < 4; ++k)
        if (!MaxicodeFitSide(k, &s[k], &t[k])) return false;
    for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        MaxicodeState.grid[static_cast<std::size_t>(k)] =
            IntersectLines(s[k].x, s[k].y, t[k].x, t[k].y, s[n].x, s[n].y, t[n].x, t[n].y);
    }
    return true;
}

GeoPoint MaxicodeRefineCorner(const GeoPoint& n1, const GeoPoint& corner, const GeoPoint& n2) {
    const std::int32_t w = BinaryImage.width, h = BinaryImage.height;
    auto clear = [](const GeoPoint& a, const GeoPoint& b) { return LineDarkBelowPercent(a.x, a.y, b.x, b.y, 10) != 0; };
    auto atBorder = [&](const GeoPoint& p) { return p.x < 1 || p.y < 1 || p.x >= w - 1 || p.y >= h - 1; };
    const GeoPoint u1 = UnitStep(n1.x, n1.y, corner.x, corner.y), u2 = UnitStep(n2.x, n2.y, corner.x, corner.y);
    // Positions with 11 fractional bits.
    std::int64_t px = std::int64_t{corner.x} << 11, py = std::int64_t{corner.y} << 11;
    auto point = [&] { return GeoPoint{static_cast<std::int32_t>(px >> 11), static_cast<std::int32_t>(py >> 11)}; };
    bool a = false, b = false;
    for (int move = 0; move < 30; ++move) {
        px += u1.x + u2.x;
        py += u1.y + u2.y;
        if (atBorder(point())) return corner;
        a = clear(n2, point());
        b = clear(n1, point());
        if (a || b) break;
    }
    if (!a && !b) return corner;
    const GeoPoint from = a ? n2 : n1, other = a ? n1 : n2;
    for (int move = 0; move < 30; ++move) {
        if (clear(other, point())) return point();
        const GeoPoint d = UnitStep(from.x, from.y, point().x, point().y);
        px += d.x;
        py += d.y;
        if (atBorder(point())) return corner;
    }
    return corner;
}

}  // namespace qdx
