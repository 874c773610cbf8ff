// Code 128 texts ending in each of the hundred code-set-C pairs, after a
// switch to set C and from a set C start, as zint draws them: on width
// lines under the flaws of a real scan and on grey frames at several module
// sizes and angles. Every one is read, with its own text.
#include "frame_render.h"
#include "symbol_scans.h"

#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "linear/code128.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qdx::testing {
namespace {

constexpr std::uint16_t kCode128On = code128::kEnable | code128::kC1InData | 0x1D;  // FNC1 sent as GS

std::string Pair(int p) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02d", p);
    return buf;
}

// Set B text then a switch to set C; a set C start; a single character
// before the digits.
std::string SwitchedText(int p) { return "TVR-00" + Pair(p); }
std::string SetCText(int p) { return "12" + Pair(p); }
std::string ShortText(int p) { return "A00" + Pair(p); }

class Code128PairSweep : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
        SetBlockWord(BlockId::Code128, 0, kCode128On);
        ResetDecoders();
    }
};

TEST_F(Code128PairSweep, EveryClosingPairOnWidthLines) {
    for (int p = 0; p < 100; ++p) {
        for (const std::string& text : {SwitchedText(p), SetCText(p), ShortText(p)}) {
            SCOPED_TRACE(text);
            ExpectScansDecode(Zint(BARCODE_CODE128, text).runs, kSymCode128, "]C0" + text);
        }
    }
}

// The frames, ten pairs a case, so that the cases spread over the
// processors.
class Code128PairFrames : public Code128PairSweep, public ::testing::WithParamInterface<int> {};

TEST_P(Code128PairFrames, EveryClosingPairOnFrames) {
    struct View {
        double module, angle, blur, noise;
    };
    constexpr View kViews[] = {{2.0, 0, 0.5, 2}, {1.5, 8, 0.6, 3}, {3.0, -15, 0.8, 2}};
    // Each pair in one of the views, the views taking turns.
    const int first = GetParam() * 10;
    for (int p = first; p < first + 10; ++p) {
        for (const std::string& text : {SwitchedText(p), SetCText(p)}) {
            {
                const View& v = kViews[p % 3];
                render::FrameOptions o;
                o.moduleSize = v.module;
                o.angle = v.angle;
                o.blur = v.blur;
                o.noise = v.noise;
                o.barHeight = 30;
                o.seed = static_cast<std::uint32_t>(p + 1);
                const render::Frame f = render::RenderSymbol(BARCODE_CODE128, text, o);
                ASSERT_FALSE(f.pixels.empty()) << text;
                ResetImageDriver();
                // A frame or two of the same view, as one trigger pull gives.
                Decoded d;
                for (int frame = 0; frame < 3 && d.nLabels == 0; ++frame) {
                    d = DecodeGreyFrame(f.pixels.data(), f.width, f.height);
                }
                ASSERT_EQ(d.nLabels, 1u) << text << " module " << v.module << " angle " << v.angle;
                EXPECT_EQ(d.symbology, kSymCode128) << text;
                EXPECT_EQ(d.data, "]C0" + text) << "module " << v.module << " angle " << v.angle;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, Code128PairFrames, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return Pair(info.param * 10) + "To" + Pair(info.param * 10 + 9);
                         });

}  // namespace
}  // namespace qdx::testing
