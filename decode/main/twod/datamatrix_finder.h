// Data Matrix in images: the finder that ranks L-shaped corners of the
// edge list, the outline of one candidate (legs, fourth corner, a second
// localisation) and the reader that derives the size from the two timing
// sides and samples the modules into ModuleMatrix for CodeDtmDecodeGrid.
//
// Coordinates are pixels of the binarised image (BinaryImage); directions
// are unit steps in 1/2048 pixel (geometry.h). The outline of the symbol:
// K the outer corner of the L, A and B the far ends of its two legs (leg A
// runs up the left side of an upright symbol, leg B along the bottom), D
// the corner opposite K.
#pragma once

#include "image/geometry.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qdx {

// The finder looks at this many edge segments and keeps as many corners;
// the decoder reads at most kDtmCandidatesRead of them.
inline constexpr int kDtmSegmentsExamined = 125;
inline constexpr int kDtmCandidateMax = 125;
inline constexpr int kDtmCandidatesRead = 8;
// Leg ends of a corner lie more than this apart in x or y (binarised
// pixels): smaller symbols are never candidates.
inline constexpr std::int32_t kDtmLegEndSpread = 90;

// Candidates best first: corner, the end of each leg, and the polarity
// (1: light symbol on dark ground).
struct DtmCandidates {
    std::array<GeoPoint, kDtmCandidateMax> corner{}, firstLeg{}, secondLeg{};
    std::array<std::uint8_t, kDtmCandidateMax> polarity{};
    std::int32_t count = 0;
};

// The measures that rank one corner.
struct DtmCandidateScore {
    std::int32_t transitions = 0;  // light/dark changes on the three probe lines
    std::int32_t balance = 0;      // 0..4
    std::int32_t transitionClass = 0;  // 0, 2 or 4
    std::int32_t centrality = 0;   // 0..2
    std::int32_t ends = 0;         // 0..2
    std::int32_t total = 0;
    std::uint8_t polarity = 0;
};

// Joins, pairs and ranks the segments of DtmEdgeSegments (which it
// rewrites: filtered and joined segments). 1 when a candidate was found.
std::int32_t CodeDtmFindCandidates(DtmCandidates* out);
DtmCandidateScore CodeDtmCandidateMeasures(GeoPoint corner, GeoPoint firstLeg, GeoPoint secondLeg);
// 0..4 from the squared leg lengths.
std::int32_t CodeDtmLegBalance(std::int64_t d1, std::int64_t d2);
// Exchanges the leg ends when the first leg lies about +90 degrees from
// the second, so that the first becomes leg A. True when exchanged.
bool CodeDtmOrderLegs(GeoPoint corner, GeoPoint* first, GeoPoint* second);

// A point to fractions of a point.
struct DtmFinePoint {
    double x = 0, y = 0;
};
// The edge outline's symbol size and its corners to fractions of a point
// (A top left, D top right, B bottom right, K bottom left), with A', the
// top timing line's start on the left edge, and E, the top-right module's
// centre. Where they are set the samplers lay their lines through them:
// at four points a module a corner rounded to a whole point moves a line
// by an eighth of a module, and the lines laid between K and A' by up to
// a quarter.
struct DtmFineCorners {
    bool set = false;
    int size = 0;
    DtmFinePoint A, D, B, K, A1, E;
};

// The outline and grid of the candidate being read.
struct DtmOutlineState {
    GeoPoint K, A, B, D;
    GeoPoint A2, B2;          // A'', B'': just outside the symbol beyond the leg ends
    GeoPoint A2in, B2in;      // the same on the last dark point of each timing side
    GeoPoint uA, uB;          // leg directions
    GeoPoint A1, B1, E;       // A', B': starts of the timing lines; E where they cross
    GeoPoint dAE, dBE, stepKA, stepKB;
    std::int32_t N = 0, M = 0;  // modules counted along the top row and the right column
    std::int32_t alternative = 0;
    std::int32_t first1 = 0, first2 = 0;  // first dark-to-light change of each timing line
    std::int32_t samplerMode = 0;
    // The run-guided samplers take the module centres from a projective
    // progression fitted through the runs' centres instead of the centres
    // themselves.
    bool fittedRuns = false;
    DtmFineCorners fine;
};
extern DtmOutlineState DtmOutline;

// The reader's four work buffers, of the line-buffer size: the samples and
// runs of the top row (1) and of the right column (2).
struct DtmTimingBuffers {
    explicit DtmTimingBuffers(std::int32_t lineBufferSize);
    std::vector<std::uint8_t> samples1, samples2, runs1, runs2;
    std::int32_t count1 = 0, count2 = 0;
};

