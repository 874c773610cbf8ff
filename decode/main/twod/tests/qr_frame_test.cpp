// A QR Code frame through DecodeBuffer and the 2D dispatcher: a
// substitute finder hands the grid decoder the symbol's module matrix;
// the CodeQr enable decides whether QR Code is tried at all.
#include "dtm_peers.h"

#include "qdx/byte_order.h"
#include "engine/decode_entry.h"
#include "qdx/decoder_interface.h"
#include "engine/setup_blocks.h"
#include "image/image_driver.h"
#include "twod/decode_2d.h"
#include "twod/module_matrix.h"
#include "twod/qr_grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdx::testing {
namespace {

ModuleGrid gKnownQr;
int gQrCalls = 0;
std::int32_t KnownQrFinder(std::span<std::uint8_t>, std::span<std::uint8_t>) {
    ++gQrCalls;
    ModuleMatrixClear();
    for (int r = 0; r < gKnownQr.rows; ++r)
        for (int c = 0; c < gKnownQr.columns; ++c) ModuleMatrixSet(r, c, gKnownQr.at(r, c) ? 0 : 1);
    QrMatrixSide = gKnownQr.rows;
    return CodeQrDecodeGrid();
}
RegionStageResult WholeFrame(bool) { return RegionStageResult::kRegionReady; }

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
    static const DecodeOptions kEveryImage{kModeNoRereadSuppression, nullptr, 0, nullptr};
    const std::uint8_t restart = 0;

    for (const std::uint16_t enabled : {0, 1}) {
        SetBlockWord(BlockId::CodeQr, 0, enabled);
        gQrCalls = 0;
        const ImageStageHooks kept = ImageHooks();
        ImageHooks().regionStage = WholeFrame;
        TwoDDecoders().qrCode = KnownQrFinder;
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
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(lab + label::kData), readLe32(lab + label::kLength)),
                  "]Q1Frame QR");
    }
    CodeQrDefaults();
    EXPECT_EQ(BlockBit(BlockId::CodeQr, 0), 0) << "off after defaults";
}

}  // namespace
}  // namespace qdx::testing
