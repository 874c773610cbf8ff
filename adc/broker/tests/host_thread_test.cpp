// Host threads with real kernel objects: many subscribers, a child process
// setting one named event, a killed child, a handle that stays signalled,
// a subscriber handed to another host, and Stop on an idle host.
#include "broker_fixture.h"

#include "HostThread.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace broker::test {
namespace {

using tvr::plat::testing::PeerProcess;

const EventDescriptor kHit{1, u"HIT"};
const EventDescriptor kClientTerminated{8, u"CLIENT_TERMINATED"};

// A plain machine that records every event it receives.
int sinkHandler(CHsm& m, DWORD e, HsmArg a);
const StateDescriptor kSinkTop{nullptr, sinkHandler, nullptr, nullptr, nullptr, u"SinkTop"};
// A machine without a thread of its own. seen is shared with the host threads that deliver events,
// so it is read under the HSM lock, mostly through snapshot().
class Sink : public CHsm {
public:
    Sink() : CHsm(&kSinkTop, false, u"Sink") {
        HsmLockGuard held;
        Start();
    }
    std::vector<std::pair<DWORD, HsmArg>> seen;
    // Returns a copy, so the caller can examine it after the lock is released.
    std::vector<std::pair<DWORD, HsmArg>> snapshot() {
        HsmLockGuard held;
        return seen;
    }
    // Waits (bounded) until pred holds over what was seen.
    bool waitFor(const std::function<bool(const std::vector<std::pair<DWORD, HsmArg>>&)>& pred) {
        // Up to 1000 tries 10 ms apart, about 10 s. The lock is not held during Sleep, so events
        // can still be delivered.
        for (int i = 0; i < 1000; ++i) {
            if (pred(snapshot())) return true;
            Sleep(10);
        }
        return false;
    }
    // Searches the whole history, so an event that came before the call counts as well.
    bool waitForEvent(DWORD id, HsmArg argument) {
        return waitFor([&](const auto& v) {
            for (const auto& [e, a] : v)
                if (e == id && a == argument) return true;
            return false;
        });
    }
};
int sinkHandler(CHsm& m, DWORD e, HsmArg a) {
    static_cast<Sink&>(m).seen.emplace_back(e, a);
    return 0;
}

// Gives names such as hostev137, which must match those passed to the peer process.
std::u16string eventName(int i) { return u"hostev" + tvr::str::fromUtf8(std::to_string(i)); }

class HostThreads : public BrokerLogFixture {
protected:
    void TearDown() override {
        HsmShutdown();
        BrokerLogFixture::TearDown();
    }
    // Stop is called under the lock, Join after its release, so that the host thread can still
    // take the lock on its way out.
    static void stop(CHostThread& host) {
        {
            HsmLockGuard held;
            host.Stop();
        }
        host.Join();
    }
};

TEST_F(HostThreads, AChildSettingOneOf200EventsWakesItsSubscriber) {
    Sink sink;
    CHostThread host(u"Global", 0x160);
    std::vector<std::unique_ptr<CEventSubscriber>> subscribers;
    {
        HsmLockGuard held;
        // 200 is well above the 64 handles that Win32 allows in one WaitForMultipleObjects call.
        // The index is also the event argument, so a hit tells which subscriber was woken.
        for (int i = 0; i < 200; ++i) {
            subscribers.push_back(std::make_unique<CEventSubscriber>(eventName(i).c_str(), &sink, &kHit, i));
            ASSERT_TRUE(subscribers.back()->valid());
            host.AddSubscriber(subscribers.back().get());
        }
    }
    ASSERT_TRUE(host.Start());
    PeerProcess one(PEER_PROGRAM, {"set:hostev137"});
    // The peer prints DONE after its sets, so from here on the wait is for the host alone.
    ASSERT_EQ(one.line(5000), "DONE");
    ASSERT_TRUE(sink.waitForEvent(1, 137));
    // Two events set by one process, one near the start of the list and one at its very end.
    PeerProcess two(PEER_PROGRAM, {"set:hostev3", "set:hostev199"});
    ASSERT_EQ(two.line(5000), "DONE");
    ASSERT_TRUE(sink.waitForEvent(1, 3));
    ASSERT_TRUE(sink.waitForEvent(1, 199));
    {
        HsmLockGuard held;
        EXPECT_EQ(host.count(), 200);
        EXPECT_EQ(sink.seen.size(), 3u);  // each Notify reset its event
    }
    // The host thread has to be gone before the subscribers it waits on are destroyed.
    stop(host);
    HsmLockGuard held;
    subscribers.clear();
}

TEST_F(HostThreads, AKilledChildDeliversClientTerminated) {
    Sink sink;
    CHostThread host(u"Global", 0x160);
    ASSERT_TRUE(host.Start());
    PeerProcess child(PEER_PROGRAM, {"wait"});
    // READY shows that the child is up before its process id is handed to the monitor.
    ASSERT_EQ(child.line(5000), "READY");
    CProcessMonitor monitor(&sink, &kClientTerminated);
    {
        HsmLockGuard held;
        ASSERT_EQ(monitor.Start(static_cast<DWORD>(child.pid()), &host), S_OK);
    }
    // A living process must not trigger the event; without this check a monitor that fires at once
    // would pass.
    Sleep(50);
    EXPECT_TRUE(sink.snapshot().empty());
    child.kill();
    ASSERT_TRUE(sink.waitForEvent(8, 0));
    {
        HsmLockGuard held;
        EXPECT_EQ(monitor.handle(), nullptr);  // it stopped watching
        // The monitor can be started again after it has stopped by itself. This id belongs to no
        // process, so the start fails and the id is logged in hex.
        EXPECT_EQ(monitor.Start(0x7FFFFFF0, &host), E_FAIL);
    }
    EXPECT_TRUE(logged("Cannot monitor processId 0x7FFFFFF0"));
    stop(host);
}

// A subscriber whose event never resets.
class Sticky final : public CSubscriber {
public:
    Sticky() {
        // Manual-reset and created signalled, and Notify does not reset it, so the handle is ready
        // at each wait of the host.
        handle_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    }
    ~Sticky() override {
        // Leaves the host's list before the handle is closed, so the host does not wait on a
        // closed handle.
        Unlink();
        CloseHandle(handle_);
    }
    void Notify() override { ++notified; }
    int notified = 0;
};

TEST_F(HostThreads, AHandleKeptSignalledDoesNotStarveTheOthers) {
    Sink sink;
    CHostThread host(u"Busy", 0x160);
    Sticky sticky;
    std::vector<std::unique_ptr<CEventSubscriber>> others;
    {
        HsmLockGuard held;
        // Added ahead of the others, so a host that served just the first ready handle would never
        // get to them.
        host.AddSubscriber(&sticky);
        for (int i = 0; i < 3; ++i) {
            others.push_back(std::make_unique<CEventSubscriber>(eventName(i).c_str(), &sink, &kHit, i));
            host.AddSubscriber(others.back().get());
        }
    }
    ASSERT_TRUE(host.Start());
    for (int i = 0; i < 3; ++i) {
        HANDLE e = CreateEventW(nullptr, TRUE, FALSE, eventName(i).c_str());
        SetEvent(e);
        // Closes the test's own handle; the subscriber keeps the event alive through its own.
        CloseHandle(e);
        EXPECT_TRUE(sink.waitForEvent(1, static_cast<HsmArg>(i))) << i;
    }
    stop(host);
    // Shows that the sticky handle really was served and competed with the others. The plain int
    // can be read here because the host thread has ended.
    EXPECT_GT(sticky.notified, 0);
    HsmLockGuard held;
    others.clear();
}

// A threaded machine that moves itself to a second host on its first event.
const EventDescriptor kGo{1, u"GO"}, kMoved{2, u"MOVED"};
int moverHandler(CHsm& m, DWORD e, HsmArg a);
const StateDescriptor kMoverTop{nullptr, moverHandler, nullptr, nullptr, nullptr, u"MoverTop"};
// The thread ids are written by the handler and read by the test under the HSM lock. A default id
// means that the event has not arrived yet.
class Mover : public CHsm {
public:
    explicit Mover(CHostThread* to) : CHsm(&kMoverTop, false, u"Mover", 0x160, true), to_(to) {}
    CHostThread* to_;
    std::thread::id goThread, movedThread;
};
int moverHandler(CHsm& m, DWORD e, HsmArg) {
    Mover& mover = static_cast<Mover&>(m);
    if (e == 1) {
        mover.goThread = std::this_thread::get_id();
        // Runs on the old host's thread while it is still delivering GO. MOVED then comes from the
        // new host, which the second thread id records.
        m.Attach(mover.to_, &kMoved);
    } else {
        mover.movedThread = std::this_thread::get_id();
    }
    return 0;
}

TEST_F(HostThreads, AHandedOverSubscriberLeavesItsOldHost) {
    CHostThread a(u"HostA", 0x160), b(u"HostB", 0x160);
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    auto mover = std::make_unique<Mover>(&b);
    {
        HsmLockGuard held;
        mover->Start();
        mover->Attach(&a, &kGo);
    }
    bool moved = false;
    for (int i = 0; i < 500 && !moved; ++i) {
        Sleep(10);
        // The guard lasts to the end of one pass, so the Sleep at the top of the next runs without
        // the lock.
        HsmLockGuard held;
        moved = mover->movedThread != std::thread::id();
    }
    ASSERT_TRUE(moved);
    // Arrival at HostB does not mean that HostA has already dropped its entry, so its removal
    // record is awaited before the counts are compared.
    bool removed = false;
    // Up to 10 s: the record reaches the event log late on a loaded machine.
    for (int i = 0; i < 1000 && !removed; ++i) {
        removed = logged("CHostThread HostA removed 1 subscribers, count=0");
        if (!removed) Sleep(10);
    }
    EXPECT_TRUE(removed);
    {
        HsmLockGuard held;
        EXPECT_NE(mover->goThread, mover->movedThread);
        EXPECT_EQ(a.count(), 0);
        EXPECT_EQ(b.count(), 1);
    }
    {
        HsmLockGuard held;
        mover.reset();  // its subscriber goes at HostB's next wake
    }
    stop(a);
    stop(b);
}

TEST_F(HostThreads, StopEndsAnIdleHost) {
    CHostThread host(u"Idle", 0x160);
    ASSERT_TRUE(host.Start());
    // Waits up to 1 s for the thread to start, so that Stop meets a running host with nothing to
    // wait for, not one that is still starting.
    for (int i = 0; i < 100 && !logged("CHostThread Idle thread entry"); ++i) Sleep(10);
    stop(host);
    EXPECT_FALSE(host.running());
    EXPECT_TRUE(logged("CHostThread Idle thread exit"));
}

}  // namespace
}  // namespace broker::test
