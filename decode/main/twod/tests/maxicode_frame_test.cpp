// Maxicode frames of libzint's hexagons through DecodeBuffer and the whole
// image path: symbols turned through the full circle read as zint's input
// with their corners; a symbol whose region the activity grid cuts is read
// from a widened region; and, on the binarised frame, an axis ratio of
// 1.35 skips the corner refinement that 1.25 still runs.
#include "frame_render.h"
#include "grey_frame_read.h"

#include "qdx/byte_order.h"
#include "qdx/decoder_interface.h"
#include "engine/decode_entry.h"
#include "engine/setup_blocks.h"
#include "image/binarise.h"
#include "image/geometry.h"
#include "image/image_driver.h"
#include "image/region_search.h"
#include "twod/maxicode_image.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

constexpr double kPiApprox = 3.14159265358979;

// A 640 x 480 frame with a zint Maxicode (mode 4) of `module` pixels a
// module column, stretched across by `stretch`, turned by `degrees` about
// (cx, cy); ink 40 on paper 200 with noise. `corners` gets the symbol
// raster's top-left, top-right, bottom-right and bottom-left.
struct MaxicodeFrame {
    std::vector<std::uint8_t> pixels;
    double corners[4][2] = {};
    double top = 0;  // the raster's topmost row, upright frames
};
MaxicodeFrame RenderMaxicode(const std::string& data, double module, double degrees, double cx = 320, double cy = 240,
                             double stretch = 1.0, std::uint32_t seed = 1) {
    constexpr int kW = 640, kH = 480;
    MaxicodeFrame f{std::vector<std::uint8_t>(kW * kH, 200)};
    std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> s(ZBarcode_Create(), ZBarcode_Delete);
    s->symbology = BARCODE_MAXICODE;
    s->scale = 2;
    const int rc = ZBarcode_Encode_and_Buffer(s.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                              static_cast<int>(data.size()), 0);
    EXPECT_LT(rc, ZINT_ERROR) << s->errtxt;
    const int bw = s->bitmap_width, bh = s->bitmap_height;
    const double perPixel = bw / 30.0 / module, c = std::cos(degrees * kPiApprox / 180), sn = std::sin(degrees * kPiApprox / 180);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double u = (dx * c + dy * sn) * perPixel / stretch + bw / 2.0, v = (-dx * sn + dy * c) * perPixel + bh / 2.0;
            const int iu = static_cast<int>(std::lround(u)), iv = static_cast<int>(std::lround(v));
            if (iu < 0 || iv < 0 || iu >= bw || iv >= bh) continue;
            if (s->bitmap[3 * (static_cast<std::size_t>(iv) * bw + iu)] < 128) f.pixels[static_cast<std::size_t>(y) * kW + x] = 40;
        }
    const double raster[4][2] = {{0, 0}, {1.0 * bw, 0}, {1.0 * bw, 1.0 * bh}, {0, 1.0 * bh}};
    for (int k = 0; k < 4; ++k) {
        const double u = (raster[k][0] - bw / 2.0) / perPixel * stretch, v = (raster[k][1] - bh / 2.0) / perPixel;
        f.corners[k][0] = cx + u * c - v * sn;
        f.corners[k][1] = cy + u * sn + v * c;
    }
    f.top = cy - bh / 2.0 / perPixel;
    render::Frame noisy{kW, kH, f.pixels, {}};
    render::AddNoise(noisy, 4, seed);
    f.pixels = noisy.pixels;
    return f;
}

using FrameRead = GreyFrameRead;
FrameRead Decode(const std::vector<std::uint8_t>& pixels) { return ReadGreyFrame(pixels.data(), 640, 480); }

class MaxicodeImageFrames : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint8_t matched = 0;
        ASSERT_EQ(Initialize(nullptr, &matched), 0);
        ResetImageDriver();
        SetBlockWord(BlockId::MsgFmt, 0, 2);
    }
};

