// The follow-ups of an image line: stacked symbols read row after row from
// grey frames (parallel lines, the PDF417 tilt search and the edge-to-edge
// scan), their bounds, and the outline of linear labels.
#include "decoder_fixture.h"
#include "frame_render.h"
#include "stacked_frames.h"

#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "image/line_search.h"
#include "image/region_stage.h"
#include "stacked/pdf417_matrix.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using render::Frame;
using render::FrameOptions;

struct FrameRead {
    Decoded d;
    std::vector<std::uint8_t> label;  // the LabelRecord
    StackedRoute route = StackedRoute::kNone;
    std::int32_t lines = 0;
};

FrameRead DecodeFrame(const Frame& f) {
    FrameRead out;
    ClearStackedRoute();
    out.d = DecodeGreyFrame(f.pixels.data(), f.width, f.height, &out.label);
    out.route = LastStackedRoute();
    out.lines = ImageLineCount;
    return out;
}

// Whether the region the last decode worked on left out a part of the
// frame's symbol, going by the symbol's corners.
::testing::AssertionResult RegionLeftOutPartOf(const Frame& f) {
    const RegionTrace& t = LastRegionTrace();
    double left = f.width, right = 0;
    for (const auto& p : f.corners) {
        left = std::min(left, p[0]);
        right = std::max(right, p[0]);
    }
    if (t.found && (t.left > left + 2 || t.right < right - 2)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "region " << t.left << ".." << t.right << " of " << left << ".." << right;
}

class LineSearchTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        Fresh();
    }
    // A decoder as loaded: no symbol in assembly and no mask restriction
    // left by the previous case.
    static void Fresh() { FreshStackedDecoder(); }
    void TearDown() override { ImageHooks() = {}; }

    // Frames of one trigger pull: the read of the first frame that gives
    // the label, or the last frame's.
    static FrameRead FramesToRead(const Frame& f, const std::string& expected, int frames, int* used) {
        FrameRead last;
        for (int i = 1; i <= frames; ++i) {
            last = DecodeFrame(f);
            if (last.d.nLabels == 1 && last.d.data.find(expected) != std::string::npos) {
                *used = i;
                return last;
            }
        }
        *used = 0;
        return last;
    }
};

const char* RouteName(StackedRoute r) {
    switch (r) {
        case StackedRoute::kParallelLines: return "parallel lines";
        case StackedRoute::kPdfShift: return "PDF417 shifted line";
        case StackedRoute::kTiltSearch: return "tilt search";
        case StackedRoute::kEdgeToEdge: return "edge to edge";
        default: return "none";
    }
}

struct StackedCase {
    const char* what;
    int symbology;
    std::string data;
    int columns;
    double module, rowHeight, angle;
    std::vector<StackedRoute> routes;  // any of them; empty: not checked
};

