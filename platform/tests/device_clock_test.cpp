// Virtual time across real processes of one device root: waits and sleeps
// wake at their deadlines, in order, with their results, and nothing else.
#include "clock_test_support.h"
#include "object_test_support.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device_clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/platform/waitable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace clocktest;
using objtest::Handle;
using tvr::plat::ClockResult;
using tvr::plat::DeviceTestClock;
using tvr::plat::testing::ScopedDeviceRoot;

namespace {

// Each test gets a device root of its own, so clock state, named events and the platform log do
// not carry over. The root outlives the test body, so clocks and peers declared there end while it
// still exists.
class DeviceClock : public ::testing::Test {
protected:
    ScopedDeviceRoot root;
};

// A file that cannot be opened gives an empty string, so a search for a log line then fails the
// check instead of throwing.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(DeviceClock, TwoProcessesWakeEachAtItsOwnDeadline) {
    DeviceTestClock clock(1000);
    // The longer wait comes first on purpose: walkDeadlines sorts by time. The clock stops 9, 10,
    // 179999 and 180000 ms after its start, and the first peer must sleep through the second one's
    // wake-up.
    walkDeadlines([&](std::uint64_t ms) { clock.advance(ms); }, {{180000}, {10}});
}

TEST_F(DeviceClock, EightProcessesWakeInDeadlineOrderOneSetEarlyOneKilled) {
    DeviceTestClock clock(0x40000000);
    // An entry is the time-out, the fate and the time at which the test acts. The third peer could
    // wait 60000 ms but has its event set at 30000, and the sixth is killed at 15000. Things
    // therefore happen at 10, 2000, 10000, 15000, 22000, 30000, 110000 and 180000 ms.
    walkDeadlines([&](std::uint64_t ms) { clock.advance(ms); }, {{110000},
                          {10},
                          {60000, Waiter::SetEarly, 30000},
                          {2000},
                          {180000},
                          {120000, Waiter::Killed, 15000},
                          {22000},
                          {10000}});
}

TEST_F(DeviceClock, AProcessRunningBeforeTheSwitchFollowsItFromItsNextWait) {
    // Nothing sets this event, so a peer's wait on it can end only by its time-out. The other
    // tests use the name in the same way.
    Handle never(CreateEventW(nullptr, TRUE, FALSE, u"Never"));
    Handle go(CreateEventW(nullptr, TRUE, FALSE, u"Go"));
    ClockPeer peer({"after", "Go", "Never", "45000"});
    // Reading this line before the clock is made fixes the order: the peer is up and on host time
    // when the switch comes. Otherwise it might start under virtual time and prove nothing about
    // the switch.
    ASSERT_EQ(peer.next().word, "ready");  // it has read the host clock
    DeviceTestClock clock(0x12345678);
    ASSERT_TRUE(SetEvent(go.get()));
    const Report start = peer.next();
    EXPECT_EQ(start.a, 0x12345678u);
    // The peer prints its start line before it waits, so the line does not show that it sleeps
    // yet. If the clock moved too early, the 45000 ms would count from a later tick and the peer
    // would sleep past the expected one.
    ASSERT_TRUE(awaitSleepers({static_cast<DWORD>(peer.pid())}));
    clock.advance(44999);
    EXPECT_TRUE(sleeping(static_cast<DWORD>(peer.pid())));
    clock.advance(1);
    const Report end = peer.next();
    EXPECT_EQ(end.a, WAIT_TIMEOUT);
    EXPECT_EQ(end.b, 0x12345678u + 45000u);
}

