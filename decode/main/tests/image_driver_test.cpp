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

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

// Describes the raw pixels as a grey frame, runs DecodeBuffer on them and unpacks the result block
// into a Decoded. Width and height are narrowed to 16 bits, so 65535 is the largest size a test
// can pass unchanged.
Decoded DecodeFrameBytes(const std::uint8_t* pixels, int width, int height, std::uint32_t resultBytes = 4096) {
    RawDesc in{};
    in.pRawData = const_cast<std::uint8_t*>(pixels);
    in.nWidth = static_cast<std::uint16_t>(width);
    in.nHeight = static_cast<std::uint16_t>(height);
    in.rawBufferFormat = kFormatGreyImage;
    // The 0xEE fill makes a header field that the driver never writes read as 0xEEEEEEEE instead
    // of a plausible zero.
    std::vector<std::uint8_t> result(resultBytes, 0xEE);
    // The tests decode the same frame several times in a row. With reread suppression on, a
    // repeated label could be held back and the label counts would depend on what ran before.
    static const DecodeOptions kEveryImage{kModeNoRereadSuppression, nullptr, 0, nullptr};
    const std::uint8_t restart = 0;
    Decoded d;
    d.result = DecodeBuffer(&in, result.data(), resultBytes, nullptr, &restart, &kEveryImage);
    // A buffer this small is not searched for a header, so the caller sees only the return code
    // and the defaults of Decoded. The return also keeps the unsigned resultBytes - 48 further
    // down from wrapping round to a huge number.
    if (resultBytes < 48) return d;
    d.nLabels = readLe32(result.data() + result::kLabelCount);
    d.status = readLe32(result.data() + result::kStatus);
    // Label fields are read only when exactly one label is counted. With any other count the text
    // and symbology keep their defaults, so leftover fill bytes are never compared as a label.
    if (d.nLabels == 1) {
        const std::uint8_t* lab = result.data() + result::kLabel;
        d.symbology = readLe16(lab + label::kSymbology);
        d.start = readLe16(lab + label::kStartX);
        d.end = readLe16(lab + label::kEndX);
        d.kind = readLe32(lab + label::kKind);
        // The length stored in the label is capped by the buffer size less 48, which is 4048 for
        // the usual 4096 bytes, so a wrong length shows as wrong text and not as an endless copy.
        d.data.assign(reinterpret_cast<const char*>(lab + label::kData),
                      std::min<std::uint32_t>(readLe32(lab + label::kLength), resultBytes - 48));
    }
    return d;
}

Decoded DecodeFrame(const Frame& f, std::uint32_t resultBytes = 4096) {
    return DecodeFrameBytes(f.pixels.data(), f.width, f.height, resultBytes);
}

// Turns a symbol into its run widths, starting with a bar. A zint error is recorded as a non-fatal
// failure and yields an empty list, so a caller that cannot go on without a symbol has to check
// for that itself.
scanline::ModuleRuns Runs(int symbology, const std::string& data, int option2 = 0) {
    std::string error;
    auto runs = scanline::ZintModuleRuns(symbology, data, option2, &error);
    EXPECT_TRUE(runs.has_value()) << data << ": " << error;
    // Runs alternate from a first bar, so an even count means that the last one is a space: bar,
    // space, bar, space is cut to three runs. This holds only for symbols that start with a bar.
    if (runs && runs->size() % 2 == 0) runs->pop_back();  // a closing space joins the quiet zone
    return runs.value_or(scanline::ModuleRuns{});
}

// Hooks that tests install; the driver's defaults are empty.
struct HookLog {
    int pdfResets = 0;
    int regionCalls = 0;
    int twoDCalls = 0;
    // -1 marks that the 2D hook has not run for the image.
    std::int32_t levelSeen = -1;
    // What Capture2D returns: zero or less is passed on as it is, a positive number is the count
    // of label bytes it writes.
    std::int32_t twoDResult = 0;
    // Copy of the working image at the time of the 2D call, width times height bytes, taken
    // because the next image reuses that buffer.
    std::vector<std::uint8_t> coded;
};
// The hook functions receive no pointer to the running test, so they report through this global.
// SetUp clears it, which lets each test count from zero.
HookLog gLog;

