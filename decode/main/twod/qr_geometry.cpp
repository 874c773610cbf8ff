#include "twod/qr_image.h"

#include "twod/qr_image_math.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qdx {

using namespace qrimage;

std::array<QrFinderMeasure, 3> QrFinders{};

namespace {

// The walks of one half-axis: through the centre square (a), the light
// ring (b) and the outer ring (c), with the outer ring's first dark point
// and the first light point beyond it.
struct HalfAxis {
    std::int32_t a = 0, b = 0, c = 0;
    QrPoint ringDark, beyond;
};

HalfAxis WalkOut(QrPoint centre, QrPoint axis) {
    HalfAxis h;
    QrPoint light;
    h.a = ToLight(centre, axis, &light);
    if (h.a == 0) return {};
    h.b = ToDark(light, axis, &h.ringDark);
    if (h.b == 0) return {};
    h.c = ToLight(h.ringDark, axis, &h.beyond);
    if (h.c == 0) return {};
    return h;
}

// The seven points of one axis from its two half-axes.
void SetAxisPoints(QrPoint f, QrPoint axis, const HalfAxis& minus, const HalfAxis& plus, std::array<QrPoint, 7>& s) {
    auto near = [&](const HalfAxis& h, int sign) {
        return QrPoint{f.x + sign * static_cast<std::int32_t>((std::int64_t{h.a - 2} * axis.x / 1024) / 3),
                       f.y + sign * static_cast<std::int32_t>((std::int64_t{h.a - 2} * axis.y / 1024) / 3)};
    };
    auto ring = [&](const HalfAxis& h, int sign) {
        const std::int64_t k = 2 * std::int64_t{h.a} + h.b - 2;
        return QrPoint{f.x + sign * static_cast<std::int32_t>(k * axis.x / 4096),
                       f.y + sign * static_cast<std::int32_t>(k * axis.y / 4096)};
    };
    // The middle of the outer ring: between its first dark point and the
    // light point beyond it taken one step back, its last dark point.
    auto outer = [&](const HalfAxis& h, int sign) { return Mid(h.ringDark, Steps(h.beyond, axis, -sign)); };
    s[3] = f;
    s[2] = near(minus, -1);
    s[4] = near(plus, 1);
    s[1] = ring(minus, -1);
    s[5] = ring(plus, 1);
    s[0] = minus.c != 0 ? outer(minus, -1) : f;
    s[6] = plus.c != 0 ? outer(plus, 1) : f;
}

// The step vector of the least-squares line through the points, turned to
// point along `reference`; `reference` when fewer than 4 points were found.
// The line is fitted through the largest set of points that lie within
// `tolerance` points of a line through two of them: a walk from a point
// near the end of the ring leaves the ring sideways under perspective and
// lands beyond the neighbouring side, and one such point in the fit tilted
// the axis by 10 to 20 degrees.
QrPoint FittedAxis(const std::vector<FitPoint>& points, QrPoint reference, std::int64_t tolerance) {
    if (points.size() < 4) return reference;
    std::vector<FitPoint> best, near;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            const std::int64_t dx = std::int64_t{points[j].x} - points[i].x, dy = std::int64_t{points[j].y} - points[i].y;
            const std::int64_t length2 = dx * dx + dy * dy;
            if (length2 == 0) continue;
            near.clear();
            for (const FitPoint& q : points) {
                const std::int64_t cross = dx * (std::int64_t{q.y} - points[i].y) - dy * (std::int64_t{q.x} - points[i].x);
                if (cross * cross <= tolerance * tolerance * length2) near.push_back(q);
            }
            if (near.size() > best.size()) best = near;
        }
    }
    const LineFit fit = FitLine(best.size() >= 4 ? best : points);
    const QrPoint raw = fit.form == 0 ? QrPoint{2048, fit.slope} : QrPoint{fit.slope, 2048};
    QrPoint axis = StepOf({0, 0}, raw);
    if (std::int64_t{axis.x} * reference.x + std::int64_t{axis.y} * reference.y < 0) axis = Neg(axis);
    return axis.x == 0 && axis.y == 0 ? reference : axis;
}

// The first light point beyond the finder's outer edge walking along
// `axis` from a point of the seven-point set: one walk to light from the
// outer ring, to dark and light from the light ring, to light, dark and
// light from the centre square.
bool BeyondEdge(QrPoint from, QrPoint axis, int walks, std::vector<FitPoint>& points) {
    QrPoint p = from;
    for (int i = 0; i < walks; ++i) {
        const bool toLight = (walks - i) % 2 == 1;
        if ((toLight ? ToLight(p, axis, &p) : ToDark(p, axis, &p)) == 0) return false;
    }
    if (p.x < 0 || p.y < 0) return false;
    points.push_back({static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y)});
    return true;
}

