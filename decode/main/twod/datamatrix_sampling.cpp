// The three Data Matrix samplers over one outline: the small-symbol pitch
// grid, the grid laid through the runs of the two timing lines (or filled
// between four module centres found by walks), and the large-symbol
// sampler that also takes the region dividers out.
#include "twod/datamatrix_finder.h"

#include "twod/datamatrix_points.h"
#include "twod/module_matrix.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace qdx {

using dtm::Along;
using dtm::Clamp32;
using dtm::Half;

namespace {

// The offsets of the module centres along one timing line: first change,
// the runs before, half the module's own run. Runs past the buffer count 0.
std::vector<std::int64_t> RunCentres(std::span<const std::uint8_t> runs, std::int32_t first, std::int32_t count) {
    std::vector<std::int64_t> centres(static_cast<std::size_t>(std::max(count, 0)));
    std::int64_t before = first;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int64_t run = static_cast<std::size_t>(i) < runs.size() ? runs[static_cast<std::size_t>(i)] : 0;
        centres[static_cast<std::size_t>(i)] = before + run / 2;
        before += run;
    }
    return centres;
}

// The middles of the same runs: a run of k samples after the change at
// `first` (its last dark sample) covers first + 1 .. first + k, half a
// sample to one sample beyond the offsets above.
std::vector<double> RunMiddles(std::span<const std::uint8_t> runs, std::int32_t first, std::int32_t count) {
    std::vector<double> middles(static_cast<std::size_t>(std::max(count, 0)));
    std::int64_t before = first;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int64_t run = static_cast<std::size_t>(i) < runs.size() ? runs[static_cast<std::size_t>(i)] : 0;
        middles[static_cast<std::size_t>(i)] = static_cast<double>(before) + static_cast<double>(run + 1) / 2;
        before += run;
    }
    return middles;
}

// The centres as the progression (a i + b) / (g i + 1) of their index
// fitted through them, the way module centres run along a line seen in
// perspective: a centre off by a point (a run cut short or lengthened by
// a jagged edge) moves back onto the progression. Centres more than a
// third of the mean pitch off are left out of the second fit; the centres
// are kept as they are when fewer than four fifths of them fit.
std::vector<double> FittedMiddles(const std::vector<double>& centres) {
    const auto n = static_cast<std::int64_t>(centres.size());
    if (n < 6) return centres;
    const double pitch = (centres.back() - centres.front()) / static_cast<double>(n - 1);
    if (pitch <= 0) return centres;
    std::vector<bool> used(centres.size(), true);
    double a = 0, b = 0, g = 0;
    auto fit = [&] {
        // Least squares of c = a i + b - g i c over the used centres.
        double m[3][3] = {}, v[3] = {};
        for (std::int64_t i = 0; i < n; ++i) {
            if (!used[static_cast<std::size_t>(i)]) continue;
            const double c = centres[static_cast<std::size_t>(i)];
            const double row[3] = {static_cast<double>(i), 1.0, -static_cast<double>(i) * c};
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k) m[r][k] += row[r] * row[k];
                v[r] += row[r] * c;
            }
        }
        auto det = [](const double q[3][3]) {
            return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
                   q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
        };
        const double d = det(m);
        if (std::abs(d) < 1e-12) return false;
        double x[3];
        for (int k = 0; k < 3; ++k) {
            double q[3][3];
            for (int r = 0; r < 3; ++r)
                for (int j = 0; j < 3; ++j) q[r][j] = j == k ? v[r] : m[r][j];
            x[k] = det(q) / d;
        }
        a = x[0], b = x[1], g = x[2];
        return true;
    };
    auto at = [&](std::int64_t i) { return (a * static_cast<double>(i) + b) / (g * static_cast<double>(i) + 1.0); };
    if (!fit()) return centres;
    std::int64_t kept = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const bool near = std::abs(at(i) - centres[static_cast<std::size_t>(i)]) <= pitch / 3;
        used[static_cast<std::size_t>(i)] = near;
        kept += near;
    }
    if (kept * 5 < n * 4 || !fit()) return centres;
    std::vector<double> out(centres.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const double denominator = g * static_cast<double>(i) + 1.0;
        if (denominator <= 0) return centres;
        out[static_cast<std::size_t>(i)] = at(i);
    }
    return out;
}

