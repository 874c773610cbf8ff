// Sampling exactness: zint symbols drawn on a canvas under known affine and
// perspective transforms at 4 to 16 points of the binarised image a module
// (2 to 8 camera pixels on a region taken as it is, half that on an
// enlarged one); from the transform's
// corners the reader lays its outline and timing lines, and every sampler
// must give the symbol's mapping matrix bit for bit, also where the large
// sampler takes 2, 4 or 6 region dividers out per side. A sweep of
// generated placements at 4 to 8 points a module holds every square size.
#include "dtm_canvas.h"
#include "dtm_peers.h"

#include "image/line_probes.h"
#include "twod/datamatrix_finder.h"
#include "twod/datamatrix_grid.h"
#include "twod/module_matrix.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

struct Placement {
    int version;  // zint's square size number
    double pitch, degrees, keystone;
    // The finder's legs end this share of the side from the corner K (the
    // edge list may split a long edge and give only its part near K).
    double legA = 1, legB = 1;
};

testbench::ModuleGrid ZintSquare(int version) {
    ScratchDir dir;
    const std::string dump = RunPeer("zint -b 71 --square --vers=" + std::to_string(version) + " --dump -i " +
                                     dir.file("in", version <= 2 ? std::string("123") : "Sampled " + std::to_string(version)))
                                 .out;
    testbench::ModuleGrid symbol;
    std::string error;
    EXPECT_TRUE(testbench::ParseSymbolText(dump, symbol, error)) << error;
    return symbol;
}

// The modules the last sampling got wrong; `map` draws them (X).
int Mismatches(const testbench::ModuleGrid& mapping, std::string* map) {
    int wrong = 0;
    for (int r = 0; r < mapping.rows; ++r) {
        for (int c = 0; c < mapping.columns; ++c) {
            const bool bad = ModuleMatrixGet(r, c) == (mapping.at(r, c) ? 1 : 0);
            wrong += bad;
            *map += bad ? 'X' : '.';
        }
        *map += '\n';
    }
    return wrong;
}

// The outlines the reader lays, in its order: from the leg ends the
// fourth-corner search left (just past the timing sides, or on their last
// dark points), each also with its timing sides' outer edges fitted, and
// there with the module centres fitted through the runs; then the edge
// outline, with the runs of its timing lines and with the runs of its map.
struct Outline {
    bool insideEnds, fittedEdges, fittedRuns;
    bool edges = false, mapRuns = false;
};
constexpr Outline kOutlines[] = {{false, false, false}, {false, true, false}, {false, true, true},
                                 {true, false, false},  {true, true, false},  {true, true, true},
                                 {false, false, true, true, false}, {false, false, true, true, true}};

std::string OutlineName(const Outline& outline) {
    if (outline.edges) return outline.mapRuns ? "edge outline, runs of its map" : "edge outline";
    return std::string(outline.insideEnds ? "inner" : "outer") + " leg ends" +
           (outline.fittedEdges ? ", fitted timing edges" : "") + (outline.fittedRuns ? ", fitted runs" : "");
}

// What the samplers of one outline gave: no failures when each sampler
// that applies gave the mapping matrix bit for bit; `fillOnly` when the
// walk-and-fill sampler alone missed.
struct Sampled {
    std::string failures;
    bool fillOnly = false;
};

Sampled SampleAll(const DtmTimingBuffers& buffers, bool affine, int n, const testbench::ModuleGrid& mapping);