TEST_F(LineSearchTest, StackedSymbolsAreReadFromFrames) {
    const std::vector<StackedRoute> pdf = {StackedRoute::kEdgeToEdge, StackedRoute::kPdfShift, StackedRoute::kTiltSearch,
                                           StackedRoute::kNone};
    const std::vector<StackedRoute> edge = {StackedRoute::kEdgeToEdge};
    const std::vector<StackedRoute> parallel = {StackedRoute::kParallelLines, StackedRoute::kNone};
    const StackedCase cases[] = {
        {"PDF417 2 columns", BARCODE_PDF417, "PDF417 IN A FRAME", 2, 2.0, 3, 0, edge},
        {"PDF417 4 columns tilted 5", BARCODE_PDF417, "TILTED PDF417 SYMBOL 0123456789", 4, 2.0, 3, 5, pdf},
        {"PDF417 6 columns tilted 10", BARCODE_PDF417, "A SIX COLUMN SYMBOL TILTED BY TEN DEGREES", 6, 1.8, 3, 10, pdf},
        {"PDF417 12 columns tilted 3", BARCODE_PDF417, "TWELVE COLUMNS OF DATA IN ONE PDF417 SYMBOL, READ FROM A FRAME", 12,
         1.5, 3, 3, pdf},
        {"PDF417 3 columns tilted 15", BARCODE_PDF417, "FIFTEEN DEGREES", 3, 2.0, 3, 15, pdf},
        {"PDF417 8 columns small", BARCODE_PDF417, "EIGHT COLUMNS, SMALL MODULES", 8, 1.8, 3, 3, pdf},
        {"MicroPDF417", BARCODE_MICROPDF417, "MICRO PDF 417", 0, 2.0, 2, 0, parallel},
        {"MicroPDF417 tilted 8", BARCODE_MICROPDF417, "MICRO 12345", 0, 2.0, 2, 8, parallel},
        {"Codablock-F", BARCODE_CODABLOCKF, "CODABLOCK F IN AN IMAGE 0123456789", 0, 2.0, 10, 0, parallel},
        {"Codablock-F tilted 4", BARCODE_CODABLOCKF, "CODABLOCK TILT 4", 0, 2.0, 10, 4, parallel},
        // Its last row ends in code set B with a check character of 39.
        {"Codablock-F of 5 rows", BARCODE_CODABLOCKF, "TVR CODABLOCK F 42", 0, 2.0, 10, 0, parallel},
    };
    for (const StackedCase& c : cases) {
        FrameOptions o;
        o.moduleSize = c.module;
        o.rowHeight = c.rowHeight;
        o.zintColumns = c.columns;
        o.angle = c.angle;
        o.blur = 0.6;
        o.noise = 2;
        const Frame f = render::RenderSymbol(c.symbology, c.data, o);
        ASSERT_FALSE(f.pixels.empty()) << c.what;
        Fresh();
        int used = 0;
        const FrameRead r = FramesToRead(f, c.data, 8, &used);
        EXPECT_NE(used, 0) << c.what << ": read " << r.d.data << " status " << r.d.status;
        EXPECT_TRUE(c.routes.empty() || std::find(c.routes.begin(), c.routes.end(), r.route) != c.routes.end())
            << c.what << ": read by " << RouteName(r.route);
    }
}

// A patch over most of the start bar: the bar cannot be traced, so the
// upright symbol is read by shifted and tilted lines instead of edge to
// edge; tilted, it is read all the same.
TEST_F(LineSearchTest, APartlyCoveredPdf417IsReadWithoutTheEdgeToEdgeScan) {
    const std::string data = "PARTLY COVERED SYMBOL 0123";
    for (const double angle : {0.0, 6.0}) {
        FrameOptions o;
        o.moduleSize = 2;
        o.rowHeight = 3;
        o.zintColumns = 4;
        o.angle = angle;
        Frame f = render::RenderSymbol(BARCODE_PDF417, data, o);
        ASSERT_FALSE(f.pixels.empty());
        Fresh();
        const double left = std::min(f.corners[0][0], f.corners[3][0]), top = std::min(f.corners[0][1], f.corners[1][1]);
        for (int y = static_cast<int>(top) - 4; y < 240 + 6; ++y)
            for (int x = static_cast<int>(left) - 4; x < static_cast<int>(left) + 20; ++x)
                f.pixels[static_cast<std::size_t>(y) * f.width + x] = 200;
        int used = 0;
        const FrameRead r = FramesToRead(f, data, 8, &used);
        EXPECT_NE(used, 0) << angle;
        if (angle == 0) {
            EXPECT_TRUE(r.route == StackedRoute::kPdfShift || r.route == StackedRoute::kTiltSearch)
                << RouteName(r.route);
        }
    }
}

// A further line that reads k PDF417 codewords returns -k; only k of 3 or
// more starts the PDF417 follow-up (the middle row never starts one).
TEST_F(LineSearchTest, ARowOfTwoCodewordsStartsNoFollowUp) {
    FrameOptions o;
    o.moduleSize = 2;
    o.rowHeight = 3;
    o.zintColumns = 4;
    const Frame f = render::RenderSymbol(BARCODE_PDF417, "TWO OR THREE CODEWORDS", o);
    ASSERT_FALSE(f.pixels.empty());
    static int followUps = 0;
    static std::int32_t codewords = 0;
    for (const std::int32_t k : {2, 3}) {
        Fresh();
        followUps = 0;
        codewords = k;
        ImageHooks().pdfLineCodewords = [] { return codewords; };
        ImageHooks().scanPdfSymbol = [](std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
            ++followUps;
            return std::int32_t{0};
        };
        DecodeFrame(f);
        EXPECT_EQ(followUps > 0, k == 3) << k << " codewords a line, " << followUps << " follow-ups";
    }
}