// Gives each test a fresh image driver with no hooks installed. The hooks and the driver's
// counters are global, so without the reset the outcome of a test would depend on the tests run
// before it.
class ImageDriverTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        // Clears what the driver keeps from image to image. Tests that expect a reset on the first
        // image, or a threshold offset counted up from 0, rely on it.
        ResetImageDriver();
        ImageHooks() = {};
        gLog = {};
        // The expected texts begin with an AIM identifier such as "]C0", so the prefix has to be
        // switched on for the fixture's tests.
        UseAimPrefix();
    }
    void TearDown() override { ImageHooks() = {}; }

    // Only the named block keeps its enable bit; `enable` joins its
    // factory word.
    static void EnableOnly(BlockId block, std::uint16_t enable) {
        // Read before the loop, because the loop clears bit 0 of the named block as well. For Code
        // 39 the factory word 0x0025 becomes 0x0024 in the loop and is put back as 0x0025
        // afterwards.
        const std::uint16_t word = BlockWord(block, 0) | enable;
        for (BlockId b : {BlockId::Codabar, BlockId::Code39, BlockId::Code128, BlockId::CodeEan, BlockId::Code25Int,
                          BlockId::Code25M, BlockId::Code25S, BlockId::Code11, BlockId::Code93, BlockId::CodeMsi,
                          BlockId::CodeTlp, BlockId::CodePls, BlockId::CodeRss, BlockId::CodePdf}) {
            // Clears bit 0 and leaves the other option bits alone. Only word 0 is touched: a test
            // that wants Code 128 fully off must also clear its word 2.
            SetBlockWord(b, 0, static_cast<std::uint16_t>(BlockWord(b, 0) & ~1u));
        }
        SetBlockWord(block, 0, word);
        // Comes after the last word is written, so that the decoders are reset with the final
        // settings.
        ResetDecoders();
    }
};

// One symbology to draw and read back. The data is what zint encodes and the expected text is what
// the label holds, which may add a check digit: "400638133393" comes back as "4006381333931"
// behind its prefix.
struct SymbolCase {
    const char* name;
    int zint;
    std::string data;
    BlockId block;
    std::uint16_t enable;  // bits set in the block's first word
    std::uint16_t symbology;
    std::string expected;
    int option2 = 0;       // zint's option_2
    // Normally the bits in `enable` are added to the factory word by EnableOnly. Set this when
    // factory option bits must not survive, as for Code 11.
    bool replace = false;  // `enable` replaces the block's first word
    bool leadingSpace = false;  // the symbol's row starts with a space module
};

class FrameSymbols : public ImageDriverTest, public ::testing::WithParamInterface<SymbolCase> {};

// Where the symbol stands in the frame; the middle-row stage and the
// further rows above and below it.
struct Placement {
    const char* name;
    // Counted in pixel rows: top 330 with 40 rows covers rows 330 to 369. A negative count draws
    // the symbol over the whole height.
    int top, rows;
    double module, blur, noise;
};

