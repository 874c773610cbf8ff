// Region search, 2x enlargement and edge analysis on frames with symbols
// made by libzint, drawn at an angle, blurred and surrounded by clutter.
#include "frame_render.h"
#include "image/region_search.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qdx::testing::render {
namespace {

struct Box {
    double left, top, right, bottom;
};
Box SymbolBox(const Frame& f) {
    Box b{1e9, 1e9, -1e9, -1e9};
    for (const auto& c : f.corners) {
        b.left = std::min(b.left, c[0]);
        b.right = std::max(b.right, c[0]);
        b.top = std::min(b.top, c[1]);
        b.bottom = std::max(b.bottom, c[1]);
    }
    return b;
}

std::optional<CodeRegion> Region(const Frame& f) {
    ActivityGrid grid{};
    CodeRegion r;
    if (!FindCodeRegion(f.pixels.data(), f.width, f.height, grid, &r)) return std::nullopt;
    return r;
}

// --- FindCodeRegion ---------------------------------------------------------

TEST(FindCodeRegionTest, RegionHoldsTheSymbol) {
    struct Case {
        const char* name;
        int symbology;
        const char* data;
        FrameOptions options;
    };
    auto at = [](double x, double y, double module, double angle, bool clutter = false) {
        FrameOptions o;
        o.centreX = x;
        o.centreY = y;
        o.moduleSize = module;
        o.angle = angle;
        o.clutter = clutter;
        o.barHeight = 30;
        o.blur = 0.7;
        o.noise = 2;
        return o;
    };
    const Case cases[] = {
        {"Code 128 in the middle", BARCODE_CODE128, "REGION-128", at(320, 240, 2, 0)},
        {"Code 128 off centre", BARCODE_CODE128, "OFF", at(180, 150, 2, 0)},
        {"Code 128 at 45 degrees", BARCODE_CODE128, "ANGLE45", at(320, 240, 2, 45)},
        {"small Data Matrix in clutter", BARCODE_DATAMATRIX, "SMALL", at(300, 260, 3, 20, true)},
        {"Code 39 small modules in clutter", BARCODE_CODE39, "AB12", at(340, 220, 1.5, 0, true)},
        {"QR Code right of centre", BARCODE_QRCODE, "QR", at(420, 240, 3, 0)},
    };
    for (const Case& c : cases) {
        const Frame f = RenderSymbol(c.symbology, c.data, c.options);
        ASSERT_FALSE(f.pixels.empty()) << c.name;
        const auto r = Region(f);
        ASSERT_TRUE(r.has_value()) << c.name;
        const Box b = SymbolBox(f);
        const double cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
        EXPECT_LE(r->left, cx) << c.name;
        EXPECT_GE(r->right, cx) << c.name;
        EXPECT_LE(r->top, cy) << c.name;
        EXPECT_GE(r->bottom, cy) << c.name;
        // Most of the symbol lies inside: the region follows the activity.
        const double overlapW = std::min<double>(r->right, b.right) - std::max<double>(r->left, b.left);
        const double overlapH = std::min<double>(r->bottom, b.bottom) - std::max<double>(r->top, b.top);
        EXPECT_GT(overlapW * overlapH, 0.6 * (b.right - b.left) * (b.bottom - b.top)) << c.name;
        EXPECT_LT((r->right - r->left) * (r->bottom - r->top), 640 * 480 / 2) << c.name;
        EXPECT_GE(r->left, 0);
        EXPECT_LE(r->right, 639);
        EXPECT_GE(r->top, 0);
        EXPECT_LE(r->bottom, 479);
    }
}

TEST(FindCodeRegionTest, BlankAndNearlyBlankFrames) {
    // A perfectly uniform frame has no active cell at all, so there is no
    // maximum cell to grow from: no region.
    for (std::uint8_t level : {0, 128, 255}) EXPECT_FALSE(Region(UniformFrame(640, 480, level)).has_value());
    // Sensor noise alone is weak activity spread over the whole frame: the
    // middle quarter is taken.
    Frame noisy = UniformFrame(640, 480, 128);
    AddNoise(noisy, 1.5, 7);
    const auto r = Region(noisy);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (CodeRegion{160, 120, 479, 359}));
}

TEST(FindCodeRegionTest, SymbolTouchingTheBorderReachesTheBorderCell) {
    FrameOptions o;
    o.moduleSize = 2;
    o.barHeight = 40;
    o.centreX = 60;
    o.centreY = 240;
    const Frame f = RenderSymbol(BARCODE_CODE128, "EDGE-OF-FRAME-1234", o);
    const auto r = Region(f);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->left, 0);  // the margin cell is the border column
}