// Every 30 degrees, two module sizes: zint's input with "]U0", and the
// label's corners (P0 top-left, P1 top-right, P2 bottom-left, P3
// bottom-right of the symbol) within 1.5 modules of the raster's.
TEST_F(MaxicodeImageFrames, TurnedThroughTheCircleReadAsZintsInput) {
    const std::string data = "TURNED MAXICODE 0123456789";
    for (int degrees = 0; degrees < 360; degrees += 30) {
        for (const double module : {6.0, 8.0}) {
            SCOPED_TRACE(std::to_string(degrees) + " degrees, " + std::to_string(module) + " px a module");
            MaxicodeFrame f = RenderMaxicode(data, module, degrees, 320, 240, 1.0, static_cast<std::uint32_t>(degrees + 1));
            const FrameRead r = Decode(f.pixels);
            ASSERT_EQ(r.labels, 1u);
            EXPECT_EQ(r.symbology, kSymMaxicode);
            EXPECT_EQ(r.text, "]U0" + data);
            const double* want[4] = {f.corners[0], f.corners[1], f.corners[3], f.corners[2]};
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(r.corners.p[k].x, want[k][0], 1.5 * module) << "P" << k;
                EXPECT_NEAR(r.corners.p[k].y, want[k][1], 1.5 * module) << "P" << k;
            }
        }
    }
}

// An upright symbol of 240 x 226 pixels whose module rows fall between
// the activity grid's sampled rows: the region found stops about 40
// pixels below its top, and the symbol is read from a region widened to
// hold it, on every threshold offset and zoom state of the driver. A
// symbol that the frame itself cuts gives no label.
TEST_F(MaxicodeImageFrames, RegionThatCutsTheSymbolIsWidened) {
    const std::string data = "MAXICODE BENCH 0123456789";
    MaxicodeFrame f = RenderMaxicode(data, 8, 0);
    ActivityGrid grid{};
    CodeRegion region;
    ASSERT_EQ(FindCodeRegion(f.pixels.data(), 640, 480, grid, &region), 1);
    ASSERT_GT(region.top, f.top + 20) << "the region holds the symbol: nothing to widen";
    for (int image = 0; image < 32; ++image) {
        SCOPED_TRACE("image " + std::to_string(image));
        const FrameRead r = Decode(f.pixels);
        ASSERT_EQ(r.labels, 1u);
        EXPECT_EQ(r.text, "]U0" + data);
        EXPECT_LT(r.corners.p[0].y, region.top);
        EXPECT_NEAR(r.corners.p[0].y, f.corners[0][1], 8);
    }
    for (const double cy : {60.0, 430.0}) {
        MaxicodeFrame cut = RenderMaxicode(data, 8, 0, 320, cy);
        for (int image = 0; image < 4; ++image) EXPECT_EQ(Decode(cut.pixels).labels, 0u) << cy;
    }
}

// The binarised frame of a symbol stretched across, damaged so that no
// attempt corrects: at an axis ratio of 1.35 the ellipse is steep and the
// corners stay at the sides' intersections; at 1.25 the refinement moved
// them.
TEST(MaxicodeDecodeSteps, RatioAboveOnePointThreeSkipsTheRefinement) {
    struct Case {
        double stretch;
        bool steep;
    };
    for (const Case c : {Case{1.25, false}, Case{1.35, true}}) {
        SCOPED_TRACE(c.stretch);
        MaxicodeFrame f = RenderMaxicode("STRETCHED MAXICODE 0123456789 ABCDEFGHIJ", 6.5, 0, 320, 240, c.stretch);
        // Paper over the bottom third of the symbol's modules.
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (y > f.corners[3][1] - 0.3 * (f.corners[3][1] - f.corners[0][1]) && y < f.corners[3][1] - 6)
                    f.pixels[static_cast<std::size_t>(y) * 640 + x] = 200;
        const GreyView grey{f.pixels.data(), 640, 480};
        std::vector<std::uint8_t> codes(BinariseBufferBytes(640, 480));
        ASSERT_TRUE(BinarizeImage2x2(grey, codes, MeasureEdgeMeanLevel(grey), 7));
        SetBinaryImage(codes.data(), 1280, 960, 0);
        EXPECT_EQ(MaxicodeDecode(), 0u);
        EXPECT_EQ(MaxicodeState.steep, c.steep);
        const auto sampled = MaxicodeState.grid;
        // The last attempt's estimate still gives its sides: the corners
        // sampled last are their intersections exactly when nothing was
        // refined.
        ASSERT_TRUE(MaxicodeGridFromSides());
        const bool same = std::equal(sampled.begin(), sampled.end(), MaxicodeState.grid.begin(),
                                     [](const GeoPoint& a, const GeoPoint& b) { return a.x == b.x && a.y == b.y; });
        EXPECT_EQ(same, c.steep);
    }
    SetBinaryImage(nullptr, 0, 0, 0);
}

}  // namespace
}  // namespace qdx::testing