// Draws each symbol at four places, decodes the frame until a label appears, then checks the label
// and how many lines it took. The line count tells the middle-row stage from the further rows,
// which the label alone would not show.
TEST_P(FrameSymbols, DecodeOnMiddleAndOffsetRows) {
    const SymbolCase& c = GetParam();
    EnableOnly(c.block, c.enable);
    if (c.replace) {
        SetBlockWord(c.block, 0, c.enable);
        ResetDecoders();
    }
    if (c.block == BlockId::Codabar) SetBlockByte(BlockId::Codabar, codabar::kLength1, 6);
    // A symbol with a leading space bypasses Runs, whose parity test assumes a bar first. Starting
    // with a space, an even count ends in a bar, and Runs would cut that bar off.
    auto runs = c.leadingSpace ? scanline::ZintModuleRuns(c.zint, c.data, c.option2).value_or(scanline::ModuleRuns{})
                               : Runs(c.zint, c.data, c.option2);
    // A leading space joins the quiet zone.
    if (c.leadingSpace && !runs.empty()) runs.erase(runs.begin());
    // Runs reports a zint error without stopping the test, and the branch for a leading space
    // reports none, so an empty symbol has to end the case here.
    ASSERT_FALSE(runs.empty());
    // Row 240 is the middle of the frame. The bands at 330 to 369 and 150 to 179 miss it, while
    // the whole frame and the band at 200 to 279 cross it.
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
        // Keeps wide symbols inside the 640-pixel frame with room for quiet zones. A symbol of 250
        // modules at 3.0 would need 750 pixels, so its module becomes 600 / 250 = 2.4.
        if (SymbolModules(runs) * o.module > 600) o.module = 600 / SymbolModules(runs);
        const Frame f = RenderFrame(runs, o);
        // A few successive images, as one trigger pull delivers them: the
        // line routes rotate from image to image.
        Decoded d;
        // Global and kept between decodes. Without the reset, the ends found for the previous
        // placement could be checked against this one's rows.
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
        // True when row 240 lies in the band. For top 200 and 80 rows, 200 <= 240 and 280 > 240
        // hold; for top 150 and 30 rows the band ends at 180, so it is false.
        const bool middle = p.rows < 0 || (p.top <= 240 && p.top + p.rows > 240);
        if (middle) {
            // The middle row, or the two rows at the middle that the
            // further lines start with.
            EXPECT_LE(ImageLineCount, 3) << "the middle rows read a symbol across them";
        } else {
            // The middle row crosses no bar of this symbol, so a label after a single line would
            // mean that the count or the row order is wrong.
            EXPECT_GT(ImageLineCount, 1) << p.name;
        }
        // The label's ends on the line lie on the symbol's rows (the Code
        // 39 blur pass reports none).
        if (LineLabelEnds[1] < 0) continue;
        // Entries 1 and 3 are the rows of the two ends. For the band at 330 the first must be at
        // least 330 and the second below 370; the whole-frame placement has no lower edge to test.
        EXPECT_GE(LineLabelEnds[1], p.top) << p.name;
        if (p.rows > 0) {
            EXPECT_LT(LineLabelEnds[3], p.top + p.rows) << p.name;
        }
    }
}

