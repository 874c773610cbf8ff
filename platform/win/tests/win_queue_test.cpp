// Message queues: retrieval order and filters, WM_QUIT, thread messages,
// waits on many handles with the queue, sends between threads (storms,
// nested loops, pointers handed over), focus and activation, window longs
// and geometry.
#include "tvr/platform/clock.h"
#include "tvr/platform/device_clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/platform/testing/win_script.h"
#include "tvr/platform/window.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hal.h"
#include "tvr/win/display_wire.h"
#include "tvr/win/screen_profile.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// These tests drive the window library from inside one process, most of them through windows of
// class QueueTest. A window procedure is a plain function without an object, so logProc and the
// procedures further down reach the running test through file-level pointers and atomics. The
// fixture points g_log at its own vector; a test that wants focus pairs or run messages points
// g_focus or g_ran at a local one, and a null pointer switches that record off. Tests with a
// second thread publish its thread id or window through an atomic, and the other side waits for
// that value before it posts or sends.
std::vector<std::pair<HWND, UINT>>* g_log = nullptr;
// Focus messages with the other window they carry.
std::vector<std::tuple<HWND, UINT, HWND>>* g_focus = nullptr;
// Messages WM_USER+10 to +19 as the procedure runs them.
std::vector<UINT>* g_ran = nullptr;

// The three records are independent of each other, and a recorded message still goes on to
// DefWindowProcW, so recording does not change what a window does. WM_USER+1 is the only message
// answered here.
LRESULT logProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (g_log != nullptr && (m == WM_SETFOCUS || m == WM_KILLFOCUS || m == WM_ACTIVATE || m == WM_DESTROY ||
                             m == WM_NCDESTROY || m == WM_KEYDOWN || m == WM_CHAR || m == WM_LBUTTONDOWN))
        g_log->push_back({w, m});
    // wParam names the other side of the change: for WM_SETFOCUS the window losing the focus, for
    // WM_KILLFOCUS the one gaining it.
    if (g_focus != nullptr && (m == WM_SETFOCUS || m == WM_KILLFOCUS))
        g_focus->push_back({w, m, reinterpret_cast<HWND>(wp)});
    // A sent message is run inside PeekMessageW and is not returned by it, so this is the only
    // place where RetrievalOrderFiltersAndQuit can see one. The range must stay clear of the
    // numbers that test posts, or a posted one would look like a sent one.
    if (g_ran != nullptr && m >= WM_USER + 10 && m <= WM_USER + 19) g_ran->push_back(m);
    // The answer differs from the 0 of a failed send: wParam 1 gives 2 from a live window, so a
    // test that gets 0 knows the procedure did not run.
    if (m == WM_USER + 1) return static_cast<LRESULT>(wp + 1);
    return DefWindowProcW(w, m, wp, lp);
}

