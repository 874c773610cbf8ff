// QR Code read from images: the finder scan and grouping on crafted point
// sets, the orientation of rotated symbols, the timing runs, sampling
// exactness under known transforms and whole symbols decoded.
#include "dtm_peers.h"
#include "qr_image_render.h"

#include "image/geometry.h"
#include "image/image_driver.h"
#include "qdx/decoder_interface.h"
#include "twod/decode_2d.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"
#include "twod/qr_finders.h"
#include "twod/qr_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdx::testing {
namespace {

ModuleGrid ZintQr(ScratchDir& dir, int version, const std::string& data, const std::string& extra = "") {
    ModuleGrid g;
    const std::string out = RunPeer("zint --dump -b 58 --vers=" + std::to_string(version) + " " + extra + " --input='" +
                                    dir.file("in", data) + "'")
                                .out;
    std::string error;
    EXPECT_TRUE(testbench::ParseQrSymbolText(out, g, error)) << error << out;
    return g;
}

// A coded image of cells (one cell = 2 x 2 points, all four alike), light
// everywhere but where `dark` says.
struct CellImage {
    int cellsWide = 0, cellsHigh = 0;
    std::vector<std::uint8_t> codes;
    CellImage(int w, int h) : cellsWide(w), cellsHigh(h), codes(static_cast<std::size_t>(w) * h, 0x0F) {}
    void dark(int row, int column) {
        if (row >= 0 && column >= 0 && row < cellsHigh && column < cellsWide)
            codes[static_cast<std::size_t>(row) * cellsWide + column] = 0;
    }
    void load() const { SetBinaryImage(codes.data(), 2 * cellsWide, 2 * cellsHigh, 0); }
    // A finder pattern of `module` cells per module centred on the cell.
    void finder(int centreRow, int centreColumn, int module) {
        for (int r = 0; r < 7 * module; ++r)
            for (int c = 0; c < 7 * module; ++c) {
                const int mr = r / module, mc = c / module;
                const bool ring = mr == 0 || mr == 6 || mc == 0 || mc == 6;
                const bool centre = mr >= 2 && mr <= 4 && mc >= 2 && mc <= 4;
                if (ring || centre) dark(centreRow - 7 * module / 2 + r, centreColumn - 7 * module / 2 + c);
            }
    }
};

struct RunCase {
    const char* name;
    std::vector<int> runs;  // cells, dark first, from cell 4 of row 1
    int found;
};

TEST(QrFinderScan, RunTable) {
    const RunCase cases[] = {
        {"1 1 3 1 1 with one-cell modules", {1, 1, 3, 1, 1}, 1},
        {"2 2 6 2 2", {2, 2, 6, 2, 2}, 1},
        {"4 4 12 4 4", {4, 4, 12, 4, 4}, 1},
        {"uneven within the tolerance", {3, 2, 8, 3, 2}, 1},
        {"centre too wide", {1, 1, 5, 1, 1}, 0},
        {"centre too narrow", {2, 2, 3, 2, 2}, 0},
        {"one light run off", {2, 1, 6, 2, 2}, 0},
        {"20-cell modules: runs up to 60", {20, 20, 60, 20, 20}, 1},
        {"21-cell modules: the centre run passes 60 and resets", {21, 21, 63, 21, 21}, 0},
        {"a light run over 60 cells, then a finder", {3, 61, 3, 3, 9, 3, 3}, 1},
        {"a finder found once, then another", {2, 2, 6, 2, 2, 4, 2, 2, 6, 2, 2}, 2},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        CellImage im(400, 3);
        int at = 4;
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            if (i % 2 == 0)
                for (int k = 0; k < c.runs[i]; ++k) im.dark(1, at + k);
            at += c.runs[i];
        }
        im.load();
        EXPECT_EQ(CodeQrFindFinders(), c.found);
        EXPECT_EQ(QrFinderList[static_cast<std::size_t>(c.found)].x, 0) << "the list ends";
        if (c.found == 1 && c.runs.size() == 5) {
            // The centre: half the pattern back from the cell after it.
            const int total = c.runs[0] + c.runs[1] + c.runs[2] + c.runs[3] + c.runs[4];
            EXPECT_EQ(QrFinderList[0].x, 2 * (4 + total - (total + 1) / 2));
            EXPECT_EQ(QrFinderList[0].y, 2);
            EXPECT_EQ(QrFinderList[0].mark, kQrFinderMark);
        }
    }
}