// The offsets of the module centres the run-guided sampler takes: the
// centres above, fitted onto a progression when the outline asks for it.
std::vector<std::int64_t> ModuleOffsets(std::span<const std::uint8_t> runs, std::int32_t first, std::int32_t count) {
    const std::vector<std::int64_t> centres = RunCentres(runs, first, count);
    if (!DtmOutline.fittedRuns) return centres;
    const std::vector<double> fitted = FittedMiddles(std::vector<double>(centres.begin(), centres.end()));
    std::vector<std::int64_t> out(fitted.size());
    for (std::size_t i = 0; i < fitted.size(); ++i) out[i] = std::llround(fitted[i]);
    return out;
}

// Points and lines in homogeneous coordinates: the line through two
// points and the point on two lines are their cross product. Integers
// wide enough that two cross products of points up to 2^31 and one more
// never overflow, or double precision for the fine corners.
template <typename T>
struct Homogeneous {
    T x, y, w;
};
template <typename T>
Homogeneous<T> Cross(const Homogeneous<T>& a, const Homogeneous<T>& b) {
    return {a.y * b.w - a.w * b.y, a.w * b.x - a.x * b.w, a.x * b.y - a.y * b.x};
}
using Projective = Homogeneous<double>;
using Exact = Homogeneous<__int128>;
Projective Lift(DtmFinePoint p) { return {p.x, p.y, 1}; }
Exact Lift(GeoPoint p) { return {p.x, p.y, 1}; }
DtmFinePoint On(GeoPoint from, GeoPoint u, double t) {
    return {from.x + t * u.x / 2048.0, from.y + t * u.y / 2048.0};
}
// The pixel nearest to a finite point; false at infinity or beyond 32 bits.
bool Nearest(const Projective& p, GeoPoint* out) {
    if (std::abs(p.w) < 1e-12) return false;
    const double x = p.x / p.w, y = p.y / p.w;
    if (!(std::abs(x) < 2e9 && std::abs(y) < 2e9)) return false;
    *out = {Clamp32(std::llround(x)), Clamp32(std::llround(y))};
    return true;
}

// Where the fine corners' columns meet (the left and right edges) and
// where their rows meet (the top and bottom edges): at infinity when the
// edges are parallel. Every column line runs through the first, every
// row line through the second.
struct VanishingPoints {
    Projective columns, rows;
};
VanishingPoints VanishingPointsOf(const DtmFineCorners& f) {
    return {Cross(Cross(Lift(f.A), Lift(f.K)), Cross(Lift(f.D), Lift(f.B))),
            Cross(Cross(Lift(f.A), Lift(f.D)), Cross(Lift(f.K), Lift(f.B)))};
}

// The fitted middles of the runs of the timing line from `start` along
// `u`, as points.
std::vector<DtmFinePoint> FittedModuleCentres(std::span<const std::uint8_t> runs, std::int32_t first,
                                              std::int32_t count, GeoPoint start, GeoPoint u) {
    const std::vector<double> at = FittedMiddles(RunMiddles(runs, first, count));
    std::vector<DtmFinePoint> out;
    for (const double t : at) out.push_back(On(start, u, t));
    return out;
}

