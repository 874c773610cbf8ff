// qdxdecode --sigcap: a textured box printed beside a Code 128, the form
// seen in perspective (ImageMagick's -distort Perspective), cut out by the
// decoder and compared with the box as drawn; the calls the option refuses.
#include "frame_render.h"
#include "tool_run.h"

#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qdx::testing::render::Frame;
using qdx::testing::render::FrameOptions;

struct Grey {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

bool ReadPgm(const std::string& path, Grey& g) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> g.width >> g.height >> maxval) || magic != "P5" || maxval != 255) return false;
    in.get();
    g.pixels.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size())));
}

void WritePgm(const std::string& path, int w, int h, const std::vector<std::uint8_t>& pixels) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << w << ' ' << h << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

// The box's pattern over label modules (u, v from the label's top-left):
// waves some 15 modules long, like the strokes of a signature.
double Texture(double u, double v) { return 128 + 60 * std::sin(u * 0.4) * std::cos(v * 0.45 + 0.15 * u); }

class SigCapTool : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }
    std::string File(const std::string& name) { return (root_.path() / name).string(); }
    // Draws a frame with make-frame into `png` and reads the symbol's
    // corners as it computed them (top-left, top-right, bottom-right,
    // bottom-left); false, with make-frame's output in `why`, when it fails.
    bool DrawWithCorners(const std::string& args, const std::string& png, double (&drawn)[4][2], std::string& why) {
        const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        const ToolRun m = RunCommand(python + " " + MAKE_FRAME_PATH + " " + args + " --blur 0.6 --corners " +
                                     File("c.txt") + " " + png + " 2>&1");
        why = m.out;
        if (m.exitCode != 0) return false;
        std::ifstream in(File("c.txt"));
        for (auto& p : drawn)
            if (!(in >> p[0] >> p[1])) return false;
        return true;
    }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

constexpr double kModule = 2.0;
constexpr int kBarHeight = 20;                    // modules
constexpr int kBoxX = 4, kBoxY = 23, kBoxW = 60, kBoxH = 16;  // modules from the label's top-left

