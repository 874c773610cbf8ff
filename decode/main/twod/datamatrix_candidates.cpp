// The Data Matrix finder: L-shaped corners from the edge list, ranked by
// how much they look like a symbol's solid finder.
#include "twod/datamatrix_finder.h"

#include "twod/datamatrix_points.h"
#include "twod/decode_2d.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace qdx {

namespace {

constexpr std::int32_t kJoinGap = 50;
constexpr std::int32_t kMinLegLength = 10;
constexpr std::int32_t kPerpendicularTolerance = 20;
constexpr std::int32_t kMinTransitions = 10;

GeoPoint Start(const EdgeSegment& s) { return {s.x0, s.y0}; }
GeoPoint End(const EdgeSegment& s) { return {s.x1, s.y1}; }

bool Near(GeoPoint a, GeoPoint b, std::int32_t tolerance) { return PointsNear(a.x, a.y, b.x, b.y, tolerance) != 0; }

// Segments beyond the image cannot be part of a symbol in it.
void FilterSegments(std::span<EdgeSegment> segments) {
    for (EdgeSegment& s : segments) {
        if (s.x0 > BinaryImage.width || s.x1 > BinaryImage.width || s.y0 > BinaryImage.height ||
            s.y1 > BinaryImage.height) {
            s.x0 = s.y0 = s.x1 = s.y1 = 0;
            s.length = 0;
        }
    }
}

// Joins segment i with the first later segment that continues it.
void JoinSegments(std::span<EdgeSegment> all, std::int32_t examined) {
    const auto count = static_cast<std::int32_t>(all.size());
    for (std::int32_t i = 0; i < examined && i < count - 1; ++i) {
        EdgeSegment& a = all[static_cast<std::size_t>(i)];
        for (std::int32_t j = i + 1; j < count; ++j) {
            const EdgeSegment& b = all[static_cast<std::size_t>(j)];
            const int direction = SegmentsParallel(&a, &b);
            if (direction == 0) continue;
            GeoPoint from, to;
            if (direction < 0 && Near(Start(a), Start(b), kJoinGap)) {
                from = End(b), to = End(a);
            } else if (direction > 0 && Near(Start(a), End(b), kJoinGap)) {
                from = Start(b), to = End(a);
            } else if (direction > 0 && Near(End(a), Start(b), kJoinGap)) {
                from = Start(a), to = End(b);
            } else if (direction < 0 && Near(End(a), End(b), kJoinGap)) {
                from = Start(a), to = Start(b);
            } else {
                continue;
            }
            EdgeSegment joined{from.x, from.y, to.x, to.y, 0, 0};
            const std::int32_t length = SegmentLength(&joined);
            if (length < std::max<std::int32_t>(a.length, b.length)) continue;
            joined.angle = static_cast<std::int16_t>(
                LineAngle(static_cast<std::int32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(to.y) - from.y, INT32_MIN, INT32_MAX)),
                          static_cast<std::int32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(to.x) - from.x, INT32_MIN, INT32_MAX))));
            a = joined;
            break;
        }
    }
}

struct Corner {
    GeoPoint corner, first, second;
    DtmCandidateScore score;
};

// Every meeting of two about perpendicular segments' ends.
std::vector<Corner> CornerCandidates(std::span<const EdgeSegment> segments) {
    std::vector<Corner> corners;
    const auto n = static_cast<std::int32_t>(segments.size());
    for (std::int32_t i = 0; i < n; ++i) {
        const EdgeSegment& a = segments[static_cast<std::size_t>(i)];
        for (std::int32_t j = i + 1; j < n; ++j) {
            const EdgeSegment& b = segments[static_cast<std::size_t>(j)];
            if (a.length <= kMinLegLength || b.length <= kMinLegLength) continue;
            if (!IsPerpendicular(a, b, kPerpendicularTolerance)) continue;
            const GeoPoint ends[4][2] = {{Start(a), Start(b)}, {Start(a), End(b)}, {End(a), Start(b)}, {End(a), End(b)}};
            for (const auto& pairing : ends) {
                if (corners.size() >= static_cast<std::size_t>(kDtmCandidateMax)) return corners;
                if (!Near(pairing[0], pairing[1], kDtmLegEndSpread)) continue;
                const GeoPoint first = pairing[0] == Start(a) ? End(a) : Start(a);
                const GeoPoint second = pairing[1] == Start(b) ? End(b) : Start(b);
                if (Near(first, second, kDtmLegEndSpread)) continue;
                corners.push_back({IntersectLines(a.x0, a.y0, a.x1, a.y1, b.x0, b.y0, b.x1, b.y1), first, second, {}});
            }
        }
    }
    return corners;
}

// The edge list places a leg on a grid of 4 binarised points, up to one
// step off the finder's edge either way; a line from the leg's midpoint
// that starts outside reaches the finder within two steps. Four samples
// lost the finder of symbols moved by a pixel.
constexpr std::int32_t kFinderSamples = 8;

// Light/dark changes of one sampled line; *onFinder set when one of its
// first kFinderSamples samples has the finder's value.
std::int32_t LineTransitions(GeoPoint from, GeoPoint to, std::span<std::uint8_t> buffer, std::uint8_t finder,
                             bool* onFinder) {
    const std::int32_t n = SamplePixelLine(from.x, from.y, to.x, to.y, buffer);
    std::int32_t changes = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (buffer[static_cast<std::size_t>(i)] != buffer[static_cast<std::size_t>(i - 1)]) ++changes;
    if (onFinder) {
        *onFinder = false;
        for (std::int32_t i = 0; i < std::min(n, kFinderSamples); ++i)
            if (buffer[static_cast<std::size_t>(i)] == finder) *onFinder = true;
    }
    return changes;
}

}  // namespace

