// The signature image through the container and the main decoder: a zint
// Code 128 frame with a textured box below the symbol gives back the box;
// stale frames, bad requests and short buffers are refused; the level and
// gain touches; the save-original section read by another process.
#include "driver_fixture.h"

#include "SignatureImage.h"
#include "frame_render.h"

#include "CRegistry.h"

#include "tvr/platform/mapping.h"
#include "tvr/platform/testing/peer_process.h"

#include <zint.h>

#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <set>

namespace tvr::drv::test {
namespace {

namespace render = qdx::testing::render;
constexpr char16_t kKey[] = u"Software\\Travenor\\Imager";
constexpr int kModule = 3;  // pixels per module
// The box in modules from the label centre, and its size.
constexpr int kBoxX = -40, kBoxY = 27, kBoxW = 80, kBoxH = 30;

std::uint8_t BoxTexture(int x, int y) {
    // Blocks of two modules with pseudo-random levels: no smooth gradient
    // a misplaced cut could also match.
    const std::uint32_t h = static_cast<std::uint32_t>(x / 6) * 73856093u ^ static_cast<std::uint32_t>(y / 6) * 19349663u;
    return static_cast<std::uint8_t>(60 + (h >> 7) % 150);
}

class SignatureImage : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        SetFocusMode(0);
        render::FrameOptions options;
        options.moduleSize = kModule;
        options.barHeight = 40;
        frame_ = render::RenderSymbol(BARCODE_CODE128, "SIG128", options);
        ASSERT_EQ(frame_.width, 640);
        for (int y = 0; y < kBoxH * kModule; ++y)
            for (int x = 0; x < kBoxW * kModule; ++x) {
                const int fx = 320 + kBoxX * kModule + x, fy = 240 + kBoxY * kModule + y;
                frame_.pixels[static_cast<std::size_t>(fy * 640 + fx)] = BoxTexture(x, y);
            }
    }
    void TearDown() override {
        container_.reset();
        DriverTest::TearDown();
    }

    void Start() {
        container_ = std::make_unique<CDecodeContainer>(capture_);
        container_->Initialize(kKey);
        ASSERT_EQ(container_->Engine(kEngineMain)->IsLoaded(), 0);
    }
    // Decodes the frame as frame `number` and keeps it held.
    void Decode(std::uint32_t number) {
        auto f = std::make_unique<CapturedFrame>();
        f->pixels = frame_.pixels.data();
        f->width = 640;
        f->height = 480;
        f->frameNumber = number;
        f->sequenceId = number;
        f->averageLight = 120;
        container_->SetDecodeEnabled(true);  // a good read in trigger mode ends decoding
        ASSERT_TRUE(capture_.Feed(*f));
        Bytes record(hdi::kPoolBufferBytes);
        std::uint32_t need = 0;
        ASSERT_EQ(container_->Read(record.data(), static_cast<std::uint32_t>(record.size()), 1000, &need),
                  ReadStatus::Record);
        capture_.held.push_back(f.get());
        frames_.push_back(std::move(f));
    }
    static Bytes Request(std::uint32_t frame, std::uint32_t bits = 8,
                         std::array<std::uint32_t, 6> area = {40, static_cast<std::uint32_t>(kBoxX), kBoxY, kBoxW,
                                                              kBoxH, kModule},
                         std::uint32_t magic = kSigRequestMagic) {
        Bytes r(kSignatureRequestBytes);
        const std::uint32_t words[9] = {area[0], area[1], area[2], area[3], area[4], area[5], frame, magic, bits};
        std::memcpy(r.data(), words, sizeof words);
        return r;
    }
    // An output of 28 + capacity bytes whose capacity word says `claimed`.
    static Bytes Output(std::uint32_t capacity, std::uint32_t claimed) {
        Bytes out(kImageHeaderBytes + capacity, 0xEE);
        hdi::PutU32(out.data(), 32);
        hdi::PutU32(out.data() + 24, claimed);
        return out;
    }
    std::int32_t Get(const Bytes& request, Bytes& out) {
        return container_->GetSignatureImage(request.data(), static_cast<std::uint32_t>(request.size()), out.data(),
                                             static_cast<std::uint32_t>(out.size()));
    }