// Cases with `enable` 0 are on in the factory settings; the others set bit 0 themselves. Each case
// runs through all four placements.
INSTANTIATE_TEST_SUITE_P(
    Linear, FrameSymbols,
    ::testing::Values(
        SymbolCase{"code128", BARCODE_CODE128, "IMAGE 128", BlockId::Code128, 0, kSymCode128, "]C0IMAGE 128"},
        SymbolCase{"code39", BARCODE_CODE39, "CODE39", BlockId::Code39, 0, kSymCode39, "]A0CODE39"},
        SymbolCase{"ean13", BARCODE_EANX, "400638133393", BlockId::CodeEan, 0, kSymEan13, "]E04006381333931"},
        SymbolCase{"interleaved 2 of 5", BARCODE_C25INTER, "12345670", BlockId::Code25Int, 0x0001, kSymInterleaved25,
                   "]I012345670"},
        SymbolCase{"codabar", BARCODE_CODABAR, "A1234567B", BlockId::Codabar, 0x0001, kSymCodabar, "]F01234567"},
        SymbolCase{"code93", BARCODE_CODE93, "IMAGE93", BlockId::Code93, 0x0001, kSymCode93, "]G0IMAGE93"},
        SymbolCase{"ean8", BARCODE_EANX, "9638507", BlockId::CodeEan, 0, kSymEan8, "]E496385074"},
        SymbolCase{"upce", BARCODE_UPCE, "0425261", BlockId::CodeEan, 0, kSymUpcE, "]X004252614"},
        SymbolCase{"standard 2 of 5", BARCODE_C25IND, "1234567", BlockId::Code25S, 0x0001, kSymStandard25,
                   "]S01234567"},
        SymbolCase{"matrix 2 of 5", BARCODE_C25MATRIX, "1234567", BlockId::Code25M, 0x0001, kSymMatrix25,
                   "]X01234567"},
        SymbolCase{"code11", BARCODE_CODE11, "9-8-7", BlockId::Code11, 0x0009, kSymCode11, "]H09-8-7", 2, true},
        SymbolCase{"msi", BARCODE_MSI_PLESSEY, "123455", BlockId::CodeMsi, 0x0001, kSymMsi, "]M0123455"},
        SymbolCase{"telepen", BARCODE_TELEPEN, "ABC", BlockId::CodeTlp, 0x0001, kSymTelepen, "]B0ABC"},
        SymbolCase{"rss14", BARCODE_DBAR_OMN, "2001234567890", BlockId::CodeRss, 0x0001, kSymRss14,
                   "]e00120012345678909", 0, false, true}),
    [](const ::testing::TestParamInfo<SymbolCase>& i) {
        // Test names may hold only letters, digits and underscores, so "interleaved 2 of 5"
        // becomes "interleaved_2_of_5". The cast matters because isalnum is undefined for negative
        // char values.
        std::string n = i.param.name;
        for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

}  // namespace
}  // namespace qdx::testing

