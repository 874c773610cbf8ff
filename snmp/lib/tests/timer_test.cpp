// The timer service on the device's virtual clock: the test moves the tick
// and watches the timer thread's waits, so nothing depends on real time
// (the bounds below only keep a broken build from hanging).
#include "snmp_test_support.h"

#include "tvr_Timer.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device_clock.h"
#include "tvr/platform/seh.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvr::snmp::test {
namespace {

// What the callbacks saw: a name and the tick of each call.
struct Log {
    // Guards calls: the callbacks append to it on the timer thread while the test thread reads it,
    // so each method below takes this lock.
    std::mutex m;
    std::vector<std::pair<std::string, DWORD>> calls;
    void add(const std::string& name) {
        std::lock_guard<std::mutex> hold(m);
        // The tick is the virtual clock's, which stands still between the test's advances, so a
        // test can compare it for equality.
        calls.emplace_back(name, GetTickCount());
    }
    std::size_t size() {
        std::lock_guard<std::mutex> hold(m);
        return calls.size();
    }
    // Returns a copy, so a test can index the calls without holding the lock while the timer
    // thread may still add more.
    std::vector<std::pair<std::string, DWORD>> copy() {
        std::lock_guard<std::mutex> hold(m);
        return calls;
    }
};

// The argument given to record. The log is borrowed, and timers keep a bare pointer to this
// struct, so tests declare both before the timers and they outlive them.
struct Named {
    Log* log;
    std::string name;
};

void record(void* argument) {
    auto* n = static_cast<Named*>(argument);
    n->log->add(n->name);
}

class SnmpTimer : public ::testing::Test {
protected:
    void SetUp() override { passTraceLines(); }

