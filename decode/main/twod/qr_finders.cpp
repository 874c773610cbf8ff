#include "twod/qr_finders.h"

#include "image/geometry.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace qdx {

std::array<QrFinderRecord, kQrFinderStoreMax + 1> QrFinderList{};
std::array<QrPoint, kQrCentresMax> QrFinderCentres{};
std::uint8_t QrTryCandidates = 0;

namespace {

// The five runs of a finder pattern, r1 and r5 the outer dark ones, r3 the
// centre: about 1:1:3:1:1 within a tolerance of an eighth of the pattern.
bool FinderRunsPass(std::int64_t r1, std::int64_t r2, std::int64_t r3, std::int64_t r4, std::int64_t r5) {
    const std::int64_t tol = (3 * (r1 + r2 + r4 + r5) + r3 + 4) / 8;
    return std::llabs(3 * r1 - r3) < tol && std::llabs(3 * r2 - 3 * r4) < tol && std::llabs(3 * r1 - 3 * r5) < tol &&
           std::llabs(3 * r1 - 3 * r2) < tol && std::llabs(r3 - 3 * r4) < tol;
}

// The same test after the edges are moved back by the shift that
// binarisation gives a faint or blurred symbol: the threshold lies off
// the middle of the grey levels, so every dark run loses and every light
// run gains about the same length. Half the difference of the light and
// dark rings' lengths is added back to the dark runs and taken from the
// light ones when it is at most half a module; at contrast 0.6 the rings
// come out 1 : 2 and fail the plain test. Symbol candidates with such a
// finder are kept only when no candidate has three plain ones.
bool FinderRunsPassShifted(std::int64_t r1, std::int64_t r2, std::int64_t r3, std::int64_t r4, std::int64_t r5) {
    const std::int64_t shift = (r2 + r4 - r1 - r5) / 4;
    const std::int64_t total = r1 + r2 + r3 + r4 + r5;
    if (shift <= 0 || 14 * shift > total) return false;
    return FinderRunsPass(r1 + shift, r2 - shift, r3 + shift, r4 - shift, r5 + shift);
}

bool DarkPoint(std::int32_t x, std::int32_t y) { return BinaryPixel(y, x) == 0; }

// The run through (x, y) down one pixel column, and two runs below and
// two above it.
struct ColumnRuns {
    std::int32_t upper = 0, lower = 0;  // the first rows of other colour
    std::int32_t c = 0, d1 = 0, d2 = 0, u1 = 0, u2 = 0;
};

ColumnRuns MeasureColumn(std::int32_t x, std::int32_t y) {
    const std::int32_t last = BinaryImage.height - 1;
    const bool centre = DarkPoint(x, y);
    ColumnRuns r;
    // A run ends where two points in a row have the other colour: a single
    // point of speckle in the binarised image does not split it.
    auto down = [&](std::int32_t from, bool colour) {
        std::int32_t j = from + 1;
        while (j < last && (DarkPoint(x, j) == colour || (j + 1 < last && DarkPoint(x, j + 1) == colour))) ++j;
        return std::min(j, std::max(last, from));
    };
    auto up = [&](std::int32_t from, bool colour) {
        std::int32_t j = from - 1;
        while (j > 1 && (DarkPoint(x, j) == colour || (j - 1 > 1 && DarkPoint(x, j - 1) == colour))) --j;
        return std::max(j, std::min(1, from));
    };
    r.lower = down(y, centre);
    r.upper = up(y, centre);
    r.c = r.lower - r.upper - 1;
    const std::int32_t l2 = down(r.lower, DarkPoint(x, r.lower));
    r.d1 = l2 - r.lower;
    r.d2 = down(l2, DarkPoint(x, l2)) - l2;
    const std::int32_t u2 = up(r.upper, DarkPoint(x, r.upper));
    r.u1 = r.upper - u2;
    r.u2 = u2 - up(u2, DarkPoint(x, u2));
    return r;
}

struct FinderPair {
    QrPoint first, second;  // first end the later candidate
    std::int32_t length = 0;
    std::int32_t weight = 0;
};

std::int32_t PairAngle(const FinderPair& p) { return LineAngle(p.first.y - p.second.y, p.first.x - p.second.x); }

std::int32_t SideAngle(QrPoint d) {
    if (d.x == 0) return 90;
    const std::int32_t a = DirectionAngle(d.y, d.x);
    return a < 0 ? a + 180 : a;
}

}  // namespace

