// The container over the real decoder libraries: zint symbols drawn on
// frames (zbarimg reads each frame first) become HdiLabelRecords equal to a
// golden record built from zint's input; a double-byte Code 93 label; the
// main decoder's status, monitor and statistics entry points; the compact
// decoder's wrapper on zint lines; missing libraries and exports.
#include "driver_fixture.h"

#include "code93_reference_encoder.h"
#include "frame_render.h"
#include "scanline_bench.h"

#include "CRegistry.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/testing/outside_peers.h"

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

    // Hands the frame to the capture test double as frame `number` of scan
    // `scan`.
    bool Feed(render::Frame& frame, std::uint32_t number, std::uint32_t scan) {
        CapturedFrame f;
        f.pixels = frame.pixels.data();
        f.width = static_cast<std::uint32_t>(frame.width);
        f.height = static_cast<std::uint32_t>(frame.height);
        f.frameNumber = number;
        f.sequenceId = scan;
        f.averageLight = 120;
        return capture_.Feed(f);
    }

    // The record the container has ready, read with room to spare.
    std::optional<Bytes> ReadRecord() {
        Bytes got(hdi::kPoolBufferBytes);
        std::uint32_t need = 0;
        if (container_->Read(got.data(), static_cast<std::uint32_t>(got.size()), 1000, &need) != ReadStatus::Record)
            return std::nullopt;
        got.resize(need);
        return got;
    }

    // Hands the frame to the container and reads the one record it gives.
    std::optional<Bytes> DecodeOne(render::Frame& frame, std::uint32_t number) {
        if (!Feed(frame, number, number)) return std::nullopt;
        return ReadRecord();
    }

    // Hands the frame over again and again as frames `first`, `first` + 1 ...
    // of one scan, at most 8 times, until the container gives a label: that
    // record, with `first` moved to the frame that gave it.
    std::optional<Bytes> DecodeWithinScan(render::Frame& frame, std::uint32_t& first) {
        const std::uint32_t scan = first;
        for (std::uint32_t number = first; number < scan + 8; ++number) {
            if (!Feed(frame, number, scan)) return std::nullopt;
            if (container_->LabelCount() == 0) continue;
            first = number;
            return ReadRecord();
        }
        return std::nullopt;
    }

    FakeCapture capture_;
    std::unique_ptr<CDecodeContainer> container_;
};

// Module runs (bar first) drawn upright at 3 pixels a module in the middle
// of a 640 x 480 frame.
render::Frame DrawRuns(const scanline::ModuleRuns& runs) {
    render::Frame frame = render::UniformFrame(640, 480, 200);
    int modules = 0;
    for (int r : runs) modules += r;
    int x = (640 - 3 * modules) / 2;
    bool bar = true;
    for (int r : runs) {
        if (bar)
            for (int y = 180; y < 300; ++y)
                for (int i = 0; i < 3 * r; ++i) frame.pixels[static_cast<std::size_t>(y * 640 + x + i)] = 40;
        x += 3 * r;
        bar = !bar;
    }
    return frame;
}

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
    // The HHP engine is there too, but owns only a group none of these is in.
    EXPECT_EQ(container_->Engine(kEngineHhp)->IsLoaded(), 0);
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

// A PDF417 frame: ZXingReader reads it first (zbar does not read
// PDF417); the main decoder may gather its rows over several frames of the
// same scan, and the record of the frame that completes it equals the
// golden record.
TEST_F(RealDecoders, APdf417FrameGivesTheGoldenRecord) {
    TVR_REQUIRE_PROGRAMS("ZXingReader");
    const std::string text = "DRIVER PDF417 0123456789";
    render::FrameOptions options;
    options.moduleSize = 2;
    options.rowHeight = 3;
    options.zintColumns = 4;
    render::Frame frame = render::RenderSymbol(BARCODE_PDF417, text, options);
    ASSERT_EQ(frame.width, 640);
    const std::string path = (root_.path() / "pdf417.pgm").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << "P5\n" << frame.width << ' ' << frame.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(frame.pixels.data()), static_cast<std::streamsize>(frame.pixels.size()));
    }
    std::string peer;
    if (FILE* p = popen(("ZXingReader -1 '" + path + "' 2>/dev/null").c_str(), "r")) {
        std::array<char, 256> chunk{};
        while (std::fgets(chunk.data(), chunk.size(), p)) peer += chunk.data();
        pclose(p);
    }
    EXPECT_NE(peer.find("PDF417 \"" + text + "\""), std::string::npos) << peer;

    tvr::plat::TestClock clock(6000);
    container_ = std::make_unique<CDecodeContainer>(capture_);
    container_->Initialize(kKey);
    ASSERT_EQ(container_->Engine(kEngineMain)->IsLoaded(), 0);
    capture_.scannerMode = 0;
    std::uint32_t number = 1;
    const std::optional<Bytes> got = DecodeWithinScan(frame, number);
    ASSERT_TRUE(got) << "no label in 8 frames";
    Bytes golden(hdi::RecordBytes(text.size()));
    hdi::HdiLabel want;
    want.symbology = qdx::kSymPdf417;
    want.kind = hdi::kKindText;
    want.data = {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    want.trailer = {0, kEngineMain, number, 6000};
    ASSERT_EQ(hdi::WriteHdiLabelRecord(golden, want), golden.size());
    EXPECT_EQ(*got, golden);
}

