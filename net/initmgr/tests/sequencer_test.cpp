// The sequencer commands against the test members: step lists, member
// order, failures, dependencies, the busy wait on the device clock and
// repeated load/bring-up/back-down/unload cycles.
#include "initmgr_fixture.h"

#include "InitSeqTestHooks.h"

#include "tvr/platform/device_clock.h"
#include "tvr/platform/module.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace tvr::initmgr::test {
namespace {

// Drives the sequencer against loaded member libraries and judges it by the event log. The manager
// logs the steps it sends (stepsSent()), the members log the steps they receive (reached(),
// stepsOf()), so a test can tell what was sent from what arrived. Records pile up until the log is
// cleared, which is why most checks follow a clear. Script values stay in the registry for the
// whole test, even when the manager is replaced.
class SequencerTest : public InitMgrFixture {
protected:
    void SetUp() override {
        InitMgrFixture::SetUp();
        setAdvancedMembers(0, 1, 0);  // members 0, 1 and 4
    }
    // Clears the log after a good bring-up, so that a test sees only what its own command caused.
    // A failed ASSERT leaves this helper alone, not the calling test.
    void bringUp() {
        ASSERT_EQ(bringUpAll(), NXL_SUCCESS);
        TVRClearEventLog();
    }
    const std::vector<E_SS_ID> ascending_{SS_ID_CFG_MGR, SS_ID_CFG_AGENT, SS_ID_DOVRANT};
    const std::vector<E_SS_ID> descending_{SS_ID_DOVRANT, SS_ID_CFG_AGENT, SS_ID_CFG_MGR};
    // What a whole back-down sends. A reset back-down that stops at IS_RESET_STATE sends the first
    // six and leaves 23 and 24 for the exit.
    const std::vector<DWORD> backDownSteps_{9, 10, 19, 20, 21, 22, 23, 24};
};

TEST_F(SequencerTest, BringUpSendsItsStepsToTheMembersInAscendingRows) {
    EXPECT_EQ(bringUpAll(), NXL_SUCCESS);
    const std::vector<DWORD> steps{1, 3, 4, 5, 6, 8, 7};
    EXPECT_EQ(stepsSent(), steps);
    for (DWORD step : steps) EXPECT_EQ(reached(step), ascending_) << "step " << step;
    // The test member answers step 1 with NXL_WRONG_ID unless the identifier is its own, so one
    // shared identifier for all members would fail the bring-up.
    for (const auto& r : received())
        if (r.step == IS_IDENTIFY) {
            EXPECT_EQ(r.id, r.member);  // each its own identifier
        }
    EXPECT_EQ(mgr().Phase(), IM_PHASE_UP);
    for (E_SS_ID id : ascending_) {
        EXPECT_TRUE(mgr().Row(rowOf(id)).client->IsInitDone());
        typeSS_VERSION v{};
        EXPECT_EQ(mgr().SubSystemIsLoaded(id, &v), NXL_SUCCESS);
        // No script sets a version here, so the member declares its default, 0.8.
        EXPECT_EQ(v.minor, 8);
    }
    typeSS_VERSION v{};
    EXPECT_EQ(mgr().SubSystemIsLoaded(SS_ID_RESERVED_5, &v), NXL_NOT_IN_LIST);
    // v was zeroed above, so the 0xFFFF was written by the call: an unlisted member still gets its
    // version filled in, with a major that marks it as absent.
    EXPECT_EQ(v.major, 0xFFFF);
}

TEST_F(SequencerTest, ASecondBringUpSkipsStepsThreeToEightButSendsStepOne) {
    bringUp();
    EXPECT_EQ(mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    for (E_SS_ID id : ascending_) EXPECT_EQ(stepsOf(id), (std::vector<DWORD>{1})) << "member " << id;
}

TEST_F(SequencerTest, ExitBackDownRunsInDescendingRowsAndUnloads) {
    bringUp();
    const std::filesystem::path dovrant = std::filesystem::path(std::getenv("TVR_INSTALL_DIR")) / "lib/TVRDovrant.so";
    // Shows that the library is found under this name while loaded; without it the null handle at
    // the end would prove nothing.
    ASSERT_NE(GetModuleHandleW(u"TVRDovrant.DLL"), nullptr);
    NXL_STATUS_EX* block = mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
    EXPECT_EQ(block->status, NXL_SUCCESS);
    EXPECT_EQ(block->faultMember, SS_ID_NO_SINGLE);
    EXPECT_EQ(stepsSent(), backDownSteps_);
    for (DWORD step : backDownSteps_) EXPECT_EQ(reached(step), descending_) << "step " << step;
    // Step 9 carries the faulting member's identifier to everyone, and here there is no such
    // member; every other step carries the receiver's own.
    for (const auto& r : received())
        EXPECT_EQ(r.id, r.step == IS_RESET_FAULT ? SS_ID_NO_SINGLE : r.member) << "step " << r.step;
    EXPECT_TRUE(loadList().empty());
    for (int row = 0; row < kImRows; ++row) {
        EXPECT_EQ(mgr().Row(row).module, nullptr);
        EXPECT_EQ(mgr().Row(row).client, nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(u"TVRDovrant.DLL"), nullptr) << "the library was not freed";
}

TEST_F(SequencerTest, ResetBackDownStopsBeforeItsStopStepAndGivesTheFaultingMemberStepNineLast) {
    bringUp();
    // The returned block belongs to the manager and outlives the call, so a faultMember written
    // through it is what the next command works with. This second bring-up sends step 1 again,
    // hence the clear below.
    NXL_STATUS_EX* block = mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE);
    block->faultMember = SS_ID_DOVRANT;  // as the fault watch sets it
    TVRClearEventLog();
    EXPECT_EQ(mgr().Sequencer(IM_CMD_RESET_BACK_DOWN, IS_RESET_STATE, SS_ID_NONE)->status, NXL_SUCCESS);
    EXPECT_EQ(stepsSent(), (std::vector<DWORD>{9, 10, 19, 20, 21, 22}));
    // SS_ID_DOVRANT has the last row and would be first in descending order; as the faulting
    // member it is held back until the other two have reset their faults.
    EXPECT_EQ(reached(IS_RESET_FAULT), (std::vector<E_SS_ID>{SS_ID_CFG_AGENT, SS_ID_CFG_MGR, SS_ID_DOVRANT}));
    for (const auto& r : received())
        if (r.step == IS_RESET_FAULT) {
            EXPECT_EQ(r.id, SS_ID_DOVRANT);
        }
    // Only step 9 is reordered; from step 10 on the faulting member takes its usual place.
    EXPECT_EQ(reached(IS_BUSY_TEST), descending_);
    // Released (DeleteDllObj(false)), still loaded and connected.
    for (E_SS_ID id : ascending_) {
        EXPECT_NE(mgr().Row(rowOf(id)).module, nullptr);
        EXPECT_NE(mgr().Row(rowOf(id)).client, nullptr);
        EXPECT_FALSE(mgr().Row(rowOf(id)).client->IsInitDone());
    }
    // The re-bring-up after the reset connects the members again.
    TVRClearEventLog();
    EXPECT_EQ(mgr().Sequencer(IM_CMD_RE_BRING_UP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    // Step 3 is left out after a reset. The test member copes because step 4 sets its state to 4
    // whatever it was before, which is what steps 5, 6 and 8 build on.
    for (E_SS_ID id : ascending_) EXPECT_EQ(stepsOf(id), (std::vector<DWORD>{1, 4, 5, 6, 8, 7})) << "member " << id;
    EXPECT_EQ(mgr().Phase(), IM_PHASE_UP);
}

TEST_F(SequencerTest, ABackDownSendsEachStepOnceUntilABringUpResetsIt) {
    bringUp();
    mgr().Sequencer(IM_CMD_RESET_BACK_DOWN, IS_RESET_STATE, SS_ID_NONE);
    TVRClearEventLog();
    // The same back-down again reaches nobody.
    mgr().Sequencer(IM_CMD_RESET_BACK_DOWN, IS_RESET_STATE, SS_ID_NONE);
    // The marks of the sent steps outlive the command that set them: steps 9 to 22 went out in the
    // first back-down and stay marked until step 3 of a bring-up.
    EXPECT_TRUE(received().empty());
    // The exit back-down sends only what is left: 23 and 24.
    mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
    for (E_SS_ID id : ascending_) EXPECT_EQ(stepsOf(id), (std::vector<DWORD>{23, 24})) << "member " << id;
    EXPECT_TRUE(loadList().empty());
    // After a new bring-up (its step 3 resets the mark) a back-down runs whole.
    bringUp();
    // bringUp() ran Registrar again, which loaded the libraries the exit had freed; the list is
    // full and all eight steps are due once more.
    mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
    for (E_SS_ID id : ascending_) EXPECT_EQ(stepsOf(id), backDownSteps_) << "member " << id;
    TVRClearEventLog();
    // A second exit back-down: nothing loaded, nothing sent to anyone.
    mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
    EXPECT_TRUE(received().empty());
}

// One way for a member to break a step. scriptName also selects the kind: ThrowCode makes the
// member throw at step 5, FailStatus makes it answer scriptValue at step 4. detail is compared
// only for the throwing cases.
struct StepFailure {
    const char* name;
    const char16_t* scriptName;
    DWORD scriptValue;
    DWORD code;
    NXL_STATUS status;
    DWORD detail;
};

TEST_F(SequencerTest, AFailingStepStopsTheBringUpAfterThatStep) {
    // Both kinds of throw end as NXL_EXCEPTION and differ only in the detail. ThrowCode 0 makes
    // the member throw std::runtime_error, which is reported with the code 0xE06D7363 in place of
    // a code of its own.
    const StepFailure cases[] = {
        {"fails with a status", u"FailStatus", 9, 0, static_cast<NXL_STATUS>(9), 0},
        {"an unknown status", u"FailStatus", 0x1234, 0, static_cast<NXL_STATUS>(0x1234), 0},
        {"throws a structured exception", u"ThrowCode", 0xC0000094, 0, NXL_EXCEPTION, 0xC0000094},
        {"throws a C++ exception", u"ThrowCode", 0, 0, NXL_EXCEPTION, 0xE06D7363},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool throws = std::u16string_view(c.scriptName) == u"ThrowCode";
        const DWORD step = throws ? IS_STEP_5 : IS_LOAD;
        script(SS_ID_CFG_AGENT, throws ? u"ThrowStep" : u"FailStep", step);
        // The values of the case before are still in the registry, so the other kind is switched
        // off with step 0. A FailStep of 4 left over from a failing case would stop a throwing
        // case at step 4, before it reached step 5.
        script(SS_ID_CFG_AGENT, throws ? u"FailStep" : u"ThrowStep", 0);
        script(SS_ID_CFG_AGENT, c.scriptName, c.scriptValue);
        // A failed bring-up leaves its phase in the manager, so each case starts with a new one;
        // the exit at the end of the loop has already unloaded the libraries.
        mgr_.reset();
        TVRClearEventLog();
        EXPECT_EQ(bringUpAll(), c.status);
        std::vector<DWORD> expected{1, 3, 4};
        if (throws) expected.push_back(5);
        EXPECT_EQ(stepsSent(), expected);
        // SS_ID_DOVRANT sits in a row after the failing agent and still receives the step. The
        // sequencer finishes the step for all rows and only then gives up the steps that follow.
        EXPECT_EQ(stepsOf(SS_ID_DOVRANT), expected);  // the step went to every member
        EXPECT_EQ(mgr().Phase(), IM_PHASE_FAILED);
        // The answer is about the sequence, not the member: SS_ID_DOVRANT itself failed nothing.
        // The version pointer may be null.
        EXPECT_EQ(mgr().SubSystemIsLoaded(SS_ID_DOVRANT, nullptr), NXL_SEQ_FAILED);
        const auto reports = logged(IM_EV_MEMBER_STATUS);
        ASSERT_EQ(reports.size(), 1u);
        // Each status field has five bits, so a larger status is cut in the report while the block
        // returns it whole: 0x1234 comes back from bringUpAll() as it is, but shows here as 0x14.
        // For status 9 at step 4 of member 1 the checked fields add up to 9 + (9 << 5) + (4 << 15)
        // + (1 << 20) = 0x120129.
        EXPECT_EQ(reports[0].p1 & 0x1F, c.status & 0x1F);                 // the manager's status
        EXPECT_EQ((reports[0].p1 >> 5) & 0x1F, c.status & 0x1F);          // the member's
        EXPECT_EQ((reports[0].p1 >> 15) & 0x1F, step);                    // operation: the step
        EXPECT_EQ((reports[0].p1 >> 20) & 0xF, static_cast<DWORD>(SS_ID_CFG_AGENT));
        if (throws) {
            EXPECT_EQ(reports[0].p2, c.detail);
        }
        // The exit works from the failed phase too, and has to: it frees the libraries, so that
        // the next case loads them anew.
        mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
        EXPECT_TRUE(loadList().empty());
    }
}

TEST_F(SequencerTest, DependenciesAreLinkedToTheirRows) {
    script(SS_ID_CFG_AGENT, u"DepCount", 3);
    // The three cover a member in a later row, one in an earlier row and one that is not in the
    // list. Linking must not depend on row order, and a missing member must not fail the bring-up.
    script(SS_ID_CFG_AGENT, u"Dep0", SS_ID_DOVRANT);
    script(SS_ID_CFG_AGENT, u"Dep1", SS_ID_CFG_MGR);
    script(SS_ID_CFG_AGENT, u"Dep2", SS_ID_RESERVED_5);  // not loaded
    ASSERT_EQ(bringUpAll(), NXL_SUCCESS);
    CInitClient* agent = mgr().Row(rowOf(SS_ID_CFG_AGENT)).client;
    const RG_IM_SS_LIST& dovrant = mgr().Row(rowOf(SS_ID_DOVRANT));
    const RG_IM_SS_LIST& cfgMgr = mgr().Row(rowOf(SS_ID_CFG_MGR));
    EXPECT_EQ(agent->m_dependencies[0].module, dovrant.module);
    EXPECT_EQ(agent->m_dependencies[0].client, dovrant.client);
    EXPECT_EQ(agent->m_dependencies[1].module, cfgMgr.module);
    EXPECT_EQ(agent->m_dependencies[1].client, cfgMgr.client);
    EXPECT_EQ(agent->m_dependencies[2].module, nullptr);
    EXPECT_FALSE(agent->MemberIsLoaded(SS_ID_RESERVED_5));
    EXPECT_NE(agent->GetProcAddressW(SS_ID_DOVRANT, u"TestMemberEnter"), nullptr);
    // TVRDovrant declares 0.8.
    EXPECT_EQ(agent->ValidateCompatibility(SS_ID_DOVRANT, 0, 7), NXL_SUCCESS);
    // The major has to match and the declared minor must reach the one asked for: 0.8 satisfies
    // 0.7 but not 0.9, and 1.8 fails on the major although the minor is equal.
    EXPECT_EQ(agent->ValidateCompatibility(SS_ID_DOVRANT, 0, 9), NXL_INCOMPATIBLE);
    EXPECT_EQ(agent->ValidateCompatibility(SS_ID_DOVRANT, 1, 8), NXL_INCOMPATIBLE);
}

TEST_F(SequencerTest, DependenciesOnIdentifiersOutOfRangeAreLeftUnlinked) {
    script(SS_ID_DOVRANT, u"DepCount", 2);
    script(SS_ID_DOVRANT, u"Dep0", 99);
    // Stored as the DWORD 0xFFFFFFF9 and cast back by the member, so the manager meets a negative
    // identifier. It must not use it as an index, and leaves the entry as declared, as the last
    // check shows.
    script(SS_ID_DOVRANT, u"Dep1", static_cast<DWORD>(-7));
    ASSERT_EQ(bringUpAll(), NXL_SUCCESS);
    CInitClient* dovrant = mgr().Row(rowOf(SS_ID_DOVRANT)).client;
    EXPECT_EQ(dovrant->m_dependencies[0].module, nullptr);
    EXPECT_EQ(dovrant->m_dependencies[1].module, nullptr);
    EXPECT_EQ(dovrant->m_dependencies[1].id, static_cast<E_SS_ID>(-7));
}

TEST_F(SequencerTest, FourDependenciesAreReportedAndNoneIsLinked) {
    script(SS_ID_CFG_AGENT, u"DepCount", 4);
    script(SS_ID_CFG_AGENT, u"Dep0", SS_ID_DOVRANT);
    // Registrar accepts the member; the count is checked only when the member is prepared, so the
    // test calls PreInitMemberDLL itself to see its status.
    ASSERT_EQ(mgr().Registrar(nullptr, nullptr, true, true)->status, NXL_SUCCESS);
    EXPECT_EQ(mgr().PreInitMemberDLL(rowOf(SS_ID_CFG_AGENT)), NXL_TOO_MANY_DEPENDENCIES);
    const auto reports = logged(IM_EV_TOO_MANY_DEPENDENCIES);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].p1 & 0x1F, NXL_TOO_MANY_DEPENDENCIES);
    EXPECT_EQ((reports[0].p1 >> 20) & 0xF, static_cast<DWORD>(SS_ID_CFG_AGENT));
    // Dep0 names a loaded member and could have been linked. Too many dependencies refuse the
    // whole set, not just the surplus.
    EXPECT_EQ(mgr().Row(rowOf(SS_ID_CFG_AGENT)).client->m_dependencies[0].module, nullptr);
}

TEST_F(SequencerTest, ConfigurationUpdateReachesOneMember) {
    bringUp();
    EXPECT_EQ(mgr().Sequencer(IM_CMD_CONFIG_UPDATE, IS_NONE, SS_ID_DOVRANT)->status, NXL_SUCCESS);
    EXPECT_EQ(received(), (std::vector<Received>{{SS_ID_DOVRANT, IS_CONFIG_UPDATE, SS_ID_DOVRANT}}));
    EXPECT_EQ(logged(IM_EV_STEP_TO_ONE).size(), 1u);
    // A member not in the list: reported, nothing sent.
    TVRClearEventLog();
    // The command still succeeds when the target is not listed; only the event log tells that
    // nobody received the step.
    EXPECT_EQ(mgr().Sequencer(IM_CMD_CONFIG_UPDATE, IS_NONE, SS_ID_RESERVED_5)->status, NXL_SUCCESS);
    EXPECT_TRUE(received().empty());
    const auto reports = logged(IM_EV_NOTHING_SENT);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].p1 & 0x1F, NXL_NOT_LOADED);
    // With no step sent, the operation field holds a code for the situation in place of a step
    // number.
    EXPECT_EQ((reports[0].p1 >> 15) & 0x1F, IM_OP_SINGLE_UNLISTED);
    // Steps and commands outside the tables.
    EXPECT_EQ(mgr().DispatchMsg(static_cast<E_INIT_STEP>(99), IM_CMD_SINGLE_STEP, SS_ID_NONE, -1), NXL_OUT_OF_ORDER);
    EXPECT_EQ(mgr().DispatchMsg(IS_SINGLE_25, IM_CMD_SINGLE_STEP, SS_ID_NONE, 9), NXL_OUT_OF_ORDER);
    EXPECT_EQ(mgr().Sequencer(static_cast<tagIM_SEQ_CMD>(12), IS_NONE, SS_ID_NONE)->status, NXL_OUT_OF_ORDER);
    EXPECT_TRUE(received().empty());
}

