// Maxicode frames of make-frame (zint's hexagons, turned, in perspective,
// blurred and noisy) read by qdxdecode: the text, the identifier, and the
// corners against those make-frame computed from its own transform; a
// frame full of rings gives no label.
#include "tool_run.h"

#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class MaxicodeFrames : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }
    std::string File(const std::string& name) { return (root_.path() / name).string(); }
    std::string python() const {
        return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

// Corners in the label's order (P0 top-left, P1 top-right, P2 bottom-left,
// P3 bottom-right of the symbol) within a module of make-frame's
// (top-left, top-right, bottom-right, bottom-left): the sides run through
// the outermost dark modules, and every other row ends half a module in.
TEST_F(MaxicodeFrames, TurnedAndInPerspective) {
    TVR_REQUIRE_PROGRAMS("zint", "python3", "ImageMagick");
    struct Case {
        const char* what;
        std::string args;
        double module;
    };
    const Case cases[] = {
        {"upright", "--module 8", 8},
        {"turned 50", "--module 8 --angle 50", 8},
        {"turned 90", "--module 7 --angle 90", 7},
        {"small, upright", "--module 6", 6},
        {"in perspective", "--module 8 --perspective=0,0,10,-8,6,10,-8,0", 8},
        {"in perspective, wider below", "--module 8 --perspective=-6,0,6,0,10,8,-10,8", 8},
    };
    const std::string text = "TVR MAXICODE FRAME 42";
    for (const Case& c : cases) {
        const ToolRun m = RunCommand(python() + " " + MAKE_FRAME_PATH + " -b maxicode --data '" + text + "' " + c.args +
                                     " --blur 0.7 --noise 5 --seed 2 --corners " + File("c.txt") + " " + File("f.pgm") +
                                     " 2>&1");
        ASSERT_EQ(m.exitCode, 0) << c.what << m.out;
        std::ifstream in(File("c.txt"));
        double drawn[4][2] = {};
        for (auto& p : drawn) ASSERT_TRUE(in >> p[0] >> p[1]) << c.what;
        const ToolRun r = RunTool("--json " + File("f.pgm"));
        ASSERT_EQ(r.exitCode, 0) << c.what;
        EXPECT_NE(r.out.find("\"aim\":\"]U0\",\"data\":\"" + text + "\""), std::string::npos) << c.what << r.out;
        EXPECT_NE(r.out.find("\"symbology\":42,"), std::string::npos) << c.what << r.out;
        int v[8];
        ASSERT_TRUE(JsonGeometry(r.out, v)) << c.what << r.out;
        const double* want[4] = {drawn[0], drawn[1], drawn[3], drawn[2]};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(v[2 * k], want[k][0], c.module) << c.what << " P" << k;
            EXPECT_NEAR(v[2 * k + 1], want[k][1], c.module) << c.what << " P" << k;
        }
    }
}

// A 640 x 480 frame tiled with small bullseyes: more ring candidates than
// the list holds, and no label.
TEST_F(MaxicodeFrames, RingClutterGivesNoLabel) {
    const int w = 640, h = 480;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x % 40 - 20, y % 40 - 20) / 3;
            pixels[static_cast<std::size_t>(y * w + x)] = r >= 1 && r < 6 && static_cast<int>(r) % 2 == 1 ? 30 : 220;
        }
    {
        std::ofstream out(File("rings.pgm"), std::ios::binary);
        out << "P5\n" << w << ' ' << h << "\n255\n";
        out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    }
    const ToolRun r = RunTool(File("rings.pgm"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "no label\n");
}

}  // namespace
