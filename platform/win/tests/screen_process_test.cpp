// The composed screen of two processes with overlapping top-level windows:
// the upper one shows whole, a repaint of the lower one never shows
// through, and a capture during a slow repaint shows the previous picture.
// Judged by the painters' own lines and idleness, never by sleeps.
#include "tvr/platform/gdi.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/screen.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/golden.h"
#include "tvr/platform/testing/outside_peers.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/platform/window.h"
#include "tvr/win/png.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using tvr::plat::testing::PeerProcess;
using Rgb = std::array<int, 3>;

constexpr Rgb kRed{0xFF, 0, 0}, kBlue{0, 0, 0xFF}, kGreen{0, 0xFF, 0}, kYellow{0xFF, 0xFF, 0};

HWND readyWindow(PeerProcess& peer) {
    const std::string line = peer.line(20000);
    if (line.rfind("ready 0x", 0) != 0) return nullptr;
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(line.substr(6), nullptr, 16)));
}

// Until the peer says it painted `colour` (RRGGBB) and its thread is idle
// again, by which time the picture is published. `halfway` is called at a
// slow paint's halfway line.
bool painted(PeerProcess& peer, const std::string& colour, const std::function<void()>& halfway = {}) {
    for (int i = 0; i < 20; ++i) {
        const std::string line = peer.line(20000);
        if (line.empty()) return false;
        if (line.rfind("halfway ", 0) == 0 && halfway) halfway();
        if (line.rfind("painted " + colour, 0) == 0)
            return tvr::win::waitInputIdle(static_cast<DWORD>(peer.pid()), 0, 0, 20000);
    }
    return false;
}

Rgb pixel(const tvr::win::ScreenCapture& c, int x, int y) {
    const auto* p = c.at(x, y);
    return {p[0], p[1], p[2]};
}

TEST(ScreenOfTwoProcesses, TheUpperWindowShowsWholeAndASlowRepaintNeverShowsHalfDone) {
    tvr::win::testing::WinTestRoot root;
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, u"PaintPeerGo");
    ASSERT_NE(go, nullptr);
    PeerProcess lower(PAINT_PEER, {"--title", "Lower", "--rect", "0,0,100,100", "--colour", "FF0000"});
    ASSERT_NE(readyWindow(lower), nullptr);
    HWND lowerWindow = FindWindowW(u"PaintPeer", u"Lower");
    ASSERT_TRUE(painted(lower, "FF0000"));
    PeerProcess upper(PAINT_PEER, {"--title", "Upper", "--rect", "50,50,100,100", "--colour", "0000FF", "--slow", "1"});
    HWND upperWindow = readyWindow(upper);
    ASSERT_NE(upperWindow, nullptr);
    ASSERT_TRUE(painted(upper, "0000FF", [&] { SetEvent(go); }));

    auto c = tvr::win::captureScreen();
    ASSERT_TRUE(c);
    EXPECT_EQ(pixel(*c, 25, 25), kRed);
    EXPECT_EQ(pixel(*c, 75, 75), kBlue);
    EXPECT_EQ(pixel(*c, 140, 140), kBlue);
    EXPECT_EQ(pixel(*c, 160, 160), (Rgb{tvr::win::kDesktopRgb[0], tvr::win::kDesktopRgb[1], tvr::win::kDesktopRgb[2]}));

    // The lower one repaints all of itself: nothing of it comes through.
    ASSERT_TRUE(PostMessageW(lowerWindow, WM_USER + 20, RGB(0, 0xFF, 0), 0));
    ASSERT_TRUE(painted(lower, "00FF00"));
    c = tvr::win::captureScreen();
    ASSERT_TRUE(c);
    EXPECT_EQ(pixel(*c, 25, 25), kGreen);
    EXPECT_EQ(pixel(*c, 75, 75), kBlue);
    EXPECT_EQ(pixel(*c, 99, 99), kBlue);

    // The upper one's slow repaint: at its halfway line the capture still
    // shows the whole previous picture; once done, the whole new one.
    ASSERT_TRUE(PostMessageW(upperWindow, WM_USER + 20, RGB(0xFF, 0xFF, 0), 0));
    bool checkedHalfway = false;
    ASSERT_TRUE(painted(upper, "FFFF00", [&] {
        const auto during = tvr::win::captureScreen();
        ASSERT_TRUE(during);
        EXPECT_EQ(pixel(*during, 75, 60), kBlue);   // its top half, already yellow in its own buffer
        EXPECT_EQ(pixel(*during, 75, 140), kBlue);
        checkedHalfway = true;
        SetEvent(go);
    }));
    EXPECT_TRUE(checkedHalfway);
    c = tvr::win::captureScreen();
    ASSERT_TRUE(c);
    EXPECT_EQ(pixel(*c, 75, 60), kYellow);
    EXPECT_EQ(pixel(*c, 75, 140), kYellow);
    EXPECT_EQ(pixel(*c, 25, 25), kGreen);

    CloseHandle(go);
}