// Data Matrix and QR Code frames: an outside reader reads each frame first
// (ZXingReader the Data Matrix, zbarimg the QR Code); QR Code ships off and
// is switched on by its KWAL write. The record of the first frame that
// gives a label equals the golden record.
TEST_F(RealDecoders, DataMatrixAndQrCodeFramesGiveTheGoldenRecords) {
    TVR_REQUIRE_PROGRAMS("ZXingReader", "zbarimg");
    struct Case {
        int zint;
        std::string text;
        double module;
        int zintSize;  // zint's size number (0: its choice)
        std::uint8_t symbology;
    } const cases[] = {
        {BARCODE_DATAMATRIX, "DRIVER DATA MATRIX 42", 5.0, 7, qdx::kSymDataMatrix},
        {BARCODE_QRCODE, "DRIVER QR CODE 42", 5.0, 0, qdx::kSymQrCode},
    };
    tvr::plat::TestClock clock(7000);
    container_ = std::make_unique<CDecodeContainer>(capture_);
    container_->Initialize(kKey);
    ASSERT_EQ(container_->Engine(kEngineMain)->IsLoaded(), 0);
    const Bytes enableQr = {0x55, 0x40, 0x01};
    ASSERT_EQ(container_->SetConfig(enableQr.data(), 3), 1);
    capture_.scannerMode = 0;
    std::uint32_t number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        render::FrameOptions options;
        options.moduleSize = c.module;
        options.zintColumns = c.zintSize;
        options.blur = 0.6;
        options.noise = 3;
        render::Frame frame = render::RenderSymbol(c.zint, c.text, options);
        ASSERT_EQ(frame.width, 640);
        const std::string path = (root_.path() / "matrix.pgm").string();
        if (c.zint == BARCODE_QRCODE) {
            const auto zbar = Zbar(frame, path);
            ASSERT_TRUE(zbar.has_value());
            EXPECT_EQ(*zbar, c.text);
        } else {
            Zbar(frame, path);  // writes the frame; zbar does not read Data Matrix
            std::string peer;
            if (FILE* p = popen(("ZXingReader -format DataMatrix -1 '" + path + "' 2>/dev/null").c_str(), "r")) {
                std::array<char, 256> chunk{};
                while (std::fgets(chunk.data(), chunk.size(), p)) peer += chunk.data();
                pclose(p);
            }
            EXPECT_NE(peer.find("DataMatrix \"" + c.text + "\""), std::string::npos) << peer;
        }
        // A new scan for each symbol; the decoder may need a few frames of it.
        std::uint32_t decoded = number;
        const std::optional<Bytes> got = DecodeWithinScan(frame, decoded);
        ASSERT_TRUE(got) << "no label in 8 frames";
        number += 8;
        Bytes golden(hdi::RecordBytes(c.text.size()));
        hdi::HdiLabel want;
        want.symbology = c.symbology;
        want.kind = hdi::kKindText;
        want.data = {reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()};
        want.trailer = {0, kEngineMain, decoded, 7000};
        ASSERT_EQ(hdi::WriteHdiLabelRecord(golden, want), golden.size());
        EXPECT_EQ(*got, golden);
    }
}

// A Code 93 symbol whose data end in the 16-bit byte mode: the main decoder
// reports it as kind 2, two bytes per character high byte first, and the
// record carries it as UTF-16 little-endian. No outside reader knows this
// mode; the reference encoder's published form is zint's symbol element for
// element (the decoder's own Code 93 tests prove it).
TEST_F(RealDecoders, ADoubleByteCode93LabelArrivesAsLittleEndianUtf16) {
    namespace ref = qdx::testing::code93ref;
    tvr::plat::TestClock clock(9000);
    container_ = std::make_unique<CDecodeContainer>(capture_);
    container_->Initialize(kKey);
    ASSERT_EQ(container_->Engine(kEngineMain)->IsLoaded(), 0);
    const Bytes enableCode93 = {0x41, 0x40, 0x01};  // off by default
    ASSERT_EQ(container_->SetConfig(enableCode93.data(), 3), 1);
    render::Frame frame = DrawRuns(ref::Encode(ref::Form::Published, ref::Bytes(ref::kByte16, "AB", false)));
    const auto got = DecodeOne(frame, 3);
    ASSERT_TRUE(got.has_value());
    const Bytes text = {'A', 0, 'B', 0};
    Bytes golden(hdi::RecordBytes(text.size()));
    hdi::HdiLabel want;
    want.symbology = qdx::kSymCode93;
    want.kind = hdi::kKindWide;
    want.data = text;
    want.trailer = {0, kEngineMain, 3, 9000};
    ASSERT_EQ(hdi::WriteHdiLabelRecord(golden, want), golden.size());
    EXPECT_EQ(*got, golden);
}

