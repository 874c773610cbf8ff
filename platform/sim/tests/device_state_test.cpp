// The simulated device's state store and journals: what a process that dies
// mid-change, an oversized change and a cleared journal leave behind.
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/device_state.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace {

using namespace tvr::sim;

// Runs f in a forked child and returns how the child ended.
template <typename F>
int inChild(F&& f) {
    const pid_t child = ::fork();
    if (child == 0) {
        f();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(DeviceState, AProcessKilledMidChangeLeavesTheLastWholeStoreAndNoLock) {
    tvr::plat::testing::ScopedDeviceRoot root;
    setStateValue("led.4", "1 0 0 0 0 0");
    const int status = inChild([] {
        updateState([](StateMap& m) {
            m["led.4"] = "half written";
            ::raise(SIGKILL);  // dies holding the store's lock
        });
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    // Bounded: a lock left held would hang the next change for ever.
    auto next = std::async(std::launch::async, [] {
        const auto before = stateValue("led.4");
        setStateValue("led.5", "0 0 0 0 0 0");
        return before;
    });
    if (next.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the store stayed locked after its holder died";
        std::_Exit(1);
    }
    EXPECT_EQ(next.get(), "1 0 0 0 0 0");
    EXPECT_EQ(readState(), (StateMap{{"led.4", "1 0 0 0 0 0"}, {"led.5", "0 0 0 0 0 0"}}));
}

TEST(DeviceState, ChangesFromAnotherProcessAreSeenAndAnOversizedOneChangesNothing) {
    tvr::plat::testing::ScopedDeviceRoot root;
    setStateValue("beep.volume", "2");
    ASSERT_EQ(inChild([] { setStateValue("display.contrast", "5"); }), 0);
    EXPECT_EQ(stateValue("display.contrast"), "5");
    setStateValue("huge", std::string(300 * 1024, 'x'));
    EXPECT_EQ(stateValue("huge"), std::nullopt);
    EXPECT_EQ(readState(), (StateMap{{"beep.volume", "2"}, {"display.contrast", "5"}}));
}

TEST(DeviceState, AJournalClearedByAnotherProcessKeepsTakingLines) {
    tvr::plat::testing::ScopedDeviceRoot root;
    appendJournal("led", "first");
    ASSERT_EQ(inChild([] { clearJournal("led"); }), 0);
    EXPECT_TRUE(readJournal("led").empty());
    appendJournal("led", "second");
    EXPECT_EQ(readJournal("led"), std::vector<std::string>{"second"});
    clearJournal("never written");
    EXPECT_TRUE(readJournal("never written").empty());
}

}  // namespace