namespace qdx::testing {
namespace {

// The module stays at 2 pixels whatever the frame size, so the frame must be wide enough: eleven
// characters of 11 modules and a stop of 13 make 134 modules, or 268 pixels without quiet zones.
Frame Code128Frame(int width = 640, int height = 480) {
    FrameOptions o;
    o.width = width;
    o.height = height;
    o.module = 2.0;
    return RenderFrame(Runs(BARCODE_CODE128, "IMAGE 128"), o);
}

// Tries three buffer sizes around two limits. With 63 bytes the header fits but the label does
// not, so status is 1 with no label; 64 bytes hold it exactly; 51 bytes are refused before a label
// is looked for.
TEST_F(ImageDriverTest, ResultSizeIsCheckedAsOnWidthLines) {
    const Frame f = Code128Frame();
    // "]C0IMAGE 128" is 12 bytes: 52 + 11 is one short.
    struct Case {
        std::uint32_t bytes;
        std::uint32_t result, nLabels, status;
    };
    for (const Case& c : {Case{52 + 11, kDecodeNoRoom, 0, 1}, Case{52 + 12, kDecodeDone, 1, 1},
                          Case{51, kDecodeNoRoom, 0, 0}}) {
        const Decoded d = DecodeFrame(f, c.bytes);
        EXPECT_EQ(d.result, c.result) << c.bytes;
        EXPECT_EQ(d.nLabels, c.nLabels) << c.bytes;
        // Below 52 bytes only the return code and the label count are checked; the status is not
        // part of what the test expects there.
        if (c.bytes >= 52) {
            EXPECT_EQ(d.status, c.status) << c.bytes;
        }
    }
}

// Frames up to 1280 x 1024 with at least two rows are accepted. A refused frame must return
// kDecodeBadInput with label count and status 0, and a frame too small for a symbol is accepted
// but gives no label.
TEST_F(ImageDriverTest, FrameSizesUpToTheLimitAreReadAndLargerRefused) {
    struct Case {
        int width, height;
        std::uint32_t result;
        bool label;
    };
    const Case cases[] = {
        {640, 480, kDecodeDone, true},      {641, 481, kDecodeDone, true},  {1280, 1024, kDecodeDone, true},
        {500, 2, kDecodeDone, true},        {1281, 480, kDecodeBadInput, false},
        {640, 1025, kDecodeBadInput, false}, {0, 480, kDecodeBadInput, false}, {640, 1, kDecodeBadInput, false},
        {640, 0, kDecodeBadInput, false},   {65535, 65535, kDecodeBadInput, false}, {3, 3, kDecodeDone, false},
    };
    for (const Case& c : cases) {
        // Exactly the pixels described, so that a read past them shows
        // under the address sanitizer.
        const bool drawable = c.width >= 500 && c.height >= 2 && c.width <= 1280 && c.height <= 1024;
        // Sizes that cannot be drawn get 16 grey bytes, enough for the 9 pixels of 3 x 3. For a
        // refused size such as 1281 x 480, which describes 614880 bytes, any pixel access before
        // the refusal would soon leave the buffer.
        const Frame f = drawable ? Code128Frame(c.width, c.height) : Frame{c.width, c.height, std::vector<std::uint8_t>(16, 128)};
        const Decoded d = DecodeFrameBytes(f.pixels.data(), c.width, c.height);
        EXPECT_EQ(d.result, c.result) << c.width << " x " << c.height;
        if (c.result == kDecodeDone) {
            EXPECT_EQ(d.nLabels, c.label ? 1u : 0u) << c.width << " x " << c.height;
        }
        EXPECT_EQ(d.status, c.label ? 1u : 0u) << c.width << " x " << c.height;
        if (c.label) {
            EXPECT_EQ(d.data, "]C0IMAGE 128");
        }
    }
}

// Rows tried on an image without a symbol, by the region-search flag and
// the symbologies enabled.
TEST_F(ImageDriverTest, StagesSpendTheRowsTheSettingsAllow) {
    const std::vector<std::uint8_t> blank(640 * 480, 180);
    struct Case {
        const char* name;
        std::uint8_t regionSearch;
        bool linearOnly;  // else only QR Code
        int lines;
    };
    // The QR-only case has to stay last: it switches the linear blocks off and nothing in the loop
    // switches them on again.
    for (const Case& c : {Case{"region search on", 1, true, 21}, Case{"region search off", 0, true, 45},
                          Case{"only QR Code", 1, false, 1}}) {
        SetBlockByte(BlockId::ImagerParameters, 0, c.regionSearch);
        if (!c.linearOnly) {
            // EnableOnly clears the listed blocks but keeps the one it is given, so Code 39 is
            // zeroed right after it. Code 128 also needs its word 2 cleared.
            EnableOnly(BlockId::Code39, 0);
            SetBlockWord(BlockId::Code39, 0, 0);
            SetBlockWord(BlockId::Code128, 0, 0);
            SetBlockWord(BlockId::Code128, 2, 0);
            SetBlockWord(BlockId::CodeEan, 0, 0);
            SetBlockWord(BlockId::CodeQr, 0, 1);
            ResetDecoders();
            // Confirms that no linear symbology is left, since a single one would change the
            // number of rows tried. The QR bit just set does not count in this mask.
            ASSERT_EQ(GetSymbologyEnableMask(), 0u);
        }
        const Decoded d = DecodeFrameBytes(blank.data(), 640, 480);
        EXPECT_EQ(d.result, kDecodeDone) << c.name;
        EXPECT_EQ(d.nLabels, 0u) << c.name;
        EXPECT_EQ(d.status, 0u) << c.name;
        EXPECT_EQ(ImageLineCount, c.lines) << c.name;
    }
}

// Reports a region as ready without searching for one, so the driver goes on to the 2D decoder
// whatever the image shows.
RegionStageResult WholeFrameRegion(bool) {
    ++gLog.regionCalls;
    return RegionStageResult::kRegionReady;
}

// Records the state at the moment of the 2D call, then plays the result set in gLog. A label
// longer than the capacity gives -1, so 40 bytes with room for 39 is a refusal and nothing is
// written.
std::int32_t Capture2D(std::uint8_t* label, std::uint32_t capacity) {
    std::uint8_t* data = label + label::kData;
    ++gLog.twoDCalls;
    // Has to be taken during the call, because the level is a global that the next image
    // overwrites.
    gLog.levelSeen = EdgeMeanLevel;
    const auto bytes = static_cast<std::size_t>(WorkingImage.width) * static_cast<std::size_t>(WorkingImage.height);
    gLog.coded.assign(ImageWork.work.begin(), ImageWork.work.begin() + static_cast<std::ptrdiff_t>(bytes));
    if (gLog.twoDResult <= 0) return gLog.twoDResult;
    if (static_cast<std::uint32_t>(gLog.twoDResult) > capacity) return -1;
    std::memset(data, 'Q', static_cast<std::size_t>(gLog.twoDResult));
    return gLog.twoDResult;
}

// Switches linear symbologies off and QR Code on, and installs hooks in place of region search and
// 2D decoding, so that a test can watch the 2D stage alone.
class TwoDStage : public ImageDriverTest {
protected:
    void SetUp() override {
        ImageDriverTest::SetUp();
        for (BlockId b : {BlockId::Code39, BlockId::Code128, BlockId::CodeEan, BlockId::Code25Int, BlockId::Code25S,
                          BlockId::Code25M, BlockId::Code11, BlockId::Code93, BlockId::CodeMsi}) {
            SetBlockWord(b, 0, 0);
        }
        SetBlockWord(BlockId::Code128, 2, 0);
        SetBlockWord(BlockId::CodeQr, 0, 1);
        ResetDecoders();
        // Installed after the base SetUp, which empties the hook table.
        ImageHooks().regionStage = WholeFrameRegion;
        ImageHooks().decode2D = Capture2D;
    }
};

// Only QR Code on: the edge analysis does not run, and the level the
// binarisation uses must still be the current image's.
TEST_F(TwoDStage, ReferenceLevelBelongsToTheImageAtHand) {
    std::vector<Frame> frames;
    // Both frames have the same contrast of 100 (120 on 20, 250 on 150), so they differ in
    // brightness and not in edge height.
    for (int light : {120, 250}) {
        FrameOptions o;
        o.light = light;
        o.dark = light - 100;
        o.module = 3;
        frames.push_back(RenderFrame(Runs(BARCODE_CODE128, "LEVEL"), o));
    }
    for (const Frame& f : frames) {
        gLog.levelSeen = -1;
        DecodeFrame(f);
        // The address difference is the index of the frame, so this asks for exactly one 2D call
        // per image. If the hook did not run, the level checked next would be the -1 set above.
        ASSERT_EQ(gLog.twoDCalls, static_cast<int>(&f - frames.data()) + 1);
        const GreyView view{f.pixels.data(), f.width, f.height};
        // The expected level is measured afresh from the same pixels. A level left over from the
        // first frame would fail on the second.
        EXPECT_EQ(gLog.levelSeen, MeasureEdgeMeanLevel(view));
    }
    // Guards the test itself: if both frames had the same level, the loop above could not tell a
    // stale level from a current one.
    EXPECT_NE(MeasureEdgeMeanLevel({frames[0].pixels.data(), 640, 480}),
              MeasureEdgeMeanLevel({frames[1].pixels.data(), 640, 480}));
}

TEST_F(TwoDStage, LabelsAndTheirRoomAndTheNextImage) {
    const std::vector<std::uint8_t> blank(640 * 480, 180);
    // Capture2D will deliver 40 bytes. That fits the default buffer; the second decode leaves 39
    // bytes behind the first 52, one too few.
    gLog.twoDResult = 40;
    Decoded d = DecodeFrameBytes(blank.data(), 640, 480);
    EXPECT_EQ(d.result, kDecodeDone);
    EXPECT_EQ(d.nLabels, 1u);
    EXPECT_EQ(ImageDriverState.lastImage2D, 1);
    // A 2D label that does not fit is reported as on width lines.
    d = DecodeFrameBytes(blank.data(), 640, 480, 52 + 39);
    EXPECT_EQ(d.result, kDecodeNoRoom);
    EXPECT_EQ(d.nLabels, 0u);
    EXPECT_EQ(d.status, 1u);
    // The threshold offset moves by 7 modulo 16 per binarised image.
    EXPECT_EQ(ImageDriverState.thresholdOffset, 14);
}

void CountPdfReset() { ++gLog.pdfResets; }

TEST_F(ImageDriverTest, EveryEighthImageStartsWithoutPartialStackedSymbols) {
    ImageHooks().pdfResetScanRows = CountPdfReset;
    const std::vector<std::uint8_t> blank(64 * 8, 200);
    std::vector<int> resetsAfter;
    for (int image = 1; image <= 17; ++image) {
        DecodeFrameBytes(blank.data(), 64, 8);
        // Entry i holds the count after image i + 1, so entries 7 and 8 lie on either side of the
        // second reset.
        resetsAfter.push_back(gLog.pdfResets);
    }
    // Images 1, 9 and 17.
    EXPECT_EQ(resetsAfter[0], 1);
    EXPECT_EQ(resetsAfter[7], 1);
    EXPECT_EQ(resetsAfter[8], 2);
    EXPECT_EQ(resetsAfter[16], 3);
}

// A Code 39 whose narrow elements are lost in blur: the ordinary cut
// fails on every route, the reconstruction reads it.
TEST_F(ImageDriverTest, BlurredCode39ReadsOnlyThroughTheBlurPass) {
    EnableOnly(BlockId::Code39, 0);
    FrameOptions o;
    o.module = 1.5;
    o.blur = 1.2;
    const Frame f = RenderFrame(Runs(BARCODE_CODE39, "BLUR39"), o);
    const GreyView view{f.pixels.data(), f.width, f.height};
    SampleLine samples{};
    // DecodeImageLine needs a result to write into.
    std::vector<std::uint8_t> result(4096);
    const std::vector<std::uint8_t> tiny(4 * 2, 255);
    RawDesc prime{const_cast<std::uint8_t*>(tiny.data()), 4, 2, kFormatGreyImage, 0, {}};
    // This image is plain white and yields no label; it is decoded so that the driver holds
    // `result`. That vector must therefore outlive the direct DecodeImageLine calls below.
    ASSERT_EQ(DecodeImage(&prime, result.data(), 4096), kDecodeDone);
    const std::int32_t n = SampleImageLine(view, 0, 240, 639, 240, samples);
    int followUpReads = 0, ordinaryReads = 0;
    // The loop variable only counts calls and is not passed on; the route a call takes comes from
    // the driver's own state.
    for (int route = 0; route < 3; ++route) {
        std::int32_t start = 0, end = 0;
        if (DecodeImageLine(samples.data(), n, &start, &end, kLineFollowUp) > 0) ++followUpReads;
    }
    for (int route = 0; route < 3; ++route) {
        // Start and end begin at -1, so the zeros expected after a read show that the call wrote
        // them and did not just leave them alone.
        std::int32_t start = -1, end = -1;
        if (DecodeImageLine(samples.data(), n, &start, &end, kLineOrdinary) > 0) {
            ++ordinaryReads;
            EXPECT_EQ(start, 0);
            EXPECT_EQ(end, 0);
        }
    }
    // Follow-up lines must never read this symbol, while at least one ordinary line does. That
    // shows the label comes from the blur pass, which the follow-up kind leaves out.
    EXPECT_EQ(followUpReads, 0);
    EXPECT_GE(ordinaryReads, 1);
    const Decoded d = DecodeFrame(f);
    EXPECT_EQ(d.nLabels, 1u);
    EXPECT_EQ(d.data, "]A0BLUR39");
}

}  // namespace
}  // namespace qdx::testing
