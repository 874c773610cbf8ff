// CInitClient on its own: the status records and their flags, step gating,
// the dependency table's bounds, the fault handover between a member's
// threads and the manager, versions and the interlocked helper.
#include "InitSeqLib.h"
#include "log_fixture.h"

#include "tvr/platform/device_clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using tvr::evtlog::test::LogFixture;

// Gives each test a client whose arbiter is set up but whose fault event is not open; tests that
// need the event call OpenFaultEvent themselves.
class ClientTest : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        load();
        client_.InitEvtStatArbiter();
    }
    void TearDown() override {
        // Runs after tests that never opened the event and after one that already closed it, so
        // CloseFaultEvent must accept a client without an event. The arbiter is released after
        // that, in the reverse order of the set-up.
        client_.CloseFaultEvent();
        client_.ReleaseEvtStatArbiter();
        LogFixture::TearDown();
    }
    static void expectRecord(const NXL_STATUS_REC& r, NXL_STATUS status, DWORD detail, WORD value, E_SS_ID id,
                             t_NXL_SEVERITY severity) {
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.detail, detail);
        EXPECT_EQ(r.value, value);
        EXPECT_EQ(r.id, id);
        EXPECT_EQ(r.severity, severity);
    }
    CInitClient client_;
};

struct FlagCase {
    std::uint32_t flags;
    NXL_STATUS status;
    DWORD detail;
    WORD value;
    E_SS_ID id;
    t_NXL_SEVERITY severity;
};

TEST_F(ClientTest, SetStatusWritesOnlyTheSelectedFieldsOfTheSelectedRecord) {
    // Arguments: status 22, value 7, id 4, detail 0x1234, severity 3;
    // last error 0x57.
    const FlagCase cases[] = {
        {0x000, NXL_SUCCESS, 0, 0, SS_ID_NONE, NXL_SEV_INFO},
        {0x002, NXL_MEMBER_FAULT, 0, 0, SS_ID_NONE, NXL_SEV_INFO},
        {0x004, NXL_SUCCESS, 0, 7, SS_ID_NONE, NXL_SEV_INFO},
        {0x008, NXL_SUCCESS, 0, 0, SS_ID_DOVRANT, NXL_SEV_INFO},
        {0x010, NXL_SUCCESS, 0x57, 0, SS_ID_NONE, NXL_SEV_INFO},
        {0x020, NXL_SUCCESS, 0x1234, 0, SS_ID_NONE, NXL_SEV_INFO},
        {0x030, NXL_SUCCESS, 0x57, 0, SS_ID_NONE, NXL_SEV_INFO},  // the last error wins
        {0x080, NXL_SUCCESS, 0, 0, SS_ID_NONE, NXL_SEV_REQUEST},
        {0x0AE, NXL_MEMBER_FAULT, 0x1234, 7, SS_ID_DOVRANT, NXL_SEV_REQUEST},
        {0x0BE, NXL_MEMBER_FAULT, 0x57, 7, SS_ID_DOVRANT, NXL_SEV_REQUEST},
    };
    for (const bool fault : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags << (fault ? " fault" : " message"));
            // Starts from default records, since a field left over from the last case would look
            // as if its flag had written it.
            client_.DefaultInit();
            SetLastError(0x57);
            const std::uint32_t flags = c.flags | (fault ? NXL_FLG_FAULT_RECORD : 0u);
            // Flags add up by field: 0x0AE is 0x80 for the severity, 0x20 for the detail argument,
            // 8 for the id, 4 for the value and 2 for the status. 0x0BE adds 0x10, and the detail
            // becomes the last error 0x57 instead of 0x1234.
            EXPECT_TRUE(client_.SetStatus(flags, NXL_MEMBER_FAULT, 7, SS_ID_DOVRANT, 0x1234, NXL_SEV_REQUEST));
            const NXL_STATUS_REC& written = fault ? client_.m_faultRecord : client_.m_msgRecord;
            const NXL_STATUS_REC& other = fault ? client_.m_msgRecord : client_.m_faultRecord;
            expectRecord(written, c.status, c.detail, c.value, c.id, c.severity);
            expectRecord(other, NXL_SUCCESS, 0, 0, SS_ID_NONE, NXL_SEV_INFO);
        }
    }
    // The manager's reset of both records.
    client_.SetStatus(0x0AF, NXL_MEMBER_FAULT, 7, SS_ID_DOVRANT, 9, NXL_SEV_FAULT);
    // Together with the call before, this fills both records with values that differ from the
    // defaults, so the two resets have something to clear.
    client_.SetStatus(0x0AE, NXL_MEMBER_FAULT, 7, SS_ID_DOVRANT, 9, NXL_SEV_FAULT);
    // No fault event is open in this test, so no pending signal can hold off the reset;
    // FaultEventHandshake shows it refused while the event is set.
    client_.SetStatus(NXL_FLG_RESET_FAULT, NXL_SUCCESS, 0, SS_ID_NONE, 0, NXL_SEV_INFO);
    client_.SetStatus(NXL_FLG_RESET_MESSAGE, NXL_SUCCESS, 0, SS_ID_NONE, 0, NXL_SEV_INFO);
    expectRecord(client_.m_faultRecord, NXL_SUCCESS, 0, 0, SS_ID_NONE, NXL_SEV_INFO);
    expectRecord(client_.m_msgRecord, NXL_SUCCESS, 0, 0, SS_ID_NONE, NXL_SEV_INFO);
}

