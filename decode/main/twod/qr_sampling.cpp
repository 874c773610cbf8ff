#include "twod/qr_image.h"

#include "twod/qr_image_math.h"
#include "twod/qr_placement.h"

#include <cmath>
#include <vector>

namespace qdx {

using namespace qrimage;

namespace {

// A point in 1/1024 pixel.
struct FinePoint {
    std::int64_t x = 0, y = 0;
};
FinePoint Fine(QrPoint p) { return {std::int64_t{p.x} * 1024, std::int64_t{p.y} * 1024}; }
QrPoint Pixel(FinePoint p) { return {Clamp32((p.x + 512) >> 10), Clamp32((p.y + 512) >> 10)}; }

// One module towards index 0 of the seven-point set, by least squares
// over its points.
FinePoint ModuleVector(const std::array<QrPoint, 7>& set) {
    std::int64_t x = 0, y = 0;
    for (int i = 0; i < 7; ++i) {
        x += (3 - i) * std::int64_t{set[static_cast<std::size_t>(i)].x};
        y += (3 - i) * std::int64_t{set[static_cast<std::size_t>(i)].y};
    }
    return {x * 1024 / 28, y * 1024 / 28};
}

void SampleStrip(QrPoint start, QrPoint end, int startIndex, int endIndex, int first, int last, bool top) {
    QrDecodeStateRecord& s = QrDecodeState;
    const int n = s.n;
    const int modules = std::abs(endIndex - startIndex);
    if (modules == 0 || n < 21 || first > last) return;
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(std::max(BinaryImage.lineBufferSize, 1)));
    const std::int32_t count = SamplePixelLine(start.x, start.y, end.x, end.y, samples);
    Despeckle(samples, count);  // a point of speckle is no timing module's edge
    const std::int64_t ms = std::max<std::int64_t>(std::int64_t{Chebyshev(start, end)} * 1024 / modules, 1024);
    (top ? s.moduleSize1 : s.moduleSize2) = static_cast<std::uint32_t>(ms);
    const QrPoint unit = StepOf(start, end);

