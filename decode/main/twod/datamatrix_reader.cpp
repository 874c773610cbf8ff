// The Data Matrix reader: the two timing sides of one outline, the module
// counts and size taken from them, and the sequence of samplings, each
// followed by the grid decoder, over the first outline and a second one.
// Also the finder's loop over the candidates.
#include "twod/datamatrix_finder.h"

#include "twod/datamatrix_points.h"
#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "image/line_probes.h"
#include "twod/datamatrix_grid.h"
#include "twod/decode_2d.h"

#include <algorithm>
#include <cstdlib>

namespace qdx {

using dtm::Along;
using dtm::Chebyshev;
using dtm::Clamp32;

namespace {

DtmReaderWork gWork;

constexpr std::int32_t kTimingOffsets = 8;
constexpr std::int32_t kMinTimingRuns = 7;
constexpr std::int32_t kMinTimingCount = 7;
constexpr std::int32_t kMaxPairs = 500;
// The largest symbol the grid decoder reads is 120 x 120; a count that
// snaps above it is refused.
constexpr std::int32_t kLargestSize = 120;

constexpr std::array<std::int32_t, 25> kAcceptedCounts = {8,  10, 12, 14, 16, 18, 20, 22,  24,  28,  32,  36, 40,
                                                          44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};

// (to - from) * 2048 / length, a zero length giving a zero vector.
GeoPoint PerPixel(GeoPoint from, GeoPoint to, std::int32_t length) {
    if (length == 0) return {};
    return {Clamp32((static_cast<std::int64_t>(to.x) - from.x) * 2048 / length),
            Clamp32((static_cast<std::int64_t>(to.y) - from.y) * 2048 / length)};
}

struct SideLine {
    std::int32_t lastCount = 0;  // samples of the last line tried
    std::int32_t bestCount = 0;  // module count of the best line
};

// The best of eight lines from start and end shifted by -k shift: the one
// with the most even runs that still counts at least 7 modules.
bool BestTimingLine(GeoPoint start, GeoPoint end, GeoPoint shift, std::span<std::uint8_t> samples,
                    std::span<std::uint8_t> runs, SideLine* side) {
    std::int32_t bestDeviation = 100000, lastRuns = 0;
    bool found = false;
    for (std::int32_t k = 0; k < kTimingOffsets; ++k) {
        const GeoPoint from = Along(start, shift, -k), to = Along(end, shift, -k);
        const std::int32_t n = SamplePixelLine(from.x, from.y, to.x, to.y, samples);
        side->lastCount = n;
        Despeckle(samples, n);
        std::int32_t first = 0, runCount = 0, deviation = 0;
        LineRunLengths(samples, runs, &first, n, &runCount, &deviation);
        if (runCount < 2 || deviation > bestDeviation || runCount < kMinTimingRuns || runCount < lastRuns) continue;
        lastRuns = runCount;
        const std::int32_t count = CodeDtmCountModules(samples, n, runs, &first);
        if (count >= kMinTimingCount && count >= side->bestCount) {
            bestDeviation = deviation;
            side->bestCount = count;
            found = true;
        }
    }
    return found;
}

}  // namespace

bool CodeDtmSampleSequence(const DtmTimingBuffers& buffers, std::int32_t (*decode)()) {
    DtmOutlineState& o = DtmOutline;
    ++gWork.sequences;
    auto Attempt = [decode] {
        ++gWork.attempts;
        DtmMatrixRows = DtmOutline.M;
        DtmMatrixColumns = DtmOutline.N;
        return decode() != 0;
    };
    const std::span<const std::uint8_t> right(buffers.runs2), top(buffers.runs1);
    const bool firstChanges = o.first1 >= 2 && o.first2 >= 2;
    auto byTiming = [&](std::int32_t mode) {
        o.samplerMode = mode;
        CodeDtmSampleByTiming(right, top);
        return Attempt();
    };
    if (o.N < 25 || o.M < 25) {
        if (CodeDtmSampleSmall(o.A1) && Attempt()) return true;
        if (byTiming(0)) return true;
        if (firstChanges && byTiming(1)) return true;
        if (o.first2 >= 2 && o.first1 >= 2 && o.alternative != 0) {
            o.N = o.M = o.alternative;
            if (CodeDtmSampleSmall(o.A1) && Attempt()) return true;
            if (byTiming(0)) return true;
            if (byTiming(1)) return true;
        }
    }
    if (o.N >= 26 && firstChanges) {
        const std::int32_t size = o.N;
        o.samplerMode = 0;
        CodeDtmSampleLarge(right, top);
        if (Attempt()) return true;
        o.N = o.M = size;
        o.samplerMode = 1;
        CodeDtmSampleLarge(right, top);
        if (Attempt()) return true;
        if (o.alternative != 0) {
            o.N = o.M = o.alternative;
            CodeDtmSampleLarge(right, top);
            if (Attempt()) return true;
        }
    }
    return false;
}

namespace {

// Timing lines, grid vectors and size of the current outline: -1 when a
// timing side was not found, 0 when the size was refused, 1 when accepted.
int MeasureOutline(DtmTimingBuffers& buffers) {
    DtmOutlineState& o = DtmOutline;
    if (!CodeDtmTimingLines(o.A2, o.B2, o.D, buffers)) return -1;
    CodeDtmGridVectors(o.K, o.A1, o.B1, o.E);
    o.N = CodeDtmCountModules(buffers.samples1, buffers.count1, buffers.runs1, &o.first1);
    o.M = CodeDtmCountModules(buffers.samples2, buffers.count2, buffers.runs2, &o.first2);
    return CodeDtmValidateSize(&o.alternative) != 0 ? 1 : 0;
}

}  // namespace

DtmTimingBuffers::DtmTimingBuffers(std::int32_t lineBufferSize)
    : samples1(static_cast<std::size_t>(std::max(lineBufferSize, 1))),
      samples2(samples1.size()),
      runs1(samples1.size()),
      runs2(samples1.size()) {}

std::int32_t CodeDtmTimingLines(GeoPoint A2, GeoPoint B2, GeoPoint D, DtmTimingBuffers& buffers) {
    DtmOutlineState& o = DtmOutline;
    const GeoPoint s1 = PerPixel(o.K, o.B, Chebyshev(A2, D));
    const GeoPoint s2 = PerPixel(o.K, o.A, Chebyshev(B2, D));
    SideLine right, top;
    if (!BestTimingLine(o.B, D, s1, buffers.samples2, buffers.runs2, &right)) return 0;
    if (!BestTimingLine(o.A, D, s2, buffers.samples1, buffers.runs1, &top)) return 0;
    const std::int32_t h2 = top.bestCount ? top.lastCount / top.bestCount / 2 : 5;
    const std::int32_t h1 = right.bestCount ? right.lastCount / right.bestCount / 2 : 5;
    o.A1 = Along(o.A, s2, -h2);
    const GeoPoint topEnd = Along(D, s2, -h2);
    o.B1 = Along(o.B, s1, -h1);
    const GeoPoint rightEnd = Along(D, s1, -h1);
    buffers.count1 = SamplePixelLine(o.A1.x, o.A1.y, topEnd.x, topEnd.y, buffers.samples1);
    buffers.count2 = SamplePixelLine(o.B1.x, o.B1.y, rightEnd.x, rightEnd.y, buffers.samples2);
    o.E = IntersectLines(o.A1.x, o.A1.y, topEnd.x, topEnd.y, o.B1.x, o.B1.y, rightEnd.x, rightEnd.y);
    return 1;
}

void CodeDtmGridVectors(GeoPoint K, GeoPoint A1, GeoPoint B1, GeoPoint E) {
    DtmOutlineState& o = DtmOutline;
    const std::int32_t top = Chebyshev(A1, E), right = Chebyshev(B1, E);
    o.dAE = PerPixel(A1, E, top);
    o.dBE = PerPixel(B1, E, right);
    o.stepKA = PerPixel(K, A1, right);
    o.stepKB = PerPixel(K, B1, top);
}

std::int32_t CodeDtmCountModules(std::span<const std::uint8_t> samples, std::int32_t count, std::span<std::uint8_t> runs,
                                 std::int32_t* first) {
    std::int32_t runCount = 0, deviation = 0;
    *first = 0;
    LineRunLengths(samples, runs, first, count, &runCount, &deviation);
    runCount = std::min<std::int32_t>(runCount, static_cast<std::int32_t>(runs.size()));
    if (runCount < 2) return 0;
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < runCount; ++i) total += runs[static_cast<std::size_t>(i)];
    if (runCount >= BinaryImage.lineBufferSize) total = 0;