    render::Frame frame_;
    FakeCapture capture_;
    std::unique_ptr<CDecodeContainer> container_;
    std::vector<std::unique_ptr<CapturedFrame>> frames_;
};

// Best normalised cross-correlation of the drawn box over the positions of
// the returned picture, and where it was found.
struct Match {
    double ncc = -1;
    int dx = 0, dy = 0;
};
Match FindBox(const std::uint8_t* picture, int columns, int rows) {
    const int bw = kBoxW * kModule, bh = kBoxH * kModule;
    Match best;
    for (int dy = 0; dy + bh <= rows; ++dy)
        for (int dx = 0; dx + bw <= columns; ++dx) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            const double n = static_cast<double>(bw) * bh;
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x) {
                    const double a = BoxTexture(x, y), b = picture[(dy + y) * columns + dx + x];
                    sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
                }
            const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
            const double ncc = va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
            if (ncc > best.ncc) best = {ncc, dx, dy};
        }
    return best;
}

TEST_F(SignatureImage, TheBoxBesideTheLabelComesBackUpright) {
    Start();
    Decode(7);
    Bytes out = Output(400000, 400000);
    ASSERT_EQ(Get(Request(7), out), 0);
    const std::uint32_t width = hdi::GetU32(out.data() + 4), height = hdi::GetU32(out.data() + 8);
    const std::uint32_t bytes = hdi::GetU32(out.data() + 20);
    // The cut reaches two modules before and four beyond the box.
    EXPECT_EQ(width, static_cast<std::uint32_t>((kBoxW + 6) * kModule));
    EXPECT_EQ(height, static_cast<std::uint32_t>((kBoxH + 6) * kModule));
    EXPECT_EQ(bytes, width * height);
    EXPECT_EQ(hdi::GetU32(out.data() + 16), 4u);
    EXPECT_EQ(out[12], 8);
    const Match m = FindBox(out.data() + kImageHeaderBytes, static_cast<int>(width), static_cast<int>(height));
    EXPECT_GE(m.ncc, 0.9);
    EXPECT_NEAR(m.dx, 2 * kModule, kModule);
    EXPECT_NEAR(m.dy, 2 * kModule, kModule);
    EXPECT_EQ(out[kImageHeaderBytes + bytes], 0xEE);  // nothing past the picture
    EXPECT_EQ(capture_.holds.load(), capture_.releases.load());
    EXPECT_TRUE(Logged("GetSignatureImage: Retrieved valid DMA frame"));
}