// Mode 0 through the fine corners: the column line of each top-row centre
// runs to the columns' vanishing point, the row line of each right-column
// centre to the rows', so the rows hold in any perspective. Whole-point
// corners put the lines laid between K and A' up to a point, a quarter
// module at four points a module, off the rows the right column gives.
void SampleRunGuidedFine(std::span<const std::uint8_t> rightRuns, std::span<const std::uint8_t> topRuns,
                         std::int32_t rows, std::int32_t columns, std::int32_t lastRow) {
    const DtmOutlineState& o = DtmOutline;
    const VanishingPoints meet = VanishingPointsOf(o.fine);
    const auto rowCentres = FittedModuleCentres(rightRuns, o.first2, rows, o.B1, o.dBE);
    const auto columnCentres = FittedModuleCentres(topRuns, o.first1, columns, o.A1, o.dAE);
    std::vector<Projective> columnLines;
    for (const DtmFinePoint& p : columnCentres) columnLines.push_back(Cross(Lift(p), meet.columns));
    for (std::size_t r = 0; r < rowCentres.size(); ++r) {
        const Projective rowLine = Cross(Lift(rowCentres[r]), meet.rows);
        for (std::size_t c = 0; c < columnLines.size(); ++c) {
            GeoPoint p;
            if (Nearest(Cross(columnLines[c], rowLine), &p) && InImage(p.x, p.y))
                ModuleSample(lastRow - static_cast<int>(r), static_cast<int>(c), p.x, p.y);
        }
    }
}

// Mode 0: rows x columns module points where the row line r (through the
// right column's run r) meets the column line c (through the top row's run
// c); row r goes to matrix row lastRow - r.
void SampleRunGuided(std::span<const std::uint8_t> rightRuns, std::span<const std::uint8_t> topRuns, std::int32_t rows,
                     std::int32_t columns, std::int32_t lastRow) {
    const DtmOutlineState& o = DtmOutline;
    rows = std::clamp(rows, 0, kModuleMatrixSide);
    columns = std::clamp(columns, 0, kModuleMatrixSide);
    if (o.fine.set) {
        SampleRunGuidedFine(rightRuns, topRuns, rows, columns, lastRow);
        return;
    }
    const auto rowAt = ModuleOffsets(rightRuns, o.first2, rows);
    const auto columnAt = ModuleOffsets(topRuns, o.first1, columns);
    std::vector<HeldLine> columnLines(static_cast<std::size_t>(columns));
    for (std::int32_t c = 0; c < columns; ++c) {
        const std::int64_t t = columnAt[static_cast<std::size_t>(c)];
        const GeoPoint c0 = Along(o.K, o.stepKB, t), c1 = Along(o.A1, o.dAE, t);
        columnLines[static_cast<std::size_t>(c)] = HoldLine(c0.x, c0.y, c1.x, c1.y);
    }
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int64_t t = rowAt[static_cast<std::size_t>(r)];
        const GeoPoint r0 = Along(o.K, o.stepKA, t), r1 = Along(o.B1, o.dBE, t);
        const HeldLine rowLine = HoldLine(r0.x, r0.y, r1.x, r1.y);
        for (std::int32_t c = 0; c < columns; ++c) {
            const GeoPoint p = IntersectHeld(columnLines[static_cast<std::size_t>(c)], rowLine);
            if (InImage(p.x, p.y)) ModuleSample(lastRow - r, c, p.x, p.y);
        }
    }
}

// The first step k after `after` from which two points in a row along u
// from `start` have `value`; 0 when the walk leaves the image first.
std::int32_t FirstPairAlong(GeoPoint start, GeoPoint u, std::int32_t after, std::uint8_t value) {
    const std::int32_t limit = std::max<std::int32_t>(BinaryImage.lineBufferSize, 1);
    auto at = [&](std::int64_t k) {
        const GeoPoint p = StepPoint(start.x, start.y, u.x, u.y, k);
        return BinaryPixel(p.y, p.x);
    };
    std::uint8_t previous = at(after + 1);
    for (std::int32_t k = after + 1; k < after + limit; ++k) {
        const std::uint8_t current = at(k + 1);
        if (previous == kPixelOutside || current == kPixelOutside) return 0;
        if (previous == value && current == value) return k;
        previous = current;
    }
    return 0;
}