class Queues : public ::testing::Test {
protected:
    // Runs after root_ is built, so the class is registered with the test's device root already in
    // place.
    void SetUp() override {
        g_log = &log_;
        WNDCLASSW c{};
        c.lpfnWndProc = logProc;
        c.style = CS_DBLCLKS;
        // Gives each window two 4-byte longs, at offsets 0 and 4.
        // WindowLongsGeometryAndStaleHandles stores at 4 and expects 8 to be refused with
        // ERROR_INVALID_INDEX.
        c.cbWndExtra = 8;
        c.lpszClassName = u"QueueTest";
        RegisterClassW(&c);
    }
    // Also covers a test that a failed ASSERT left early, before its own reset: g_focus and g_ran
    // would then still point at vectors that went with the test body, and the next message to
    // logProc would write into them.
    void TearDown() override {
        g_log = nullptr;
        g_focus = nullptr;
        g_ran = nullptr;
    }
    // The id travels in the menu parameter, which for a WS_CHILD window is its control id, as
    // GetDlgCtrlID reads it back. Returns null when creation fails; the driver-fault test relies
    // on that.
    static HWND make(DWORD style = 0, HWND parent = nullptr, int id = 0) {
        return CreateWindowExW(0, u"QueueTest", u"", style, 0, 0, 100, 100, parent,
                               reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
    }
    tvr::plat::testing::ScopedDeviceRoot root_;
    std::vector<std::pair<HWND, UINT>> log_;
};

// Runs a table of cases, each filling the queue and then comparing the order in which messages
// come out, and afterwards checks the timer, WM_QUIT and the error return of GetMessageW one by
// one.
TEST_F(Queues, RetrievalOrderFiltersAndQuit) {
    HWND a = make(WS_VISIBLE);
    HWND b = make();
    ASSERT_TRUE(a && b);
    // Typed keys go to the focus window, so the input case needs one on this thread.
    SetFocus(a);
    struct Case {
        const char* name;
        std::function<void()> fill;
        HWND window;
        UINT first, last;
        UINT remove;
        std::vector<UINT> expected;  // the messages taken, in order
    };
    // Clears what the case before left behind, such as the two 1058 messages that the range case
    // passes over. Without it they would come first in the next unfiltered case.
    auto drain = [] {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) break;
        }
    };
    const Case cases[] = {
        {"sent before posted",
         [&] {
             // SendNotifyMessageW does not wait for an answer, so the thread can end while this
             // one sits in join. A SendMessageW here would hang: its receiver would be blocked in
             // join and could not run it. The join also ensures that the message is queued before
             // the first peek.
             PostMessageW(a, WM_USER + 2, 0, 0);
             // Queued as sent by another thread, after the post.
             std::thread([&] { SendNotifyMessageW(a, WM_USER + 10, 0, 0); }).join();
         },
         nullptr, 0, 0, PM_REMOVE, {WM_USER + 10, WM_USER + 2}},
        {"posted before input before timer",
         [&] {
             // The timer is set first but must not show among the three messages expected. The
             // loop below stops after three, so this case proves only that WM_TIMER does not
             // overtake the post or the keys; that it arrives at last is checked after the table.
             SetTimer(a, 1, 10, nullptr);
             tvr::win::testing::WinScript::type("x");
             PostMessageW(a, WM_USER + 2, 0, 0);
         },
         nullptr, 0, 0, PM_REMOVE, {WM_USER + 2, WM_KEYDOWN, WM_KEYUP}},
        {"a range takes only its messages", [&] {
             // The wanted message lies between two others, so a filter that looked only at the
             // head of the queue would find nothing. Both 1058 messages stay queued until the next
             // drain.
             PostMessageW(a, 1058, 0, 0);
             PostMessageW(a, 1074, 0, 0);
             PostMessageW(a, 1058, 1, 0);
         },
         nullptr, 1074, 1074, PM_REMOVE, {1074}},
        {"a window filter", [&] {
             // The message for the other window is posted first and must be passed over, not
             // returned or lost.
             PostMessageW(a, WM_USER + 3, 0, 0);
             PostMessageW(b, WM_USER + 4, 0, 0);
         },
         b, 0, 0, PM_REMOVE, {WM_USER + 4}},
        {"PM_NOREMOVE leaves the message", [&] { PostMessageW(a, WM_USER + 5, 0, 0); }, nullptr, 0, 0, PM_NOREMOVE,
         {WM_USER + 5, WM_USER + 5}},
        {"WM_QUIT after the posted ones", [&] {
             // WM_QUIT is asked for first and still comes out last, since PostQuitMessage marks
             // the queue and the mark is reported only once no posted message is left.
             PostQuitMessage(3);
             PostMessageW(a, WM_USER + 6, 0, 0);
         },
         nullptr, 0, 0, PM_REMOVE, {WM_USER + 6, WM_QUIT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drain();
        // Stops the timer of the input case, whose WM_TIMER could otherwise turn up in a later
        // case without a filter. In rounds where timer 1 is not running the call fails, and the
        // result is ignored on purpose.
        KillTimer(a, 1);
        c.fill();
        // The messages returned, and those the sent ones ran meanwhile.
        std::vector<UINT> taken;
        // From here the vector is filled from two sides: the loop adds the messages PeekMessageW
        // returns, logProc those run during the call. In the first case one call does both: it
        // runs WM_USER+10 and returns WM_USER+2, so the size goes from 0 to 2 in a single round.
        g_ran = &taken;
        MSG m{};
        // Ends at the expected count or when nothing more matches; too few messages then show up
        // in the comparison instead of hanging the test. With PM_NOREMOVE the same message is seen
        // by two peeks, which is why that case expects it twice.
        while (taken.size() < c.expected.size()) {
            if (!PeekMessageW(&m, c.window, c.first, c.last, c.remove)) break;
            taken.push_back(m.message);
            if (m.message == WM_QUIT) {
                EXPECT_EQ(m.wParam, 3u);
            }
        }
        // The vector ends with this round, so the pointer must not outlive it.
        g_ran = nullptr;
        EXPECT_EQ(taken, c.expected);
    }
    drain();
    // The timer comes last, once due: on the device clock.
    SetTimer(a, 2, 10, nullptr);
    PostMessageW(a, WM_USER + 7, 0, 0);
    MSG m{};
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER + 7u);
    // Nothing is posted any more, so this call blocks until the 10 ms are over and then returns
    // the timer.
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 2u);
    KillTimer(a, 2);
    EXPECT_FALSE(KillTimer(a, 2));
    EXPECT_EQ(GetLastError(), ERROR_TIMER_NOT_FOUND);
    PostQuitMessage(9);
    // WM_QUIT makes GetMessageW return 0 but still fills the message, so the exit code can be read
    // from wParam.
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 9u);
    // Without a place for the message the call answers -1, not 0. A loop that tests only for
    // non-zero would go on after such an error, which is why the loops in these tests compare with
    // > 0.
    EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
    DestroyWindow(a);
    DestroyWindow(b);
}

// A thread gets its queue with its first call that needs one. The plain thread asks only for its
// id, so a post to it must fail; it is kept spinning until then so that the failure cannot come
// from a thread that has already ended.
TEST_F(Queues, ThreadMessagesNeedAQueue) {
    std::atomic<DWORD> tid{0};
    std::atomic<bool> go{false};
    std::thread plain([&] {
        tid = GetCurrentThreadId();
        while (!go) std::this_thread::yield();
    });
    while (tid == 0) std::this_thread::yield();
    EXPECT_FALSE(PostThreadMessageW(tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    go = true;
    plain.join();
    EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 9, 4, 5));
    MSG m{};
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    // A thread message belongs to no window, so only the loop that takes it can act on it;
    // DispatchMessageW would have no procedure to call.
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.message, WM_USER + 9u);
}

