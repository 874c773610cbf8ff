// Sessions against a scripted master over the real mailboxes: start and
// its statuses, registrations, traps, the destructor's Close, both byte
// orders, and a request thread that keeps serving through bad input.
#include "scripted_access.h"
#include "scripted_master.h"

#include "tvr_SnmpSubAgent.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/process.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/raised.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <thread>

namespace tvr::subagent::test {
namespace {

using agentx::PduType;
using agentx::ValueType;

// Each test puts a scripted master and a real session into a device root of their own and checks
// both ends: the statuses the session returns and the records the master received. The master is
// made before the session, since start needs its mailbox, and it is destroyed after it, so that
// the last Close can still arrive. Handlers are likewise declared ahead of the session that serves
// them, as registering passes only a pointer. Requests travel through the session's own mailbox to
// its thread, so their answers show what the running session does and not just its functions.
agentx::Oid aoid(const char16_t* text, bool include = false) {
    const tvr_SnmpOID o(text);
    return agentx::Oid{std::vector<std::uint32_t>(o.data(), o.data() + o.countSubIDs()), include};
}

// The end of each range is left empty, which for a GetNext means no upper limit.
agentx::Pdu getOf(PduType type, std::initializer_list<const char16_t*> oids) {
    agentx::Pdu p;
    p.header.type = type;
    for (const char16_t* o : oids) p.ranges.push_back({aoid(o), {}});
    return p;
}

class SessionTest : public ::testing::Test {
protected:
    SessionTest() { tvr::plat::testing::useShortServerGrace(); }
    // The server is stopped while root_ still exists, because members are destroyed only after
    // this body has run.
    ~SessionTest() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }

    // Name, description and byte order are set before start, as the hello and the Open already
    // carry them. A failed start is reported, but the session is still returned, so the test runs
    // on.
    std::unique_ptr<tvr_SnmpSubAgent> started(const char16_t* name, DWORD timeoutMs = 500, BYTE order = 0) {
        auto session = std::make_unique<tvr_SnmpSubAgent>(timeoutMs);
        session->setName(name);
        session->setDescr(u"test session");
        session->setByteOrder(order);
        EXPECT_EQ(session->start(2), 0);
        return session;
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
};

// Follows one session through its whole life: hello, Open, Register, a served Get, Unregister and
// Close.
TEST_F(SessionTest, AStartedSessionRegistersServesAndClosesOnDestruction) {
    ScriptedMaster master;
    ScriptedAccess access(u"1.3.6.1.4.1.32473.99.1", 127);
    access.put(u"1.0", 7);
    auto session = started(u"demo");
    EXPECT_EQ(session->getSessionId(), ScriptedMaster::kSessionId);
    EXPECT_EQ(session->registerAccess(&access), 0);

    const auto records = master.records();
    // The master stores a record before it answers, so once registerAccess has returned, the
    // hello, the Open and the Register must be in the list.
    ASSERT_GE(records.size(), 3u);
    EXPECT_TRUE(records[0].hello);
    EXPECT_EQ(records[0].size, 20u);
    EXPECT_EQ(records[0].name, "demo");
    const auto open = master.waitFor(PduType::Open);
    ASSERT_TRUE(open);
    // The record holds whole seconds: 500 ms is rounded up to 1 here, because a plain division
    // would give 0.
    EXPECT_EQ(open->pdu.timeout, 1);
    // The session has no id until the master's answer to the Open assigns one.
    EXPECT_EQ(open->pdu.header.sessionId, 0u);
    EXPECT_EQ(std::string(open->pdu.descr.begin(), open->pdu.descr.end()), "test session");
    const auto reg = master.waitFor(PduType::Register);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->pdu.header.sessionId, ScriptedMaster::kSessionId);
    EXPECT_EQ(reg->pdu.priority, 127);
    // In AgentX a time-out of 0 in a Register asks for no value of its own, so the one from the
    // Open applies.
    EXPECT_EQ(reg->pdu.timeout, 0);
    EXPECT_EQ(reg->pdu.subtree, aoid(u"1.3.6.1.4.1.32473.99.1"));

    const auto answer = master.request("demo", getOf(PduType::Get, {u"1.3.6.1.4.1.32473.99.1.1.0"}));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->varbinds.size(), 1u);
    EXPECT_EQ(answer->varbinds[0].type, ValueType::Integer);
    EXPECT_EQ(answer->varbinds[0].number, 7u);

    EXPECT_EQ(session->unregisterAccess(&access), 0);
    EXPECT_EQ(master.waitFor(PduType::Unregister)->pdu.subtree, aoid(u"1.3.6.1.4.1.32473.99.1"));
    const auto gone = master.request("demo", getOf(PduType::Get, {u"1.3.6.1.4.1.32473.99.1.1.0"}));
    // Once unregistered, the subtree is gone from the session's own table as well, and the thread
    // itself reports error 2.
    EXPECT_EQ(gone->error, 2);