TEST_F(LineSearchTest, ShiftedLinesCountAsHitsFromAQuarterOfTheColumnsPlusThree) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 3}, {2, 3}, {6, 3}, {7, 3}, {8, 5}, {12, 6}, {30, 10}};
    for (const auto& [columns, need] : cases) EXPECT_EQ(PdfRowCodewordsNeeded(columns), need) << columns;
}

// The edge-to-edge scan: no line when the extended top or bottom edge lies
// within 2 pixels of the image edge, else the two edges and at most 127
// lines between them.
TEST_F(LineSearchTest, EdgeToEdgeScanStaysInsideTheImageAndWithinItsLines) {
    // The driver's image state for a blank frame, with a result that lives
    // as long as the lines write into it.
    const Frame blank = render::UniformFrame(640, 480, 200);
    std::vector<std::uint8_t> result(4096);
    RawDesc in{const_cast<std::uint8_t*>(blank.pixels.data()), 640, 480, kFormatGreyImage, 0, {}};
    ASSERT_EQ(DecodeImage(&in, result.data(), static_cast<std::uint32_t>(result.size())), kDecodeDone);
    struct Case {
        const char* what;
        std::int32_t topY, bottomY;
        std::int32_t lines;
    };
    const Case cases[] = {
        {"top edge at row 1", 1, 100, 0},
        {"bottom edge at the last rows", 300, 478, 0},
        {"within the image", 100, 200, 129},
    };
    for (const Case& c : cases) {
        // Bars 200 pixels apart; the extended edges reach 1/8 before the
        // start bar and 1/4 beyond the stop bar, on the same rows.
        const std::int32_t ends[8] = {200, c.topY, 200, c.bottomY, 400, c.topY, 400, c.bottomY};
        PdfRegionTries = 3;
        const std::int32_t before = ImageLineCount;
        EXPECT_EQ(ScanPdfRows(ends), 0) << c.what;
        EXPECT_EQ(ImageLineCount - before, c.lines) << c.what;
        EXPECT_EQ(PdfRegionTries, c.lines ? 2 : 3) << c.what;
    }
}

// The start and stop bars of a row are traced to their ends whichever way
// the row was read: the bars' blurred ends, where the run across narrows
// before the point beyond turns light, end the trace and do not fail it.
TEST_F(LineSearchTest, RowEndBarsAreTracedFromEitherEndOfTheRow) {
    for (const double angle : {0.0, 3.0, -5.0, 8.0}) {
        FrameOptions o;
        o.moduleSize = 2;
        o.rowHeight = 3;
        o.zintColumns = 4;  // 137 modules a row
        o.angle = angle;
        o.blur = 0.6;
        o.noise = 3;
        const Frame f = render::RenderSymbol(BARCODE_PDF417, "PDF417 BENCH FRAME 0123456789 ABCDEFGHIJ", o);
        ASSERT_FALSE(f.pixels.empty());
        auto at = [&f](double u, double v) {
            const auto& c = f.corners;  // top-left, top-right, bottom-right, bottom-left
            return GeoPoint{static_cast<std::int32_t>(std::lround(c[0][0] + u * (c[1][0] - c[0][0]) + v * (c[3][0] - c[0][0]))),
                            static_cast<std::int32_t>(std::lround(c[0][1] + u * (c[1][1] - c[0][1]) + v * (c[3][1] - c[0][1])))};
        };
        // The middles of the 8-module start bar and the 7-module stop bar,
        // at both ends; the row's ends just inside the start and stop
        // patterns, in the middle row.
        const GeoPoint want[4] = {at(4.0 / 137, 0), at(4.0 / 137, 1), at(121.5 / 137, 0), at(121.5 / 137, 1)};
        const GeoPoint left = at(18.0 / 137, 0.5), right = at(118.0 / 137, 0.5);
        WorkingImage = CallerImage = {f.pixels.data(), f.width, f.height};
        RegionOrigin = {0, 0};
        RegionZoomed = 0;
        for (const bool reversed : {false, true}) {
            const GeoPoint a = reversed ? right : left, b = reversed ? left : right;
            std::int32_t ends[8] = {};
            ASSERT_EQ(PdfSymbolEdges(a.x, a.y, b.x, b.y, ends), 1) << angle << (reversed ? " reversed" : "");
            // Each end within 3 pixels along the bar (rows here) and half
            // the bar's width across it.
            for (const GeoPoint& w : want) {
                bool near = false;
                for (int k = 0; k < 4; ++k)
                    near = near || (std::abs(ends[2 * k + 1] - w.y) <= 3 && std::abs(ends[2 * k] - w.x) <= 8);
                EXPECT_TRUE(near) << angle << (reversed ? " reversed" : "") << ": no bar end near " << w.x << ", " << w.y;
            }
        }
    }
}

