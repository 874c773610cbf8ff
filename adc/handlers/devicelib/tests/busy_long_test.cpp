// The busy-count frame's real destruction wait of 10 000 ms: a call that
// never returns makes the wait run out, log the time-out and go on. With
// TVR_LONG_TESTS=bounded the device root runs on virtual time and the test
// moves the clock across the deadline (one millisecond short of it first);
// otherwise the wait runs on the host clock.
#include "DeviceBusyCount.h"

#include "devicelib_fixture.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device_clock.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace devicelib::test {
namespace {

constexpr DWORD kTimeoutCode = 0xC1620001;
constexpr char kTimeoutText[] = "TestDH: Thread exit error in ~TestDH";

bool bounded() {
    const char* v = std::getenv("TVR_LONG_TESTS");
    return v != nullptr && std::string(v) == "bounded";
}

using BusyFrameLong = DeviceLibFixture;

TEST_F(BusyFrameLong, TheTenSecondWaitRunsOutLogsAndGoesOn) {
    std::optional<tvr::plat::DeviceTestClock> clock;
    if (bounded()) clock.emplace();
    DeviceBusyCount frame;  // the handlers' wait
    std::atomic<bool> entered{false}, release{false}, done{false};
    std::thread stuck([&] {
        BusyCall call(frame);
        entered = true;
        while (!release) Sleep(5);
    });
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const DWORD start = GetTickCount();
    bool waitResult = true;
    std::thread destroying([&] {
        waitResult = frame.releaseAndWait(kTimeoutCode, kTimeoutText);
        done = true;
    });
    if (clock) {
        // The stuck thread sleeps on the virtual clock too: wait until the
        // destruction wait is among the sleepers, with its whole length.
        bool waiting = false;
        for (int i = 0; i < 5000 && !waiting; ++i) {
            for (const auto& s : clock->sleepers()) waiting = waiting || s.timeoutMs == kBusyWaitMs;
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(waiting);
        clock->advance(kBusyWaitMs - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done);
        clock->advance(1);
    }
    destroying.join();
    const DWORD waited = GetTickCount() - start;
    EXPECT_FALSE(waitResult);
    EXPECT_GE(waited, kBusyWaitMs);
    EXPECT_TRUE(loggedText(kTimeoutText));
    release = true;
    if (clock) clock->advance(10);
    stuck.join();
    EXPECT_EQ(frame.count(), 0);
}

}  // namespace
}  // namespace devicelib::test