    // The first timing module after the light one beside the start: two
    // light samples followed by two dark ones, within three modules.
    std::int64_t pos = 3 * ms / 2;
    for (std::int32_t i = 0; i + 3 < count && std::int64_t{i} * 1024 < 3 * ms; ++i) {
        if (samples[static_cast<std::size_t>(i)] != 0 && samples[static_cast<std::size_t>(i + 1)] != 0 &&
            samples[static_cast<std::size_t>(i + 2)] == 0 && samples[static_cast<std::size_t>(i + 3)] == 0) {
            pos = std::int64_t{i + 2} * 1024;
            break;
        }
    }
    const auto& nearSet = s.sets[top ? kP0V : kP0H];
    const auto& farSet = s.sets[top ? kP1V : kP2H];
    const FinePoint nearVector = ModuleVector(nearSet), farVector = ModuleVector(farSet);
    const FinePoint origin = Fine(start);
    for (int index = first; index <= last; ++index) {
        std::int64_t next = pos + ms;
        for (std::int64_t j = (pos + ms / 2) / 1024 + 1; j * 1024 <= pos + 3 * ms / 2 && j < count; ++j) {
            if (j >= 1 && samples[static_cast<std::size_t>(j)] != samples[static_cast<std::size_t>(j - 1)]) {
                next = j * 1024;
                break;
            }
        }
        const std::int64_t centre = (pos + next) / 2;  // in 1/1024 sample
        const FinePoint timing{origin.x + ((unit.x * centre) >> 11), origin.y + ((unit.y * centre) >> 11)};
        const std::int64_t t = index - 3, span = n - 7;
        const FinePoint vector{nearVector.x + (farVector.x - nearVector.x) * t / span,
                               nearVector.y + (farVector.y - nearVector.y) * t / span};
        for (int k = 1; k <= 6; ++k) {
            const QrPoint p = Pixel({timing.x + vector.x * k, timing.y + vector.y * k});
            if (top)
                ModuleSample(6 - k, index, p.x, p.y);
            else
                ModuleSample(index, 6 - k, p.x, p.y);
        }
        pos = next;
    }
}

// The run of dark points from p along (dx, dy), at most `limit`, then on
// the other side, the count going on up to `total`.
std::int32_t DarkSpan(QrPoint p, int dx, int dy, std::int32_t limit, std::int32_t total) {
    std::int32_t n = 0;
    for (QrPoint q = p; n < limit && Dark(q); q = {q.x + dx, q.y + dy}) ++n;
    for (QrPoint q{p.x - dx, p.y - dy}; n < total && Dark(q); q = {q.x - dx, q.y - dy}) ++n;
    return n;
}

QrPoint Refined(QrPoint p) {
    GeoPoint g{p.x, p.y};
    CentreOnDark(&g);
    return FromGeo(g);
}

// True when the modules one step out along the symbol axes are light and
// those two steps out dark, as around an alignment pattern's centre: an
// isolated dark data module passes the centre test too, and would pull
// the lattice away.
bool AlignmentRing(QrPoint p) {
    const QrDecodeStateRecord& s = QrDecodeState;
    const std::int64_t size = s.moduleSize1;
    int right = 0;
    for (const QrPoint axis : {s.xAxis, s.yAxis, Neg(s.xAxis), Neg(s.yAxis)}) {
        right += Dark(Along(p, axis, size, 1)) ? 0 : 1;
        right += Dark(Along(p, axis, size, 2)) ? 1 : 0;
    }
    return right == 8;
}

bool AlignmentAt(QrPoint p) { return CodeQrIsAlignmentCentre(p) && AlignmentRing(p); }

// Searches the image rows around `p` within w pixels for the
// light-dark-light runs of an alignment pattern's centre; of those that
// pass, the one nearest the estimate.
bool SearchAlignment(QrPoint* p, std::int32_t w, std::int32_t module) {
    if (w <= 0) return false;
    bool found = false;
    QrPoint best;
    std::int64_t bestDistance = 0;
    for (std::int32_t i = 0; i < 2 * w; ++i) {
        const std::int32_t offset = (i + 1) / 2 * (i % 2 == 1 ? -1 : 1);
        if (std::abs(offset) >= w) break;
        if (found && std::int64_t{offset} * offset >= bestDistance) break;
        const std::int32_t y = p->y + offset;
        // Runs along the row: start and colour of the last three.
        std::int32_t starts[3] = {}, colours[3] = {-1, -1, -1};
        std::int32_t held = 0;
        int previous = -1;
        for (std::int32_t x = p->x - w; x <= p->x + w + 1; ++x) {
            const int colour = x <= p->x + w ? (Dark({x, y}) ? 1 : 0) : -1;
            if (colour == previous) continue;
            if (previous != -1 && held == 3 && colours[0] == 0 && colours[1] == 1 && colours[2] == 0) {
                // The light run that ended at x closes a light-dark-light triple.
                const std::int32_t l1 = starts[1] - starts[0], d = starts[2] - starts[1], l2 = x - starts[2];
                if (std::abs(l1 - l2) <= module / 8 + 1 &&
                    (std::abs(d - l2) <= module / 2 + 1 || std::abs(d - l1) <= module / 2 + 1)) {
                    const QrPoint centre{(starts[1] + starts[2] - 1) / 2, y};
                    const std::int64_t dx = centre.x - p->x, dy = centre.y - p->y;
                    if ((!found || dx * dx + dy * dy < bestDistance) && AlignmentAt(centre)) {
                        found = true;
                        best = centre;
                        bestDistance = dx * dx + dy * dy;
                    }
                }
            }
            if (colour == -1) break;
            if (held == 3) {
                starts[0] = starts[1], starts[1] = starts[2];
                colours[0] = colours[1], colours[1] = colours[2];
                held = 2;
            }
            starts[held] = x;
            colours[held] = colour;
            ++held;
            previous = colour;
        }
    }
    if (found) *p = Refined(best);
    return found;
}

QrPoint Parallelogram(QrPoint p, QrPoint q, QrPoint r) { return Add(Sub(q, p), r); }

// Centres a point of a finder's outer ring across the ring (walking to
// light both ways along `across`) and yields the two ends of the ring
// line through it (walking to light both ways along `along`).
QrPoint RingEnds(QrPoint p, QrPoint across, QrPoint along, QrPoint* end1, QrPoint* end2) {
    QrPoint out;
    const std::int32_t forward = ToLight(p, across, &out);
    const std::int32_t backward = ToLight(p, Neg(across), &out);
    const QrPoint centred = Steps(p, across, (forward - backward) / 2);
    ToLight(centred, along, end1);
    ToLight(centred, Neg(along), end2);
    return centred;
}

}  // namespace

void CodeQrSampleTopStrip(QrPoint start, QrPoint end, int startIndex, int endIndex, int first, int last) {
    SampleStrip(start, end, startIndex, endIndex, first, last, true);
}

void CodeQrSampleLeftStrip(QrPoint start, QrPoint end, int startIndex, int endIndex, int first, int last) {
    SampleStrip(start, end, startIndex, endIndex, first, last, false);
}

