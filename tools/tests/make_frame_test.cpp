// tools/make-frame: the frames it writes have the size and format asked
// for, the symbol where the offset puts it at the contrast asked for, the
// same bytes for the same seed; bad arguments fail with status 2 and no file.
// The camera flaws each show as a measured property: JPEG blocking at 8
// pixels, the motion blur's length and direction, the glare's brightness,
// the cylinder warp's column mapping and the ink spread's extra width.
#include "tvr/platform/testing/outside_peers.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class MakeFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick");
        dir_ = fs::temp_directory_path() / ("make-frame-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // Exit status of make-frame with the arguments (no shell characters in
    // them) writing to file in the test directory.
    int Run(const std::string& args, const std::string& file) {
        // The system interpreter where there is one: a version-manager
        // wrapper in front of python3 costs seconds a start.
        static const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        const std::string cmd = python + " " + std::string(MAKE_FRAME_PATH) + " " + args + " " + (dir_ / file).string() +
                                " >/dev/null 2>&1";
        const int r = std::system(cmd.c_str());
        return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    }
    std::vector<std::uint8_t> Bytes(const std::string& file) {
        std::ifstream in(dir_ / file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

struct Grey {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// An 8-bit P5 file as make-frame writes it: "P5\n<w> <h>\n255\n" and the rows.
bool ParsePgm(const std::vector<std::uint8_t>& bytes, Grey& g) {
    std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 32));
    std::istringstream in(head);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> g.width >> g.height >> maxval) || magic != "P5" || maxval != 255) return false;
    const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
    if (bytes.size() != start + static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height)) return false;
    g.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    return true;
}

std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct SizeCase {
    const char* name;
    std::string args;
    std::string file;
    std::uint32_t width, height;
};

class MakeFrameSizeTest : public MakeFrameTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MakeFrameSizeTest, WritesTheFrameAskedFor) {
    const SizeCase& c = GetParam();
    ASSERT_EQ(Run(c.args, c.file), 0);
    const auto bytes = Bytes(c.file);
    if (c.file.ends_with(".pgm")) {
        Grey g;
        ASSERT_TRUE(ParsePgm(bytes, g)) << "not an 8-bit P5 file of the stated size";
        EXPECT_EQ(static_cast<std::uint32_t>(g.width), c.width);
        EXPECT_EQ(static_cast<std::uint32_t>(g.height), c.height);
        return;
    }
    // PNG signature, then IHDR: width, height, bit depth 8, colour type 0 (grey).
    static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(bytes.size(), 33u);
    EXPECT_TRUE(std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()));
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    EXPECT_EQ(Be32(bytes, 16), c.width);
    EXPECT_EQ(Be32(bytes, 20), c.height);
    EXPECT_EQ(bytes[24], 8);
    EXPECT_EQ(bytes[25], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MakeFrameSizeTest,
    ::testing::Values(SizeCase{"default_pgm", "--data TVR-128", "a.pgm", 640, 480},
                      SizeCase{"every_flaw_png",
                               "-b ean13 --data 400638133393 --module 1.5 --angle 12 --offset=-30,20 --blur 1.2 "
                               "--noise 8 --contrast 0.4 --light 0.5 --light-angle 30 --width 320 --height 240",
                               "b.png", 320, 240},
                      SizeCase{"camera_flaws_png",
                               "-b databar --data 0012345678905 --module 1.5 --ink-spread 0.33 --cylinder 150 "
                               "--glare 40,20,0.8 --glare-at=20,-10 --motion 4 --motion-angle 30 --jpeg 40 "
                               "--width 320 --height 200",
                               "c.png", 320, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MakeFrameTest, PlacesTheSymbolAtTheOffsetWithTheContrastAskedFor) {
    ASSERT_EQ(Run("-b code39 --data TVR39 --module 3 --offset=100,40 --contrast 0.5", "c.pgm"), 0);
    Grey g;
    ASSERT_TRUE(ParsePgm(Bytes("c.pgm"), g));
    long sumX = 0, sumY = 0, dark = 0;
    int darkest = 255, lightest = 0;
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
            const int v = g.pixels[static_cast<std::size_t>(y * g.width + x)];
            darkest = std::min(darkest, v);
            lightest = std::max(lightest, v);
            if (v < 180) {
                sumX += x;
                sumY += y;
                ++dark;
            }
        }
    }
    ASSERT_GT(dark, 1000);
    // Bars are symmetric enough for their centroid to sit near the centre.
    EXPECT_NEAR(static_cast<double>(sumX) / dark, 320 + 100, 8);
    EXPECT_NEAR(static_cast<double>(sumY) / dark, 240 + 40, 3);
    // Paper at 235, ink halfway from there to 20.
    EXPECT_NEAR(lightest, 235, 1);
    EXPECT_NEAR(darkest, 235 - 0.5 * 215, 3);
}

