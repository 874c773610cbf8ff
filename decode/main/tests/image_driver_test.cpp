// The grey-image decode driver over frames drawn from zint symbols: the
// linear symbologies on the middle row and on offset rows, the Code 39
// blur pass, the caller's result size, frame sizes, the order of stages and
// the counters kept across images.
#include "decoder_fixture.h"
#include "image_frames.h"

#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "linear/codabar.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <cstring>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

Decoded DecodeFrameBytes(const std::uint8_t* pixels, int width, int height, std::uint32_t resultBytes = 4096) {
    RawDesc in{};
    in.pRawData = const_cast<std::uint8_t*>(pixels);
    in.nWidth = static_cast<std::uint16_t>(width);
    in.nHeight = static_cast<std::uint16_t>(height);
    in.rawBufferFormat = kFormatGreyImage;
    std::vector<std::uint8_t> result(resultBytes, 0xEE);
    static const DecodeOptions kEveryImage{kModeNoRereadSuppression, nullptr, 0, nullptr};
    const std::uint8_t restart = 0;
    Decoded d;
    d.result = DecodeBuffer(&in, result.data(), resultBytes, nullptr, &restart, &kEveryImage);
    if (resultBytes < 48) return d;
    d.nLabels = readLe32(result.data() + result::kLabelCount);
    d.status = readLe32(result.data() + result::kStatus);
    if (d.nLabels == 1) {
        const std::uint8_t* lab = result.data() + result::kLabel;
        d.symbology = readLe16(lab + label::kSymbology);
        d.start = readLe16(lab + label::kStartX);
        d.end = readLe16(lab + label::kEndX);
        d.kind = readLe32(lab + label::kKind);
        d.data.assign(reinterpret_cast<const char*>(lab + label::kData), readLe32(lab + label::kLength));
    }
    return d;
}

Decoded DecodeFrame(const Frame& f, std::uint32_t resultBytes = 4096) {
    return DecodeFrameBytes(f.pixels.data(), f.width, f.height, resultBytes);
}

scanline::ModuleRuns Runs(int symbology, const std::string& data, int option2 = 0) {
    std::string error;
    auto runs = scanline::ZintModuleRuns(symbology, data, option2, &error);
    EXPECT_TRUE(runs.has_value()) << data << ": " << error;
    if (runs && runs->size() % 2 == 0) runs->pop_back();  // a closing space joins the quiet zone
    return runs.value_or(scanline::ModuleRuns{});
}

// Hooks that tests install; the driver's defaults are empty.
struct HookLog {
    int pdfResets = 0;
    int regionCalls = 0;
    int twoDCalls = 0;
    std::int32_t levelSeen = -1;
    std::int32_t twoDResult = 0;
    std::vector<std::uint8_t> coded;
};
HookLog gLog;

class ImageDriverTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        ResetImageDriver();
        ImageHooks() = {};
        gLog = {};
        UseAimPrefix();
    }
    void TearDown() override { ImageHooks() = {}; }

    // Only the named block keeps its enable bit; `enable` joins its
    // factory word.
    static void EnableOnly(BlockId block, std::uint16_t enable) {
        const std::uint16_t word = BlockWord(block, 0) | enable;
        for (BlockId b : {BlockId::Codabar, BlockId::Code39, BlockId::Code128, BlockId::CodeEan, BlockId::Code25Int,
                          BlockId::Code25M, BlockId::Code25S, BlockId::Code11, BlockId::Code93, BlockId::CodeMsi,
                          BlockId::CodeTlp, BlockId::CodePls, BlockId::CodeRss, BlockId::CodePdf}) {
            SetBlockWord(b, 0, static_cast<std::uint16_t>(BlockWord(b, 0) & ~1u));
        }
        SetBlockWord(block, 0, word);
        ResetDecoders();
    }
};

struct SymbolCase {
    const char* name;
    int zint;
    std::string data;
    BlockId block;
    std::uint16_t enable;  // bits set in the block's first word
    std::uint16_t symbology;
    std::string expected;
};

