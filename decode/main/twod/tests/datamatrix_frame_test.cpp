// Data Matrix read from grey frames through the image driver with the
// library's own finder: rotated, in perspective and inverted symbols give
// "]d1" labels with symbology 40, the symbol size in LabelModuleCount and
// the corners in the label record.
#include "dtm_canvas.h"
#include "dtm_peers.h"
#include "frame_render.h"

#include "qdx/byte_order.h"
#include "qdx/decoder_interface.h"
#include "engine/decode_entry.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "image/image_driver.h"
#include "twod/datamatrix_finder.h"
#include "twod/decode_2d.h"
#include "twod/module_matrix.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

// A grey frame through the decoder from the state it has when loaded, the
// label in the AIM format; the module matrix's refusals counted afresh.
std::uint32_t DecodeFrame(std::vector<std::uint8_t>& pixels, int width, int height, std::vector<std::uint8_t>& result) {
    std::uint8_t matched = 0;
    if (Initialize(nullptr, &matched) != 0) return ~0u;
    ResetImageDriver();
    SetBlockWord(BlockId::MsgFmt, 0, 2);
    RawDesc in{};
    in.pRawData = pixels.data();
    in.nWidth = static_cast<std::uint16_t>(width);
    in.nHeight = static_cast<std::uint16_t>(height);
    in.rawBufferFormat = kFormatGreyImage;
    result.assign(4096, 0);
    ModuleMatrixClear();
    ResetModuleMatrixRefusedCalls();
    static const DecodeOptions kEveryImage{kModeNoRereadSuppression, nullptr, 0, nullptr};
    const std::uint8_t restart = 0;
    return DecodeBuffer(&in, result.data(), static_cast<std::uint32_t>(result.size()), nullptr, &restart, &kEveryImage);
}

struct FrameCase {
    int version;
    double module, degrees, keystone;
    bool inverted;
    int width = 640, height = 480;
};

// A frame of zint's square symbol of `fc`'s size holding `data`, drawn
// pixel by pixel where `where` puts it (ink 40 on paper 210).
struct ZintFrame {
    testbench::ModuleGrid symbol;
    SymbolPlacement where;
    std::vector<std::uint8_t> pixels;
};
ZintFrame DrawZintFrame(const FrameCase& fc, const std::string& data) {
    ZintFrame f;
    ScratchDir dir;
    const std::string dump =
        RunPeer("zint -b 71 --square --vers=" + std::to_string(fc.version) + " --dump -i " + dir.file("in", data)).out;
    std::string error;
    EXPECT_TRUE(testbench::ParseSymbolText(dump, f.symbol, error)) << error;
    const int n = f.symbol.rows, width = fc.width, height = fc.height;
    const double side = n * fc.module;
    f.where = PlaceSymbol(n, n, fc.module, (width - side) / 2, (height - side) / 2, fc.degrees, fc.keystone);
    f.pixels.resize(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto m = f.where.unmap(x + 0.5, y + 0.5);
            const bool inside = m[0] >= 0 && m[1] >= 0 && m[0] < n && m[1] < n;
            const bool dark = (inside && f.symbol.at(static_cast<int>(m[1]), static_cast<int>(m[0]))) != fc.inverted;
            f.pixels[static_cast<std::size_t>(y * width + x)] = dark ? 40 : 210;
        }
    }
    return f;
}

class DtmFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DtmFrames, ReadsTheSymbolThroughTheImageDriver) {
    REQUIRE_PEER("zint");
    const FrameCase fc = GetParam();
    const std::string data = "FRAME " + std::to_string(fc.version) + (fc.inverted ? " INV" : "");
    ZintFrame frame = DrawZintFrame(fc, data);
    const int n = frame.symbol.rows, width = fc.width, height = fc.height;
    const SymbolPlacement& where = frame.where;
    std::vector<std::uint8_t>& pixels = frame.pixels;
    std::vector<std::uint8_t> result;
    ASSERT_EQ(DecodeFrame(pixels, width, height, result), kDecodeDone);
    ASSERT_EQ(readLe32(result.data() + result::kLabelCount), 1u) << data;
    const std::uint8_t* lab = result.data() + result::kLabel;
    EXPECT_EQ(readLe16(lab + label::kSymbology), kSymDataMatrix);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lab + label::kData), readLe32(lab + label::kLength)),
              "]d1" + data);
    EXPECT_EQ(LabelModuleCount, static_cast<std::uint32_t>(n));
    // Every sampler kept to the matrix, whatever the frame's size.
    EXPECT_EQ(ModuleMatrixRefusedCalls(), 0u);
    // The outline's corners A (top left), D (top right), K (bottom left)
    // and B (bottom right) as the label's P0 to P3, in frame pixels.
    const LabelCorners corners = ReadLabelCorners(lab);
    const std::pair<int, std::array<double, 2>> legCorners[] = {
        {0, where.map(0, 0)}, {2, where.map(0, n)}, {3, where.map(n, n)}, {1, where.map(n, 0)}};
    for (const auto& [k, expected] : legCorners) {
        EXPECT_NEAR(corners.p[k].x, expected[0], 2.0) << "corner " << k;
        EXPECT_NEAR(corners.p[k].y, expected[1], 2.0) << "corner " << k;
    }
}