    const std::int32_t pairs = std::min(runCount - 1, kMaxPairs);
    auto pair = [&](std::int32_t i) {
        return static_cast<std::int64_t>(runs[static_cast<std::size_t>(i)]) + runs[static_cast<std::size_t>(i + 1)];
    };
    std::int64_t sum = 0, k = pairs;
    for (std::int32_t i = 0; i < pairs; ++i) sum += pair(i);
    const std::int64_t mean = sum / k, tolerance = sum / (3 * k);
    for (std::int32_t i = 0; i < pairs; ++i) {
        const std::int64_t p = pair(i);
        if (p < mean - tolerance - 1 || p > mean + tolerance + 1) sum -= p, --k;
    }
    if (sum <= 1) return 0;
    return Clamp32((2 * k * total - sum / 3) / sum);
}

std::int32_t CodeDtmValidateSize(std::int32_t* alternative) {
    DtmOutlineState& o = DtmOutline;
    *alternative = 0;
    if (o.N < 8 || o.M < 8) {
        o.N = o.M = 0;
        return 0;
    }
    std::int32_t v = std::max(o.N, o.M);
    const auto listed = std::find(kAcceptedCounts.begin(), kAcceptedCounts.end() - 1, v);
    if (listed != kAcceptedCounts.end() - 1) {
        *alternative = v - (v <= 24 ? 2 : v <= 52 ? 4 : v <= 104 ? 8 : 12);
    } else {
        for (std::size_t i = 0; i + 1 < kAcceptedCounts.size(); ++i) {
            const std::int32_t lo = kAcceptedCounts[i], hi = kAcceptedCounts[i + 1];
            if (lo < v && v <= hi) {
                const bool upper = hi - v <= v - lo;
                *alternative = upper ? lo : hi;
                v = upper ? hi : lo;
                break;
            }
        }
    }
    if (v < 8 || v > kLargestSize) {
        o.N = o.M = 0;
        *alternative = 0;
        return 0;
    }
    o.N = o.M = v;
    return 1;
}

