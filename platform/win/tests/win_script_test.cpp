// The test helpers' scripts: steps fed from the idle hook inside a modal
// loop, timers fired by advancing virtual time, a script used up in a
// modal loop; and wintool driving a window of this process.
#include "tvr/platform/dialog.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/dialog_bytes.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/platform/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tvr::win::testing::WinScript;
using tvr::win::testing::WinTestRoot;

// The tests drive real message loops without a user: each one builds a WinTestRoot before it makes
// a window, and where a loop would block, WinScript::run wraps it so that the script acts whenever
// the loop runs out of messages. The window procedures are plain functions and report through
// globals, g_ticks for timer messages and g_clicks for mouse messages, which a test has to set up
// before it pumps. The last test turns this round and lets a separate wintool process act on the
// windows while this thread pumps, then compares its output and exit codes.
int g_ticks = 0;
LRESULT tickProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_TIMER) {
        if (++g_ticks == 3) PostQuitMessage(0);
        return 0;
    }
    // The code 5 tells this exit apart from the timer's 0. WM_CHAR exists only because the loop
    // calls TranslateMessage.
    if (m == WM_CHAR && wp == 'q') PostQuitMessage(5);
    return DefWindowProcW(w, m, wp, lp);
}

HWND makeTicker() {
    WNDCLASSW c{};
    c.lpfnWndProc = tickProc;
    c.lpszClassName = u"Ticker";
    RegisterClassW(&c);
    return CreateWindowExW(0, u"Ticker", u"Ticks", WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
}

void loop(int* code = nullptr) {
    MSG m;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, so testing for > 0 ends the loop on
    // both.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // After WM_QUIT, wParam holds the value given to PostQuitMessage, so typing q yields 5 here.
    if (code != nullptr) *code = static_cast<int>(m.wParam);
}

TEST(WinScripts, TimersFireAsTheScriptAdvancesVirtualTime) {
    WinTestRoot root({.virtualTime = true});
    HWND w = makeTicker();
    // The count outlives a test, and tickProc quits only on exactly 3: starting from a leftover 3,
    // the next tick would make 4 and the loop would not end.
    g_ticks = 0;
    SetTimer(w, 1, 500, nullptr);
    const DWORD start = root.clock()->tick();
    WinScript script(root.clock());
    script.run([] { loop(); });
    EXPECT_TRUE(script.failures().empty());
    EXPECT_EQ(g_ticks, 3);
    // Three periods of 500 ms make exactly 1500, with no tolerance, since the clock is virtual.
    // The difference is taken because the start tick need not be 0.
    EXPECT_EQ(root.clock()->tick() - start, 1500u);
    KillTimer(w, 1);
    DestroyWindow(w);
}

TEST(WinScripts, KeysAndChecksRunWhereTheLoopWouldWait) {
    WinTestRoot root({.width = 160, .height = 160});
    HWND w = makeTicker();
    std::string dump;
    int code = 0;
    WinScript script;
    // keys comes last because its q ends the loop; the dump and the check need the loop still
    // running.
    script.expectWindow(u"Ticks").dump(&dump).check([&] { EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 160); }).keys("q");
    script.run([&] { loop(&code); });
    EXPECT_EQ(code, 5);
    EXPECT_TRUE(script.failures().empty());
    EXPECT_NE(dump.find("Ticker id 0 \"Ticks\" (0,0,50,50) 0 visible enabled focus active foreground"),
              std::string::npos)
        << dump;
    DestroyWindow(w);
}

std::vector<UINT>* g_clicks = nullptr;
LRESULT clickProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // The three left-button messages have consecutive values, down, up, double click, so the range
    // takes exactly these.
    if (g_clicks != nullptr && m >= WM_LBUTTONDOWN && m <= WM_LBUTTONDBLCLK) g_clicks->push_back(m);
    return DefWindowProcW(w, m, wp, lp);
}