TEST(FindCodeRegionTest, OnlyNearCellsMoveTheCentroid) {
    // Two symbols far apart: the region grows around the stronger (central)
    // one and leaves the other out.
    FrameOptions o;
    o.moduleSize = 2;
    o.barHeight = 25;
    Frame f = RenderSymbol(BARCODE_CODE128, "CENTRE-STRONG", o);
    FrameOptions far = o;
    far.centreX = 560;
    far.centreY = 60;
    far.barHeight = 10;
    const Frame g = RenderSymbol(BARCODE_CODE128, "FAR", far);
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = std::min(f.pixels[i], g.pixels[i]);
    const auto r = Region(f);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->right >= 560 && r->top <= 60);
    EXPECT_GT(r->top, 100);
}

TEST(FindCodeRegionTest, OtherFrameSizesAndBadInput) {
    FrameOptions o;
    o.width = 1280;
    o.height = 960;
    o.centreX = 900;
    o.centreY = 300;
    o.moduleSize = 3;
    const Frame big = RenderSymbol(BARCODE_CODE128, "LARGE FRAME", o);
    const auto r = Region(big);
    ASSERT_TRUE(r.has_value());
    EXPECT_LE(r->left, 900);
    EXPECT_GE(r->right, 900);
    EXPECT_LE(r->right, 1279);
    EXPECT_LE(r->bottom, 959);

    ActivityGrid grid{};
    CodeRegion out{1, 2, 3, 4};
    EXPECT_EQ(FindCodeRegion(nullptr, 640, 480, grid, &out), 0);
    const Frame tiny = UniformFrame(30, 30, 9);
    EXPECT_EQ(FindCodeRegion(tiny.pixels.data(), 30, 30, grid, &out), 0);
    EXPECT_EQ(out, (CodeRegion{1, 2, 3, 4}));
}

// --- GrowRegion -----------------------------------------------------------------

TEST(GrowRegionTest, CellRectanglesAroundTheSeed) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> cells;  // non-zero (column, row)
        int seedColumn, seedRow;
        std::array<int, 4> expected;  // left, top, right, bottom
    };
    auto block = [](int c0, int r0, int c1, int r1) {
        std::vector<std::pair<int, int>> v;
        for (int c = c0; c <= c1; ++c)
            for (int r = r0; r <= r1; ++r) v.emplace_back(c, r);
        return v;
    };
    auto join = [](std::vector<std::pair<int, int>> a, const std::vector<std::pair<int, int>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"single cell", {{9, 9}}, 9, 9, {8, 8, 10, 10}},
        {"block", block(5, 6, 12, 9), 8, 7, {4, 5, 13, 10}},
        {"block at the border", block(1, 1, 4, 3), 2, 2, {0, 0, 5, 4}},
        // An L: the walks follow the arm that reaches furthest.
        {"L shape", join(block(5, 5, 6, 12), block(7, 11, 14, 12)), 5, 6, {4, 4, 15, 13}},
        {"isolated cell far off is not reached", join(block(8, 8, 10, 10), {{16, 2}}), 9, 9, {7, 7, 11, 11}},
    };
    for (const Case& c : cases) {
        ActivityGrid grid{};
        for (auto [col, row] : c.cells) grid[col * kGridCells + row] = 1000;
        std::array<int, 4> out{};
        GrowRegion(c.seedRow, c.seedColumn, grid, out);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// --- ZoomRegion2x ---------------------------------------------------------------

TEST(ZoomRegion2xTest, DoublesWithHalfwayValues) {
    // A horizontal ramp x * 2 plus a vertical ramp y: the four-point values
    // of a linear ramp are the exact midpoints.
    const int w = 160, h = 100;
    std::vector<std::uint8_t> src(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src[y * w + x] = static_cast<std::uint8_t>(x + y);
    std::vector<std::uint8_t> out(200 * 120);
    ASSERT_TRUE(ZoomRegion2x(out, src.data(), w, h, 20, 10, 120, 70));  // a 100 x 60 region
    auto o = [&](int x, int y) { return static_cast<int>(out[y * 200 + x]); };
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 200, out.begin() + 200));  // row 1 = row 0
    EXPECT_EQ(o(0, 0), 30);
    EXPECT_EQ(o(1, 0), 30);
    EXPECT_EQ(o(10, 0), 35);  // s(5)
    EXPECT_EQ(o(11, 0), 36);  // between 35 and 36, rounded up
    EXPECT_EQ(o(10, 4), 37);  // row 4 is source row 2
    EXPECT_EQ(o(10, 3), 37);  // halfway between source rows 1 and 2 (36.5), rounded up
    EXPECT_EQ(o(199, 119), o(199, 118));  // last row repeats the one above
    EXPECT_EQ(o(199, 0), 20 + 99 + 10);
}