// Twice the distance in steps from a timing line's start to the centre of
// the first module inside the symbol: over the light ground outside if the
// start lies there, the finder's dark module and the first light one. The
// three walks count along one line from the start; walks restarted from
// each walk's end point lose up to a point across at every start and, on a
// line near a module's side, run off the module.
std::int32_t CentreWalk(GeoPoint start, GeoPoint u) {
    if (u.x == 0 && u.y == 0) return 0;
    const std::int32_t dark = BinaryPixel(start.y, start.x) == 255 ? FirstPairAlong(start, u, -1, 0) : 0;
    const std::int32_t light = FirstPairAlong(start, u, dark, 255);
    const std::int32_t next = light > 0 ? FirstPairAlong(start, u, light, 0) : 0;
    if (light == 0 || next == 0) return 0;
    return light + next - 1;
}

// PA, PB and Q of the walk-and-fill sampler: the first module centres of
// the top row and the right column, and the module centre below PA
// level with PB; E, the top-right module centre, with them. With fine
// corners PA and PB lie at the fitted middles of the first runs and Q
// where their column and row lines meet, each moved by half a point so
// that the fill's truncating steps land on the nearest pixel.
struct FillCorners {
    GeoPoint PA, PB, Q, E;
};
FillCorners FillCornerPoints(std::span<const std::uint8_t> rightRuns, std::span<const std::uint8_t> topRuns) {
    const DtmOutlineState& o = DtmOutline;
    FillCorners f;
    if (o.fine.set && o.fine.size > 2) {
        // The runs of the modules between the finder's and the last.
        const std::int32_t modules = o.fine.size - 2;
        const DtmFinePoint PA = FittedModuleCentres(topRuns, o.first1, modules, o.A1, o.dAE)[0];
        const DtmFinePoint PB = FittedModuleCentres(rightRuns, o.first2, modules, o.B1, o.dBE)[0];
        const VanishingPoints meet = VanishingPointsOf(o.fine);
        const Projective q = Cross(Cross(Lift(PA), meet.columns), Cross(Lift(PB), meet.rows));
        auto held = [](DtmFinePoint p) {
            return GeoPoint{Clamp32(std::llround(p.x + 0.5)), Clamp32(std::llround(p.y + 0.5))};
        };
        f.PA = held(PA), f.PB = held(PB), f.E = held(o.fine.E);
        f.Q = std::abs(q.w) > 1e-12 ? held({q.x / q.w, q.y / q.w}) : f.PA;
        return f;
    }
    const std::int32_t hB = CentreWalk(o.B1, o.dBE), hA = CentreWalk(o.A1, o.dAE);
    f.PB = Along(o.B1, o.dBE, hB / 2);
    f.PA = Along(o.A1, o.dAE, hA / 2);
    const GeoPoint a0 = Along(o.K, o.stepKB, hA / 2), b0 = Along(o.K, o.stepKA, hB / 2);
    f.Q = IntersectLines(a0.x, a0.y, f.PA.x, f.PA.y, b0.x, b0.y, f.PB.x, f.PB.y);
    f.E = o.E;
    return f;
}

// The point, rounded to the nearest pixel; `fallback` at infinity.
GeoPoint Project(const Exact& p, GeoPoint fallback) {
    if (p.w == 0) return fallback;
    auto nearest = [&](__int128 v) {
        const __int128 w = p.w < 0 ? -p.w : p.w, s = p.w < 0 ? -v : v;
        const __int128 q = (s >= 0 ? s + w / 2 : s - w / 2) / w;
        return Clamp32(static_cast<std::int64_t>(q > INT32_MAX ? INT32_MAX : q < INT32_MIN ? INT32_MIN : q));
    };
    return {nearest(p.x), nearest(p.y)};
}

