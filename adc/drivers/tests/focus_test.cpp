// Focus: scores of sharp and blurred frames (ImageMagick blurs), frame
// sizes, the running averages, the gate and the retry sleep.
#include "driver_fixture.h"

#include "Focus.h"
#include "frame_render.h"

#include "CRegistry.h"

#include "tvr/platform/clock.h"

#include <zint.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tvr::drv::test {
namespace {

namespace render = qdx::testing::render;

// Checks the focus scores and what is built on them: running averages, the gate, the retry sleep
// and the stored settings. The blur test renders a bar code, passes it as a PGM file through
// ImageMagick's convert and compares the scores before and after. The other score tests use
// computed stripes and flat frames, whose results can be worked out by hand. Settings go through
// the registry and are read back from there, and the retry sleep runs on a test clock.
void WritePgm(const std::string& path, const render::Frame& f) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << f.width << ' ' << f.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(f.pixels.data()), static_cast<std::streamsize>(f.pixels.size()));
}

// Accepts only binary 8-bit PGM with a positive size and complete pixel data; everything else
// gives nullopt. Comment lines in the header are not handled.
std::optional<render::Frame> ReadPgm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    render::Frame f;
    int maxval = 0;
    in >> magic >> f.width >> f.height >> maxval;
    // Exactly one whitespace byte separates the header from the pixels. Left unread, it would
    // shift the image by one pixel.
    in.get();
    if (magic != "P5" || maxval != 255 || f.width <= 0 || f.height <= 0) return std::nullopt;
    f.pixels.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
    in.read(reinterpret_cast<char*>(f.pixels.data()), static_cast<std::streamsize>(f.pixels.size()));
    // A file that ends early makes the read fail, so a truncated image is never scored.
    if (!in) return std::nullopt;
    return f;
}

class FocusScore : public DriverTest {
protected:
    // The frame blurred by ImageMagick; nothing when it is not installed.
    std::optional<render::Frame> Blurred(const render::Frame& sharp, double sigma) {
        const std::string in = (root_.path() / "sharp.pgm").string();
        const std::string out = (root_.path() / "blurred.pgm").string();
        WritePgm(in, sharp);
        // A radius of 0 lets ImageMagick derive it from sigma. The shell also returns a nonzero
        // status when convert is missing, so that case and a failed conversion both end in
        // nullopt.
        const std::string command = "convert '" + in + "' -blur 0x" + std::to_string(sigma) + " '" + out + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) return std::nullopt;
        return ReadPgm(out);
    }
};

TEST_F(FocusScore, ASharpFrameScoresAboveTheSameFrameBlurred) {
    render::FrameOptions o;
    o.moduleSize = 3;
    o.barHeight = 60;
    const render::Frame sharp = render::RenderSymbol(BARCODE_CODE128, "FOCUS 128", o);
    // A symbol turned a quarter shows its bars to the vertical measure.
    o.angle = 90;
    const render::Frame turned = render::RenderSymbol(BARCODE_CODE128, "FOCUS 128", o);
    for (const render::Frame* f : {&sharp, &turned}) {
        const auto blurred = Blurred(*f, 3);
        if (!blurred) {
            // On a CI machine a missing convert is a failure; elsewhere the test is skipped.
            ASSERT_EQ(std::getenv("CI"), nullptr) << "ImageMagick's convert is needed";
            GTEST_SKIP() << "convert not installed";
        }
        ASSERT_EQ(blurred->width, 640);
        // The upright symbol has its brightness steps along the rows, the turned one along the
        // columns, so each is scored by the measure that sees its bars.
        const bool vertical = f == &turned;
        auto score = [&](const render::Frame& g) {
            return vertical ? VerticalFocusScore(g.pixels.data(), 640, 480) : HorizontalFocusScore(g.pixels.data(), 640, 480);
        };
        // 10 is also the score at which the default gate opens, as GateAndRetrySleep shows: the
        // sharp frame would pass in its direction and the blurred one would not.
        EXPECT_GE(score(*f), 10u) << vertical;
        EXPECT_LT(score(*blurred), score(*f)) << vertical;
        EXPECT_LT(score(*blurred), 10u) << vertical;
    }
}

TEST(Focus, OtherFrameSizesAreMeasuredWholeAndHorizontallyOnly) {
    // Vertical stripes two pixels wide: every left neighbour differs half the time.
    std::vector<std::uint8_t> stripes(320 * 240);
    // Columns 0 and 1 are 20, columns 2 and 3 are 200, and so on. The period of 4 divides 320, so
    // all rows are alike and nothing changes from one row to the next.
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % 320) / 2 % 2 ? 200 : 20;
    EXPECT_EQ(HorizontalFocusScore(stripes.data(), 320, 240), 100u);
    EXPECT_EQ(VerticalFocusScore(stripes.data(), 320, 240), 0u);
    std::vector<std::uint8_t> flat(640 * 480, 90);
    EXPECT_EQ(HorizontalFocusScore(flat.data(), 640, 480), 0u);
    // A missing frame and one too small to have neighbours score 0 instead of being read.
    EXPECT_EQ(HorizontalFocusScore(nullptr, 640, 480), 0u);
    EXPECT_EQ(HorizontalFocusScore(stripes.data(), 1, 1), 0u);
}

