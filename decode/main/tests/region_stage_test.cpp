// The region stage of the image path: lines across the edge pieces of the
// most active region read linear symbols at any angle, and small symbols
// in printed clutter through the 2x enlargement.
#include "decoder_fixture.h"
#include "frame_render.h"

#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "image/region_stage.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using render::Frame;
using render::FrameOptions;

Decoded DecodeFrame(const Frame& f) { return DecodeGreyFrame(f.pixels.data(), f.width, f.height); }

// The image driver and its hooks are global and outlive a test, so each test starts from a reset
// driver with only the region stage installed, and TearDown empties the hooks again for tests that
// do not expect it.
class RegionStageTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        ResetImageDriver();
        // Clearing has to come before InstallRegionStage; the other way round it would wipe out
        // the hooks just installed.
        ImageHooks() = {};
        InstallRegionStage();
    }
    void TearDown() override { ImageHooks() = {}; }

    // Frames of one trigger pull: the driver's counters move from frame to
    // frame (zoom toggle, edge step), so a symbol gets up to `frames` tries.
    static int FramesToRead(const Frame& f, const std::string& expected, int frames) {
        // Returns the 1-based number of the frame that read, -1 for a wrong text, or 0 when no
        // frame gave exactly one label. The first single label decides, so a misread is not hidden
        // by a good read on a later frame. Nothing is reset here, and the driver's counters carry
        // over into the next call.
        for (int i = 1; i <= frames; ++i) {
            const Decoded d = DecodeFrame(f);
            if (d.nLabels == 1) return d.data == expected ? i : -1;
        }
        return 0;
    }
};

// --- Lines across a piece ---------------------------------------------------

TEST_F(RegionStageTest, LineAcrossSegment) {
    std::vector<std::uint8_t> pixels(200 * 100, 128);
    // LineAcrossSegment takes no image size; the expected ends below fit this 200 by 100 image,
    // with x up to 199 and y up to 99.
    WorkingImage = {pixels.data(), 200, 100};
    struct Case {
        const char* name;
        std::array<std::int32_t, 4> segment, line;
    };
    // Each expected line passes through the middle of the piece at right angles and runs to the
    // image border. For the steep case the middle is (100, 50) and the piece runs 20 across and 4
    // up, so the line moves 5 rows per column: x is 90 at row 0 and about 109 at row 99. The
    // nearly upright piece has its middle at row 1000, outside the image, and is expected on the
    // last row.
    const Case cases[] = {
        {"upright piece: its middle row", {50, 10, 50, 30}, {0, 20, 199, 20}},
        {"level piece: its middle column", {40, 60, 80, 60}, {60, 0, 60, 99}},
        {"a point stays a point", {7, 8, 7, 8}, {7, 8, 7, 8}},
        // Perpendicular to a 45-degree piece, snapped to exactly 45 degrees.
        {"diagonal piece", {90, 40, 110, 60}, {50, 99, 149, 0}},
        {"near-diagonal snaps", {90, 41, 110, 60}, {52, 99, 151, 0}},
        {"steep line clipped at top and bottom", {90, 52, 110, 48}, {90, 0, 109, 99}},
        // The slope truncates to 0: read along the middle row.
        {"nearly upright piece", {100, 0, 101, 2000}, {0, 99, 199, 99}},
        {"shallow perpendicular", {100, 20, 95, 60}, {0, 27, 199, 52}},
    };
    for (const Case& c : cases) {
        std::int32_t line[4];
        LineAcrossSegment(c.segment.data(), line);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(line[i], c.line[i], 1) << c.name << " [" << i << "]";
        // The tolerance of one pixel above would let -1 or 200 through, so the bounds are checked
        // exactly.
        EXPECT_TRUE(line[0] >= 0 && line[0] < 200 && line[2] >= 0 && line[2] < 200) << c.name;
        EXPECT_TRUE(line[1] >= 0 && line[1] < 100 && line[3] >= 0 && line[3] < 100) << c.name;
    }
}