namespace {

// The projective map of the unit square onto the cell's four points:
// module (r0 + v dr, c0 + u dc) at ((a u + b v + c) / w, (d u + e v + f) / w)
// with w = g u + h v + 1. A cell of the image of a flat symbol seen in
// perspective is such a map of the modules; bilinear interpolation
// between the corners is not, and strays by up to a module in the middle
// of a cell turned in perspective by a tenth of its side.
struct CellMap {
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
};

bool ProjectiveMap(const QrCell& cell, CellMap* m) {
    const double x0 = cell.p00.x, y0 = cell.p00.y, x1 = cell.p01.x, y1 = cell.p01.y;
    const double x2 = cell.p11.x, y2 = cell.p11.y, x3 = cell.p10.x, y3 = cell.p10.y;
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double den = dx1 * dy2 - dx2 * dy1;
    if (den == 0) return false;
    m->g = (sx * dy2 - dx2 * sy) / den;
    m->h = (dx1 * sy - sx * dy1) / den;
    m->a = x1 - x0 + m->g * x1;
    m->b = x3 - x0 + m->h * x3;
    m->c = x0;
    m->d = y1 - y0 + m->g * y1;
    m->e = y3 - y0 + m->h * y3;
    m->f = y0;
    // Over the cell and the modules beyond it up to the symbol's edge the
    // map must not fold: w stays well above 0 at the corners of that area.
    const double uMax = static_cast<double>(cell.lastColumn - cell.c0) / cell.dc;
    const double vMax = static_cast<double>(cell.lastRow - cell.r0) / cell.dr;
    for (const double u : {0.0, uMax})
        for (const double v : {0.0, vMax})
            if (m->g * u + m->h * v + 1 < 0.25) return false;
    return true;
}

}  // namespace

void CodeQrSampleCell(const QrCell& c) {
    if (c.dr <= 0 || c.dc <= 0) return;
    CellMap map;
    const bool projective = ProjectiveMap(c, &map);
    const std::int64_t den = std::int64_t{c.dr} * c.dc;
    for (int r = c.r0 + 1; r <= c.lastRow; ++r) {
        const std::int64_t v = r - c.r0;
        for (int col = c.c0 + 1; col <= c.lastColumn; ++col) {
            const std::int64_t u = col - c.c0;
            std::int64_t x = 0, y = 0;
            if (projective) {
                const double fu = static_cast<double>(u) / c.dc, fv = static_cast<double>(v) / c.dr;
                const double w = map.g * fu + map.h * fv + 1;
                x = static_cast<std::int64_t>(std::floor((map.a * fu + map.b * fv + map.c) / w + 0.5));
                y = static_cast<std::int64_t>(std::floor((map.d * fu + map.e * fv + map.f) / w + 0.5));
            } else {
                auto mix = [&](std::int64_t a, std::int64_t b, std::int64_t cc, std::int64_t d) {
                    return RoundDiv(a * (c.dc - u) * (c.dr - v) + b * u * (c.dr - v) + cc * (c.dc - u) * v + d * u * v,
                                    den);
                };
                x = mix(c.p00.x, c.p01.x, c.p10.x, c.p11.x);
                y = mix(c.p00.y, c.p01.y, c.p10.y, c.p11.y);
            }
            ModuleSample(r, col, Clamp32(x), Clamp32(y));
        }
    }
}

std::int32_t CodeQrIsAlignmentCentre(QrPoint p) {
    if (!Dark(p)) return 0;
    const QrDecodeStateRecord& s = QrDecodeState;
    const auto quarter = static_cast<std::int32_t>(s.distanceP1 / 4), half = static_cast<std::int32_t>(s.distanceP1 / 2);
    const std::int32_t width = DarkSpan(p, 1, 0, quarter, half);
    const std::int32_t height = DarkSpan(p, 0, 1, quarter, half);
    const auto limit = static_cast<std::int32_t>((std::int64_t{s.moduleSize1} + s.moduleSize2) / 1024);
    return width > 0 && height > 0 && width < 2 * height && height < 2 * width && width <= limit && height <= limit
               ? 1
               : 0;
}

std::int32_t CodeQrLocateAlignment(QrPoint* p) {
    const QrDecodeStateRecord& s = QrDecodeState;
    if (Dark(*p) && AlignmentAt(*p)) {
        *p = Refined(*p);
        return 1;
    }
    const auto module = static_cast<std::int32_t>(s.moduleSize1 / 1024);
    const std::int64_t larger = std::max(s.moduleSize1, s.moduleSize2);
    // The window never reaches past a quarter of the finders' distance: a
    // module size measured wrongly must not make the search unbounded.
    const std::int64_t most = std::max<std::int64_t>(8, s.distanceP1 / 4);
    auto window = [&](int modules) { return static_cast<std::int32_t>(std::min(modules * larger / 1024, most)); };
    if (SearchAlignment(p, window(5), module)) return 1;
    if (!Dark(*p) && SearchAlignment(p, window(4), module)) return 1;
    return 0;
}