// The benchmark's covered frame: paper over the lower rows, so that rows
// are read whole and their bars traced but the symbol is never complete.
// An image runs the shifted lines to 8 misses with 8 tilts each in both
// directions and all three edge-to-edge scans of 129 lines (how far the
// later follow-ups get depends on the counters that differ from image to
// image: on most of 8 images).
TEST_F(LineSearchTest, ACoveredPdf417RunsEveryFollowUpToItsBound) {
    const Frame f = render::CoveredPdf417Frame();
    ASSERT_FALSE(f.pixels.empty());
    int exhausted = 0;
    for (int image = 0; image < 8; ++image) {
        const FrameRead r = DecodeFrame(f);
        EXPECT_EQ(r.d.nLabels, 0u) << "image " << image;
        EXPECT_GE(PdfRegionTries, 0);
        if (PdfRegionTries == 0 && r.lines >= 21 + 3 * 129 + 2 * 8 * 9) ++exhausted;
    }
    EXPECT_GE(exhausted, 4);
}

struct OutlineCase {
    const char* what;
    int symbology;
    std::string data;
    double module, angle;
    int tolerance;  // pixels
};

// Corners of the label in LabelRecord order from the frame's own
// transform: top-left, top-right, bottom-left, bottom-right.
std::array<GeoPoint, 4> FrameCorners(const Frame& f) {
    auto at = [&f](int k) {
        return GeoPoint{static_cast<std::int32_t>(std::lround(f.corners[k][0])),
                        static_cast<std::int32_t>(std::lround(f.corners[k][1]))};
    };
    return {at(0), at(1), at(3), at(2)};
}

TEST_F(LineSearchTest, LinearLabelsGetTheirCornersFromTheFrameTransform) {
    const OutlineCase cases[] = {
        {"Code 128 upright", BARCODE_CODE128, "OUTLINE 128", 2.0, 0, 2},
        {"Code 128 turned 12", BARCODE_CODE128, "OUTLINE 128", 2.0, 12, 2},
        {"Code 128 turned -20", BARCODE_CODE128, "TURNED", 2.5, -20, 2},
        {"Code 128 turned 35", BARCODE_CODE128, "THIRTY FIVE", 2.0, 35, 2},
        {"EAN-13 upright", BARCODE_EANX, "400638133393", 2.0, 0, 2},
        {"EAN-13 turned 8", BARCODE_EANX, "400638133393", 2.5, 8, 2},
        {"Code 128 small, in an enlarged region", BARCODE_CODE128, "SMALL", 1.2, 5, 2},
    };
    for (const OutlineCase& c : cases) {
        FrameOptions o;
        o.moduleSize = c.module;
        o.angle = c.angle;
        o.barHeight = 30;
        o.blur = 0.5;
        o.noise = 2;
        const Frame f = render::RenderSymbol(c.symbology, c.data, o);
        ASSERT_FALSE(f.pixels.empty()) << c.what;
        Fresh();
        int used = 0;
        const FrameRead r = FramesToRead(f, c.symbology == BARCODE_EANX ? "40063813339" : c.data, 4, &used);
        ASSERT_NE(used, 0) << c.what;
        const LabelCorners got = ReadLabelCorners(r.label.data());
        const auto want = FrameCorners(f);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(got.p[k].x, want[static_cast<std::size_t>(k)].x, c.tolerance) << c.what << " P" << k;
            EXPECT_NEAR(got.p[k].y, want[static_cast<std::size_t>(k)].y, c.tolerance) << c.what << " P" << k;
        }
        EXPECT_EQ(readLe32(r.label.data() + label::kExtent),
                  static_cast<std::uint32_t>(std::max(std::abs(got.p[1].x - got.p[0].x), std::abs(got.p[1].y - got.p[0].y))))
            << c.what;
    }
}