namespace {

// The outlines of one candidate in their order, up to the second
// localisation fitted: the result of CodeDtmReadSymbol.
std::int32_t ReadOutlines(GeoPoint K, GeoPoint A, GeoPoint B, DtmTimingBuffers& buffers) {
    DtmOutlineState& o = DtmOutline;
    o = DtmOutlineState{};
    o.K = K, o.A = A, o.B = B;

    const bool legs = CodeDtmRefineLegs(1, 5) != 0;
    if (legs) CodeDtmFindFourthCorner();
    const GeoPoint D0 = o.D;
    // The outline from leg ends A'' and B'': its quadrilateral check, then
    // -1 when a timing side was not found, 0 when the size was refused, 1
    // when measured; *decoded when a sampling decoded.
    auto outline = [&](GeoPoint A2, GeoPoint B2, bool* decoded) {
        o.A = o.A2 = A2;
        o.B = o.B2 = B2;
        o.D = D0;
        CodeDtmRefineFourthCorner(&o.D, o.A2, o.B2);
        *decoded = false;
        if (!CheckQuadrilateral(o.K, o.A, o.D, o.B)) return -2;
        const int size = MeasureOutline(buffers);
        if (size > 0 && o.N != 0 && o.M != 0) *decoded = CodeDtmSampleSequence(buffers, CodeDtmDecodeGrid);
        return size;
    };
    if (!legs) return 1;
    const GeoPoint insideA = o.A2in, insideB = o.B2in;
    bool decoded = false;
    // An outline whose size was accepted but did not decode: its timing
    // sides' outer edges fitted through their dark modules give D, A and B
    // anew (at few points a module a point or two of error in D tilts the
    // timing line off its row). The state is kept for the next outline.
    auto fitted = [&] {
        const DtmOutlineState kept = o;
        GeoPoint D, A1, B1;
        bool read = false;
        if (DtmFitTimingEdges(&D, &A1, &B1)) {
            o.D = D, o.A = o.A2 = A1, o.B = o.B2 = B1;
            if (CheckQuadrilateral(o.K, o.A, o.D, o.B) && MeasureOutline(buffers) > 0 && o.N != 0 && o.M != 0) {
                // The same samplings, then with the module centres fitted
                // through the runs' centres.
                const DtmOutlineState measured = o;
                read = CodeDtmSampleSequence(buffers, CodeDtmDecodeGrid);
                if (!read) {
                    o = measured;
                    o.fittedRuns = true;
                    read = CodeDtmSampleSequence(buffers, CodeDtmDecodeGrid);
                }
            }
        }
        if (!read) o = kept;
        return read;
    };
    // The leg ends just past the timing sides first, then on their last
    // dark points, a step short: at few points a module, or at many, that
    // step decides where the timing lines run. The second localisation
    // starts from the latter.
    // Each outline whose size was accepted is tried again fitted, the
    // second localisation too.
    if (outline(o.A2, o.B2, &decoded) > 0 && !decoded && fitted()) return 1;
    if (decoded) return 1;
    const int size = outline(insideA, insideB, &decoded);
    if (decoded) return 1;
    if (size > 0 && fitted()) return 1;
    if (size == -2) return 1;
    if (size < 0) return 0;
    if (size == 0) return 1;

    GeoPoint D, A1, B1;
    if (!CodeDtmRelocate(&D, &A1, &B1)) return 1;
    o.D = D, o.A = A1, o.B = B1;
    if (!CheckQuadrilateral(o.K, o.A, o.D, o.B)) return 1;
    const int second = MeasureOutline(buffers);
    if (second < 0) return 0;
    if (second > 0 && o.N != 0 && o.M != 0 && !CodeDtmSampleSequence(buffers, CodeDtmDecodeGrid)) fitted();
    return 1;
}

// The outline of the four fitted outer edges, from the candidate as the
// finder gave it: with the runs of its timing lines, then with the runs
// its map lays across them (blur and noise break a line's runs where the
// map's module centres still read the timing pattern). It goes first: it
// holds the rows where the outlines through whole points lose them (a
// large symbol at few points a module reads through it alone), and its
// corners are those of the symbol's outer edges. True when it decoded.
bool ReadEdgeOutline(GeoPoint K, GeoPoint A, GeoPoint B, DtmTimingBuffers& buffers) {
    const std::int32_t laid = DtmEdgeOutline(K, A, B, buffers);
    if (laid == 0) return false;
    const DtmOutlineState kept = DtmOutline;
    if (laid == 1 && CodeDtmSampleSequence(buffers, CodeDtmDecodeGrid)) return true;
    DtmOutline = kept;
    DtmTimingRunsFromMap(buffers);
    return CodeDtmSampleSequence(buffers, CodeDtmDecodeGrid);
}

}  // namespace

