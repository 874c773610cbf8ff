// Data Matrix frames of make-frame (dmtxwrite and zint symbols, turned,
// inverted) through qdxdecode with its default settings: the label's
// corners within 2 pixels of make-frame's --corners and of ZXingReader's
// Position.
#include "tool_run.h"

#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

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

class DtmFrames : public ::testing::Test {
protected:
    void SetUp() override {
        TVR_REQUIRE_PROGRAMS("dmtxwrite", "zint", "python3", "ImageMagick", "ZXingReader");
        dir_ = fs::temp_directory_path() / ("dtm-frames-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    // A frame and the symbol's corners (top-left, top-right, bottom-right,
    // bottom-left) as make-frame computed them.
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

// Four x, y pairs after `key` in a program's output, read with `pairSep`
// between x and y; fewer when they are not there.
std::vector<Point> PointsAfter(const std::string& out, const std::string& key) {
    std::vector<Point> p;
    const auto at = out.find(key);
    if (at == std::string::npos) return p;
    std::istringstream in(out.substr(at + key.size()));
    for (int i = 0; i < 4; ++i) {
        Point q;
        char sep = 0, next = 0;
        if (!(in >> q.x >> sep >> q.y)) break;
        p.push_back(q);
        if (in.peek() == ',') in >> next;
    }
    return p;
}

TEST_F(DtmFrames, CornersLieBesideMakeFramesAndZxingReaders) {
    struct Case {
        const char* args;
        const char* data;
        bool zxingReads;  // ZXingReader reads no light symbol on dark ground
    };
    const Case cases[] = {
        {"-b dmtx --zint-option=-s --zint-option=16x16 --module 4", "DMTX16", true},
        {"-b dmtx --zint-option=-s --zint-option=32x32 --module 3 --angle 33", "DMTX32", true},
        {"-b dmtx --zint-option=-s --zint-option=24x24 --module 5 --angle 200", "DMTX24", true},
        {"-b dmtx --zint-option=-s --zint-option=10x10 --module 5 --angle 90", "TEN", true},
        {"-b datamatrix --zint-option=--square --module 4 --angle 160", "ZINT SQUARE", true},
        {"-b dmtx --zint-option=-s --zint-option=18x18 --module 5 --angle 300 --invert", "INVERTED", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string name = "f" + std::to_string(n++) + ".png";
        const std::vector<Point> drawn = Frame(std::string(c.args) + " --data '" + c.data + "'", name);
        ASSERT_EQ(drawn.size(), 4u);
        const std::string json = RunTool("--json " + File(name)).out;
        EXPECT_NE(json.find(std::string("\"data\":\"") + c.data + "\""), std::string::npos) << json;
        // The label's corners: top-left, top-right, bottom-left, bottom-right.
        const std::vector<Point> ours = PointsAfter(json, "\"geometry\":[");
        ASSERT_EQ(ours.size(), 4u) << json;
        const ToolRun zxingRun = RunCommand("ZXingReader -format DataMatrix " + File(name) + " 2>/dev/null");
        const std::vector<Point> zxing = PointsAfter(zxingRun.out, "Position:");
        if (c.zxingReads) {
            ASSERT_EQ(zxing.size(), 4u) << zxingRun.out;
        }
        const int asDrawn[4] = {0, 1, 3, 2};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(ours[k].x, drawn[asDrawn[k]].x, 2.0) << "corner " << k;
            EXPECT_NEAR(ours[k].y, drawn[asDrawn[k]].y, 2.0) << "corner " << k;
            if (zxing.size() == 4) {
                EXPECT_NEAR(ours[k].x, zxing[asDrawn[k]].x, 2.0) << "corner " << k << " beside ZXingReader";
                EXPECT_NEAR(ours[k].y, zxing[asDrawn[k]].y, 2.0) << "corner " << k << " beside ZXingReader";
            }
        }
    }
}

}  // namespace