TEST(EnlargeRegionTest, SmallRegionsAlwaysMediumOnesOnAlternateImages) {
    struct Case {
        int w, h;
        std::uint8_t toggle;
        bool enlarged;
        std::uint8_t toggleAfter;
    };
    // The table brackets the limits: 200 rows are enlarged and 240 are not, 57 600 pixels are and
    // 57 760 are not. A small region leaves the toggle at 1 whatever it was; the larger ones leave
    // it as given, so EnlargeRegion itself does not do the alternating.
    const Case cases[] = {
        {80, 200, 0, true, 1},    {80, 200, 1, true, 1},    // 16 000 pixels
        {120, 160, 0, true, 1},                             // 19 200: still small
        {300, 160, 1, true, 1},   {300, 160, 0, false, 0},  // 48 000
        {240, 240, 1, false, 1},                            // 57 600 but 240 rows
        {400, 160, 1, false, 1},  {100, 240, 1, false, 1},  // 64 000; 240 rows
        {360, 160, 1, true, 1},   {361, 160, 1, false, 1},  // 57 600; 57 760
    };
    for (const Case& c : cases) {
        // The toggle is passed by reference and may be changed, so the call works on a copy of the
        // table's value.
        std::uint8_t toggle = c.toggle;
        EXPECT_EQ(EnlargeRegion(c.w, c.h, toggle), c.enlarged) << c.w << "x" << c.h << " toggle " << int(c.toggle);
        EXPECT_EQ(toggle, c.toggleAfter) << c.w << "x" << c.h;
    }
}

// --- Rotated symbols --------------------------------------------------------

struct RotatedCase {
    const char* name;
    int zint;
    // For EAN the check digit is left out here and appears only in the expected text: 501234567890
    // weighs 90, which gives a closing 0.
    std::string data;
    std::string expected;  // AIM prefix and data
    double module;
};

// WithParamInterface adds only the parameter; the fixture already brings the gtest base class,
// which TestWithParam would add a second time.
class RotatedSymbols : public RegionStageTest, public ::testing::WithParamInterface<RotatedCase> {};

TEST_P(RotatedSymbols, ReadAtEveryFifteenDegrees) {
    const RotatedCase& c = GetParam();
    UseAimPrefix();
    std::vector<int> missed;
    int firstFrame = 0;
    for (int angle = 0; angle < 360; angle += 15) {
        FrameOptions o;
        o.moduleSize = c.module;
        o.angle = angle;
        o.barHeight = 25;
        o.blur = 0.8;
        o.noise = 2;
        // Each angle gets its own noise pattern, the same on every run.
        o.seed = static_cast<std::uint32_t>(angle + 1);
        const Frame f = render::RenderSymbol(c.zint, c.data, o);
        ASSERT_FALSE(f.pixels.empty());
        const int frames = FramesToRead(f, c.expected, 3);
        ASSERT_GE(frames, 0) << c.name << " misread at " << angle;
        // Missed angles are collected rather than failing at once, so one run lists them all; a
        // misread stops the test.
        if (frames == 0) missed.push_back(angle);
        if (frames == 1) ++firstFrame;
    }
    EXPECT_TRUE(missed.empty()) << c.name << ": " << ::testing::PrintToString(missed);
    // Of the 24 angles, at most four may need a second or third frame.
    EXPECT_GE(firstFrame, 20) << c.name << ": read on the first frame";
}