std::int32_t CodeQrFindFinders(bool shifted) {
    auto pass = [shifted](const std::int32_t* r) {
        return FinderRunsPass(r[0], r[1], r[2], r[3], r[4]) ||
               (shifted && FinderRunsPassShifted(r[0], r[1], r[2], r[3], r[4]));
    };
    const BinaryImageSource& img = BinaryImage;
    const std::int32_t cellsWide = img.width / 2, cellsHigh = img.height / 2;
    const bool inverted = img.polarity != 0;
    std::int32_t stored = 0;
    if (img.codes != nullptr && cellsWide >= 2) {
        for (std::int32_t r = 1; r <= cellsHigh - 2; ++r) {
            const std::uint8_t* row = img.codes + static_cast<std::size_t>(r) * static_cast<std::size_t>(cellsWide);
            auto dark = [&](std::int32_t c) { return ((row[c] & 1) != 0) == inverted; };
            bool active = false;
            std::int32_t ring[5] = {};
            std::int32_t held = 0;  // runs in the ring
            std::int32_t runStart = 0;
            bool previous = dark(0);
            for (std::int32_t c = 1; c <= cellsWide - 1; ++c) {
                const bool current = dark(c);
                if (current != previous) {
                    if (!active) {
                        if (current) {
                            active = true;
                            held = 0;
                            runStart = c;
                        }
                    } else {
                        for (int k = 0; k < 4; ++k) ring[k] = ring[k + 1];
                        ring[4] = c - runStart;
                        held = std::min(held + 1, 5);
                        runStart = c;
                        if (!current && held == 5 && pass(ring)) {
                            const std::int32_t half = (ring[0] + ring[1] + ring[2] + ring[3] + ring[4] + 1) / 2;
                            if (stored < kQrFinderStoreMax && c - half >= 0 && dark(c - half)) {
                                QrFinderList[static_cast<std::size_t>(stored++)] =
                                    QrFinderRecord{static_cast<std::uint16_t>(2 * r),
                                                   static_cast<std::int16_t>(2 * (c - half)), kQrFinderMark};
                                active = false;
                                held = 0;
                            }
                        }
                    }
                }
                previous = current;
                if (active && c - runStart > 60) {
                    active = false;
                    held = 0;
                }
            }
        }
    }
    QrFinderList[static_cast<std::size_t>(stored)] = QrFinderRecord{};
    return std::min(stored, kQrFinderCountMax);
}