TEST_F(DeviceClock, ARetryLadderOfElevenTwoSecondWaitsRunsThroughInOneAdvance) {
    Handle never(CreateEventW(nullptr, TRUE, FALSE, u"Never"));
    DeviceTestClock clock(5000);
    ClockPeer ladder({"ladder", "Never", "11", "2000"});
    const Report start = ladder.next();
    ASSERT_EQ(start.word, "start");
    ASSERT_TRUE(awaitSleepers({static_cast<DWORD>(ladder.pid())}));
    const auto t0 = std::chrono::steady_clock::now();
    // When this call begins, only the first of the eleven waits exists; each later one starts when
    // the one before it ends. To serve them all, advance has to stop at each deadline and let the
    // woken peer go back to sleep before it moves on.
    clock.advance(22000);
    const auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    DWORD last = start.a;
    for (int i = 1; i <= 11; ++i) {
        const Report step = ladder.next();
        EXPECT_EQ(step.word, "step");
        EXPECT_EQ(step.a, WAIT_TIMEOUT);
        // From a start of 5000 the first step reads 7000 and the last 27000. A clock that jumped
        // straight to its target would show 27000 in the first step already.
        EXPECT_EQ(step.b, start.a + 2000u * i);
        last = static_cast<DWORD>(step.b);
    }
    EXPECT_EQ(last - start.a, 22000u);
    EXPECT_EQ(ladder.wait(kBoundMs), 0);
    // On the host clock the ladder takes 22 s.
    std::cout << "[ ladder  ] 22000 virtual ms in " << realMs.count() << " real ms\n";
    // Half of the ladder's virtual time: wide enough for a slow machine, yet out of reach for
    // waits that really take 2 s each.
    EXPECT_LT(realMs.count(), 11000);
}

TEST_F(DeviceClock, RunUntilIdleFollowsALadderToItsEnd) {
    Handle never(CreateEventW(nullptr, TRUE, FALSE, u"Never"));
    DeviceTestClock clock(0);
    ClockPeer ladder({"ladder", "Never", "11", "2000"});
    ASSERT_EQ(ladder.next().word, "start");
    ASSERT_TRUE(awaitSleepers({static_cast<DWORD>(ladder.pid())}));
    // The caller gives no length here: the clock goes from deadline to deadline until nobody
    // sleeps, and the result is the distance covered, 11 * 2000.
    EXPECT_EQ(clock.runUntilIdle(), 22000u);
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(ladder.next().b, 2000u * i);
    EXPECT_EQ(ladder.wait(kBoundMs), 0);
    EXPECT_EQ(clock.tick(), 22000u);
    // Nothing left to wait for: the clock stays.
    EXPECT_EQ(clock.runUntilIdle(), 0u);
}

TEST_F(DeviceClock, LaddersOfSeveralProcessesInterleaveOnOneClock) {
    Handle never(CreateEventW(nullptr, TRUE, FALSE, u"Never"));
    DeviceTestClock clock(0);
    struct Ladder {
        unsigned steps;
        DWORD stepMs;
    };
    // The last one stops the clock at every millisecond of its 200.
    const Ladder ladders[] = {{11, 2000}, {7, 3000}, {5, 5000}, {30, 700}, {200, 1}};
    std::vector<std::unique_ptr<ClockPeer>> peers;
    std::vector<DWORD> pids;
    for (const Ladder& l : ladders) {
        peers.push_back(std::make_unique<ClockPeer>(
            std::vector<std::string>{"ladder", "Never", std::to_string(l.steps), std::to_string(l.stepMs)}));
        ASSERT_EQ(peers.back()->next().word, "start");
        pids.push_back(static_cast<DWORD>(peers.back()->pid()));
    }
    ASSERT_TRUE(awaitSleepers(pids));
    // The ladders last 22000, 21000, 25000, 21000 and 200 ms. The clock becomes idle when the
    // longest one ends.
    EXPECT_EQ(clock.runUntilIdle(), 25000u);
    for (std::size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(i);
        for (unsigned k = 1; k <= ladders[i].steps; ++k) {
            const Report step = peers[i]->next();
            EXPECT_EQ(step.a, WAIT_TIMEOUT);
            // All ladders start at tick 0, which stands still until the run begins. Step k
            // therefore ends at k times its own step length, whatever the others do: the third
            // step of 700 ms reads 2100.
            EXPECT_EQ(step.b, ladders[i].stepMs * k);
        }
        EXPECT_EQ(peers[i]->wait(kBoundMs), 0);
    }
}

