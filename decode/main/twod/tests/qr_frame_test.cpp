// A QR Code frame through DecodeBuffer and the 2D dispatcher: a
// substitute finder hands the grid decoder the symbol's module matrix;
// the CodeQr enable decides whether QR Code is tried at all.
#include "dtm_peers.h"
#include "frame_render.h"
#include "grey_frame_read.h"

#include "qdx/byte_order.h"
#include "engine/decode_entry.h"
#include "qdx/decoder_interface.h"
#include "engine/setup_blocks.h"
#include "image/image_driver.h"
#include "twod/decode_2d.h"
#include "twod/module_matrix.h"
#include "twod/qr_grid.h"
#include "twod/qr_format.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

// The finder hook receives only two buffers, so the test hands it the symbol through this global,
// which must be filled before a frame is decoded.
ModuleGrid gKnownQr;
int gQrCalls = 0;
// Stands in for the image search: it ignores both buffers, loads the known modules and runs the
// real grid decoder, so the result does not depend on locating the symbol in the pixels.
std::int32_t KnownQrFinder(std::span<std::uint8_t>, std::span<std::uint8_t>) {
    ++gQrCalls;
    ModuleMatrixClear();
    // The matrix stores dark modules as 0 and light ones as 1, the reverse of the grid's flag.
    for (int r = 0; r < gKnownQr.rows; ++r)
        for (int c = 0; c < gKnownQr.columns; ++c) ModuleMatrixSet(r, c, gKnownQr.at(r, c) ? 0 : 1);
    // The side length has to be set before the grid decoder runs; rows serve for both directions
    // because the symbol is square.
    QrMatrixSide = gKnownQr.rows;
    return CodeQrDecodeGrid();
}
// Reports a ready region without searching for one, so that decoding always goes on to the 2D
// stage.
RegionStageResult WholeFrame(bool) { return RegionStageResult::kRegionReady; }

// Sends one frame through DecodeBuffer with QR Code off and then on. Data Matrix is switched off,
// leaving the substitute finder as the source of the label.
TEST(QrFrame, ReachesTheLabelRecordWhileEnabled) {
    REQUIRE_PEER("qrencode");
    std::uint8_t matched = 0;
    ASSERT_EQ(Initialize(nullptr, &matched), 0);
    SetBlockWord(BlockId::MsgFmt, 0, 2);
    SetBlockWord(BlockId::CodeDtm, 0, 0);
    ScratchDir dir;
    const std::string art = RunPeer("qrencode -t ASCII -m 0 -o - < '" + dir.file("in", "Frame QR") + "'").out;
    std::string error;
    ASSERT_TRUE(testbench::ParseQrSymbolText(art, gKnownQr, error)) << error;
    const int width = 640, height = 480, module = 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height), 200);
    for (int r = 0; r < gKnownQr.rows * module; ++r)
        for (int c = 0; c < gKnownQr.columns * module; ++c)
            if (gKnownQr.at(r / module, c / module)) pixels[static_cast<std::size_t>((150 + r) * width + 250 + c)] = 40;
    RawDesc in{};
    in.pRawData = pixels.data();
    in.nWidth = width;
    in.nHeight = height;
    in.rawBufferFormat = kFormatGreyImage;
    // The same image is submitted twice, so suppression of repeated reads is turned off to keep it
    // from affecting the second pass.
    static const DecodeOptions kEveryImage{kModeNoRereadSuppression, nullptr, 0, nullptr};
    const std::uint8_t restart = 0;

    for (const std::uint16_t enabled : {0, 1}) {
        SetBlockWord(BlockId::CodeQr, 0, enabled);
        gQrCalls = 0;
        // The hooks are global. They are put back right after the decode and before the checks on
        // the label, so a failing ASSERT does not leave the substitutes in place for later tests.
        const ImageStageHooks kept = ImageHooks();
        ImageHooks().regionStage = WholeFrame;
        TwoDDecoders().qrCode = KnownQrFinder;
        // The fill value is not zero, so a label count of 0 can only be read if the decoder wrote
        // it.
        std::vector<std::uint8_t> result(4096, 0xEE);
        EXPECT_EQ(DecodeBuffer(&in, result.data(), 4096, nullptr, &restart, &kEveryImage), kDecodeDone);
        ImageHooks() = kept;
        TwoDDecoders() = DefaultTwoDDecoders();
        if (!enabled) {
            EXPECT_EQ(gQrCalls, 0);
            EXPECT_EQ(readLe32(result.data() + result::kLabelCount), 0u);
            continue;
        }
        EXPECT_EQ(gQrCalls, 1);
        ASSERT_EQ(readLe32(result.data() + result::kLabelCount), 1u);
        const std::uint8_t* lab = result.data() + result::kLabel;
        EXPECT_EQ(readLe16(lab + label::kSymbology), kSymQrCode);
        // The text begins with the AIM identifier ]Q1, which denotes a Model 2 QR Code, followed
        // by the message.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(lab + label::kData), readLe32(lab + label::kLength)),
                  "]Q1Frame QR");
    }
    CodeQrDefaults();
    EXPECT_EQ(BlockBit(BlockId::CodeQr, 0), 0) << "off after defaults";
}


