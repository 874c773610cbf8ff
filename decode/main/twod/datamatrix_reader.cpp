// The Data Matrix reader: the two timing sides of one outline, the module
// counts and size taken from them, and the sequence of samplings, each
// followed by the grid decoder, over the first outline and a second one.
// Also the finder's loop over the candidates, which reads each symbol once:
// the finder hands on several corners of one symbol (the edge list breaks
// its legs into pieces, and each pair of pieces is a corner), and a symbol
// that does not decode along one of them does not decode along the others.
#include "twod/datamatrix_finder.h"

#include "twod/datamatrix_points.h"
#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "image/line_probes.h"
#include "twod/datamatrix_grid.h"
#include "twod/decode_2d.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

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
        // Walk and fill samples symbols of two regions a side only. At any
        // other size it would leave the matrix as the attempt before left
        // it, its dividers taken out once more, and decode that: no symbol
        // reads so, and the attempt would only cost a grid decode. The sizes
        // are left as its divider removal leaves them.
        auto byFill = [&](std::int32_t n) {
            o.N = o.M = n;
            o.samplerMode = 1;
            if (DtmLargeRegions(n) != 2) {
                if (DtmLargeRegions(n) > 1) o.N = o.M = n - 2 * DtmLargeRegions(n);
                return false;
            }
            CodeDtmSampleLarge(right, top);
            return Attempt();
        };
        if (byFill(size)) return true;
        if (o.alternative != 0 && byFill(o.alternative)) return true;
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

// What the reading of one frame has tried without a decode: the sampling
// sequences run, each by the fingerprint of everything it reads with the
// sizes it left, and the symbols read in full.
struct TriedSequence {
    std::uint64_t key = 0;
    DtmOutlineState outline;  // as the sequence found it
    std::uint8_t polarity = 0;
    std::int32_t N = 0, M = 0, samplerMode = 0;  // as it left them
};
struct TriedSymbol {
    std::uint8_t polarity = 0;
    GeoPoint K, A, B;     // the candidate's corner and leg ends as the finder gave them
    GeoPoint outlineK, outlineA, outlineB;  // the corner and leg ends of its edge outline
    double module = 0;    // points a module of the size counted; 0 when none was
    DtmFineCorners edge;  // the edge outline laid, when one was
};
struct FrameTries {
    std::vector<TriedSequence> sequences;
    std::vector<TriedSymbol> symbols;
};

// FNV-1a over the values a sampling sequence reads.
class Fingerprint {
public:
    template <typename T>
    void add(const T& value) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (const unsigned char b : bytes) hash_ = (hash_ ^ b) * 0x100000001b3ULL;
    }
    void add(GeoPoint p) { add(p.x), add(p.y); }
    void add(DtmFinePoint p) { add(p.x), add(p.y); }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Everything the samplers of a sequence read besides the image: the
// outline, its sizes and first changes, the fine corners, and the runs as
// far as any sampler reaches (one a module of the largest size, past the
// runs the last line held).
std::uint64_t SequenceKey(const DtmTimingBuffers& buffers) {
    const DtmOutlineState& o = DtmOutline;
    Fingerprint f;
    f.add(BinaryImage.polarity);
    for (const GeoPoint p : {o.K, o.A, o.B, o.D, o.A1, o.B1, o.E, o.dAE, o.dBE, o.stepKA, o.stepKB}) f.add(p);
    for (const std::int32_t v : {o.N, o.M, o.alternative, o.first1, o.first2, o.samplerMode}) f.add(v);
    f.add(o.fittedRuns);
    f.add(o.fine.set);
    if (o.fine.set) {
        f.add(o.fine.size);
        for (const DtmFinePoint p : {o.fine.A, o.fine.D, o.fine.B, o.fine.K, o.fine.A1, o.fine.E}) f.add(p);
    }
    const std::size_t reach = static_cast<std::size_t>(std::max({o.N, o.M, o.alternative, o.fine.size, 0})) + 2;
    for (const auto* runs : {&buffers.runs1, &buffers.runs2})
        for (std::size_t i = 0; i < std::min(reach, runs->size()); ++i) f.add((*runs)[i]);
    return f.value();
}

// An outline through whole points within a point of one sampled before,
// at the same sizes and first changes: its sampling lines run within a
// point of that one's (a quarter module at the four points a module the
// region is enlarged to), and the reader's other outlines already try the
// steps that matter.
bool NearOutline(const DtmOutlineState& a, const TriedSequence& t) {
    const DtmOutlineState& b = t.outline;
    if (a.fine.set || b.fine.set || t.polarity != BinaryImage.polarity) return false;
    if (a.N != b.N || a.M != b.M || a.alternative != b.alternative || a.first1 != b.first1 || a.first2 != b.first2 ||
        a.fittedRuns != b.fittedRuns)
        return false;
    const std::pair<GeoPoint, GeoPoint> points[] = {{a.K, b.K}, {a.A, b.A}, {a.B, b.B}, {a.D, b.D},
                                                    {a.A1, b.A1}, {a.B1, b.B1}, {a.E, b.E}};
    return std::all_of(std::begin(points), std::end(points), [](const auto& p) { return Chebyshev(p.first, p.second) <= 1; });
}