    HANDLE thread = nullptr;
    // The duplicate is the test's own handle and stays usable after the session is destroyed.
    // Without it there would be nothing left to wait on.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), session->getThreadHandle(), GetCurrentProcess(), &thread, 0, FALSE, 2));
    session.reset();
    const auto close = master.waitFor(PduType::Close);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->pdu.reason, agentx::kReasonShutdown);
    // Destroying the session must also end its thread; a thread that went on reading would run
    // into this time-out.
    EXPECT_EQ(WaitForSingleObject(thread, 3000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

// Checks the limits from both sides: 21 characters of name and 81 of description are refused by
// raising a status, while a name of exactly 20 goes through unshortened.
TEST_F(SessionTest, NamesAndTimeoutsGoIntoTheRecordsAsTheyShould) {
    tvr_SnmpSubAgent tooLong(500);
    EXPECT_EQ(tvr::plat::testing::raised([&] { tooLong.setName(u"abcdefghijklmnopqrstu"); }).code(), 0xC1920000u);
    std::u16string descr(81, u'd');
    EXPECT_EQ(tvr::plat::testing::raised([&] { tooLong.setDescr(descr.c_str()); }).code(), 0xC1920000u);

    ScriptedMaster master;
    ScriptedAccess access(u"1.3.6.1.4.1.32473.99.2");
    // Twenty characters fill the name field completely, so the record has no room for a
    // terminator. The 25000 ms appear as 25 seconds in both the Open and the Register.
    auto session = started(u"abcdefghijklmnopqrst", 25000);
    EXPECT_EQ(session->registerAccess(&access), 0);
    const auto records = master.records();
    EXPECT_EQ(records[0].size, 20u);
    EXPECT_EQ(records[0].name, "abcdefghijklmnopqrst");
    EXPECT_EQ(master.waitFor(PduType::Open)->pdu.timeout, 25);
    EXPECT_EQ(master.waitFor(PduType::Register)->pdu.timeout, 25);
}

TEST_F(SessionTest, WithoutAMasterStartGivesUpAfter31TriesOrAtOnce) {
    // With the test clock the waits pass in simulated time, so the minute of retries does not slow
    // the test down.
    tvr::plat::TestClock clock(1000);
    tvr_SnmpSubAgent session(500);
    session.setName(u"lonely");
    EXPECT_EQ(session.start(1), 251);
    // There are 31 tries but only 30 waits of 2000 ms between them: 60000 ms in total, with none
    // after the last try.
    EXPECT_EQ(clock.tick() - 1000, 30u * 2000u);
    // A waiting time of 0 leaves a single try, and the clock does not move.
    session.setMBoxConnectWaitTime(0);
    const DWORD before = clock.tick();
    EXPECT_EQ(session.start(1), 251);
    EXPECT_EQ(clock.tick(), before);
}

TEST_F(SessionTest, TheMastersRefusalsAndSilenceComeBackAsStatuses) {
    ScriptedMaster master;
    // The error from the master's Response comes back unchanged as the result of start.
    master.openError = agentx::kOpenFailed;
    {
        tvr_SnmpSubAgent refused(500);
        refused.setName(u"refused");
        EXPECT_EQ(refused.start(2), 256);
    }
    master.openError = 0;
    ScriptedAccess access(u"1.3.6.1.4.1.32473.99.3");
    access.put(u"1.0", 1);
    // The short time-out keeps the unanswered registrations below from holding up the test.
    auto session = started(u"statuses", 300);
    master.registerError = agentx::kDuplicateRegistration;
    EXPECT_EQ(session->registerAccess(&access), 263);
    // A refused registration must not stay in the session's table, or this Get would be served
    // with the value 1.
    EXPECT_EQ(master.request("statuses", getOf(PduType::Get, {u"1.3.6.1.4.1.32473.99.3.1.0"}))->error, 2);
    master.registerError = 0;
    master.answerRegisters = false;
    // Status 5 reports that the time-out ran out, as opposed to a refusal, which brings the
    // master's own code.
    EXPECT_EQ(session->registerAccess(&access), 5);
    // A Response to nothing, arriving late, is no answer to the next one.
    agentx::Pdu late;
    late.header.type = PduType::Response;
    late.header.packetId = 1;
    ASSERT_TRUE(master.send("statuses", late));
    EXPECT_EQ(session->registerAccess(&access), 5);
    // A null handler is turned down with status 1.
    EXPECT_EQ(session->registerAccess(nullptr), 1);
}

// One Register stands for the whole range: the sub-id at position 10 runs from the 1 in the
// subtree up to 22. The session enters each of these columns in its own table.
TEST_F(SessionTest, ARangeRegistrationEntersEveryColumnUpToTheLast) {
    ScriptedMaster master;
    ScriptedAccess access(u"1.3.6.1.2.1.2.2.1.1");
    access.setColumnOffset(10);
    access.setLastColumn(22);
    // The handler also holds a value for column 23, so only the registration can be what keeps
    // that column from being served.
    for (ULONG column = 1; column <= 23; ++column) {
        tvr_SnmpOID instance;
        const ULONG ids[] = {column, 1};
        instance.setValue(2, ids);
        access.values[instance] = static_cast<LONG>(column);
    }
    auto session = started(u"range");
    EXPECT_EQ(session->registerAccess(&access), 0);
    const auto reg = master.waitFor(PduType::Register);
    EXPECT_EQ(reg->pdu.rangeSubId, 10);
    EXPECT_EQ(reg->pdu.upperBound, 22u);
    int served = 0;
    for (ULONG column = 1; column <= 23; ++column) {
        agentx::Pdu get;
        get.header.type = PduType::Get;
        get.ranges.push_back({agentx::Oid{{1, 3, 6, 1, 2, 1, 2, 2, 1, column, 1}, false}, {}});
        const auto answer = master.request("range", get);
        ASSERT_TRUE(answer);
        // The value equals its column number, which shows that the right instance was reached.
        // Column 23 is the one expected to take the other branch, with error 2.
        if (answer->error == 0 && answer->varbinds[0].number == column) ++served;
        else EXPECT_EQ(answer->error, 2) << column;
    }
    EXPECT_EQ(served, 22);
}

// The caller passes the trap's OID separately, and the session puts it in front of the list as the
// value of snmpTrapOID.0. One binding from the caller therefore arrives as two.
TEST_F(SessionTest, ATrapIsANotifyWithSnmpTrapOidFirst) {
    ScriptedMaster master;
    auto session = started(u"traps");
    tvr_VarBindListPtr list(new tvr_SnmpVarBindList);
    auto vb = new tvr_SnmpVarBind(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.4.1.32473.99.1.1.0"));
    vb->bindOctStr(reinterpret_cast<const BYTE*>("hi"), 2);
    list->append(vb);
    EXPECT_EQ(session->sendTrap(std::move(list), std::make_unique<tvr_SnmpOID>(u"1.3.6.1.4.1.32473.99.0.1")), 0);
    auto notify = master.waitFor(PduType::Notify);
    ASSERT_TRUE(notify);
    ASSERT_EQ(notify->pdu.varbinds.size(), 2u);
    EXPECT_EQ(notify->pdu.varbinds[0].name, aoid(u"1.3.6.1.6.3.1.1.4.1.0"));
    EXPECT_EQ(notify->pdu.varbinds[0].type, ValueType::ObjectId);
    EXPECT_EQ(notify->pdu.varbinds[0].oid, aoid(u"1.3.6.1.4.1.32473.99.0.1"));
    EXPECT_EQ(notify->pdu.varbinds[1].octets, (std::vector<std::uint8_t>{'h', 'i'}));

    // Noted before the second trap, so that waitFor does not find the first Notify again.
    const std::size_t from = master.recordCount();
    // A trap without a list is valid and carries only its own OID; without an OID it is refused
    // with 1.
    EXPECT_EQ(session->sendTrap(nullptr, std::make_unique<tvr_SnmpOID>(u"1.3.6.1.4.1.32473.99.0.2")), 0);
    notify = master.waitFor(PduType::Notify, 3000, from);
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->pdu.varbinds.size(), 1u);
    EXPECT_EQ(session->sendTrap(nullptr, nullptr), 1);
}

// The master answers the Open in the session's order, so the session id is right only if both
// directions swap bytes alike. The request is then sent in that order too, and its answer must
// keep it.
TEST_F(SessionTest, NetworkByteOrderWorksEndToEnd) {
    ScriptedMaster master;
    ScriptedAccess access(u"1.3.6.1.4.1.32473.99.4");
    access.put(u"1.0", 44);
    auto session = started(u"bigendian", 500, agentx::kNetworkByteOrder);
    EXPECT_EQ(session->getSessionId(), ScriptedMaster::kSessionId);
    EXPECT_EQ(session->registerAccess(&access), 0);
    EXPECT_TRUE(master.waitFor(PduType::Register)->pdu.header.bigEndian());
    const auto answer = master.request("bigendian", getOf(PduType::GetNext, {u"1.3.6.1.4.1.32473.99.4"}));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->header.bigEndian());
    EXPECT_EQ(answer->varbinds[0].number, 44u);
}

TEST_F(SessionTest, TheThreadKeepsServingThroughBadRecordsAndRecoversAnAbandonedSet) {
    ScriptedMaster master;
    ScriptedAccess access(u"1.3.6.1.4.1.32473.99.5");
    access.put(u"1.0", 5);
    auto session = started(u"robust", 500);
    ASSERT_EQ(session->registerAccess(&access), 0);
    // These records come from the mailbox and not from a direct call, so a thread that ended on
    // one of them would leave the later requests unanswered.
    for (std::size_t n : {1, 7, 19, 20, 24}) EXPECT_TRUE(master.sendRaw("robust", std::vector<std::uint8_t>(n, 0x01))) << n;
    agentx::Pdu ping;
    ping.header.type = PduType::Ping;
    // A Ping gets no answer, so the wait is cut to 200 ms and its running out is the expected
    // result.
    EXPECT_FALSE(master.request("robust", ping, 200));
    agentx::Pdu bulk = getOf(PduType::GetBulk, {u"1.3.6.1.4.1.32473.99.5"});
    EXPECT_EQ(master.request("robust", bulk)->error, agentx::kProcessingError);

    agentx::Pdu test;
    test.header.type = PduType::TestSet;
    test.header.transactionId = 1;
    test.varbinds = {{ValueType::Integer, aoid(u"1.3.6.1.4.1.32473.99.5.1.0"), 9, {}, {}}};
    EXPECT_EQ(master.request("robust", test)->error, 0);
    test.header.transactionId = 2;
    // Transaction 1 is still pending at this point, so another TestSet is refused with 13.
    EXPECT_EQ(master.request("robust", test)->error, 13);
    // The master never finished transaction 1: after twice the session's
    // time-out (2 s for 500 ms, at least 1 s each) it no longer blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    test.header.transactionId = 3;
    // The same bindings are now accepted under a new id, without a CleanupSet or UndoSet having
    // been sent for transaction 1.
    EXPECT_EQ(master.request("robust", test)->error, 0);
    const auto calls = access.calls();
    // The abandoned transaction is cleaned up at the handler under its own id, so the handler can
    // release what it set aside in query.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cleanup 1.0 tx 1"), calls.end());
    // No CommitSet was sent, so the value is still 5, and a Get is served even while transaction 3
    // is pending.
    EXPECT_EQ(master.request("robust", getOf(PduType::Get, {u"1.3.6.1.4.1.32473.99.5.1.0"}))->varbinds[0].number, 5u);
}

// The own mailbox holds one record while the thread is busy, unless the
// session was given a longer queue before it started.
TEST_F(SessionTest, TheOwnMailboxQueueIsOneUnlessSetLonger) {
    ScriptedMaster master;
    struct Case {
        const char16_t* name;
        int set;  // 0: left at its default
        int queued;
    };
    // The setter is skipped for 0, and the negative length is raised to 1, so queue0 must behave
    // like the default.
    for (const Case& c : {Case{u"queue1", 0, 1}, Case{u"queue3", 3, 3}, Case{u"queue0", -5, 1}}) {
        const std::string name(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        SCOPED_TRACE(name);
        ScriptedAccess access(u"1.3.6.1.4.1.32473.99.6");
        access.put(u"1.0", 6);
        auto session = std::make_unique<tvr_SnmpSubAgent>(500);
        session->setName(c.name);
        // Must come before start, because the length takes effect when the session creates its
        // mailbox.
        if (c.set != 0) session->setMailboxMessages(c.set);
        EXPECT_EQ(session->getMailboxMessages(), c.set == 0 ? tvr_SnmpSubAgent::MAX_MESSAGES : c.queued);
        ASSERT_EQ(session->start(2), 0);
        ASSERT_EQ(session->registerAccess(&access), 0);
        // The gate is shut before the Get is sent; otherwise the thread could answer and empty the
        // queue while the records are being counted.
        access.shutGate();
        ASSERT_TRUE(master.send(name, getOf(PduType::Get, {u"1.3.6.1.4.1.32473.99.6.1.0"})));
        // Returning true shows that the Get has left the queue and is inside the handler, so its
        // place is free again and does not count.
        ASSERT_TRUE(access.waitHeld());
        // The thread holds the Get: what else comes waits in the queue,
        // which takes as many full-sized records as it is long.
        tvr_LocalMailbox box(name.c_str());
        ASSERT_EQ(box.open(), tvr_IPC::SUCCESS);
        const std::vector<std::uint8_t> record(tvr_SnmpSubAgent::MAX_MESSAGE_SIZE, 0x01);
        // The first refused write ends the count, and the limit of 10 ends it if the queue takes
        // more than expected.
        int accepted = 0;
        while (accepted < 10 && box.write(record.data(), static_cast<int>(record.size())) == tvr_IPC::SUCCESS) ++accepted;
        EXPECT_EQ(accepted, c.queued);
        box.close();
        // The thread is still waiting in get and can finish only once the gate opens, so this has
        // to happen before the session is destroyed at the end of the loop body.
        access.openGate();
    }
}

}  // namespace
}  // namespace tvr::subagent::test