const DtmReaderWork& DtmWorkDone() { return gWork; }
void ResetDtmWorkDone() { gWork = {}; }

std::int32_t CodeDtmReadSymbol(GeoPoint K, GeoPoint A, GeoPoint B) {
    ++gWork.candidates;
    Decode2DSuccess = 0;
    DtmTimingBuffers buffers(BinaryImage.lineBufferSize);
    if (ReadEdgeOutline(K, A, B, buffers)) return 1;
    return ReadOutlines(K, A, B, buffers);
}

std::int32_t DtmSymbolModules(std::int32_t n) {
    if (n >= 8 && n <= 24 && n % 2 == 0) return n + 2;
    if (n >= 28 && n <= 48 && n % 4 == 0) return n + 4;
    if (n >= 56 && n <= 96 && n % 8 == 0) return n + 8;
    if (n == 108 || n == 120 || n == 132) return n + 12;
    return 20;
}

std::int32_t CodeDtmDecode() {
    DtmCandidates candidates;
    if (CodeDtmFindCandidates(&candidates)) {
        for (std::int32_t i = 0; i < std::min(candidates.count, kDtmCandidatesRead) && Decode2DSuccess == 0; ++i) {
            const auto k = static_cast<std::size_t>(i);
            BinaryImage.polarity = candidates.polarity[k] == 1 ? 255 : 0;
            GeoPoint first = candidates.firstLeg[k], second = candidates.secondLeg[k];
            CodeDtmOrderLegs(candidates.corner[k], &first, &second);
            CodeDtmReadSymbol(candidates.corner[k], first, second);
        }
    }
    BinaryImage.polarity = 0;
    if (Decode2DSuccess == 0) return 0;

    LabelModuleCount = static_cast<std::uint32_t>(DtmSymbolModules(DtmMatrixRows));
    const DtmOutlineState& o = DtmOutline;
    const std::int32_t divisor = RegionZoomed ? 4 : 2;
    // A binarised point covers 1/divisor of a caller pixel: its centre,
    // rounded (a truncating division put every corner up to a pixel short).
    auto toCaller = [&](GeoPoint p) {
        auto axis = [&](std::int32_t v, std::int32_t origin) {
            const std::int64_t twice = 2 * static_cast<std::int64_t>(v) + 1 + divisor;
            const std::int64_t q = twice >= 0 ? twice / (2 * divisor) : -((-twice + 2 * divisor - 1) / (2 * divisor));
            return Clamp32(q + origin);
        };
        return GeoPoint{axis(p.x, RegionOrigin.x), axis(p.y, RegionOrigin.y)};
    };
    if (Label2D != nullptr) WriteLabelCorners(Label2D, LabelCorners{{toCaller(o.A), toCaller(o.D), toCaller(o.K), toCaller(o.B)}});
    return 1;
}

}  // namespace qdx