INSTANTIATE_TEST_SUITE_P(
    Linear, RotatedSymbols,
    ::testing::Values(RotatedCase{"Code128", BARCODE_CODE128, "ROT-15", "]C0ROT-15", 2.0},
                      RotatedCase{"Code39", BARCODE_CODE39, "R15", "]A0R15", 2.0},
                      RotatedCase{"Ean13", BARCODE_EANX, "501234567890", "]E05012345678900", 2.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegionStageTest, RotatedSymbolNeedsTheRegionStage) {
    // At 45 degrees no row of the frame crosses the whole symbol: with the
    // region search off nothing reads it.
    UseAimPrefix();
    FrameOptions o;
    o.moduleSize = 2;
    o.angle = 45;
    o.barHeight = 20;
    o.blur = 0.8;
    const Frame f = render::RenderSymbol(BARCODE_CODE128, "ANGLED-LABEL", o);
    // The same frame is tried with the search off and then on, so only this setting can explain
    // the difference. Expecting 0 also rules out a misread, which would give -1.
    SetBlockWord(BlockId::ImagerParameters, 0, 0);
    EXPECT_EQ(FramesToRead(f, "]C0ANGLED-LABEL", 2), 0);
    SetBlockWord(BlockId::ImagerParameters, 0, 1);
    SetLineTrace(true);
    EXPECT_GT(FramesToRead(f, "]C0ANGLED-LABEL", 2), 0);
    SetLineTrace(false);
    // The trace holds the middle row, the further rows and then lines
    // across the region, all in frame pixels.
    const RegionTrace& t = LastRegionTrace();
    EXPECT_TRUE(t.found);
    // This must stop the test on failure, because the last line is indexed by lineCount - 1 below.
    ASSERT_GT(t.lineCount, 21);
    EXPECT_EQ(t.lines[0][1], 240);
    EXPECT_EQ(t.lines[0][3], 240);
    const auto* across = t.lines[t.lineCount - 1];
    EXPECT_NE(across[1], across[3]);  // the line that read the label is slanted
    // Even indexes are x, below 640, and odd ones are y, below 480.
    for (int i = 0; i < t.lineCount; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(t.lines[i][k] >= 0 && t.lines[i][k] < (k % 2 ? 480 : 640));
}

// --- Small symbols in clutter -------------------------------------------------

struct ClutterCase {
    const char* name;
    int zint;
    std::string data, expected;
    double angle;
    double x, y;
};

class SmallInClutter : public RegionStageTest, public ::testing::WithParamInterface<ClutterCase> {};

TEST_P(SmallInClutter, ReadsWithModulesOfOneAndAHalfPixels) {
    const ClutterCase& c = GetParam();
    UseAimPrefix();
    FrameOptions o;
    // The 2x enlargement turns these modules into three pixels.
    o.moduleSize = 1.5;
    o.angle = c.angle;
    o.centreX = c.x;
    o.centreY = c.y;
    o.barHeight = 30;
    o.blur = 0.6;
    o.noise = 2;
    o.clutter = true;
    const Frame f = render::RenderSymbol(c.zint, c.data, o);
    // A misread gives -1 and so fails here just as no read does.
    EXPECT_GT(FramesToRead(f, c.expected, 4), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Clutter, SmallInClutter,
    ::testing::Values(ClutterCase{"Code128", BARCODE_CODE128, "SMALL", "]C0SMALL", 0, 330, 250},
                      ClutterCase{"Code128Rotated", BARCODE_CODE128, "TINY1", "]C0TINY1", 30, 300, 230},
                      ClutterCase{"Code39", BARCODE_CODE39, "S15", "]A0S15", 0, 310, 250},
                      ClutterCase{"Ean8", BARCODE_EANX, "1234567", "]E412345670", 60, 320, 240}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Frames without a symbol ----------------------------------------------------

TEST_F(RegionStageTest, FramesWithoutASymbolReadNothing) {
    struct Case {
        const char* name;
        Frame frame;
    };
    FrameOptions clutterOnly;
    clutterOnly.clutter = true;
    clutterOnly.moduleSize = 0.01;  // the symbol itself shrinks to nothing
    Frame noisy = render::UniformFrame(640, 480, 120);
    render::AddNoise(noisy, 3, 5);
    const Case cases[] = {
        {"uniform", render::UniformFrame(640, 480, 128)},
        {"noise", noisy},
        {"clutter", render::RenderSymbol(BARCODE_CODE128, "X", clutterOnly)},
        {"small frame", render::UniformFrame(40, 30, 200)},
    };
    for (const Case& c : cases) {
        // Several frames are needed because the zoom toggle and edge step change between them, and
        // a false read might show up in only one of those states.
        for (int i = 0; i < 5; ++i) {
            const Decoded d = DecodeFrame(c.frame);
            EXPECT_EQ(d.nLabels, 0u) << c.name;
        }
    }
}

}  // namespace
}  // namespace qdx::testing
