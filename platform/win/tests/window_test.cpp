// Windows and message queues across threads.
#include "tvr/platform/window.h"

#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// One recorded message with the thread the procedure ran on, which is how the tests prove where a
// send was handled.
struct Seen {
    DWORD thread;
    UINT message;
    WPARAM wParam;
};
// Points at the running fixture's seen_, which a plain window procedure cannot reach. It needs no
// lock: a sender waits while the other thread's procedure runs, and the tests read the list after
// the answer or the join.
std::vector<Seen>* g_seen = nullptr;
HWND g_peer = nullptr;  // the window the procedure sends to on 0x500

// Records messages from WM_USER (0x400) up and leaves creation and other system messages to the
// default, so they do not disturb the counts. The answer wParam * 2 + lParam shows a sender that
// its arguments arrived and the result came back.
LRESULT recordProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER) {
        g_seen->push_back({GetCurrentThreadId(), message, wParam});
        if (message == 0x500 && g_peer != nullptr) return SendMessageW(g_peer, 0x501, wParam + 1, 0) + 1;
        return static_cast<LRESULT>(wParam * 2 + lParam);
    }
    return DefWindowProcW(w, message, wParam, lParam);
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &seen_;
        // The static registers the class once per process; registering the same name again for the
        // next test would fail.
        static bool registered = [] {
            WNDCLASSW c{};
            c.lpfnWndProc = recordProc;
            c.lpszClassName = u"Recorder";
            return RegisterClassW(&c) != 0;
        }();
        ASSERT_TRUE(registered);
    }
    void TearDown() override { g_peer = nullptr; }
    tvr::plat::testing::ScopedDeviceRoot root_;
    std::vector<Seen> seen_;
};

TEST_F(Windows, ASentMessageRunsOnTheOwnersThreadWhileTheSenderWaits) {
    HWND w = CreateWindowExW(0, u"Recorder", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // -1 means no answer yet. The procedure gives 20 * 2 + 1 = 41, so the loop cannot mistake the
    // result for it.
    std::atomic<LRESULT> result{-1};
    std::thread sender([&] { result = SendMessageW(w, WM_USER + 1, 20, 1); });
    // The message runs only when this thread takes messages.
    MSG m{};
    while (result.load() == -1) PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
    sender.join();
    EXPECT_EQ(result.load(), 41);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].thread, GetCurrentThreadId());
    EXPECT_TRUE(DestroyWindow(w));
}

TEST_F(Windows, PostedMessagesComeInOrderAndAStaleHandleFails) {
    HWND w = CreateWindowExW(0, u"Recorder", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    std::thread poster([&] {
        for (WPARAM i = 0; i < 5; ++i) PostMessageW(w, WM_USER + 2, i, 0);
        PostMessageW(w, WM_USER + 3, 0, 0);
    });
    MSG m{};
    // The end mark WM_USER + 3 is dispatched before the break, so it is recorded too: 5 + 1 = 6
    // entries.
    while (GetMessageW(&m, nullptr, 0, 0)) {
        DispatchMessageW(&m);
        if (m.message == WM_USER + 3) break;
    }
    poster.join();
    ASSERT_EQ(seen_.size(), 6u);
    for (WPARAM i = 0; i < 5; ++i) EXPECT_EQ(seen_[i].wParam, i);
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
    // The procedure would have answered 1 * 2 + 0 = 2, so 0 shows that it did not run.
    EXPECT_EQ(SendMessageW(w, WM_USER, 1, 0), 0);
    EXPECT_EQ(seen_.size(), 6u);
}

TEST_F(Windows, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    HWND mine = CreateWindowExW(0, u"Recorder", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mine, nullptr);
    std::atomic<HWND> theirs{nullptr};
    std::atomic<bool> done{false};
    std::thread other([&] {
        // Created inside the thread because a window belongs to the thread that creates it.
        theirs = CreateWindowExW(0, u"Recorder", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        MSG m{};
        while (!done) PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
        DestroyWindow(theirs);
    });
    while (theirs.load() == nullptr) std::this_thread::yield();
    // Their procedure, run for our send, sends back to our window: that
    // runs here while this thread waits for the first answer.
    g_peer = mine;
    // Their procedure gets 10 and sends 11 to our window, which answers 11 * 2 + 0 = 22; adding 1
    // gives 23.
    EXPECT_EQ(SendMessageW(theirs, 0x500, 10, 0), 11 * 2 + 1);
    // Set only after the send has returned, because the other thread must keep taking messages
    // until then.
    done = true;
    other.join();
    // The outer message is recorded before its nested send, so entry 0 is 0x500 and entry 1 is
    // 0x501.
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[1].thread, GetCurrentThreadId());
    EXPECT_EQ(seen_[1].message, 0x501u);
    DestroyWindow(mine);
}

TEST_F(Windows, TheFirstWindowIsTheForegroundUntilDestroyed) {
    // Shown, it becomes the foreground window; a hidden one never does by itself.
    HWND first = CreateWindowExW(0, u"Recorder", u"", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HWND second = CreateWindowExW(0, u"Recorder", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(GetForegroundWindow(), first);
    EXPECT_TRUE(SetForegroundWindow(second));
    EXPECT_EQ(GetForegroundWindow(), second);
    // Activation moves on to the shown window left.
    DestroyWindow(second);
    EXPECT_EQ(GetForegroundWindow(), first);
    DestroyWindow(first);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
}

}  // namespace
