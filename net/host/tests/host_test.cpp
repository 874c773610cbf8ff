// TVRNetwork as the device runs it: started on a test device root over the
// init manager's test members, stopped with `wintool post NXLMAIN
// WM_CLOSE`, killed; the long waits on the device clock.
#include "initmgr_fixture.h"

#include "tvr/platform/device_clock.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/window.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tvr::initmgr::test {
namespace {

using tvr::plat::testing::PeerProcess;

// Runs the host program as a separate process and judges it from outside: by the steps recorded
// for the members, its window, its mutex and its exit code.
class HostTest : public InitMgrFixture {
protected:
    void SetUp() override {
        InitMgrFixture::SetUp();
        setAdvancedMembers(0, 1, 0);  // members 0, 1 and 4
    }
    void TearDown() override {
        // A failed ASSERT can leave a host running; it is killed before the clock goes and the
        // base class cleans up.
        for (auto& p : hosts_)
            if (p && !p->poll()) p->kill();
        hosts_.clear();
        clock_.reset();
        InitMgrFixture::TearDown();
    }

    // The reference stays valid when a later start() grows the vector, because the vector holds
    // pointers; it ends with the clear() in TearDown.
    PeerProcess& start() {
        hosts_.push_back(std::make_unique<PeerProcess>(TVRNETWORK_PROGRAM, std::vector<std::string>{}));
        return *hosts_.back();
    }
    static int wintool(std::vector<std::string> args) {
        PeerProcess tool(WINTOOL_PROGRAM, std::move(args));
        return tool.wait();
    }
    // Waits for `done`, moving the device clock when the test runs on it.
    bool waitFor(const std::function<bool()>& done) {
        // A host sleeping on the device clock would not wake by itself, so the callback moves that
        // clock while the test waits.
        return InitMgrFixture::waitFor(done, [this] {
            if (clock_) clock_->runUntilIdle(200);
        });
    }
    // Brought up: the last member took the last step of the second pass.
    bool up(E_SS_ID last = SS_ID_DOVRANT) {
        // The window alone proves little, since the host creates it before the first pass. A
        // bring-up sends 1, 3, 4, 5, 6, 8, 7, so a recorded step 7 means this member has had them
        // all.
        return waitFor([&] {
            const auto steps = stepsOf(last);
            return std::count(steps.begin(), steps.end(), IS_READY_CHECK) >= 1 &&
                   FindWindowW(u"NXLMAIN", nullptr) != nullptr;
        });
    }
    std::optional<int> exited(PeerProcess& host) {
        // A timeout gives nullopt, which equals no exit code, so a hung host fails the caller's
        // comparison.
        if (!waitFor([&] { return host.poll(); })) return std::nullopt;
        return host.exitCode();
    }