TEST(LabelOutlineChecks, CornersNeedOpenAnglesSimilarSidesAndTheImage) {
    const ImageBoundsScope caller(640, 480);
    struct Case {
        const char* what;
        LabelCorners c;  // P0 top-left, P1 top-right, P2 bottom-left, P3 bottom-right
        bool accepted;
    };
    const Case cases[] = {
        {"rectangle", {{{100, 100}, {300, 100}, {100, 160}, {300, 160}}}, true},
        {"turned 30 degrees", {{{100, 200}, {273, 100}, {130, 252}, {303, 152}}}, true},
        {"sheared to a 22 degree corner", {{{100, 100}, {300, 100}, {250, 160}, {450, 160}}}, false},
        {"sheared to a 27 degree corner", {{{100, 100}, {300, 100}, {218, 160}, {418, 160}}}, true},
        {"bottom a fifth shorter", {{{100, 100}, {300, 100}, {100, 160}, {260, 160}}}, false},
        {"bottom a little shorter", {{{100, 100}, {300, 100}, {100, 160}, {270, 160}}}, true},
        {"right side a fifth shorter", {{{100, 100}, {300, 100}, {100, 200}, {300, 180}}}, false},
        {"a corner in column 0", {{{0, 100}, {300, 100}, {0, 160}, {300, 160}}}, false},
        {"a corner below the image", {{{100, 430}, {300, 430}, {100, 480}, {300, 480}}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(OutlineCornersAcceptable(c.c), c.accepted) << c.what;
}

// PDF417 of 2 to 12 columns, tilted 3 to 15 degrees, with modules as wide
// as a 640-pixel frame allows and at least 8 rows: each is read within 8
// frames.
TEST_F(LineSearchTest, Pdf417OfAnyWidthIsReadTilted) {
    const std::string data =
        "SWEEP OF COLUMNS AND ANGLES 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ, A LONGER TEXT THAT FILLS MORE ROWS OF "
        "THE SYMBOL abcdefghijklmnopqrstuvwxyz 9876543210 !";
    for (int columns = 2; columns <= 12; ++columns) {
        for (const double angle : {3.0, 7.0, 10.0, 15.0}) {
            const Frame f = TiltedPdf417Frame(data, columns, angle);
            ASSERT_FALSE(f.pixels.empty()) << columns;
            Fresh();
            int used = 0;
            const FrameRead r = FramesToRead(f, data, 8, &used);
            EXPECT_NE(used, 0) << columns << " columns tilted " << angle << ": read " << r.d.data;
        }
    }
}

// Wide PDF417 of 5 rows (about 30 pixels tall) tilted 7 to 15 degrees:
// level lines cross into the next row before they read 3 codewords, and
// only the start and stop bars run the symbol's height, so the edge
// analysis finds 1 to 4 pieces. Lines laid across those few pieces find
// the rows; each symbol is read within 8 frames.
TEST_F(LineSearchTest, FlatWidePdf417IsReadAcrossItsFewEdgePieces) {
    const std::string text =
        "FLAT WIDE SYMBOL 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 9876543210 THE END";
    const struct {
        int columns;
        std::size_t length;  // of the text: 5 rows at these columns
        double angle;
    } cases[] = {{8, 59, -12}, {9, 69, 15}, {9, 69, -12}, {10, 77, 10}, {12, 82, -7}};
    for (const auto& c : cases) {
        const std::string data = text.substr(0, c.length);
        const Frame f = TiltedPdf417Frame(data, c.columns, c.angle);
        ASSERT_FALSE(f.pixels.empty()) << c.columns;
        Fresh();
        int used = 0;
        const FrameRead r = FramesToRead(f, data, 8, &used);
        EXPECT_NE(used, 0) << c.columns << " columns tilted " << c.angle << ": read " << r.d.data;
    }
}

}  // namespace
}  // namespace qdx::testing

namespace qdx::testing {
namespace {

// Wide PDF417 of 4 rows (24 pixels tall) tilted 7 to 12 degrees cross the
// activity grid's sample rows at two cell rows, so the region holds only
// part of the symbol, and rows read on it stop at its border with the
// start or the stop bar outside. The search runs again over the caller's
// image, and each symbol is read on the first frame.
TEST_F(LineSearchTest, FlatPdf417CutByTheRegionIsReadOverTheCallerImage) {
    const std::string text = "FLAT WIDE SYMBOL 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz";
    const struct {
        int columns;
        std::size_t length;  // of the text: 4 rows at these columns
        double angle;
    } cases[] = {{4, 14, -7}, {6, 28, -12}, {7, 36, 10}, {8, 44, -12}, {10, 59, 7}, {11, 67, -7}};
    for (const auto& c : cases) {
        const std::string data = text.substr(0, c.length);
        const Frame f = TiltedPdf417Frame(data, c.columns, c.angle);
        ASSERT_FALSE(f.pixels.empty()) << c.columns;
        Fresh();
        const FrameRead r = DecodeFrame(f);
        EXPECT_EQ(r.d.nLabels, 1u) << c.columns << " columns tilted " << c.angle;
        EXPECT_EQ(r.d.data, data) << c.columns << " columns tilted " << c.angle;
        // The region this frame worked on left out a part of the symbol.
        EXPECT_TRUE(RegionLeftOutPartOf(f)) << c.columns << " columns tilted " << c.angle;
    }
}

}  // namespace
}  // namespace qdx::testing

namespace qdx::testing {
namespace {

// A PDF417 read edge to edge gets the corners of its start and stop
// patterns, from the bars the scan traced moved out to the patterns' outer
// edges, within 6 pixels (2.5 modules at most; mostly 1 to 3 pixels) of the
// frame's transform. The corners are written only when the patterns end at
// a quiet zone and lie as far apart as the symbol's columns make them: a
// symbol whose trace took a bar inside the symbol (8 columns at -5 degrees,
// 34 pixels off) gets none.
TEST_F(LineSearchTest, Pdf417ReadEdgeToEdgeGetsTheCornersOfItsEndPatterns) {
    const std::string data = "PDF417 CORNERS 0123456789";
    const struct {
        int columns;
        double angle, module;
        bool corners;  // expected; else none or within the tolerance
    } cases[] = {{2, 0, 2.0, true},   {2, 8, 2.0, true},     {2, -12, 2.5, true},  {2, 25, 2.0, true},
                 {3, 3, 2.5, true},   {3, -5, 2.0, true},    {3, 15, 2.5, true},   {4, 0, 2.5, true},
                 {4, -12, 2.0, true}, {4, 15, 2.0, true},    {6, 3, 2.0, true},    {6, -12, 2.0, true},
                 {8, 0, 2.5, true},   {8, -5, 2.0, false},   {8, -12, 2.5, true}};
    constexpr double kTolerance = 6;
    for (const auto& c : cases) {
        FrameOptions o;
        o.moduleSize = c.module;
        o.rowHeight = 3;
        o.zintColumns = c.columns;
        o.angle = c.angle;
        o.blur = 0.6;
        o.noise = 2;
        const Frame f = render::RenderSymbol(BARCODE_PDF417, data, o);
        ASSERT_FALSE(f.pixels.empty()) << c.columns;
        Fresh();
        int used = 0;
        const FrameRead r = FramesToRead(f, data, 4, &used);
        const std::string what = std::to_string(c.columns) + " columns at " + std::to_string(c.angle) + " degrees";
        ASSERT_NE(used, 0) << what;
        EXPECT_EQ(r.route, StackedRoute::kEdgeToEdge) << what;
        const LabelCorners got = ReadLabelCorners(r.label.data());
        const bool written = got.p[0].x != 0 || got.p[0].y != 0 || got.p[3].x != 0 || got.p[3].y != 0;
        if (c.corners) {
            EXPECT_TRUE(written) << what;
        }
        if (!written) continue;
        const auto want = FrameCorners(f);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(got.p[k].x, want[static_cast<std::size_t>(k)].x, kTolerance) << what << " P" << k;
            EXPECT_NEAR(got.p[k].y, want[static_cast<std::size_t>(k)].y, kTolerance) << what << " P" << k;
        }
        EXPECT_EQ(readLe32(r.label.data() + label::kExtent),
                  static_cast<std::uint32_t>(
                      std::max(std::abs(got.p[1].x - got.p[0].x), std::abs(got.p[1].y - got.p[0].y))))
            << what;
    }
}

}  // namespace
}  // namespace qdx::testing