// Frames full of L-shaped edges give the finder many corners; every one
// is read through both outlines and all attempts without a label, and no
// sampler reaches past the module matrix (the sanitizer build watches the
// image and the buffers).
TEST(DtmFrames, FramesOfTilesGridsAndTextGiveNoLabel) {
    const int width = 640, height = 480;
    struct Pattern {
        const char* name;
        bool (*dark)(int x, int y);
    };
    const Pattern patterns[] = {
        {"tiles", [](int x, int y) { return (x / 48 + y / 48) % 2 == 0 && x % 48 < 40 && y % 48 < 40; }},
        {"grid", [](int x, int y) { return x % 37 < 4 || y % 29 < 4; }},
        {"corners", [](int x, int y) { return (x % 64 < 6 && y % 64 < 50) || (y % 64 >= 44 && y % 64 < 50 && x % 64 < 50); }},
        {"text", [](int x, int y) { return ((x / 7) * 31 + (y / 11) * 17) % 5 == 0 && x % 7 < 5 && y % 11 < 8; }},
    };
    for (const Pattern& p : patterns) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y * width + x)] = p.dark(x, y) ? 40 : 210;
        std::vector<std::uint8_t> result;
        EXPECT_EQ(DecodeFrame(pixels, width, height, result), kDecodeDone) << p.name;
        const std::uint8_t* lab = result.data() + result::kLabel;
        if (readLe32(result.data() + result::kLabelCount) != 0) {
            EXPECT_NE(readLe16(lab + label::kSymbology), kSymDataMatrix) << p.name;
        }
        EXPECT_EQ(ModuleMatrixRefusedCalls(), 0u) << p.name;
        EXPECT_EQ(BinaryImage.polarity, 0) << p.name;
    }
}

// The smallest symbols read: a 10 x 10 symbol upright whose side is 22
// pixels or less is never a candidate (the region search finds no region
// round it, and on a region enlarged twice, 4 points a frame pixel, its
// leg ends would lie within the 90 binarised points in x and y that the
// finder refuses); at 23 pixels it is read. Turned, its diagonal spreads
// the leg ends further, but the edge list gives no legs that short: at 45
// degrees it is read from 27 pixels.
TEST(DtmFrames, SymbolsUnderTheMinimumSideAreNeverCandidates) {
    REQUIRE_PEER("zint");
    struct Case {
        double module, degrees;
        bool read;
    };
    const Case cases[] = {{2.0, 0, false}, {2.2, 0, false}, {2.1, 20, false}, {2.0, 45, false},
                          {2.3, 0, true},  {2.6, 0, true},  {3.0, 0, true},   {2.2, 20, true},
                          {2.7, 45, true}, {3.0, 45, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(10 * c.module) + " pixels a side, turned " + std::to_string(c.degrees));
        ZintFrame frame = DrawZintFrame({1, c.module, c.degrees, 0, false}, "12");
        ResetDtmWorkDone();
        std::vector<std::uint8_t> result;
        ASSERT_EQ(DecodeFrame(frame.pixels, 640, 480, result), kDecodeDone);
        const std::uint8_t* lab = result.data() + result::kLabel;
        if (c.read) {
            EXPECT_GE(DtmWorkDone().candidates, 1u);
            ASSERT_EQ(readLe32(result.data() + result::kLabelCount), 1u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(lab + label::kData), readLe32(lab + label::kLength)), "]d112");
        } else {
            EXPECT_EQ(DtmWorkDone().candidates, 0u);
            EXPECT_EQ(readLe32(result.data() + result::kLabelCount), 0u);
        }
    }
}

