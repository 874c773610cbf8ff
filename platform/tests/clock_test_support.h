// Helpers of the device-clock tests: the clock peer (clock_peer.cpp) as a
// real process, a bounded wait until the device's sleepers are there, and
// a walk of many waiting peers through their deadlines.
#pragma once

#include "object_test_support.h"
#include "tvr/platform/device_clock.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/peer_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace clocktest {

// Every real-time wait of the tests is bounded by this; a correct run never
// reaches it.
inline constexpr int kBoundMs = 20000;

// One report line of the peer: "<word> <a> [<b>]".
struct Report {
    std::string word;
    unsigned long a = 0;
    unsigned long b = 0;
};

inline Report parse(const std::string& line) {
    Report r;
    std::istringstream in(line);
    in >> r.word >> r.a >> r.b;
    return r;
}

class ClockPeer : public tvr::plat::testing::PeerProcess {
public:
    explicit ClockPeer(std::vector<std::string> args, std::vector<std::string> env = {})
        : PeerProcess(TVR_CLOCK_PEER, std::move(args), std::move(env)) {}
    Report next(int timeoutMs = kBoundMs) { return parse(line(timeoutMs)); }
};

// The pids of the threads asleep on the device clock.
inline std::vector<DWORD> sleeperPids() {
    std::vector<DWORD> pids;
    for (const auto& s : tvr::plat::deviceClockStatus().sleepers) pids.push_back(s.pid);
    return pids;
}

inline bool sleeping(DWORD pid) {
    for (DWORD p : sleeperPids())
        if (p == pid) return true;
    return false;
}

// Waits (real time, bounded) until every one of the pids sleeps on the clock.
inline bool awaitSleepers(const std::vector<DWORD>& pids) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (std::chrono::steady_clock::now() < until) {
        bool all = true;
        for (DWORD pid : pids) all = all && sleeping(pid);
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// What happens to one peer: it waits `timeoutMs` on its event; at
// `actAtMs` (virtual, from the start) the test sets the event or kills the
// peer, else it times out at its deadline.
struct Waiter {
    DWORD timeoutMs;
    enum { TimesOut, SetEarly, Killed } fate = TimesOut;
    DWORD actAtMs = 0;
};

// Starts one peer per waiter, all asleep on the same tick, then walks the
// clock: a millisecond short of each deadline every pending peer still
// sleeps, at the deadline exactly the due peer wakes with WAIT_TIMEOUT and
// reads its deadline as the tick.
// `advance` moves the device clock on by its argument (in this process or
// through tvrclock).
inline void walkDeadlines(const std::function<void(std::uint64_t)>& advance, const std::vector<Waiter>& waiters) {
    objtest::Handle never(CreateEventW(nullptr, TRUE, FALSE, u"Never"));
    objtest::Handle setMe(CreateEventW(nullptr, TRUE, FALSE, u"SetMe"));
    const DWORD base = tvr::plat::deviceClockStatus().tick;
    std::vector<std::unique_ptr<ClockPeer>> peers;
    std::vector<DWORD> pids;
    for (const Waiter& w : waiters) {
        const char* ev = w.fate == Waiter::SetEarly ? "SetMe" : "Never";
        peers.push_back(std::make_unique<ClockPeer>(std::vector<std::string>{"wait", ev, std::to_string(w.timeoutMs)}));
        ASSERT_TRUE(peers.back()->started());
        pids.push_back(static_cast<DWORD>(peers.back()->pid()));
        const Report start = peers.back()->next();
        ASSERT_EQ(start.word, "start");
        EXPECT_EQ(start.a, base);  // the clock stands still until advanced
    }
    ASSERT_TRUE(awaitSleepers(pids));

    std::vector<std::size_t> order(waiters.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto when = [&](std::size_t i) { return waiters[i].fate == Waiter::TimesOut ? waiters[i].timeoutMs : waiters[i].actAtMs; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return when(a) < when(b); });

    std::vector<bool> done(waiters.size(), false);
    std::uint64_t elapsed = 0;
    for (std::size_t i : order) {
        SCOPED_TRACE("waiter " + std::to_string(i) + ", timeout " + std::to_string(waiters[i].timeoutMs));
        const DWORD at = when(i);
        if (at - 1 > elapsed) {
            advance(at - 1 - elapsed);
            elapsed = at - 1;
            for (std::size_t k = 0; k < waiters.size(); ++k) {
                if (!done[k]) {
                    EXPECT_TRUE(sleeping(pids[k])) << "peer " << k << " woke early";
                }
            }
        }
        advance(at - elapsed);
        elapsed = at;
        switch (waiters[i].fate) {
        case Waiter::TimesOut: {
            const Report end = peers[i]->next();
            EXPECT_EQ(end.word, "end");
            EXPECT_EQ(end.a, WAIT_TIMEOUT);
            EXPECT_EQ(end.b, static_cast<DWORD>(base + at));
            break;
        }
        case Waiter::SetEarly: {
            ASSERT_TRUE(SetEvent(setMe.get()));
            const Report end = peers[i]->next();
            EXPECT_EQ(end.word, "end");
            EXPECT_EQ(end.a, WAIT_OBJECT_0);
            EXPECT_EQ(end.b, static_cast<DWORD>(base + at));
            break;
        }
        case Waiter::Killed:
            peers[i]->kill();
            EXPECT_FALSE(sleeping(pids[i])) << "a killed sleeper was left behind";
            for (const auto& f : std::filesystem::directory_iterator(
                     tvr::plat::locateDeviceRoot() / "run" / "clock.wake"))
                EXPECT_NE(f.path().filename().string().rfind(std::to_string(pids[i]) + ".", 0), 0u)
                    << "its wake FIFO was left behind";
            break;
        }
        done[i] = true;
        if (waiters[i].fate != Waiter::Killed) {
            EXPECT_EQ(peers[i]->wait(kBoundMs), 0);
        }
    }
    EXPECT_TRUE(sleeperPids().empty());
}

}  // namespace clocktest
