// The HHP engine over the real wrapper library TVRHHP_DllWrapper loaded by
// name, which links the stand-in kit: the kit's switches by KWAL group, the
// Code 128 values, message formats and prefixes, DecodeBuffer's label in
// the three formats, the signature image cut by the kit, and a container
// without the main decoder reading a qrencode frame through it.
#include "driver_fixture.h"

#include "KwalRouting.h"
#include "frame_render.h"
#include "module_matrix_text.h"
#include "peer_output.h"
#include "oemdecode.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/module.h"
#include "tvr/platform/testing/outside_peers.h"

#include <zint.h>

#include <array>
#include <fstream>

namespace tvr::drv::test {
namespace {

namespace render = qdx::testing::render;
constexpr char16_t kKey[] = u"Software\\Travenor\\Imager";

Bytes Utf16Le(std::u16string_view s) {
    Bytes b;
    for (char16_t c : s) b.push_back(static_cast<std::uint8_t>(c & 0xFF)), b.push_back(static_cast<std::uint8_t>(c >> 8));
    return b;
}

class HhpEngine : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        SetFocusMode(0);
        ResetAcceptanceTable();
        ResetHhpPrefixTable();
        firstLoad_ = GetModuleHandleW(u"TVRHHP_DllWrapper.dll") == nullptr;
        engine_ = std::make_unique<CHHPDecodeDLL>();
        ASSERT_EQ(engine_->IsLoaded(), 0);
    }
    void TearDown() override {
        container_.reset();
        engine_.reset();
        ResetAcceptanceTable();
        ResetHhpPrefixTable();
        DriverTest::TearDown();
    }
    std::int32_t Set(std::initializer_list<std::uint8_t> command) {
        const Bytes c(command);
        return engine_->SetConfig(c.data(), static_cast<std::uint32_t>(c.size()));
    }
    // The engine's answer to one request, or nothing when it fails.
    std::optional<Bytes> Get(std::initializer_list<std::uint8_t> request, std::uint32_t capacity = 64) {
        const Bytes r(request);
        Bytes reply(capacity);
        std::uint32_t written = 99;
        if (engine_->GetConfig(r.data(), static_cast<std::uint32_t>(r.size()), reply.data(), capacity, &written) != 0)
            return std::nullopt;
        reply.resize(written);
        return reply;
    }
    // Decodes a frame with the engine: the label's symbology id and data.
    std::optional<std::pair<std::uint16_t, Bytes>> Decode(const render::Frame& f) {
        RawDesc raw{};
        raw.pRawData = const_cast<std::uint8_t*>(f.pixels.data());
        raw.nWidth = static_cast<std::uint16_t>(f.width);
        raw.nHeight = static_cast<std::uint16_t>(f.height);
        raw.rawBufferFormat = qdx::kFormatGreyImage;
        Bytes result(kResultAreaBytes);
        if (engine_->DecodeBuffer(&raw, result.data(), kResultAreaBytes, nullptr, nullptr, nullptr) != 0)
            return std::nullopt;
        const ResultLabel l = ReadResultLabel(result.data(), kResultAreaBytes);
        EXPECT_EQ(l.count, 1u);
        EXPECT_EQ(l.status, qdx::kStatusLabel);
        EXPECT_EQ(l.kind, qdx::kKindWide);
        return std::make_pair(l.symbology, Bytes(l.data, l.data + l.length));
    }
    static render::Frame Code128(const std::string& text) {
        render::FrameOptions options;
        options.moduleSize = 3;
        options.barHeight = 40;
        return render::RenderSymbol(BARCODE_CODE128, text, options);
    }

    bool firstLoad_ = false;
    std::unique_ptr<CHHPDecodeDLL> engine_;
    FakeCapture capture_;
    std::unique_ptr<CDecodeContainer> container_;
};