// The main decoder's own entry points beside the settings: status reads,
// the element monitor and the statistics, with the real library and with
// the exports missing.
TEST_F(RealDecoders, StatusReadMonitorControlAndStatisticsOfTheMainDecoder) {
    CCarvenneDecodeDLL main;
    ASSERT_EQ(main.IsLoaded(), 0);
    ASSERT_EQ(main.Initialize(kKey), 0);
    Bytes reply(256, 0xEE);
    std::uint32_t written = 0;
    // Status group 0x30, function 0xC0: the version text behind its length.
    const Bytes version = {0x30, 0xC0};
    ASSERT_EQ(main.StatusRead(version.data(), 2, reply.data(), 256, &written), 0);
    ASSERT_GE(written, 5u);
    EXPECT_EQ(reply[0], 0x30);
    EXPECT_EQ(reply[1], 0xC0);
    const std::uint32_t textBytes = static_cast<std::uint32_t>(reply[2] << 8 | reply[3]);
    EXPECT_GT(textBytes, 0u);
    EXPECT_EQ(written, textBytes + 4);
    // A request cut after its group byte is refused and logged.
    EXPECT_EQ(main.StatusRead(version.data(), 1, reply.data(), 256, &written), kEFail);
    EXPECT_TRUE(Logged("CRV StatusRead. wQDXStatus: 0x00000001; Status Read: 30 00"));

    // The monitor keeps the widths of the line decoded while capture is on.
    const Bytes captureOn = {0x40, 0x01}, dump = {0x41};
    ASSERT_EQ(main.MonitorControl(captureOn.data(), 2, reply.data(), 256, &written), 0);
    const auto runs = scanline::ZintModuleRuns(BARCODE_CODE128, "MON");
    ASSERT_TRUE(runs.has_value());
    const std::vector<std::uint16_t> line = scanline::MakeLine(*runs, {});
    RawDesc raw{};
    raw.pRawData = const_cast<std::uint16_t*>(line.data());
    raw.nWidth = static_cast<std::uint16_t>(line.size());
    raw.nHeight = 1;
    raw.rawBufferFormat = qdx::kFormatElementWidths;
    raw.polarity = 1;
    Bytes result(kResultAreaBytes);
    const std::uint8_t session = 1;
    ASSERT_EQ(main.DecodeBuffer(&raw, result.data(), kResultAreaBytes, nullptr, &session, nullptr), 0);
    EXPECT_EQ(ReadResultLabel(result.data(), kResultAreaBytes).count, 1u);
    Bytes widths(4 + 2 * line.size() + 64);
    written = 0;
    ASSERT_EQ(main.MonitorControl(dump.data(), 1, widths.data(), static_cast<std::uint32_t>(widths.size()), &written),
              0);
    ASSERT_EQ(written, 4 + 2 * line.size());
    EXPECT_EQ(static_cast<std::size_t>(widths[0] << 8 | widths[1]), line.size());
    for (std::size_t i = 0; i < line.size(); ++i)
        EXPECT_EQ(static_cast<std::uint16_t>(widths[4 + 2 * i] << 8 | widths[5 + 2 * i]), line[i]) << i;

    std::uint8_t stats[64];
    std::uint32_t statsBytes = 99;
    EXPECT_TRUE(main.GetStatistics(stats, sizeof stats, &statsBytes));
    EXPECT_EQ(statsBytes, 0u);

    // Without the library every one of them fails as logged, or (the
    // statistics) succeeds as having nothing to say.
    CCarvenneDecodeDLL missing(u"NoSuchDecoder.dll");
    EXPECT_EQ(missing.StatusRead(version.data(), 2, reply.data(), 256, &written), kEFail);
    EXPECT_EQ(missing.MonitorControl(captureOn.data(), 2, reply.data(), 256, &written), kEFail);
    EXPECT_TRUE(missing.GetStatistics(stats, sizeof stats, &statsBytes));
    EXPECT_TRUE(Logged("CRV StatusRead. wQDXStatus: 0x0000ffff; Status Read: 30 C0"));
    EXPECT_TRUE(Logged("CRV MonitorControl Failed. hrStatus: 0x80004005; Bytes: 2; KWALCmd: 40 01 00"));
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