// Two taps at one point make a double click for a class with CS_DBLCLKS,
// within the double-click time on the device clock only.
TEST(WinScripts, TwoTapsMakeADoubleClickForAClassThatAsks) {
    WinTestRoot root({.virtualTime = true});
    WNDCLASSW c{};
    c.lpfnWndProc = clickProc;
    c.style = CS_DBLCLKS;
    c.lpszClassName = u"Clicks";
    ASSERT_NE(RegisterClassW(&c), 0);
    // The second class differs only in name and in lacking CS_DBLCLKS, so a different result can
    // only come from the style.
    c.style = 0;
    c.lpszClassName = u"NoClicks";
    ASSERT_NE(RegisterClassW(&c), 0);
    struct Case {
        const char16_t* cls;
        DWORD between;  // ms of the device clock between the taps
        std::vector<UINT> messages;
    } cases[] = {
        {u"Clicks", 100, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
        {u"Clicks", 600, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
        {u"NoClicks", 100, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.between));
        HWND w = CreateWindowW(k.cls, u"", WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        std::vector<UINT> clicks;
        g_clicks = &clicks;
        MSG m;
        WinScript::tapNow(10, 10);
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        root.clock()->advance(k.between);
        // One pixel to the right of the first tap: the first case still expects a double click, so
        // the points need not be identical.
        WinScript::tapNow(11, 10);
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        // Detached before the window goes and before clicks leaves scope, or clickProc would write
        // through a dangling pointer.
        g_clicks = nullptr;
        EXPECT_EQ(clicks, k.messages);
        DestroyWindow(w);
    }
}

// Answers FALSE to everything and never calls EndDialog, so the dialog has no way to close by
// itself.
INT_PTR quietDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST(WinScripts, AScriptUsedUpInAModalLoopFailsInsteadOfHanging) {
    WinTestRoot root;
    WinScript script;
    script.expectWindow(u"Nobody");
    script.run([] {
        const auto t = tvr::win::testing::DialogBytes(WS_POPUP | WS_CAPTION, 0, 0, 100, 100, u"Settings").bytes();
        DialogBoxIndirectParamW(nullptr, tvr::win::testing::asTemplate(t), nullptr, quietDialog, 0, t.size());
    });
    EXPECT_EQ(script.failures(),
              (std::vector<std::string>{"no window titled \"Nobody\"", "stuck in modal loop Settings"}));
}

// A line of text: the characters typed into it are its text.
LRESULT lineProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_CHAR) {
        char16_t text[64] = {};
        // The limit of 62 includes the terminator, so n is at most 61 and the zeroed array still
        // ends the string after the added character. With "x" present, n is 1 and a q makes "xq".
        const int n = GetWindowTextW(w, text, 62);
        text[n] = static_cast<char16_t>(wp);
        SetWindowTextW(w, text);
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

TEST(WinScripts, WintoolTypesIntoTheForegroundAndShowsItsTree) {
    WinTestRoot root;
    HWND w = makeTicker();
    WNDCLASSW c{};
    c.lpfnWndProc = lineProc;
    c.lpszClassName = u"Line";
    ASSERT_NE(RegisterClassW(&c), 0);
    HWND line = CreateWindowW(u"Line", u"", WS_CHILD | WS_VISIBLE, 2, 2, 40, 12, w,
                              reinterpret_cast<HMENU>(static_cast<std::intptr_t>(3)), nullptr, nullptr);
    ASSERT_NE(line, nullptr);
    // Keys go to the focus window. Without this the q would reach tickProc and post a quit instead
    // of becoming text.
    SetFocus(line);
    // A window never shown, as the network host's.
    c.lpfnWndProc = DefWindowProcW;
    c.lpszClassName = u"Unseen";
    ASSERT_NE(RegisterClassW(&c), 0);
    HWND hidden = CreateWindowW(u"Unseen", u"Nobody sees", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hidden, nullptr);
    // wintool waits for this thread to be idle after each key: it runs
    // meanwhile, this thread serves the keys.
    tvr::plat::testing::PeerProcess tool(WINTOOL_PROGRAM, {"keys", "x Q", "--timeout", "10000"});
    int code = 0;
    WinScript script;
    script.run([&] {
        MSG m;
        while (tool.exitCode() < 0 && !tool.poll()) {
            // With no handles, WAIT_OBJECT_0 means input has arrived. The 20 ms limit brings the
            // loop back to look at the tool even when no message comes.
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT) == WAIT_OBJECT_0) {
                // The queue is emptied each time, because the wait wakes for new input and not for
                // messages already seen and left there.
                while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&m);
                    DispatchMessageW(&m);
                }
            }
        }
    });
    EXPECT_EQ(tool.exitCode(), 0);
    (void)code;
    // The tree, asked of this process over its channel: the text typed
    // and where the focus is.
    tvr::plat::testing::PeerProcess tree(WINTOOL_PROGRAM, {"tree", "--window", "Ticks"});
    const std::string dump = tree.readAll(20000);
    EXPECT_EQ(tree.wait(20000), 0);
    EXPECT_NE(dump.find("  0x"), std::string::npos) << dump;
    // The rectangle is left, top, right, bottom: 40 by 12 at (2,2) gives (2,2,42,14). The id 3 is
    // the value passed as the child's HMENU.
    EXPECT_NE(dump.find("Line id 3 \"xq\" (2,2,42,14) WS_CHILD visible enabled focus"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Unseen id 0 \"Nobody sees\" (0,0,10,10) 0 hidden enabled"), std::string::npos) << dump;
    // The expected exit codes are 0 for success, 1 when the window or class is not found or the
    // wait runs out, and 64 for arguments the tool cannot use. The 240x320 is the size of a
    // WinTestRoot built without a width and height.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string shows;
    } cases[] = {
        {{"windows"}, 0, "class \"Ticker\" title \"Ticks\""},
        {{"windows"}, 0, "class \"Unseen\" title \"Nobody sees\" (0,0,10,10) hidden"},
        {{"tree", "--window", "Nobody here"}, 1, ""},
        {{"tree", "--process", "x"}, 64, ""},
        {{"wait-window", "Nobody", "--timeout", "50"}, 1, ""},
        {{"wait-window", "Ticks", "--timeout", "5000"}, 0, ""},
        {{"keys", "Sideways"}, 64, ""},
        {{"post"}, 64, ""},
        {{"frobnicate"}, 64, ""},
        {{"post", "NoSuchClass", "WM_CLOSE"}, 1, ""},
        {{"status"}, 0, "screen 240x320"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        tvr::plat::testing::PeerProcess t(WINTOOL_PROGRAM, c.args);
        // Output is read to its end before the wait, so a tool with much to print cannot block on
        // a full pipe while this side waits for its exit.
        const std::string out = t.readAll(20000);
        EXPECT_EQ(t.wait(20000), c.code);
        EXPECT_NE(out.find(c.shows), std::string::npos) << out;
    }
    // This window has no parent and needs its own call; the Line child goes with w.
    DestroyWindow(hidden);
    DestroyWindow(w);
}

}  // namespace
