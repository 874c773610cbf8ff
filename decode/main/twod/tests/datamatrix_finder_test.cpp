// The Data Matrix finder and reader without camera frames: the size
// snapping and module counts as tables, the leg order, the line probes and
// the quadrilateral check, the ranking of corners drawn on a canvas, the
// order of the sampling attempts, and the minimum readable size.
#include "dtm_canvas.h"
#include "dtm_peers.h"

#include "image/line_probes.h"
#include "twod/datamatrix_finder.h"
#include "twod/datamatrix_grid.h"
#include "twod/decode_2d.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdx::testing {
namespace {

TEST(DtmValidateSize, SnapsToTheNearerSizeAndRefusesWhatCannotBeDecoded) {
    struct Case {
        std::int32_t n, m;
        std::int32_t accepted, size, alternative;
    };
    const Case cases[] = {
        {9, 9, 1, 10, 8},        // a tie goes to the upper neighbour
        {8, 7, 0, 0, 0},         // both counts must reach 8
        {10, 10, 1, 10, 8},      {24, 22, 1, 24, 22},  {25, 25, 1, 24, 28},   {26, 26, 1, 28, 24},
        {29, 29, 1, 28, 32},     {30, 30, 1, 32, 28},  {31, 30, 1, 32, 28},   {52, 52, 1, 52, 48},
        {57, 57, 1, 52, 64},     {58, 58, 1, 64, 52},     {64, 64, 1, 64, 56},  {108, 108, 1, 104, 120}, {110, 110, 1, 104, 120},
        {120, 120, 1, 120, 108}, {125, 125, 1, 120, 132}, {126, 126, 0, 0, 0}, {132, 132, 0, 0, 0},
        {150, 150, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DtmOutline = {};
        DtmOutline.N = c.n;
        DtmOutline.M = c.m;
        std::int32_t alternative = -1;
        EXPECT_EQ(CodeDtmValidateSize(&alternative), c.accepted) << c.n << " x " << c.m;
        EXPECT_EQ(DtmOutline.N, c.size) << c.n;
        EXPECT_EQ(DtmOutline.M, c.size) << c.n;
        EXPECT_EQ(alternative, c.alternative) << c.n;
    }
}

// An ideal timing line: the last points of the dark corner module, then
// alternating modules of `width` points, ending one point short of the
// symbol's far edge.
std::vector<std::uint8_t> TimingLine(int modules, int width, int lead) {
    std::vector<std::uint8_t> s(static_cast<std::size_t>(lead), 0);
    for (int m = 1; m < modules; ++m)
        for (int k = 0; k < width; ++k) s.push_back(m % 2 ? 255 : 0);
    s.pop_back();
    return s;
}

TEST(DtmCountModules, CountsTheModulesAfterTheCornerModule) {
    SetBinaryImage(nullptr, 1000, 1000, 0);
    struct Case {
        int modules, width, lead;
        std::int32_t count;
    };
    // Small symbols count their mapping size, larger ones all but two.
    const Case cases[] = {{10, 3, 2, 8}, {10, 8, 5, 8}, {18, 5, 3, 16}, {26, 4, 2, 24}, {32, 3, 1, 30}, {64, 6, 4, 62},
                          {120, 4, 2, 118}};
    for (const Case& c : cases) {
        const auto s = TimingLine(c.modules, c.width, c.lead);
        std::vector<std::uint8_t> runs(1000);
        std::int32_t first = -1;
        EXPECT_EQ(CodeDtmCountModules(s, static_cast<std::int32_t>(s.size()), runs, &first), c.count)
            << c.modules << " modules of " << c.width;
        EXPECT_EQ(first, c.lead - 1);
    }
    // One wide pair (a blot over two modules) is left out of the mean.
    auto blotted = TimingLine(18, 5, 3);
    for (int k = 40; k < 50; ++k) blotted[static_cast<std::size_t>(k)] = 0;
    std::vector<std::uint8_t> runs(1000);
    std::int32_t first = 0;
    EXPECT_EQ(CodeDtmCountModules(blotted, static_cast<std::int32_t>(blotted.size()), runs, &first), 16);
    // No dark-to-light change, or a single run: nothing to count.
    const std::vector<std::uint8_t> light(50, 255), oneRun = {0, 0, 255, 255, 255};
    EXPECT_EQ(CodeDtmCountModules(light, 50, runs, &first), 0);
    EXPECT_EQ(CodeDtmCountModules(oneRun, 5, runs, &first), 0);
    // The run buffer bounds the runs read, whatever the count claims.
    std::vector<std::uint8_t> fewRuns(4);
    const auto s = TimingLine(26, 4, 2);
    EXPECT_LE(CodeDtmCountModules(s, 100000, fewRuns, &first), 26);
}

TEST(DtmOrderLegs, ExchangesLegsAboutPlusNinetyDegreesApartOnly) {
    const GeoPoint k{500, 500};
    auto at = [&](int degrees) {
        return GeoPoint{k.x + static_cast<std::int32_t>(std::lround(200 * std::cos(degrees * M_PI / 180))),
                        k.y + static_cast<std::int32_t>(std::lround(200 * std::sin(degrees * M_PI / 180)))};
    };
    struct Case {
        int first, second;
        bool exchanged;
    };
    // Angles in image terms (y down): an upright symbol has leg A at -90
    // and leg B at 0.
    const Case cases[] = {{-90, 0, false}, {0, -90, true},  {90, 0, true},   {60, 0, true},    {58, 0, false},
                          {120, 0, true},  {122, 0, false}, {180, 90, true}, {-170, 100, true}, {170, -100, false},
                          {10, 0, false}};
    for (const Case& c : cases) {
        GeoPoint first = at(c.first), second = at(c.second);
        EXPECT_EQ(CodeDtmOrderLegs(k, &first, &second), c.exchanged) << c.first << " " << c.second;
        EXPECT_EQ(first, c.exchanged ? at(c.second) : at(c.first));
    }
}

TEST(DtmLegBalance, GradesTheShorterLegByTenths) {
    const std::pair<std::int64_t, std::int32_t> cases[] = {{1000, 4}, {900, 4}, {899, 3}, {800, 3}, {799, 2},
                                                           {700, 2},  {600, 1}, {599, 0}, {0, 0}};
    for (const auto& [small, grade] : cases) {
        EXPECT_EQ(CodeDtmLegBalance(small, 1000), grade) << small;
        EXPECT_EQ(CodeDtmLegBalance(1000, small), grade) << small;
    }
}

// A canvas with dark columns x in [10, 20) and light elsewhere.
class LineProbes : public ::testing::Test {
protected:
    LineProbes() : canvas_(64, 32) {
        for (int y = 0; y < 32; ++y)
            for (int x = 10; x < 20; ++x) canvas_.set(x, y, true);
        canvas_.install();
    }
    BinaryCanvas canvas_;
};

TEST_F(LineProbes, WalkToPixelPairStopsAtTheSecondPointOfThePair) {
    GeoPoint hit{7, 7};
    std::int32_t found = 7;
    EXPECT_EQ(WalkToPixelPair(2, 5, 40, 5, &hit, &found, kPairDark), 8);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(hit, (GeoPoint{11, 5}));
    // Back out of the dark band to light.
    EXPECT_EQ(WalkToPixelPair(15, 5, 40, 5, &hit, &found, kPairLight), 5);
    EXPECT_EQ(hit, (GeoPoint{21, 5}));
    // No pair before the end: nothing found, the steps walked.
    EXPECT_EQ(WalkToPixelPair(30, 5, 60, 5, &hit, &found, kPairDark), 29);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(hit, (GeoPoint{}));
    // The border ends the walk; a zero-length walk walks nothing.
    EXPECT_EQ(WalkToPixelPair(30, 5, 200, 5, &hit, &found, kPairDark), 33);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(WalkToPixelPair(30, 5, 30, 5, &hit, &found, kPairDark), 0);
    // A start outside the image counts as dark.
    EXPECT_EQ(WalkToPixelPair(-1, 5, 40, 5, &hit, &found, kPairDark), 11);
    EXPECT_EQ(hit, (GeoPoint{11, 5}));
}

TEST_F(LineProbes, LineDarkBelowPercentMeasuresTheDarkShare) {
    // 40 points from x = 0: 10 dark, a quarter.
    EXPECT_EQ(LineDarkBelowPercent(0, 5, 40, 5, 26), 1);
    EXPECT_EQ(LineDarkBelowPercent(0, 5, 40, 5, 25), 0);
    EXPECT_EQ(LineDarkBelowPercent(0, 5, 40, 5, 15), 0);
    EXPECT_EQ(LineDarkBelowPercent(25, 5, 60, 5, 15), 1);
    // A line leaving the image counts only what lies inside.
    EXPECT_EQ(LineDarkBelowPercent(25, 5, 2000, 5, 1), 1);
}

TEST(CheckQuadrilateral, AcceptsConvexOutlinesWithCrossingDiagonals) {
    struct Case {
        GeoPoint p[4];
        int accepted;
    };
    const Case cases[] = {
        {{{0, 100}, {0, 0}, {100, 0}, {100, 100}}, 1},      // a square, K first
        {{{0, 100}, {10, 0}, {110, 5}, {100, 100}}, 1},     // a mild perspective
        {{{0, 100}, {0, 0}, {100, 0}, {0, 100}}, 0},        // diagonals on one line
        {{{0, 100}, {0, 0}, {300, 0}, {300, 100}}, 0},      // too flat: diagonals at 37 degrees
        {{{0, 100}, {0, 0}, {30, 70}, {100, 100}}, 0},      // D far inside: crossed beyond 11/16
        {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckQuadrilateral(c.p[0], c.p[1], c.p[2], c.p[3]), c.accepted);
}

// The zint symbol of `data` at a square size.
testbench::ModuleGrid ZintSymbol(const std::string& data, int version) {
    ScratchDir dir;
    const std::string dump =
        RunPeer("zint -b 71 --square --vers=" + std::to_string(version) + " --dump -i " + dir.file("in", data)).out;
    testbench::ModuleGrid symbol;
    std::string error;
    EXPECT_TRUE(testbench::ParseSymbolText(dump, symbol, error)) << error;
    return symbol;
}

// The finder's edge segments of a symbol placed upright: the left and
// bottom edges, each as one segment from the corner.
void SetLegs(std::vector<EdgeSegment> segments) {
    DtmEdgeSegmentCount = static_cast<std::int32_t>(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) DtmEdgeSegments[i] = segments[i];
    PrepareEdgeSegments(std::span(DtmEdgeSegments.data(), segments.size()));
}

TEST(DtmFindCandidates, RanksCornersAndKeepsTheFirstOfEqualTotals) {
    REQUIRE_PEER("zint");
    const auto symbol = ZintSymbol("TWINS", 3);  // 14 x 14
    BinaryCanvas canvas(800, 400);
    const int side = 14 * 8;
    // Two equal symbols at equal distances from the centre.
    canvas.draw(symbol, PlaceSymbol(14, 14, 8, 400 - 60 - side, 140, 0));
    canvas.draw(symbol, PlaceSymbol(14, 14, 8, 400 + 60, 140, 0));
    canvas.install();
    const int bottom = 140 + side;
    const EdgeSegment leftA{400 - 60 - side, bottom, 400 - 60 - side, 140}, leftB{400 - 60 - side, bottom, 400 - 60, bottom};
    const EdgeSegment rightA{460, bottom, 460, 140}, rightB{460, bottom, 460 + side, bottom};
    DtmCandidates out;
    SetLegs({leftA, leftB, rightA, rightB});
    ASSERT_EQ(CodeDtmFindCandidates(&out), 1);
    ASSERT_GE(out.count, 2);
    EXPECT_EQ(out.corner[0], (GeoPoint{400 - 60 - side, bottom}));
    EXPECT_EQ(out.corner[1], (GeoPoint{460, bottom}));
    EXPECT_EQ(out.polarity[0], 0);
    SetLegs({rightA, rightB, leftA, leftB});
    ASSERT_EQ(CodeDtmFindCandidates(&out), 1);
    EXPECT_EQ(out.corner[0], (GeoPoint{460, bottom}));

    // Two pieces of one edge with a gap are joined before corners are
    // sought; the legs' ends then lie far enough apart.
    const EdgeSegment half1{460, bottom, 460, bottom - 50}, half2{460, bottom - 80, 460, 140};
    SetLegs({half1, half2, rightB});
    ASSERT_EQ(CodeDtmFindCandidates(&out), 1);
    EXPECT_EQ(out.firstLeg[0], (GeoPoint{460, 140}));
    // A gap beyond 50 points is not bridged: the leg ends where the first
    // piece does.
    const EdgeSegment far2{460, bottom - 102, 460, 120};
    SetLegs({half1, far2, rightB});
    CodeDtmFindCandidates(&out);
    for (std::int32_t i = 0; i < out.count; ++i) EXPECT_NE(out.firstLeg[static_cast<std::size_t>(i)], (GeoPoint{460, 120}));
}

TEST(DtmFindCandidates, LegEndsWithin90PointsGiveNoCandidate) {
    REQUIRE_PEER("zint");
    const auto symbol = ZintSymbol("S", 1);  // 10 x 10
    for (const int side : {90, 92}) {
        BinaryCanvas canvas(400, 300);
        canvas.draw(symbol, PlaceSymbol(10, 10, side / 10.0, 150, 100, 0));
        canvas.install();
        SetLegs({{150, 100 + side, 150, 100}, {150, 100 + side, 150 + side, 100 + side}});
        DtmCandidates out;
        EXPECT_EQ(CodeDtmFindCandidates(&out), side > 90 ? 1 : 0) << side;
    }
}

TEST(DtmFindCandidates, AnInvertedSymbolIsMarkedByTheLightAroundItsCorner) {
    REQUIRE_PEER("zint");
    const auto symbol = ZintSymbol("INVERTED", 3);
    BinaryCanvas canvas(500, 400);
    canvas.draw(symbol, PlaceSymbol(14, 14, 10, 150, 100, 0), true);
    canvas.install();
    SetLegs({{150, 240, 150, 100}, {150, 240, 290, 240}});
    DtmCandidates out;
    ASSERT_EQ(CodeDtmFindCandidates(&out), 1);
    EXPECT_EQ(out.polarity[0], 1);
}

// What the sampling sequence tried: the size and sampler mode of each
// attempt.
std::string gAttempts;
std::int32_t RecordAttempt() {
    const DtmOutlineState& o = DtmOutline;
    gAttempts += std::to_string(o.N) + ":" + std::to_string(o.samplerMode) + " ";
    return 0;
}

// The edge list puts a corner where its cells lie, up to a few points
// inside the L: the polarity and the finder-ends measure hold there too,
// for dark and light symbols at any turn.
TEST(DtmCandidateMeasures, PolarityAndFinderEndsHoldWithTheCornerInsideTheL) {
    REQUIRE_PEER("zint");
    const auto symbol = ZintSymbol("POLARITY", 3);  // 14 x 14
    const int n = symbol.rows;
    struct Case {
        double degrees, inside;  // turn; corner and legs moved this many points into the L
        bool inverted;
    };
    const Case cases[] = {{0, 0, false},   {0, 5, false},  {0, 5, true},   {0, 3, true},    {90, 5, false},
                          {90, 5, true},   {200, 4, true}, {200, 4, false}, {33, 5, true}, {33, 5, false}};
    for (const Case& c : cases) {
        const double pitch = 8;
        BinaryCanvas canvas(400, 400);
        const SymbolPlacement where = PlaceSymbol(n, n, pitch, 200 - n * pitch / 2, 200 - n * pitch / 2, c.degrees);
        canvas.draw(symbol, where, c.inverted);
        canvas.install();
        const double d = c.inside / pitch;
        const GeoPoint corner = where.point(d, n - d), first = where.point(d, 0), second = where.point(n, n - d);
        const DtmCandidateScore score = CodeDtmCandidateMeasures(corner, first, second);
        const std::string what = std::to_string(static_cast<int>(c.degrees)) + " degrees, " +
                                 std::to_string(static_cast<int>(c.inside)) + " points in" +
                                 (c.inverted ? ", inverted" : "");
        EXPECT_EQ(score.polarity, c.inverted ? 1 : 0) << what;
        EXPECT_EQ(score.ends, 2) << what;
        EXPECT_GT(score.total, 0) << what;
    }
}

TEST(DtmSampleSequence, AFirstChangeAtSampleZeroOrOneDisablesFillAndLargeAttempts) {
    BinaryCanvas canvas(400, 400);
    canvas.install();
    DtmTimingBuffers buffers(400);
    struct Case {
        std::int32_t n, alternative, first1, first2;
        const char* attempts;
    };
    // Small attempts with the outline inside the image: pitch, runs, fill.
    // Large ones: runs, then walk and fill at the size and the alternative
    // only where the symbol has two regions a side (the size after the
    // dividers are out); at one region or four it samples nothing.
    const Case cases[] = {
        {16, 14, 5, 5, "16:0 16:0 16:1 14:1 14:0 14:1 "},
        {16, 14, 1, 5, "16:0 16:0 "},
        {16, 14, 5, 0, "16:0 16:0 "},
        {28, 24, 5, 5, "28:0 "},
        {36, 32, 5, 5, "32:0 32:1 28:1 "},
        {64, 56, 5, 5, "56:0 "},
        {28, 24, 5, 1, ""},
        {28, 0, 1, 5, ""},
        {24, 22, 3, 2, "24:0 24:0 24:1 22:1 22:0 22:1 "},
    };
    for (const Case& c : cases) {
        DtmOutline = {};
        DtmOutline.K = {50, 350};
        DtmOutline.A = {50, 50};
        DtmOutline.B = {350, 350};
        DtmOutline.A1 = {50, 60};
        DtmOutline.N = DtmOutline.M = c.n;
        DtmOutline.alternative = c.alternative;
        DtmOutline.first1 = c.first1;
        DtmOutline.first2 = c.first2;
        gAttempts.clear();
        EXPECT_FALSE(CodeDtmSampleSequence(buffers, RecordAttempt));
        EXPECT_EQ(gAttempts, c.attempts) << c.n << " " << c.first1 << " " << c.first2;
    }
}

// The whole decoder over binarised images far smaller and far larger than
// a camera frame's: its line and run buffers follow the image's larger
// side, and no sampler reaches past the module matrix.
TEST(DtmDecode, ReadsOnImagesOfAnySizeWithinItsBuffers) {
    REQUIRE_PEER("zint");
    struct Case {
        int version, width, height;
        double pitch, degrees;
    };
    const Case cases[] = {{1, 130, 124, 10, 0}, {3, 150, 150, 7, 0}, {3, 160, 150, 8, 8}, {16, 2560, 2048, 10, 5}, {22, 2560, 2048, 9, 3}};
    for (const Case& c : cases) {
        const auto symbol = ZintSymbol(c.version <= 2 ? "12" : "ANY SIZE " + std::to_string(c.version), c.version);
        const int n = symbol.rows;
        BinaryCanvas canvas(c.width, c.height);
        const double side = n * c.pitch;
        const SymbolPlacement where = PlaceSymbol(n, n, c.pitch, (c.width - side) / 2, (c.height - side) / 2, c.degrees);
        canvas.draw(symbol, where);
        canvas.install();
        const GeoPoint k = where.point(0, n), a = where.point(0, 0), b = where.point(n, n);
        SetLegs({{k.x, k.y, a.x, a.y}, {k.x, k.y, b.x, b.y}});
        std::vector<std::uint8_t> message(2100);
        Message2DStart(message.data(), static_cast<std::uint32_t>(message.size()));
        Decode2DSuccess = 0;
        ModuleMatrixClear();
        ResetModuleMatrixRefusedCalls();
        EXPECT_EQ(CodeDtmDecode(), 1) << "version " << c.version << " on " << c.width << " x " << c.height;
        EXPECT_EQ(ModuleMatrixRefusedCalls(), 0u);
        EXPECT_EQ(BinaryImage.polarity, 0);
    }
}

}  // namespace
}  // namespace qdx::testing