TEST_F(SigCapTool, BoxSeenInPerspectiveComesOutAsDrawn) {
    TVR_REQUIRE_PROGRAMS("ImageMagick");
    FrameOptions o;
    o.moduleSize = kModule;
    o.barHeight = kBarHeight;
    o.centreY = 150;
    o.white = 220;
    o.black = 30;
    Frame f = qdx::testing::render::RenderSymbol(BARCODE_CODE128, "SIGNATURE BOX 42", o);
    ASSERT_FALSE(f.pixels.empty());
    const double left = f.corners[0][0], top = f.corners[0][1];
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const double u = (x + 0.5 - left) / kModule, v = (y + 0.5 - top) / kModule;
            if (u >= kBoxX && u < kBoxX + kBoxW && v >= kBoxY && v < kBoxY + kBoxH)
                f.pixels[static_cast<std::size_t>(y) * f.width + x] = static_cast<std::uint8_t>(std::lround(Texture(u, v)));
        }
    WritePgm(File("flat.pgm"), f.width, f.height, f.pixels);
    // The form tilted away at the bottom and turned a little.
    const std::string warp = "0,0 20,10  639,0 610,25  639,479 590,450  0,479 40,470";
    const ToolRun w = RunCommand("convert " + File("flat.pgm") + " -virtual-pixel white -distort Perspective '" + warp +
                                 "' -depth 8 pgm:" + File("seen.pgm") + " 2>&1");
    ASSERT_EQ(w.exitCode, 0) << w.out;

    const int res = 3;
    const std::string spec = std::to_string(res) + "," + std::to_string(kBoxH) + "," + std::to_string(kBoxW) + "," +
                             std::to_string(kBarHeight) + "," + std::to_string(kBoxX) + "," + std::to_string(kBoxY) + ",1";
    const ToolRun r = RunTool("--sigcap " + spec + " " + File("seen.pgm") + " " + File("box.pgm"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("]C0\tSIGNATURE BOX 42\n"), std::string::npos) << r.out;
    const int columns = res * (kBoxW + 6), rows = res * (kBoxH + 6);
    EXPECT_NE(r.out.find("sigcap 0 " + std::to_string(columns) + " " + std::to_string(rows)), std::string::npos) << r.out;
    Grey box;
    ASSERT_TRUE(ReadPgm(File("box.pgm"), box));
    ASSERT_EQ(box.width, columns);
    ASSERT_EQ(box.height, rows);
    // The picture starts 2 modules before the box; compare the box itself.
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
    for (int row = 2 * res; row < (kBoxH + 2) * res; ++row)
        for (int col = 2 * res; col < (kBoxW + 2) * res; ++col) {
            const double a = box.pixels[static_cast<std::size_t>(row) * columns + col];
            const double b = Texture(kBoxX - 2 + (col + 0.5) / res, kBoxY - 2 + (row + 0.5) / res);
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b, n += 1;
        }
    const double ncc = (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
    EXPECT_GE(ncc, 0.9);
}

// The outline under rotation and perspective from make-frame, against the
// corners make-frame computed from its own transform (JSON geometry: P0
// top-left, P1 top-right, P2 bottom-left, P3 bottom-right).
TEST_F(SigCapTool, OutlineCornersFollowTheFramesTransform) {
    TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick");
    struct Case {
        const char* what;
        std::string args;
        int tolerance;
    };
    const Case cases[] = {
        {"Code 128 upright", "-b code128 --data OUTLINE-128 --bar-height 25", 2},
        {"Code 128 turned 10", "-b code128 --data OUTLINE-128 --bar-height 25 --angle 10", 2},
        {"Code 128 in perspective", "-b code128 --data OUTLINE-128 --bar-height 25 --angle -4 --perspective 0,0,6,3,3,-3,-2,0",
         2},
        {"EAN-13 in perspective", "-b ean13 --data 400638133393 --module 2.5 --bar-height 30 --angle 4 --perspective 0,-4,8,0,4,6,0,0",
         2},
        {"Code 128 turned 20 in perspective",
         "-b code128 --data TURNED-AND-SEEN --bar-height 25 --angle 20 --perspective 3,0,-4,3,0,-3,2,2", 2},
        {"EAN-13 turned -15 in perspective",
         "-b ean13 --data 590123412345 --module 2.2 --bar-height 30 --angle -15 --perspective=-5,3,0,0,6,-4,0,6", 2},
    };
    for (const Case& c : cases) {
        double round[4][2] = {};  // TL, TR, BR, BL
        std::string why;
        ASSERT_TRUE(DrawWithCorners(c.args, File("o.pgm"), round, why)) << c.what << why;
        const ToolRun r = RunTool("--json " + File("o.pgm"));
        ASSERT_EQ(r.exitCode, 0) << c.what;
        int v[8];
        ASSERT_TRUE(JsonGeometry(r.out, v)) << c.what << r.out;
        const double* want[4] = {round[0], round[1], round[3], round[2]};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(v[2 * k], want[k][0], c.tolerance) << c.what << " P" << k;
            EXPECT_NEAR(v[2 * k + 1], want[k][1], c.tolerance) << c.what << " P" << k;
        }
    }
}

