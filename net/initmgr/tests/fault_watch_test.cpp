// The fault watch and the command admission between threads, with the
// test members and the step hooks ordering the threads (no sleeps).
#include "initmgr_fixture.h"

#include "InitSeqTestHooks.h"

#include "tvr/platform/sync.h"
#include "tvr/platform/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tvr::initmgr::test {
namespace {

using tvr::initmgr::testing::StepPoint;

class FaultWatchTest : public InitMgrFixture {
protected:
    void SetUp() override {
        InitMgrFixture::SetUp();
        setAdvancedMembers(0, 1, 0);  // members 0, 1 and 4
        // Installed before the manager starts a watch, so the counters below catch the first list
        // too.
        tvr::initmgr::testing::setHooks(watchHooks({}));
    }
    // The watch's progress, seen through its hooks: lists built, faults
    // acted on, watches ended.
    tvr::initmgr::testing::Hooks watchHooks(
        std::function<void(StepPoint, E_INIT_STEP, tagIM_SEQ_CMD, int)> step) {
        // The counting hooks capture this fixture, which must therefore outlive the watches. Tests
        // that need their own step hook pass it through here to keep the counters going.
        tvr::initmgr::testing::Hooks hooks;
        hooks.step = std::move(step);
        hooks.watchList = [this](std::vector<HANDLE>&) { ++listed_; };
        hooks.faultActed = [this](int) { ++acted_; };
        hooks.watchEnded = [this](NXL_STATUS) { ++ended_; };
        return hooks;
    }
    std::atomic<int> listed_{0};
    std::atomic<int> acted_{0};
    std::atomic<int> ended_{0};
    // Order matters: the exit back-down and the end of the manager stop the watches, then the
    // hooks and their events go, and only then the base fixture is torn down.
    void TearDown() override {
        // The watches use the hooks until they end with the manager.
        if (mgr_) {
            mgr_->Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
            mgr_.reset();
        }
        closeHold();
        InitMgrFixture::TearDown();
        // A window has to be destroyed by the thread that created it, which here is the test's own
        // thread.
        if (window_ != nullptr) DestroyWindow(window_);
    }
    // What a member does to report: its fault record, then its event.
    void raiseFault(E_SS_ID member, t_NXL_SEVERITY severity, E_SS_ID target) {
        CInitClient* client = mgr().Row(rowOf(member)).client;
        ASSERT_NE(client, nullptr);
        // The record is filled before the event is set, because the watch wakes on the event and
        // then reads the record.
        ASSERT_TRUE(client->SetStatus(NXL_FLG_FAULT_RECORD | NXL_FLG_STATUS | NXL_FLG_ID | NXL_FLG_SEVERITY,
                                      severity == NXL_SEV_FAULT ? NXL_MEMBER_FAULT : NXL_SUCCESS, 0, target, 0,
                                      severity));
        ASSERT_TRUE(client->SetFaultEvent());
    }
    bool loggedCode(DWORD code) { return !logged(code).empty(); }
    // A host window of this thread, for the manager's WM_CLOSE.
    HWND hostWindow() {
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.lpszClassName = u"InitMgrTestHost";
        RegisterClassW(&c);
        window_ = CreateWindowExW(0, u"InitMgrTestHost", nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        return window_;
    }
    // Has to run on the thread that made the window, as messages are posted to that thread's
    // queue. The filter takes WM_CLOSE alone and leaves other messages.
    bool closeArrives() {
        MSG m{};
        return waitFor([&] { return PeekMessageW(&m, window_, WM_CLOSE, WM_CLOSE, PM_REMOVE) != 0; });
    }
    // Holds the first thread that reaches `step` of `command` (at the row
    // given, or any) until release(); held() waits for that thread.
    void holdAt(E_INIT_STEP step, tagIM_SEQ_CMD command, int row = -1) {
        // Both events are manual-reset. Once release() has set release_, later threads that reach
        // the same point pass straight through.
        atStep_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        tvr::initmgr::testing::setHooks(
            watchHooks([this, step, command, row](StepPoint point, E_INIT_STEP s, tagIM_SEQ_CMD c, int r) {
                if (point != StepPoint::Before || s != step || c != command) return;
                if (row != -1 && r != row) return;
                SetEvent(atStep_);
                WaitForSingleObject(release_, INFINITE);
            }));
    }
    // The time limit turns a step that is never reached into a failed test instead of a hang.
    bool held() { return WaitForSingleObject(atStep_, 30'000) == WAIT_OBJECT_0; }
    void release() { SetEvent(release_); }
    void closeHold() {
        // The step hook waits on these events, so it is taken away before they are closed.
        tvr::initmgr::testing::clearHooks();
        for (HANDLE* h : {&atStep_, &release_})
            if (*h != nullptr) CloseHandle(*h);
        atStep_ = release_ = nullptr;
    }

    HANDLE atStep_ = nullptr;
    HANDLE release_ = nullptr;
    HWND window_ = nullptr;
    const std::vector<E_SS_ID> ascending_{SS_ID_CFG_MGR, SS_ID_CFG_AGENT, SS_ID_DOVRANT};
};

TEST_F(FaultWatchTest, ARequestForTargetFourSendsStepTwentyEightToDovrantAlone) {
    ASSERT_EQ(bringUpAll(), NXL_SUCCESS);
    TVRClearEventLog();
    raiseFault(SS_ID_CFG_AGENT, NXL_SEV_REQUEST, SS_ID_DOVRANT);
    ASSERT_TRUE(waitFor([&] { return loggedCode(IM_EV_CONFIG_UPDATE); }));
    EXPECT_EQ(received(), (std::vector<Received>{{SS_ID_DOVRANT, IS_CONFIG_UPDATE, SS_ID_DOVRANT}}));
    EXPECT_EQ(logged(IM_EV_CONFIG_UPDATE)[0].p1, static_cast<DWORD>(SS_ID_DOVRANT));
    // The log entry alone does not show that the watch has finished with the request, so acted_ is
    // awaited before the record is read.
    ASSERT_TRUE(waitFor([&] { return acted_ == 1; }));
    const NXL_STATUS_REC* record = mgr().Row(rowOf(SS_ID_CFG_AGENT)).faultRecord;
    EXPECT_EQ(record->severity, NXL_SEV_INFO);
    EXPECT_EQ(record->id, SS_ID_NONE);
}

TEST_F(FaultWatchTest, AFaultEventClosedWhileWatchedLeavesTheWatchRunning) {
    ASSERT_EQ(bringUpAll(), NXL_SUCCESS);
    TVRClearEventLog();
    // Waits until the watch has built its list, so that the event closed next is one it is already
    // watching.
    ASSERT_TRUE(waitFor([&] { return listed_ == 1; }));
    mgr().Row(rowOf(SS_ID_DOVRANT)).client->CloseFaultEvent();
    raiseFault(SS_ID_CFG_AGENT, NXL_SEV_REQUEST, SS_ID_DOVRANT);
    ASSERT_TRUE(waitFor([&] { return loggedCode(IM_EV_CONFIG_UPDATE); }));
    EXPECT_EQ(reached(IS_CONFIG_UPDATE), (std::vector<E_SS_ID>{SS_ID_DOVRANT}));
    EXPECT_FALSE(loggedCode(IM_EV_FAULT_WATCH_ENDED));
}

TEST_F(FaultWatchTest, RequestsThatNameNoUpdateAreOnlyAcknowledged) {
    ASSERT_EQ(bringUpAll(), NXL_SUCCESS);
    struct Case {
        E_SS_ID from;
        E_SS_ID target;
    };
    // Target 0, an out-of-range target, and a member that may not ask.
    int n = 0;
    // acted_ keeps counting over the three rounds, hence the running n. Being acted on here means
    // that the record goes back to its defaults while no step is sent.
    for (const Case c : {Case{SS_ID_CFG_AGENT, SS_ID_CFG_MGR}, Case{SS_ID_CFG_AGENT, static_cast<E_SS_ID>(77)},
                         Case{SS_ID_DOVRANT, SS_ID_DOVRANT}}) {
        TVRClearEventLog();
        raiseFault(c.from, NXL_SEV_REQUEST, c.target);
        ++n;
        ASSERT_TRUE(waitFor([&] { return acted_ == n; })) << c.target;
        const NXL_STATUS_REC* record = mgr().Row(rowOf(c.from)).faultRecord;
        EXPECT_EQ(record->severity, NXL_SEV_INFO);
        EXPECT_EQ(record->id, SS_ID_NONE);
        EXPECT_TRUE(received().empty()) << c.target;
        EXPECT_FALSE(loggedCode(IM_EV_CONFIG_UPDATE));
    }
}

TEST_F(FaultWatchTest, SeverityFourClosesTheHostWindow) {
    HWND host = hostWindow();
    ASSERT_NE(host, nullptr);
    // The window is handed over here, since WM_CLOSE goes to the host given to Registrar.
    ASSERT_EQ(mgr().Registrar(host, nullptr, true, true)->status, NXL_SUCCESS);
    ASSERT_EQ(mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    TVRClearEventLog();
    raiseFault(SS_ID_DOVRANT, NXL_SEV_SHUTDOWN, SS_ID_NONE);
    EXPECT_TRUE(closeArrives());
    ASSERT_TRUE(waitFor([&] { return loggedCode(IM_EV_MEMBER_FAULT); }));
    EXPECT_EQ((logged(IM_EV_MEMBER_FAULT)[0].p1 >> 20) & 0xF, static_cast<DWORD>(SS_ID_DOVRANT));
    EXPECT_TRUE(received().empty()) << "a shutdown request runs no steps";
}

TEST_F(FaultWatchTest, SeverityTwoForcesAResetWithTheFaultingMemberLastAtStepNine) {
    ASSERT_EQ(bringUpAll(), NXL_SUCCESS);
    TVRClearEventLog();
    raiseFault(SS_ID_CFG_AGENT, NXL_SEV_FAULT, SS_ID_NONE);
    // The ready check is the last step of the bring-up half, so three members reached means the
    // reset has run through.
    ASSERT_TRUE(waitFor([&] { return reached(IS_READY_CHECK).size() == 3; }));
    // Steps 9 to 22 take the members down, and 1 to 7 bring them up again. Steps 23 and 24, which
    // end an exit back-down, and step 3 of a first bring-up are absent.
    EXPECT_EQ(stepsSent(), (std::vector<DWORD>{9, 10, 19, 20, 21, 22, 1, 4, 5, 6, 8, 7}));
    // Member 1 raised the fault and is moved behind the others: 4, 0, 1. The bring-up afterwards
    // goes in ascending order again.
    EXPECT_EQ(reached(IS_RESET_FAULT), (std::vector<E_SS_ID>{SS_ID_DOVRANT, SS_ID_CFG_MGR, SS_ID_CFG_AGENT}));
    EXPECT_EQ(reached(IS_READY_CHECK), ascending_);
    // The old watch ended, a new one took over: the next request is acted on.
    ASSERT_TRUE(waitFor([&] { return ended_ == 1 && listed_ == 2; }));
    EXPECT_EQ(mgr().Status().resetCount, 1u);
    TVRClearEventLog();
    raiseFault(SS_ID_CFG_AGENT, NXL_SEV_REQUEST, SS_ID_DOVRANT);
    EXPECT_TRUE(waitFor([&] { return loggedCode(IM_EV_CONFIG_UPDATE); }));
}

TEST_F(FaultWatchTest, AFailingForcedResetClosesTheHost) {
    HWND host = hostWindow();
    ASSERT_EQ(mgr().Registrar(host, nullptr, true, true)->status, NXL_SUCCESS);
    ASSERT_EQ(mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    // Set after the first bring-up has passed, so that step 5 fails in the bring-up half of the
    // forced reset, where the member gets this step next.
    script(SS_ID_DOVRANT, u"FailStep", IS_STEP_5);
    script(SS_ID_DOVRANT, u"FailStatus", NXL_OUT_OF_ORDER);
    TVRClearEventLog();
    raiseFault(SS_ID_CFG_AGENT, NXL_SEV_FAULT, SS_ID_NONE);
    EXPECT_TRUE(closeArrives());
    EXPECT_TRUE(waitFor([&] { return loggedCode(IM_EV_REPORT); }));
}

TEST_F(FaultWatchTest, AFaultDuringTheExitBackDownStartsNoReset) {
    ASSERT_EQ(bringUpAll(), NXL_SUCCESS);
    // For this question not ready is the answer that allows a reset, and SCA_REFUSE the one that
    // forbids it.
    EXPECT_EQ(mgr().SeqCmdReady(SCR_MAY_RESET, IM_CMD_NONE), SCA_NOT_READY);
    TVRClearEventLog();
    std::atomic<bool> raised{false};
    std::atomic<E_SC_ACTION> mayReset{SCA_GO};
    tvr::initmgr::testing::setHooks(watchHooks([&](StepPoint point, E_INIT_STEP step, tagIM_SEQ_CMD command, int) {
        // Step 9 goes to several rows and the hook runs for them in turn; the exchange lets the
        // fault be raised once.
        if (point == StepPoint::Before && step == IS_RESET_FAULT && command == IM_CMD_EXIT_BACK_DOWN &&
            !raised.exchange(true)) {
            mayReset = mgr().SeqCmdReady(SCR_MAY_RESET, IM_CMD_NONE);
            raiseFault(SS_ID_CFG_AGENT, NXL_SEV_FAULT, SS_ID_NONE);
        }
    }));
    EXPECT_EQ(mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    EXPECT_TRUE(raised);
    EXPECT_EQ(mayReset.load(), SCA_REFUSE);
    EXPECT_EQ(mgr().Status().resetCount, 0u);
    const auto steps = stepsSent();
    // Step 1 is sent by a bring-up and not by a back-down, so finding it would mean that a reset
    // had run.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), IS_IDENTIFY), 0) << "a reset brought members up";
}

TEST_F(FaultWatchTest, AnExitBackDownWaitsForTheRunningBringUpWhichStopsSending) {
    ASSERT_EQ(mgr().Registrar(nullptr, nullptr, true, true)->status, NXL_SUCCESS);
    holdAt(IS_LOAD, IM_CMD_BRING_UP, 0);
    std::thread bringUp([&] { mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE); });
    ASSERT_TRUE(held());
    std::thread exit([&] { mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE); });
    // The bring-up is released only when the exit is known to be waiting; otherwise it could
    // finish before the exit asked to enter.
    ASSERT_TRUE(waitFor([] {
        const auto s = tvr::initmgr::testing::admissionState();
        return s.state == IM_ADM_WAITING && s.pending == IM_CMD_EXIT_BACK_DOWN;
    }));
    release();
    bringUp.join();
    exit.join();
    // Step 4 reached every member (it was under way); 5 to 7 went nowhere;
    // then the whole back-down.
    EXPECT_EQ(stepsSent(), (std::vector<DWORD>{1, 3, 4, 5, 6, 8, 7, 9, 10, 19, 20, 21, 22, 23, 24}));
    // stepsSent() lists steps 5, 6, 8 and 7 as well, so it shows what the sequencer went through,
    // and reached() what arrived at the members.
    EXPECT_TRUE(reached(IS_STEP_5).empty());
    // All three got step 4 although the exit was waiting before row 0 was served: the bring-up
    // gives way between steps, not between rows.
    EXPECT_EQ(reached(IS_LOAD), ascending_);
    EXPECT_EQ(reached(IS_DOWN_LAST).size(), 3u);
    EXPECT_TRUE(loadList().empty());
}

TEST_F(FaultWatchTest, AnExitBackDownDisplacesAWaitingCommandAndRunsNext) {
    ASSERT_EQ(bringUpAll(), NXL_SUCCESS);
    TVRClearEventLog();
    // A: a single-step command held at its step.
    holdAt(IS_SINGLE_25, IM_CMD_SINGLE_STEP);
    std::thread a([&] { mgr().Sequencer(IM_CMD_SINGLE_STEP, IS_NONE, SS_ID_NONE); });
    ASSERT_TRUE(held());
    std::thread b([&] { mgr().Sequencer(IM_CMD_CONFIG_UPDATE, IS_NONE, SS_ID_DOVRANT); });
    // The update must be waiting before the exit starts, or the exit would find nobody to
    // displace.
    ASSERT_TRUE(waitFor([] { return tvr::initmgr::testing::admissionState().pending == IM_CMD_CONFIG_UPDATE; }));
    std::thread exit([&] { mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE); });
    // B notices it was displaced and returns while A still runs.
    b.join();
    EXPECT_EQ(tvr::initmgr::testing::admissionState().pending, IM_CMD_EXIT_BACK_DOWN);
    release();
    a.join();
    exit.join();
    EXPECT_TRUE(reached(IS_CONFIG_UPDATE).empty()) << "the displaced command sent a step";
    const auto steps = stepsSent();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), IS_SINGLE_25);
    EXPECT_EQ(steps.back(), IS_DOWN_LAST);
    EXPECT_TRUE(loadList().empty());
}

TEST_F(FaultWatchTest, TheTerminatingFlagReleasesAWaiterWithoutAStep) {
    ASSERT_EQ(bringUpAll(), NXL_SUCCESS);
    TVRClearEventLog();
    // Holding the reset back-down at its last step leaves time for the exit to start waiting
    // before the terminating flag is set.
    holdAt(IS_DOWN_LAST, IM_CMD_RESET_BACK_DOWN);
    // A full reset back-down sets the terminating flag at its end.
    std::thread reset([&] { mgr().Sequencer(IM_CMD_RESET_BACK_DOWN, IS_NONE, SS_ID_NONE); });
    ASSERT_TRUE(held());
    std::atomic<bool> returned{false};
    // Only the exit back-down waits behind a back-down.
    std::thread waiter([&] {
        mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
        returned = true;
    });
    ASSERT_TRUE(waitFor([] { return tvr::initmgr::testing::admissionState().state == IM_ADM_WAITING; }));
    release();
    reset.join();
    waiter.join();
    EXPECT_TRUE(returned);
    const auto steps = stepsSent();
    // One step 9 comes from the reset itself; a second would show that the exit had run instead of
    // being released.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), IS_RESET_FAULT), 1) << "the waiter sent a step";
    // The aborted state remains after both threads have gone: with the terminating flag set, the
    // rules answer later entries with an abort.
    EXPECT_EQ(tvr::initmgr::testing::admissionState().state, IM_ADM_ABORTED);
}

TEST_F(FaultWatchTest, SixtyFourWatchedEventsEndTheWatchWithNineteen) {
    auto hooks = watchHooks({});
    // Replaces the counting hook, so listed_ stays at 0 here. The list is filled to
    // MAXIMUM_WAIT_OBJECTS, 64, the most handles one WaitForMultipleObjects call accepts, and the
    // watch ends with 19 at exactly this count.
    hooks.watchList = [](std::vector<HANDLE>& list) {
        // The watch closes the handles of its list, these included.
        while (list.size() < MAXIMUM_WAIT_OBJECTS) list.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    };
    tvr::initmgr::testing::setHooks(hooks);
    // The watch's 19 becomes the status of the block the bring-up answers
    // with, perhaps before the bring-up has returned.
    const NXL_STATUS status = bringUpAll();
    EXPECT_TRUE(status == NXL_SUCCESS || status == NXL_TOO_MANY_EVENTS) << status;
    // The watch runs on its own thread, so its end is awaited before the result is read.
    ASSERT_TRUE(waitFor([&] { return ended_ == 1; }));
    ASSERT_TRUE(waitFor([&] { return loggedCode(IM_EV_FAULT_WATCH_ENDED); }));
    EXPECT_EQ(mgr().FaultWatchResult(), NXL_TOO_MANY_EVENTS);
    EXPECT_EQ(logged(IM_EV_FAULT_WATCH_ENDED)[0].p1 & 0x1F, static_cast<DWORD>(NXL_TOO_MANY_EVENTS));
}

}  // namespace
}  // namespace tvr::initmgr::test