std::string run(const std::vector<std::string>& args, int* code) {
    PeerProcess tool(WINTOOL_PROGRAM, args);
    const std::string out = tool.readAll(20000);
    *code = tool.wait(20000);
    return out;
}

// wintool shot of a sample program's window: its golden, the --scale 2 form
// against ImageMagick's point-sampled enlargement, and its refusals.
TEST(ScreenOfTwoProcesses, AShotOfAWindowMatchesItsGoldenAndItsEnlargementImageMagicks) {
    TVR_REQUIRE_PROGRAMS("ImageMagick");
    tvr::win::testing::WinTestRoot root;
    PeerProcess sample(PAINT_PEER, {"--title", "Sample", "--rect", "20,30,80,60", "--colour", "2060C0"});
    ASSERT_NE(readyWindow(sample), nullptr);
    ASSERT_TRUE(painted(sample, "2060C0"));
    const std::filesystem::path out = std::filesystem::path(SCREEN_OUTPUT_DIR);
    std::filesystem::create_directories(out);
    const std::string one = (out / "sample.png").string(), two = (out / "sample-x2.png").string(),
                      magick = (out / "sample-magick.png").string();
    int code = -1;
    EXPECT_EQ(run({"shot", one, "--window", "Sample"}, &code), one + " 80x60 backlight on\n");
    ASSERT_EQ(code, 0);
    run({"shot", two, "--window", "Sample", "--scale", "2"}, &code);
    ASSERT_EQ(code, 0);
    std::string error;
    auto shot = tvr::win::readPng(one, &error);
    ASSERT_TRUE(shot) << error;
    const auto golden = tvr::testing::compareWithGolden(shot->view(), std::string(SCREEN_GOLDEN_DIR) + "/sample-window.png",
                                                        out.string());
    EXPECT_TRUE(golden.same) << golden.message;
    ASSERT_EQ(std::system(("convert '" + one + "' -filter point -resize 200% '" + magick + "'").c_str()), 0);
    auto ours = tvr::win::readPng(two, &error);
    auto theirs = tvr::win::readPng(magick, &error);
    ASSERT_TRUE(ours && theirs) << error;
    EXPECT_EQ(ours->width, 160);
    EXPECT_EQ(ours->height, 120);
    EXPECT_EQ(ours->width, theirs->width);
    EXPECT_EQ(ours->height, theirs->height);
    EXPECT_TRUE(ours->rgb == theirs->rgb);

    struct Refusal {
        std::vector<std::string> args;
        int code;
    };
    for (const Refusal& r : {Refusal{{"shot", one, "--window", "Nobody"}, 1}, Refusal{{"shot", one, "--rect", "1000,1000,5,5"}, 1},
                             Refusal{{"shot", one, "--rect", "1,2,-3,4"}, 64}, Refusal{{"shot", one, "--scale", "0"}, 64},
                             Refusal{{"shot"}, 64}, Refusal{{"shot", one, "--bogus", "1"}, 2},
                             Refusal{{"shot", "/nonexistent/dir/x.png"}, 1}}) {
        run(r.args, &code);
        EXPECT_EQ(code, r.code) << r.args.back();
    }
}

}  // namespace