// Reads one candidate; 0 when a timing side was not found, else 1 (the
// success flag tells whether it decoded). CodeDtmDecode reads its
// candidates through the same steps, but passes over those on a symbol an
// earlier candidate of the frame read in full.
std::int32_t CodeDtmReadSymbol(GeoPoint K, GeoPoint A, GeoPoint B);
std::int32_t CodeDtmRefineLegs(std::int32_t windowStart, std::int32_t windowEnd);
void CodeDtmFindFourthCorner();
void CodeDtmRefineFourthCorner(GeoPoint* D, GeoPoint A2, GeoPoint B2);
std::int32_t CodeDtmRelocate(GeoPoint* D, GeoPoint* A, GeoPoint* B);
// The outer edges of the two timing sides fitted through the edges of
// their dark modules, probed across each side from the current outline
// and the counted size (N, M): D where they meet, A and B where they meet
// the legs. 0 when a side gave too few edge points.
std::int32_t DtmFitTimingEdges(GeoPoint* D, GeoPoint* A, GeoPoint* B);
// The outline tried first on a candidate, before the reader's own (from
// its corner K and leg ends A, B as the finder gave them): the four outer
// edges fitted through probes from outside the symbol, the size whose
// finder and timing pattern the projective map of their corners reads
// best, and the timing lines through that map's module centres, sampled
// into `buffers` with their runs and first changes. Sets the whole
// outline state, N, M, fitted runs and the fine corners. 0 when an edge
// or the size was not found, 1 when each timing line gives a run a
// module, 2 when a line's runs are broken (blur or noise).
std::int32_t DtmEdgeOutline(GeoPoint K, GeoPoint A, GeoPoint B, DtmTimingBuffers& buffers);
// The runs of the edge outline's timing lines as its map lays the module
// boundaries across them, in place of the runs sampled.
void DtmTimingRunsFromMap(DtmTimingBuffers& buffers);

// Reads both timing sides from the current K, A, B; A2, B2 give the side
// lengths. Sets A1, B1 and E; the buffers get the two timing lines.
std::int32_t CodeDtmTimingLines(GeoPoint A2, GeoPoint B2, GeoPoint D, DtmTimingBuffers& buffers);
void CodeDtmGridVectors(GeoPoint K, GeoPoint A1, GeoPoint B1, GeoPoint E);
// The module count of one timing line (0 when it cannot be counted); its
// runs go to `runs` and the first change's index to *first.
std::int32_t CodeDtmCountModules(std::span<const std::uint8_t> samples, std::int32_t count, std::span<std::uint8_t> runs,
                                 std::int32_t* first);
// Snaps N and M to a symbol size; 1 when accepted.
std::int32_t CodeDtmValidateSize(std::int32_t* alternative);

std::int32_t CodeDtmSampleSmall(GeoPoint A1);
std::int32_t CodeDtmSampleByTiming(std::span<const std::uint8_t> rightRuns, std::span<const std::uint8_t> topRuns);
std::int32_t CodeDtmSampleLarge(std::span<const std::uint8_t> rightRuns, std::span<const std::uint8_t> topRuns);
// Data regions a side for the large-symbol sampler at size value n (every
// module between the outer edges counted): 1, 2, 4 or 6.
std::int32_t DtmLargeRegions(std::int32_t n);

// The samplings of one outline in their order (small symbols by pitch,
// by the timing runs, by walk and fill, then at the alternative size;
// large symbols by runs and by fill), each followed by `decode` (the grid
// decoder) over N x M, until one decodes. True when one did.
bool CodeDtmSampleSequence(const DtmTimingBuffers& buffers, std::int32_t (*decode)());

// The symbol size for the mapping size the reader left.
std::int32_t DtmSymbolModules(std::int32_t mapping);

// The reader's work since the last reset, for tests and the benchmark
// (which frame drives it to its bound): candidates read, sampling
// sequences run (one for each outline whose size was accepted) and
// sampling attempts, each followed by the grid decoder; candidates passed
// over as corners of a symbol read before in the frame, and sequences not
// run again because one before had the same inputs.
struct DtmReaderWork {
    std::uint32_t candidates = 0, sequences = 0, attempts = 0;
    std::uint32_t passedOver = 0, repeated = 0;
};
const DtmReaderWork& DtmWorkDone();
void ResetDtmWorkDone();

// The Data Matrix entry of the 2D dispatcher: the success flag.
std::int32_t CodeDtmDecode();

}  // namespace qdx
