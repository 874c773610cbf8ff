#include "twod/maxicode_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qdx {

MaxicodeStateRecord MaxicodeState;

namespace {

constexpr std::int32_t kBorderCells = 32;

// Bit 0 of a packed cell: its top-left point, 1 light.
std::uint8_t lightBit(std::int32_t x, std::int32_t y) {
    const std::int32_t stride = BinaryImage.width / 2;
    return BinaryImage.codes[static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x)] & 1;
}

// Inserts before the first entry with a smaller count; false when the
// list is full.
bool insertCandidate(std::uint16_t row, std::uint16_t column, std::uint16_t count) {
    auto& s = MaxicodeState;
    if (s.candidateCount >= static_cast<std::int32_t>(kMaxicodeCandidateMax)) return false;
    std::int32_t at = 0;
    while (at < s.candidateCount && s.candidates[static_cast<std::size_t>(at)].count >= count) ++at;
    for (std::int32_t k = s.candidateCount; k > at; --k) s.candidates[static_cast<std::size_t>(k)] = s.candidates[static_cast<std::size_t>(k - 1)];
    s.candidates[static_cast<std::size_t>(at)] = {row, column, count};
    ++s.candidateCount;
    s.candidates[static_cast<std::size_t>(s.candidateCount)] = {};
    return true;
}

// Distance from the centre to a point along the direction's major axis.
std::int32_t alongMajor(const GeoPoint& c, const GeoPoint& p, std::int32_t dx, std::int32_t dy) {
    return std::abs(dx) > std::abs(dy) ? std::abs(p.x - c.x) : std::abs(p.y - c.y);
}

// The normalised evenness score of the rings along one direction.
std::int32_t directionScore(const GeoPoint& c, std::int32_t dx, std::int32_t dy) {
    std::int32_t d[6];
    GeoPoint at = c;
    bool failed = false;
    for (int k = 0; k < 6; ++k) {
        GeoPoint hit;
        if (!failed) failed = (k % 2 == 0 ? WalkToDark(at.x, at.y, &hit, dx, dy) : WalkToLight(at.x, at.y, &hit, dx, dy)) == 0;
        d[k] = failed ? 1000 : alongMajor(c, hit, dx, dy);
        if (!failed) at = hit;
    }
    const std::int32_t w1 = d[1] - d[0], w2 = d[3] - d[2], w3 = d[5] - d[4];
    const std::int32_t l1 = d[2] - d[1], l2 = d[4] - d[3];
    const std::int32_t sum = w1 + w2 + w3;
    if (sum == 0) return 15;
    const std::int64_t score = 2 * std::abs(l2 - l1) + std::abs(3 * w1 - sum) + std::abs(3 * w2 - sum) + std::abs(3 * w3 - sum);
    return static_cast<std::int32_t>(score * 32 / sum);
}

GeoPoint midpoint(const GeoPoint& a, const GeoPoint& b) { return {(a.x + b.x) >> 1, (a.y + b.y) >> 1}; }

GeoPoint walkOrZero(const GeoPoint& from, std::int32_t dx, std::int32_t dy) {
    GeoPoint hit;
    return WalkToDark(from.x, from.y, &hit, dx, dy) == 0 ? GeoPoint{} : hit;
}

constexpr std::int32_t kRun = 16;  // counters the settling passes test at once

// Sixteen counters as one vector (GCC and clang vector extensions).
using Run16 = std::uint8_t __attribute__((vector_size(16)));