TEST(QrFinderScan, ThinDarkRingsPassOnlyTheShiftedScan) {
    struct Case {
        const char* name;
        std::vector<int> runs;  // cells, dark first, from cell 4 of row 1
        int plain, shifted;
    };
    const Case cases[] = {
        {"exact rings", {4, 4, 12, 4, 4}, 1, 1},
        {"light rings twice the dark ones", {3, 6, 11, 6, 3}, 0, 1},
        {"a shift of more than half a module (1:3:3:3:1)", {2, 6, 6, 6, 2}, 0, 0},
        {"dark rings thicker than the light ones", {6, 3, 13, 3, 6}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellImage im(400, 3);
        int at = 4;
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            if (i % 2 == 0)
                for (int k = 0; k < c.runs[i]; ++k) im.dark(1, at + k);
            at += c.runs[i];
        }
        im.load();
        EXPECT_EQ(CodeQrFindFinders(), c.plain);
        EXPECT_EQ(CodeQrFindFinders(true), c.shifted);
    }
}

TEST(QrFinderScan, ManyFindersStoreAtMost512AndHandOn299) {
    CellImage im(640, 480);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 60; ++c)
            if ((r + c) % 2 == 0) im.finder(6 + 12 * r, 6 + 10 * c, 1);
    im.load();
    EXPECT_EQ(CodeQrFindFinders(), kQrFinderCountMax);
    EXPECT_EQ(QrFinderList[kQrFinderStoreMax].x, 0);
    EXPECT_NE(QrFinderList[kQrFinderStoreMax - 1].x, 0) << "512 stored";
}

// The scan, the copy and the grouping over finders drawn at centres
// given in cells.
std::int32_t GroupFinders(const std::vector<std::pair<int, int>>& centres, int module, QrCandidateArrays& out) {
    CellImage im(640, 480);
    for (const auto& [r, c] : centres) im.finder(r, c, module);
    im.load();
    return CodeQrMatchFinders(FindFinderCentres(), QrFinderCentres, out);
}

bool Near(QrPoint p, int column, int row, int tolerance = 3) {
    return std::abs(p.x - 2 * column) <= tolerance && std::abs(p.y - 2 * row) <= tolerance;
}

TEST(QrFinderGrouping, PointSets) {
    static QrCandidateArrays c;
    // A right angle: the corner is the finder shared by both sides.
    ASSERT_EQ(GroupFinders({{100, 100}, {100, 160}, {160, 100}}, 3, c), 1);
    EXPECT_TRUE(Near(c.corner[0], 100, 100)) << c.corner[0].x << "," << c.corner[0].y;
    // Three in a line, at any spacing: no candidate.
    EXPECT_EQ(GroupFinders({{100, 100}, {100, 160}, {100, 220}}, 3, c), 0);
    EXPECT_EQ(GroupFinders({{100, 100}, {160, 160}, {220, 220}}, 3, c), 0);
    // Sides that differ by more than half: no candidate.
    EXPECT_EQ(GroupFinders({{100, 100}, {100, 130}, {200, 100}}, 2, c), 0);
    // Finders 10 cells (20 points) apart never pair; 11 cells apart do.
    EXPECT_EQ(GroupFinders({{100, 100}, {100, 110}, {110, 100}}, 1, c), 0);
    EXPECT_EQ(GroupFinders({{100, 100}, {100, 111}, {111, 100}}, 1, c), 1);
    // Centres within three centre squares (2-cell modules: 12 points
    // each) never pair: 16 cells (32 points) apart no candidate, 19 cells
    // (38 points) apart one.
    EXPECT_EQ(GroupFinders({{100, 100}, {100, 116}, {116, 100}}, 2, c), 0);
    EXPECT_EQ(GroupFinders({{100, 100}, {100, 119}, {119, 100}}, 2, c), 1);
    // Fewer than three finders: nothing to match.
    EXPECT_EQ(GroupFinders({{100, 100}, {100, 160}}, 3, c), 0);
}