// Lays one outline and runs every sampler that applies.
Sampled SampleOutline(const Outline& outline, const SymbolPlacement& where, const Placement& pl, int n,
                      const testbench::ModuleGrid& mapping) {
    const bool insideEnds = outline.insideEnds;
    DtmOutlineState& o = DtmOutline;
    o = {};
    o.K = where.point(0, n);
    o.A = where.point(0, n - n * pl.legA);
    o.B = where.point(n * pl.legB, n);
    DtmTimingBuffers buffers(BinaryImage.lineBufferSize);
    if (outline.edges) {
        const int laid = DtmEdgeOutline(o.K, o.A, o.B, buffers);
        if (laid == 0) return {"no edge outline"};
        if (laid == 2 && !outline.mapRuns) return {"edge outline: timing runs broken"};
        if (outline.mapRuns) DtmTimingRunsFromMap(buffers);
        if (o.N != (n <= 26 ? n - 2 : n)) return {"edge outline: size " + std::to_string(o.N) + " wrong"};
        return SampleAll(buffers, pl.keystone == 0, n, mapping);
    }
    if (CodeDtmRefineLegs(1, 5) != 1) return {"legs not refined"};
    CodeDtmFindFourthCorner();
    if (insideEnds) o.A2 = o.A2in, o.B2 = o.B2in;
    o.A = o.A2;
    o.B = o.B2;
    CodeDtmRefineFourthCorner(&o.D, o.A2, o.B2);
    if (CheckQuadrilateral(o.K, o.A, o.D, o.B) != 1) return {"quadrilateral refused"};
    auto measure = [&]() -> std::string {
        if (CodeDtmTimingLines(o.A2, o.B2, o.D, buffers) != 1) return "no timing lines";
        CodeDtmGridVectors(o.K, o.A1, o.B1, o.E);
        o.N = CodeDtmCountModules(buffers.samples1, buffers.count1, buffers.runs1, &o.first1);
        o.M = CodeDtmCountModules(buffers.samples2, buffers.count2, buffers.runs2, &o.first2);
        const int counted = o.N;
        if (CodeDtmValidateSize(&o.alternative) != 1 || o.N != (n <= 26 ? n - 2 : n))
            return "size " + std::to_string(counted) + " refused or wrong";
        return {};
    };
    if (std::string error = measure(); !error.empty()) return {error};
    if (outline.fittedEdges) {
        GeoPoint D, A, B;
        if (DtmFitTimingEdges(&D, &A, &B) != 1) return {"timing edges not fitted"};
        o.D = D, o.A = o.A2 = A, o.B = o.B2 = B;
        if (CheckQuadrilateral(o.K, o.A, o.D, o.B) != 1) return {"fitted quadrilateral refused"};
        if (std::string error = measure(); !error.empty()) return {"fitted edges: " + error};
    }
    o.fittedRuns = outline.fittedRuns;
    return SampleAll(buffers, pl.keystone == 0, n, mapping);
}

Sampled SampleAll(const DtmTimingBuffers& buffers, bool affine, int n, const testbench::ModuleGrid& mapping) {
    DtmOutlineState& o = DtmOutline;
    if (o.first1 < 2 || o.first2 < 2) return {"first change at sample 0 or 1"};
    Sampled result{{}, true};
    auto check = [&](const std::string& sampler, bool fill) {
        std::string map;
        const int wrong = Mismatches(mapping, &map);
        if (wrong == 0) return;
        result.failures += sampler + ": " + std::to_string(wrong) + " wrong modules (X)\n" + map;
        result.fillOnly = result.fillOnly && fill;
    };
    if (n <= 26) {
        // The pitch grid is affine: it holds only where the symbol is.
        if (affine) {
            ModuleMatrixClear();
            if (CodeDtmSampleSmall(o.A1) != 1) {
                result.failures += "small-symbol sampler refused\n";
                result.fillOnly = false;
            } else {
                check("small-symbol sampler", false);
            }
        }
        for (const int mode : {0, 1}) {
            ModuleMatrixClear();
            o.samplerMode = mode;
            CodeDtmSampleByTiming(buffers.runs2, buffers.runs1);
            check("timing sampler, mode " + std::to_string(mode), mode == 1);
        }
        if (result.failures.empty()) result.fillOnly = false;
        return result;
    }
    for (const int mode : {0, 1}) {
        const int regions = n < 32 ? 1 : n < 56 ? 2 : n <= 104 ? 4 : 6;
        if (mode == 1 && regions != 2) continue;  // mode 1 fills only four regions
        ModuleMatrixClear();
        o.N = o.M = n;
        o.samplerMode = mode;
        CodeDtmSampleLarge(buffers.runs2, buffers.runs1);
        if (o.N != mapping.rows)
            result.failures += "divider removal left " + std::to_string(o.N) + " modules\n", result.fillOnly = false;
        check("large-symbol sampler, mode " + std::to_string(mode) + ", " + std::to_string(regions) + " regions",
              mode == 1);
    }
    if (result.failures.empty()) result.fillOnly = false;
    return result;
}

class DtmSampling : public ::testing::TestWithParam<Placement> {};

