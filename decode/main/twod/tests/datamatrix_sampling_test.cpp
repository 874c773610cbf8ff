// Sampling exactness: zint symbols drawn on a canvas under known affine and
// perspective transforms at 5 to 16 points of the binarised image a module
// (2.5 to 8 camera pixels on a region taken as it is, half that on an
// enlarged one); from the transform's
// corners the reader lays its outline and timing lines, and every sampler
// must give the symbol's mapping matrix bit for bit, also where the large
// sampler takes 2, 4 or 6 region dividers out per side.
#include "dtm_canvas.h"
#include "dtm_peers.h"

#include "image/line_probes.h"
#include "twod/datamatrix_finder.h"
#include "twod/datamatrix_grid.h"
#include "twod/module_matrix.h"

#include <gtest/gtest.h>

#include <string>

namespace qdx::testing {
namespace {

struct Placement {
    int version;  // zint's square size number
    double pitch, degrees, keystone;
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

int Mismatches(const testbench::ModuleGrid& mapping) {
    int wrong = 0;
    std::string map;
    for (int r = 0; r < mapping.rows; ++r) {
        for (int c = 0; c < mapping.columns; ++c) {
            const bool bad = ModuleMatrixGet(r, c) == (mapping.at(r, c) ? 1 : 0);
            wrong += bad;
            map += bad ? 'X' : '.';
        }
        map += '\n';
    }
    if (wrong) ADD_FAILURE() << "wrong modules (X):\n" << map;
    return wrong;
}

class DtmSampling : public ::testing::TestWithParam<Placement> {};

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

    DtmOutlineState& o = DtmOutline;
    o = {};
    o.K = where.point(0, n);
    o.A = where.point(0, 0);
    o.B = where.point(n, n);
    ASSERT_EQ(CodeDtmRefineLegs(1, 5), 1);
    CodeDtmFindFourthCorner();
    o.A = o.A2;
    o.B = o.B2;
    CodeDtmRefineFourthCorner(&o.D, o.A2, o.B2);
    ASSERT_EQ(CheckQuadrilateral(o.K, o.A, o.D, o.B), 1);
    DtmTimingBuffers buffers(BinaryImage.lineBufferSize);
    ASSERT_EQ(CodeDtmTimingLines(o.A2, o.B2, o.D, buffers), 1);
    CodeDtmGridVectors(o.K, o.A1, o.B1, o.E);
    o.N = CodeDtmCountModules(buffers.samples1, buffers.count1, buffers.runs1, &o.first1);
    o.M = CodeDtmCountModules(buffers.samples2, buffers.count2, buffers.runs2, &o.first2);
    ASSERT_EQ(CodeDtmValidateSize(&o.alternative), 1) << o.N;
    ASSERT_EQ(o.N, n <= 26 ? n - 2 : n);
    ASSERT_GE(o.first1, 2);
    ASSERT_GE(o.first2, 2);

    if (n <= 26) {
        // The pitch grid is affine: it holds only where the symbol is.
        if (pl.keystone == 0) {
            ModuleMatrixClear();
            ASSERT_EQ(CodeDtmSampleSmall(o.A1), 1);
            EXPECT_EQ(Mismatches(mapping), 0) << "small-symbol sampler";
        }
        for (const int mode : {0, 1}) {
            ModuleMatrixClear();
            o.samplerMode = mode;
            CodeDtmSampleByTiming(buffers.runs2, buffers.runs1);
            EXPECT_EQ(Mismatches(mapping), 0) << "timing sampler, mode " << mode;
        }
        return;
    }
    for (const int mode : {0, 1}) {
        const int regions = n < 32 ? 1 : n < 56 ? 2 : n <= 104 ? 4 : 6;
        if (mode == 1 && regions != 2) continue;  // mode 1 fills only four regions
        ModuleMatrixClear();
        o.N = o.M = n;
        o.samplerMode = mode;
        CodeDtmSampleLarge(buffers.runs2, buffers.runs1);
        EXPECT_EQ(o.N, mapping.rows);
        EXPECT_EQ(Mismatches(mapping), 0) << "large-symbol sampler, mode " << mode << ", " << regions << " regions";
    }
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
                      Placement{22, 8, 0, 0}, Placement{22, 9, 90, 0}),
    [](const ::testing::TestParamInfo<Placement>& info) {
        const Placement& p = info.param;
        return "v" + std::to_string(p.version) + "_pitch" + std::to_string(static_cast<int>(p.pitch)) + "_deg" +
               std::to_string(static_cast<int>(p.degrees < 0 ? 360 + p.degrees : p.degrees)) +
               (p.keystone > 0 ? "_perspective" : "");
    });

}  // namespace
}  // namespace qdx::testing