using FrameRead = GreyFrameRead;
FrameRead ReadFrame(const render::Frame& f) { return ReadGreyFrame(f); }

// Every test starts with QR Code on and Data Matrix off. TearDown restores the decoder table and
// the QR settings, but not the image hooks, which a test that changes them has to restore itself.
class QrImageFrames : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint8_t matched = 0;
        ASSERT_EQ(Initialize(nullptr, &matched), 0);
        SetBlockWord(BlockId::MsgFmt, 0, 2);
        SetBlockWord(BlockId::CodeDtm, 0, 0);
        SetBlockWord(BlockId::CodeQr, 0, 1);
    }
    void TearDown() override {
        TwoDDecoders() = DefaultTwoDDecoders();
        CodeQrDefaults();
    }
};

TEST_F(QrImageFrames, RenderedSymbolsReadWithTheirCornersWhileEnabled) {
    struct Case {
        double angle, module;
    };
    for (const Case c : {Case{0, 4}, Case{27, 4}, Case{90, 3}, Case{200, 5}, Case{333, 3.5}}) {
        SCOPED_TRACE("angle " + std::to_string(c.angle));
        render::FrameOptions o;
        o.moduleSize = c.module;
        o.angle = c.angle;
        const render::Frame f = render::RenderSymbol(BARCODE_QRCODE, "QR FRAME 42", o);
        ASSERT_GT(f.width, 0);
        // Reading with the enable off first shows that the label found afterwards depends on it
        // and not on some other decoder.
        SetBlockWord(BlockId::CodeQr, 0, 0);
        EXPECT_EQ(ReadFrame(f).labels, 0u) << "off: no label";
        SetBlockWord(BlockId::CodeQr, 0, 1);
        const FrameRead r = ReadFrame(f);
        ASSERT_EQ(r.labels, 1u);
        EXPECT_EQ(r.symbology, kSymQrCode);
        EXPECT_EQ(r.text, "]Q1QR FRAME 42");
        // Label corners top-left, top-right, bottom-left, bottom-right; the
        // frame's in the order of the symbol's sides.
        const int order[4] = {0, 1, 3, 2};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(r.corners.p[k].x, f.corners[order[k]][0], 2.0) << "corner " << k;
            EXPECT_NEAR(r.corners.p[k].y, f.corners[order[k]][1], 2.0) << "corner " << k;
        }
    }
}

int gStageCalls = 0, gMaxicodeCalls = 0;
bool gBuffersLeft = false;
// Runs the real QR stage and looks at its line buffers as soon as it returns, before a later stage
// could change them.
std::int32_t CountedQrStage(std::span<std::uint8_t> a, std::span<std::uint8_t> b) {
    ++gStageCalls;
    const std::int32_t r = CodeQrImageStage(a, b);
    gBuffersLeft = QrDecodeState.lineBuffer1 != nullptr || QrDecodeState.lineBuffer2 != nullptr;
    return r;
}
// Returning 0 means nothing was read, so the frame ends without a label.
std::int32_t CountedMaxicode() {
    ++gMaxicodeCalls;
    return 0;
}