Run16 loadRun(const std::uint8_t* p) {
    Run16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
bool anyLane(V v) {
    std::uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    return (half[0] | half[1]) != 0;
}

// A counter more than one above its neighbour drops to the neighbour's
// value or one above it, keeping its lowest bit. Runs of counters where no
// counter rises more than one above the next are tested at once (a loop
// the compiler vectorises) and left as they are; the previous counter is
// carried in a register.
void settleRightward(std::uint8_t* counts, std::int32_t left, std::int32_t right) {
    std::uint8_t previous = counts[left];
    std::int32_t x = left + 1;
    const auto settle = [&](std::int32_t at) {
        const int d = counts[at] - previous;
        if (d > 1) counts[at] = static_cast<std::uint8_t>(previous + (d & 1));
        previous = counts[at];
    };
    for (; x + kRun - 1 <= right; x += kRun) {
        // The counter before the run is already settled: it is `previous`.
        const Run16 c = loadRun(counts + x), b = loadRun(counts + x - 1);
        if (!anyLane((c > b) & (c - b > 1))) {
            previous = counts[x + kRun - 1];
            continue;
        }
        for (std::int32_t j = 0; j < kRun; ++j) settle(x + j);
    }
    for (; x <= right; ++x) settle(x);
}

// The same from right to left, where a counter of 7 or more above its
// right neighbour becomes a candidate of row `y`. False when the
// candidate list is full.
bool settleLeftward(std::uint8_t* counts, std::int32_t left, std::int32_t right, std::uint16_t y) {
    std::uint8_t previous = counts[right];
    std::int32_t x = right - 1;
    const auto settle = [&](std::int32_t at) {
        const int d = counts[at] - previous;
        if (d > 1) counts[at] = static_cast<std::uint8_t>(previous + (d & 1));
        const std::uint8_t count = counts[at];
        const bool peak = count >= 7 && count > previous;
        previous = count;
        return !peak || insertCandidate(y, static_cast<std::uint16_t>(at), count);
    };
    for (; x - (kRun - 1) > left; x -= kRun) {
        const std::int32_t low = x - (kRun - 1);
        // The counter after the run is already settled: it is `previous`.
        const Run16 c = loadRun(counts + low), a = loadRun(counts + low + 1);
        if (!anyLane((c > a) & ((c - a > 1) | (c >= 7)))) {
            previous = counts[low];
            continue;
        }
        for (std::int32_t at = x; at >= low; --at)
            if (!settle(at)) return false;
    }
    for (; x > left; --x)
        if (!settle(x)) return false;
    return true;
}

constexpr std::int32_t kCentreTest[8] = {2048, 1448, 0, -1448, -2048, -1448, 0, 1448};

constexpr GeoPoint kRays[2][8] = {
    {{0, -120}, {84, -84}, {120, 0}, {84, 84}, {0, 120}, {-84, 84}, {-120, 0}, {-84, -84}},
    {{47, -111}, {111, -47}, {111, 47}, {47, 111}, {-47, 111}, {-111, 47}, {-111, -47}, {-47, -111}},
};

}  // namespace

bool MaxicodeFindRingCandidates() {
    auto& s = MaxicodeState;
    s.candidateCount = 0;
    s.candidates[0] = {};
    const std::int32_t w = BinaryImage.width / 2, h = BinaryImage.height / 2;
    if (BinaryImage.codes == nullptr || w < 128 || h < 120) return false;
    // The colour-change counters of the band's columns, in a row of their
    // own (the image itself stays as it is).
    std::vector<std::uint8_t> acc(static_cast<std::size_t>(w), 0);
    const std::int32_t left = kBorderCells, right = w - 1 - kBorderCells;
    std::uint8_t* const counts = acc.data();
    for (std::int32_t x = left; x <= right; ++x) counts[x] = lightBit(x, kBorderCells);
    const std::size_t stride = static_cast<std::size_t>(BinaryImage.width / 2);
    for (std::int32_t y = kBorderCells + 1; y <= h - 1 - kBorderCells; ++y) {
        // A counter's lowest bit is its column's last colour: a change of
        // colour adds one.
        const std::uint8_t* const row = BinaryImage.codes + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = left; x <= right; ++x)
            counts[x] = static_cast<std::uint8_t>(counts[x] + ((row[x] ^ counts[x]) & 1));
        counts[left] = lightBit(left, y);
        settleRightward(counts, left, right);
        counts[right] = lightBit(right, y);
        if (!settleLeftward(counts, left, right, static_cast<std::uint16_t>(y))) {
            s.candidateCount = 0;
            s.candidates[0] = {};
            return false;
        }
    }
    return s.candidateCount > 0;
}