TEST(QrFinderGrouping, CandidatesStopAt195) {
    static QrCandidateArrays c;
    std::vector<std::pair<int, int>> grid;
    for (int r = 0; r < 7; ++r)
        for (int k = 0; k < 7; ++k) grid.push_back({30 + 40 * r, 30 + 40 * k});
    EXPECT_EQ(GroupFinders(grid, 2, c), kQrCandidateMax);
}

// Flips one point of the image (x, y in points).
void FlipPoint(std::vector<std::uint8_t>& codes, int cellsWide, int x, int y) {
    codes[static_cast<std::size_t>(y / 2) * cellsWide + x / 2] ^= static_cast<std::uint8_t>(1u << ((y & 1) * 2 + (x & 1)));
}

TEST(QrFinderGrouping, SpecklePointsDoNotSplitTheVerticalRuns) {
    // Three finders of 3-cell modules (6 points); a line one point high
    // across each finder at an odd point row, which the cell scan never
    // reads, flips the colour of the run it crosses.
    struct Case {
        const char* name;
        int moduleRow;  // module row of the finder the line crosses, -1 none
    };
    for (const Case c : {Case{"no speckle", -1}, Case{"in the outer ring", 0}, Case{"in the light ring", 1},
                         Case{"in the centre square", 3}, Case{"in the light ring below", 5}}) {
        SCOPED_TRACE(c.name);
        CellImage im(640, 480);
        const std::pair<int, int> centres[3] = {{100, 100}, {100, 160}, {160, 100}};
        for (const auto& [r, col] : centres) {
            im.finder(r, col, 3);
            if (c.moduleRow < 0) continue;
            const int y = 2 * (r - 21 / 2) + 6 * c.moduleRow + 3;  // odd: in the middle of the module row
            for (int x = 2 * (col - 11); x <= 2 * (col + 11); ++x) FlipPoint(im.codes, im.cellsWide, x, y);
        }
        im.load();
        static QrCandidateArrays out;
        ASSERT_EQ(CodeQrMatchFinders(FindFinderCentres(), QrFinderCentres, out), 1);
        EXPECT_TRUE(Near(out.corner[0], 100, 100)) << out.corner[0].x << "," << out.corner[0].y;
    }
}

// A finder of `module`-cell modules across whose rows, from the top, run
// `vertical` cells high (dark, light, dark, light, dark): a faint symbol
// binarised with the threshold off the middle of its grey levels has
// thin dark and thick light rings.
void ProfiledFinder(CellImage& im, int row, int column, int module, const std::array<int, 5>& vertical) {
    const int left = column - 7 * module / 2;
    int top = row - (vertical[0] + vertical[1] + vertical[2] / 2);
    for (int band = 0; band < 5; ++band) {
        for (int r = top; r < top + vertical[static_cast<std::size_t>(band)]; ++r)
            for (int c = 0; c < 7 * module; ++c) {
                const int mc = c / module;
                const bool dark = band == 0 || band == 4 || mc == 0 || mc == 6 || (band == 2 && mc >= 2 && mc <= 4);
                if (dark) im.dark(r, left + c);
            }
        top += vertical[static_cast<std::size_t>(band)];
    }
}