TEST_F(QrImageFrames, NoFinderInTheFrameReleasesTheQrBuffersAndTriesMaxicode) {
    SetBlockWord(BlockId::Maxicode, 0, 1);
    TwoDDecoders().qrCode = CountedQrStage;
    TwoDDecoders().maxicode = CountedMaxicode;
    const ImageStageHooks kept = ImageHooks();
    ImageHooks().regionStage = WholeFrame;
    render::FrameOptions o;
    o.moduleSize = 3;
    // A Data Matrix has no finder pattern of QR Code's runs.
    const render::Frame f = render::RenderSymbol(BARCODE_DATAMATRIX, "NO QR HERE", o);
    gStageCalls = gMaxicodeCalls = 0;
    // Starts as true, so that finding it false later proves the wrapper ran and saw both pointers
    // null.
    gBuffersLeft = true;
    EXPECT_EQ(ReadFrame(f).labels, 0u);
    // The real region stage is back for the QR frame below, while the counting decoders stay in
    // place until TearDown.
    ImageHooks() = kept;
    EXPECT_EQ(gStageCalls, 1);
    EXPECT_FALSE(gBuffersLeft);
    EXPECT_EQ(gMaxicodeCalls, 1);
    // A QR frame that the QR stage reads never reaches Maxicode.
    const render::Frame qr = render::RenderSymbol(BARCODE_QRCODE, "QR FIRST", o);
    EXPECT_EQ(ReadFrame(qr).text, "]Q1QR FIRST");
    // The counter was not reset after the first frame, so 1 means that no further call was made.
    EXPECT_EQ(gMaxicodeCalls, 1);
    EXPECT_FALSE(gBuffersLeft);
}

// With both symbologies enabled and both symbols present, one label is expected, from the Data
// Matrix decoder, which comes before QR Code.
TEST_F(QrImageFrames, AFrameWithOneDataMatrixAndOneQrCodeGivesTheDataMatrix) {
    if (DefaultTwoDDecoders().dataMatrix == nullptr) GTEST_SKIP() << "no Data Matrix image decoder in this build";
    SetBlockWord(BlockId::CodeDtm, 0, 1);
    render::FrameOptions o;
    o.moduleSize = 4;
    // Side by side with 16 pixels between them, so that the code region
    // holds both symbols and both decoders see them.
    o.centreX = 280;
    const render::Frame dm = render::RenderSymbol(BARCODE_DATAMATRIX, "THE DATA MATRIX", o);
    o.centreX = 370;
    render::Frame both = render::RenderSymbol(BARCODE_QRCODE, "THE QR CODE", o);
    // Taking the darker pixel merges the frames, since each is light outside its own symbol. It
    // needs both frames to have the same dimensions.
    for (std::size_t i = 0; i < both.pixels.size(); ++i) both.pixels[i] = std::min(both.pixels[i], dm.pixels[i]);
    // The Data Matrix alone reads, so the frame shows the decoders' order.
    ASSERT_EQ(ReadFrame(dm).labels, 1u);
    const FrameRead r = ReadFrame(both);
    ASSERT_EQ(r.labels, 1u);
    EXPECT_EQ(r.symbology, kSymDataMatrix);
    EXPECT_EQ(r.text, "]d1THE DATA MATRIX");
    // The same frame with Data Matrix off gives the QR Code.
    SetBlockWord(BlockId::CodeDtm, 0, 0);
    // This second read proves that the QR Code in the merged frame was readable all along and lost
    // only by order.
    EXPECT_EQ(ReadFrame(both).text, "]Q1THE QR CODE");
}

}  // namespace
}  // namespace qdx::testing
