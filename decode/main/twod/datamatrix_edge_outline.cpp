// The edge outline of a Data Matrix candidate, laid before the reader's
// other outlines: the four outer edges fitted in fractions of a
// point through probes that come from outside the symbol, the size whose
// finder and timing pattern the projective map of their corners reads,
// and the timing lines laid through that map's module centres.
//
// At four to six points a module the reader's own outlines lose the rows:
// the leg window (offsets 1 to 4 in x and y) lies inside the finder leg
// of a symbol turned towards it and finds the edges of the modules behind
// the leg; leg directions taken between points rounded to whole points
// are half a degree off; and a timing line half a module inside a corner
// a point off runs along the module edges and miscounts. Here points stay
// in double precision until the timing lines are sampled.
#include "twod/datamatrix_finder.h"

#include "twod/datamatrix_points.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

namespace qdx {

using dtm::Clamp32;

namespace {

struct Vec {
    double x = 0, y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double Cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double Distance(Vec a, Vec b) { return std::hypot(a.x - b.x, a.y - b.y); }
Vec Unit(Vec a) {
    const double n = std::hypot(a.x, a.y);
    return n > 0 ? Vec{a.x / n, a.y / n} : Vec{};
}
Vec Of(GeoPoint p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }
Vec Of(DtmFinePoint p) { return {p.x, p.y}; }
DtmFinePoint Fine(Vec p) { return {p.x, p.y}; }
GeoPoint Rounded(Vec p) { return {Clamp32(std::llround(p.x)), Clamp32(std::llround(p.y))}; }

// The whole number nearest to v, halves away from 0 as llround rounds,
// for |v| below 2^31 and without the library call: v less its truncation
// is exact. The probes read a pixel through it at every step.
std::int32_t Nearest(double v) {
    const auto whole = static_cast<std::int32_t>(v);
    const double rest = v - whole;
    return whole + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
}

// The value of the point nearest to p: a pixel's centre lies at its whole
// coordinates.
std::uint8_t ValueAt(Vec p) {
    if (!(std::abs(p.x) < 1e9 && std::abs(p.y) < 1e9)) return kPixelOutside;
    return BinaryPixel(Nearest(p.y), Nearest(p.x));
}

// A straight edge: a point on it and its unit direction.
struct Edge {
    Vec p, d;
};
// Signed distance of q from the edge, positive on the left of d.
double Offset(const Edge& e, Vec q) { return Cross(e.d, q - e.p); }
std::optional<Vec> Meet(const Edge& a, const Edge& b) {
    const double den = Cross(a.d, b.d);
    if (std::abs(den) < 1e-9) return std::nullopt;
    return a.p + (Cross(b.p - a.p, b.d) / den) * a.d;
}

// Walks from `from` along the unit direction `in` for `length` points: the
// first change from a light point to two dark ones a point apart (a speck
// of one point is passed), to half a point: halfway between the last light
// and the first dark of the points half a point apart. None when the walk
// leaves the image first.
std::optional<Vec> FirstDarkAfterLight(Vec from, Vec in, double length) {
    bool light = false;
    for (double s = 0; s <= length; s += 1) {
        const std::uint8_t v = ValueAt(from + s * in);
        if (v == kPixelOutside) return std::nullopt;
        if (v == 255) {
            light = true;
        } else if (light && ValueAt(from + (s + 1) * in) == 0) {
            const double edge = ValueAt(from + (s - 0.5) * in) == 0 ? s - 0.75 : s - 0.25;
            return from + edge * in;
        }
    }
    return std::nullopt;
}

// A line fitted through edge points, and the median distance of all the
// points from it: how rough the edge is.
struct EdgeFit {
    Edge edge;
    double spread = 0;
};

// Least-squares lines (principal axes) through the points, each time
// through the two thirds of them nearest the line before: probes that met
// a speck outside or a module inside drop out, on an edge however rough.
// `d` follows `along`. None with fewer than six points.
std::optional<EdgeFit> FitPoints(const std::vector<Vec>& points, Vec along) {
    auto fit = [&](const std::vector<Vec>& p) {
        Vec c;
        for (const Vec& q : p) c = c + q;
        c = (1.0 / static_cast<double>(p.size())) * c;
        double xx = 0, xy = 0, yy = 0;
        for (const Vec& q : p) {
            const Vec r = q - c;
            xx += r.x * r.x, xy += r.x * r.y, yy += r.y * r.y;
        }
        const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
        Vec d{std::cos(angle), std::sin(angle)};
        if (Dot(d, along) < 0) d = -1.0 * d;
        return Edge{c, d};
    };
    if (points.size() < 6) return std::nullopt;
    EdgeFit result{fit(points)};
    std::vector<Vec> kept = points;
    for (int pass = 0; pass < 3; ++pass) {
        const Edge e = result.edge;
        std::sort(kept.begin(), kept.end(),
                  [&](Vec a, Vec b) { return std::abs(Offset(e, a)) < std::abs(Offset(e, b)); });
        kept.resize(std::max<std::size_t>(6, kept.size() * 2 / 3));
        result.edge = fit(kept);
    }
    std::vector<double> distances;
    for (const Vec& q : points) distances.push_back(std::abs(Offset(result.edge, q)));
    const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
    std::nth_element(distances.begin(), middle, distances.end());
    result.spread = *middle;
    return result;
}

// The outer edge of a finder leg from K along `u` between `from` and `to`
// points, `in` pointing into the symbol across it: probes from ten points
// outside inward to the first dark point after a light one. The leg is
// solid, so a probe that starts outside meets its edge first, at any
// module size and turn.
std::optional<EdgeFit> LegLine(Vec K, Vec u, Vec in, double from, double to) {
    constexpr double kOutside = 10;
    std::vector<Vec> hits;
    const double spacing = std::max(1.0, (to - from) / 64);
    for (double t = from; t <= to; t += spacing)
        if (auto hit = FirstDarkAfterLight(K + t * u - kOutside * in, in, 2 * kOutside)) hits.push_back(*hit);
    return FitPoints(hits, u);
}

// How far along the leg (from its edge's point nearest to K, along the
// edge) the leg stays dark a point and a half inside, past the notches of
// a rough edge: the end of the finder's side. Walks from `start` points
// on, at most the line-buffer size.
double LegEnd(const EdgeFit& leg, Vec K, Vec in, double start) {
    const Edge& e = leg.edge;
    const double rough = 2 * leg.spread;
    const Vec base = e.p + Dot(K - e.p, e.d) * e.d + (1.5 + rough) * in;
    const double limit = std::max<double>(BinaryImage.lineBufferSize, 1);
    double lastDark = start;
    for (double t = start; t < start + limit; t += 0.5) {
        const std::uint8_t v = ValueAt(base + t * e.d);
        if (v == 0) lastDark = t;
        else if (v == kPixelOutside || t - lastDark >= 1.5 + rough) break;
    }
    return lastDark + 0.25;
}

// The outer edge of the timing side that starts at `corner` (on the leg's
// edge, at its end) and runs about along `along` for about `length`
// points, `out` pointing away from the symbol. A probe from outside stops
// at a dark timing module on the edge itself, past a light one deeper in
// the symbol: the edge is the line through the corner and one probe's hit
// that holds the most hits within `band` points and leaves none well
// outside, fitted again through those hits. The probes start further out
// along the side: in perspective the side turns from `along` by up to a
// quarter.
std::optional<Edge> TimingSideLine(Vec corner, Vec along, Vec out, double length, double band) {
    std::vector<Vec> hits;
    const double spacing = std::max(1.0, length / 160);
    for (double s = 0.5; s <= 1.15 * length; s += spacing) {
        const double room = 4 + 0.25 * s;
        const Vec start = corner + s * along + room * out;
        if (auto hit = FirstDarkAfterLight(start, -1.0 * out, 2 * room + 2)) hits.push_back(*hit);
    }
    if (hits.size() < 6) return std::nullopt;
    std::optional<Edge> best;
    std::int64_t bestScore = 0;
    for (const Vec& h : hits) {
        if (Dot(h - corner, along) < length / 4) continue;
        const Edge e{corner, Unit(h - corner)};
        const double outward = Cross(e.d, out) > 0 ? 1 : -1;
        // Each hit adds at most one: a line that cannot pass the best so
        // far any more is left.
        std::int64_t score = 0, left = static_cast<std::int64_t>(hits.size());
        for (const Vec& q : hits) {
            if (score + left-- <= bestScore) break;
            const double d = Offset(e, q) * outward;
            if (std::abs(d) <= band) ++score;
            else if (d > 2 * band) score -= 4;
        }
        if (score > bestScore) bestScore = score, best = e;
    }
    if (!best) return std::nullopt;
    std::vector<Vec> near;
    for (const Vec& q : hits)
        if (std::abs(Offset(*best, q)) <= band) near.push_back(q);
    const auto fit = FitPoints(near, along);
    if (!fit) return std::nullopt;
    return fit->edge;
}

// The projective map of module coordinates (u right, v down, 0..n) onto
// the corners A (top left), D (top right), B (bottom right) and K (bottom
// left), and its inverse.
struct ModuleMap {
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
    double n = 1;
    ModuleMap(Vec A, Vec D, Vec B, Vec K, double size) : n(size) {
        const double sx = A.x - D.x + B.x - K.x, sy = A.y - D.y + B.y - K.y;
        const double dx1 = D.x - B.x, dx2 = K.x - B.x, dy1 = D.y - B.y, dy2 = K.y - B.y;
        const double den = dx1 * dy2 - dx2 * dy1;
        if (std::abs(den) > 1e-9) {
            g = (sx * dy2 - dx2 * sy) / den;
            h = (dx1 * sy - sx * dy1) / den;
        }
        a = D.x - A.x + g * D.x, b = K.x - A.x + h * K.x, c = A.x;
        d = D.y - A.y + g * D.y, e = K.y - A.y + h * K.y, f = A.y;
    }
    Vec at(double u, double v) const {
        const double s = u / n, t = v / n, w = g * s + h * t + 1;
        if (std::abs(w) < 1e-9) return {1e12, 1e12};
        return {(a * s + b * t + c) / w, (d * s + e * t + f) / w};
    }
    Vec uv(Vec p) const {
        const double A = e - f * h, B = c * h - b, C = b * f - c * e;
        const double D = f * g - d, E = a - c * g, F = c * d - a * f;
        const double G = d * h - e * g, H = b * g - a * h, I = a * e - b * d;
        const double w = G * p.x + H * p.y + I;
        if (std::abs(w) < 1e-12) return {1e12, 1e12};
        return {(A * p.x + B * p.y + C) / w * n, (D * p.x + E * p.y + F) / w * n};
    }
};

// The square sizes the grid decoder reads.
constexpr std::array<int, 22> kSquareSizes = {10, 12, 14, 16, 18, 20, 22, 24, 26, 32, 36,
                                              40, 44, 48, 52, 64, 72, 80, 88, 96, 104, 120};

// The modules of the finder and the timing pattern that disagree with a
// symbol of `map`'s size: the left column and bottom row all dark, the top
// row dark from its left end and the right column dark from its bottom
// end, every second module.
int PatternMisses(const ModuleMap& map) {
    const int n = static_cast<int>(map.n);
    int misses = 0;
    auto expect = [&](double u, double v, bool dark) {
        const std::uint8_t value = ValueAt(map.at(u, v));
        if (value == kPixelOutside || (value == 0) != dark) ++misses;
    };
    for (int k = 0; k < n; ++k) {
        const double centre = k + 0.5;
        expect(centre, 0.5, k % 2 == 0);
        expect(n - 0.5, centre, k % 2 == 1);
        expect(0.5, centre, true);
        expect(centre, n - 0.5, true);
    }
    return misses;
}

// While there are more runs than `wanted`, the shortest (a speck of noise,
// under half a module of `module` samples) goes into the runs on either
// side, or a short first run into the change before it: an eroded timing
// module can be shorter than a speck elsewhere, so only as many go as are
// too many. The run count after.
std::int32_t MergeSpecks(std::span<std::uint8_t> runs, std::int32_t count, std::int32_t* first, std::int32_t wanted,
                         std::int32_t module) {
    const std::int32_t held = std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(runs.size()));
    std::vector<std::int32_t> r(runs.begin(), runs.begin() + held);
    while (static_cast<std::int32_t>(r.size()) > wanted && r.size() > 2) {
        const auto shortest = std::min_element(r.begin(), r.end() - 1);
        if (2 * *shortest >= module) break;
        const auto i = shortest - r.begin();
        if (i == 0) {
            *first += r[0] + r[1];
            r.erase(r.begin(), r.begin() + 2);
        } else {
            r[static_cast<std::size_t>(i - 1)] += r[static_cast<std::size_t>(i)] + r[static_cast<std::size_t>(i + 1)];
            r.erase(r.begin() + i, r.begin() + i + 2);
        }
    }
    for (std::size_t i = 0; i < r.size(); ++i) runs[i] = static_cast<std::uint8_t>(std::min(r[i], 255));
    return static_cast<std::int32_t>(r.size());
}

// The runs a timing line sampled from `from` to `to` (`count` samples)
// crosses under `map`: its k-th sample lies k whole points along the major
// axis, module boundary b where u (the top row) or n - v (the right
// column) reaches b; `first` the last sample of the finder's module.
void RunsFromMap(const ModuleMap& map, GeoPoint from, GeoPoint to, std::int32_t count, bool top,
                 std::span<std::uint8_t> runs, std::int32_t* first) {
    const int n = static_cast<int>(map.n);
    const double dx = to.x - from.x, dy = to.y - from.y, major = std::max(std::abs(dx), std::abs(dy));
    if (major <= 0 || count <= 0 || runs.size() < static_cast<std::size_t>(n)) return;
    const Vec step{dx / major, dy / major};
    auto along = [&](double k) {
        const Vec m = map.uv(Of(from) + k * step);
        return top ? m.x : map.n - m.y;
    };
    std::vector<std::int64_t> ends;  // the last sample of each module
    for (int b = 1; b < n; ++b) {
        double lo = 0, hi = count;
        for (int i = 0; i < 40; ++i) {
            const double middle = (lo + hi) / 2;
            (along(middle) < b ? lo : hi) = middle;
        }
        ends.push_back(static_cast<std::int64_t>(std::floor(lo - 0.5)));
    }
    *first = static_cast<std::int32_t>(ends[0]);
    for (std::size_t i = 0; i + 1 < ends.size(); ++i)
        runs[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(ends[i + 1] - ends[i], 0, 255));
    runs[ends.size() - 1] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(count - ends.back(), 0, 255));
}

ModuleMap MapOf(const DtmFineCorners& f) { return ModuleMap(Of(f.A), Of(f.D), Of(f.B), Of(f.K), f.size); }

// The ends of the two timing lines of the outline laid: through the
// module centres of the top row and of the right column, from the outer
// edge across the symbol.
GeoPoint TopEnd(const ModuleMap& map) { return Rounded(map.at(map.n, 0.5)); }
GeoPoint RightEnd(const ModuleMap& map) { return Rounded(map.at(map.n - 0.5, 0)); }

}  // namespace