TEST_F(HhpEngine, LoadsTheWrapperByNameAndSaysTheKitIsAStandIn) {
    EXPECT_TRUE(Logged("GetProcAddr DLL: TVRHHP_DllWrapper.dll; Func: StartIntellImgXfer"));
    // The kit announces itself once per process, when it is first mapped.
    if (firstLoad_) {
        EXPECT_TRUE(Logged("OEMDECODECE stand-in loaded: decodes with libzbar, not the imager vendor's kit"));
    }
    // The label header and the room for a prefix come on top of 2048 characters.
    EXPECT_EQ(engine_->MinimumResultBytes(), 48u + 8u + 2u * 2048u);
    EXPECT_EQ(engine_->Initialize(kKey), 0);
    EXPECT_TRUE(Logged("CHHPDecodeDLL::Initialize Entry"));
    EXPECT_TRUE(Logged("CHHPDecodeDLL::Initialize Exit: 0x0"));
    // At start the engine owns only the groups its acceptance flag gives it.
    EXPECT_EQ(engine_->EnableFlag(8), 1u);
    EXPECT_EQ(engine_->EnableFlag(4), 0u);
    EXPECT_FALSE(Decode(Code128("NOT MINE")));
}

TEST_F(HhpEngine, SettingsReachTheKitsNumbersAndReadBack) {
    ASSERT_EQ(Set({0x4B, 0x40, 1}), 0);
    for (std::uint32_t n : {20u, 21u, 22u, 10u, 11u}) EXPECT_EQ(engine_->EnableFlag(n), 1u) << n;
    EXPECT_EQ(Get({0x4B, 0x40}), (Bytes{0x4B, 0x40, 1}));
    ASSERT_EQ(Set({0x4B, 0x40, 0}), 0);
    for (std::uint32_t n : {20u, 21u, 22u, 10u, 11u}) EXPECT_EQ(engine_->EnableFlag(n), 0u) << n;
    // A group mapped to no kit number reads 0; one the setting table does
    // not list has no handler at all.
    ASSERT_EQ(Set({0x49, 0x40, 1}), 0);
    EXPECT_EQ(Get({0x49, 0x40}), (Bytes{0x49, 0x40, 0}));
    EXPECT_EQ(Set({0x47, 0x40, 1}), 0);
    EXPECT_FALSE(Get({0x47, 0x40}));

    struct Case {
        Bytes request;
        std::optional<Bytes> reply;
    } const reads[] = {
        {{0x43, 0x58}, Bytes{0x43, 0x58, 1}}, {{0x43, 0x4C}, Bytes{0x43, 0x4C, 0}},
        {{0x43, 0x50}, Bytes{0x43, 0x50, 6}}, {{0x43, 0x53}, Bytes{0x43, 0x53, 1}},
        {{0x43, 0x41}, std::nullopt},         {{0x60, 0x40}, Bytes{0x60, 0x40, 0}},
        {{0x43, 0xC0}, Bytes{0x43, 0xC0, 0, 2, 'B', '3'}},
        {{0x4C, 0xC1}, Bytes{0x4C, 0xC1, 0, 2, 'C', '8'}},
        {{0x48, 0xC0}, std::nullopt},  // a prefix setting without a prefix row
        {{0x71, 0x40}, std::nullopt},  // neither a setting nor a mapped group
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(testing::PrintToString(c.request));
        Bytes reply(64);
        std::uint32_t written = 0;
        const std::int32_t r = engine_->GetConfig(c.request.data(), 2, reply.data(), 64, &written);
        if (!c.reply) {
            EXPECT_LT(r, 0);
            EXPECT_EQ(written, 0u);
            continue;
        }
        ASSERT_EQ(r, 0);
        reply.resize(written);
        EXPECT_EQ(reply, *c.reply);
    }
    EXPECT_TRUE(Logged("HHP Config: Invalid Code128 Config. KWAL: 0x4143"));
    // A reply area under three bytes fails with its log line.
    EXPECT_FALSE(Get({0x43, 0x58}, 2));
    EXPECT_TRUE(Logged("HHP Config: Config Buff too small"));
    EXPECT_FALSE(Get({0x4B, 0x40}, 2));
    EXPECT_TRUE(Logged("Config Buff too small"));
    // Several requests: the first is answered, with its own key.
    const Bytes two = {0x43, 0x58, 0x60, 0x40};
    Bytes reply(64);
    std::uint32_t written = 0;
    ASSERT_EQ(engine_->GetConfig(two.data(), 4, reply.data(), 64, &written), 0);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 3), (Bytes{0x43, 0x58, 1}));
}