TEST_F(SequencerTest, AMemberReportsThroughItsFaultRecordAndEvent) {
    // NetConfigAgent asks for a configuration update of TVRDovrant.
    script(SS_ID_CFG_AGENT, u"FaultStep", IS_OPEN_GATE);
    // A request leaves the member's status at NXL_SUCCESS, so the step is answered as good and the
    // bring-up goes on; NXL_SEV_FAULT would record NXL_MEMBER_FAULT and fail the step.
    script(SS_ID_CFG_AGENT, u"FaultSeverity", NXL_SEV_REQUEST);
    script(SS_ID_CFG_AGENT, u"FaultTarget", SS_ID_DOVRANT);
    std::atomic<int> acted{0};
    tvr::initmgr::testing::Hooks hooks;
    hooks.faultActed = [&](int) { ++acted; };
    // Set before the bring-up, because the member reports during it and the watch may act at once.
    tvr::initmgr::testing::setHooks(hooks);
    bringUp();
    const int row = rowOf(SS_ID_CFG_AGENT);
    const RG_IM_SS_LIST& agent = mgr().Row(row);
    ASSERT_NE(agent.faultRecord, nullptr);
    // The fault watch takes it: the event reset, step 28 to the target,
    // then the record reset.
    EXPECT_TRUE(waitFor([&] { return acted == 1; }));
    EXPECT_EQ(agent.faultRecord->severity, NXL_SEV_INFO);
    EXPECT_EQ(agent.faultRecord->id, SS_ID_NONE);
    // A wait of 0 only looks at the event: the timeout means that it is no longer signalled.
    EXPECT_EQ(WaitForSingleObject(agent.client->m_faultEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The watch uses the hooks until it ends with the manager.
    mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
    // The hook holds a reference to acted, a local of this test, so the manager has to go before
    // the hooks are cleared and the test returns.
    mgr_.reset();
    tvr::initmgr::testing::clearHooks();
}

TEST_F(SequencerTest, SingleStepAndSwapCommands) {
    // The host window reaches every member at connection.
    HWND host = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x4711));
    // The handle is a made-up number that is only compared, never used as a window.
    ASSERT_EQ(mgr().Registrar(host, nullptr, true, true)->status, NXL_SUCCESS);
    ASSERT_EQ(mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    for (E_SS_ID id : ascending_) EXPECT_EQ(mgr().Row(rowOf(id)).client->GetNXLWindow(), host);
    TVRClearEventLog();
    EXPECT_EQ(mgr().Sequencer(IM_CMD_SINGLE_STEP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    EXPECT_EQ(reached(IS_SINGLE_25), descending_);  // a step of 9 or more: last row first
    // Command 5: its steps, then step 27 from the last row down; the member
    // that answers 14 is swapped out (destroyed and freed).
    script(SS_ID_CFG_AGENT, u"FailStep", IS_SWAP_QUERY);
    // The members look up FailStep and FailStatus at every step, so a script written after loading
    // still takes effect. The "failure" is simply the way to make the agent answer the query.
    script(SS_ID_CFG_AGENT, u"FailStatus", NXL_SWAPPABLE);
    TVRClearEventLog();
    mgr().Sequencer(IM_CMD_SWAP, IS_NONE, SS_ID_NONE);
    // The swap query is missing from this list because it is not logged as a step sent to all or
    // to one; the members' own records below show that it arrived.
    EXPECT_EQ(stepsSent(), (std::vector<DWORD>{11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(reached(IS_CMD_18), descending_);
    // Taking the agent out in the middle of the walk does not cut it short: the row below it is
    // still asked.
    EXPECT_EQ(reached(IS_SWAP_QUERY), (std::vector<E_SS_ID>{SS_ID_DOVRANT, SS_ID_CFG_AGENT, SS_ID_CFG_MGR}));
    EXPECT_EQ(loadList(), (std::vector<E_SS_ID>{SS_ID_CFG_MGR, SS_ID_DOVRANT}));
    EXPECT_EQ(GetModuleHandleW(u"NetConfigAgent.DLL"), nullptr);
}

TEST_F(SequencerTest, StepTenWaitsForTheMembersExportedCallsToReturn) {
    bringUp();
    const RG_IM_SS_LIST& row = mgr().Row(rowOf(SS_ID_DOVRANT));
    // Both functions come from the module in the row, so they work on the same gate variable that
    // the member tests at step 10.
    auto enter = reinterpret_cast<BOOL (*)()>(GetProcAddressW(row.module, u"TestMemberEnter"));
    auto leave = reinterpret_cast<void (*)()>(GetProcAddressW(row.module, u"TestMemberLeave"));
    ASSERT_NE(enter, nullptr);
    ASSERT_NE(leave, nullptr);
    // Two calls in progress on threads of their own, each held until released.
    HANDLE release[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE entered[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::vector<std::thread> calls;
    for (int i = 0; i < 2; ++i) {
        // i is captured by value, since the loop changes it while the threads run.
        calls.emplace_back([&, i] {
            ASSERT_TRUE(enter());
            SetEvent(entered[i]);
            WaitForSingleObject(release[i], INFINITE);
            leave();
        });
    }
    // Both calls must be inside before the first busy test. With nobody inside, the test would
    // find the gate at 0, close it and turn the late callers away.
    ASSERT_EQ(WaitForMultipleObjects(2, entered, TRUE, INFINITE), WAIT_OBJECT_0);
    // Sent straight to the client, so a busy answer comes back at once and the sequencer's waiting
    // does not come into play. The gate counts the calls inside: 2 here, 1 after the first
    // release, both busy; at 0 the test changes it to -1, which is closed.
    EXPECT_EQ(row.client->Message(SS_ID_NONE, IS_BUSY_TEST), NXL_BUSY);
    SetEvent(release[0]);
    // Joining makes sure that leave() has run; the event alone only lets the thread go on.
    calls[0].join();
    EXPECT_EQ(row.client->Message(SS_ID_NONE, IS_BUSY_TEST), NXL_BUSY);
    SetEvent(release[1]);
    calls[1].join();
    EXPECT_EQ(row.client->Message(SS_ID_NONE, IS_BUSY_TEST), NXL_SUCCESS);
    EXPECT_FALSE(enter()) << "the gate did not close";
    EXPECT_EQ(row.client->Message(SS_ID_NONE, IS_BUSY_TEST), NXL_SUCCESS);  // closed already
    for (HANDLE h : {release[0], release[1], entered[0], entered[1]}) CloseHandle(h);
}

TEST_F(SequencerTest, AMemberBusyForEverAtStepTenGetsStatusThreeAfterAHundredWaits) {
    script(SS_ID_DOVRANT, u"BusyStep", IS_BUSY_TEST);
    // The member reads the count once, in InitIC, so it has to be set before the bring-up.
    // 0xFFFFFFFF is never counted down.
    script(SS_ID_DOVRANT, u"BusyCount", 0xFFFFFFFF);
    bringUp();
    std::optional<tvr::plat::DeviceTestClock> clock;
    clock.emplace();
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    NXL_STATUS status = NXL_SUCCESS;
    // The back-down runs on a thread of its own because its waits pass only when the device clock
    // is turned, and this thread turns it.
    std::thread exit([&] {
        status = mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE)->status;
        done = true;
    });
    const auto giveUp = started + std::chrono::seconds(120);
    // The limit is in real time, so a back-down that never ends fails the test and does not spin
    // here for ever.
    while (!done && std::chrono::steady_clock::now() < giveUp) {
        clock->runUntilIdle(20'000);
        std::this_thread::yield();
    }
    EXPECT_TRUE(done) << "the back-down did not end on the device clock";
    clock.reset();
    exit.join();
    const auto realMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("real_ms", static_cast<int>(realMs));

    // The unload pass that ends the back-down answers for the block; the
    // busy member's status is in the report.
    EXPECT_EQ(status, NXL_SEQ_FAILED);
    std::vector<E_SS_ID> tens = reached(IS_BUSY_TEST);
    // The member logs a step before it answers, so each busy answer leaves a record: 100 records
    // are 100 attempts.
    EXPECT_EQ(std::count(tens.begin(), tens.end(), SS_ID_DOVRANT), 100);
    EXPECT_EQ(tens.back(), SS_ID_CFG_MGR);
    // The back-down went on with the next members and to its end.
    EXPECT_EQ(reached(IS_DOWN_19), descending_);
    EXPECT_EQ(reached(IS_DOWN_LAST), descending_);
    EXPECT_TRUE(loadList().empty());
    DWORD tick10 = 0, tick19 = 0;
    for (const auto& l : logged(IM_EV_STEP_TO_ALL)) {
        if (l.p1 == IS_BUSY_TEST) tick10 = l.tick;
        if (l.p1 == IS_DOWN_19) tick19 = l.tick;
    }
    // Measured between the manager's records for sending step 10 and step 19: 100 waits of 100
    // ticks each make 10,000. The ticks are device time, so the figure is exact however long the
    // run really took.
    EXPECT_EQ(tick19 - tick10, 10'000u);
    const auto reports = logged(IM_EV_MEMBER_STATUS);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ((reports[0].p1 >> 5) & 0x1F, NXL_BUSY);
    EXPECT_EQ((reports[0].p1 >> 20) & 0xF, static_cast<DWORD>(SS_ID_DOVRANT));
}

// The iterator's own descriptor is in the count too. It is there at every call, so two counts can
// still be compared.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(SequencerTest, TwoHundredCyclesLeaveNoModuleOrHandleBehind) {
    // One cycle first, so that what the platform opens once is open.
    ASSERT_EQ(bringUpAll(), NXL_SUCCESS);
    ASSERT_EQ(mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    mgr_.reset();
    const int before = openDescriptors();
    for (int cycle = 0; cycle < 200; ++cycle) {
        CInitMgr manager;
        // Every cycle makes both passes, the configuration manager alone and then the full list,
        // so a library that the second pass loaded twice would keep a reference and show up in the
        // handle checks after the loop.
        ASSERT_EQ(manager.Registrar(nullptr, nullptr, false, false)->status, NXL_SUCCESS) << cycle;
        ASSERT_EQ(manager.Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS) << cycle;
        ASSERT_EQ(manager.Registrar(nullptr, nullptr, true, true)->status, NXL_SUCCESS) << cycle;
        ASSERT_EQ(manager.Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS) << cycle;
        ASSERT_EQ(manager.Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS) << cycle;
        // Checked inside the loop, so that a leftover module is reported with the cycle in which
        // it first appeared.
        for (int row = 0; row < kImRows; ++row) ASSERT_EQ(manager.Row(row).module, nullptr) << cycle;
    }
    for (const char16_t* name : {u"NetConfigMgr.DLL", u"NetConfigAgent.DLL", u"TVRDovrant.DLL"})
        EXPECT_EQ(GetModuleHandleW(name), nullptr);
    // A handle left behind by a cycle would leave 200 descriptors open; the
    // sanitizer runtimes and the platform's client may open one or two of
    // their own at any time (lazily, on their own threads), so a few more
    // than before are no leak.
    EXPECT_LE(openDescriptors(), before + 4);
}

}  // namespace
}  // namespace tvr::initmgr::test