class FrameSymbols : public ImageDriverTest, public ::testing::WithParamInterface<SymbolCase> {};

// Where the symbol stands in the frame; the middle-row stage and the
// further rows above and below it.
struct Placement {
    const char* name;
    int top, rows;
    double module, blur, noise;
};

TEST_P(FrameSymbols, DecodeOnMiddleAndOffsetRows) {
    const SymbolCase& c = GetParam();
    EnableOnly(c.block, c.enable);
    if (c.block == BlockId::Codabar) SetBlockByte(BlockId::Codabar, codabar::kLength1, 6);
    const auto runs = Runs(c.zint, c.data);
    ASSERT_FALSE(runs.empty());
    const Placement placements[] = {
        {"whole frame", 0, -1, 2.0, 0.0, 0.0},
        {"band below the middle", 330, 40, 2.0, 0.5, 4.0},
        {"band above the middle", 150, 30, 3.0, 0.7, 2.0},
        {"fine modules", 200, 80, 1.5, 0.4, 2.0},
    };
    for (const Placement& p : placements) {
        FrameOptions o;
        o.top = p.top;
        o.rows = p.rows;
        o.module = p.module;
        o.blur = p.blur;
        o.noise = p.noise;
        if (SymbolModules(runs) * o.module > 600) o.module = 600 / SymbolModules(runs);
        const Frame f = RenderFrame(runs, o);
        // A few successive images, as one trigger pull delivers them: the
        // line routes rotate from image to image.
        Decoded d;
        LineLabelEnds = {-1, -1, -1, -1};
        for (int image = 0; image < 3 && d.nLabels == 0; ++image) d = DecodeFrame(f);
        EXPECT_EQ(d.result, 0u) << p.name;
        ASSERT_EQ(d.nLabels, 1u) << c.name << ": " << p.name;
        EXPECT_EQ(d.status, 1u);
        EXPECT_EQ(d.symbology, c.symbology) << p.name;
        EXPECT_EQ(d.data, c.expected) << p.name;
        // Without an outline the geometry holds no line positions.
        EXPECT_EQ(d.start, 0);
        EXPECT_EQ(d.end, 0);
        const bool middle = p.rows < 0 || (p.top <= 240 && p.top + p.rows > 240);
        if (middle) {
            // The middle row, or the two rows at the middle that the
            // further lines start with.
            EXPECT_LE(ImageLineCount, 3) << "the middle rows read a symbol across them";
        } else {
            EXPECT_GT(ImageLineCount, 1) << p.name;
        }
        // The label's ends on the line lie on the symbol's rows (the Code
        // 39 blur pass reports none).
        if (LineLabelEnds[1] < 0) continue;
        EXPECT_GE(LineLabelEnds[1], p.top) << p.name;
        if (p.rows > 0) {
            EXPECT_LT(LineLabelEnds[3], p.top + p.rows) << p.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Linear, FrameSymbols,
    ::testing::Values(
        SymbolCase{"code128", BARCODE_CODE128, "IMAGE 128", BlockId::Code128, 0, kSymCode128, "]C0IMAGE 128"},
        SymbolCase{"code39", BARCODE_CODE39, "CODE39", BlockId::Code39, 0, kSymCode39, "]A0CODE39"},
        SymbolCase{"ean13", BARCODE_EANX, "400638133393", BlockId::CodeEan, 0, kSymEan13, "]E04006381333931"},
        SymbolCase{"interleaved 2 of 5", BARCODE_C25INTER, "12345670", BlockId::Code25Int, 0x0001, kSymInterleaved25,
                   "]I012345670"},
        SymbolCase{"codabar", BARCODE_CODABAR, "A1234567B", BlockId::Codabar, 0x0001, kSymCodabar, "]F01234567"},
        SymbolCase{"code93", BARCODE_CODE93, "IMAGE93", BlockId::Code93, 0x0001, kSymCode93, "]G0IMAGE93"}),
    [](const ::testing::TestParamInfo<SymbolCase>& i) {
        std::string n = i.param.name;
        for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

}  // namespace
}  // namespace qdx::testing