std::int32_t CodeQrMatchFinders(std::int32_t count, std::span<QrPoint, kQrCentresMax> centres,
                                QrCandidateArrays& candidates) {
    if (count < 3) return 0;
    count = std::min<std::int32_t>(count, kQrCentresMax);

    std::array<std::int32_t, kQrCentresMax> weight{}, square{};
    std::array<bool, kQrCentresMax> shifted{};
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const QrPoint p = centres[static_cast<std::size_t>(i)];
        const ColumnRuns r = MeasureColumn(p.x, p.y);
        // The scan's test on the vertical runs, read from the bottom up.
        const bool plain = FinderRunsPass(r.d2, r.d1, r.c, r.u1, r.u2);
        if (!plain && !FinderRunsPassShifted(r.d2, r.d1, r.c, r.u1, r.u2)) continue;
        shifted[static_cast<std::size_t>(kept)] = !plain;
        const bool ideal = 3 * r.d2 - 3 * r.d1 <= 1 && 3 * r.d1 - r.c <= 1 && r.c - 3 * r.u1 <= 1 &&
                           3 * r.u1 - 3 * r.u2 <= 1;
        weight[static_cast<std::size_t>(kept)] = ideal ? 3 : 1;
        square[static_cast<std::size_t>(kept)] = r.c;
        centres[static_cast<std::size_t>(kept++)] = QrPoint{p.x, (r.upper + r.lower) / 2};
    }
    // Duplicates: a candidate inside the centre square of a later one (half
    // the shorter of their vertical centre runs each way) is the same
    // finder hit on another row. A finder turned from the upright gives a
    // hit at another column on every row; kept apart, those hits make
    // pairs with each other that fill the pair table before the pairs
    // between different finders are reached.
    for (std::int32_t i = 0; i < kept; ++i) {
        QrPoint& p = centres[static_cast<std::size_t>(i)];
        for (std::int32_t j = i + 1; j < kept; ++j) {
            const QrPoint q = centres[static_cast<std::size_t>(j)];
            if (q.x == 0) continue;
            const std::int32_t reach =
                std::min(square[static_cast<std::size_t>(i)], square[static_cast<std::size_t>(j)]) / 2;
            if (std::abs(q.x - p.x) <= reach && std::abs(q.y - p.y) <= reach) {
                // The finder passed plainly when either hit did.
                const bool both = shifted[static_cast<std::size_t>(j)] && shifted[static_cast<std::size_t>(i)];
                shifted[static_cast<std::size_t>(j)] = both;
                p = QrPoint{};
                break;
            }
        }
    }

    // Grouped first without the finders that passed only shifted, then,
    // when that gives no candidate, with them.
    std::array<std::int32_t, kQrCandidateRoom> score{};
    auto group = [&](bool withShifted) {
        std::array<FinderPair, kQrPairMax> pairs;
        std::int32_t pairCount = 0;
        for (std::int32_t i = 0; i < kept && pairCount < kQrPairMax; ++i) {
            const QrPoint pi = centres[static_cast<std::size_t>(i)];
            if (pi.x == 0 || (!withShifted && shifted[static_cast<std::size_t>(i)])) continue;
            for (std::int32_t j = i + 1; j < kept && pairCount < kQrPairMax; ++j) {
                const QrPoint pj = centres[static_cast<std::size_t>(j)];
                // Two finders of one symbol lie at least 14 modules apart,
                // their centre squares 3 modules high: centres within 3
                // centre squares of each other (or 20 points) are hits on one
                // finder or on the structures beside it, never two finders.
                const std::int64_t near = 3 * std::int64_t{std::max(square[static_cast<std::size_t>(i)],
                                                                     square[static_cast<std::size_t>(j)])};
                const std::int64_t d2 = SquaredDistance(pi.x, pi.y, pj.x, pj.y);
                const bool left = !withShifted && shifted[static_cast<std::size_t>(j)];
                if (pj.x == 0 || left || d2 <= 400 || d2 <= near * near) continue;
                const std::int32_t length = std::max(std::abs(pj.x - pi.x), std::abs(pj.y - pi.y));
                pairs[static_cast<std::size_t>(pairCount++)] =
                    FinderPair{pj, pi, std::min(length, 32767),
                               weight[static_cast<std::size_t>(i)] + weight[static_cast<std::size_t>(j)]};
            }
        }

        std::int32_t found = 0;
        for (std::int32_t a = 0; a < pairCount && found < kQrCandidateMax; ++a) {
            const FinderPair& pa = pairs[static_cast<std::size_t>(a)];
            const std::int32_t angleA = PairAngle(pa);
            for (std::int32_t b = a + 1; b < pairCount && found < kQrCandidateMax; ++b) {
                const FinderPair& pb = pairs[static_cast<std::size_t>(b)];
                const std::int32_t delta = std::abs(angleA - PairAngle(pb));
                if (delta <= 60 || delta >= 120) continue;
                const std::pair<const QrPoint*, const QrPoint*> ends[4][2] = {
                    {{&pa.first, &pa.second}, {&pb.first, &pb.second}},
                    {{&pa.first, &pa.second}, {&pb.second, &pb.first}},
                    {{&pa.second, &pa.first}, {&pb.first, &pb.second}},
                    {{&pa.second, &pa.first}, {&pb.second, &pb.first}},
                };
                for (const auto& way : ends) {
                    if (found >= kQrCandidateMax) break;
                    const QrPoint corner = *way[0].first, fa = *way[0].second, fb = *way[1].second;
                    if (corner.x != way[1].first->x || corner.y != way[1].first->y) continue;
                    const std::int32_t diff = std::abs(pa.length - pb.length);
                    if (diff > pb.length / 2 || diff > pa.length / 2) continue;
                    if (std::abs(fa.x - fb.x) <= 20 && std::abs(fa.y - fb.y) <= 20) continue;
                    const auto at = static_cast<std::size_t>(found++);
                    candidates.corner[at] = corner;
                    candidates.a[at] = fa;
                    candidates.b[at] = fb;
                    score[at] = pa.weight + pb.weight;
                }
            }
        }
        return found;
    };
    std::int32_t found = group(false);
    if (found == 0 && std::find(shifted.begin(), shifted.begin() + kept, true) != shifted.begin() + kept)
        found = group(true);
    std::int32_t best = 0;
    for (std::int32_t i = 1; i < found; ++i)
        if (score[static_cast<std::size_t>(i)] > score[static_cast<std::size_t>(best)]) best = i;
    if (best != 0) {
        std::swap(candidates.corner[0], candidates.corner[static_cast<std::size_t>(best)]);
        std::swap(candidates.a[0], candidates.a[static_cast<std::size_t>(best)]);
        std::swap(candidates.b[0], candidates.b[static_cast<std::size_t>(best)]);
    }
    return found;
}