namespace qdx::testing {
namespace {

// A light image holding a dark shape: `band` draws bars 2 pixels wide, 2
// apart, across a band of the given length and width turned by `angle`
// degrees about the image's middle; otherwise a checkerboard square of
// `length` pixels (8-pixel cells), or nothing when length is 0.
std::vector<std::uint8_t> ShapeImage(int w, int h, bool band, double length, double width, double angle) {
    std::vector<std::uint8_t> im(static_cast<std::size_t>(w) * h, 200);
    const double c = std::cos(angle * M_PI / 180), s = std::sin(angle * M_PI / 180);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A quarter pixel off the grid: no sample lies on the shape's border.
            const double dx = x - w / 2.0 - 0.25, dy = y - h / 2.0 - 0.25;
            const double along = dx * c + dy * s, across = -dx * s + dy * c;
            bool dark = false;
            if (band) {
                dark = std::abs(along) < length / 2 && std::abs(across) < width / 2 &&
                       static_cast<int>(std::floor(along + length / 2 + 0.5)) % 4 < 2;
            } else if (std::abs(dx) < length / 2 && std::abs(dy) < length / 2) {
                dark = (static_cast<int>(std::floor((dx + length / 2) / 8)) +
                        static_cast<int>(std::floor((dy + length / 2) / 8))) % 2 == 0;
            }
            if (dark) im[static_cast<std::size_t>(y) * w + x] = 30;
        }
    }
    return im;
}

