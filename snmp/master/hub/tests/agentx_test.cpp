// The master agent's AgentX thread on real mailboxes: hellos and record
// lengths, the session id of a transport, restarts, contexts, a second
// owner of AGENTX_MASTER, full sub-agent mailboxes and silent sub-agents;
// with our own sub-agent sessions and with raw records.
#include "peer.h"
#include "scripted_access.h"

#include "snmphub_agentx.h"

#include "tvr_SnmpSubAgent.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace snmphub_test {
namespace {

using tvr::snmpengine::Oid;
using tvr::snmpengine::Value;
using tvr::snmpengine::VarBind;
namespace ax = tvr::agentx;
namespace se = tvr::snmpengine;

// The 2.999.1 region of the full-mailbox test aside, the subtrees registered here lie below this
// node. The restart test spells the node out as a string for ScriptedAccess, so both places must
// change together.
const Oid kBase{1, 3, 6, 1, 4, 1, 32473, 99};

// Works on a copy, so kBase stays as it is: under(kBase, {1, 0}) gives 1.3.6.1.4.1.32473.99.1.0.
Oid under(const Oid& base, std::initializer_list<std::uint32_t> tail) {
    Oid o = base;
    o.insert(o.end(), tail);
    return o;
}

// A sub-agent speaking raw records: its own mailbox of one message.
class RawSubagent {
public:
    // Records carry this same name, which is how the master finds the mailbox to answer into. The
    // master's own mailbox must exist already; the fixture's constructor waits for it. EXPECT is
    // used because gtest's ASSERT macros return from the function and so cannot stand in a
    // constructor.
    explicit RawSubagent(const char* name) : name_(name), own_(name, 1500, 1), master_(snmpmstr::kAgentxMasterMailbox) {
        EXPECT_EQ(own_.create(), tvr_IPC::SUCCESS);
        EXPECT_EQ(master_.open(), tvr_IPC::SUCCESS);
    }
    ~RawSubagent() {
        own_.close();
        master_.close();
    }
    // Puts the name, filled up with zeros or cut to nameBytes, in front of the PDU. With the
    // default of 20 and no PDU bytes the record is exactly 20 bytes long, which the master takes
    // as a hello.
    void record(std::span<const std::uint8_t> pdu, std::size_t nameBytes = 20) {
        std::vector<std::uint8_t> r(nameBytes, 0);
        std::memcpy(r.data(), name_.data(), std::min(name_.size(), nameBytes));
        r.insert(r.end(), pdu.begin(), pdu.end());
        ASSERT_EQ(master_.write(r.data(), static_cast<int>(r.size())), tvr_IPC::SUCCESS);
    }
    void hello() { record({}); }
    void send(ax::Pdu p) {
        // A session id set by the caller wins. Otherwise the stored one is used, which is 0 until
        // the first open() has its Response.
        p.header.sessionId = p.header.sessionId != 0 ? p.header.sessionId : session;
        p.header.packetId = ++packet_;
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(ax::encode(p, bytes), ax::Status::Ok);
        record(bytes);
    }
    // A time-out and bytes that do not decode both give nullopt, so a test that expects no message
    // learns only that nothing readable came within ms.
    std::optional<ax::Pdu> read(int ms = 3000) {
        unsigned char buf[1500];
        int got = 0;
        if (own_.read(buf, sizeof buf, &got, ms) != tvr_IPC::SUCCESS) return std::nullopt;
        ax::Pdu p;
        if (ax::decode(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(got)), p) != ax::Status::Ok)
            return std::nullopt;
        return p;
    }
    // The Response to a request of the master: one INTEGER binding.
    void respond(const ax::Pdu& request, const Oid& name, std::uint32_t value) {
        ax::Pdu answer;
        // The copied header keeps the session, transaction and packet ids of the request, by which
        // the master matches the answer to what it asked. Only the type changes.
        answer.header = request.header;
        answer.header.type = ax::PduType::Response;
        answer.varbinds.push_back({ax::ValueType::Integer, {name}, value, {}, {}});
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(ax::encode(answer, bytes), ax::Status::Ok);
        record(bytes);
    }
    // Takes the next message in the mailbox as the answer without comparing packet ids. A request
    // of the master still lying there would be mistaken for the Response, so the mailbox must be
    // empty before the call.
    std::optional<ax::Pdu> ask(ax::Pdu p) {
        send(std::move(p));
        return read();
    }
    // Returns 0 when no Response came, so callers check for a non-zero id. The id is stored for
    // send() to put on the PDUs that follow. The time-out is in seconds; 0 asks for none in
    // particular.
    std::uint32_t open(std::uint8_t timeout = 0) {
        ax::Pdu p;
        p.header.type = ax::PduType::Open;
        p.timeout = timeout;
        p.id.ids = kBase;
        const auto r = ask(p);
        if (!r) return 0;
        session = r->header.sessionId;
        return session;
    }
    std::uint16_t reg(const Oid& subtree, ax::PduType type = ax::PduType::Register) {
        ax::Pdu p;
        p.header.type = type;
        p.priority = 127;
        p.subtree.ids = subtree;
        const auto r = ask(p);
        // No Response gives 0xFFFF rather than 0, since 0 is the error code of a successful
        // registration.
        return r ? r->error : 0xFFFF;
    }