    std::vector<std::unique_ptr<PeerProcess>> hosts_;
    std::optional<tvr::plat::DeviceTestClock> clock_;
    // Identifiers 4, 1, 0: the order in which a back-down step reaches the members.
    const std::vector<E_SS_ID> descending_{SS_ID_DOVRANT, SS_ID_CFG_AGENT, SS_ID_CFG_MGR};
};

TEST_F(HostTest, CloseFromAnotherProcessTakesTheMembersDownAndExitsZero) {
    PeerProcess& host = start();
    ASSERT_TRUE(up());
    EXPECT_EQ(wintool({"windows"}) , 0);
    // Drops the bring-up's steps, so the lists below hold the back-down alone.
    TVRClearEventLog();
    ASSERT_EQ(wintool({"post", "NXLMAIN", "WM_CLOSE"}), 0);
    EXPECT_EQ(exited(host), 0);
    EXPECT_EQ(stepsSent(), (std::vector<DWORD>{9, 10, 19, 20, 21, 22, 23, 24}));
    for (DWORD step : {9u, 10u, 19u, 20u, 21u, 22u, 23u, 24u}) EXPECT_EQ(reached(step), descending_) << step;
    EXPECT_EQ(FindWindowW(u"NXLMAIN", nullptr), nullptr);
}

TEST_F(HostTest, ASecondInstanceExitsOneAndTheFirstRunsOn) {
    PeerProcess& first = start();
    ASSERT_TRUE(up());
    TVRClearEventLog();
    PeerProcess& second = start();
    // The second host finds the mutex in place and returns 1 before it creates a CInitMgr, so no
    // step is sent.
    EXPECT_EQ(exited(second), 1);
    EXPECT_TRUE(received().empty()) << "the second instance reached the members";
    // Messages the window does not know are ignored.
    EXPECT_EQ(wintool({"post", "NXLMAIN", "WM_USER+77", "1", "2"}), 0);
    EXPECT_EQ(wintool({"post", "NXLMAIN", "0x7FFF"}), 0);
    EXPECT_FALSE(first.poll());
    EXPECT_NE(FindWindowW(u"NXLMAIN", nullptr), nullptr);
    ASSERT_EQ(wintool({"post", "NXLMAIN", "WM_CLOSE"}), 0);
    EXPECT_EQ(exited(first), 0);
}

TEST_F(HostTest, WithoutTheAgentOnlyDovrantComesUpInTheSecondPass) {
    // Replaces the choice made in SetUp; it must come before start(), because the host loads its
    // members while starting.
    setAdvancedMembers(0, 0, 1);
    PeerProcess& host = start();
    ASSERT_TRUE(up());
    EXPECT_TRUE(stepsOf(SS_ID_CFG_AGENT).empty());
    EXPECT_EQ(stepsOf(SS_ID_DOVRANT), (std::vector<DWORD>{1, 3, 4, 5, 6, 8, 7}));
    // The configuration manager came up in the first pass and is only
    // identified in the second.
    EXPECT_EQ(stepsOf(SS_ID_CFG_MGR), (std::vector<DWORD>{1, 3, 4, 5, 6, 8, 7, 1}));
    ASSERT_EQ(wintool({"post", "NXLMAIN", "WM_CLOSE"}), 0);
    EXPECT_EQ(exited(host), 0);
}

TEST_F(HostTest, AMemberFailingStepFourEndsTheProgramWithItsStatus) {
    script(SS_ID_DOVRANT, u"FailStep", IS_LOAD);
    script(SS_ID_DOVRANT, u"FailStatus", NXL_LOAD_FAILED);
    PeerProcess& host = start();
    // The failed start posts WM_CLOSE, and main returns the start's status (5 here) in preference
    // to the back-down's.
    EXPECT_EQ(exited(host), static_cast<int>(NXL_LOAD_FAILED));
    const auto dovrant = stepsOf(SS_ID_DOVRANT);
    EXPECT_EQ(std::count(dovrant.begin(), dovrant.end(), IS_IDENTIFY + 4), 0) << "step 5 after the failure";
    // The back-down still runs from its first step to its last for all three members, including
    // the one that failed to load.
    for (DWORD step : {9u, 24u}) EXPECT_EQ(reached(step), descending_) << step;
}

TEST_F(HostTest, AKilledHostLeavesItsMutexAbandonedAndTheNextStartRuns) {
    PeerProcess& host = start();
    ASSERT_TRUE(up());
    // Opened before the kill so that the mutex object outlives its owner; otherwise it would
    // vanish with the host and could not be seen as abandoned.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"TvrNetworkMutex");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    host.kill();
    // WAIT_ABANDONED also makes this thread the owner, hence the release that follows.
    EXPECT_EQ(WaitForSingleObject(mutex, 20'000), WAIT_ABANDONED);
    ReleaseMutex(mutex);
    // This handle must be closed before the next start: while it is open, a new host gets
    // ERROR_ALREADY_EXISTS and exits with 1.
    CloseHandle(mutex);
    TVRClearEventLog();
    PeerProcess& next = start();
    ASSERT_TRUE(up());
    ASSERT_EQ(wintool({"post", "NXLMAIN", "WM_CLOSE"}), 0);
    EXPECT_EQ(exited(next), 0);
}

TEST_F(HostTest, ABusyMemberDuringTheExitGetsStatusThreeOnTheDeviceClock) {
    script(SS_ID_DOVRANT, u"BusyStep", IS_BUSY_TEST);
    // A count the retries cannot use up, so the member stays busy until the manager gives up.
    script(SS_ID_DOVRANT, u"BusyCount", 0xFFFFFFFF);
    clock_.emplace();
    const auto started = std::chrono::steady_clock::now();
    PeerProcess& host = start();
    ASSERT_TRUE(up());
    TVRClearEventLog();
    ASSERT_EQ(wintool({"post", "NXLMAIN", "WM_CLOSE"}), 0);
    const auto code = exited(host);
    ASSERT_TRUE(code.has_value()) << "TVRNetwork did not end on the device clock";
    RecordProperty("real_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - started)
                                                   .count()));
    // The start succeeded, so the exit code is the back-down's status: 1, not the member's busy
    // answer 3.
    EXPECT_EQ(*code, static_cast<int>(NXL_SEQ_FAILED));
    const auto tens = reached(IS_BUSY_TEST);
    EXPECT_EQ(std::count(tens.begin(), tens.end(), SS_ID_DOVRANT), 100);
    DWORD tick10 = 0, tick19 = 0;
    for (const auto& l : logged(IM_EV_STEP_TO_ALL)) {
        if (l.p1 == IS_BUSY_TEST) tick10 = l.tick;
        if (l.p1 == IS_DOWN_19) tick19 = l.tick;
    }
    // 100 tries over 10,000 ms make 100 ms a try on average; after that the back-down goes on to
    // step 19 regardless.
    EXPECT_EQ(tick19 - tick10, 10'000u);
    EXPECT_EQ(reached(IS_DOWN_LAST), descending_);
}

class RadioThreadTest : public HostTest {
protected:
    // The device's adapter table (the device description's lines).
    static void describeAdapters(const char* lines) {
        const auto ini = std::filesystem::path(std::getenv("TVR_DEVICE_ROOT")) / "sim" / "device.ini";
        std::filesystem::create_directories(ini.parent_path());
        // Replaces the whole description; the temporary stream closes at the end of the statement,
        // so the text is on disk before a host starts.
        std::ofstream(ini) << lines;
    }
    // The host's waits of 3000 ms on the device clock.
    std::size_t radioWaits(DWORD pid) {
        std::size_t n = 0;
        // 3000 must stay equal to kRadioWaitMs in the host, or the count is 0 whatever the thread
        // does.
        for (const auto& s : clock_->sleepers())
            if (s.pid == pid && s.timeoutMs == 3000) ++n;
        return n;
    }
};

TEST_F(RadioThreadTest, WithTheRadioItWaitsInPeriodsAndEndsAtOnceOnClose) {
    describeAdapters("Adapter1=PCI\\PRISM1\nAdapter1Index=2\nAdapter2=PCI\\RTL81391\nAdapter2Index=1\n");
    clock_.emplace();
    PeerProcess& host = start();
    ASSERT_TRUE(up());
    const DWORD pid = static_cast<DWORD>(host.pid());
    // The radio thread is started after the bring-up, so up() does not yet mean that it has
    // reached its wait.
    ASSERT_TRUE(waitFor([&] { return radioWaits(pid) == 1; }));
    clock_->advance(3000);
    // The advance times out the first wait; the thread loops and shows up again as one sleeper.
    ASSERT_TRUE(waitFor([&] { return radioWaits(pid) == 1; })) << "no second period";
    ASSERT_EQ(wintool({"post", "NXLMAIN", "WM_CLOSE"}), 0);
    // The back-down sets the stop event, which ends the thread's loop, and main joins the thread
    // before returning.
    EXPECT_EQ(exited(host), 0);
}

TEST_F(RadioThreadTest, WithEthernetOnlyItEndsAtOnce) {
    describeAdapters("Adapter1=PCI\\RTL81391\nAdapter1Index=1\n");
    clock_.emplace();
    PeerProcess& host = start();
    ASSERT_TRUE(up());
    const DWORD pid = static_cast<DWORD>(host.pid());
    // Gives the thread device time to reach a wait if it were going to; with no active PRISM
    // adapter it returns without one.
    clock_->runUntilIdle(1000);
    EXPECT_EQ(radioWaits(pid), 0u);
    ASSERT_EQ(wintool({"post", "NXLMAIN", "WM_CLOSE"}), 0);
    EXPECT_EQ(exited(host), 0);
}

}  // namespace
}  // namespace tvr::initmgr::test