// -b dmtx draws with dmtxwrite, its options passed on; --invert makes the
// ground dark: the corners of the frame are ink and the symbol's
// surroundings paper turned round.
TEST_F(MakeFrameTest, DmtxwriteSymbolsAndInvertedFrames) {
    if (std::system("command -v dmtxwrite >/dev/null 2>&1") != 0) {
        if (std::getenv("CI")) FAIL() << "dmtxwrite is not installed";
        GTEST_SKIP() << "dmtxwrite is not installed";
    }
    for (const bool invert : {false, true}) {
        const std::string file = invert ? "dinv.pgm" : "d.pgm";
        ASSERT_EQ(Run(std::string("-b dmtx --data DMTX --zint-option=-s --zint-option=16x16 --module 4") +
                          (invert ? " --invert" : ""),
                      file),
                  0);
        Grey g;
        ASSERT_TRUE(ParsePgm(Bytes(file), g));
        auto at = [&](int x, int y) { return static_cast<int>(g.pixels[static_cast<std::size_t>(y * g.width + x)]); };
        EXPECT_NEAR(at(5, 5), invert ? 20 : 235, 2);
        // 16 modules of 4 pixels around the centre: the finder's bottom row
        // is dark, or light when inverted.
        const int bottom = 240 + 32 - 2;
        EXPECT_NEAR(at(320, bottom), invert ? 235 : 20, 2);
        EXPECT_NEAR(at(320, bottom + 6), invert ? 20 : 235, 2);
    }
    EXPECT_NE(Run("-b dmtx --data 'TOO LONG FOR TEN' --zint-option=-s --zint-option=10x10", "e.pgm"), 0);
}

// --corners: the symbol's corners from the transform applied, against
// the dark pixels of the frame it wrote, turned and seen in perspective.
TEST_F(MakeFrameTest, CornersFileHoldsTheSymbolsCornersAfterTheTransform) {
    for (const std::string args : {"--angle 30", "--angle -12 --offset=-40,30",
                                   "--angle 5 --perspective 0,0,12,6,8,-10,-6,4"}) {
        ASSERT_EQ(Run("-b code128 --data CORNERS --module 2 --bar-height 30 --corners " + (dir_ / "c.txt").string() +
                          " " + args,
                      "k.pgm"),
                  0)
            << args;
        std::ifstream in(dir_ / "c.txt");
        double corners[4][2] = {};
        for (auto& c : corners) ASSERT_TRUE(in >> c[0] >> c[1]) << args;
        Grey g;
        ASSERT_TRUE(ParsePgm(Bytes("k.pgm"), g));
        // Every dark pixel lies inside the quadrilateral (within 2 pixels),
        // and each corner has dark pixels within 3 pixels of it.
        auto side = [&](int k, double x, double y) {
            const double* a = corners[k];
            const double* b = corners[(k + 1) % 4];
            const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
            return ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])) / len;
        };
        int outside = 0;
        int near[4] = {};
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                if (g.pixels[static_cast<std::size_t>(y * g.width + x)] >= 128) continue;
                const double cx = x + 0.5, cy = y + 0.5;
                for (int k = 0; k < 4; ++k) {
                    if (side(k, cx, cy) < -2) ++outside;
                    if (std::hypot(cx - corners[k][0], cy - corners[k][1]) < 3) ++near[k];
                }
            }
        EXPECT_EQ(outside, 0) << args;
        for (int k = 0; k < 4; ++k) EXPECT_GT(near[k], 0) << args << " corner " << k;
    }
}

TEST_F(MakeFrameTest, SameSeedSameBytes) {
    const std::string args = "--data TVR-128 --module 2.5 --angle 5 --blur 1 --noise 10 --width 200 --height 120";
    ASSERT_EQ(Run(args + " --seed 3", "s1.pgm"), 0);
    ASSERT_EQ(Run(args + " --seed 3", "s2.pgm"), 0);
    ASSERT_EQ(Run(args + " --seed 4", "s3.pgm"), 0);
    EXPECT_EQ(Bytes("s1.pgm"), Bytes("s2.pgm"));
    EXPECT_NE(Bytes("s1.pgm"), Bytes("s3.pgm"));
}

// --- Camera flaws ---------------------------------------------------------