// The result tells what woke the wait: WAIT_OBJECT_0 plus the index of an event, or plus the
// count, here 130, for the queue.
TEST_F(Queues, AWaitOnMoreThan100EventsAndTheQueueWakesForEither) {
    std::vector<HANDLE> events;
    // The second argument FALSE makes the events auto-reset. The wait that reports event 117 also
    // resets it, so the later wait can report the queue and does not find 117 still set.
    for (int i = 0; i < 130; ++i) events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const auto count = static_cast<DWORD>(events.size());
    // A timeout of 0 only polls. It shows that neither an event nor a message is there at the
    // start, so the results that follow come from SetEvent and from the post.
    EXPECT_EQ(MsgWaitForMultipleObjects(count, events.data(), FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    SetEvent(events[117]);
    EXPECT_EQ(MsgWaitForMultipleObjects(count, events.data(), FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 117);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(count, events.data(), FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + count);
    std::atomic<DWORD> waiter{0};
    std::atomic<DWORD> result{0};
    std::thread other([&] {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        // Published only after the peek has made the queue; a post to the id before that would be
        // refused. The post may still arrive before the wait begins, and the wait has to report it
        // then as well.
        waiter = GetCurrentThreadId();
        result = MsgWaitForMultipleObjects(count, events.data(), FALSE, INFINITE, QS_POSTMESSAGE);
    });
    while (waiter == 0) std::this_thread::yield();
    PostThreadMessageW(waiter, WM_USER, 0, 0);
    other.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0 + count);
    for (HANDLE e : events) CloseHandle(e);
}

// A sent message knows it was sent from another thread; the time and place
// of the message taken last are the message's, not the moment of asking.
bool g_inSend = false;
// The flag is a plain bool because it is written and read on the window's own thread: the
// procedure runs there even when the message was sent from another one.
LRESULT inSendProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER + 14) g_inSend = InSendMessage() != FALSE;
    return DefWindowProcW(w, m, wp, lp);
}

TEST_F(Queues, InSendMessageWaitMessageAndTheTimeAndPlaceOfTheMessage) {
    // Stops device time except for the calls to advance, so the message times below can be
    // compared exactly.
    tvr::plat::DeviceTestClock clock;
    WNDCLASSW c{};
    c.lpfnWndProc = inSendProc;
    c.lpszClassName = u"InSend";
    ASSERT_NE(RegisterClassW(&c), 0);
    HWND w = CreateWindowW(u"InSend", u"", WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    MSG m{};
    // Takes what making and showing the window may have queued, so that WaitMessage below has only
    // the other thread's post to return for.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    // A send within one thread calls the procedure directly, so InSendMessage must say no.
    SendMessageW(w, WM_USER + 14, 0, 0);
    EXPECT_FALSE(g_inSend);
    // WaitMessage serves the message sent from another thread while it
    // waits for the one posted after it.
    std::thread other([&] {
        // This call does not return until the window's thread has run the message inside
        // WaitMessage, so the post comes strictly after it. That is why g_inSend can be checked as
        // soon as WaitMessage returns.
        SendMessageW(w, WM_USER + 14, 0, 0);
        PostMessageW(w, WM_USER + 15, 0, 0);
    });
    EXPECT_TRUE(WaitMessage());
    EXPECT_TRUE(g_inSend);
    other.join();
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER + 15u);
    const DWORD posted = clock.tick();
    PostMessageW(w, WM_USER + 16, 0, 0);
    // Puts 1234 ms between the post and its retrieval. GetMessageTime must answer the tick of the
    // post; the tap made after this step must answer posted + 1234, although it is taken 10 ms
    // later still.
    clock.advance(1234);
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(GetMessageTime()), posted);
    tvr::win::testing::WinScript::tapNow(7, 9);
    clock.advance(10);
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_LBUTTONDOWN);
    EXPECT_EQ(static_cast<DWORD>(GetMessageTime()), posted + 1234);
    // The place is packed with y in the high word and x in the low one: 9 << 16 | 7 is 0x00090007.
    EXPECT_EQ(GetMessagePos(), static_cast<DWORD>(9 << 16 | 7));
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    DestroyWindow(w);
}

// A thread waiting for messages sleeps through changes of another thread's
// queue: its idle slot shows it went idle once, until a message of its own
// came.
TEST_F(Queues, AMessageForOneThreadWakesThatThreadOnly) {
    std::atomic<DWORD> tid{0};
    std::thread waiter([&] {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        tid = GetCurrentThreadId();
        GetMessageW(&m, nullptr, 0, 0);
    });
    while (tid == 0) std::this_thread::yield();
    // The process's idle page, as the tools read it.
    tvr::plat::wire::WireWriter w;
    // The request body is just the process id. The answer brings the page as a file descriptor,
    // which is mapped shared and read-only, so changes made to the page show here while the test
    // runs.
    w.u32(GetCurrentProcessId());
    tvr::plat::wire::Message reply;
    ASSERT_EQ(tvr::plat::ServerConnection::instance().call(tvr::win::wire::kService,
                                                           static_cast<std::uint16_t>(tvr::win::wire::Op::IdlePage),
                                                           w.take(), &reply),
              0u);
    ASSERT_FALSE(reply.fds.empty());
    void* map = ::mmap(nullptr, tvr::win::wire::kIdlePageBytes, PROT_READ, MAP_SHARED, reply.fds[0].get(), 0);
    ASSERT_NE(map, MAP_FAILED);
    const auto* page = static_cast<const tvr::win::wire::IdlePage*>(map);
    const tvr::win::wire::IdleSlot* slot = nullptr;
    // The waiter may still be on its way into GetMessageW, so the search repeats until a slot
    // holds its id and reads as idle. The bound turns a waiter that does not go idle into a
    // failure instead of a hang.
    for (int i = 0; i < 10000000 && slot == nullptr; ++i) {
        for (const auto& s : page->slot)
            if (s.tid.load() == tid && s.idle.load() == 1) slot = &s;
        if (slot == nullptr) std::this_thread::yield();
    }
    ASSERT_NE(slot, nullptr);
    // Noted while the waiter is idle. Had any of the 600 messages this thread posts to itself
    // woken the waiter and let it go idle again, the count read after the join would be higher.
    const std::uint32_t rounds = slot->rounds.load();
    HWND mine = make();
    for (int i = 0; i < 300; ++i) {
        PostMessageW(mine, WM_USER + 12, 0, 0);
        PostThreadMessageW(GetCurrentThreadId(), WM_USER + 13, 0, 0);
    }
    // The only message meant for the waiter: it lets its GetMessageW return and the thread end.
    PostThreadMessageW(tid, WM_USER, 0, 0);
    waiter.join();
    EXPECT_EQ(slot->rounds.load(), rounds);
    ::munmap(map, tvr::win::wire::kIdlePageBytes);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    DestroyWindow(mine);
}