// A large symbol at few points a module (blurred a little, noisy): the
// outlines laid through whole points lose its rows where the edge
// outline holds them, so that outline goes first and its first sampling
// sequence decodes, without the nine of the others before it.
TEST(DtmFrames, ALargeSymbolAtFewPointsAModuleReadsInTheFirstSequence) {
    REQUIRE_PEER("zint");
    struct Case {
        int version;  // zint's square size number: 16 is 64 x 64, 21 is 104 x 104
        double module, degrees;
    };
    const Case cases[] = {{21, 2.0, 12}, {21, 2.5, 30}, {20, 2.0, 30}, {18, 2.5, 30}, {16, 2.0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", " + std::to_string(c.module) + " pixels a module, turned " +
                     std::to_string(c.degrees));
        render::FrameOptions o;
        o.moduleSize = c.module;
        o.zintColumns = c.version;
        o.angle = c.degrees;
        o.blur = 0.6;
        o.noise = 3;
        render::Frame frame = render::RenderSymbol(BARCODE_DATAMATRIX, "DATA MATRIX 0123456789", o);
        ASSERT_FALSE(frame.pixels.empty());
        ResetDtmWorkDone();
        std::vector<std::uint8_t> result;
        ASSERT_EQ(DecodeFrame(frame.pixels, frame.width, frame.height, result), kDecodeDone);
        EXPECT_EQ(readLe32(result.data() + result::kLabelCount), 1u);
        EXPECT_EQ(DtmWorkDone().candidates, 1u);
        EXPECT_EQ(DtmWorkDone().sequences, 1u) << DtmWorkDone().attempts << " attempts";
        EXPECT_TRUE(DtmOutline.fine.set) << "not read by the edge outline";
    }
}

// The benchmark's worst case: four 104 x 104 symbols whose data modules
// are random. The finder hands the reader as many candidates as it reads,
// most of them corners of the two symbols in the region found on other
// pieces of their legs: the reader lays its outlines on each symbol once,
// with the large-symbol samplings (at most eleven sequences a candidate,
// those whose outline came out as one before not run again), and passes
// the other corners over. No symbol decodes and every sampler keeps to
// the matrix.
TEST(DtmFrames, TheWorstCaseFrameReadsEachSymbolOnceThroughItsOutlines) {
    render::Frame frame = render::DataMatrixWorstCaseFrame();
    ASSERT_FALSE(frame.pixels.empty());
    ResetDtmWorkDone();
    std::vector<std::uint8_t> result;
    EXPECT_EQ(DecodeFrame(frame.pixels, frame.width, frame.height, result), kDecodeDone);
    EXPECT_EQ(readLe32(result.data() + result::kLabelCount), 0u);
    const DtmReaderWork work = DtmWorkDone();
    EXPECT_EQ(work.candidates + work.passedOver, static_cast<std::uint32_t>(kDtmCandidatesRead));
    EXPECT_EQ(work.candidates, 2u) << work.passedOver << " passed over";
    EXPECT_GE(work.sequences + work.repeated, 8u * work.candidates) << work.attempts << " attempts";
    EXPECT_GT(work.repeated, 0u) << work.sequences << " sequences";
    EXPECT_GT(work.attempts, 0u);
    EXPECT_EQ(ModuleMatrixRefusedCalls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Frames, DtmFrames,
                         ::testing::Values(FrameCase{5, 5, 0, 0, false}, FrameCase{5, 5, 23, 0, false},
                                           FrameCase{8, 4, 137, 0, false}, FrameCase{3, 6, 300, 0.08, false},
                                           FrameCase{10, 4, 12, 0, false}, FrameCase{5, 5, 200, 0, false},
                                           FrameCase{5, 5, 0, 0, true}, FrameCase{5, 5, 30, 0, true},
                                           FrameCase{5, 5, 90, 0, true}, FrameCase{5, 4, 200, 0, true},
                                           FrameCase{11, 4, 90, 0, false}, FrameCase{11, 4, 200, 0, true},
                                           FrameCase{4, 4, 0, 0, false},
                                           // 64 x 64 at 3 and 4 pixels a module, turned.
                                           FrameCase{16, 4, 45, 0, false}, FrameCase{16, 3, 33, 0, false},
                                           FrameCase{16, 4, 3, 0, false}, FrameCase{16, 4, 73, 0, false},
                                           // The edge list gives a part of the
                                           // left side only: the outline follows
                                           // the leg's edge to the corner.
                                           FrameCase{16, 4, 17, 0, false}, FrameCase{16, 4, 24, 0, false},
                                           FrameCase{16, 4, 33, 0, false}, FrameCase{16, 4, 200, 0, false},
                                           FrameCase{16, 4, 5, 0.08, false}));

}  // namespace
}  // namespace qdx::testing