// The centre and side midpoints of the quadrilateral of module centres
// PA (top left), E (top right), PB (bottom right) and Q (bottom left) as
// the symbol's own halves: the crossing of the diagonals, and where the
// lines from it towards the two vanishing points meet the sides. Under
// perspective the halved sums miss the region dividers by modules; on a
// parallelogram both give the same points.
struct QuadHalves {
    GeoPoint Z, left, bottom, top, right;
};
QuadHalves ProjectiveHalves(GeoPoint PA, GeoPoint E, GeoPoint PB, GeoPoint Q) {
    const Exact top = Cross(Lift(PA), Lift(E)), bottom = Cross(Lift(Q), Lift(PB));
    const Exact left = Cross(Lift(Q), Lift(PA)), right = Cross(Lift(PB), Lift(E));
    const Exact z = Cross(Cross(Lift(PA), Lift(PB)), Cross(Lift(E), Lift(Q)));
    QuadHalves h;
    h.Z = Project(z, {Clamp32((static_cast<std::int64_t>(PA.x) + E.x + Q.x + PB.x) / 4),
                      Clamp32((static_cast<std::int64_t>(PA.y) + E.y + Q.y + PB.y) / 4)});
    // Lines through Z towards the vanishing points, which may lie at
    // infinity (w = 0): then the line runs along that direction.
    const Exact zPoint = Lift(h.Z);
    const Exact acrossColumns = Cross(zPoint, Cross(left, right));  // meets top and bottom
    const Exact acrossRows = Cross(zPoint, Cross(top, bottom));     // meets left and right
    auto meet = [](const Exact& a, const Exact& b, GeoPoint p, GeoPoint q) {
        return Project(Cross(a, b), Half(p, q));
    };
    h.top = meet(acrossColumns, top, PA, E);
    h.bottom = meet(acrossColumns, bottom, Q, PB);
    h.left = meet(acrossRows, left, Q, PA);
    h.right = meet(acrossRows, right, E, PB);
    return h;
}

// Region dividers are two modules wide at the end of each region's share
// of the sampled grid; every module behind one moves back over it. Each
// module moves up and left or stays, so in row-major order its place is
// read before a later module is written there: one pass moves them all.
void RemoveDividers(std::int32_t regions) {
    DtmOutlineState& o = DtmOutline;
    const std::int32_t sampled = std::clamp(o.M - 2, 0, kModuleMatrixSide);
    const std::int32_t pitch = o.M / regions;
    auto divider = [&](std::int32_t i) {
        for (std::int32_t k = 1; k < regions; ++k)
            if (i == k * pitch - 2 || i == k * pitch - 1) return true;
        return false;
    };
    std::vector<std::int32_t> kept;
    for (std::int32_t i = 0; i < sampled; ++i)
        if (!divider(i)) kept.push_back(i);
    const auto n = static_cast<std::int32_t>(kept.size());
    for (std::int32_t r = 0; r < n; ++r)
        for (std::int32_t c = 0; c < n; ++c)
            if (kept[static_cast<std::size_t>(r)] != r || kept[static_cast<std::size_t>(c)] != c)
                ModuleCopy(kept[static_cast<std::size_t>(r)], kept[static_cast<std::size_t>(c)], r, c);
    o.N -= 2 * regions;
    o.M -= 2 * regions;
}

}  // namespace

