// What the frame tests of qdxdecode share: frames drawn by make-frame with
// the corners it computed, points read from a program's output, and the
// check of a label's corners beside make-frame's and ZXingReader's.
#pragma once

#include "tool_run.h"

#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

struct Point {
    double x = 0, y = 0;
};

// A private directory per case for the frames it draws.
class MakeFrameTest : public ::testing::Test {
protected:
    explicit MakeFrameTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               (prefix_ + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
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
    std::filesystem::path dir_;

private:
    std::string prefix_;
};

// Four x, y pairs after `key` in a program's output (one separator between
// x and y, an optional comma between pairs); fewer when they are not there.
inline std::vector<Point> PointsAfter(const std::string& out, const std::string& key) {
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

// A label's corners from `qdxdecode --json` (top-left, top-right,
// bottom-left, bottom-right) within 2 pixels of make-frame's and, when
// ZXingReader gave four, of its Position (both top-left, top-right,
// bottom-right, bottom-left).
inline void ExpectCornersBeside(const std::vector<Point>& ours, const std::vector<Point>& drawn,
                                const std::vector<Point>& zxing) {
    ASSERT_EQ(ours.size(), 4u);
    ASSERT_EQ(drawn.size(), 4u);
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