std::int32_t CodeQrSampleNoAlignment() {
    QrDecodeStateRecord& s = QrDecodeState;
    const int n = s.n;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) ModuleSample(r, c, 0, 0);
    const auto [p0h, p0v, p1h, p1v, p2h, p2v] = SetsOf(s);
    CodeQrSampleTopStrip(s.t0, s.t1, 6, n - 7, 8, n - 9);
    CodeQrSampleLeftStrip(s.t0, p2h[6], 6, n - 4, 8, n - 9);

    // The bottom-right module from the lines of P1's right ring column and
    // P2's bottom ring row.
    QrPoint a1, a2, b1, b2;
    const QrPoint p1Right = RingEnds(p1h[6], s.p2Horizontal, s.p1Vertical, &a1, &a2);
    const QrPoint p2Bottom = RingEnds(p2v[6], s.p1Vertical, s.p2Horizontal, &b1, &b2);
    QrPoint d = Intersect(a1, a2, b1, b2);
    if (d.x == 0 && d.y == 0) d = Parallelogram(p1Right, s.finders[0], p2Bottom);
    if (s.model == 1) {
        // Model 1: the corner module may be found from P1's column too.
        auto third = [](std::int64_t v, std::int64_t k) { return static_cast<std::int32_t>(v * k / 6); };
        const QrPoint diff = Sub(p1v[6], p1v[0]);
        const QrPoint q{diff.x / 6, diff.y / 6}, rem{diff.x % 6, diff.y % 6};
        const QrPoint from = p1h[6];  // lambdas cannot capture the binding itself
        auto estimate = [&](int k) {
            return QrPoint{from.x + k * q.x + third(rem.x, n - 3), from.y + k * q.y + third(rem.y, n - 3)};
        };
        if (Dark(d) && CodeQrIsAlignmentCentre(d)) {
            d = Refined(d);
        } else {
            const QrPoint e = estimate(n - 4), f = estimate(n - 3);
            if (Dark(e) && CodeQrIsAlignmentCentre(e))
                d = Refined(e);
            else if (Dark(f) && CodeQrIsAlignmentCentre(f))
                d = Refined(f);
            // Otherwise the intersection stands: the mean with F, a module
            // beyond the corner, would move it half a module outwards.
        }
    }
    // The cell's top-left corner is T0, found from the corner modules of
    // the timing patterns themselves. The lines through P0's re-centred
    // ring points run along the symbol axes, not along the rings, and
    // under perspective their meeting point lies a third to half a module
    // off module (6, 6); the strips start from T0 as well.
    QrCell cell;
    cell.p00 = s.t0;
    // Modules (6, N-1) and (N-1, 6), the outer corners of P1's and P2's
    // rings: where the row through T1 along P1's own horizontal axis meets
    // P1's right ring column, and the column through T2 along P2's own
    // vertical axis meets P2's bottom ring row. The finder's six-module
    // vector moved from its centre row to row 6 (or column 6) strays under
    // perspective by half a module.
    cell.p01 = Intersect(s.t1, Steps(s.t1, QrFinders[1].ownH, 16), a1, a2);
    if (cell.p01.x == 0 && cell.p01.y == 0) cell.p01 = Add(s.t1, Sub(p1h[6], p1h[0]));
    cell.p10 = Intersect(s.t2, Steps(s.t2, QrFinders[2].ownV, 16), b1, b2);
    if (cell.p10.x == 0 && cell.p10.y == 0) cell.p10 = Add(s.t2, Sub(p2v[6], p2v[0]));
    cell.p11 = d;
    cell.r0 = cell.c0 = 6;
    cell.dr = cell.dc = n - 7;
    cell.lastRow = cell.lastColumn = n - 1;
    CodeQrSampleCell(cell);
    return 1;
}