// The reader lays the next outline when one does not decode: one of them
// must sample exactly.
TEST_P(DtmSampling, EverySamplerGivesTheMappingMatrixBitForBit) {
    REQUIRE_PEER("zint");
    const Placement pl = GetParam();
    const auto symbol = ZintSquare(pl.version);
    testbench::ModuleGrid mapping;
    std::string error;
    ASSERT_TRUE(testbench::DtmMappingMatrix(symbol, mapping, error)) << error;
    const int n = symbol.rows;
    const int side = static_cast<int>(n * pl.pitch * 1.45) + 40;
    BinaryCanvas canvas(side, side);
    const SymbolPlacement where = PlaceSymbol(n, n, pl.pitch, (side - n * pl.pitch) / 2, (side - n * pl.pitch) / 2,
                                              pl.degrees, pl.keystone);
    canvas.draw(symbol, where);
    canvas.install();

    std::string failures;
    for (const Outline& outline : kOutlines) {
        const Sampled sampled = SampleOutline(outline, where, pl, n, mapping);
        if (sampled.failures.empty()) return;
        failures += OutlineName(outline) + ":\n" + sampled.failures + "\n";
    }
    ADD_FAILURE() << failures;
}

INSTANTIATE_TEST_SUITE_P(
    Placements, DtmSampling,
    ::testing::Values(Placement{1, 8, 33, 0}, Placement{1, 8, 200, 0.06}, Placement{3, 7, 33, 0},
                      Placement{3, 8, 200, 0.06}, Placement{5, 6, 33, 0}, Placement{5, 8, 0, 0.06},
                      Placement{8, 7, 33, 0}, Placement{8, 8, 200, 0.06}, Placement{9, 7, 33, 0},
                      Placement{9, 8, 33, 0.06}, Placement{10, 7, 200, 0}, Placement{10, 8, 0, 0.06},
                      Placement{14, 8, 33, 0}, Placement{14, 7, 200, 0}, Placement{16, 6, 33, 0.06},
                      Placement{16, 7, 33, 0}, Placement{21, 5, 0, 0.06}, Placement{21, 5, 200, 0.06},
                      // 8 points and more: 2 camera pixels a module and more
                      // on an enlarged region, 4 and more on one that is not.
                      Placement{1, 12, 0, 0}, Placement{5, 16, 33, 0}, Placement{9, 10, 300, 0.06},
                      Placement{11, 10, 33, 0.06}, Placement{14, 9, 137, 0.06}, Placement{11, 16, 90, 0.06},
                      Placement{16, 12, 0, 0}, Placement{16, 16, 137, 0.06}, Placement{20, 10, 33, 0},
                      Placement{22, 8, 0, 0}, Placement{22, 9, 90, 0},
                      // 64 x 64 at 8 points turned a little: the walks to
                      // the timing sides' ends stop points up the side, and
                      // the rows laid from there tilted.
                      Placement{16, 8, 7, 0}, Placement{16, 8, 196, 0}, Placement{16, 8, 280, 0},
                      // 64 x 64 and larger in perspective at 10 points a
                      // module and more: the walk along the first side
                      // found clear stopped 50 points on, short of the
                      // corner the keystone moves in.
                      Placement{16, 16, 0, 0.08}, Placement{18, 12, 33, 0.08}, Placement{20, 12, 137, 0.08},
                      Placement{22, 10, 200, 0.08},
                      // The finder's leg ends a quarter or a third of the
                      // side from K: the walk along the leg to the side's
                      // end, and the legs' directions, come from there.
                      Placement{16, 8, 17, 0, 0.25, 1}, Placement{12, 6, 200, 0, 1, 0.3},
                      Placement{14, 10, 24, 0.06, 0.3, 0.35},
                      // 64 x 64 at 6 points turned 3 degrees: D a point or
                      // two in leads the right timing line off its column
                      // at the top; the fitted timing edges lay it back.
                      Placement{16, 6, 3, 0}),
    [](const ::testing::TestParamInfo<Placement>& info) {
        const Placement& p = info.param;
        return "v" + std::to_string(p.version) + "_pitch" + std::to_string(static_cast<int>(p.pitch)) + "_deg" +
               std::to_string(static_cast<int>(p.degrees < 0 ? 360 + p.degrees : p.degrees)) +
               (p.keystone > 0 ? "_perspective" : "") + (p.legA < 1 || p.legB < 1 ? "_shortlegs" : "");
    });

}  // namespace
}  // namespace qdx::testing