// Each side's procedure answers 0x600 by sending to the other's window.
std::atomic<HWND> g_other[2];
// Answers WM_USER+0x100, which is 0x500, with twice wParam and sends nothing itself; the sends in
// both directions come from the loops of the test below.
LRESULT stormProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER + 0x100) return static_cast<LRESULT>(wp * 2);
    return DefWindowProcW(w, m, wp, lp);
}

// Both threads are often inside SendMessageW at the same moment, each waiting for the other. The
// test finishes only if a thread that waits for its answer still runs the messages sent to it.
TEST_F(Queues, TwoThreadsSendingToEachOther10000TimesEachFinish) {
    WNDCLASSW c{};
    c.lpfnWndProc = stormProc;
    c.lpszClassName = u"Storm";
    RegisterClassW(&c);
    constexpr int kSends = 10000;
    // Counts two stages: 2 means that both windows exist, 4 that both sides have made all their
    // sends.
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    auto side = [&](int me) {
        HWND w = CreateWindowExW(0, u"Storm", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        // Stored before the count goes up, so a side that sees 2 finds the other's handle in
        // place.
        g_other[me] = w;
        ++ready;
        while (ready < 2) tvr::win::dispatchSentMessages();
        HWND peer = g_other[1 - me];
        for (int i = 0; i < kSends; ++i)
            if (SendMessageW(peer, WM_USER + 0x100, static_cast<WPARAM>(i), 0) != 2 * i) ++wrong;
        // The window must live on from here until the count is 4. Destroyed earlier, it would fail
        // the sends the other side still has to make, and those would be counted as wrong.
        ++ready;
        // Serves the other side until it is done too.
        while (ready < 4) {
            MSG m;
            PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
            tvr::win::dispatchSentMessages();
        }
        DestroyWindow(w);
    };
    std::thread a(side, 0), b(side, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The window thread inside a nested loop still serves a sent message; the
// sender's heap text is freed by the receiver (as the terminal's paint runs).
std::atomic<int> g_freed{0};
// Message 1054 hands over ownership: lParam must point to a char16_t array made with new[], which
// is deleted when the case returns, so the sender must not use it afterwards. A pointer can be
// passed because both threads share one process.
LRESULT nestedProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // This message does not return until the inner loop takes a WM_QUIT; meanwhile the inner
    // GetMessageW is what serves the messages sent from the test's thread.
    if (m == WM_USER + 20) {
        // A loop within the procedure, until the quit below.
        MSG inner;
        while (GetMessageW(&inner, nullptr, 0, 0) > 0) DispatchMessageW(&inner);
        return 1;
    }
    if (m == 1054) {
        std::unique_ptr<char16_t[]> text(reinterpret_cast<char16_t*>(lp));
        const bool same = std::u16string(text.get()) == u"run";
        ++g_freed;
        return same ? 7 : 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

TEST_F(Queues, ANestedLoopServesSentMessagesAndAHeapTextIsFreedByTheReceiver) {
    WNDCLASSW c{};
    c.lpfnWndProc = nestedProc;
    c.lpszClassName = u"Nested";
    RegisterClassW(&c);
    std::atomic<HWND> window{nullptr};
    std::thread owner([&] {
        HWND w = CreateWindowExW(0, u"Nested", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        // Published before the post, so the test's thread may send while the owner is still
        // entering the nested loop.
        window = w;
        PostMessageW(w, WM_USER + 20, 0, 0);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(w);
    });
    while (window.load() == nullptr) std::this_thread::yield();
    for (int i = 0; i < 3; ++i) {
        // The fourth unit is the terminator the receiver needs to build its string. Nothing is
        // deleted on this side.
        auto* text = new char16_t[4]{u'r', u'u', u'n', 0};
        EXPECT_EQ(SendMessageW(window, 1054, 0, reinterpret_cast<LPARAM>(text)), 7);
    }
    EXPECT_EQ(g_freed.load(), 3);
    // The two WM_QUIT messages below are both needed, since each loop takes one. With a single one
    // the owner would return from the procedure, wait again in its outer loop, and the join would
    // not end.
    DWORD tid = GetWindowThreadProcessId(window, nullptr);
    PostThreadMessageW(tid, WM_QUIT, 0, 0);  // ends the inner loop
    PostThreadMessageW(tid, WM_QUIT, 0, 0);  // and the outer
    owner.join();
}

TEST_F(Queues, FocusCarriesTheOtherWindowAndMovesOnWhenTheFocusGoes) {
    HWND top = make(WS_VISIBLE);
    HWND first = make(WS_CHILD | WS_VISIBLE, top, 1);
    HWND second = make(WS_CHILD | WS_VISIBLE, top, 2);
    std::vector<std::tuple<HWND, UINT, HWND>> focus;
    g_focus = &focus;
    // SetFocus answers the window that had the focus before; top has it from being created
    // visible.
    EXPECT_EQ(SetFocus(first), top);
    EXPECT_EQ(SetFocus(second), first);
    // Each carries the other window: the one gaining, the one losing.
    const std::vector<std::tuple<HWND, UINT, HWND>> expected = {{top, WM_KILLFOCUS, first},
                                                                {first, WM_SETFOCUS, top},
                                                                {first, WM_KILLFOCUS, second},
                                                                {second, WM_SETFOCUS, first}};
    EXPECT_EQ(focus, expected);
    // Destroying the focus window moves focus to its parent, before it is
    // told it is destroyed.
    focus.clear();
    log_.clear();
    DestroyWindow(second);
    EXPECT_EQ(GetFocus(), top);
    EXPECT_EQ(focus, (std::vector<std::tuple<HWND, UINT, HWND>>{{second, WM_KILLFOCUS, top}, {top, WM_SETFOCUS, second}}));
    // Guards the three indexed reads that follow. The two focus changes, WM_DESTROY and
    // WM_NCDESTROY make four.
    ASSERT_GE(log_.size(), 4u);
    EXPECT_EQ(log_[0], std::make_pair(second, WM_KILLFOCUS));
    EXPECT_EQ(log_[1], std::make_pair(top, WM_SETFOCUS));
    EXPECT_EQ(log_[2], std::make_pair(second, WM_DESTROY));
    g_focus = nullptr;
    // A disabled window gets no keys or taps.
    EnableWindow(first, FALSE);
    // Asks for the focus on the disabled window, so that the typed key would go there if being
    // disabled did not hold it back.
    SetFocus(first);
    log_.clear();
    tvr::win::testing::WinScript::type("a");
    tvr::win::testing::WinScript::tapNow(5, 5);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    for (const auto& [w, msg] : log_) EXPECT_NE(w, first) << msg;
    // Enabled again, it gets both.
    EnableWindow(first, TRUE);
    // SetFocus is not called again after enabling, and the key is typed before the tap; the window
    // is expected to get both all the same.
    log_.clear();
    tvr::win::testing::WinScript::type("a");
    tvr::win::testing::WinScript::tapNow(5, 5);
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    EXPECT_NE(std::find(log_.begin(), log_.end(), std::make_pair(first, WM_KEYDOWN)), log_.end());
    EXPECT_NE(std::find(log_.begin(), log_.end(), std::make_pair(first, WM_LBUTTONDOWN)), log_.end());
    DestroyWindow(top);
}

// The device's top-level windows, top of the z-order first.
std::vector<HWND> zOrder() {
    // Relies on EnumWindows visiting from the top of the z-order down. The callback captures
    // nothing, so the vector travels in as the lParam; it has to answer TRUE, as FALSE would end
    // the walk after one window.
    std::vector<HWND> order;
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&order));
    return order;
}

// A procedure that refuses WM_CREATE when its create parameter says so,
// and answers WM_USER+1 with wParam + 1.
HWND g_refused = nullptr;
// Takes two kinds of messages in one sequence so that their order can be compared: WM_SHOWWINDOW
// as its wParam, WM_ENABLE as 0x100 plus its wParam. Hidden is thus 0, disabled 0x100 and enabled
// 0x101.
std::vector<UINT>* g_shown = nullptr;
LRESULT lifeProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE comes before WM_CREATE, so the handle is known even when creation is refused and
    // CreateWindowW answers null. Without it the test could not ask whether the refused window is
    // gone.
    if (m == WM_NCCREATE) g_refused = w;
    if (m == WM_CREATE && reinterpret_cast<const CREATESTRUCTW*>(lp)->lpCreateParams != nullptr) return -1;
    if (m == WM_SHOWWINDOW && g_shown != nullptr) g_shown->push_back(static_cast<UINT>(wp));
    if (m == WM_ENABLE && g_shown != nullptr) g_shown->push_back(0x100 + static_cast<UINT>(wp));
    if (m == WM_USER + 1) return static_cast<LRESULT>(wp + 1);
    return DefWindowProcW(w, m, wp, lp);
}
// The procedure subclassProc passes its messages on to; it must be set before any message reaches
// a window that has been subclassed.
WNDPROC g_before = nullptr;
// Adds 100 to the inner answer for WM_USER+1 only: for wParam 4 lifeProc gives 5 and this gives
// 105, which shows that both procedures ran.
LRESULT subclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    const LRESULT r = CallWindowProcW(g_before, w, m, wp, lp);
    return m == WM_USER + 1 ? r + 100 : r;
}

// Takes windows of one class through their life in sequence. Later steps build on the state left
// by earlier ones, for instance on which window is shown or who is the parent, so the order
// matters.
TEST_F(Queues, WindowsAreMadeSubclassedShownAndPlaced) {
    tvr::sim::writeDeviceDescription({{"TaskbarHeight", "26"}});
    WNDCLASSW c{};
    c.lpfnWndProc = lifeProc;
    c.lpszClassName = u"Life";
    ASSERT_NE(RegisterClassW(&c), 0);
    WNDCLASSW info{};
    ASSERT_TRUE(GetClassInfoW(nullptr, u"LIFE", &info));
    EXPECT_EQ(info.lpfnWndProc, lifeProc);
    // WM_CREATE answered -1: no window.
    int refuse = 1;
    // Only the pointer being non-null makes lifeProc refuse; the number behind it is not read.
    EXPECT_EQ(CreateWindowW(u"Life", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, &refuse), nullptr);
    EXPECT_FALSE(IsWindow(g_refused));
    // CW_USEDEFAULT: the work area, the taskbar taken off.
    HWND w = CreateWindowW(u"Life", u"Main", 0, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, 240);
    EXPECT_EQ(r.bottom - r.top, 320 - 26);
    // Subclassed through GWL_WNDPROC, the old procedure called on.
    g_before = reinterpret_cast<WNDPROC>(SetWindowLongW(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(subclassProc)));
    EXPECT_EQ(g_before, lifeProc);
    EXPECT_EQ(SendMessageW(w, WM_USER + 1, 4, 0), 105);
    SetWindowLongW(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(g_before));
    EXPECT_EQ(SendMessageW(w, WM_USER + 1, 4, 0), 5);
    EXPECT_EQ(SetWindowLongW(w, GWL_USERDATA, 77), 0);
    EXPECT_EQ(GetWindowLongW(w, GWL_USERDATA), 77);
    // Text, cut to the buffer given.
    ASSERT_TRUE(SetWindowTextW(w, u"Settings"));
    EXPECT_EQ(GetWindowTextLengthW(w), 8);
    char16_t text[5];
    // A buffer of 5 holds 4 characters and the terminator, and the answer counts the characters
    // alone.
    EXPECT_EQ(GetWindowTextW(w, text, 5), 4);
    EXPECT_EQ(std::u16string(text), u"Sett");
    // Shown and hidden, with WM_SHOWWINDOW; the previous state answered.
    std::vector<UINT> shown;
    g_shown = &shown;
    // Both calls answer the earlier state, in opposite senses: ShowWindow whether the window was
    // visible, EnableWindow whether it was disabled. Hence disabling an enabled window answers
    // false and enabling it again true.
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_TRUE(ShowWindow(w, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_FALSE(EnableWindow(w, FALSE));
    EXPECT_FALSE(IsWindowEnabled(w));
    EXPECT_TRUE(EnableWindow(w, TRUE));
    EXPECT_EQ(shown, (std::vector<UINT>{1, 0, 0x100, 0x101}));
    g_shown = nullptr;
    ShowWindow(w, SW_SHOW);
    // A child of a hidden parent is not visible; points map between them.
    HWND child = CreateWindowW(u"Life", u"", WS_CHILD | WS_VISIBLE, 5, 6, 20, 20, w, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    POINT p{0, 0};
    ASSERT_TRUE(ClientToScreen(child, &p));
    POINT back = p;
    ASSERT_TRUE(ScreenToClient(child, &back));
    EXPECT_EQ(back.x, 0);
    EXPECT_EQ(back.y, 0);
    // The child lies at 5,6 in a parent without a border, so its point 1,1 becomes 6,7 in the
    // parent.
    POINT inParent{1, 1};
    MapWindowPoints(child, w, &inParent, 1);
    EXPECT_EQ(inParent.x, 6);
    EXPECT_EQ(inParent.y, 7);
    ShowWindow(w, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(child));
    ShowWindow(w, SW_SHOW);
    // SetParent moves a window under another.
    HWND other = CreateWindowW(u"Life", u"Other", WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(SetParent(child, other), w);
    EXPECT_EQ(GetParent(child), other);
    EXPECT_EQ(GetWindow(w, GW_CHILD), nullptr);
    // The z-order: topmost first, then the others top first.
    ASSERT_TRUE(SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    std::vector<HWND> order = zOrder();
    // Two, because the child is not a top-level window and does not count.
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], w);
    EXPECT_NE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    ASSERT_TRUE(SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    ASSERT_TRUE(BringWindowToTop(other));
    EXPECT_EQ(zOrder(), (std::vector<HWND>{other, w}));
    // A capture takes the taps wherever they are.
    SetCapture(child);
    EXPECT_EQ(GetCapture(), child);
    g_refused = nullptr;
    // The child was moved under this window, so it is destroyed too and its capture has to be
    // released with it.
    DestroyWindow(other);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(GetDesktopWindow(), GetDesktopWindow());
    EXPECT_NE(GetDesktopWindow(), nullptr);
    DestroyWindow(w);
}

// An owned pop-up: named by GW_OWNER, brought forward with its owner by
// SetForegroundWindow(owner | 1), destroyed with it.
TEST_F(Queues, OwnedPopUpsComeForwardAndGoWithTheirOwner) {
    HWND owner = make(WS_VISIBLE);
    HWND popUp = CreateWindowExW(0, u"QueueTest", u"", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, owner, nullptr, nullptr,
                                 nullptr);
    HWND other = make(WS_VISIBLE);
    ASSERT_TRUE(owner && popUp && other);
    EXPECT_EQ(GetWindow(popUp, GW_OWNER), owner);
    EXPECT_EQ(GetForegroundWindow(), other);
    // Handles are multiples of 4, which leaves the lowest bit free as a flag. The window is found
    // without it, and GetForegroundWindow must answer the plain handle.
    ASSERT_TRUE(SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(owner) | 1)));
    EXPECT_EQ(GetForegroundWindow(), owner);
    EXPECT_EQ(zOrder(), (std::vector<HWND>{popUp, owner, other}));
    log_.clear();
    DestroyWindow(owner);
    EXPECT_FALSE(IsWindow(popUp));
    EXPECT_NE(std::find(log_.begin(), log_.end(), std::make_pair(popUp, WM_DESTROY)), log_.end());
    // Activation moves on to the window left.
    EXPECT_EQ(GetForegroundWindow(), other);
    DestroyWindow(other);
}

TEST_F(Queues, CaretCursorBeepAndIdleTime) {
    HWND w = make(WS_VISIBLE);
    ASSERT_TRUE(CreateCaret(w, nullptr, 2, 12));
    ASSERT_TRUE(SetCaretPos(7, 3));
    // A new caret starts hidden once, and each hide must be undone by a show. The hide count runs
    // 1, then 0, 1, 2 and 1 over these four calls, so the first dump says hidden; the later
    // ShowCaret brings it to 0.
    ShowCaret(w);
    HideCaret(w);
    HideCaret(w);
    ShowCaret(w);
    POINT p{};
    GetCaretPos(&p);
    EXPECT_EQ(p.x, 7);
    const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    ASSERT_NE(wait, nullptr);
    SetCursor(arrow);
    EXPECT_EQ(SetCursor(wait), arrow);
    std::string dump = tvr::win::dumpWindows();
    // Shown once, hidden twice, shown once: hidden.
    EXPECT_NE(dump.find("(7,3) 2x12 hidden"), std::string::npos) << dump;
    EXPECT_NE(dump.find("cursor wait"), std::string::npos) << dump;
    ShowCaret(w);
    EXPECT_NE(tvr::win::dumpWindows().find("(7,3) 2x12 shown"), std::string::npos);
    EXPECT_EQ(SetCursor(arrow), wait);
    EXPECT_TRUE(DestroyCaret());
    EXPECT_EQ(tvr::win::dumpWindows().find("caret"), std::string::npos);
    EXPECT_FALSE(SetCaretPos(1, 1));
    // The beep goes through the wave device.
    ASSERT_TRUE(MessageBeep(MB_ICONHAND));
    const auto beeps = tvr::sim::readJournal("beep");
    ASSERT_FALSE(beeps.empty());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(beeps.back().rfind("ErrorBeep", 0), 0u) << beeps.back();
    // The idle time, set as a test may, and a key makes the device busy.
    ASSERT_TRUE(tvr::win::testing::setIdleTime(600000));
    // At least, not exactly, since idle time may go on running after it is set.
    EXPECT_GE(GetIdleTime(), 600000u);
    keybd_event('A', 0, 0, 0);
    keybd_event('A', 0, KEYEVENTF_KEYUP, 0);
    EXPECT_LT(GetIdleTime(), 600000u);
    DestroyWindow(w);
}

TEST_F(Queues, BadArgumentsGetTheirDocumentedError) {
    HWND top = make(WS_VISIBLE);
    HWND gone = make();
    DestroyWindow(gone);
    // A multiple of 4, so it is refused as an unknown window and not for its form, which a
    // separate case covers.
    const HWND foreign = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFF0000));
    struct Case {
        const char* name;
        // Answers true when the call failed in its own way: null, 0 or false, depending on the
        // function.
        std::function<bool()> fails;
        DWORD error;
    } cases[] = {
        {"a class never registered",
         [] { return CreateWindowW(u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr) == nullptr; },
         ERROR_CANNOT_FIND_WND_CLASS},
        {"a child without a parent",
         [] { return CreateWindowW(u"QueueTest", u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr) == nullptr; },
         ERROR_INVALID_WINDOW_HANDLE},
        {"a child of a destroyed window",
         [&] { return CreateWindowW(u"QueueTest", u"", WS_CHILD, 0, 0, 1, 1, gone, nullptr, nullptr, nullptr) == nullptr; },
         ERROR_INVALID_WINDOW_HANDLE},
        {"a class without a procedure",
         [] {
             WNDCLASSW c{};
             c.lpszClassName = u"NoProc";
             return RegisterClassW(&c) == 0;
         },
         ERROR_INVALID_PARAMETER},
        {"negative extra bytes",
         [] {
             WNDCLASSW c{};
             c.lpfnWndProc = DefWindowProcW;
             c.cbWndExtra = -4;
             c.lpszClassName = u"Negative";
             return RegisterClassW(&c) == 0;
         },
         ERROR_INVALID_PARAMETER},
        {"unregistering a class never registered", [] { return !UnregisterClassW(u"NoSuchClass", nullptr); },
         ERROR_CLASS_DOES_NOT_EXIST},
        {"a post to a destroyed window", [&] { return !PostMessageW(gone, WM_USER, 0, 0); }, ERROR_INVALID_WINDOW_HANDLE},
        {"a send to a destroyed window", [&] { return SendMessageW(gone, WM_USER + 1, 1, 0) == 0; },
         ERROR_INVALID_WINDOW_HANDLE},
        {"a post to a handle no process holds", [&] { return !PostMessageW(foreign, WM_USER, 0, 0); },
         ERROR_INVALID_WINDOW_HANDLE},
        {"a send to a handle not a multiple of 4",
         [&] { return SendMessageW(reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(top) + 2), WM_USER, 0, 0) == 0; },
         ERROR_INVALID_WINDOW_HANDLE},
        {"text of a destroyed window", [&] { return !SetWindowTextW(gone, u"x"); }, ERROR_INVALID_WINDOW_HANDLE},
        {"a long of a destroyed window", [&] { return GetWindowLongW(gone, GWL_STYLE) == 0; },
         ERROR_INVALID_WINDOW_HANDLE},
        {"a long beyond the extra bytes", [&] { return GetWindowLongW(top, 64) == 0; }, ERROR_INVALID_INDEX},
        {"a timer of a destroyed window", [&] { return SetTimer(gone, 1, 10, nullptr) == 0; },
         ERROR_INVALID_WINDOW_HANDLE},
        {"a thread message to thread 0", [] { return !PostThreadMessageW(0, WM_USER, 0, 0); }, ERROR_INVALID_THREAD_ID},
        {"the foreground for a destroyed window", [&] { return !SetForegroundWindow(gone); },
         ERROR_INVALID_WINDOW_HANDLE},
        {"a rectangle of a destroyed window",
         [&] {
             RECT r;
             return !GetWindowRect(gone, &r);
         },
         ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the error, so a code left by the case before cannot pass for this one's.
        SetLastError(0);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Zero or negative sizes and rectangles far off the screen are held to
    // what a window can be.
    HWND odd = CreateWindowW(u"QueueTest", u"", 0, -2000000000, 2000000000, -5, -7, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(odd, nullptr);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(odd, &r));
    EXPECT_EQ(r.right - r.left, 0);
    EXPECT_EQ(r.bottom - r.top, 0);
    // Only the two limits the request goes past are checked: left was asked at -2000000000 and top
    // at 2000000000, and both must be held within 1048576 of zero.
    EXPECT_GE(r.left, -(1 << 20));
    EXPECT_LE(r.top, 1 << 20);
    // Left plus width would overflow an int here. A wrapped sum would put the right edge before
    // the left, which the check below would catch.
    ASSERT_TRUE(MoveWindow(odd, 0x7FFFFFFF, 0, 0x7FFFFFFF, 10, TRUE));
    ASSERT_TRUE(GetWindowRect(odd, &r));
    EXPECT_GE(r.right, r.left);
    RECT client{};
    ASSERT_TRUE(GetClientRect(odd, &client));
    EXPECT_GE(client.right, 0);
    EXPECT_EQ(WindowFromPoint(POINT{-2000000000, 5}), nullptr);
    DestroyWindow(odd);
    DestroyWindow(top);
}

TEST_F(Queues, WindowLongsGeometryAndStaleHandles) {
    HWND top = CreateWindowExW(0, u"QueueTest", u"Top", WS_CAPTION | WS_VSCROLL | WS_VISIBLE, 10, 20, 100, 80,
                               nullptr, nullptr, nullptr, nullptr);
    RECT r{};
    ASSERT_TRUE(GetClientRect(top, &r));
    EXPECT_EQ(r.right, 100 - 2 * GetSystemMetrics(SM_CXBORDER) - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(r.bottom, 80 - 2 * GetSystemMetrics(SM_CYBORDER) - GetSystemMetrics(SM_CYCAPTION));
    POINT p{0, 0};
    ClientToScreen(top, &p);
    // The left edge 10 plus a border of 1. Downwards the caption is added to the border as well.
    EXPECT_EQ(p.x, 11);
    EXPECT_EQ(p.y, 20 + 1 + GetSystemMetrics(SM_CYCAPTION));
    HWND child = make(WS_CHILD | WS_VISIBLE, top, 5);
    MoveWindow(child, 3, 4, 10, 10, TRUE);
    EXPECT_EQ(GetDlgCtrlID(child), 5);
    EXPECT_EQ(GetParent(child), top);
    EXPECT_EQ(GetWindow(top, GW_CHILD), child);
    // The child covers 3 to 13 across and 4 to 14 down in the parent's client area, so 5,5 is
    // inside it. The next check names the same spot in screen coordinates.
    EXPECT_EQ(ChildWindowFromPoint(top, POINT{5, 5}), child);
    EXPECT_EQ(WindowFromPoint(POINT{p.x + 5, p.y + 5}), child);
    EXPECT_EQ(SetWindowLongW(child, 4, 0x1234), 0);
    EXPECT_EQ(GetWindowLongW(child, 4), 0x1234);
    // 0 is also a valid stored value, so the error code is what tells the refusal.
    EXPECT_EQ(GetWindowLongW(child, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    char16_t name[32];
    EXPECT_EQ(GetClassNameW(child, name, 32), 9);
    EXPECT_EQ(std::u16string(name), u"QueueTest");
    WNDCLASSW again{};
    again.lpfnWndProc = logProc;
    again.lpszClassName = u"queuetest";
    // Class names are compared without regard to case, so this counts as a second QueueTest.
    EXPECT_EQ(RegisterClassW(&again), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_FALSE(UnregisterClassW(u"QueueTest", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(work.right, GetSystemMetrics(SM_CXSCREEN));
    // The child goes with its parent, so its handle is stale without having been destroyed by
    // name.
    HWND stale = child;
    DestroyWindow(top);
    EXPECT_FALSE(IsWindow(stale));
    EXPECT_EQ(SendMessageW(stale, WM_USER + 1, 1, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10002))));
    // Handles are multiples of 4, so a caller's flag bit names the window.
    HWND w = make(WS_VISIBLE);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 4, 0u);
    EXPECT_TRUE(SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(w) | 1)));
    EXPECT_EQ(GetForegroundWindow(), w);
    DestroyWindow(w);
}

TEST_F(Queues, FaultsOfTheDriverTableFailTheCalls) {
    // The arguments in these calls are good, so the fault set for the call is the reason they
    // fail.
    struct Case {
        const char* call;
        std::function<bool()> fails;
    } cases[] = {
        {"RegisterClassW", [] {
             WNDCLASSW c{};
             c.lpfnWndProc = DefWindowProcW;
             c.lpszClassName = u"Faulty";
             return RegisterClassW(&c) == 0;
         }},
        {"CreateWindowExW", [] { return make() == nullptr; }},
        {"SetTimer", [] { return SetTimer(nullptr, 0, 100, nullptr) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        tvr::sim::setFault(c.call, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
        // The fault is set by name and has to be taken back, or later calls of that function would
        // go on failing.
        tvr::sim::clearFault(c.call);
    }
}

// A width or height that cannot be used makes the profile fall back to 240 by 320 as a pair:
// "wide" with a good height of 320 still gives 240 by 320. 160 by 141 is accepted as it is.
TEST_F(Queues, TheScreenProfileRefusesImpossibleScreens) {
    struct Case {
        std::string width, height;
        int expectWidth, expectHeight;
    } cases[] = {
        {"160", "160", 160, 160},
        {"160", "141", 160, 141},
        {"0", "0", 240, 320},
        {"10000", "10000", 240, 320},
        {"wide", "320", 240, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width + "x" + c.height);
        tvr::sim::writeDeviceDescription({{"ScreenWidth", c.width}, {"ScreenHeight", c.height}});
        const auto p = tvr::win::ScreenProfile::current();
        EXPECT_EQ(p.width, c.expectWidth);
        EXPECT_EQ(p.height, c.expectHeight);
        // A problem text is expected exactly when the fallback was taken: a result width of 240
        // that was not asked for as "240". For 160 the text must be empty, for "0" it must not be.
        EXPECT_EQ(p.problem.empty(), c.expectWidth != 240 || c.width == "240");
    }
}

}  // namespace