QrPoint OwnAxis(const std::array<QrPoint, 7>& across, QrPoint edgeStart, QrPoint walk, QrPoint reference,
                std::int64_t tolerance) {
    static constexpr int kWalks[7] = {1, 2, 3, 1, 3, 2, 1};
    std::vector<FitPoint> points;
    points.reserve(7);
    for (int i = 0; i < 7; ++i) {
        if (i == 3)
            BeyondEdge(edgeStart, walk, 1, points);
        else
            BeyondEdge(across[static_cast<std::size_t>(i)], walk, kWalks[i], points);
    }
    return FittedAxis(points, reference, tolerance);
}

bool Measured(const QrFinderMeasure& m) { return m.width > 0 && m.sizeH > 0 && m.sizeV > 0; }

}  // namespace

std::int32_t CodeQrFinderAxis(QrPoint centre, QrPoint h, QrPoint v, QrFinderMeasure* out) {
    const HalfAxis up = WalkOut(centre, Neg(v)), down = WalkOut(centre, v);
    const HalfAxis left = WalkOut(centre, Neg(h)), right = WalkOut(centre, h);
    SetAxisPoints(centre, v, up, down, out->vertical);
    SetAxisPoints(centre, h, left, right, out->horizontal);
    auto size = [](const HalfAxis& s) {
        return s.c == 0 ? 0 : static_cast<std::int32_t>((std::int64_t{s.c} + 2 * (std::int64_t{s.a} + s.b) - 2) * 1024 / 6);
    };
    out->sizeV = size(down);
    out->sizeH = size(right);
    out->ownH = h;
    out->ownV = v;
    const bool whole = left.c != 0 && right.c != 0;
    out->width = whole ? left.a + left.b + left.c + right.a + right.b + right.c - 1 : 0;
    return out->width;
}

std::int32_t CodeQrMeasureFinder(QrPoint centre, QrPoint xAxis, QrPoint yAxis, QrFinderMeasure* out,
                                 QrFinderSides sides) {
    CodeQrFinderAxis(centre, xAxis, yAxis, out);
    if (!Measured(*out)) return 0;
    const QrPoint walkH = sides.h < 0 ? Neg(xAxis) : xAxis, walkV = sides.v < 0 ? Neg(yAxis) : yAxis;
    // A quarter module, and never below 3 points (the jitter of an edge).
    const std::int64_t tolerance = std::max<std::int64_t>(3, (std::int64_t{out->sizeH} + out->sizeV) / 8192);
    const QrPoint ownV = OwnAxis(out->vertical, out->horizontal[sides.h < 0 ? 0 : 6], walkH, yAxis, tolerance);
    const QrPoint ownH = OwnAxis(out->horizontal, out->vertical[sides.v < 0 ? 0 : 6], walkV, xAxis, tolerance);
    QrFinderMeasure own;
    CodeQrFinderAxis(centre, ownH, ownV, &own);
    if (Measured(own)) *out = own;
    return out->width;
}

// The sides of each finder that face the quiet zone: P0's left and top,
// P1's right and top, P2's left and bottom. The sides that face the data
// are a light module from dark data modules, which blur and binarisation
// often join to the finder's ring, and a fit there tilts the axis.
constexpr QrFinderSides kOuterSides[3] = {{-1, -1}, {1, -1}, {-1, 1}};

bool QrReferenceGeometry(QrPoint p0, QrPoint p1, QrPoint p2) {
    QrDecodeStateRecord& s = QrDecodeState;
    QrPoint* finders[3] = {&p0, &p1, &p2};
    for (QrPoint* p : finders) {
        GeoPoint g{p->x, p->y};
        CentreOnDark(&g);
        *p = FromGeo(g);
    }
    s.finders = {p0, p1, p2};
    s.xAxis = StepOf(p0, p1);
    s.yAxis = StepOf(p0, p2);
    s.distanceP1 = static_cast<std::uint32_t>(Chebyshev(p0, p1));
    s.distanceP2 = static_cast<std::uint32_t>(Chebyshev(p0, p2));
    if (s.distanceP1 == 0 || s.distanceP2 == 0) return false;
    for (int f = 0; f < 3; ++f) {
        QrFinderMeasure& m = QrFinders[static_cast<std::size_t>(f)];
        m = {};
        if (CodeQrMeasureFinder(s.finders[static_cast<std::size_t>(f)], s.xAxis, s.yAxis, &m, kOuterSides[f]) == 0)
            return false;
        s.sets[static_cast<std::size_t>(2 * f)] = m.horizontal;
        s.sets[static_cast<std::size_t>(2 * f + 1)] = m.vertical;
    }
    s.widthP0 = static_cast<std::uint32_t>(QrFinders[0].width);
    s.widthP1 = static_cast<std::uint32_t>(QrFinders[1].width);
    s.p1Vertical = QrFinders[1].ownV;
    s.p2Horizontal = QrFinders[2].ownH;
    s.moduleSize1 = (s.widthP0 + s.widthP1) * 512 / 7;
    return s.moduleSize1 > 0;
}