TEST(Focus, RunningAveragesMinimumsAndMaximums) {
    std::vector<std::uint8_t> stripes(640 * 480);
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % 640) / 2 % 2 ? 200 : 20;  // h 100, v 0
    struct Case {
        const char* name;
        FocusSettings settings;
        std::uint32_t h, v, averageH, averageV;
    };
    // The new average is (depth * old + score) / (depth + 1) in whole numbers. From an old average
    // of 3 and a score of 100, depth 1 gives 103 / 2 = 51 and depth 3 gives 109 / 4 = 27.
    FocusSettings deep;
    deep.depthH = 3;
    FocusSettings capped;
    capped.maxH = 50;
    FocusSettings horizontalOnly;
    horizontalOnly.mode = 1;
    FocusSettings strict;
    // One above the score of 100 that the stripes reach, so the measurement is rejected.
    strict.minH = 101;
    const Case cases[] = {
        {"defaults", FocusSettings{}, 100, 0, (3 + 100) / 2, 3},
        {"depth 3 weighs the old average", deep, 100, 0, (3 * 3 + 100) / 4, 3},
        {"a score at the maximum replaces the average", capped, 100, 0, 100, 3},
        {"mode 1 measures only horizontally", horizontalOnly, 100, 0, 51, 3},
        {"below the minimum counts as 0 and keeps the average", strict, 0, 0, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case, because MeasureFocus updates the averages in it and every
        // expected value starts from 3.
        FocusState state;
        const FocusScores s = MeasureFocus(c.settings, state, stripes.data(), 640, 480);
        EXPECT_EQ(s.h, c.h);
        EXPECT_EQ(s.v, c.v);
        EXPECT_EQ(state.averageH, c.averageH);
        EXPECT_EQ(state.averageV, c.averageV);
    }
}

TEST(Focus, GateAndRetrySleep) {
    FocusSettings s;
    // By default one direction at 10 is enough, whichever it is, while 9 in both is not.
    EXPECT_TRUE(FocusGatePasses(s, {10, 0}));
    EXPECT_TRUE(FocusGatePasses(s, {0, 10}));
    EXPECT_FALSE(FocusGatePasses(s, {9, 9}));
    FocusSettings off;
    off.mode = 0;
    EXPECT_TRUE(FocusGatePasses(off, {0, 0}));
    FocusSettings vertical;
    // Mode 2 looks at the vertical score alone, so 50 horizontally does not open the gate.
    vertical.mode = 2;
    EXPECT_FALSE(FocusGatePasses(vertical, {50, 0}));

    // The retry sleep advances this clock, so the 100 ms can be read off as 1000 to 1100.
    tvr::plat::TestClock clock(1000);
    FocusState state;  // averages 3
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(CountFocusRetry(s, state, {0, 0}));
    EXPECT_EQ(clock.tick(), 1000u);
    EXPECT_TRUE(CountFocusRetry(s, state, {0, 0}));  // the fourth: 100 ms
    EXPECT_EQ(clock.tick(), 1100u);
    // The sleep starts the count again, so the next one needs four more dark frames.
    EXPECT_EQ(state.darkRetries, 0);
    // A score that reaches its average is no retry; mode 0 never retries.
    EXPECT_FALSE(CountFocusRetry(s, state, {3, 0}));
    EXPECT_EQ(state.darkRetries, 0);
    // Eight calls would be enough for two sleeps in another mode; here the clock must stand still.
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(CountFocusRetry(off, state, {0, 0}));
    EXPECT_EQ(clock.tick(), 1100u);
}

class FocusSettingsStore : public DriverTest {};

TEST_F(FocusSettingsStore, ValuesComeFromTheDriverKeyAndAreWrittenBack) {
    constexpr char16_t kKey[] = u"Software\\Travenor\\Imager";
    // Nothing has been stored by the test yet, so these are the defaults.
    FocusSettings s = ReadFocusSettings(kKey);
    EXPECT_EQ(s.mode, 3);
    EXPECT_EQ(s.minH, 3u);
    EXPECT_EQ(s.depthV, 1);
    // The last value comes back as 2: only the low byte of 0x102 is kept.
    const std::uint32_t values[6] = {4, 5, 60, 70, 2, 0x102};
    WriteFocusParameters(kKey, s, values);
    WriteFocusMode(kKey, s, 1);
    CRegistry key;
    key.SetThrowMode(false);
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kKey), 0u);
    // Stored directly in the key, so that the limit has to be applied when the settings are read.
    key.SetValue(u"SigCapBPP", static_cast<DWORD>(9));
    key.Close();
    // Read into a new object, so the values must have come through the registry and not from s.
    const FocusSettings back = ReadFocusSettings(kKey);
    EXPECT_EQ(back.mode, 1);
    std::uint32_t got[6];
    ReadFocusParameters(back, got);
    EXPECT_EQ(std::vector<std::uint32_t>(got, got + 6), (std::vector<std::uint32_t>{4, 5, 60, 70, 2, 2}));
    EXPECT_EQ(back.sigCapBpp, 0u);  // above 7 becomes 0
    EXPECT_TRUE(Logged("CDecodeContainer::GetConfigFromReg Exit"));
}

}  // namespace
}  // namespace tvr::drv::test