std::int32_t CodeDtmSampleSmall(GeoPoint A1) {
    const DtmOutlineState& o = DtmOutline;
    const std::int64_t n = o.N, m = o.M;
    if (n <= 0 || m <= 0 || n > kModuleMatrixSide || m > kModuleMatrixSide) return 0;
    if (o.fine.set) {
        const DtmFineCorners& f = o.fine;
        const double d = static_cast<double>(n + 2);
        for (std::int64_t r = 0; r < m; ++r) {
            for (std::int64_t c = 0; c < n; ++c) {
                const double u = (static_cast<double>(c) + 1.5) / d, v = static_cast<double>(r + 1) / d;
                const GeoPoint p{Clamp32(std::llround(f.A1.x + u * (f.B.x - f.K.x) + v * (f.K.x - f.A.x))),
                                 Clamp32(std::llround(f.A1.y + u * (f.B.y - f.K.y) + v * (f.K.y - f.A.y)))};
                if (p.x < 1 || p.y < 1 || p.x >= BinaryImage.width || p.y >= BinaryImage.height) return 0;
                ModuleSample(static_cast<int>(r), static_cast<int>(c), p.x, p.y);
            }
        }
        return 1;
    }
    const std::int64_t bx = static_cast<std::int64_t>(o.B.x) - o.K.x, by = static_cast<std::int64_t>(o.B.y) - o.K.y;
    const std::int64_t ax = static_cast<std::int64_t>(o.K.x) - o.A.x, ay = static_cast<std::int64_t>(o.K.y) - o.A.y;
    for (std::int64_t r = 0; r < m; ++r) {
        for (std::int64_t c = 0; c < n; ++c) {
            const std::int64_t x = static_cast<std::int64_t>(A1.x) * 2048 + (2 * c + 3) * bx * 2048 / (2 * (n + 2)) +
                                   (r + 1) * ax * 2048 / (n + 2);
            const std::int64_t y = static_cast<std::int64_t>(A1.y) * 2048 + (2 * c + 3) * by * 2048 / (2 * (n + 2)) +
                                   (r + 1) * ay * 2048 / (n + 2);
            const std::int64_t px = x >> 11, py = y >> 11;
            if (px < 1 || py < 1 || px >= BinaryImage.width || py >= BinaryImage.height) return 0;
            ModuleSample(static_cast<int>(r), static_cast<int>(c), static_cast<std::int32_t>(px), static_cast<std::int32_t>(py));
        }
    }
    return 1;
}

std::int32_t CodeDtmSampleByTiming(std::span<const std::uint8_t> rightRuns, std::span<const std::uint8_t> topRuns) {
    const DtmOutlineState& o = DtmOutline;
    if (o.samplerMode == 0) {
        SampleRunGuided(rightRuns, topRuns, o.M, o.N, o.M - 1);
        return 1;
    }
    if (o.M == 0 || o.N == 0) return 1;
    const FillCorners f = FillCornerPoints(rightRuns, topRuns);
    GridFill({f.PA, f.E, f.Q, f.PB, 0, 1, -1, 0, o.M, o.N, o.M - 1, o.N - 1});
    return 1;
}

std::int32_t DtmLargeRegions(std::int32_t n) { return n < 32 ? 1 : n < 56 ? 2 : n <= 104 ? 4 : 6; }

std::int32_t CodeDtmSampleLarge(std::span<const std::uint8_t> rightRuns, std::span<const std::uint8_t> topRuns) {
    const DtmOutlineState& o = DtmOutline;
    const std::int32_t N = o.N, M = o.M;
    const std::int32_t regions = DtmLargeRegions(N);
    if (o.samplerMode == 0) {
        SampleRunGuided(rightRuns, topRuns, M - 2, N - 2, M - 3);
    } else if (regions == 2) {
        const FillCorners f = FillCornerPoints(rightRuns, topRuns);
        const QuadHalves halves = ProjectiveHalves(f.PA, f.E, f.PB, f.Q);
        const GeoPoint Z = halves.Z, left = halves.left, bottom = halves.bottom, top = halves.top, right = halves.right;
        const std::int32_t n = N / 2 - 1;
        GridFill({left, Z, f.Q, bottom, 1, 1, N / 2 - 1, 0, n, n, M - 3, M / 2 - 2});
        GridFill({Z, right, bottom, f.PB, 1, 1, N / 2 - 1, M / 2 - 1, n, n, M - 3, M - 3});
        GridFill({top, f.E, Z, right, 0, 1, -1, M / 2 - 1, n, n, N / 2 - 3, M - 3});
        GridFill({f.PA, top, left, Z, 0, 1, -1, 0, n, n, N / 2 - 3, M / 2 - 2});
    }
    if (regions > 1) RemoveDividers(regions);
    return 1;
}

}  // namespace qdx