int QrChooseCandidate(const QrCandidateArrays& candidates, int count) {
    if (!QrTryCandidates || count <= 1) return 0;
    count = std::min(count, kQrCandidateRoom);
    int best = -1;
    std::int64_t bestScore = 0;
    for (int i = count - 1; i >= 0; --i) {
        const auto at = static_cast<std::size_t>(i);
        const QrPoint p0 = candidates.corner[at], p1 = candidates.a[at], p2 = candidates.b[at];
        const QrPoint d1{p1.x - p0.x, p1.y - p0.y}, d2{p2.x - p0.x, p2.y - p0.y};
        const std::int64_t s1 = std::int64_t{d1.x} * d1.x + std::int64_t{d1.y} * d1.y;
        const std::int64_t s2 = std::int64_t{d2.x} * d2.x + std::int64_t{d2.y} * d2.y;
        std::int64_t ratio = 1024 * s1 / (s2 + 1);
        if (ratio > 1024) ratio = 1024 * s2 / (s1 + 1);
        const std::int64_t k = CosineThousandths(std::abs(SideAngle(d2) - SideAngle(d1)));
        const std::int64_t s = std::llabs(4 * k) - ratio + 1024;
        if (best < 0 || s < bestScore) {
            best = i;
            bestScore = s;
        }
    }
    return best;
}

void QrOrientFinders(QrPoint p0, QrPoint* p1, QrPoint* p2) {
    const std::int64_t d1x = p1->x - p0.x, d1y = p1->y - p0.y;
    const std::int64_t d2x = p2->x - p0.x, d2y = p2->y - p0.y;
    const std::int64_t e = (d1x - d2y) * (d1x - d2y) + (d2x + d1y) * (d2x + d1y);
    if (e > (d1x * d1x + d1y * d1y) / 3) std::swap(*p1, *p2);
}

}  // namespace qdx