std::int32_t DtmEdgeOutline(GeoPoint K0, GeoPoint A0, GeoPoint B0, DtmTimingBuffers& buffers) {
    DtmOutlineState& o = DtmOutline;
    Vec uA = Unit(Of(A0) - Of(K0)), uB = Unit(Of(B0) - Of(K0));
    double LA = Distance(Of(A0), Of(K0)), LB = Distance(Of(B0), Of(K0));
    if (LA < 8 || LB < 8 || std::abs(Cross(uA, uB)) < 0.5) return 0;
    // Into the symbol across a leg: towards the other leg.
    auto inward = [](Vec u, Vec other) {
        const Vec n{-u.y, u.x};
        return Dot(n, other) > 0 ? n : -1.0 * n;
    };

    // The legs over their middle three quarters, then again over the sides
    // they end at when they run on (the edge list may give part of a side).
    std::optional<EdgeFit> legA, legB;
    Vec K = Of(K0);
    for (int pass = 0; pass < 2; ++pass) {
        legA = LegLine(K, uA, inward(uA, uB), LA / 8, LA - LA / 8);
        legB = LegLine(K, uB, inward(uB, uA), LB / 8, LB - LB / 8);
        if (!legA || !legB) return 0;
        const auto k = Meet(legA->edge, legB->edge);
        if (!k) return 0;
        K = *k, uA = legA->edge.d, uB = legB->edge.d;
        const double endA = LegEnd(*legA, K, inward(uA, uB), LA / 2);
        const double endB = LegEnd(*legB, K, inward(uB, uA), LB / 2);
        const bool grown = endA > LA + LA / 8 || endB > LB + LB / 8;
        LA = endA, LB = endB;
        if (!grown) break;
    }
    if (LA < 8 || LB < 8) return 0;

    // The timing sides from the legs' ends, as rough as the legs are (the
    // band is twice their spread, at least 0.8 points), and the corners
    // where the four edges meet.
    const double band = std::max({0.8, 2 * legA->spread, 2 * legB->spread});
    const auto top = TimingSideLine(K + LA * uA, uB, inward(uB, uA), LB, band);
    const auto right = TimingSideLine(K + LB * uB, uA, inward(uA, uB), LA, band);
    if (!top || !right) return 0;
    const auto A = Meet(*top, legA->edge), B = Meet(*right, legB->edge), D = Meet(*top, *right);
    if (!A || !B || !D) return 0;

    // The size whose finder and timing pattern the map reads best, with at
    // most one module in six amiss, at a point and a half a module or more.
    const double side = std::min({Distance(*A, K), Distance(*B, K), Distance(*D, *A), Distance(*D, *B)});
    int n = 0;
    double fewest = 1.0 / 6;
    for (const int size : kSquareSizes) {
        if (side / size < 1.5) break;
        const double share = PatternMisses(ModuleMap(*A, *D, *B, K, size)) / (4.0 * size);
        if (share <= fewest) fewest = share, n = size;
    }
    if (n == 0) return 0;
    const ModuleMap map(*A, *D, *B, K, n);

    // The outline, and the timing lines through the module centres of the
    // top row and the right column.
    o = DtmOutlineState{};
    o.K = Rounded(K), o.A = o.A2 = Rounded(*A), o.B = o.B2 = Rounded(*B), o.D = Rounded(*D);
    o.uA = UnitStep(o.K.x, o.K.y, o.A.x, o.A.y);
    o.uB = UnitStep(o.K.x, o.K.y, o.B.x, o.B.y);
    o.A1 = Rounded(map.at(0, 0.5));
    o.B1 = Rounded(map.at(n - 0.5, n));
    o.E = Rounded(map.at(n - 0.5, 0.5));
    const GeoPoint topEnd = TopEnd(map), rightEnd = RightEnd(map);
    buffers.count1 = SamplePixelLine(o.A1.x, o.A1.y, topEnd.x, topEnd.y, buffers.samples1);
    buffers.count2 = SamplePixelLine(o.B1.x, o.B1.y, rightEnd.x, rightEnd.y, buffers.samples2);
    if (buffers.count1 < n || buffers.count2 < n) return 0;
    Despeckle(buffers.samples1, buffers.count1);
    Despeckle(buffers.samples2, buffers.count2);
    std::int32_t runs1 = 0, runs2 = 0, deviation = 0;
    LineRunLengths(buffers.samples1, buffers.runs1, &o.first1, buffers.count1, &runs1, &deviation);
    LineRunLengths(buffers.samples2, buffers.runs2, &o.first2, buffers.count2, &runs2, &deviation);
    CodeDtmGridVectors(o.K, o.A1, o.B1, o.E);
    o.N = o.M = n <= 26 ? n - 2 : n;
    o.fittedRuns = true;
    o.fine = {true, n, Fine(*A), Fine(*D), Fine(*B), Fine(K), Fine(map.at(0, 0.5)), Fine(map.at(n - 0.5, 0.5))};
    // Every module of a timing line after the finder's is a run, once the
    // specks are out; else the lines are broken (blur, noise).
    runs1 = MergeSpecks(buffers.runs1, runs1, &o.first1, n - 1, buffers.count1 / n);
    runs2 = MergeSpecks(buffers.runs2, runs2, &o.first2, n - 1, buffers.count2 / n);
    return runs1 == n - 1 && runs2 == n - 1 ? 1 : 2;
}

void DtmTimingRunsFromMap(DtmTimingBuffers& buffers) {
    DtmOutlineState& o = DtmOutline;
    if (!o.fine.set) return;
    const ModuleMap map = MapOf(o.fine);
    RunsFromMap(map, o.A1, TopEnd(map), buffers.count1, true, buffers.runs1, &o.first1);
    RunsFromMap(map, o.B1, RightEnd(map), buffers.count2, false, buffers.runs2, &o.first2);
}

}  // namespace qdx