TEST(QrFinderGrouping, ThinDarkRingsPassTheVerticalCheckShifted) {
    struct Case {
        const char* name;
        std::array<int, 5> plainFinders, fourthFinder;  // vertical runs; 0s: no fourth finder
        int candidates;
    };
    const Case cases[] = {
        {"exact rings", {4, 4, 12, 4, 4}, {}, 1},
        {"light rings twice the dark ones", {3, 6, 11, 6, 3}, {}, 1},
        {"light rings three times the dark ones (1:3:3:3:1)", {2, 6, 6, 6, 2}, {}, 0},
        // A fourth finder that passes only shifted would make four right
        // angles with the three plain ones; it is left out of the grouping.
        {"three plain finders and one shifted", {4, 4, 12, 4, 4}, {3, 6, 11, 6, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellImage im(320, 240);
        for (const auto& [r, col] : {std::pair{60, 60}, std::pair{60, 160}, std::pair{160, 60}})
            ProfiledFinder(im, r, col, 4, c.plainFinders);
        if (c.fourthFinder[0] != 0) ProfiledFinder(im, 160, 160, 4, c.fourthFinder);
        im.load();
        static QrCandidateArrays out;
        ASSERT_EQ(CodeQrMatchFinders(FindFinderCentres(), QrFinderCentres, out), c.candidates);
        if (c.candidates > 0) {
            EXPECT_TRUE(Near(out.corner[0], 60, 60, 6)) << out.corner[0].x << "," << out.corner[0].y;
        }
    }
}

TEST(QrFinderGrouping, HitsOfOneTurnedFinderCountOnce) {
    // Large finders turned from the upright are hit at another column on
    // every scan row; those hits must not fill the pair table among
    // themselves before the three finders are paired.
    REQUIRE_PEER("zint");
    ScratchDir dir;
    const ModuleGrid g = ZintQr(dir, 2, "TURNED FINDERS");
    for (const double angle : {0.0, 9.0, 27.0, 63.0, 81.0, 117.0, 153.0, 171.0}) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        const QrImage image = RenderQr(g, {24, angle, 0});
        image.load();
        ASSERT_TRUE(SampleFromImage()) << "no symbol sampled";
        EXPECT_EQ(SampledMismatches(g), 0);
    }
}

TEST(QrFinderGrouping, ChoiceScoresAndTies) {
    static QrCandidateArrays c;
    // 0: a square right angle; 1: a skewed one; 2: the same square as 0.
    const QrPoint corners[3] = {{100, 100}, {300, 100}, {500, 100}};
    c.corner = {};
    c.corner[0] = corners[0], c.a[0] = {200, 100}, c.b[0] = {100, 200};
    c.corner[1] = corners[1], c.a[1] = {400, 100}, c.b[1] = {340, 180};
    c.corner[2] = corners[2], c.a[2] = {600, 100}, c.b[2] = {500, 200};
    QrTryCandidates = 0;
    EXPECT_EQ(QrChooseCandidate(c, 3), 0) << "not tried: candidate 0";
    QrTryCandidates = 1;
    EXPECT_EQ(QrChooseCandidate(c, 1), 0);
    EXPECT_EQ(QrChooseCandidate(c, 2), 0) << "the square beats the skewed one";
    EXPECT_EQ(QrChooseCandidate(c, 3), 2) << "equal scores: the higher index";
}

TEST(QrFinderGrouping, OrientationOfRotatedSymbols) {
    REQUIRE_PEER("zint");
    ScratchDir dir;
    const ModuleGrid g = ZintQr(dir, 2, "ORIENT");
    for (const double angle : {0.0, 90.0, 180.0, 270.0, 30.0, 300.0}) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        const QrImage image = RenderQr(g, {8, angle, 0});
        image.load();
        static QrCandidateArrays c;
        const std::int32_t symbols = CodeQrMatchFinders(FindFinderCentres(), QrFinderCentres, c);
        ASSERT_GT(symbols, 0);
        QrTryCandidates = 1;
        const int k = QrChooseCandidate(c, symbols);
        QrPoint p1 = c.a[static_cast<std::size_t>(k)], p2 = c.b[static_cast<std::size_t>(k)];
        QrOrientFinders(c.corner[static_cast<std::size_t>(k)], &p1, &p2);
        // The finder centres 3.5 modules in from the symbol's corners.
        const double n = g.rows, f = 3.5 / n;
        auto expect = [&](QrPoint p, double u, double v, const char* which) {
            double x, y;
            image.mapping.map(u, v, &x, &y);
            EXPECT_LT(std::hypot(p.x - x, p.y - y), 8.0) << which << " at " << p.x << "," << p.y << " not " << x << "," << y;
        };
        expect(c.corner[static_cast<std::size_t>(k)], f, f, "top-left");
        expect(p1, 1 - f, f, "top-right");
        expect(p2, f, 1 - f, "bottom-left");
    }
}