// The sampling sequence over the current outline with the grid decoder,
// once for each outline in a frame: the outlines of one candidate often
// come out alike, to the point or within one, and a sequence that samples
// the same modules as one before fails as that one did. A sequence not
// run leaves the sizes as the one before left them.
bool SampleSequenceOnce(const DtmTimingBuffers& buffers, FrameTries& tries) {
    DtmOutlineState& o = DtmOutline;
    const std::uint64_t key = SequenceKey(buffers);
    for (const TriedSequence& t : tries.sequences) {
        if (t.key != key && !NearOutline(o, t)) continue;
        ++gWork.repeated;
        o.N = t.N, o.M = t.M, o.samplerMode = t.samplerMode;
        return false;
    }
    const DtmOutlineState found = o;
    if (CodeDtmSampleSequence(buffers, CodeDtmDecodeGrid)) return true;
    tries.sequences.push_back({key, found, BinaryImage.polarity, o.N, o.M, o.samplerMode});
    return false;
}

// Points a module of a size value counted on an outline whose longer leg
// is `side` points long.
double ModulePitch(double side, std::int32_t size) {
    const std::int32_t modules = size <= 24 ? size + 2 : size;
    return modules > 0 ? side / modules : 0;
}

double Distance(DtmFinePoint a, DtmFinePoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// How far p lies from the ray from `from` through `to`; infinite behind
// `from`.
double OffRay(GeoPoint p, GeoPoint from, GeoPoint to) {
    const double dx = to.x - from.x, dy = to.y - from.y, length = std::hypot(dx, dy);
    const double px = p.x - from.x, py = p.y - from.y;
    if (length == 0 || px * dx + py * dy <= 0) return HUGE_VAL;
    return std::abs(dx * py - dy * px) / length;
}

// A candidate whose corner lies near the corner of a symbol read in full
// and whose legs run as near along that one's legs: the same corner of the
// same symbol, found on other pieces of its legs. Where the edge outline
// was laid on that symbol its corner and legs, fitted on the outer edges,
// are known well, and "near" is a module and a half: the finder's pieces
// may be the legs' inner edges, a module inside, and a short piece's
// direction is a degree or two off. Else near is within a module of the
// finder's own corner and legs, and those of the first outline laid.
bool SameCorner(GeoPoint K, GeoPoint A, GeoPoint B, const TriedSymbol& t) {
    if (t.module <= 0 || t.polarity != BinaryImage.polarity) return false;
    const double near = (t.edge.set ? 1.5 : 1.0) * t.module;
    auto along = [&](GeoPoint p, GeoPoint end, GeoPoint outlineEnd) {
        return std::min(OffRay(p, t.K, end), t.edge.set ? OffRay(p, t.outlineK, outlineEnd) : HUGE_VAL) <= near;
    };
    const std::int32_t corner = std::min(Chebyshev(K, t.K), t.edge.set ? Chebyshev(K, t.outlineK) : INT32_MAX);
    return corner <= near && along(A, t.A, t.outlineA) && along(B, t.B, t.outlineB);
}

// An edge outline whose corners all lie within three quarters of a module
// of one laid on a symbol read in full, at the same size: that symbol
// again (the corners are fitted to fractions of a point).
bool SameEdgeOutline(const DtmFineCorners& e, const TriedSymbol& t) {
    if (!e.set || !t.edge.set || e.size != t.edge.size || t.polarity != BinaryImage.polarity) return false;
    const double tolerance = 0.75 * t.module;
    return Distance(e.A, t.edge.A) <= tolerance && Distance(e.D, t.edge.D) <= tolerance &&
           Distance(e.B, t.edge.B) <= tolerance && Distance(e.K, t.edge.K) <= tolerance;
}

// The outlines of one candidate in their order, up to the second
// localisation fitted: the result of CodeDtmReadSymbol. The first size
// counted goes to `symbol`.
std::int32_t ReadOutlines(GeoPoint K, GeoPoint A, GeoPoint B, DtmTimingBuffers& buffers, FrameTries& tries,
                          TriedSymbol& symbol) {
    DtmOutlineState& o = DtmOutline;
    o = DtmOutlineState{};
    o.K = K, o.A = A, o.B = B;
    auto measure = [&] {
        const int size = MeasureOutline(buffers);
        if (size > 0 && symbol.module == 0)
            symbol.module = ModulePitch(std::max(Chebyshev(o.K, o.A), Chebyshev(o.K, o.B)), o.N);
        return size;
    };
    auto sequence = [&] { return SampleSequenceOnce(buffers, tries); };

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
        const int size = measure();
        if (size > 0 && o.N != 0 && o.M != 0) *decoded = sequence();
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
            if (CheckQuadrilateral(o.K, o.A, o.D, o.B) && measure() > 0 && o.N != 0 && o.M != 0) {
                // The same samplings, then with the module centres fitted
                // through the runs' centres.
                const DtmOutlineState measured = o;
                read = sequence();
                if (!read) {
                    o = measured;
                    o.fittedRuns = true;
                    read = sequence();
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
    const int second = measure();
    if (second < 0) return 0;
    if (second > 0 && o.N != 0 && o.M != 0 && !sequence()) fitted();
    return 1;
}

// The outline of the four fitted outer edges, from the candidate as the
// finder gave it: with the runs of its timing lines, then with the runs
// its map lays across them (blur and noise break a line's runs where the
// map's module centres still read the timing pattern). It goes first: it
// holds the rows where the outlines through whole points lose them (a
// large symbol at few points a module reads through it alone), and its
// corners are those of the symbol's outer edges. True when it decoded.
bool ReadEdgeOutline(GeoPoint K, GeoPoint A, GeoPoint B, DtmTimingBuffers& buffers, FrameTries& tries,
                     TriedSymbol& symbol, bool* again) {
    const std::int32_t laid = DtmEdgeOutline(K, A, B, buffers);
    if (laid == 0) return false;
    const DtmFineCorners& fine = DtmOutline.fine;
    for (const TriedSymbol& t : tries.symbols) *again = *again || SameEdgeOutline(fine, t);
    if (*again) return false;
    symbol.edge = fine;
    auto whole = [](DtmFinePoint p) { return GeoPoint{Clamp32(std::llround(p.x)), Clamp32(std::llround(p.y))}; };
    symbol.outlineK = whole(fine.K), symbol.outlineA = whole(fine.A), symbol.outlineB = whole(fine.B);
    symbol.module = std::max(Distance(fine.A, fine.K), Distance(fine.B, fine.K)) / fine.size;
    const DtmOutlineState kept = DtmOutline;
    if (laid == 1 && SampleSequenceOnce(buffers, tries)) return true;
    DtmOutline = kept;
    DtmTimingRunsFromMap(buffers);
    return SampleSequenceOnce(buffers, tries);
}

// One candidate through the edge outline and the reader's own outlines,
// unless it is the corner of a symbol read before in this frame; a
// symbol read in full without a decode joins `tries`.
std::int32_t ReadCandidate(GeoPoint K, GeoPoint A, GeoPoint B, FrameTries& tries) {
    Decode2DSuccess = 0;
    for (const TriedSymbol& t : tries.symbols) {
        if (!SameCorner(K, A, B, t)) continue;
        ++gWork.passedOver;
        return 1;
    }
    TriedSymbol symbol{BinaryImage.polarity, K, A, B, K, A, B, 0, {}};
    DtmTimingBuffers buffers(BinaryImage.lineBufferSize);
    bool again = false;
    const bool read = ReadEdgeOutline(K, A, B, buffers, tries, symbol, &again);
    if (again) {
        ++gWork.passedOver;
        return 1;
    }
    ++gWork.candidates;
    if (read) return 1;
    const std::int32_t result = ReadOutlines(K, A, B, buffers, tries, symbol);
    if (Decode2DSuccess == 0) tries.symbols.push_back(symbol);
    return result;
}

}  // namespace

const DtmReaderWork& DtmWorkDone() { return gWork; }
void ResetDtmWorkDone() { gWork = {}; }

std::int32_t CodeDtmReadSymbol(GeoPoint K, GeoPoint A, GeoPoint B) {
    FrameTries tries;
    return ReadCandidate(K, A, B, tries);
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
    FrameTries tries;
    if (CodeDtmFindCandidates(&candidates)) {
        for (std::int32_t i = 0; i < std::min(candidates.count, kDtmCandidatesRead) && Decode2DSuccess == 0; ++i) {
            const auto k = static_cast<std::size_t>(i);
            BinaryImage.polarity = candidates.polarity[k] == 1 ? 255 : 0;
            GeoPoint first = candidates.firstLeg[k], second = candidates.secondLeg[k];
            CodeDtmOrderLegs(candidates.corner[k], &first, &second);
            ReadCandidate(candidates.corner[k], first, second, tries);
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