TEST_F(SignatureImage, StaleFramesAndBadRequestsAreRefused) {
    Start();
    Decode(3);
    Decode(4);
    struct Case {
        const char* what;
        Bytes request;
    } const cases[] = {
        {"an older frame still held", Request(3)},
        {"a frame no longer held", Request(9)},
        {"word 7 not 0x4F", Request(4, 8, {40, 0, 27, 80, 30, 3}, 0x4E)},
        {"word 8 neither 1 nor 8", Request(4, 4)},
        {"a short request", Bytes(20, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out = Output(100000, 100000);
        EXPECT_EQ(static_cast<std::uint32_t>(Get(c.request, out)), kSigInvalidRequest);
        EXPECT_EQ(hdi::GetU32(out.data() + 20), 0xEEEEEEEEu);  // reply untouched
    }
    EXPECT_TRUE(Logged("GetSignatureImage. In valid image: ApiFrame#: 3, LastDecodeFrame #: 4"));
    // Words the engine's 16-bit fields cannot carry, a huge scale and an
    // area that cannot fit: engine failures, never a crash.
    const std::array<std::uint32_t, 6> absurd[] = {
        {40, 0, 27, 0x10050, 30, 3}, {40, 0x12345, 27, 80, 30, 3}, {40, 0, 27, 80, 30, 0x7FFFFFFF},
        {40, 0, 27, 30000, 30000, 200}, {0xFFFFFFFF, 0, 0, 0, 0, 1},
    };
    for (const auto& words : absurd) {
        Bytes out = Output(100000, 100000);
        EXPECT_EQ(Get(Request(4, 8, words), out), kEFail);
    }
    EXPECT_EQ(capture_.holds.load(), capture_.releases.load());
}

// A capacity word above the real buffer is bounded by the buffer: the
// picture does not fit and nothing is written (ASan watches the end).
TEST_F(SignatureImage, AShortBufferIsReportedBeforeAnythingIsWritten) {
    Start();
    Decode(5);
    for (std::uint32_t claimed : {1000u, 400000u}) {
        SCOPED_TRACE(claimed);
        auto out = std::make_unique<std::uint8_t[]>(kImageHeaderBytes + 1000);
        std::memset(out.get(), 0xEE, kImageHeaderBytes + 1000);
        hdi::PutU32(out.get() + 24, claimed);
        const Bytes request = Request(5);
        EXPECT_EQ(static_cast<std::uint32_t>(container_->GetSignatureImage(request.data(), kSignatureRequestBytes,
                                                                            out.get(), kImageHeaderBytes + 1000)),
                  kSigBufferTooSmall);
        EXPECT_EQ(out[kImageHeaderBytes], 0xEE);
        EXPECT_EQ(hdi::GetU32(out.get() + 20), static_cast<std::uint32_t>((kBoxW + 6) * (kBoxH + 6) * 9));
    }
}

TEST_F(SignatureImage, LevelsAndGainTouchThePixels) {
    Start();
    Decode(2);
    Bytes plain = Output(400000, 400000);
    ASSERT_EQ(Get(Request(2), plain), 0);
    const std::uint32_t bytes = hdi::GetU32(plain.data() + 20);
    ASSERT_GT(bytes, 0u);

    container_->SetSignatureParameters(1, 0);
    Bytes two = Output(400000, 400000);
    ASSERT_EQ(Get(Request(2), two), 0);
    std::set<int> levels(two.begin() + kImageHeaderBytes, two.begin() + kImageHeaderBytes + bytes);
    EXPECT_EQ(levels, (std::set<int>{0, 128}));

    container_->SetSignatureParameters(9, 1);  // above 7: no level reduction
    std::uint32_t stored[2] = {};
    container_->GetSignatureParameters(stored);
    EXPECT_EQ(stored[0], 0u);
    struct Case {
        std::uint8_t light;
        int shift;
    } const cases[] = {{30, 2}, {60, 1}, {65, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.light));
        capture_.light = c.light;
        Bytes out = Output(400000, 400000);
        ASSERT_EQ(Get(Request(2), out), 0);
        for (std::uint32_t i = 0; i < bytes; i += 97)
            ASSERT_EQ(out[kImageHeaderBytes + i], std::min(255, plain[kImageHeaderBytes + i] << c.shift));
    }
    // The settings are in the driver key for the next start.
    CRegistry key;
    key.SetThrowMode(false);
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kKey), 0u);
    DWORD gain = 0;
    bool found = false;
    key.QueryValue(u"SigCapGain", &gain, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(gain, 1u);
}

// The save-original option copies the kept frame of the good read into
// the named section, where another process reads it; the option resets.
TEST_F(SignatureImage, TheSavedOriginalIsReadFromAnotherProcess) {
    Start();
    container_->SetSaveOriginal(true);
    Decode(11);
    frame_.pixels[0] ^= 0xFF;  // the section holds the kept copy, not the live frame
    Bytes out = Output(400000, 400000);
    ASSERT_EQ(Get(Request(11), out), 0);
    EXPECT_FALSE(container_->SaveOriginal());
    EXPECT_TRUE(Logged("SigCap: Saving Image to mem mapped file, 640x480"));
    frame_.pixels[0] ^= 0xFF;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, kSaveOriginalSection);
        const auto* view = m ? static_cast<const std::uint8_t*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0)) : nullptr;
        bool ok = view && hdi::GetU32(view) == 640 && hdi::GetU32(view + 4) == 480 &&
                  std::memcmp(view + 8, frame_.pixels.data(), 640 * 480) == 0;
        ::_exit(ok ? 0 : 1);
    }
    EXPECT_EQ(tvr::plat::testing::PeerProcess::waitChild(child), 0);
}

}  // namespace
}  // namespace tvr::drv::test