TEST(QrTiming, Version14GivesSixtyRunsOnEachLine) {
    REQUIRE_PEER("zint");
    ScratchDir dir;
    const ModuleGrid g = ZintQr(dir, 14, "TIMING");
    const QrImage image = RenderQr(g, {6, 10, 0});
    image.load();
    ASSERT_TRUE(SampleFromImage());
    const QrTimingCount t = QrTimingVersion();
    EXPECT_EQ(t.runsRow, 60);
    EXPECT_EQ(t.runsColumn, 60);
    EXPECT_EQ(t.version, 14);
}


TEST(QrTiming, ASpecklePointOnTheTimingLineIsNoRun) {
    // Version 14 upright, 6 points a module: a column of points one point
    // wide flipped across the timing row, inside a light (column 9) or a
    // dark (column 10) timing module, is crossed once by the row's line.
    REQUIRE_PEER("zint");
    ScratchDir dir;
    const ModuleGrid g = ZintQr(dir, 14, "TIMING");
    for (const int column : {-1, 9, 10}) {
        SCOPED_TRACE("flipped in column " + std::to_string(column));
        QrImage image = RenderQr(g, {6, 0, 0});
        if (column >= 0) {
            double x0, y0, x1, y1;
            image.mapping.map((column + 0.5) / g.rows, 5.5 / g.rows, &x0, &y0);
            image.mapping.map((column + 0.5) / g.rows, 7.5 / g.rows, &x1, &y1);
            for (int y = static_cast<int>(y0); y <= static_cast<int>(y1); ++y)
                FlipPoint(image.codes, image.width / 2, static_cast<int>(x0), y);
        }
        image.load();
        ASSERT_TRUE(SampleFromImage());
        const QrTimingCount t = QrTimingVersion();
        EXPECT_EQ(t.runsRow, 60);
        EXPECT_EQ(t.version, 14);
    }
}

TEST(QrImageSampling, DarkModulesJoinedToTheFindersInnerSidesDoNotTurnTheirAxes) {
    // Dark modules painted into the separators below P1 and right of P2
    // join the finders' rings, as blur joins data modules to them in
    // frames: a fit of P1's own horizontal axis through its bottom edge, or
    // of P2's vertical axis through its right edge, would turn it.
    REQUIRE_PEER("zint");
    ScratchDir dir;
    ModuleGrid g = ZintQr(dir, 2, "JOINED");
    const int n = g.rows;
    auto paint = [&](int r, int c) { g.dark[static_cast<std::size_t>(r * g.columns + c)] = 1; };
    for (const int k : {1, 2}) {
        paint(7, n - 1 - k);  // below P1
        paint(n - 1 - k, 7);  // right of P2
    }
    for (const double angle : {0.0, 12.0, 33.0}) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        const QrImage image = RenderQr(g, {7, angle, 0});
        image.load();
        ASSERT_TRUE(SampleFromImage());
        const QrDecodeStateRecord& s = QrDecodeState;
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE("finder " + std::to_string(f));
            const QrFinderMeasure& m = QrFinders[static_cast<std::size_t>(f)];
            // Both axes within about 2 degrees of the symbol's.
            EXPECT_LE(std::abs(m.ownH.x - s.xAxis.x) + std::abs(m.ownH.y - s.xAxis.y), 80);
            EXPECT_LE(std::abs(m.ownV.x - s.yAxis.x) + std::abs(m.ownV.y - s.yAxis.y), 80);
        }
        EXPECT_EQ(SampledMismatches(g), 0);
    }
}