// A handler that answers from a table and counts what reached it.
std::vector<DWORD> g_handled;
NXL_STATUS g_answerOf7 = NXL_SUCCESS;
// Records the step before it answers. Message also returns success for a step it skips, so
// g_handled is what tells a skipped step from a delivered one.
NXL_STATUS tableHandler(E_SS_ID, E_INIT_STEP step) {
    g_handled.push_back(step);
    if (step == IS_READY_CHECK) return g_answerOf7;
    return NXL_SUCCESS;
}
NXL_STATUS throwingHandler(E_SS_ID, E_INIT_STEP step) {
    if (step == IS_STEP_5) RaiseException(0xC0000094, 0, 0, nullptr);
    throw std::logic_error("not a structured exception");
}

TEST_F(ClientTest, InitDoneSkipsStepsThreeToEightUntilABackDownStep) {
    EXPECT_EQ(client_.Message(SS_ID_NONE, IS_IDENTIFY), NXL_NO_HANDLER);
    client_.SetMsgHandler(tableHandler);
    g_handled.clear();
    g_answerOf7 = NXL_OUT_OF_ORDER;  // step 7 before 8: the member is not ready
    EXPECT_EQ(client_.Message(SS_ID_NONE, IS_READY_CHECK), NXL_OUT_OF_ORDER);
    EXPECT_FALSE(client_.IsInitDone());
    g_answerOf7 = NXL_SUCCESS;
    // The order of a bring-up, with the ready check last, after step 8; with all of them answered
    // by success the client counts as initialised.
    for (DWORD step : {1u, 3u, 4u, 5u, 6u, 8u, 7u}) client_.Message(SS_ID_NONE, static_cast<E_INIT_STEP>(step));
    EXPECT_TRUE(client_.IsInitDone());
    // A second bring-up: only step 1 (and steps outside 3-8) reach the member.
    g_handled.clear();
    for (DWORD step : {1u, 3u, 4u, 5u, 6u, 8u, 7u, 25u, 28u})
        EXPECT_EQ(client_.Message(SS_ID_NONE, static_cast<E_INIT_STEP>(step)), NXL_SUCCESS);
    // Nine steps were sent and answered with success, but 3, 4, 5, 6, 8 and 7 were skipped,
    // leaving three for the handler.
    EXPECT_EQ(g_handled, (std::vector<DWORD>{1, 25, 28}));
    EXPECT_TRUE(client_.IsInitDone());
    // The last back-down step ends the initialised state, and step 3 reaches the member again as
    // in a first bring-up.
    client_.Message(SS_ID_NONE, IS_DOWN_LAST);
    EXPECT_FALSE(client_.IsInitDone());
    g_handled.clear();
    client_.Message(SS_ID_NONE, IS_PREPARE);
    EXPECT_EQ(g_handled, (std::vector<DWORD>{3}));
}

