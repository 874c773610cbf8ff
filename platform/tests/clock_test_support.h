// Helpers of the device-clock tests: the clock peer (clock_peer.cpp) as a
// real process, and a bounded wait until the device's sleepers are there.
#pragma once

#include "tvr/platform/device_clock.h"
#include "tvr/platform/testing/peer_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

}  // namespace clocktest