TEST(QrImageSampling, NothingOfOneImageStaysForTheNext) {
    // The same image sampled alone and again after two other symbols gives
    // the same reference points and the same modules.
    REQUIRE_PEER("zint");
    ScratchDir dir;
    const ModuleGrid seven = ZintQr(dir, 7, "AGAIN AND AGAIN");
    const ModuleGrid others[2] = {ZintQr(dir, 14, "SOMETHING ELSE"), ZintQr(dir, 1, "AND MORE")};
    const QrImage image = RenderQr(seven, {6, 25, 0});
    struct Seen {
        QrDecodeStateRecord state;
        std::vector<int> modules;
    };
    auto sample = [&](const QrImage& im, const ModuleGrid& g) {
        im.load();
        EXPECT_TRUE(SampleFromImage());
        Seen seen{QrDecodeState, {}};
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.columns; ++c) seen.modules.push_back(ModuleMatrixGet(r, c));
        return seen;
    };
    const Seen first = sample(image, seven);
    EXPECT_EQ(SampledMismatches(seven), 0);
    for (const ModuleGrid& g : others) sample(RenderQr(g, {6, 300, 0.03}), g);
    const Seen again = sample(image, seven);
    EXPECT_EQ(again.modules, first.modules);
    EXPECT_EQ(again.state.t0, first.state.t0);
    EXPECT_EQ(again.state.t1, first.state.t1);
    EXPECT_EQ(again.state.t2, first.state.t2);
    EXPECT_EQ(again.state.finders, first.state.finders);
    EXPECT_EQ(again.state.moduleSize1, first.state.moduleSize1);
    EXPECT_EQ(again.state.moduleSize2, first.state.moduleSize2);
    EXPECT_EQ(again.state.version, 7);
}

struct SampleCase {
    int version;
    double module;  // points per module
    double angle;   // degrees
    double skew;    // perspective: corner offsets as a share of the side
};

TEST(QrImageSampling, ZintMatricesAreSampledBitForBit) {
    REQUIRE_PEER("zint");
    ScratchDir dir;
    const SampleCase cases[] = {
        {1, 8, 0, 0},   {1, 7, 90, 0},   {1, 9, 180, 0},  {1, 8, 270, 0},  {1, 8, 21, 0},
        {1, 8, 30, 0.06}, {1, 7, 135, 0.05},
        {2, 8, 0, 0},   {3, 7, 33, 0},   {4, 7, 0, 0.04}, {6, 6, 12, 0},   {7, 6, 0, 0},
        {7, 6, 45, 0},  {10, 5, 200, 0}, {13, 5, 0, 0},   {14, 5, 0, 0},   {14, 5, 8, 0.03},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " angle " + std::to_string(c.angle));
        const ModuleGrid g = ZintQr(dir, c.version, "SAMPLING " + std::to_string(c.version));
        ASSERT_EQ(g.rows, 17 + 4 * c.version);
        QrImage image = RenderQr(g, {c.module, c.angle, c.skew});
        image.load();
        ASSERT_TRUE(SampleFromImage()) << "no symbol sampled";
        EXPECT_EQ(QrDecodeState.version, c.version);
        EXPECT_EQ(SampledMismatches(g), 0);
    }
}


