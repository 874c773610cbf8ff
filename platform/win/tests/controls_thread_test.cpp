// The dump reads the controls' state from another thread while their own
// thread changes it: every line it gives is whole, and nothing races.
#include "tvr/platform/controls.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Keeps one thread adding, selecting, clicking and scrolling in three child controls while a
// second thread calls dumpWindows on their parent over and over. The two share only the window
// handle and three atomics: done stops the reader, while dumps and torn carry its counts back for
// the final checks.
TEST(ControlsAcrossThreads, TheDumpReadsListsButtonsAndBarsWhileTheirThreadChangesThem) {
    tvr::win::testing::WinTestRoot root;
    HWND parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    HWND list = CreateWindowExW(0, u"LISTBOX", u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0, 100, 100, parent, nullptr,
                                nullptr, nullptr);
    HWND box = CreateWindowExW(0, u"BUTTON", u"Beep", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 120, 100, 20, parent,
                               nullptr, nullptr, nullptr);
    HWND bar = CreateWindowExW(0, u"SCROLLBAR", u"", WS_CHILD | WS_VISIBLE | SBS_HORZ, 0, 150, 100, 13, parent, nullptr,
                               nullptr, nullptr);
    // Fatal checks stay ahead of the thread's start, since returning with a joinable std::thread
    // would terminate the process.
    ASSERT_TRUE(list && box && bar);
    std::atomic<bool> done{false};
    std::atomic<int> dumps{0}, torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string d = tvr::win::dumpWindows(parent);
            if (d.find("LISTBOX") == std::string::npos || d.find("]") == std::string::npos) ++torn;
            ++dumps;
        }
    });
    // Runs at least 300 passes, then continues until the reader has finished 20 dumps.
    for (int i = 0; i < 300 || dumps.load() < 20; ++i) {
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"row"));
        SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        // Deletes on passes 0, 7, 14 and so on, so the list shrinks at times yet still grows
        // overall.
        if (i % 7 == 0) SendMessageW(list, LB_DELETESTRING, 0, 0);
        SendMessageW(box, BM_CLICK, 0, 0);
        // Range goes first so the position fits: pass 9 sets 0 to 9, then 4.
        SetScrollRange(bar, SB_CTL, 0, i, FALSE);
        SetScrollPos(bar, SB_CTL, i / 2, FALSE);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        // Caps the wait for a slow reader, leaving the dump count below to fail.
        if (i > 100000) break;
    }
    done = true;
    // Joining before DestroyWindow keeps the parent alive through the last dump.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(dumps.load(), 20);
    DestroyWindow(parent);
}

}  // namespace
