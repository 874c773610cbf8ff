// The container over the real decoder libraries: zint symbols drawn on
// frames (zbarimg reads each frame first) become HdiLabelRecords equal to a
// golden record built from zint's input; the compact decoder's wrapper on
// zint lines; missing libraries and exports.
#include "driver_fixture.h"

#include "frame_render.h"
#include "scanline_bench.h"

#include "CRegistry.h"

#include "tvr/platform/clock.h"

#include <zint.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace tvr::drv::test {
namespace {

namespace render = qdx::testing::render;
constexpr char16_t kKey[] = u"Software\\Travenor\\Imager";

// zbarimg's reading of the frame, or nothing when it is not installed
// (which fails under CI).
std::optional<std::string> Zbar(const render::Frame& frame, const std::string& path) {
    {
        std::ofstream out(path, std::ios::binary);
        out << "P5\n" << frame.width << ' ' << frame.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(frame.pixels.data()), static_cast<std::streamsize>(frame.pixels.size()));
    }
    const std::string command = "zbarimg --quiet --raw '" + path + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return std::nullopt;
    std::string text;
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), p)) text += chunk.data();
    const int status = pclose(p);
    if (status == -1 || WEXITSTATUS(status) == 127) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

class RealDecoders : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        SetFocusMode(0);
    }
    void TearDown() override {
        container_.reset();
        DriverTest::TearDown();
    }

    FakeCapture capture_;
    std::unique_ptr<CDecodeContainer> container_;
};

TEST_F(RealDecoders, ZintFramesGiveTheGoldenRecords) {
    struct Case {
        int zint;
        std::string input;
        std::string zbarName;  // zbarimg's reading
        std::uint8_t symbology;
        std::string label;
    } const cases[] = {
        {BARCODE_CODE128, "DRIVER 128", "DRIVER 128", qdx::kSymCode128, "DRIVER 128"},
        {BARCODE_EANX, "400638133393", "4006381333931", qdx::kSymEan13, "4006381333931"},
        {BARCODE_CODE39, "DRV39", "DRV39", qdx::kSymCode39, "DRV39"},
    };
    tvr::plat::TestClock clock(5000);
    container_ = std::make_unique<CDecodeContainer>(capture_);
    container_->Initialize(kKey);
    ASSERT_EQ(container_->Engine(kEngineMain)->IsLoaded(), 0);
    EXPECT_LT(container_->Engine(kEngineHhp)->IsLoaded(), 0);
    capture_.scannerMode = 0;
    std::uint32_t frameNumber = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        render::FrameOptions options;
        options.moduleSize = 2.5;
        render::Frame frame = render::RenderSymbol(c.zint, c.input, options);
        ASSERT_EQ(frame.width, 640);
        const auto zbar = Zbar(frame, (root_.path() / "frame.pgm").string());
        if (!zbar) {
            ASSERT_EQ(std::getenv("CI"), nullptr) << "zbarimg is needed";
        } else {
            EXPECT_EQ(*zbar, c.zbarName);
        }
        CapturedFrame f;
        f.pixels = frame.pixels.data();
        f.width = 640;
        f.height = 480;
        f.frameNumber = frameNumber;
        f.sequenceId = frameNumber;
        f.averageLight = 120;
        ASSERT_TRUE(capture_.Feed(f));
        Bytes got(hdi::kPoolBufferBytes);
        std::uint32_t need = 0;
        ASSERT_EQ(container_->Read(got.data(), static_cast<std::uint32_t>(got.size()), 1000, &need), ReadStatus::Record);
        got.resize(need);
        Bytes golden(hdi::RecordBytes(c.label.size()));
        hdi::HdiLabel want;
        want.symbology = c.symbology;
        want.kind = hdi::kKindText;
        want.data = {reinterpret_cast<const std::uint8_t*>(c.label.data()), c.label.size()};
        want.trailer = {0, kEngineMain, frameNumber, 5000};
        ASSERT_EQ(hdi::WriteHdiLabelRecord(golden, want), golden.size());
        EXPECT_EQ(got, golden);
        ++frameNumber;
    }
}