// Symbols in strong perspective: each corner moved on its own by up to
// 15 % of the side (7 % with an alignment pattern), as a label seen at a
// slant is. The cell between the
// reference points is then no parallelogram; bilinear interpolation
// strayed by up to a module in its middle, and the outer corners of the
// finders' rings, carried over from their centre rows, by half a module.
TEST(QrImageSampling, SymbolsInStrongPerspectiveAreSampledBitForBit) {
    REQUIRE_PEER("zint");
    ScratchDir dir;
    struct Case {
        int version;
        double module, angle;
        double moves[4][2];  // corner moves, shares of the side
    };
    const Case cases[] = {
        {1, 8, 234, {{0.0, -0.15}, {-0.04, -0.03}, {-0.12, -0.1}, {0.15, 0.0}}},
        {1, 9, 315, {{0.15, 0.15}, {0.0, 0.0}, {-0.1, -0.1}, {0.05, 0.0}}},
        {1, 6, 99, {{-0.08, 0.02}, {0.07, -0.12}, {0.05, 0.06}, {-0.04, 0.03}}},
        {1, 7, 126, {{-0.1, -0.12}, {0.0, -0.1}, {-0.05, 0.12}, {0.13, 0.13}}},
        {3, 6, 300, {{0.05, 0.03}, {-0.04, 0.02}, {-0.06, -0.06}, {0.01, -0.04}}},
        {4, 6, 140, {{0.03, 0.05}, {-0.05, 0.03}, {-0.07, -0.05}, {0.04, -0.02}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " angle " + std::to_string(c.angle));
        const ModuleGrid g = ZintQr(dir, c.version, "SLANTED " + std::to_string(c.version));
        const double side = g.rows * c.module, a = c.angle * std::numbers::pi / 180;
        const double unit[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
        double q[4][2];
        for (int i = 0; i < 4; ++i) {
            const double u = (unit[i][0] + c.moves[i][0]) * side, v = (unit[i][1] + c.moves[i][1]) * side;
            q[i][0] = 640 + u * std::cos(a) + v * std::sin(a);
            q[i][1] = 480 - u * std::sin(a) + v * std::cos(a);
        }
        const QrImage image = RenderQrOnto(g, q);
        image.load();
        ASSERT_TRUE(SampleFromImage()) << "no symbol sampled";
        EXPECT_EQ(QrDecodeState.version, c.version);
        EXPECT_EQ(SampledMismatches(g), 0);
    }
}


// The version blocks of symbols whose modules near P1 and P2 are a good
// deal larger or smaller than near P0: read bit for bit.
TEST(QrImageSampling, VersionBlocksInPerspectiveReadBitForBit) {
    REQUIRE_PEER("zint");
    ScratchDir dir;
    struct Case {
        int version;
        double module, angle;
        double moves[4][2];  // corner moves, shares of the side
    };
    const Case cases[] = {
        {7, 5, 0, {{0.12, 0.1}, {0.0, -0.04}, {-0.04, -0.04}, {-0.02, 0.0}}},
        {9, 4, 99, {{-0.1, -0.1}, {0.08, -0.1}, {0.0, 0.0}, {-0.1, 0.1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        const ModuleGrid g = ZintQr(dir, c.version, "VERSION BLOCKS " + std::to_string(c.version));
        const double side = g.rows * c.module, a = c.angle * std::numbers::pi / 180;
        const double unit[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
        double q[4][2];
        for (int i = 0; i < 4; ++i) {
            const double u = (unit[i][0] + c.moves[i][0]) * side, v = (unit[i][1] + c.moves[i][1]) * side;
            q[i][0] = 640 + u * std::cos(a) + v * std::sin(a);
            q[i][1] = 480 - u * std::sin(a) + v * std::cos(a);
        }
        const QrImage image = RenderQrOnto(g, q);
        image.load();
        ASSERT_TRUE(SampleFromImage()) << "no symbol sampled";
        EXPECT_EQ(QrDecodeState.version, c.version);
        std::uint32_t block1 = 0, block2 = 0;
        QrImageVersionBlocks(&block1, &block2);
        EXPECT_EQ(block1, QrVersionInfoWord(c.version));
        EXPECT_EQ(block2, QrVersionInfoWord(c.version));
    }
}


TEST(QrImageSampling, OneAlignmentPatternPaintedOverStillReads) {
    REQUIRE_PEER("zint");
    ScratchDir dir;
    struct Case {
        int version, row, column;  // the alignment centre painted light
        double angle, skew;
    };
    for (const Case c : {Case{2, 18, 18, 10, 0.03}, Case{7, 22, 22, 20, 0.02}, Case{7, 38, 38, 0, 0.03},
                         Case{14, 46, 26, 5, 0.02}, Case{14, 66, 66, 15, 0}}) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " pattern " + std::to_string(c.row) + "," +
                     std::to_string(c.column));
        const std::string data = "PAINTED OVER " + std::to_string(c.version);
        ModuleGrid g = ZintQr(dir, c.version, data);
        for (int r = c.row - 2; r <= c.row + 2; ++r)
            for (int k = c.column - 2; k <= c.column + 2; ++k) g.dark[static_cast<std::size_t>(r * g.columns + k)] = 0;
        const QrImage image = RenderQr(g, {6, c.angle, c.skew});
        image.load();
        ASSERT_TRUE(SampleFromImage());
        std::vector<std::uint8_t> area(2100);
        Message2DStart(area.data(), static_cast<std::uint32_t>(area.size()));
        EXPECT_EQ(CodeQrDecodeModules(), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(area.data()), Message2D.length), data);
        Message2DStart(nullptr, 0);
    }
}


TEST(QrOutline, ASideWithFiveEdgePointsFailsTheTrace) {
    // A finder of 2-cell modules (28 points high); the trace along +x from
    // a point 5 rows above the finder's bottom edge finds 5 edge points
    // below it and many above.
    for (const int below : {5, 6}) {
        SCOPED_TRACE("edge points below: " + std::to_string(below));
        CellImage im(200, 200);
        im.finder(100, 100, 2);  // rows 93..106 in cells: points 186..213
        im.load();
        QrDecodeState = {};
        QrDecodeState.distanceP1 = 120;
        const QrPoint start{200, 213 - below};
        QrPoint a, b;
        EXPECT_EQ(CodeQrTraceEdge({2048, 0}, start, &a, &b), below >= 6);
    }
}


TEST(QrOutline, CornersOnlyForSidesWithinAFifthOfEachOther) {
    REQUIRE_PEER("zint");
    ScratchDir dir;
    const ModuleGrid g = ZintQr(dir, 2, "OUTLINE");
    // A trapezoid: the bottom side 90 % or 76 % of the top.
    for (const double bottom : {0.9, 0.76}) {
        SCOPED_TRACE("bottom side " + std::to_string(bottom));
        const double side = 25 * 10, half = side / 2, b = half * bottom;
        const double q[4][2] = {{640 - half, 480 - half}, {640 + half, 480 - half}, {640 + b, 480 + half}, {640 - b, 480 + half}};
        const QrImage image = RenderQrOnto(g, q);
        image.load();
        std::vector<std::uint8_t> record(label::kData + 2003, 0);
        Label2D = record.data();
        Message2DStart(record.data() + label::kData, 2003);
        static QrCandidateArrays c;
        ImageWork.width = 640;
        ImageWork.height = 480;
        CallerImage = {nullptr, 640, 480};
        EXPECT_EQ(CodeQrDecode(c, CodeQrMatchFinders(FindFinderCentres(), QrFinderCentres, c)), 1) << "the label stands";
        const LabelCorners corners = ReadLabelCorners(record.data());
        if (bottom > 0.8) {
            // Caller pixels: half the points.
            EXPECT_NEAR(corners.p[0].x, q[0][0] / 2, 2);
            EXPECT_NEAR(corners.p[3].y, q[2][1] / 2, 2);
        } else {
            for (const GeoPoint& p : corners.p) EXPECT_EQ(p, GeoPoint{});
        }
        Label2D = nullptr;
        Message2DStart(nullptr, 0);
    }
}

}  // namespace
}  // namespace qdx::testing