TEST(ZoomRegion2xTest, OvershootIsClampedAndBadRegionsRefused) {
    // A hard step overshoots the four-point curve: values stay in 0..255.
    const int w = 8, h = 6;
    std::vector<std::uint8_t> src(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src[y * w + x] = x < 4 ? 0 : 255;
    std::vector<std::uint8_t> out(4 * w * h, 77);
    ASSERT_TRUE(ZoomRegion2x(out, src.data(), w, h, 0, 0, w, h));
    EXPECT_EQ(out[5], 0);    // between s(2) = 0 and s(3) = 0, next to the step: -64 clamped
    EXPECT_EQ(out[9], 255);  // between s(4) and s(5)
    struct Bad {
        const char* name;
        int left, top, right, bottom;
        std::size_t capacity;
    };
    for (const Bad& b : {Bad{"empty", 3, 3, 3, 5, 100}, Bad{"reversed", 5, 0, 2, 4, 100}, Bad{"past the right", 4, 0, 9, 2, 100},
                         Bad{"past the bottom", 0, 4, 2, 7, 100}, Bad{"negative", -1, 0, 2, 2, 100},
                         Bad{"no room", 0, 0, 8, 6, 191}}) {
        std::vector<std::uint8_t> dst(b.capacity, 1);
        EXPECT_FALSE(ZoomRegion2x(dst, src.data(), w, h, b.left, b.top, b.right, b.bottom)) << b.name;
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](auto v) { return v == 1; })) << b.name;
    }
}

// --- Direction codes and the link table ---------------------------------------

TEST(EdgeCodesTest, DirectionSectors) {
    struct Case {
        int dx, dy;
        int code;
    };
    const Case cases[] = {
        {10, 0, 48},   {10, 4, 48},  {10, 5, 49},  {10, 9, 49},  {10, 10, 50}, {10, 24, 50}, {10, 25, 51},
        {0, 10, 51},   {-10, 0, 55}, {-10, 10, 53}, {-10, -1, 56}, {-1, -10, 59}, {0, -10, 60}, {10, -1, 15},
        {10, -10, 61}, {10, -5, 62},
    };
    for (const Case& c : cases) EXPECT_EQ(EdgeDirectionCode(c.dx, c.dy), c.code) << c.dx << "," << c.dy;
}

TEST(EdgeCodesTest, LinkTableJoins) {
    struct Case {
        int a, b, joined;
    };
    const Case cases[] = {
        {48, 48, 0},   {48, 49, 48}, {49, 48, 49}, {0, 1, 16},  {0, 2, 32},  {0, 15, 31}, {0, 14, 46},
        {48, 50, 63},  {32, 3, 63},  {63, 0, 63},  {0, 63, 63}, {16, 17, 32}, {15, 48, 31}, {48, 15, 31},
        {62, 48, 63},  {31, 1, 47},  {47, 47, 47}, {62, 62, 14}, {15, 15, 15}, {30, 0, 46},
    };
    for (const Case& c : cases) EXPECT_EQ(EdgeLink(c.a, c.b), c.joined) << c.a << "+" << c.b;
    // Chains join the same way in either order.
    for (int a = 0; a < 48; ++a)
        for (int b = 0; b < 48; ++b) ASSERT_EQ(EdgeLink(a, b), EdgeLink(b, a)) << a << "," << b;
}

// --- EdgeAnalysis --------------------------------------------------------------

struct Analysed {
    EdgeAnalysisResult result;
    std::vector<EdgePiece> pieces;
};
Analysed Analyse(const Frame& f, int step, std::size_t capacity = kMaxEdgePieces + 1) {
    std::vector<std::uint8_t> work(EdgeAnalysisWorkBytes(f.width, f.height, step));
    Analysed a;
    a.pieces.assign(capacity, EdgePiece{-1, -1, -1, -1});
    a.result = EdgeAnalysis(f.pixels.data(), f.width, f.height, step, work, a.pieces);
    return a;
}

Frame Rectangle(int w, int h, double angle, double side, std::uint8_t inside = 40, std::uint8_t outside = 200) {
    Frame f = UniformFrame(w, h, outside);
    const double a = angle * 3.14159265358979 / 180, ca = std::cos(a), sa = std::sin(a);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            const double u = dx * ca - dy * sa, v = dx * sa + dy * ca;
            if (std::fabs(u) < side / 2 && std::fabs(v) < side / 2) f.pixels[y * w + x] = inside;
        }
    // The optics soften every edge a little.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::uint8_t> out = f.pixels;
        for (int y = 1; y + 1 < h; ++y)
            for (int x = 1; x + 1 < w; ++x) {
                int sum = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) sum += f.pixels[(y + j) * w + x + i];
                out[y * w + x] = static_cast<std::uint8_t>((sum + 4) / 9);
            }
        f.pixels = out;
    }
    return f;
}