TEST_F(HhpEngine, Code128ValuesAndPrefixesRoundTrip) {
    // The kit the wrapper mapped, reached directly to see its setup words.
    HMODULE kit = LoadLibraryW(u"OEMDECODECE.dll");
    ASSERT_NE(kit, nullptr);
    auto OemOrdinal4 = reinterpret_cast<decltype(&::OemOrdinal4)>(GetProcAddressW(kit, u"OemOrdinal4"));
    auto OemOrdinal73 = reinterpret_cast<decltype(&::OemOrdinal73)>(GetProcAddressW(kit, u"OemOrdinal73"));
    ASSERT_TRUE(OemOrdinal4 && OemOrdinal73);
    std::uint32_t value = 0, second = 0;
    // The switch is 1 at start: a setup value is only stored.
    OemOrdinal4(2, 33, 0, 0);
    ASSERT_EQ(Set({0x43, 0x50, 9}), 0);
    EXPECT_EQ(Get({0x43, 0x50}), (Bytes{0x43, 0x50, 9}));
    OemOrdinal73(1, reinterpret_cast<oem::Word>(&value), reinterpret_cast<oem::Word>(&second), 0);
    EXPECT_EQ(value, 2u);
    // Function 0x53 with 0 applies the stored value with the kit's second word.
    ASSERT_EQ(Set({0x43, 0x53, 0}), 0);
    OemOrdinal73(1, reinterpret_cast<oem::Word>(&value), reinterpret_cast<oem::Word>(&second), 0);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(second, 33u);
    // A non-zero 0x53 is stored as the switch and resets the kit to (0, 80).
    ASSERT_EQ(Set({0x43, 0x53, 3}), 0);
    EXPECT_EQ(Get({0x43, 0x53}), (Bytes{0x43, 0x53, 3}));
    OemOrdinal73(1, reinterpret_cast<oem::Word>(&value), reinterpret_cast<oem::Word>(&second), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(second, 80u);

    struct Case {
        Bytes command;
        std::int32_t result;
        Bytes readBack;  // of the command's key
    } const prefixes[] = {
        {{0x43, 0xC0, 0, 3, 'X', 'Y', 'Z'}, 0, {0x43, 0xC0, 0, 3, 'X', 'Y', 'Z'}},
        {{0x43, 0xC0, 0, 4, 'A', 'B', 'C', 'D'}, 0, {0x43, 0xC0, 0, 4, 'A', 'B', 'C', 'D'}},
        {{0x43, 0xC0, 0, 0}, 0, {0x43, 0xC0, 0, 0}},
        {{0x43, 0xC0, 0, 5, '1', '2', '3', '4', '5'}, -1, {0x43, 0xC0, 0, 0}},  // too long: unchanged
        {{0x55, 0xC0, 0, 1, '#'}, 0, {0x55, 0xC0, 0, 1, '#'}},
        {{0x48, 0xC0, 0, 1, '#'}, -1, {}},  // no prefix row has this key
    };
    for (const Case& c : prefixes) {
        SCOPED_TRACE(testing::PrintToString(c.command));
        EXPECT_EQ(engine_->SetConfig(c.command.data(), static_cast<std::uint32_t>(c.command.size())), c.result);
        const auto back = Get({c.command[0], c.command[1]});
        if (c.readBack.empty()) {
            EXPECT_FALSE(back);
        } else {
            EXPECT_EQ(back, c.readBack);
        }
    }
    // A record that claims more text than it holds is not applied.
    const Bytes cut = {0x42, 0xC0, 0, 3, 'Q'};
    EXPECT_EQ(engine_->SetConfig(cut.data(), static_cast<std::uint32_t>(cut.size())), 0);
    EXPECT_EQ(Get({0x42, 0xC0}), (Bytes{0x42, 0xC0, 0, 2, 'B', '1'}));
}

TEST_F(HhpEngine, DecodeBufferWritesTheLabelInEachMessageFormat) {
    ASSERT_EQ(Set({0x43, 0x40, 1}), 0);
    const render::Frame f = Code128("HHP 128");
    ASSERT_EQ(f.width, 640);
    struct Case {
        std::uint8_t format;
        std::u16string data;
    } const cases[] = {
        {0, u"HHP 128"},
        {1, u"B3HHP 128"},
        {2, u"]C0HHP 128"},
        {7, u"HHP 128"},  // a format the engine does not know is plain
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(Set({0x60, 0x40, c.format}), 0);
        const auto got = Decode(f);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first, qdx::kSymCode128);
        EXPECT_EQ(got->second, Utf16Le(c.data));
    }
    // A four-character prefix fills the room before the message exactly.
    ASSERT_EQ(Set({0x43, 0xC0, 0, 4, 'P', 'Q', 'R', 'S'}), 0);
    ASSERT_EQ(Set({0x60, 0x40, 1}), 0);
    EXPECT_EQ(Decode(f)->second, Utf16Le(u"PQRSHHP 128"));
    ASSERT_EQ(Set({0x43, 0xC0, 0, 0}), 0);
    EXPECT_EQ(Decode(f)->second, Utf16Le(u"HHP 128"));

    // A result area without room for the longest message is refused before
    // the kit runs; with every switch off the kit is not asked.
    RawDesc raw{};
    raw.pRawData = const_cast<std::uint8_t*>(f.pixels.data());
    raw.nWidth = 640;
    raw.nHeight = 480;
    Bytes result(kResultAreaBytes, 0xEE);
    EXPECT_LT(engine_->DecodeBuffer(&raw, result.data(), engine_->MinimumResultBytes() - 1, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(Logged("CHHPDecodeDLL::DecodeBuffer Buffer too small"));
    EXPECT_EQ(result[0], 0xEE);
    ASSERT_EQ(Set({0x43, 0x40, 0}), 0);
    ASSERT_EQ(Set({0x56, 0x40, 0}), 0);
    EXPECT_LT(engine_->DecodeBuffer(&raw, result.data(), kResultAreaBytes, nullptr, nullptr, nullptr), 0);
}

TEST_F(HhpEngine, TheSignatureImageIsCutByTheKitFromItsLastImage) {
    ASSERT_EQ(Set({0x43, 0x40, 1}), 0);
    render::Frame f = Code128("SIG HHP");
    // A box below the symbol: dark left half, light right half.
    for (int y = 240 + 25 * 3; y < 240 + 45 * 3; ++y)
        for (int x = 320 - 30 * 3; x < 320 + 30 * 3; ++x) f.pixels[static_cast<std::size_t>(y * 640 + x)] = x < 320 ? 50 : 230;
    ASSERT_TRUE(Decode(f));
    const std::uint32_t words[9] = {40, static_cast<std::uint32_t>(-30), 25, 60, 20, 2, 1, kSigRequestMagic, 8};
    Bytes request(kSignatureRequestBytes);
    std::memcpy(request.data(), words, sizeof words);
    const auto* spec = reinterpret_cast<const TVR_IMAGE_SPEC*>(request.data());
    const std::uint32_t bytes = 120 * 40;
    Bytes out(kImageHeaderBytes + bytes + 4, 0xEE);
    auto* image = reinterpret_cast<TVR_IMAGE_SPEC*>(out.data());
    // A short capacity: the size is reported and no pixel written.
    image->capacity = bytes - 1;
    ASSERT_EQ(engine_->GetSignatureImage(nullptr, spec, image), 0);
    EXPECT_EQ(image->imageBytes, bytes);
    EXPECT_EQ(out[kImageHeaderBytes], 0xEE);
    image->capacity = bytes;
    ASSERT_EQ(engine_->GetSignatureImage(nullptr, spec, image), 0);
    EXPECT_EQ(image->imageBytes, bytes);
    EXPECT_EQ(out[kImageHeaderBytes + bytes], 0xEE);
    // Upright: the dark half on the left of every row, the light on the right.
    const std::uint8_t* px = out.data() + kImageHeaderBytes;
    EXPECT_EQ(px[20 * 120 + 10], 50);
    EXPECT_EQ(px[20 * 120 + 110], 230);
    // The kit refuses an area without a ratio.
    std::uint32_t zero = 0;
    std::memcpy(request.data(), &zero, 4);
    EXPECT_EQ(engine_->GetSignatureImage(nullptr, spec, image), kEFail);
    EXPECT_TRUE(Logged("oemStartIntellImgXfer returned error: 2"));
}

TEST_F(HhpEngine, WithoutTheWrapperEverythingFailsAndNothingIsCalled) {
    CHHPDecodeDLL missing(u"NoSuchWrapper.dll");
    // A library without the wrapper's exports counts as not loaded.
    CHHPDecodeDLL wrong(u"DrvRecordingKit.dll");
    Bytes result(kResultAreaBytes), out(64);
    RawDesc raw{};
    std::uint32_t written = 0;
    const Bytes cmd = {0x43, 0x40, 0x01};
    for (CHHPDecodeDLL* e : {&missing, &wrong}) {
        EXPECT_EQ(e->IsLoaded(), kENotImpl);
        EXPECT_LT(e->DecodeBuffer(&raw, result.data(), kResultAreaBytes, nullptr, nullptr, nullptr), 0);
        EXPECT_LT(e->SetConfig(cmd.data(), 3), 0);
        EXPECT_LT(e->GetConfig(cmd.data(), 2, result.data(), 64, &written), 0);
        EXPECT_LT(e->Initialize(kKey), 0);
    }
    EXPECT_EQ(missing.GetSignatureImage(nullptr, reinterpret_cast<const TVR_IMAGE_SPEC*>(out.data()),
                                        reinterpret_cast<TVR_IMAGE_SPEC*>(out.data())),
              kEFail);
    EXPECT_TRUE(Logged("CHHPDecodeDLL. Error Loading oemdecodece.dll: 7e"));
    EXPECT_TRUE(Logged("CHHPDecodesDll not initialized"));
    EXPECT_TRUE(Logged("CHHPDecodeDLL::Initialize Exit: 0xffffffff"));
}

TEST_F(HhpEngine, AQrencodeFrameThroughTheContainerWithoutTheMainDecoder) {
    TVR_REQUIRE_PROGRAMS("qrencode");
    // The main and compact decoders left out: only the HHP engine is there.
    container_ = std::make_unique<CDecodeContainer>(capture_, [](EngineIndex i) -> std::unique_ptr<CDecodeEngineDLL> {
        if (i == kEngineHhp) return std::make_unique<CHHPDecodeDLL>();
        return nullptr;
    });
    container_->Initialize(kKey);
    ASSERT_EQ(container_->Engine(kEngineHhp)->IsLoaded(), 0);
    // QR Code to the HHP engine, then switched on through the routes.
    const Bytes route = {0x55, kEngineHhp, 1};
    ASSERT_EQ(container_->SetDecoderRoute(route.data(), 3), 1);
    const Bytes on = {0x55, 0x40, 1};
    ASSERT_EQ(container_->SetConfig(on.data(), 3), 1);

    // Characters beyond Latin-1 in UTF-8, which zbar reads as such.
    const std::string text = "HHP QR \xC3\x84\xE2\x82\xAC";
    const std::u16string wide = u"HHP QR \u00C4\u20AC";
    { std::ofstream(root_.path() / "qr.txt", std::ios::binary) << text; }
    const std::string art =
        qdx::testing::PeerOutput("qrencode -t ASCII -m 0 -o - < '" + (root_.path() / "qr.txt").string() + "'");
    qdx::testbench::ModuleGrid grid;
    std::string error;
    ASSERT_TRUE(qdx::testbench::ParseQrSymbolText(art, grid, error)) << error;
    render::Frame f = render::UniformFrame(640, 480, 200);
    for (int r = 0; r < grid.rows * 4; ++r)
        for (int c = 0; c < grid.columns * 4; ++c)
            if (grid.at(r / 4, c / 4)) f.pixels[static_cast<std::size_t>((150 + r) * 640 + 250 + c)] = 40;

    tvr::plat::TestClock clock(7000);
    capture_.scannerMode = 0;
    for (const std::uint8_t format : {0, 2}) {
        SCOPED_TRACE(format);
        const Bytes msgfmt = {0x60, 0x40, format};
        ASSERT_EQ(container_->SetConfig(msgfmt.data(), 3), 1);
        const std::uint32_t number = 1 + format;
        CapturedFrame frame;
        frame.pixels = f.pixels.data();
        frame.width = 640;
        frame.height = 480;
        frame.frameNumber = number;
        frame.sequenceId = number;
        frame.averageLight = 120;
        ASSERT_TRUE(capture_.Feed(frame));
        Bytes got(hdi::kPoolBufferBytes);
        std::uint32_t need = 0;
        ASSERT_EQ(container_->Read(got.data(), static_cast<std::uint32_t>(got.size()), 1000, &need), ReadStatus::Record);
        got.resize(need);
        const Bytes data = Utf16Le(format == 2 ? u"]Q1" + wide : wide);
        EXPECT_EQ(data.size(), (format == 2 ? 6u : 0u) + 2 * wide.size());
        Bytes golden(hdi::RecordBytes(data.size()));
        hdi::HdiLabel want;
        want.symbology = qdx::kSymQrCode;
        want.kind = hdi::kKindWide;
        want.data = data;
        want.trailer = {0, kEngineHhp, number, 7000};
        ASSERT_EQ(hdi::WriteHdiLabelRecord(golden, want), golden.size());
        EXPECT_EQ(got, golden);
    }
}

TEST_F(HhpEngine, TheContainersSignatureImageFromAFrameTheKitDecoded) {
    container_ = std::make_unique<CDecodeContainer>(capture_, [](EngineIndex i) -> std::unique_ptr<CDecodeEngineDLL> {
        if (i == kEngineHhp) return std::make_unique<CHHPDecodeDLL>();
        return nullptr;
    });
    container_->Initialize(kKey);
    const Bytes route = {0x43, kEngineHhp, 1}, on = {0x43, 0x40, 1};
    ASSERT_EQ(container_->SetDecoderRoute(route.data(), 3), 1);
    ASSERT_EQ(container_->SetConfig(on.data(), 3), 1);
    render::Frame f = Code128("SIG KIT");
    for (int y = 240 + 25 * 3; y < 240 + 45 * 3; ++y)
        for (int x = 320 - 30 * 3; x < 320 + 30 * 3; ++x) f.pixels[static_cast<std::size_t>(y * 640 + x)] = x < 320 ? 50 : 230;
    CapturedFrame frame;
    frame.pixels = f.pixels.data();
    frame.width = 640;
    frame.height = 480;
    frame.frameNumber = 4;
    frame.sequenceId = 4;
    frame.averageLight = 120;
    container_->SetDecodeEnabled(true);
    ASSERT_TRUE(capture_.Feed(frame));
    Bytes record(hdi::kPoolBufferBytes);
    std::uint32_t need = 0;
    ASSERT_EQ(container_->Read(record.data(), static_cast<std::uint32_t>(record.size()), 1000, &need), ReadStatus::Record);
    EXPECT_EQ(frame.decodedEngines, 1u << kEngineHhp);
    capture_.held.push_back(&frame);
    const std::uint32_t words[9] = {40, static_cast<std::uint32_t>(-30), 25, 60, 20, 2, 4, kSigRequestMagic, 8};
    Bytes request(kSignatureRequestBytes);
    std::memcpy(request.data(), words, sizeof words);
    Bytes out(kImageHeaderBytes + 120 * 40, 0xEE);
    hdi::PutU32(out.data(), 32);
    hdi::PutU32(out.data() + 24, 120 * 40);
    ASSERT_EQ(container_->GetSignatureImage(request.data(), static_cast<std::uint32_t>(request.size()), out.data(),
                                            static_cast<std::uint32_t>(out.size())),
              0);
    EXPECT_EQ(hdi::GetU32(out.data() + 4), 120u);
    EXPECT_EQ(hdi::GetU32(out.data() + 8), 40u);
    EXPECT_EQ(hdi::GetU32(out.data() + 20), 120u * 40u);
    EXPECT_EQ(out[kImageHeaderBytes + 20 * 120 + 10], 50);
    EXPECT_EQ(out[kImageHeaderBytes + 20 * 120 + 110], 230);
    // One byte short: the size error, and no pixel written past the buffer.
    Bytes shortOut(kImageHeaderBytes + 120 * 40 - 1, 0xEE);
    hdi::PutU32(shortOut.data() + 24, 120 * 40);
    EXPECT_EQ(static_cast<std::uint32_t>(container_->GetSignatureImage(
                  request.data(), static_cast<std::uint32_t>(request.size()), shortOut.data(),
                  static_cast<std::uint32_t>(shortOut.size()))),
              kSigBufferTooSmall);
    EXPECT_EQ(shortOut[kImageHeaderBytes], 0xEE);
    capture_.held.clear();
}

}  // namespace
}  // namespace tvr::drv::test