std::int32_t CodeQrSampleAlignment() {
    QrDecodeStateRecord& s = QrDecodeState;
    const int n = s.n;
    const std::span<const std::uint8_t> at = QrAlignmentPositions(s.version);
    const int k = static_cast<int>(at.size());
    if (k < 2) return CodeQrSampleNoAlignment();
    QrMarkFunctionModules(s.version);

    // The lattice of reference points at the alignment positions: T0, T1
    // and T2 at three corners, the others estimated from located
    // neighbours and located in turn.
    std::array<std::array<QrPoint, 7>, 7> g{};
    g[0][0] = s.t0;
    g[0][static_cast<std::size_t>(k - 1)] = s.t1;
    g[static_cast<std::size_t>(k - 1)][0] = s.t2;
    auto pos = [&](int i) { return static_cast<std::int64_t>(at[static_cast<std::size_t>(i)]); };
    auto toward = [&](QrPoint from, QrPoint to, int i) {
        const std::int64_t num = pos(i) - pos(i - 1), den = pos(k - 1) - pos(i - 1);
        return QrPoint{Clamp32(from.x + (std::int64_t{to.x} - from.x) * num / den),
                       Clamp32(from.y + (std::int64_t{to.y} - from.y) * num / den)};
    };
    for (int j = 1; j + 1 < k; ++j) {
        QrPoint& top = g[0][static_cast<std::size_t>(j)];
        top = toward(g[0][static_cast<std::size_t>(j - 1)], s.t1, j);
        CodeQrLocateAlignment(&top);
        QrPoint& left = g[static_cast<std::size_t>(j)][0];
        left = toward(g[static_cast<std::size_t>(j - 1)][0], s.t2, j);
        CodeQrLocateAlignment(&left);
    }
    for (int i = 1; i < k; ++i) {
        for (int j = 1; j < k; ++j) {
            const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
            QrPoint& p = g[ui][uj];
            p = Parallelogram(g[ui - 1][uj - 1], g[ui - 1][uj], g[ui][uj - 1]);
            if (CodeQrLocateAlignment(&p) != 0) continue;
            // The parallelogram of three neighbours misses a pattern under
            // perspective by more than the search window when they lie far
            // apart (with one pattern it spans the whole symbol). Rows and
            // columns of the lattice stay straight lines in perspective:
            // the pattern is searched again where its column, through the
            // two points above it (or through T1 along P1's own vertical
            // axis for the last column), meets its row, through the two
            // points left of it (or through T2 along P2's own horizontal
            // axis for the last row). A pattern not found there either
            // leaves the parallelogram's estimate.
            QrPoint c1, c2, r1, r2;
            if (i >= 2) {
                c1 = g[ui - 2][uj];
                c2 = g[ui - 1][uj];
            } else if (j == k - 1) {
                c1 = s.t1;
                c2 = Steps(s.t1, QrFinders[1].ownV, 16);
            } else {
                continue;
            }
            if (j >= 2) {
                r1 = g[ui][uj - 2];
                r2 = g[ui][uj - 1];
            } else if (i == k - 1) {
                r1 = s.t2;
                r2 = Steps(s.t2, QrFinders[2].ownH, 16);
            } else {
                continue;
            }
            QrPoint meet = Intersect(c1, c2, r1, r2);
            if ((meet.x != 0 || meet.y != 0) && CodeQrLocateAlignment(&meet) != 0) p = meet;
        }
    }

    for (int j = 0; j + 1 < k; ++j) {
        const auto uj = static_cast<std::size_t>(j);
        const int last = j + 2 == k ? n - 9 : static_cast<int>(pos(j + 1)) + 1;
        CodeQrSampleTopStrip(g[0][uj], g[0][uj + 1], static_cast<int>(pos(j)), static_cast<int>(pos(j + 1)),
                             static_cast<int>(pos(j)) + 2, last);
        CodeQrSampleLeftStrip(g[uj][0], g[uj + 1][0], static_cast<int>(pos(j)), static_cast<int>(pos(j + 1)),
                              static_cast<int>(pos(j)) + 2, last);
    }
    for (int i = 0; i + 1 < k; ++i) {
        for (int j = 0; j + 1 < k; ++j) {
            const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
            QrCell cell;
            cell.p00 = g[ui][uj];
            cell.p01 = g[ui][uj + 1];
            cell.p10 = g[ui + 1][uj];
            cell.p11 = g[ui + 1][uj + 1];
            cell.r0 = static_cast<int>(pos(i));
            cell.c0 = static_cast<int>(pos(j));
            cell.dr = static_cast<int>(pos(i + 1) - pos(i));
            cell.dc = static_cast<int>(pos(j + 1) - pos(j));
            cell.lastRow = i + 2 == k ? n - 1 : static_cast<int>(pos(i + 1));
            cell.lastColumn = j + 2 == k ? n - 1 : static_cast<int>(pos(j + 1));
            CodeQrSampleCell(cell);
        }
    }
    return 1;
}

}  // namespace qdx