    // Kept when the session ends: a second open() still sends the old id in its header, until the
    // Response replaces it.
    std::uint32_t session = 0;

private:
    std::string name_;
    tvr_LocalMailbox own_;
    tvr_LocalMailbox master_;
    std::uint32_t packet_ = 0;
};

// Runs the real master thread against an engine and a tree that the test can look into. The thread
// works on its own time, so a test that has written a record must wait for its effect before it
// checks anything.
class HubAgentx : public ::testing::Test {
protected:
    HubAgentx() {
        tvr::plat::testing::useShortServerGrace();
        port.attach(&engine);
        // The thread function takes no arguments, so the engine and the space have to be in place
        // before the thread starts.
        snmpmstr::AgentxAttach(&engine, &space);
        thread = std::thread(snmpmstr::axThreadFuncSNMP);
        // The thread owns the master mailbox once a user can open it.
        for (int i = 0; i < 500; ++i) {
            tvr_LocalMailbox probe(snmpmstr::kAgentxMasterMailbox);
            // 500 rounds of 10 ms give the thread about five seconds. If the mailbox is still
            // missing then, the constructor goes on and the failed open shows up in the first
            // RawSubagent.
            if (probe.open() == tvr_IPC::SUCCESS) {
                probe.close();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~HubAgentx() override {
        snmpmstr::AgentxStop();
        // Joined before the engine and the space are detached, since the thread may use them until
        // it returns. A std::thread that is still joinable when destroyed would also end the whole
        // process.
        if (thread.joinable()) thread.join();
        snmpmstr::AgentxAttach(nullptr, nullptr);
        port.stop();
    }

    // Sends the request straight into the engine and waits for the answer with the same id, so a
    // test gives each request an id of its own. The default 0xA0 is a Get.
    std::optional<se::test::Message> get(std::int32_t id, std::vector<Oid> names, std::uint8_t pdu = 0xA0) {
        se::test::Message m;
        m.pdu = pdu;
        m.requestId = id;
        for (Oid& n : names) m.varBinds.push_back({std::move(n), Value{}});
        engine.receive(se::test::encode(m), answers.completion());
        return answers.wait(id);
    }
    // Waits until the transport list is `names`.
    bool transportsAre(const std::vector<std::string>& names) {
        // Compares the whole list, order included, for about three seconds. An empty list
        // therefore waits until the last transport has gone.
        for (int i = 0; i < 300; ++i) {
            if (snmpmstr::AgentxTransportNames() == names) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "transports: " << ::testing::PrintToString(snmpmstr::AgentxTransportNames());
        return false;
    }

    tvr::plat::testing::ScopedDeviceRoot root;
    se::test::TimerPort port;
    se::OidSpace space;
    // Built from port and space, so it is declared after them and destroyed before them. The
    // device root comes first of all and goes last.
    se::Engine engine{port, space};
    se::test::Answers answers;
    std::thread thread;
};

TEST_F(HubAgentx, TwentyBytesAreAHelloAndTwentyOneAOneBytePdu) {
    RawSubagent sub("raw");
    sub.record({}, 20);
    ASSERT_TRUE(transportsAre({"raw"}));
    const auto before = snmpmstr::AgentxEngineMaster()->counters();
    // One byte behind the 20 bytes of the name makes a PDU far shorter than an AgentX header. The
    // master must count it as received and then as undecodable.
    const std::uint8_t one[] = {1};
    sub.record(one, 20);
    // A record from a name without a hello is dropped without a transport.
    RawSubagent stranger("stranger");
    stranger.record(one, 20);
    // Records are handled in order: once this hello is in, so are the others.
    RawSubagent marker("zz");
    marker.hello();
    ASSERT_TRUE(transportsAre({"raw", "zz"}));
    const auto after = snmpmstr::AgentxEngineMaster()->counters();
    // Three records came in after the first snapshot, but only raw's single byte may count: the
    // stranger's is dropped before the counter and the marker's hello carries no PDU.
    EXPECT_EQ(after.received, before.received + 1);
    EXPECT_EQ(after.undecodable, before.undecodable + 1);
}

TEST_F(HubAgentx, TheFirstPduFixesTheSessionIdAndItsCloseRemovesTheTransport) {
    RawSubagent sub("first");
    sub.hello();
    ASSERT_TRUE(transportsAre({"first"}));
    const std::uint32_t id = sub.open();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(snmpmstr::FindAxTransport("first", 0)->sessionId, id);
    ASSERT_EQ(sub.reg(under(kBase, {1})), 0);
    EXPECT_NE(space.lookup(under(kBase, {1, 0})).region, nullptr);
    ax::Pdu close;
    close.header.type = ax::PduType::Close;
    close.reason = ax::kReasonShutdown;
    sub.send(close);
    // The write of the Close returns before the master has read it. Waiting for the empty list is
    // what makes the lookup on the next line meaningful.
    EXPECT_TRUE(transportsAre({}));
    EXPECT_EQ(space.lookup(under(kBase, {1, 0})).region, nullptr);
    EXPECT_FALSE(sub.read(100)) << "a Close gets no Response";
}

TEST_F(HubAgentx, ARestartedSubagentsHelloReplacesItsRegistrations) {
    tvr::subagent::test::ScriptedAccess access(u"1.3.6.1.4.1.32473.99.1", 127);
    // The name is relative to the registered subtree: 1.0 below kBase.1 is kBase.1.1.0, the OID
    // asked for below.
    access.put(u"1.0", 7);
    auto session = std::make_unique<tvr_SnmpSubAgent>(2000);
    session->setName(u"restarting");
    session->setDescr(u"restarting sub-agent");
    ASSERT_EQ(session->start(5), 0);
    ASSERT_EQ(session->registerAccess(&access), 0);
    const auto r = get(1, {under(kBase, {1, 1, 0})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->varBinds.at(0).value, Value::integer(7));

    // The same name says hello again: the old session and its subtree go.
    {
        // Written by hand, since a RawSubagent would create a mailbox under the name that the
        // running session goes by. The ten letters and ten zero bytes make the 20 of a hello.
        tvr_LocalMailbox master(snmpmstr::kAgentxMasterMailbox);
        ASSERT_EQ(master.open(), tvr_IPC::SUCCESS);
        std::uint8_t hello[20] = {};
        std::memcpy(hello, "restarting", 10);
        ASSERT_EQ(master.write(hello, sizeof hello), tvr_IPC::SUCCESS);
        master.close();
    }
    for (int i = 0; i < 300 && snmpmstr::AgentxEngineMaster()->sessionCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(snmpmstr::AgentxEngineMaster()->sessionCount(), 0u);
    const auto gone = get(2, {under(kBase, {1, 1, 0})});
    ASSERT_TRUE(gone);
    // 0x80 is the tag of noSuchObject: the request is answered without the old session being
    // asked.
    EXPECT_EQ(gone->varBinds.at(0).value.tag, 0x80);
    // The transport itself is still listed under its name, but with session id 0, so that the
    // first PDU after the hello can fix a new one.
    EXPECT_EQ(snmpmstr::FindAxTransport("restarting", 0)->sessionId, 0u);
    session.reset();
}

TEST_F(HubAgentx, ContextsShareTreesByPrefixWithStarLast) {
    const auto tree = [](const char* name) {
        return snmpmstr::AgentxFindMib(std::span(reinterpret_cast<const std::uint8_t*>(name), std::strlen(name)));
    };
    se::OidSpace* x1 = tree("x.1");
    EXPECT_NE(x1, &space);
    struct Case {
        const char* name;
        se::OidSpace* expected;  // null: a tree of its own
    };
    EXPECT_EQ(tree("x.2"), x1) << "x.1 and x.2 differ only in their last token";
    // The order of the lookups belongs to the test. x.1 without its last token leaves the prefix
    // x, which x.77 and even xylophone begin with; z.1 does not, and falls to the tree of the
    // star.
    se::OidSpace* star = tree("*");
    EXPECT_NE(star, x1);
    se::OidSpace* q = tree("q.1");
    const std::vector<Case> cases{
        {"x.1", x1}, {"x.77", x1}, {"xylophone", x1}, {"z.1", star}, {"q.2", q}, {"", &space},
    };
    for (const Case& c : cases) EXPECT_EQ(tree(c.name), c.expected) << c.name;
    // A registration in a context lands in its tree.
    RawSubagent sub("ctx");
    sub.hello();
    ASSERT_TRUE(transportsAre({"ctx"}));
    ASSERT_NE(sub.open(), 0u);
    ax::Pdu p;
    p.header.type = ax::PduType::Register;
    // In AgentX this flag says that the PDU carries a context. x.9 has not been looked up before,
    // so only its prefix can lead the registration to the x tree.
    p.header.flags = ax::kNonDefaultContext;
    p.context = {'x', '.', '9'};
    p.priority = 127;
    p.subtree.ids = under(kBase, {5});
    const auto r = sub.ask(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, 0);
    EXPECT_NE(x1->lookup(under(kBase, {5, 0})).region, nullptr);
    EXPECT_EQ(space.lookup(under(kBase, {5, 0})).region, nullptr);
}

TEST_F(HubAgentx, ASecondOwnerOfTheMasterMailboxEndsItsThread) {
    std::thread second(snmpmstr::axThreadFuncSNMP);
    // The join would hang if the second thread served a mailbox of its own. The hello that follows
    // shows that its end did not take the first owner's mailbox along.
    second.join();  // returns: the mailbox has an owner
    RawSubagent sub("still");
    sub.hello();
    EXPECT_TRUE(transportsAre({"still"}));
}

TEST_F(HubAgentx, AFullSubagentMailboxKeepsItsTransport) {
    // OIDs outside 1.3.6.1 have no prefix form: each costs 4 bytes a sub-id.
    const Oid region{2, 999, 1};
    // An OID of 25 sub-ids takes 4 + 25 * 4 = 104 bytes and the empty end of its range 4. Thirteen
    // ranges and the 20-byte header make 1424 of the 1500 bytes, while the second Get would need
    // another 128.
    const auto longName = [&](std::uint32_t i) {
        Oid o = under(region, {i});
        while (o.size() < 25) o.push_back(1);
        return o;
    };
    RawSubagent sub("slow");
    sub.hello();
    ASSERT_TRUE(transportsAre({"slow"}));
    ASSERT_NE(sub.open(1), 0u);
    ASSERT_EQ(sub.reg(region), 0);
    // The sub-agent reads nothing: a Get of 13 long names nearly fills its
    // one-message mailbox and times out; the next Get does not fit.
    std::vector<Oid> names;
    for (std::uint32_t i = 0; i < 13; ++i) names.push_back(longName(i));
    const auto first = get(1, names);
    ASSERT_TRUE(first);
    // field2 is the error status here, and 5 is genErr: the one-second time-out of the session ran
    // out.
    EXPECT_EQ(first->field2, 5);
    se::test::Message m;
    m.requestId = 2;
    m.varBinds.push_back({longName(20), Value{}});
    // Not sent through get(), which would wait for an answer that cannot come before the sub-agent
    // has emptied its mailbox.
    engine.receive(se::test::encode(m), answers.completion());
    for (int i = 0; i < 300 && snmpmstr::AgentxEngineMaster()->counters().fullRetries < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A second retry shows that the master keeps trying after the first one found the mailbox
    // full, and the transport has to survive both.
    EXPECT_GE(snmpmstr::AgentxEngineMaster()->counters().fullRetries, 2u);
    EXPECT_EQ(snmpmstr::AgentxTransportNames(), std::vector<std::string>{"slow"});
    // Now it reads: the stale Get, then the waiting one, which it answers.
    const auto stale = sub.read();
    ASSERT_TRUE(stale);
    // The number of ranges tells the two requests apart: 13 in the one that timed out, a single
    // one in the one still waiting.
    EXPECT_EQ(stale->ranges.size(), 13u);
    const auto waiting = sub.read();
    ASSERT_TRUE(waiting);
    sub.respond(*waiting, longName(20), 12);
    const auto second = answers.wait(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->varBinds.at(0).value, Value::integer(12));
    EXPECT_EQ(snmpmstr::AgentxTransportNames(), std::vector<std::string>{"slow"});
}

// A sub-agent that stays up and reads its mailbox but answers nothing:
// after the third request in a row that waited out its one-second session
// time-out (on the test clock) the master closes the session, its
// transport and registration go, and the same subtree registers again.
TEST_F(HubAgentx, ASubagentSilentForThreeRequestsInARowIsClosedAndMayRegisterAgain) {
    RawSubagent sub("silent");
    sub.hello();
    ASSERT_TRUE(transportsAre({"silent"}));
    const std::uint32_t first = sub.open(1);
    ASSERT_NE(first, 0u);
    ASSERT_EQ(sub.reg(under(kBase, {1})), 0);
    // Switched over only after the hello, the Open and the Register, so that the set-up runs on
    // real time.
    port.useTestClock();
    const Oid name = under(kBase, {1, 1, 0});
    const auto post = [&](std::int32_t id) {
        se::test::Message m;
        m.pdu = 0xA0;
        m.requestId = id;
        m.varBinds.push_back({name, Value{}});
        engine.receive(se::test::encode(m), answers.completion());
    };
    for (std::int32_t id = 1; id <= 3; ++id) {
        post(id);
        // Read before the clock moves, so the request is known to be out when its second runs off.
        // Reading also empties the one-message mailbox for the next Get and at last for the Close.
        const auto asked = sub.read();
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->header.type, ax::PduType::Get);
        port.advance(1000);
        const auto r = answers.wait(id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->field2, 5);
    }
    const auto close = sub.read();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->header.type, ax::PduType::Close);
    EXPECT_EQ(close->reason, ax::kReasonTimeouts);
    EXPECT_TRUE(transportsAre({}));
    EXPECT_EQ(space.lookup(name).region, nullptr);
    // The clock is not advanced for this request, so an answer at all shows that it did not wait
    // for the sub-agent.
    post(4);
    const auto gone = answers.wait(4);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->varBinds.at(0).value.tag, 0x80) << "noSuchObject at once, no time-out";

    sub.hello();
    ASSERT_TRUE(transportsAre({"silent"}));
    const std::uint32_t second = sub.open(1);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    ASSERT_EQ(sub.reg(under(kBase, {1})), 0);
    post(5);
    const auto asked = sub.read();
    ASSERT_TRUE(asked);
    sub.respond(*asked, name, 5);
    const auto back = answers.wait(5);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->varBinds.at(0).value, Value::integer(5));
}

TEST_F(HubAgentx, NotifiesBecomeTrapsInBothBindingOrders) {
    const Oid upTime{1, 3, 6, 1, 2, 1, 1, 3, 0};
    const Oid trapOid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
    const auto ticks = [&] { return ax::VarBind{ax::ValueType::TimeTicks, {upTime}, 100, {}, {}}; };
    const auto which = [&] { return ax::VarBind{ax::ValueType::ObjectId, {trapOid}, 0, {}, {under(kBase, {0, 1})}}; };
    const ax::VarBind payload{ax::ValueType::Integer, {under(kBase, {1, 0})}, 42, {}, {}};
    struct Case {
        const char* what;
        std::vector<ax::VarBind> bindings;
        bool trap;
    };
    const std::vector<Case> cases{
        {"snmpTrapOID.0 first", {which(), payload}, true},
        {"sysUpTime.0, then snmpTrapOID.0", {ticks(), which(), payload}, true},
        {"sysUpTime.0 without snmpTrapOID.0", {ticks(), payload}, false},
        {"no bindings", {}, false},
    };
    for (const Case& c : cases) {
        // The conversion is called directly with a PDU built here; no mailbox takes part. Whether
        // snmpTrapOID.0 is among the bindings decides if there is a trap.
        ax::Pdu n;
        n.header.type = ax::PduType::Notify;
        n.varbinds = c.bindings;
        const auto trap = snmpmstr::AgentxNotifyTrap(n);
        EXPECT_EQ(trap.has_value(), c.trap) << c.what;
        if (trap) {
            // The notification kBase.0.1 is none of the standard traps, so the generic number is
            // 6, enterpriseSpecific, and the last sub-id, 1, becomes the specific number.
            EXPECT_EQ(trap->generic, 6) << c.what;
            EXPECT_EQ(trap->specific, 1) << c.what;
        }
    }
}

}  // namespace
}  // namespace snmphub_test