// The band of a flat symbol's bars: its axis within half a degree, its
// length within a tenth and its width within 3 pixels (every other row
// and column is counted); squares, short or thick bands and an empty
// image are no band.
TEST(BarBand, DarkPixelsInALongThinBandGiveItsAxis) {
    const struct {
        bool band;
        double length, width, angle;
        bool found;
    } cases[] = {
        {true, 300, 20, 0, true},    {true, 300, 20, 7, true},   {true, 300, 20, -12, true},
        {true, 240, 16, 15, true},   {true, 300, 24, 40, true},  {true, 200, 12, 90, true},
        {true, 50, 8, 5, false},     {true, 150, 40, 5, false},  {false, 120, 0, 0, false},
        {false, 0, 0, 0, false},
    };
    const int w = 400, h = 320;
    for (const auto& c : cases) {
        const auto im = ShapeImage(w, h, c.band, c.length, c.width, c.angle);
        BarBand b;
        const bool found = FindBarBand(GreyView{im.data(), w, h}, &b);
        ASSERT_EQ(found, c.found) << c.length << " x " << c.width << " at " << c.angle;
        if (!found) continue;
        // The axis is a direction: either way along it.
        double angle = std::atan2(b.uy, b.ux) * 180 / M_PI - c.angle;
        angle = std::remainder(angle, 180.0);
        EXPECT_LT(std::abs(angle), 0.5) << c.length << " x " << c.width << " at " << c.angle;
        EXPECT_NEAR(b.length, c.length, c.length / 10) << c.angle;
        EXPECT_NEAR(b.width, c.width, 3) << c.angle;
        EXPECT_NEAR(b.x, w / 2.0, 2) << c.angle;
        EXPECT_NEAR(b.y, h / 2.0, 2) << c.angle;
    }
}