    // Until the timer thread waits with `left` ms to go on the clock.
    bool sleepingWith(tvr::plat::DeviceTestClock& clock, DWORD left) {
        // This limit runs on host time, because the virtual clock moves only when the test
        // advances it and could never end the loop.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            // The match is exact. Tests wait here before they advance, so the timer thread is
            // known to be waiting on the expected deadline and the next advance has one defined
            // effect.
            for (const auto& s : clock.sleepers())
                if (s.remainingMs == left) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Until the thread waits on no deadline (nothing queued).
    bool idle(tvr::plat::DeviceTestClock& clock) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (clock.sleepers().empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Polling stops once n calls are there, but the result demands exactly n, so a surplus call
    // fails the test as much as a missing one.
    bool calledTimes(Log& log, std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (log.size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return log.size() == n;
    }
};

TEST_F(SnmpTimer, OneShotFiresOnceAtItsTick) {
    tvr::plat::DeviceTestClock clock(1000);
    Log log;
    Named a{&log, "a"};
    tvr_Timer timer(tvr_Timer::ONE_SHOT, 100, record, &a);
    const ULONG id = timer.Start();
    EXPECT_EQ(id, timer.getId());
    // The due tick is the start tick plus the interval: 1000 + 100 = 1100.
    EXPECT_EQ(timer.getDue(), 1100u);
    ASSERT_TRUE(sleepingWith(clock, 100));
    // One short of the interval: at tick 1099 the wait has 1 ms left and nothing may have been
    // called.
    clock.advance(99);
    ASSERT_TRUE(sleepingWith(clock, 1));
    EXPECT_EQ(log.size(), 0u);
    clock.advance(1);
    ASSERT_TRUE(calledTimes(log, 1));
    ASSERT_TRUE(idle(clock));
    // With nothing queued, another 1000 ms must not bring a second call.
    clock.advance(1000);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(log.copy()[0].second, 1100u);
}

TEST_F(SnmpTimer, PeriodicReArmsFromItsCallUntilCancelled) {
    tvr::plat::DeviceTestClock clock(0);
    Log log;
    Named p{&log, "p"};
    tvr_Timer timer(tvr_Timer::PERIODIC, 50, record, &p);
    timer.Start();
    for (std::size_t n = 1; n <= 3; ++n) {
        // Each round waits for the re-armed 50 ms before advancing, so the calls land on 50, 100
        // and 150. Advancing earlier could move the clock before the timer is queued again and
        // shift the later ticks.
        ASSERT_TRUE(sleepingWith(clock, 50));
        clock.advance(50);
        ASSERT_TRUE(calledTimes(log, n));
    }
    // Waits until the timer is queued for tick 200, so that Cancel meets a waiting timer and not
    // one still in its third call.
    ASSERT_TRUE(sleepingWith(clock, 50));
    timer.Cancel();
    ASSERT_TRUE(idle(clock));
    clock.advance(500);
    EXPECT_EQ(log.size(), 3u);
    const auto calls = log.copy();
    EXPECT_EQ(calls[0].second, 50u);
    EXPECT_EQ(calls[1].second, 100u);
    EXPECT_EQ(calls[2].second, 150u);
}

TEST_F(SnmpTimer, CancelledWhileQueuedNeverCalls) {
    tvr::plat::DeviceTestClock clock(0);
    Log log;
    Named a{&log, "a"}, b{&log, "b"};
    tvr_Timer first(tvr_Timer::ONE_SHOT, 100, record, &a);
    tvr_Timer second(tvr_Timer::ONE_SHOT, 300, record, &b);
    first.Start();
    second.Start();
    ASSERT_TRUE(sleepingWith(clock, 100));
    tvr_Timer::CancelTimer(first.getId());  // the earliest: the thread waits for the next
    // The clock has not moved, so the remaining time goes from 100 straight to the second timer's
    // full 300.
    ASSERT_TRUE(sleepingWith(clock, 300));
    tvr_Timer::CancelTimer(987654);  // not queued: nothing changes
    // This one step passes both due ticks, 100 and 300, so a cancelled timer still in the queue
    // would show up as a second call.
    clock.advance(300);
    ASSERT_TRUE(calledTimes(log, 1));
    EXPECT_EQ(log.copy()[0].first, "b");
}

// A periodic timer that cancels itself from its callback is not re-armed.
struct SelfCancel {
    Log* log;
    ULONG id = 0;
};
void cancelSelf(void* argument) {
    auto* s = static_cast<SelfCancel*>(argument);
    s->log->add("self");
    tvr_Timer::Cancel(s->id);
}

TEST_F(SnmpTimer, CancelFromItsOwnCallback) {
    tvr::plat::DeviceTestClock clock(0);
    Log log;
    SelfCancel self{&log};
    tvr_Timer timer(tvr_Timer::PERIODIC, 20, cancelSelf, &self);
    // The id is already known before Start. It has to be stored first, because the callback reads
    // it on the timer thread.
    self.id = timer.getId();
    timer.Start();
    ASSERT_TRUE(sleepingWith(clock, 20));
    clock.advance(20);
    ASSERT_TRUE(calledTimes(log, 1));
    // An empty wait list after the call shows that the cancel made inside the callback stopped the
    // re-arm that a periodic timer otherwise gets.
    ASSERT_TRUE(idle(clock));
    clock.advance(200);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(SnmpTimer, EarliestFirstAndEqualTicksInStartOrder) {
    tvr::plat::DeviceTestClock clock(0);
    Log log;
    Named a{&log, "a"}, b{&log, "b"}, c{&log, "c"}, d{&log, "d"}, now{&log, "now"};
    tvr_Timer ta(tvr_Timer::ONE_SHOT, 300, record, &a);
    tvr_Timer tb(tvr_Timer::ONE_SHOT, 100, record, &b);
    tvr_Timer tc(tvr_Timer::ONE_SHOT, 200, record, &c);
    tvr_Timer td(tvr_Timer::ONE_SHOT, 200, record, &d);
    // Started in the order a, b, c, d with due ticks 300, 100, 200 and 200, so the start order
    // alone cannot give the expected result.
    ta.Start();
    tb.Start();
    tc.Start();
    td.Start();
    ASSERT_TRUE(sleepingWith(clock, 100));
    clock.advance(100);
    ASSERT_TRUE(calledTimes(log, 1));
    ASSERT_TRUE(sleepingWith(clock, 100));
    clock.advance(100);
    // The count goes from 1 to 3 in one step, since c and d are both due at tick 200.
    ASSERT_TRUE(calledTimes(log, 3));
    // Interval 0 is due at once.
    tvr_Timer(tvr_Timer::ONE_SHOT, 0, record, &now).Start();
    // The clock stays at 200 here, so the call needs no advance. The timer object was a temporary,
    // gone at the end of its statement, and its call is still expected.
    ASSERT_TRUE(calledTimes(log, 4));
    ASSERT_TRUE(sleepingWith(clock, 100));
    clock.advance(100);
    ASSERT_TRUE(calledTimes(log, 5));
    std::vector<std::string> order;
    for (const auto& call : log.copy()) order.push_back(call.first);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "d", "now", "a"}));
}

TEST_F(SnmpTimer, FiresOnceAtTheRightTickAcrossTheWrap) {
    // The start is 256 ticks before the 32-bit counter wraps, so 512 ms later it reads 0x100. A
    // plain comparison would take that due tick as long past and fire at once.
    tvr::plat::DeviceTestClock clock(0xFFFFFF00u);
    Log log;
    Named w{&log, "wrap"};
    tvr_Timer timer(tvr_Timer::ONE_SHOT, 512, record, &w);
    timer.Start();
    EXPECT_EQ(timer.getDue(), 0x100u);
    ASSERT_TRUE(sleepingWith(clock, 512));
    // The counter has now wrapped to 0xFF, one tick before the due one, and the call must still be
    // outstanding.
    clock.advance(511);
    ASSERT_TRUE(sleepingWith(clock, 1));
    EXPECT_EQ(log.size(), 0u);
    clock.advance(1);
    ASSERT_TRUE(calledTimes(log, 1));
    ASSERT_TRUE(idle(clock));
    EXPECT_EQ(log.copy()[0].second, 0x100u);
}

void throwing(void* argument) {
    // The argument is the Log itself, not a Named as in record. The call is logged before the
    // raise, since nothing after the raise runs.
    static_cast<Log*>(argument)->add("throw");
    RaiseException(0xE0001234, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

TEST_F(SnmpTimer, ACallbackThatThrowsDoesNotEndTheThread) {
    tvr::plat::DeviceTestClock clock(0);
    Log log;
    Named after{&log, "after"};
    tvr_Timer bad(tvr_Timer::ONE_SHOT, 10, throwing, &log);
    tvr_Timer good(tvr_Timer::ONE_SHOT, 20, record, &after);
    bad.Start();
    good.Start();
    ASSERT_TRUE(sleepingWith(clock, 10));
    clock.advance(10);
    ASSERT_TRUE(calledTimes(log, 1));
    // At tick 10 the second timer, due at 20, has 10 ms left. Seeing that wait proves that the
    // thread outlived the exception and went back to its queue.
    ASSERT_TRUE(sleepingWith(clock, 10));
    clock.advance(10);
    ASSERT_TRUE(calledTimes(log, 2));
    EXPECT_EQ(log.copy()[1].first, "after");
}

}  // namespace
}  // namespace tvr::snmp::test