TEST_F(RealDecoders, TheCompactDecoderReadsZintLinesWithTheMainDecodersIds) {
    CZelmoraDecodeDLL zel;
    ASSERT_EQ(zel.IsLoaded(), 0);
    EXPECT_EQ(zel.Initialize(kKey), 0);
    struct Case {
        int zint;
        std::string input, label;
        std::uint8_t symbology;
    } const cases[] = {
        {BARCODE_CODE39, "ZEL39", "ZEL39", qdx::kSymCode39},
        {BARCODE_EANX, "400638133393", "4006381333931", qdx::kSymEan13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto runs = scanline::ZintModuleRuns(c.zint, c.input);
        ASSERT_TRUE(runs.has_value());
        std::vector<std::uint16_t> line = scanline::EndMarked(scanline::MakeLine(*runs, {}));
        RawDesc raw{};
        raw.pRawData = line.data();
        raw.nWidth = static_cast<std::uint16_t>(line.size());
        raw.nHeight = 1;
        raw.rawBufferFormat = qdx::kFormatElementWidths;
        Bytes result(kResultAreaBytes);
        EXPECT_EQ(zel.DecodeBuffer(&raw, result.data(), kResultAreaBytes, nullptr, nullptr, nullptr), 0);
        const ResultLabel label = ReadResultLabel(result.data(), kResultAreaBytes);
        EXPECT_EQ(label.count, 1u);
        EXPECT_EQ(label.status, 1u);
        EXPECT_EQ(label.kind, 1u);
        EXPECT_EQ(label.symbology, c.symbology);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(label.data), label.length), c.label);
        // A result area too small for the label is never written past.
        Bytes tiny(50, 0xEE);
        EXPECT_LT(zel.DecodeBuffer(&raw, tiny.data(), 50, nullptr, nullptr, nullptr), 0);
    }
}

TEST_F(RealDecoders, MissingLibrariesFailIsLoadedAndCallNothing) {
    CCarvenneDecodeDLL main(u"NoSuchDecoder.dll");
    CZelmoraDecodeDLL compact(u"NoSuchCompact.dll");
    // A library without the compact decoder's exports counts as not loaded.
    CZelmoraDecodeDLL wrong(u"QDXDecodeCE.dll");
    Bytes result(kResultAreaBytes);
    RawDesc raw{};
    std::uint32_t written = 0;
    const Bytes cmd = {0x42, 0x40, 0x01};
    for (CDecodeEngineDLL* e : std::initializer_list<CDecodeEngineDLL*>{&main, &compact, &wrong}) {
        EXPECT_LT(e->IsLoaded(), 0);
        EXPECT_LT(e->DecodeBuffer(&raw, result.data(), kResultAreaBytes, nullptr, nullptr, nullptr), 0);
        EXPECT_LT(e->SetConfig(cmd.data(), 3), 0);
        EXPECT_LT(e->GetConfig(cmd.data(), 2, result.data(), 64, &written), 0);
        EXPECT_LT(e->Initialize(kKey), 0);
    }
    EXPECT_EQ(main.GetSignatureImage(nullptr, nullptr, nullptr), kEFail);
    EXPECT_TRUE(Logged("CCarvenneDecodeDLL. Error Loading QDXDecodeCE.dll: 7e"));
    EXPECT_TRUE(Logged("CRV SetupWrite Failed. wQDXStatus: 0x0000ffff; Bytes: 3; KWALCmd: 42 40 01"));
    EXPECT_TRUE(Logged("CCarvenneDecodeDLL::Initialize Exit: 0xffffffff"));
    EXPECT_TRUE(Logged("SngCapture Function pointer NULL"));
    // A container whose engines are all missing hands every frame back.
    container_ = std::make_unique<CDecodeContainer>(capture_, [](EngineIndex) { return std::unique_ptr<CDecodeEngineDLL>(); });
    container_->Initialize(kKey);
    std::vector<std::uint8_t> pixels(640 * 480, 128);
    CapturedFrame f;
    f.pixels = pixels.data();
    f.width = 640;
    f.height = 480;
    f.averageLight = 120;
    ASSERT_TRUE(capture_.Feed(f));
    EXPECT_EQ(container_->LabelCount(), 0u);
}

TEST_F(RealDecoders, TheMainDecoderTakesSettingsThroughTheRoutes) {
    container_ = std::make_unique<CDecodeContainer>(capture_);
    container_->Initialize(kKey);
    EXPECT_TRUE(Logged("CDecodeContainerBase::Initialize Entry. Reg: Software\\Travenor\\Imager"));
    EXPECT_TRUE(Logged("CCarvenneDecodeDLL::Initialize Exit: 0x0"));
    EXPECT_TRUE(Logged("GetProcAddr DLL: QDXDecodeCE.dll; Func: SetupWrite"));
    const Bytes read = {0x42, 0x40};
    Bytes reply(64);
    std::uint32_t written = 0;
    ASSERT_EQ(container_->GetConfig(read.data(), 2, reply.data(), 64, &written), 1);
    ASSERT_EQ(written, 3u);
    const std::uint8_t was = reply[2];
    const Bytes flip = {0x42, 0x40, static_cast<std::uint8_t>(was ? 0 : 1)};
    EXPECT_EQ(container_->SetConfig(flip.data(), 3), 1);
    ASSERT_EQ(container_->GetConfig(read.data(), 2, reply.data(), 64, &written), 1);
    EXPECT_EQ(reply[2], flip[2]);
}

}  // namespace
}  // namespace tvr::drv::test