TEST_F(ClientTest, AThrowingStepAnswersSeventeenWithTheExceptionCode) {
    client_.SetMsgHandler(throwingHandler);
    // Message catches the exception and turns it into a status; the exception code is kept as the
    // detail of the message record, 0xC0000094 being the Windows code for an integer division by
    // zero.
    EXPECT_EQ(client_.Message(SS_ID_NONE, IS_STEP_5), NXL_EXCEPTION);
    expectRecord(client_.m_msgRecord, NXL_EXCEPTION, 0xC0000094, 0, SS_ID_NONE, NXL_SEV_FAULT);
    client_.DefaultInit();
    client_.SetMsgHandler(throwingHandler);
    EXPECT_EQ(client_.Message(SS_ID_NONE, IS_STEP_6), NXL_EXCEPTION);
    // The code that the Visual C++ runtime uses for a thrown C++ exception.
    EXPECT_EQ(client_.m_msgRecord.detail, 0xE06D7363u);
}

TEST_F(ClientTest, DependencyIndexesOutsideTheTableAreRefused) {
    client_.m_dependencies[2].id = SS_ID_DOVRANT;
    int dummy = 0;
    // Index 2 is the last valid one, so 3 tests the upper edge and -1 a signed index below the
    // table.
    for (int index : {-1, 3, 1000}) {
        EXPECT_EQ(client_.GetDllEntry(index), SS_ID_NONE);
        EXPECT_FALSE(client_.SetDllEntry(index, &dummy, &client_));
    }
    EXPECT_EQ(client_.GetDllEntry(2), SS_ID_DOVRANT);
    EXPECT_TRUE(client_.SetDllEntry(2, &dummy, &client_));
    EXPECT_EQ(client_.GetLibHandle(SS_ID_DOVRANT), &dummy);
    EXPECT_TRUE(client_.MemberIsLoaded(SS_ID_DOVRANT));
    EXPECT_FALSE(client_.MemberIsLoaded(SS_ID_CFG_AGENT));
    EXPECT_EQ(client_.GetProcAddressW(SS_ID_CFG_AGENT, u"InitIC"), nullptr);
    int refused = 0;
    for (const auto& r : readFromStart())
        if (r.type == EVTLOG_RECORD_EVENT && code(r) == 0xC1F70017) ++refused;
    // Three refused indexes times two calls give six events; the valid calls and the lookups of
    // the absent member add none.
    EXPECT_EQ(refused, 6);
}

TEST_F(ClientTest, ValidateCompatibilityWantsTheSameMajorAndAtLeastTheMinor) {
    CInitClient dovrant;
    // The installed version is 0.8: a wish for 0.7 or 0.8 is met, 0.9 fails on the minor number
    // and 1.8 on the major.
    dovrant.m_version = {0, 8};
    client_.m_dependencies[0].id = SS_ID_DOVRANT;
    ASSERT_TRUE(client_.SetDllEntry(0, module_, &dovrant));
    struct Case {
        WORD major, minor;
        NXL_STATUS answer;
    } cases[] = {{0, 7, NXL_SUCCESS}, {0, 8, NXL_SUCCESS}, {0, 9, NXL_INCOMPATIBLE}, {1, 8, NXL_INCOMPATIBLE}};
    for (const auto& c : cases) {
        client_.DefaultInit();
        client_.m_dependencies[0] = {SS_ID_DOVRANT, module_, &dovrant};
        EXPECT_EQ(client_.ValidateCompatibility(SS_ID_DOVRANT, c.major, c.minor), c.answer) << c.major << "." << c.minor;
        EXPECT_EQ(client_.m_msgRecord.status, c.answer);
        EXPECT_EQ(client_.m_msgRecord.id, c.answer == NXL_SUCCESS ? SS_ID_NONE : SS_ID_DOVRANT);
    }
    // Not loaded: nothing to check.
    EXPECT_EQ(client_.ValidateCompatibility(SS_ID_CFG_AGENT, 9, 9), NXL_SUCCESS);
    typeSS_VERSION v{};
    EXPECT_FALSE(client_.GetSSVersion(nullptr, SS_ID_NONE));
    client_.m_version = {0, 2};
    // SS_ID_NONE asks for the client's own version, here minor 2, while a member's identifier
    // gives that member's, here 8. A member that is not loaded as a dependency answers false.
    ASSERT_TRUE(client_.GetSSVersion(&v, SS_ID_NONE));
    EXPECT_EQ(v.minor, 2);
    ASSERT_TRUE(client_.GetSSVersion(&v, SS_ID_DOVRANT));
    EXPECT_EQ(v.minor, 8);
    EXPECT_FALSE(client_.GetSSVersion(&v, SS_ID_CFG_MGR));
}