bool MaxicodeSelectBullseye() {
    auto& s = MaxicodeState;
    std::int32_t bestTotal = 201;
    GeoPoint best;
    for (std::int32_t k = 0; k < s.candidateCount; ++k) {
        const MaxicodeCandidate& e = s.candidates[static_cast<std::size_t>(k)];
        if (e.row == 0 && e.column == 0 && e.count == 0) break;
        const GeoPoint start{2 * e.column, 2 * e.row};
        const GeoPoint m = midpoint(walkOrZero(start, -2048, 0), walkOrZero(start, 2048, 0));
        const GeoPoint c = midpoint(walkOrZero(m, 0, 2048), walkOrZero(m, 0, -2048));
        if (c.x == 0 || c.y == 0) break;
        std::int32_t total = 0;
        for (int d = 0; d < 8; ++d) total += directionScore(c, kCentreTest[d], kCentreTest[(d + 2) % 8]);
        if (total <= bestTotal) {
            bestTotal = total;
            best = c;
        }
    }
    if (bestTotal > 200) return false;
    s.centre = best;
    return true;
}

GeoPoint MaxicodeRayTransition(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, int n) {
    const std::int64_t dx = static_cast<std::int64_t>(x1) - x0, dy = static_cast<std::int64_t>(y1) - y0;
    const bool alongX = std::llabs(dx) >= std::llabs(dy);
    const std::int64_t steps = std::max(std::llabs(dx), std::llabs(dy));
    const std::int64_t limit = std::min<std::int64_t>(steps, std::max(BinaryImage.width, BinaryImage.height));
    const std::int64_t slope = steps == 0 ? 0 : ((alongX ? dy : dx) * 2048) / steps;
    const std::int64_t sign = (alongX ? dx : dy) < 0 ? -1 : 1;
    bool inside = false;
    std::uint8_t previous = 0;
    int changes = 0;
    for (std::int64_t i = 0; i <= limit; ++i) {
        const std::int64_t major = (alongX ? x0 : y0) + sign * i;
        const std::int64_t minor = (alongX ? y0 : x0) + ((i * slope) >> 11);
        const auto x = static_cast<std::int32_t>(alongX ? major : minor), y = static_cast<std::int32_t>(alongX ? minor : major);
        const std::uint8_t value = BinaryPixel(y, x);
        if (value == kPixelOutside) {
            if (inside) break;
            continue;
        }
        if (inside && value != previous && ++changes == n) return {x, y};
        inside = true;
        previous = value;
    }
    return {};
}

int MaxicodeRingPoints(int set) {
    auto& s = MaxicodeState;
    s.ringPointCount = 0;
    s.ringPoints = {};
    const GeoPoint c = s.centre;
    const std::int32_t w = BinaryImage.width, h = BinaryImage.height;
    auto insideBy = [&](std::int32_t margin) { return c.x > margin && c.x < w - margin && c.y > margin && c.y < h - margin; };
    int divisor = 1;
    if (!insideBy(120)) {
        if (!insideBy(60)) return 0;
        divisor = 2;
    }
    for (const GeoPoint& ray : kRays[set & 1]) {
        const GeoPoint end{c.x + ray.x / divisor, c.y + ray.y / divisor};
        if (end.x < 1 || end.y < 1 || end.x >= w || end.y >= h) continue;
        const GeoPoint p = MaxicodeRayTransition(c.x, c.y, end.x, end.y, 5);
        if (p.x == 0 || p.y == 0) continue;
        s.ringPoints[static_cast<std::size_t>(s.ringPointCount++)] = p;
    }
    return s.ringPointCount >= 5 ? s.ringPointCount : 0;
}

}  // namespace qdx