TEST(EdgeAnalysisTest, UniformImageHasNoEdges) {
    for (int step : {4, 2}) {
        const Analysed a = Analyse(UniformFrame(320, 240, 90), step);
        EXPECT_EQ(a.result.count, 0) << step;
        EXPECT_EQ(a.result.meanLevel, 128) << step;
        EXPECT_EQ(a.pieces[0], EdgePiece{}) << step;
    }
}

TEST(EdgeAnalysisTest, SidesOfASquareBecomePieces) {
    struct Case {
        int step;
        double angle;
    };
    for (const Case& c : {Case{4, 0}, Case{2, 0}, Case{4, 30}, Case{2, 30}, Case{4, 45}}) {
        const Frame f = Rectangle(320, 240, c.angle, 120);
        const Analysed a = Analyse(f, c.step);
        ASSERT_GE(a.result.count, 4) << c.step << "/" << c.angle;
        EXPECT_EQ(a.pieces[a.result.count], EdgePiece{});
        // Every piece is at least 24 pixels long and lies near a side.
        for (int i = 0; i < a.result.count; ++i) {
            const EdgePiece& p = a.pieces[i];
            const double length = std::hypot(p.x1 - p.x0, p.y1 - p.y0);
            EXPECT_GT(length, 23.9) << i;
            for (auto [x, y] : {std::pair{p.x0, p.y0}, std::pair{p.x1, p.y1}}) {
                const double a0 = c.angle * 3.14159265358979 / 180;
                const double dx = x - 160.0, dy = y - 120.0;
                const double u = std::fabs(dx * std::cos(a0) - dy * std::sin(a0)),
                             v = std::fabs(dx * std::sin(a0) + dy * std::cos(a0));
                EXPECT_LT(std::fabs(std::max(u, v) - 60), 8) << "piece " << i << " step " << c.step;
            }
        }
        // Together the pieces cover a good part of the four sides.
        double total = 0;
        for (int i = 0; i < a.result.count; ++i)
            total += std::hypot(a.pieces[i].x1 - a.pieces[i].x0, a.pieces[i].y1 - a.pieces[i].y0);
        EXPECT_GT(total, 0.6 * 4 * 120) << c.step << "/" << c.angle;
        // The level at the edges lies between the two greys.
        EXPECT_GT(a.result.meanLevel, 60);
        EXPECT_LT(a.result.meanLevel, 180);
    }
}

TEST(EdgeAnalysisTest, ShortAndBorderPiecesAreNotRecorded) {
    // A 20-pixel square: its sides are shorter than 24 pixels.
    EXPECT_EQ(Analyse(Rectangle(320, 240, 0, 20), 4).result.count, 0);
    // A square whose right side is within 16 pixels of the right border.
    Frame f = UniformFrame(320, 240, 200);
    for (int y = 60; y < 180; ++y)
        for (int x = 190; x < 310; ++x) f.pixels[y * 320 + x] = 40;
    const Analysed a = Analyse(f, 4);
    for (int i = 0; i < a.result.count; ++i)
        EXPECT_LT(a.pieces[i].x0 + a.pieces[i].x1, 2 * (320 - 16)) << i;
}

TEST(EdgeAnalysisTest, LimitsAndBadInput) {
    // Many small squares: the list never runs past the space given.
    Frame f = UniformFrame(640, 480, 200);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if ((x / 40 + y / 40) % 2) f.pixels[y * 640 + x] = 30;
    const Analysed full = Analyse(f, 2);
    ASSERT_GT(full.result.count, 8);
    const Analysed few = Analyse(f, 2, 5);
    EXPECT_EQ(few.result.count, 5);  // the last slot is a record, no zero record follows

    std::vector<std::uint8_t> work(10);
    std::vector<EdgePiece> pieces(3, EdgePiece{1, 1, 1, 1});
    EXPECT_EQ(EdgeAnalysis(f.pixels.data(), 640, 480, 4, work, pieces).count, 0);  // work too small
    EXPECT_EQ(pieces[0], EdgePiece{});
    EXPECT_EQ(EdgeAnalysis(f.pixels.data(), 640, 480, 3, work, pieces).count, 0);
    const Frame thin = UniformFrame(640, 5, 100);
    EXPECT_EQ(Analyse(thin, 4).result.count, 0);
    EXPECT_EQ(Analyse(thin, 4).pieces[0], EdgePiece{});
}

}  // namespace
}  // namespace qdx::testing::render