namespace qdx::testing {
namespace {

struct SweepCase {
    Placement placement;
    double dx, dy;  // sub-point offsets of the symbol's place
};

// `count` placements a square size at `pitch` points a module, from a
// fixed seed: turns all round, sub-point offsets, and every second one
// with a keystone of 0.03 to 0.08.
std::vector<SweepCase> SweepCases(int pitch, int count) {
    std::vector<SweepCase> out;
    std::uint32_t seed = 12345u + 7919u * static_cast<std::uint32_t>(pitch);
    auto next = [&] { return ((seed = seed * 1103515245u + 12345u) >> 8) & 0xFFFF; };
    for (int version = 1; version <= 22; ++version) {
        for (int k = 0; k < count; ++k) {
            const double degrees = next() % 360;
            const double keystone = k % 2 ? 0.03 + (next() % 6) * 0.01 : 0;
            const double dx = (next() % 100) / 100.0, dy = (next() % 100) / 100.0;
            out.push_back({{version, static_cast<double>(pitch), degrees, keystone}, dx, dy});
        }
    }
    return out;
}

// Rows the walk-and-fill sampler divides evenly at once: all of a small
// symbol's, half of a large one's with two regions a side (0: it fills
// none).
int FilledRows(int n) { return n <= 26 ? n - 1 : n >= 32 && n < 56 ? n / 2 : 0; }

// A sweep of placements at 4 to 8 points a module over every square size
// the reader takes (placements whose leg ends lie within 90 points of
// each other are left out: the finder never takes them). One of the
// reader's outlines must sample each bit for bit with every sampler that
// applies. The walk-and-fill sampler divides the rows evenly between four
// module centres, where a keystone k spaces them in perspective: of s rows
// filled at once the middle one lies about s k / 4 modules off, so the
// fill is held to the matrix only where that stays within a quarter of a
// module (the rest is the points' rounding); the other samplers
// everywhere. One case a pitch, so that the cases spread over the
// processors.
class DtmSamplingSweep : public ::testing::TestWithParam<int> {};

TEST_P(DtmSamplingSweep, FourToEightPointsAModuleSampleBitForBit) {
    REQUIRE_PEER("zint");
    constexpr int kPerSize = 6;
    std::array<testbench::ModuleGrid, 23> symbols, mappings;
    for (int version = 1; version <= 22; ++version) {
        const auto v = static_cast<std::size_t>(version);
        symbols[v] = ZintSquare(version);
        std::string error;
        ASSERT_TRUE(testbench::DtmMappingMatrix(symbols[v], mappings[v], error)) << error;
    }
    std::string table = "points  placements  exact  fill off in perspective\n";
    {
        const int pitch = GetParam();
        int placed = 0, exact = 0, fillOff = 0;
        for (const SweepCase& sc : SweepCases(pitch, kPerSize)) {
            const Placement& pl = sc.placement;
            const auto v = static_cast<std::size_t>(pl.version);
            const int n = symbols[v].rows;
            const int side = static_cast<int>(n * pl.pitch * 1.45) + 40;
            const double left = (side - n * pl.pitch) / 2;
            const SymbolPlacement where =
                PlaceSymbol(n, n, pl.pitch, left + sc.dx, left + sc.dy, pl.degrees, pl.keystone);
            const GeoPoint A = where.point(0, 0), B = where.point(n, n);
            if (std::abs(A.x - B.x) <= kDtmLegEndSpread && std::abs(A.y - B.y) <= kDtmLegEndSpread) continue;
            ++placed;
            BinaryCanvas canvas(side, side);
            canvas.draw(symbols[v], where);
            canvas.install();
            const bool fillExempt = FilledRows(n) * pl.keystone / 4 > 0.25;
            std::string failures;
            bool passed = false, fillOnly = false;
            for (const Outline& outline : kOutlines) {
                const Sampled sampled = SampleOutline(outline, where, pl, n, mappings[v]);
                if (sampled.failures.empty()) {
                    passed = true;
                    break;
                }
                fillOnly = fillOnly || sampled.fillOnly;
                failures += OutlineName(outline) + ":\n" + sampled.failures + "\n";
            }
            if (passed) {
                ++exact;
            } else if (fillOnly && fillExempt) {
                ++fillOff;
            } else {
                ADD_FAILURE() << n << " x " << n << " at " << pitch << " points turned " << pl.degrees << ", keystone "
                              << pl.keystone << ", offset " << sc.dx << ", " << sc.dy << ":\n"
                              << failures;
            }
        }
        table += "  " + std::to_string(pitch) + "     " + std::to_string(placed) + "         " + std::to_string(exact) +
                 "    " + std::to_string(fillOff) + "\n";
    }
    ::testing::Test::RecordProperty("sweep", table);
    std::printf("%s", table.c_str());
}

INSTANTIATE_TEST_SUITE_P(Points, DtmSamplingSweep, ::testing::Range(4, 9),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace qdx::testing