std::int32_t CodeDtmLegBalance(std::int64_t d1, std::int64_t d2) {
    const std::int64_t small = d1 < d2 ? d1 : d2;
    const std::int64_t big = d1 < d2 ? d2 : d1;
    for (std::int32_t k = 1; k <= 4; ++k)
        if (small >= big - (k * big) / 10) return 5 - k;
    return 0;
}

DtmCandidateScore CodeDtmCandidateMeasures(GeoPoint corner, GeoPoint first, GeoPoint second) {
    DtmCandidateScore s;

    // The edge list places the corner up to a few points inside the L,
    // where a window centred on it holds about as much of the symbol as of
    // its ground; centred a few points outside the L, the window holds
    // mostly ground whichever the polarity.
    const GeoPoint u1 = UnitStep(corner.x, corner.y, first.x, first.y);
    const GeoPoint u2 = UnitStep(corner.x, corner.y, second.x, second.y);
    const GeoPoint centre{corner.x - ((u1.x + u2.x) >> 9), corner.y - ((u1.y + u2.y) >> 9)};
    std::int32_t sum = 0;
    for (std::int32_t y = centre.y - 8; y < centre.y + 8; y += 2)
        for (std::int32_t x = centre.x - 8; x < centre.x + 8; x += 2) sum += BinaryPixel(y, x);
    s.polarity = sum > 8160 ? 0 : 1;

    // The lines from the legs' midpoints start on the finder: dark, or
    // light when the polarity test found a light symbol on dark ground.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max(BinaryImage.lineBufferSize, 1)));
    const std::uint8_t finder = s.polarity == 1 ? 255 : 0;
    bool onFinder2 = false, onFinder3 = false;
    s.transitions = LineTransitions(first, second, buffer, finder, nullptr) +
                    LineTransitions(dtm::Half(corner, first), second, buffer, finder, &onFinder2) +
                    LineTransitions(dtm::Half(corner, second), first, buffer, finder, &onFinder3);
    s.ends = (onFinder2 ? 1 : 0) + (onFinder3 ? 1 : 0);

    s.transitionClass = s.transitions < 10 ? 0 : (s.transitions < 30 ? 2 : 4);
    s.balance = CodeDtmLegBalance(SquaredDistance(corner.x, corner.y, first.x, first.y),
                                  SquaredDistance(corner.x, corner.y, second.x, second.y));
    const std::int64_t w = BinaryImage.width, h = BinaryImage.height;
    const std::int64_t spread = std::llabs(static_cast<std::int64_t>(first.x) + second.x - w) +
                                std::llabs(static_cast<std::int64_t>(first.y) + second.y - h);
    s.centrality = spread < w / 4 ? 2 : (spread < w / 2 ? 1 : 0);
    s.total = s.balance + s.transitionClass + s.centrality + s.ends;
    if (s.transitions < kMinTransitions || s.total < 3) s.total = 0;
    return s;
}

bool CodeDtmOrderLegs(GeoPoint corner, GeoPoint* first, GeoPoint* second) {
    auto angleTo = [&](GeoPoint p) {
        return DirectionAngle(static_cast<std::int32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(p.y) - corner.y, INT32_MIN, INT32_MAX)),
                              static_cast<std::int32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(p.x) - corner.x, INT32_MIN, INT32_MAX)));
    };
    std::int32_t diff = angleTo(*first) - angleTo(*second);
    if (diff > 180) diff -= 360;
    if (diff < -180) diff += 360;
    if (std::abs(diff - 90) > 30) return false;
    std::swap(*first, *second);
    return true;
}

std::int32_t CodeDtmFindCandidates(DtmCandidates* out) {
    out->count = 0;
    const std::int32_t count = std::clamp<std::int32_t>(DtmEdgeSegmentCount, 0, static_cast<std::int32_t>(kDtmEdgeSegmentMax));
    const std::int32_t examined = std::min(count, kDtmSegmentsExamined);
    const std::span<EdgeSegment> all(DtmEdgeSegments.data(), static_cast<std::size_t>(count));
    FilterSegments(all.first(static_cast<std::size_t>(examined)));
    JoinSegments(all, examined);

    std::vector<Corner> corners = CornerCandidates(all.first(static_cast<std::size_t>(examined)));
    for (Corner& c : corners) {
        c.score = CodeDtmCandidateMeasures(c.corner, c.first, c.second);
        if (c.score.transitionClass == 0 || c.score.ends < 1) c.score.total = 0;
    }
    // Best first; of equal totals the one found first.
    for (std::size_t pass = 0; pass < corners.size(); ++pass) {
        Corner* best = nullptr;
        for (Corner& c : corners)
            if (c.score.total > 0 && (best == nullptr || c.score.total > best->score.total)) best = &c;
        if (best == nullptr) break;
        const auto k = static_cast<std::size_t>(out->count++);
        out->corner[k] = best->corner;
        out->firstLeg[k] = best->first;
        out->secondLeg[k] = best->second;
        out->polarity[k] = best->score.polarity;
        best->score.total = 0;
    }
    return out->count > 0 ? 1 : 0;
}

}  // namespace qdx