TEST_F(ClientTest, InterlockedTestExchangeReplacesOnlyOnAMatch) {
    struct Case {
        LONG start, comparand, replacement, old, after;
    } cases[] = {{0, 0, -1, 0, -1}, {2, 0, -1, 2, 2}, {-1, -1, 0, -1, 0}, {5, -1, -1, 5, 5}, {-1, -1, -1, -1, -1}};
    for (const auto& c : cases) {
        LONG target = c.start;
        // Returns the old value whether or not it exchanged, so a caller sees a match by comparing
        // the result with the comparand: from 2 with comparand 0 the result is 2 and the target
        // stays 2. In the last case the replacement equals the old value, and the result alone
        // shows the match.
        EXPECT_EQ(M_InterlockedTestExchange(&target, c.comparand, c.replacement), c.old);
        EXPECT_EQ(target, c.after);
    }
}

TEST_F(ClientTest, AssignmentCopiesTheRecordsAndKeepsItsOwnEvent) {
    CInitClient other;
    other.InitEvtStatArbiter();
    ASSERT_TRUE(other.OpenFaultEvent());
    ASSERT_TRUE(client_.OpenFaultEvent());
    // Kept to show that assignment copies the records, id and version but not the handle. Were the
    // handle copied, closing the other client's event would leave this one without a usable event.
    HANDLE mine = client_.m_faultEvent;
    other.SetStatus(0x0AF, NXL_MEMBER_FAULT, 3, SS_ID_DOVRANT, 5, NXL_SEV_FAULT);
    other.m_ownId = SS_ID_CFG_AGENT;
    other.m_version = {0, 2};
    client_ = other;
    EXPECT_EQ(client_.m_faultEvent, mine);
    EXPECT_EQ(client_.m_faultRecord.status, NXL_MEMBER_FAULT);
    EXPECT_EQ(client_.GetThisSsId(), SS_ID_CFG_AGENT);
    EXPECT_EQ(client_.m_version.minor, 2);
    other.CloseFaultEvent();
    EXPECT_TRUE(client_.SetFaultEvent());  // its own event is still open
    other.ReleaseEvtStatArbiter();
}

TEST_F(ClientTest, FaultEventHandshake) {
    EXPECT_FALSE(client_.SetFaultEvent());  // no event yet
    ASSERT_TRUE(client_.OpenFaultEvent());
    // 0x08B selects the fault record with its status, id and severity; detail and value stay as
    // they were.
    client_.SetStatus(0x08B, NXL_SUCCESS, 0, SS_ID_DOVRANT, 0, NXL_SEV_REQUEST);
    ASSERT_TRUE(client_.SetFaultEvent());
    EXPECT_EQ(WaitForSingleObject(client_.m_faultEvent, 0), WAIT_OBJECT_0);
    // Still signalled: the manager's reset is refused, the request stays.
    client_.SetStatus(NXL_FLG_RESET_FAULT, NXL_SUCCESS, 0, SS_ID_NONE, 0, NXL_SEV_INFO);
    EXPECT_EQ(client_.m_faultRecord.severity, NXL_SEV_REQUEST);
    EXPECT_FALSE(client_.UnLockICEvent());
    ASSERT_TRUE(client_.ResetFaultEvent());
    client_.SetStatus(NXL_FLG_RESET_FAULT, NXL_SUCCESS, 0, SS_ID_NONE, 0, NXL_SEV_INFO);
    EXPECT_EQ(client_.m_faultRecord.severity, NXL_SEV_INFO);
    EXPECT_EQ(client_.m_faultRecord.id, SS_ID_NONE);
    client_.LockICEvent();
    EXPECT_TRUE(client_.UnLockICEvent());
    client_.CloseFaultEvent();
    EXPECT_EQ(client_.m_faultEvent, nullptr);
}