std::uint8_t At(const Grey& g, int x, int y) { return g.pixels[static_cast<std::size_t>(y * g.width + x)]; }

// Pixels between the 10 % and 90 % levels of a profile's rise or fall,
// plus one: the length over which an edge is spread.
int RampLength(const std::vector<int>& profile) {
    const int lo = *std::min_element(profile.begin(), profile.end());
    const int hi = *std::max_element(profile.begin(), profile.end());
    int n = 1;
    for (int v : profile) n += v > lo + (hi - lo) / 10 && v < hi - (hi - lo) / 10;
    return n;
}

class MakeFrameFlawTest : public MakeFrameTest {
protected:
    Grey Frame(const std::string& args, const std::string& file) {
        Grey g;
        EXPECT_EQ(Run(args, file), 0) << args;
        EXPECT_TRUE(ParsePgm(Bytes(file), g)) << args;
        return g;
    }
};

// JPEG's 8 x 8 blocks: over the noisy paper above and below the symbol,
// steps between neighbouring pixels across a block boundary are larger
// than inside a block; without JPEG they are alike.
TEST_F(MakeFrameFlawTest, JpegLeavesBlockingAtEightPixels) {
    const std::string args = "--data TVR-128 --module 3 --bar-height 10 --noise 12 --width 320 --height 160";
    for (const char* extra : {"", " --jpeg 15"}) {
        const Grey g = Frame(args + extra, "j.pgm");
        ASSERT_EQ(g.width, 320);
        double across = 0, inside = 0;
        long nAcross = 0, nInside = 0;
        for (int y = 0; y < g.height; ++y) {
            if (y >= 40 && y < g.height - 40) continue;  // the symbol's band
            for (int x = 1; x < g.width; ++x) {
                const int step = std::abs(At(g, x, y) - At(g, x - 1, y));
                if (x % 8 == 0) across += step, ++nAcross;
                else inside += step, ++nInside;
            }
        }
        const double ratio = (across / nAcross) / (inside / nInside);
        if (*extra) EXPECT_GT(ratio, 2.5) << "JPEG";
        else EXPECT_NEAR(ratio, 1.0, 0.15) << "no JPEG";
    }
}

// A box blur of 9 pixels along the direction asked for: edges across the
// direction spread over about 9 pixels, edges along it stay sharp.
TEST_F(MakeFrameFlawTest, MotionBlurHasItsLengthAndDirection) {
    const std::string args = "-b code39 --data A --module 12 --bar-height 12 --width 640 --height 240";
    struct Edge {
        int horizontal, vertical;  // ramp of the first bar's left edge and of its top edge
    };
    auto edges = [&](const std::string& extra) {
        const Grey g = Frame(args + extra, "m.pgm");
        // The first bar: the first dark column on the centre row.
        const int cy = g.height / 2;
        int first = 0;
        while (first < g.width && At(g, first, cy) > 128) ++first;
        std::vector<int> row, column;
        for (int x = std::max(0, first - 16); x < first + 10; ++x) row.push_back(At(g, x, cy));
        int top = cy;
        while (top > 0 && At(g, first + 6, top) < 128) --top;
        for (int y = std::max(0, top - 14); y < top + 14; ++y) column.push_back(At(g, first + 6, y));
        return Edge{RampLength(row), RampLength(column)};
    };
    const Edge sharp = edges("");
    const Edge across = edges(" --motion 9 --motion-angle 0");
    const Edge down = edges(" --motion 9 --motion-angle 90");
    // The triangle filter of the scaling leaves edges of 2 to 4 pixels.
    EXPECT_LE(sharp.horizontal, 4);
    EXPECT_LE(sharp.vertical, 4);
    EXPECT_GE(across.horizontal, 7);
    EXPECT_LE(across.horizontal, 12);
    EXPECT_LE(across.vertical, 4);
    EXPECT_GE(down.vertical, 7);
    EXPECT_LE(down.vertical, 12);
    EXPECT_LE(down.horizontal, 4);
}