// Flat PDF417 of 4 rows tilted 7 to 15 degrees whose region holds a part
// of the symbol with at most one end pattern, and so little of the rows
// that no line across the region reads a codeword (6 columns at 15
// degrees leave no edge piece at all, 12 columns at 10 degrees neither
// end in the region); and 10 columns of 5 rows, whose region is too large
// to be enlarged and whose few edge pieces give lines 2-3 degrees off.
// Lines along the region's band of bars over the caller's image read
// each on the first frame.
TEST_F(LineSearchTest, FlatPdf417IsReadAlongTheBandOfItsBars) {
    const std::string text =
        "FLAT WIDE SYMBOL 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 9876543210 THE END";
    const struct {
        int columns;
        std::size_t length;  // of the text: the rows at these columns
        double angle;
        bool cut;  // the region leaves out at least one end pattern
    } cases[] = {{5, 21, 15, true},  {6, 28, 15, true},   {9, 52, 10, true},   {11, 67, 15, true},
                 {12, 75, 10, true}, {12, 75, -7, true},  {10, 77, 15, false}, {10, 77, -12, false}};
    for (const auto& c : cases) {
        const std::string data = text.substr(0, c.length);
        const Frame f = TiltedPdf417Frame(data, c.columns, c.angle);
        ASSERT_FALSE(f.pixels.empty()) << c.columns;
        Fresh();
        const FrameRead r = DecodeFrame(f);
        EXPECT_EQ(r.d.nLabels, 1u) << c.columns << " columns tilted " << c.angle;
        EXPECT_EQ(r.d.data, data) << c.columns << " columns tilted " << c.angle;
        if (!c.cut) continue;
        EXPECT_TRUE(RegionLeftOutPartOf(f)) << c.columns << " columns tilted " << c.angle;
    }
}

}  // namespace
}  // namespace qdx::testing
namespace qdx::testing {
namespace {

// MicroPDF417 gets the corners of its outer bars (the left RAP's first bar
// and the stop bar), traced from the ends of a row read from side RAP to
// side RAP, and Codablock-F those of its rows' start and stop patterns.
// Corners whose samples just beyond them are not quiet zone, or that have
// no bar just inside, are dropped: a trace along an end bar whose width
// changes from row to row, or across the separators between rows, can
// stop short of the corner or pass it (Codablock-F corners were up to 8
// pixels off). Every corner written lies within 2 pixels (3 for
// Codablock-F) of the frame's transform, and most symbols read get them.
struct StackedKind {
    const char* name;
    int zint;
    const char* data;
    int rowHeight;
    std::vector<int> columns;
    double tolerance;
    int reads, cornered;  // at least
};
const StackedKind kStackedKinds[] = {
    {"MicroPDF417", BARCODE_MICROPDF417, "MICRO 0123456789", 2, {1, 2, 3, 4}, 2, 70, 40},
    {"Codablock-F", BARCODE_CODABLOCKF, "TVR CODABLOCK 0123456789", 10, {0, 10}, 3, 40, 25},
};
void PrintTo(const StackedKind& kind, std::ostream* os) { *os << kind.name; }

// One case a kind, so that the cases spread over the processors.
class StackedCorners : public LineSearchTest, public ::testing::WithParamInterface<StackedKind> {};

TEST_P(StackedCorners, StackedLabelsGetTheCornersOfTheirOuterBars) {
    {
        const StackedKind& kind = GetParam();
        int reads = 0, cornered = 0;
        for (const double module : {2.0, 2.5, 3.0}) {
            for (const int columns : kind.columns) {
                for (const double angle : {0.0, 3.0, -5.0, 8.0, -12.0, 15.0, 20.0}) {
                    FrameOptions o;
                    o.moduleSize = module;
                    o.rowHeight = kind.rowHeight;
                    o.zintColumns = columns;
                    o.angle = angle;
                    o.blur = 0.6;
                    o.noise = 2;
                    const Frame f = render::RenderSymbol(kind.zint, kind.data, o);
                    ASSERT_FALSE(f.pixels.empty()) << kind.name << " " << columns;
                    Fresh();
                    int used = 0;
                    const FrameRead r = FramesToRead(f, kind.data, 4, &used);
                    if (used == 0) continue;
                    ++reads;
                    const LabelCorners got = ReadLabelCorners(r.label.data());
                    if (got.p[0].x == 0 && got.p[0].y == 0 && got.p[3].x == 0 && got.p[3].y == 0) continue;
                    ++cornered;
                    const std::string what = std::string(kind.name) + ", " + std::to_string(columns) + " columns of " +
                                             std::to_string(module) + " pixel modules at " + std::to_string(angle) +
                                             " degrees";
                    const auto want = FrameCorners(f);
                    for (int k = 0; k < 4; ++k) {
                        EXPECT_NEAR(got.p[k].x, want[static_cast<std::size_t>(k)].x, kind.tolerance) << what << " P" << k;
                        EXPECT_NEAR(got.p[k].y, want[static_cast<std::size_t>(k)].y, kind.tolerance) << what << " P" << k;
                    }
                    EXPECT_EQ(readLe32(r.label.data() + label::kExtent),
                              static_cast<std::uint32_t>(
                                  std::max(std::abs(got.p[1].x - got.p[0].x), std::abs(got.p[1].y - got.p[0].y))))
                        << what;
                }
            }
        }
        std::printf("%s: %d read, %d with corners\n", kind.name, reads, cornered);
        EXPECT_GE(reads, kind.reads) << kind.name;
        EXPECT_GE(cornered, kind.cornered) << kind.name << ": of " << reads;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StackedCorners, ::testing::ValuesIn(kStackedKinds),
                         [](const ::testing::TestParamInfo<StackedKind>& info) {
                             return std::string(info.param.zint == BARCODE_MICROPDF417 ? "MicroPdf417" : "CodablockF");
                         });

}  // namespace
}  // namespace qdx::testing