QrFormatWords QrImageFormatWords() {
    const QrDecodeStateRecord& s = QrDecodeState;
    const QrFinderMeasure& f0 = QrFinders[0];
    const QrFinderMeasure& f1 = QrFinders[1];
    const QrFinderMeasure& f2 = QrFinders[2];
    auto bit = [](QrPoint p) { return Dark(p) ? 1u : 0u; };
    unsigned w1 = 0, w2 = 0;
    for (int i = 0; i <= 5; ++i) w1 |= bit(Along(f0.vertical[static_cast<std::size_t>(i)], s.xAxis, f0.sizeH, 5)) << i;
    const QrPoint row5 = Along(f0.vertical[5], s.xAxis, f0.sizeH, 5);
    w1 |= bit(Along(row5, s.yAxis, f0.sizeV, 2)) << 6;
    w1 |= bit(Along(row5, s.yAxis, f0.sizeV, 3)) << 7;
    for (int i = 0; i <= 6; ++i)
        w1 |= bit(Along(f2.vertical[static_cast<std::size_t>(i)], s.xAxis, f2.sizeH, 5)) << (8 + i);
    for (int i = 0; i <= 5; ++i)
        w2 |= bit(Along(f0.horizontal[static_cast<std::size_t>(i)], s.yAxis, f0.sizeV, 5)) << (14 - i);
    const QrPoint column5 = Along(f0.horizontal[5], s.yAxis, f0.sizeV, 5);
    w2 |= bit(Along(column5, s.xAxis, f0.sizeH, 2)) << 8;
    w2 |= bit(Along(column5, s.xAxis, f0.sizeH, 3)) << 7;
    for (int i = 0; i <= 6; ++i)
        w2 |= bit(Along(f1.horizontal[static_cast<std::size_t>(i)], s.yAxis, f1.sizeV, 5)) << (6 - i);
    QrFormatWords w;
    w.word1 = static_cast<std::uint16_t>(w1);
    w.word2 = static_cast<std::uint16_t>(w2);
    w.word3 = static_cast<std::uint16_t>((w2 & 0x7F00u) | (w1 & 0xFFu));
    return w;
}

namespace {

// The middle of the dark run met walking from `from` along `axis`.
bool DarkRunMiddle(QrPoint from, QrPoint axis, QrPoint* middle) {
    QrPoint dark, light;
    if (ToDark(from, axis, &dark) == 0 || ToLight(dark, axis, &light) == 0) return false;
    *middle = Mid(dark, Steps(light, axis, -1));
    return true;
}

// The inner corner module of a finder: `start` about one module inside
// it diagonally, walked along `across` (to the ring column) and `down` (to
// the ring row); the row line runs through `rowPoint`, the column line
// through `columnPoint`.
bool InnerCorner(QrPoint start, QrPoint across, QrPoint down, QrPoint rowPoint, QrPoint columnPoint, QrPoint* out) {
    QrPoint inColumn, inRow;
    if (!DarkRunMiddle(start, across, &inColumn) || !DarkRunMiddle(start, down, &inRow)) return false;
    *out = Intersect(rowPoint, inRow, columnPoint, inColumn);
    return out->x != 0 || out->y != 0;
}

}  // namespace

bool QrLocateTimingCorners() {
    QrDecodeStateRecord& s = QrDecodeState;
    const auto [p0h, p0v, p1h, p1v, p2h, p2v] = SetsOf(s);
    const QrPoint x = s.xAxis, y = s.yAxis;
    const QrPoint f0 = s.finders[0], f1 = s.finders[1], f2 = s.finders[2];
    return InnerCorner(Sub(Add(p0h[5], p0v[5]), f0), x, y, p0v[6], p0h[6], &s.t0) &&
           InnerCorner(Sub(Add(p1h[1], p1v[5]), f1), Neg(x), y, p1v[6], p1h[0], &s.t1) &&
           InnerCorner(Sub(Add(p2h[5], p2v[1]), f2), x, Neg(y), p2v[0], p2h[6], &s.t2);
}

