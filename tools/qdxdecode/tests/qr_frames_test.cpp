// QR Code frames of make-frame (zint and qrencode) through qdxdecode: read
// only with QR switched on by a KWAL write, corners within 2 pixels of
// make-frame's --corners and of ZXingReader's Position, and symbols whose
// alignment pattern ImageMagick painted over still read.
#include "tool_run.h"

#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Point {
    double x = 0, y = 0;
};

class QrFrames : public ::testing::Test {
protected:
    void SetUp() override {
        TVR_REQUIRE_PROGRAMS("zint", "qrencode", "python3", "ImageMagick", "ZXingReader");
        dir_ = fs::temp_directory_path() / ("qr-frames-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    // A frame and its corners (top-left, top-right, bottom-right,
    // bottom-left) from make-frame.
    std::vector<Point> Frame(const std::string& args, const std::string& name) {
        const std::string cmd = "python3 " + std::string(MAKE_FRAME_PATH) + " " + args + " --corners " +
                                File(name + ".txt") + " " + File(name) + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::vector<Point> corners;
        std::ifstream in(File(name + ".txt"));
        Point p;
        while (in >> p.x >> p.y) corners.push_back(p);
        return corners;
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
    fs::path dir_;
};

// The label's data and geometry from `qdxdecode --json`: corners top-left,
// top-right, bottom-left, bottom-right.
struct JsonLabel {
    std::string data;
    std::vector<Point> corners;
};
JsonLabel ParseJson(const std::string& out) {
    JsonLabel l;
    const auto g = out.find("\"geometry\":[");
    const auto d = out.find("\"data\":\"");
    if (g == std::string::npos || d == std::string::npos) return l;
    std::istringstream in(out.substr(g + 12));
    for (int i = 0; i < 4; ++i) {
        Point p;
        char comma;
        in >> p.x >> comma >> p.y >> comma;
        l.corners.push_back(p);
    }
    l.data = out.substr(d + 8, out.find('"', d + 8) - d - 8);
    return l;
}

// ZXingReader's Position: top-left, top-right, bottom-right, bottom-left.
std::vector<Point> ZxingPosition(const std::string& path) {
    const ToolRun r = RunCommand("ZXingReader -format QRCode " + path + " 2>/dev/null");
    std::vector<Point> p;
    const auto at = r.out.find("Position:");
    if (at == std::string::npos) return p;
    std::istringstream in(r.out.substr(at + 9));
    for (int i = 0; i < 4; ++i) {
        Point q;
        char x;
        if (in >> q.x >> x >> q.y) p.push_back(q);
    }
    return p;
}

TEST_F(QrFrames, ReadOnlyWithQrSwitchedOnAndCornersBesideTheirPeers) {
    struct Case {
        const char* args;
        const char* data;
    };
    const Case cases[] = {
        {"-b qr --module 4", "TVR QR 42"},
        {"-b qr --zint-option=--mask=5 --module 4 --angle 30 --perspective=10,-5,0,8,-6,4,3,-7", "TVR QR 42"},
        {"-b qr --zint-option=--vers=7 --module 3 --angle 117", "TVR QR VERSION 7"},
        {"-b qrencode --qrencode-option=-v3 --qrencode-option=-lH --module 5 --angle 200", "TVR QR 42"},
        {"-b qrencode --qrencode-option=-v14 --qrencode-option=-lQ --module 3 --angle 9", "TVR QR 42"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string name = "f" + std::to_string(n++) + ".png";
        const std::vector<Point> drawn = Frame(std::string(c.args) + " --data '" + c.data + "'", name);
        ASSERT_EQ(drawn.size(), 4u);
        EXPECT_EQ(RunTool(File(name)).out, "no label\n") << "QR Code is off by default";
        const JsonLabel l = ParseJson(RunTool("--kwal-write 554001 --json " + File(name)).out);
        EXPECT_EQ(l.data, c.data);
        ASSERT_EQ(l.corners.size(), 4u);
        const int asDrawn[4] = {0, 1, 3, 2};
        const std::vector<Point> zxing = ZxingPosition(File(name));
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(l.corners[k].x, drawn[asDrawn[k]].x, 2.0) << "corner " << k;
            EXPECT_NEAR(l.corners[k].y, drawn[asDrawn[k]].y, 2.0) << "corner " << k;
            if (zxing.size() == 4) {
                EXPECT_NEAR(l.corners[k].x, zxing[asDrawn[k]].x, 2.0) << "corner " << k << " beside ZXingReader";
                EXPECT_NEAR(l.corners[k].y, zxing[asDrawn[k]].y, 2.0) << "corner " << k << " beside ZXingReader";
            }
        }
    }
}

TEST_F(QrFrames, AnAlignmentPatternPaintedOverStillReads) {
    struct Case {
        int version, row, column;
        double module;
    };
    for (const Case c : {Case{2, 18, 18, 5}, Case{7, 22, 22, 4}, Case{14, 46, 46, 3}}) {
        const std::string data = "PAINTED " + std::to_string(c.version);
        SCOPED_TRACE(data);
        const std::string name = "v" + std::to_string(c.version) + ".png";
        std::ostringstream args;
        args << "-b qrencode --qrencode-option=-v" << c.version << " --module " << c.module << " --angle 8 --data '"
             << data << "'";
        const std::vector<Point> q = Frame(args.str(), name);
        ASSERT_EQ(q.size(), 4u);
        // The pattern's 5 x 5 modules (rows and columns row - 2 .. row + 2,
        // with a sixth of a module round them) by the bilinear map of the
        // unrotated square onto the drawn corners.
        const double n = 17 + 4 * c.version;
        auto at = [&](double r, double col) {
            const double u = col / n, v = r / n;
            return Point{(1 - u) * (1 - v) * q[0].x + u * (1 - v) * q[1].x + u * v * q[2].x + (1 - u) * v * q[3].x,
                         (1 - u) * (1 - v) * q[0].y + u * (1 - v) * q[1].y + u * v * q[2].y + (1 - u) * v * q[3].y};
        };
        std::ostringstream poly;
        const double lo = -2.17, hi = 3.17;
        const Point a = at(c.row + lo, c.column + lo), b = at(c.row + lo, c.column + hi);
        const Point d = at(c.row + hi, c.column + hi), e = at(c.row + hi, c.column + lo);
        poly << "polygon " << a.x << "," << a.y << " " << b.x << "," << b.y << " " << d.x << "," << d.y << " " << e.x
             << "," << e.y;
        const std::string painted = File("painted-" + name);
        const ToolRun draw = RunCommand("convert " + File(name) + " -fill 'gray(235)' -draw '" + poly.str() + "' " +
                                        painted + " 2>&1");
        ASSERT_EQ(draw.exitCode, 0) << draw.out;
        EXPECT_EQ(RunTool("--kwal-write 554001 " + painted).out, "SetupWrite 0 00\n]Q1\t" + data + "\n");
    }
}

}  // namespace