// PDF417 frames from make-frame: the corners of the start and stop
// patterns within 6 pixels of those make-frame computed, and never further
// from them than ZXingReader's Position where it gives one (its corners lie
// on the rows it read, up to 5 pixels inside the symbol, and for some
// rotations on an upright box around them).
TEST_F(SigCapTool, Pdf417CornersBesideTheFrameAndZXingReader) {
    TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick", "ZXingReader");
    const char* cases[] = {
        "--zint-option=--cols=3 --angle 8",
        "--zint-option=--cols=4 --angle -5",
        "--zint-option=--cols=5 --angle 3",
        "--zint-option=--cols=2 --angle -3",
        "--zint-option=--cols=6 --angle 6",
        "--zint-option=--cols=3 --angle 12 --module 2.5",
        "--zint-option=--cols=4 --angle -9 --module 2.2",
        "--zint-option=--cols=3 --angle -2 --perspective 0,0,4,2,2,-2,-1,0",
    };
    for (const char* args : cases) {
        double drawn[4][2] = {};  // TL, TR, BR, BL
        std::string why;
        ASSERT_TRUE(DrawWithCorners(std::string("-b pdf417 --data 'PDF417 CORNERS 0123456789' --module 2 ") + args,
                                    File("p.png"), drawn, why))
            << args << why;
        const ToolRun r = RunTool("--json " + File("p.png"));
        ASSERT_EQ(r.exitCode, 0) << args;
        int v[8];
        ASSERT_TRUE(JsonGeometry(r.out, v)) << args << r.out;
        const int asDrawn[4] = {0, 1, 3, 2};
        double ours = 0;
        for (int k = 0; k < 4; ++k) {
            const double* want = drawn[asDrawn[k]];
            ours = std::max({ours, std::abs(v[2 * k] - want[0]), std::abs(v[2 * k + 1] - want[1])});
        }
        EXPECT_LE(ours, 6.0) << args << r.out;
        // ZXingReader's Position: TL, TR, BR, BL as "XxY".
        const ToolRun z = RunCommand("ZXingReader -format PDF417 " + File("p.png") + " 2>/dev/null");
        const auto at = z.out.find("Position:");
        if (at == std::string::npos) continue;
        std::istringstream pos(z.out.substr(at + 9));
        double zxing = 0;
        bool four = true;
        for (int k = 0; k < 4 && four; ++k) {
            double x = 0, y = 0;
            char sep = 0;
            four = static_cast<bool>(pos >> x >> sep >> y);
            zxing = std::max({zxing, std::abs(x - drawn[k][0]), std::abs(y - drawn[k][1])});
        }
        if (!four) continue;
        EXPECT_LE(ours, zxing + 1.0) << args << ": ours " << ours << " px off, ZXingReader's " << zxing;
    }
}

// MicroPDF417 frames from make-frame (the decoder ships with MicroPDF417
// off: a KWAL write turns it on): the corners of the outer bars within 2
// pixels of those make-frame computed.
TEST_F(SigCapTool, MicroPdf417CornersBesideTheFrame) {
    TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick");
    const char* cases[] = {
        "--angle 0", "--angle 5", "--angle -8", "--angle 12", "--angle -15 --module 3",
    };
    for (const char* args : cases) {
        double drawn[4][2] = {};  // TL, TR, BR, BL
        std::string why;
        ASSERT_TRUE(DrawWithCorners(std::string("-b micropdf417 --data 'MICRO 0123456789' --module 2.5 ") + args,
                                    File("m.png"), drawn, why))
            << args << why;
        const ToolRun r = RunTool("--kwal-write 4C4201 --json " + File("m.png"));
        ASSERT_EQ(r.exitCode, 0) << args;
        EXPECT_NE(r.out.find("\"data\":\"MICRO 0123456789\""), std::string::npos) << args << r.out;
        int v[8];
        ASSERT_TRUE(JsonGeometry(r.out, v)) << args << r.out;
        const int asDrawn[4] = {0, 1, 3, 2};
        for (int k = 0; k < 4; ++k) {
            const double* want = drawn[asDrawn[k]];
            EXPECT_NEAR(v[2 * k], want[0], 2.0) << args << " P" << k << r.out;
            EXPECT_NEAR(v[2 * k + 1], want[1], 2.0) << args << " P" << k << r.out;
        }
    }
}

TEST_F(SigCapTool, RefusedCalls) {
    Frame blank = qdx::testing::render::UniformFrame(64, 48, 100);
    WritePgm(File("blank.pgm"), blank.width, blank.height, blank.pixels);
    const std::string frame = File("blank.pgm");
    struct Case {
        const char* name;
        std::string args;
        int exitCode;
    };
    const Case cases[] = {
        {"no label to place the box by", "--sigcap 2,20,100,10,0,12,1 " + frame + " " + File("o.pgm"), 1},
        {"six values", "--sigcap 2,20,100,10,0,12 " + frame + " " + File("o.pgm"), 2},
        {"resolution beyond a byte", "--sigcap 256,20,100,10,0,12,1 " + frame + " " + File("o.pgm"), 2},
        {"offset beyond 16 bits", "--sigcap 2,20,100,10,0,40000,1 " + frame + " " + File("o.pgm"), 2},
        {"no output file", "--sigcap 2,20,100,10,0,12,1 " + frame, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(RunTool(c.args).exitCode, c.exitCode) << c.name;
}

}  // namespace