QrTimingCount QrTimingVersion() {
    QrDecodeStateRecord& s = QrDecodeState;
    QrTimingCount t;
    const auto size = static_cast<std::size_t>(BinaryImage.lineBufferSize);
    std::vector<std::uint8_t> own1, own2;
    std::span<std::uint8_t> samples, runs;
    if (s.lineBuffer1 != nullptr && s.lineBuffer2 != nullptr) {
        samples = {s.lineBuffer1, size};
        runs = {s.lineBuffer2, size};
    } else {
        own1.resize(size);
        own2.resize(size);
        samples = own1;
        runs = own2;
    }
    auto count = [&](QrPoint to, std::int32_t* runCount, std::int32_t* deviation) {
        const std::int32_t n = SamplePixelLine(s.t0.x, s.t0.y, to.x, to.y, samples);
        // A point of speckle on the line would count as two more runs.
        Despeckle(samples, n);
        std::int32_t first = 0;
        LineRunLengths(samples, runs, &first, n, runCount, deviation);
    };
    count(s.t1, &t.runsRow, &t.deviationRow);
    count(s.t2, &t.runsColumn, &t.deviationColumn);
    // A count is usable when it names a version: k = count - 3 is one of
    // 5, 9, ... 57. Of two usable counts that differ, the line with the
    // smaller deviation decides (the row on equal deviations); a line whose
    // count names no version leaves the decision to the other.
    auto versionOf = [](std::int32_t runs) {
        const std::int32_t k = runs - 3;
        return k >= 5 && k <= 57 && (k - 1) % 4 == 0 ? (k - 1) / 4 : 0;
    };
    const int byRow = versionOf(t.runsRow), byColumn = versionOf(t.runsColumn);
    if (byRow == 0 || byColumn == 0)
        t.version = byRow != 0 ? byRow : byColumn;
    else
        t.version = t.deviationColumn < t.deviationRow ? byColumn : byRow;
    return t;
}

void QrImageVersionBlocks(std::uint32_t* block1, std::uint32_t* block2) {
    const QrDecodeStateRecord& s = QrDecodeState;
    const std::int64_t span = s.n - 7;  // modules between the finder centres
    if (span <= 0) return;
    // Module (i, N - 11 + k) lies 7 - k modules from P1's vertical set on
    // the row line to P0's; (N - 11 + k, i) likewise from P2's horizontal
    // set towards P0's. Under perspective the modules near the far finder
    // are larger or smaller than the mean, and an even division of the
    // line strays by a module over the seven: the line is divided as a
    // line seen in perspective is, with the finders' sizes setting the
    // ratio of the module lengths at its two ends.
    auto length = [](QrPoint a, QrPoint b) { return std::hypot(double(a.x) - b.x, double(a.y) - b.y); };
    const auto& f0 = QrFinders[0];
    const auto& f1 = QrFinders[1];
    const auto& f2 = QrFinders[2];
    auto growth = [](double near, double far) { return near > 0 && far > 0 ? std::sqrt(near / far) - 1 : 0.0; };
    const double g1 = growth(length(f1.horizontal[0], f1.horizontal[6]), length(f0.horizontal[0], f0.horizontal[6]));
    const double g2 = growth(length(f2.vertical[0], f2.vertical[6]), length(f0.vertical[0], f0.vertical[6]));
    auto between = [&](QrPoint from, QrPoint to, std::int64_t k, double g) {
        const double u = static_cast<double>(k) / static_cast<double>(span);
        const double t = std::clamp(g > -1 ? u * (1 + g) / (1 + g * u) : u, 0.0, 1.0);
        return QrPoint{static_cast<std::int32_t>(std::lround(from.x + (double(to.x) - from.x) * t)),
                       static_cast<std::int32_t>(std::lround(from.y + (double(to.y) - from.y) * t))};
    };
    std::uint32_t b1 = 0, b2 = 0;
    for (int i = 0; i <= 5; ++i) {
        const auto ui = static_cast<std::size_t>(i);
        for (int k = 0; k <= 2; ++k) {
            const QrPoint top = between(s.sets[kP1V][ui], s.sets[kP0V][ui], 7 - k, g1);
            const QrPoint left = between(s.sets[kP2H][ui], s.sets[kP0H][ui], 7 - k, g2);
            b1 |= (Dark(top) ? 1u : 0u) << (3 * i + k);
            b2 |= (Dark(left) ? 1u : 0u) << (3 * i + k);
        }
    }
    *block1 = b1;
    *block2 = b2;
}

}  // namespace qdx