TEST_F(DeviceClock, RunUntilIdleStopsAtItsLimit) {
    Handle never(CreateEventW(nullptr, TRUE, FALSE, u"Never"));
    DeviceTestClock clock(0);
    ClockPeer waiter({"wait", "Never", "90000"});
    ASSERT_EQ(waiter.next().word, "start");
    ASSERT_TRUE(awaitSleepers({static_cast<DWORD>(waiter.pid())}));
    // Not 0, so the 0 expected below must have been written by the call.
    std::uint64_t advanced = 1;
    // The only deadline, 90000, lies beyond the limit. The clock then does not move at all, not
    // even up to 60000, and the waiter sleeps on.
    EXPECT_EQ(tvr::plat::runDeviceClockUntilIdle(60000, &advanced), ClockResult::Bounded);
    EXPECT_EQ(advanced, 0u);
    EXPECT_TRUE(sleeping(static_cast<DWORD>(waiter.pid())));
    // The limit itself still counts: a deadline at exactly 90000 is reached.
    EXPECT_EQ(tvr::plat::runDeviceClockUntilIdle(90000, &advanced), ClockResult::Done);
    EXPECT_EQ(advanced, 90000u);
    EXPECT_EQ(waiter.next().a, WAIT_TIMEOUT);
}

TEST_F(DeviceClock, AWaitAcrossTheWrapKeepsItsLength) {
    Handle never(CreateEventW(nullptr, TRUE, FALSE, u"Never"));
    DeviceTestClock clock(0xFFFFFFFFu - 1999u);  // 2 s before the wrap
    ClockPeer waiter({"wait", "Never", "5000"});
    ClockPeer sleeper({"sleep", "5000"});
    const Report a = waiter.next();
    const Report b = sleeper.next();
    EXPECT_EQ(a.a, 0xFFFFF830u);
    EXPECT_EQ(b.a, 0xFFFFF830u);
    ASSERT_TRUE(awaitSleepers({static_cast<DWORD>(waiter.pid()), static_cast<DWORD>(sleeper.pid())}));
    clock.advance(4999);
    EXPECT_TRUE(sleeping(static_cast<DWORD>(waiter.pid())));
    EXPECT_TRUE(sleeping(static_cast<DWORD>(sleeper.pid())));
    clock.advance(1);
    for (ClockPeer* p : {&waiter, &sleeper}) {
        const Report end = p->next();
        EXPECT_EQ(end.b, 3000u);  // past the wrap
        // 2000 of the 5000 ms lie before the wrap and 3000 after it. The report holds unsigned
        // long values, so the cast is needed to take the difference in 32 bits, where 3000 -
        // 0xFFFFF830 is 5000.
        EXPECT_EQ(static_cast<DWORD>(end.b - a.a), 5000u);
    }
}