// Strength 1 turns the glare's centre white, strength 0.5 takes ink half
// the way there; outside the ellipse nothing changes.
TEST_F(MakeFrameFlawTest, GlareBrightensItsEllipse) {
    const std::string args = "-b code39 --data TVR39 --module 4 --bar-height 40 --width 400 --height 240";
    const Grey plain = Frame(args, "g0.pgm");
    const Grey full = Frame(args + " --glare 60,40,1", "g1.pgm");
    const Grey half = Frame(args + " --glare 60,40,0.5", "g2.pgm");
    auto darkest = [](const Grey& g, int cx, int cy, int r) {
        int d = 255;
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x) d = std::min<int>(d, At(g, x, y));
        return d;
    };
    const int cx = plain.width / 2, cy = plain.height / 2;
    EXPECT_LE(darkest(plain, cx, cy, 10), 25);
    EXPECT_GE(darkest(full, cx, cy, 10), 250);
    // Screen: 1 - (1 - ink)(1 - 0.5) for ink 20 of 255.
    EXPECT_NEAR(darkest(half, cx, cy, 10), 255 * (1 - (1 - 20 / 255.0) * 0.5), 6);
    // Far from the ellipse: the same pixels.
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(At(full, x, cy), At(plain, x, cy)) << x;
        EXPECT_EQ(At(full, cx + 140 + x / 2, cy), At(plain, cx + 140 + x / 2, cy)) << x;
    }
}

// Column u from the axis of the wrapped frame shows the flat frame's
// column R asin(u / R); past the cylinder's edge, paper.
TEST_F(MakeFrameFlawTest, CylinderWarpMapsColumnsByTheArcsine) {
    const std::string args = "-b code128 --data CYLINDER-128 --module 2 --width 480 --height 120";
    const Grey flat = Frame(args, "c0.pgm");
    const double radius = 200;
    const Grey wrapped = Frame(args + " --cylinder 200", "c1.pgm");
    const double centre = (flat.width - 1) / 2.0;
    const int y = flat.height / 2;
    int compared = 0;
    for (int u = 0; u < flat.width; ++u) {
        const double d = u - centre;
        if (std::abs(d) >= radius) {
            EXPECT_EQ(At(wrapped, u, y), 235) << "column " << u;
            continue;
        }
        const double x = centre + radius * std::asin(d / radius);
        const int x0 = static_cast<int>(std::floor(x));
        if (x0 + 1 >= flat.width) continue;
        const double f = x - x0;
        const double expected = At(flat, x0, y) * (1 - f) + At(flat, x0 + 1, y) * f;
        EXPECT_NEAR(At(wrapped, u, y), expected, 2.0) << "column " << u;
        ++compared;
    }
    EXPECT_GT(compared, 300);
    // The warp changed the frame: columns towards the edge are squeezed.
    EXPECT_NE(Bytes("c0.pgm"), Bytes("c1.pgm"));
}

// Ink spread of a third of a module at 6 pixels a module: each bar is
// 2 pixels wider, the symbol as long as before.
TEST_F(MakeFrameFlawTest, InkSpreadWidensEveryBar) {
    const std::string args = "-b code39 --data TVR39 --module 6 --bar-height 10 --width 640 --height 120";
    auto bars = [&](const std::string& extra, long& darkPixels) {
        const Grey g = Frame(args + extra, "i.pgm");
        int count = 0;
        darkPixels = 0;
        bool dark = false;
        for (int x = 0; x < g.width; ++x) {
            const bool d = At(g, x, g.height / 2) < 128;
            darkPixels += d;
            count += d && !dark;
            dark = d;
        }
        return count;
    };
    long plainDark = 0, spreadDark = 0;
    const int n = bars("", plainDark);
    ASSERT_EQ(bars(" --ink-spread 0.33", spreadDark), n);
    ASSERT_GT(n, 20);
    EXPECT_NEAR(static_cast<double>(spreadDark - plainDark) / n, 2.0, 0.5);
}

TEST_F(MakeFrameTest, BadArgumentsFailWithoutAFrame) {
    struct Bad {
        std::string args, file;
    };
    for (const Bad& b : {Bad{"--data TVR", "x.gif"}, Bad{"-b nosuchcode --data TVR", "x.pgm"},
                         Bad{"--data TVR --jpeg 0", "x.pgm"}, Bad{"--data TVR --glare 10,10", "x.pgm"},
                         Bad{"--data TVR --ink-spread 1", "x.pgm"}, Bad{"--data TVR --cylinder 0", "x.pgm"},
                         Bad{"-b ean13 --data LETTERS", "x.pgm"}, Bad{"--data TVR --module 0", "x.pgm"},
                         Bad{"--data TVR --contrast 2", "x.pgm"}, Bad{"--data TVR --width 5", "x.pgm"},
                         Bad{"--data TVR --perspective 1,2,3", "x.pgm"}}) {
        EXPECT_EQ(Run(b.args, b.file), 2) << b.args;
        EXPECT_FALSE(fs::exists(dir_ / b.file)) << b.args;
    }
}

}  // namespace