// The member's threads against the manager, on the device clock: a wait
// shows as a sleeper of the clock, so "is waiting" is a state, not a time.
class FaultHandoverTest : public ClientTest {
protected:
    // Runs `write` on a member thread; returns once it has either finished
    // or begun waiting on the clock.
    void startWriter(std::function<void()> write) {
        done_ = false;
        writer_ = std::thread([this, write] {
            write();
            done_ = true;
        });
        while (!done_ && clock_.sleepers().empty()) std::this_thread::yield();
    }
    // Lets the clock run until the waiting writer gets through. The limit is in real time, because
    // the device clock is the very thing being driven here.
    void finishWriter() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done_ && std::chrono::steady_clock::now() < giveUp) {
            clock_.runUntilIdle(1000);
            std::this_thread::yield();
        }
        writer_.join();
    }
    tvr::plat::DeviceTestClock clock_;
    std::thread writer_;
    std::atomic<bool> done_{false};
};

TEST_F(FaultHandoverTest, ARequestOverwritesAPendingRequestWithoutWaiting) {
    ASSERT_TRUE(client_.OpenFaultEvent());
    client_.SetStatus(0x08B, NXL_SUCCESS, 0, SS_ID_DOVRANT, 0, NXL_SEV_REQUEST);
    ASSERT_TRUE(client_.SetFaultEvent());
    startWriter([this] { client_.SetStatus(0x08B, NXL_SUCCESS, 0, SS_ID_RESERVED_2, 0, NXL_SEV_REQUEST); });
    // The writer ended without sleeping on the clock. A newer request replaces the older one, so
    // the record ends up naming the second target.
    EXPECT_TRUE(done_) << "the second request waited";
    finishWriter();
    EXPECT_EQ(client_.m_faultRecord.id, SS_ID_RESERVED_2);
}

TEST_F(FaultHandoverTest, AFaultWaitsBehindAPendingRequestUntilTheManagerResetsIt) {
    ASSERT_TRUE(client_.OpenFaultEvent());
    client_.SetStatus(0x08B, NXL_SUCCESS, 0, SS_ID_DOVRANT, 0, NXL_SEV_REQUEST);
    ASSERT_TRUE(client_.SetFaultEvent());
    startWriter([this] {
        client_.SetStatus(0x08B, NXL_MEMBER_FAULT, 0, SS_ID_NONE, 0, NXL_SEV_FAULT);
        client_.SetFaultEvent();
    });
    // A fault may not overwrite a request the manager has yet to take, or that request would be
    // lost; the writer sleeps on the clock instead.
    ASSERT_FALSE(done_) << "the fault did not wait for the pending request";
    EXPECT_EQ(client_.m_faultRecord.severity, NXL_SEV_REQUEST);
    // The fault watch takes the request: resets the event, then the record.
    ASSERT_TRUE(client_.ResetFaultEvent());
    // The event has to be reset before this call, which is refused while the event is still
    // signalled; the writer would then go on waiting.
    client_.SetStatus(NXL_FLG_RESET_FAULT, NXL_SUCCESS, 0, SS_ID_NONE, 0, NXL_SEV_INFO);
    finishWriter();
    EXPECT_EQ(client_.m_faultRecord.status, NXL_MEMBER_FAULT);
    EXPECT_EQ(client_.m_faultRecord.severity, NXL_SEV_FAULT);
    EXPECT_EQ(WaitForSingleObject(client_.m_faultEvent, 0), WAIT_OBJECT_0);
}

}  // namespace