TEST_F(DeviceClock, ThreadsOfThisProcessWaitAndSleepOnIt) {
    DeviceTestClock clock(100);
    // Neither event is ever set, so all three threads wake by time alone. From the start tick of
    // 100 their deadlines are 3100 for the single wait, 5100 for the wait on both and 7100 for the
    // sleep.
    Handle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle other(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<DWORD> waited{0}, waitedAt{0}, sleptAt{0}, allResult{0};
    std::thread waiter([&] {
        waited = WaitForSingleObject(ev.get(), 3000);
        waitedAt = GetTickCount();
    });
    std::thread sleeper([&] {
        Sleep(7000);
        sleptAt = GetTickCount();
    });
    std::thread all([&] {
        HANDLE both[2] = {ev.get(), other.get()};
        allResult = WaitForMultipleObjects(2, both, TRUE, 5000);
    });
    const auto pid = static_cast<DWORD>(::getpid());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    // All three must be asleep before the first advance, because a thread that came late would
    // count its time-out from a later tick.
    while (clock.sleepers().size() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(clock.sleepers().size(), 3u);
    EXPECT_EQ(clock.sleepers().front().pid, pid);
    EXPECT_EQ(clock.sleepers().front().timeoutMs, 3000u);  // deadline order
    clock.advance(3000);
    // The join comes before the checks so that the thread has stored its result and its tick.
    waiter.join();
    EXPECT_EQ(waited.load(), WAIT_TIMEOUT);
    EXPECT_EQ(waitedAt.load(), 3100u);
    clock.advance(2000);
    all.join();
    EXPECT_EQ(allResult.load(), WAIT_TIMEOUT);
    // Brings the tick to 7099, one short of the last deadline, where only the sleeping thread may
    // be left.
    clock.advance(1999);
    EXPECT_EQ(clock.sleepers().size(), 1u);
    clock.advance(1);
    sleeper.join();
    EXPECT_EQ(sleptAt.load(), 7100u);
}

TEST_F(DeviceClock, AnObjectSignaledBeforeTheDeadlineAnswersAtOnce) {
    DeviceTestClock clock(0);
    Handle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle sem(CreateSemaphoreW(nullptr, 0, 1, nullptr));
    std::atomic<DWORD> result{0};
    std::thread waiter([&] {
        HANDLE h[2] = {ev.get(), sem.get()};
        result = WaitForMultipleObjects(2, h, FALSE, 60000);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (clock.sleepers().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The clock is never advanced in this test, so the release alone has to end the wait. The
    // semaphore is the second handle, hence WAIT_OBJECT_0 + 1.
    ASSERT_TRUE(ReleaseSemaphore(sem.get(), 1, nullptr));
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 1);
    // The tick has not moved, and the woken thread is no longer listed as a sleeper although its
    // deadline of 60000 was never reached.
    EXPECT_EQ(clock.tick(), 0u);
    EXPECT_TRUE(clock.sleepers().empty());
    // A zero time-out still only looks.
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_TIMEOUT);
}

TEST_F(DeviceClock, BackOnHostTimeAWaitKeepsWhatWasLeft) {
    Handle never(CreateEventW(nullptr, TRUE, FALSE, u"Never"));
    // Optional, because the peer has to start inside the block, under virtual time, but is read
    // after the block has ended that time.
    std::optional<ClockPeer> waiter;
    {
        DeviceTestClock clock(0);
        waiter.emplace(std::vector<std::string>{"wait", "Never", "100000"});
        ASSERT_EQ(waiter->next().word, "start");
        ASSERT_TRUE(awaitSleepers({static_cast<DWORD>(waiter->pid())}));
        clock.advance(99950);  // 50 ms left
    }
    EXPECT_FALSE(tvr::plat::deviceClockStatus().virtualTime);
    // The 50 ms left now pass in real time. A wait that began again with its full 100000 ms would
    // not report within the 20000 ms that next allows, so this line tells the two apart.
    const Report end = waiter->next();
    EXPECT_EQ(end.word, "end");
    EXPECT_EQ(end.a, WAIT_TIMEOUT);
}

TEST_F(DeviceClock, SwitchingAndAdvancingRefuseWhatTheyCannotDo) {
    // A fresh root runs on host time, which cannot be moved, so both calls answer NotVirtual.
    EXPECT_EQ(tvr::plat::advanceDeviceClock(10), ClockResult::NotVirtual);
    std::uint64_t advanced = 0;
    EXPECT_EQ(tvr::plat::runDeviceClockUntilIdle(10, &advanced), ClockResult::NotVirtual);
    DeviceTestClock clock(77);
    // One millisecond above the maximum is refused as a whole: the tick stays at 77 and is not cut
    // to the largest step.
    EXPECT_THROW(clock.advance(tvr::plat::kMaxClockAdvanceMs + 1), std::invalid_argument);
    EXPECT_EQ(clock.tick(), 77u);
    EXPECT_EQ(GetTickCount(), 77u);
    // Moving the tick keeps pending waits' remaining times.
    Handle never(CreateEventW(nullptr, TRUE, FALSE, u"Never"));
    ClockPeer waiter({"wait", "Never", "1000"});
    ASSERT_EQ(waiter.next().a, 77u);
    ASSERT_TRUE(awaitSleepers({static_cast<DWORD>(waiter.pid())}));
    // The pending wait was due at 1077. Its deadline has to move along with the tick; measured
    // against the old one, the new tick would be far past it and the peer would wake at once.
    ASSERT_EQ(tvr::plat::switchToVirtualTime(0xFFFFFF00u), ClockResult::Done);
    EXPECT_EQ(clock.tick(), 0xFFFFFF00u);
    // The waiter was rung to look at its moved deadline: it must sleep on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sleeping(static_cast<DWORD>(waiter.pid())));
    ASSERT_EQ(clock.sleepers().size(), 1u);
    EXPECT_EQ(clock.sleepers()[0].remainingMs, 1000u);
    clock.advance(1000);
    // 256 of the 1000 ms lead up to the wrap, and the other 744 are 0x2E8.
    EXPECT_EQ(waiter.next().b, 0x2E8u);  // 0xFFFFFF00 + 1000, wrapped
}

// A damaged shared clock state: every process keeps host time (no hang, a
// line in the platform log) until `host` writes a fresh one.
TEST_F(DeviceClock, ADamagedStateFallsBackToHostTimeUntilReplaced) {
    const auto clockFile = root.path() / "run" / "clock";
    const auto log = root.path() / "run" / "platform.log";
    struct Damage {
        const char* what;
        off_t at;
        std::uint32_t value;
    };
    // Each round overwrites four bytes at one offset and leaves the rest of the file intact, so
    // the damage has to be noticed from that value alone.
    const Damage damages[] = {{"magic", 0, 0xDEADBEEF}, {"mode", 8, 0x12345678}, {"virtual time", 28, 0xFFFFFFFF}};
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        ASSERT_EQ(tvr::plat::switchToVirtualTime(5), ClockResult::Done);
        ASSERT_EQ(GetTickCount(), 5u);
        const int fd = ::open(clockFile.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // This process has just read a good state, so the next GetTickCount has to look at the
        // state again and cannot rely on an earlier check.
        ASSERT_EQ(::pwrite(fd, &d.value, sizeof d.value, d.at), static_cast<ssize_t>(sizeof d.value));
        ::close(fd);

        const DWORD mine = GetTickCount();
        EXPECT_NE(mine, 5u);
        ClockPeer tick({"tick"});
        const Report r = tick.next();
        EXPECT_EQ(r.word, "tick");
        EXPECT_LT(static_cast<DWORD>(r.a - mine), 60000u);  // the host's tick, as here
        ClockPeer waiter({"wait", "Never", "30"});
        EXPECT_EQ(waiter.next().word, "start");
        EXPECT_EQ(waiter.next().a, WAIT_TIMEOUT);  // on host time, not forever
        EXPECT_NE(readFile(log).find("shared clock state is damaged"), std::string::npos);
        EXPECT_FALSE(tvr::plat::deviceClockStatus().usable);
        // Switching to virtual time does not repair the state but refuses. The switch to host time
        // below writes a fresh one, which lets the next round begin with a switch that works.
        EXPECT_EQ(tvr::plat::switchToVirtualTime(9), ClockResult::Unusable);

        ASSERT_EQ(tvr::plat::switchToHostTime(), ClockResult::Done);  // replaces it
        EXPECT_TRUE(tvr::plat::deviceClockStatus().usable);
        EXPECT_NE(readFile(log).find("replaced by a fresh one"), std::string::npos);
    }
    // Usable again, by every process.
    DeviceTestClock clock(42);
    ClockPeer tick({"tick"});
    EXPECT_EQ(tick.next().a, 42u);
}

TEST(DeviceClockFile, OfTheWrongSizeIsRefusedWithALogLine) {
    ScopedDeviceRoot root;
    // The bad file has to be there before a process first uses the clock of this root, so the test
    // makes the directory itself.
    std::filesystem::create_directories(root.path() / "run");
    {
        // The inner block closes the stream, so the 100 bytes are written out before the peer
        // starts.
        std::ofstream out(root.path() / "run" / "clock");
        out << std::string(100, 'x');
    }
    ClockPeer tick({"tick"});
    EXPECT_EQ(tick.next().word, "tick");
    // The peer still prints a tick and exits with 0: a clock file it cannot use does not stop a
    // process.
    EXPECT_EQ(tick.wait(kBoundMs), 0);
    EXPECT_FALSE(tvr::plat::deviceClockStatus().usable);
    EXPECT_EQ(tvr::plat::switchToVirtualTime(1), ClockResult::Unusable);
    std::ifstream in(root.path() / "run" / "platform.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("has the wrong size (100 bytes)"), std::string::npos) << log;
    // The switch to host time replaces the file here as well, after which virtual time can be
    // turned on.
    ASSERT_EQ(tvr::plat::switchToHostTime(), ClockResult::Done);
    ASSERT_EQ(tvr::plat::switchToVirtualTime(1), ClockResult::Done);
    EXPECT_EQ(GetTickCount(), 1u);
    // No DeviceTestClock is in use here that would switch back at its end, so the test does it
    // itself.
    EXPECT_EQ(tvr::plat::switchToHostTime(), ClockResult::Done);
}
