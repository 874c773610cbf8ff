// The AgentX master against scripted sub-agents: administrative PDUs,
// forwarding through the engine, flow control per session, Sets across
// sub-agents and local objects, lost and hostile transports.
#include "peer.h"

#include "tvr/snmpengine/leaf_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tvr::snmpengine::test {
namespace {

using XPdu = agentx::PduType;

// This prefix sorts before kBase, because 1.3.6.1.2 is less than 1.3.6.1.4. The walk test relies
// on it: the fixture's local leaves come first, and what the sub-agents serve follows them.
const Oid kLocal{1, 3, 6, 1, 2, 1, 1};
const Oid kBase{1, 3, 6, 1, 4, 1, 32473, 15};

// Works on a copy, so the shared prefixes stay as they are: under(kBase, {1, 2}) is kBase followed
// by the sub-ids 1 and 2.
Oid under(const Oid& base, std::initializer_list<std::uint32_t> tail) {
    Oid o = base;
    o.insert(o.end(), tail);
    return o;
}

// Version 1 on the wire is SNMPv2c and 0 is SNMPv1. The tests pass raw BER tags as `pdu`: 0xA0
// Get, 0xA1 GetNext, 0xA3 Set, 0xA5 GetBulk. Callers that need another community or a repetition
// count change the returned message before they send it.
Message request(std::uint8_t pdu, std::int32_t id, std::vector<VarBind> binds, std::int32_t version = 1) {
    Message m;
    m.version = version;
    m.pdu = pdu;
    m.requestId = id;
    m.community = "private";
    m.varBinds = std::move(binds);
    return m;
}

std::size_t countOf(const std::vector<agentx::Pdu>& log, XPdu type) {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const agentx::Pdu& p) { return p.header.type == type; }));
}

// Fixture that joins a real engine and a real AgentxMaster to an in-memory host. Manager requests
// enter through engine.receive() and their replies are collected in `answers`. Sub-agents are Peer
// objects that talk to the master over numbered transports. A test therefore sees both ends of a
// forwarded request, and the registrations in `space` between them.
class Master : public ::testing::Test {
protected:
    Master() {
        port.attach(&engine);
        local.add(under(kLocal, {1, 0}), Value::text("local"));
        // The third argument makes this leaf writable. It is the local object that takes part in
        // the Set test, where an integer is accepted and a string fails.
        local.add(under(kLocal, {5, 0}), Value::integer(5), true);
        space.registerSubtree(kLocal, 127, local);
        // The same tree is reached under two names: a sub-agent registers in the context "ctx",
        // and a manager gets there with the community "private.ctx". Both entries must point at
        // the same space, or registrations in the context could not be found by requests.
        host.contexts["ctx"] = &contextSpace;
        port.trees["private.ctx"] = &contextSpace;
        master = std::make_unique<AgentxMaster>(engine, space, host, AgentxSettings{});
    }
    ~Master() override {
        // The order matters. Each peer was given a reference to the master, so peers go first, and
        // the master was built on the engine, the space and the host, so it goes before the port
        // stops. Doing this in the body also keeps `answers` alive meanwhile; as the last member
        // declared, it is the first one destroyed afterwards.
        peers.clear();
        master.reset();
        port.stop();
    }

    Peer& peer(std::uint8_t order = 0) {
        // Transports are numbered from 1 in the order of creation, and tests use those numbers
        // directly, as in host.failFrom(1) or master->sessionsOf(2). Holding the peers by
        // unique_ptr keeps the returned reference valid when the vector grows.
        peers.push_back(std::make_unique<Peer>(host, *master, peers.size() + 1, order));
        return *peers.back();
    }
    // An open peer registering `subtree` and holding `values`.
    Peer& subagent(const Oid& subtree, std::vector<std::pair<Oid, std::int32_t>> values, std::uint8_t timeout = 0) {
        Peer& p = peer();
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a reference. A failed open or registration is reported here and the test
        // goes on.
        EXPECT_NE(p.open(timeout), 0u);
        EXPECT_EQ(p.reg(subtree), 0);
        for (auto& [name, v] : values) p.put(name, v);
        return p;
    }
    // Sends the encoded bytes, so the engine decodes the message as it would one from the network.
    // It does not wait for the reply, which lets a test have several requests outstanding at once.
    void post(const Message& m) { engine.receive(encode(m), answers.completion()); }
    std::optional<Message> ask(const Message& m) {
        post(m);
        // Replies are matched by request id alone, so a test must not use an id twice; an old
        // reply could be taken for the new one.
        return answers.wait(m.requestId);
    }
    // Steps through everything visible from 1.3 on and returns the bindings in the order they
    // came. `id` is a reference so that several walks in one test go on counting and never share a
    // request id.
    std::vector<VarBind> walk(std::int32_t version, bool bulk, std::int32_t& id) {
        std::vector<VarBind> seen;
        Oid at{1, 3};
        // The bound ends a walk that does not advance: the ordering check below is an EXPECT and
        // does not stop the loop.
        while (id < 100000) {
            Message m = request(bulk ? 0xA5 : 0xA1, ++id, {{at, Value{}}}, version);
            // In a GetBulk this field is max-repetitions, so one reply carries up to four
            // successors of the single name asked.
            if (bulk) m.field3 = 4;
            const auto r = ask(m);
            // An SNMPv1 walk ends here, since that version reports the end of the view as an error
            // status. A v2c walk ends at the endOfMibView value in the loop below.
            if (!r || r->field2 != 0) break;
            bool end = false;
            for (const VarBind& vb : r->varBinds) {
                if (vb.value.tag == ber::kEndOfMibView) {
                    end = true;
                    break;
                }
                // `at` moves with each binding, so inside a GetBulk reply each name is compared
                // with the one before it and not just with the name asked.
                EXPECT_GT(compareOid(vb.name, at), 0) << "the walk must strictly increase";
                seen.push_back(vb);
                at = vb.name;
            }
            if (end) break;
        }
        return seen;
    }

    TimerPort port;
    OidSpace space;
    OidSpace contextSpace;
    LeafGroup local;
    // Takes references to the port and the space, so both have to be declared above it: members
    // are constructed in the order of declaration.
    Engine engine{port, space};
    MemoryHost host;
    std::unique_ptr<AgentxMaster> master;
    std::vector<std::unique_ptr<Peer>> peers;
    Answers answers;
};

// Sends each administrative PDU in turn and compares the error in its Response, then looks in the
// two trees for what the accepted registrations left behind.
TEST_F(Master, AdministrativePdusGetTheirResponses) {
    Peer& p = peer();
    ASSERT_NE(p.open(), 0u);
    const Oid a = under(kBase, {1});
    struct Case {
        const char* what;
        std::function<std::uint16_t()> send;
        std::uint16_t error;
    };
    // The cases run in this order and build on each other: the duplicate needs the first
    // registration, and the second unregister fails because the first removed priority 100. In the
    // range cases the number after the priority is a position in the OID, counted from 1. kBase
    // has 8 sub-ids, so in kBase.2.1.1 position 11 is the last 1, and the upper bound 22 gives
    // rows 1 to 22. kBase.3 has 9 sub-ids, so position 10 lies past its end; in kBase.4.7 position
    // 10 is 7, above the bound 6.
    const std::vector<Case> cases{
        {"register", [&] { return p.reg(a); }, 0},
        {"the same subtree and priority again", [&] { return p.reg(a); }, agentx::kDuplicateRegistration},
        {"the same subtree at another priority", [&] { return p.reg(a, 100); }, 0},
        {"unregister of what was never registered", [&] { return p.reg(under(kBase, {9}), 127, 0, 0, 0, {}, XPdu::Unregister); },
         agentx::kUnknownRegistration},
        {"unregister", [&] { return p.reg(a, 100, 0, 0, 0, {}, XPdu::Unregister); }, 0},
        {"unregister twice", [&] { return p.reg(a, 100, 0, 0, 0, {}, XPdu::Unregister); }, agentx::kUnknownRegistration},
        {"a range of 22 rows", [&] { return p.reg(under(kBase, {2, 1, 1}), 127, 11, 22); }, 0},
        {"a range sub-id past the OID", [&] { return p.reg(under(kBase, {3}), 127, 10, 5); }, agentx::kParseError},
        {"an upper bound below the sub-id", [&] { return p.reg(under(kBase, {4, 7}), 127, 10, 6); }, agentx::kParseError},
        {"a range of a million rows", [&] { return p.reg(under(kBase, {4, 1}), 127, 10, 1000000); }, agentx::kRequestDenied},
        {"the whole space", [&] { return p.reg({}); }, agentx::kParseError},
        {"a context nobody serves", [&] { return p.reg(under(kBase, {5}), 127, 0, 0, 0, "other"); }, agentx::kUnsupportedContext},
        {"a served context", [&] { return p.reg(under(kBase, {5}), 127, 0, 0, 0, "ctx"); }, 0},
        {"ping", [&] {
             agentx::Pdu q;
             q.header.type = XPdu::Ping;
             return p.ask(q)->error;
         }, 0},
        {"IndexAllocate", [&] {
             agentx::Pdu q;
             q.header.type = XPdu::IndexAllocate;
             q.varbinds.push_back({agentx::ValueType::Integer, {{1, 3, 6, 1, 9}}, 1, {}, {}});
             return p.ask(q)->error;
         }, 5},
        {"AddAgentCaps", [&] {
             agentx::Pdu q;
             q.header.type = XPdu::AddAgentCaps;
             q.id.ids = {1, 3, 6, 1, 4, 1, 32473};
             return p.ask(q)->error;
         }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.send(), c.error);
    }
    // The range became 22 registrations; the context one is in its own tree.
    for (std::uint32_t row : {1u, 11u, 22u}) EXPECT_NE(space.lookup(under(kBase, {2, 1, row, 1})).region, nullptr) << row;
    // Row 23 is one past the upper bound of the range.
    EXPECT_EQ(space.lookup(under(kBase, {2, 1, 23, 1})).region, nullptr);
    EXPECT_NE(contextSpace.lookup(under(kBase, {5, 1})).region, nullptr);
    EXPECT_EQ(space.lookup(under(kBase, {5, 1})).region, nullptr);
}

TEST_F(Master, SessionsAreBoundToTheirTransportAndSpeakItsByteOrder) {
    Peer& little = peer();
    Peer& big = peer(agentx::kNetworkByteOrder);
    const std::uint32_t a = little.open();
    const std::uint32_t b = big.open();
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);

    // Every Response to the big-endian session is in network order.
    agentx::Pdu ping;
    ping.header.type = XPdu::Ping;
    // ask() has to yield a Response for the flag to be read, so this checks both that the ping is
    // answered and the byte order of the answer.
    EXPECT_EQ(big.ask(ping)->header.flags & agentx::kNetworkByteOrder, agentx::kNetworkByteOrder);
    EXPECT_EQ(little.ask(ping)->header.flags & agentx::kNetworkByteOrder, 0);
    ASSERT_EQ(big.reg(under(kBase, {7})), 0);
    big.put(under(kBase, {7, 1}), 77);
    const auto r = ask(request(0xA0, 1, {{under(kBase, {7, 1}), Value{}}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->varBinds.at(0).value, Value::integer(77));
    // The last PDU this peer received is the forwarded Get, so the master's own requests follow
    // the session's byte order as well as its Responses.
    EXPECT_EQ(big.received().back().header.flags & agentx::kNetworkByteOrder, agentx::kNetworkByteOrder);

    // A transport cannot act for a session of another.
    const auto before = master->counters().foreign;
    // From here the first peer names the second one's session in what it sends. The session exists
    // but belongs to transport 2, so the answer is the same as for a session that is not open.
    little.session = b;
    EXPECT_EQ(little.reg(under(kBase, {8})), agentx::kNotOpen);
    agentx::Pdu close;
    close.header.type = XPdu::Close;
    close.reason = agentx::kReasonShutdown;
    EXPECT_EQ(little.ask(close)->error, agentx::kNotOpen);
    EXPECT_EQ(master->sessionCount(), 2u);
    EXPECT_GT(master->counters().foreign, before);

    // Its own Close ends the session without a Response and its subtree goes.
    big.send([&] {
        agentx::Pdu c = close;
        c.header.sessionId = b;
        c.header.flags = agentx::kNetworkByteOrder;
        c.header.packetId = 4242;
        return c;
    }());
    EXPECT_EQ(master->sessionCount(), 1u);
    EXPECT_FALSE(big.hasResponse(4242));
    EXPECT_EQ(space.lookup(under(kBase, {7, 1})).region, nullptr);
    // The single entry is transport 2 with its own session. The Close refused above left no trace
    // here.
    EXPECT_EQ(host.with([&] { return host.closed; }), (std::vector<std::pair<std::uintptr_t, std::uint32_t>>{{2, b}}));
}

// Sub-agents nested inside each other's subtrees, each also answering from
// beyond its piece: the walk follows the owners strictly in order.
TEST_F(Master, WalksCrossLocalObjectsAndNestedSubagentsInOrder) {
    Peer& outer = subagent(under(kBase, {3}), {{under(kBase, {3, 1, 1}), 1},
                                               {under(kBase, {3, 1, 3, 5}), -1},
                                               {under(kBase, {3, 2, 1}), -2},
                                               {under(kBase, {3, 4}), 4}});
    outer.ignoreEnd = true;
    Peer& unit = subagent(under(kBase, {3, 1, 3}), {{under(kBase, {3, 1, 3, 1}), 31}, {under(kBase, {3, 1, 3, 2}), 32}});
    Peer& wedge = subagent(under(kBase, {3, 2}), {{under(kBase, {3, 2, 1}), 21}, {under(kBase, {3, 2, 9}), 29}});
    wedge.ignoreEnd = true;
    (void)unit;
    const std::vector<std::pair<Oid, std::int32_t>> expected{{under(kBase, {3, 1, 1}), 1},    {under(kBase, {3, 1, 3, 1}), 31},
                                                             {under(kBase, {3, 1, 3, 2}), 32}, {under(kBase, {3, 2, 1}), 21},
                                                             {under(kBase, {3, 2, 9}), 29},    {under(kBase, {3, 4}), 4}};
    std::int32_t id = 0;
    // SNMPv1 has no GetBulk, so the fourth combination is left out.
    for (const auto& [version, bulk] : std::vector<std::pair<std::int32_t, bool>>{{1, false}, {1, true}, {0, false}}) {
        SCOPED_TRACE(testing::Message() << "version " << version << (bulk ? " bulk" : ""));
        const std::vector<VarBind> seen = walk(version, bulk, id);
        // The 2 stands for the fixture's local leaves, which sort before kBase. This is an ASSERT
        // because the loop below indexes `seen` by the length of `expected`.
        ASSERT_EQ(seen.size(), 2 + expected.size());
        EXPECT_EQ(seen[0].name, under(kLocal, {1, 0}));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(seen[2 + i].name, expected[i].first);
            EXPECT_EQ(seen[2 + i].value, Value::integer(expected[i].second));
        }
    }
    // No GetBulk reached a sub-agent.
    for (Peer* p : {&outer, &unit, &wedge}) EXPECT_EQ(countOf(p->received(), XPdu::GetBulk), 0u);
}

// GetBulk into a sub-agent's table: the rows to come are asked ahead in
// the same PDUs, so a walk takes far fewer exchanges than values, and the
// values are those a GetNext walk finds, whatever the rows look like and
// whether or not the sub-agent takes the names asked ahead.
TEST_F(Master, BulkRepetitionsIntoATableAreAskedAheadAndAnsweredAsByGetNext) {
    const Oid table = under(kBase, {5});
    std::vector<std::pair<Oid, std::int32_t>> values;
    for (std::uint32_t row = 1; row <= 30; ++row) {
        values.emplace_back(under(table, {1, 1, row}), static_cast<std::int32_t>(row));
        values.emplace_back(under(table, {1, 2, row}), static_cast<std::int32_t>(100 + row));
    }
    // Rows far apart: guessing does not pay there.
    for (std::uint32_t row = 1; row <= 10; ++row) values.emplace_back(under(table, {2, 1, row * 7}), static_cast<std::int32_t>(row));
    Peer& p = subagent(table, values);
    // The length is compared first because std::equal reads as many elements of `name` as `table`
    // has. The table's own root does not count as inside.
    const auto inTable = [&](const Oid& name) { return name.size() > table.size() && std::equal(table.begin(), table.end(), name.begin()); };
    std::int32_t id = 0;
    // Walks only the table and stops at the first name outside it, at an exception or at an error.
    // An empty reply has to stop it too, since `at` would not move and the loop would ask the same
    // thing forever.
    const auto walkWith = [&](bool bulk) {
        std::vector<VarBind> seen;
        Oid at = table;
        for (;;) {
            Message m = request(bulk ? 0xA5 : 0xA1, ++id, {{at, Value{}}});
            if (bulk) m.field3 = 25;
            const auto r = ask(m);
            if (!r || r->field2 != 0 || r->varBinds.empty()) return seen;
            for (const VarBind& vb : r->varBinds) {
                if (vb.value.isException() || !inTable(vb.name)) return seen;
                seen.push_back(vb);
                at = vb.name;
            }
        }
    };
    // The GetNext walk is the reference for the bulk walks. It must find all 70 values: two
    // columns of 30 rows and 10 sparse rows.
    const std::vector<VarBind> byNext = walkWith(false);
    ASSERT_EQ(byNext.size(), values.size());
    struct Case {
        const char* what;
        Oid refused;  // a GetNext from here fails the PDU
        // Strict upper limit on the GetNext PDUs that one bulk walk may cost the sub-agent.
        std::size_t most;
    };
    // 60 consecutive rows in about 3 requests and the 10 sparse ones one by
    // one at worst; refused guesses cost no more than one exchange a value
    // and one a request.
    for (const Case& c : {Case{"guesses taken", {}, 30}, Case{"a guess past the column refused", under(table, {1, 1, 31}), 80}}) {
        SCOPED_TRACE(c.what);
        // Row 30 is the last of the first column, so a plain walk never asks from row 31. Only a
        // name guessed ahead starts there, and the refusal then fails the whole PDU that carries
        // the guess.
        p.failGetNext = c.refused;
        // The peer's log keeps growing through the test, so each walk is measured as a difference.
        const std::size_t before = countOf(p.received(), XPdu::GetNext);
        const std::vector<VarBind> byBulk = walkWith(true);
        ASSERT_EQ(byBulk.size(), byNext.size());
        for (std::size_t k = 0; k < byNext.size(); ++k) {
            EXPECT_EQ(byBulk[k].name, byNext[k].name) << k;
            EXPECT_EQ(byBulk[k].value, byNext[k].value) << k;
        }
        EXPECT_LT(countOf(p.received(), XPdu::GetNext) - before, c.most);
    }
    // Several repeaters share the guesses and take about as many exchanges
    // as rounds (guesses that miss cost one or two): each binding is the
    // successor of the one a round before.
    p.failGetNext = {};
    // A model of the table in OID order: upper_bound() gives the first name strictly greater than
    // the cursor, which is just what a GetNext from there must return.
    std::map<Oid, std::int32_t> sorted(values.begin(), values.end());
    // The starts cover the middle of a column, a column root, the step from one column into the
    // next and the end of the table. From 1.2.29 the successors are 1.2.30 and then 2.1.7; from
    // 2.1.60 they are 2.1.63 and 2.1.70, and after that nothing.
    const std::vector<Oid> starts{under(table, {1, 1, 3}), under(table, {1, 1, 20}), under(table, {1, 2}),
                                  under(table, {1, 2, 29}), under(table, {2, 1}), under(table, {2, 1, 60})};
    std::vector<VarBind> asked;
    for (const Oid& o : starts) asked.push_back({o, Value{}});
    Message m = request(0xA5, ++id, asked);
    m.field3 = 25;
    const std::size_t before = countOf(p.received(), XPdu::GetNext);
    const auto r = ask(m);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->field2, 0);
    // 25 repetitions of 6 names would be 150 bindings, and a reply may be cut short of that. Two
    // full rounds are the least that shows one round building on another.
    ASSERT_GE(r->varBinds.size(), 2 * starts.size());
    std::vector<Oid> at = starts;
    for (std::size_t k = 0; k < r->varBinds.size(); ++k) {
        // GetBulk answers round by round, so with 6 starts the bindings 0, 6 and 12 belong to the
        // first one. The reference lets the assignment at the end of the loop advance that start's
        // own cursor.
        Oid& cursor = at[k % starts.size()];
        const auto next = sorted.upper_bound(cursor);
        SCOPED_TRACE(k);
        // The cursor stays where it is, so each later round of this start expects endOfMibView
        // again.
        if (next == sorted.end()) {
            EXPECT_EQ(r->varBinds[k].value.tag, ber::kEndOfMibView);
            continue;
        }
        EXPECT_EQ(r->varBinds[k].name, next->first);
        EXPECT_EQ(r->varBinds[k].value, Value::integer(next->second));
        cursor = next->first;
    }
    // The quotient is the number of complete rounds in the reply, and the 2 leaves room for
    // guesses that missed.
    EXPECT_LE(countOf(p.received(), XPdu::GetNext) - before, r->varBinds.size() / starts.size() + 2);
}

// Registrations in a context are reached by requests in that context, and
// what the master forwards to them names the context.
TEST_F(Master, RequestsInAContextReachItsRegistrationsAndNameTheContext) {
    Peer& p = peer();
    ASSERT_NE(p.open(), 0u);
    const Oid name = under(kBase, {6, 1});
    ASSERT_EQ(p.reg(under(kBase, {6}), 127, 0, 0, 0, "ctx"), 0);
    p.put(name, 61);
    const auto inContext = [&](std::uint8_t pdu, std::int32_t id, Value v = {}) {
        // GetNext starts at the subtree's root, whose successor is `name`; Get and Set name the
        // object itself.
        Message m = request(pdu, id, {{pdu == 0xA1 ? under(kBase, {6}) : name, std::move(v)}});
        m.community = "private.ctx";
        return ask(m);
    };
    const auto got = inContext(0xA0, 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->varBinds.at(0).value, Value::integer(61));
    const auto next = inContext(0xA1, 2);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->varBinds.at(0).name, name);
    const auto set = inContext(0xA3, 3, Value::integer(62));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->field2, 0);
    EXPECT_EQ(*p.value(name), 62);
    // The default context does not have it.
    const auto outside = ask(request(0xA0, 4, {{name, Value{}}}));
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->varBinds.at(0).value.tag, ber::kNoSuchObject);
    // Get, GetNext and TestSet name it; CommitSet and CleanupSet have no
    // context field.
    ASSERT_TRUE(p.waitReceived(5));
    // The five PDUs are Get, GetNext, TestSet, CommitSet and CleanupSet. The wait comes first
    // because a CleanupSet has no Response, so the manager's answer to the Set does not show that
    // it has arrived.
    for (const agentx::Pdu& pdu : p.received()) {
        SCOPED_TRACE(static_cast<int>(pdu.header.type));
        const bool named = pdu.header.type == XPdu::Get || pdu.header.type == XPdu::GetNext || pdu.header.type == XPdu::TestSet;
        EXPECT_EQ((pdu.header.flags & agentx::kNonDefaultContext) != 0, named);
        EXPECT_EQ(std::string(pdu.context.begin(), pdu.context.end()), named ? "ctx" : "");
    }
}

// In v2c the two kinds of absence differ: kBase.1.2.0 lies in a registered subtree without that
// value and gives noSuchInstance, while nobody registered kBase.2 and it gives noSuchObject.
TEST_F(Master, ExceptionsAndMissingObjectsAnswerAsTheVersionWants) {
    subagent(under(kBase, {1}), {{under(kBase, {1, 1, 0}), 9}});
    const auto v2 = ask(request(0xA0, 1, {{under(kBase, {1, 1, 0}), Value{}}, {under(kBase, {1, 2, 0}), Value{}},
                                          {under(kBase, {2, 0}), Value{}}}));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->field2, 0);
    EXPECT_EQ(v2->varBinds.at(0).value, Value::integer(9));
    EXPECT_EQ(v2->varBinds.at(1).value.tag, ber::kNoSuchInstance);
    EXPECT_EQ(v2->varBinds.at(2).value.tag, ber::kNoSuchObject);
    const auto v1 = ask(request(0xA0, 2, {{under(kBase, {1, 1, 0}), Value{}}, {under(kBase, {1, 2, 0}), Value{}}}, 0));
    ASSERT_TRUE(v1);
    // SNMPv1 has no exception values, so the missing object fails the whole request with
    // noSuchName (2), and the index, counted from 1, points at the second binding.
    EXPECT_EQ(v1->field2, 2);
    EXPECT_EQ(v1->field3, 2);
}

// A held peer takes in PDUs but does not answer. The first Get therefore stays outstanding while
// the other two pile up behind it.
TEST_F(Master, ConcurrentGetsWaitForTheOutstandingOneAndTravelTogether) {
    Peer& p = subagent(under(kBase, {1}), {{under(kBase, {1, 1}), 1}, {under(kBase, {1, 2}), 2}, {under(kBase, {1, 3}), 3}});
    const std::size_t before = p.received().size();
    p.hold(true);
    for (std::int32_t i = 1; i <= 3; ++i) post(request(0xA0, i, {{under(kBase, {1, static_cast<std::uint32_t>(i)}), Value{}}}));
    ASSERT_TRUE(p.waitReceived(before + 1));
    EXPECT_EQ(p.received().size(), before + 1) << "one request out per session";
    // The count includes the request that is already out, not just the two that wait.
    EXPECT_EQ(master->queuedRequests(p.session), 3u);
    p.hold(false);
    for (std::int32_t i = 1; i <= 3; ++i) {
        const auto r = answers.wait(i);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->varBinds.at(0).value, Value::integer(i));
    }
    const auto log = p.received();
    ASSERT_EQ(log.size(), before + 2);
    EXPECT_EQ(log[before].ranges.size(), 1u);
    EXPECT_EQ(log[before + 1].ranges.size(), 2u) << "the two waiting Gets went in one PDU";
}

TEST_F(Master, ALargeGetNextIsSplitIntoPdusThatFitTheMailbox) {
    Peer& p = subagent(under(kBase, {1}), {});
    std::vector<VarBind> asked;
    for (std::uint32_t i = 0; i < 40; ++i) {
        // Names are filled up to 25 sub-ids. BER packs most of these into one byte each, but
        // AgentX spends four on each, so 40 names that fit one SNMP message need several times
        // that room when forwarded.
        Oid name = under(kBase, {1, i});
        while (name.size() < 25) name.push_back(7);
        p.put(under(name, {1}), static_cast<std::int32_t>(i));
        asked.push_back({name, Value{}});
    }
    const auto encoded = encode(request(0xA1, 1, asked));
    // A precondition of the test: the manager's request must itself be of ordinary size, so that
    // only the forwarding needs a split.
    ASSERT_LE(encoded.size(), 1400u);
    const auto r = ask(request(0xA1, 1, asked));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->field2, 0);
    ASSERT_EQ(r->varBinds.size(), 40u);
    for (std::uint32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(r->varBinds[i].name, under(asked[i].name, {1}));
        EXPECT_EQ(r->varBinds[i].value, Value::integer(static_cast<std::int32_t>(i)));
    }
    // More than one PDU went out, yet the manager saw a single reply with the 40 bindings in the
    // order asked.
    EXPECT_GT(countOf(p.received(), XPdu::GetNext), 1u);
    EXPECT_LE(host.with([&] { return host.largest; }), 1480u);
}

TEST_F(Master, AnErrorInACombinedPduIsAskedAgainForEachRequestAlone) {
    Peer& p = subagent(under(kBase, {1}), {{under(kBase, {1, 1}), 1}, {under(kBase, {1, 2}), 2}, {under(kBase, {1, 3}), 3}});
    // Only request 2 starts from this name. Request 3 would succeed by itself but shares a PDU
    // with it, and must not inherit its error.
    p.failGetNext = under(kBase, {1, 2, 0});
    p.hold(true);
    const std::size_t before = p.received().size();
    post(request(0xA1, 1, {{under(kBase, {1, 0}), Value{}}}));
    // Request 1 has to be out before the others are posted. It keeps the session busy, so 2 and 3
    // wait together and go out combined.
    ASSERT_TRUE(p.waitReceived(before + 1));
    post(request(0xA1, 2, {{under(kBase, {1, 2, 0}), Value{}}}));
    post(request(0xA1, 3, {{under(kBase, {1, 2}), Value{}}}));
    p.hold(false);
    const auto one = answers.wait(1);
    const auto two = answers.wait(2);
    const auto three = answers.wait(3);
    ASSERT_TRUE(one && two && three);
    EXPECT_EQ(one->varBinds.at(0).value, Value::integer(1));
    // genErr at index 1, the position within request 2 and not its place in the combined PDU.
    EXPECT_EQ(two->field2, 5);
    EXPECT_EQ(two->field3, 1);
    EXPECT_EQ(three->field2, 0);
    EXPECT_EQ(three->varBinds.at(0).value, Value::integer(3));
    // Four GetNext PDUs in total: request 1, the combined one that failed, then request 2 and
    // request 3 by themselves.
    const auto log = p.received();
    // The combined PDU, then each request alone.
    EXPECT_EQ(countOf(log, XPdu::GetNext) - countOf(std::vector<agentx::Pdu>(log.begin(), log.begin() + before), XPdu::GetNext), 4u);
}

TEST_F(Master, AFullTransportIsTriedAgainAndKeepsItsSession) {
    Peer& p = subagent(under(kBase, {1}), {{under(kBase, {1, 1}), 11}});
    // Transport 1 reports itself full for the next 6 sends. The Get must outlast them all, and a
    // full transport must not be treated as a lost one.
    host.fillFor(1, 6);
    const auto r = ask(request(0xA0, 1, {{under(kBase, {1, 1}), Value{}}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->varBinds.at(0).value, Value::integer(11));
    EXPECT_EQ(host.with([&] { return host.fullAnswered; }), 6u);
    EXPECT_GE(master->counters().fullRetries, 6u);
    EXPECT_EQ(master->sessionCount(), 1u);
    EXPECT_TRUE(host.with([&] { return host.released.empty(); }));
    (void)p;
}

TEST_F(Master, ASilentSubagentTimesOutAsGenErrAndItsLateAnswerIsIgnored) {
    // The last argument is a time-out of one second, so the held request fails soon.
    Peer& p = subagent(under(kBase, {1}), {{under(kBase, {1, 1}), 11}}, 1);
    p.hold(true);
    const auto r = ask(request(0xA0, 1, {{under(kBase, {1, 1}), Value{}}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->field2, 5);
    // The session goes on: the next request is answered, the stale one dropped.
    post(request(0xA0, 2, {{under(kBase, {1, 1}), Value{}}}));
    // Letting go releases the late answer to request 1 as well as the one to request 2. Both carry
    // 11, so the value alone cannot tell them apart; the stale counter below shows that the late
    // one was dropped.
    p.hold(false);
    const auto next = answers.wait(2);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->varBinds.at(0).value, Value::integer(11));
    EXPECT_EQ(master->counters().staleResponses, 1u);
    EXPECT_EQ(master->sessionCount(), 1u);
}

// A sub-agent that lives on but stops answering: its session ends after
// the third request in a row that waited out its time-out (an answer in
// between starts the count again), its subtree is passed by a walk, and
// the same subtree can be registered again. The time-outs run on the
// engine's test clock.
TEST_F(Master, ThreeTimeOutsInARowCloseTheSessionAndFreeItsSubtree) {
    Peer& p = subagent(under(kBase, {1}), {{under(kBase, {1, 1}), 11}}, 1);
    Peer& other = subagent(under(kBase, {2}), {{under(kBase, {2, 1}), 22}});
    // From here time moves only through port.advance(), so a time-out happens exactly when the
    // test wants it and a slow machine cannot add one.
    port.useTestClock();
    std::int32_t id = 0;
    const Message get11 = request(0xA0, 0, {{under(kBase, {1, 1}), Value{}}});
    // One request that reaches the held sub-agent and waits out its second.
    const auto timeOut = [&] {
        Message m = get11;
        m.requestId = ++id;
        const std::size_t before = p.received().size();
        post(m);
        // The PDU must have reached the peer before the clock moves. If the clock were advanced
        // first, the time-out would start after the step and never run out.
        ASSERT_TRUE(p.waitReceived(before + 1));
        port.advance(1000);
        const auto r = answers.wait(m.requestId);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->field2, 5);
    };
    p.hold(true);
    timeOut();
    timeOut();
    // An answer in time breaks the row; the late ones do not.
    p.hold(false);
    Message answered = get11;
    answered.requestId = ++id;
    const auto r = ask(answered);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->varBinds.at(0).value, Value::integer(11));
    p.hold(true);
    timeOut();
    timeOut();
    EXPECT_EQ(master->sessionsOf(1).size(), 1u) << "two in a row keep the session";
    // Saved now because a later open() gives the peer a new session id.
    const std::uint32_t oldSession = p.session;
    timeOut();
    EXPECT_EQ(master->sessionsOf(1).size(), 0u) << "the third in a row ends it";
    const auto log = p.received();
    ASSERT_FALSE(log.empty());
    // The master tells the sub-agent why the session ended, even though that peer is still held
    // and answers nothing.
    EXPECT_EQ(log.back().header.type, XPdu::Close);
    EXPECT_EQ(log.back().reason, agentx::kReasonTimeouts);
    EXPECT_EQ(host.with([&] { return host.closed; }), (std::vector<std::pair<std::uintptr_t, std::uint32_t>>{{1, oldSession}}));
    EXPECT_EQ(master->sessionsOf(2).size(), 1u);

    // Requests into the freed subtree no longer wait: a Get finds no
    // object, a GetNext passes on to the next sub-agent.
    Message m = get11;
    m.requestId = ++id;
    // The clock is not advanced any more, so a reply here means that the request did not have to
    // wait for a time-out.
    auto gone = ask(m);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->field2, 0);
    EXPECT_EQ(gone->varBinds.at(0).value.tag, ber::kNoSuchObject);
    auto next = ask(request(0xA1, ++id, {{under(kBase, {1}), Value{}}}));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->field2, 0);
    EXPECT_EQ(next->varBinds.at(0).name, under(kBase, {2, 1}));

    // The sub-agent comes back: a new session registers the same subtree.
    p.hold(false);
    // Only the session was closed. The transport stayed up, so the same peer can open again on it.
    ASSERT_NE(p.open(1), 0u);
    EXPECT_NE(p.session, oldSession);
    EXPECT_EQ(p.reg(under(kBase, {1})), 0);
    m.requestId = ++id;
    const auto back = ask(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->varBinds.at(0).value, Value::integer(11));
    (void)other;
}

// SETs across a local object and two sub-agents: one transaction per
// sub-agent, the sub-agents' own refusals passed on, nothing left changed.
TEST_F(Master, SetsAcrossSubagentsAndLocalObjectsCommitOrUndoTogether) {
    Peer& a = subagent(under(kBase, {1}), {{under(kBase, {1, 1}), 1}});
    Peer& b = subagent(under(kBase, {2}), {{under(kBase, {2, 1}), 2}});
    const Oid localName = under(kLocal, {5, 0});
    struct Case {
        const char* what;
        std::int32_t version;
        bool refuse;        // a refuses at commit with wrongValue
        Value lastValue;    // for the local object (a string fails its test)
        // Status and index are what the manager sees, with the index counted from 1 over the three
        // bindings. A wrongValue (10) from the sub-agent passes unchanged to v2c and becomes
        // badValue (3) for v1, which lacks the newer codes; 7 is wrongType.
        std::int32_t status;
        std::int32_t index;
        bool changed;
    };
    const std::vector<Case> cases{
        {"all agree", 1, false, Value::integer(50), 0, 0, true},
        {"a sub-agent refuses at commit (v2c)", 1, true, Value::integer(51), 10, 1, false},
        {"a sub-agent refuses at commit (v1)", 0, true, Value::integer(52), 3, 1, false},
        {"the last varbind fails its test", 1, false, Value::text("x"), 7, 3, false},
    };
    std::int32_t id = 0;
    std::int32_t v = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a.refuseCommit = c.refuse ? under(kBase, {1, 1}) : Oid{};
        const auto beforeA = a.received().size();
        const std::int32_t oldA = *a.value(under(kBase, {1, 1}));
        const std::int32_t oldB = *b.value(under(kBase, {2, 1}));
        // A copy, taken before the Set, because the leaf itself may change.
        const Value oldLocal = *local.find(localName);
        // Each case writes numbers not written before, so a value that should have been undone
        // cannot match by chance. The first case writes 101 and 102; the second tries 102 and 103
        // and must leave 101 and 102 in place.
        ++v;
        const auto r = ask(request(0xA3, ++id,
                                   {{under(kBase, {1, 1}), Value::integer(v)},
                                    {under(kBase, {2, 1}), Value::integer(v + 1)},
                                    {localName, c.lastValue}},
                                   c.version));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->field2, c.status);
        EXPECT_EQ(r->field3, c.index);
        EXPECT_EQ(*a.value(under(kBase, {1, 1})), c.changed ? v : oldA);
        EXPECT_EQ(*b.value(under(kBase, {2, 1})), c.changed ? v + 1 : oldB);
        EXPECT_EQ(*local.find(localName), c.changed ? c.lastValue : oldLocal);
        // The PDUs of one SET share one transaction; the cleanup ends it.
        ASSERT_TRUE(a.waitReceived(beforeA + (c.status == 7 ? 2 : c.refuse ? 4 : 3)));
        // The number waited for depends on how far the Set got. A failed test means TestSet and
        // CleanupSet, success adds CommitSet, and a refused commit adds UndoSet too. Waiting is
        // needed because the final CleanupSet may come after the manager's reply.
        const auto log = a.received();
        std::vector<agentx::Pdu> mine(log.begin() + static_cast<std::ptrdiff_t>(beforeA), log.end());
        ASSERT_FALSE(mine.empty());
        for (const agentx::Pdu& pdu : mine) EXPECT_EQ(pdu.header.transactionId, mine.front().header.transactionId);
        EXPECT_EQ(mine.front().header.type, XPdu::TestSet);
        EXPECT_EQ(mine.back().header.type, XPdu::CleanupSet);
        EXPECT_EQ(countOf(mine, XPdu::UndoSet), c.refuse ? 1u : 0u);
    }
    // The refusal was followed by UndoSet at the other sub-agent.
    EXPECT_GE(countOf(b.received(), XPdu::UndoSet), 2u);
}

// One session whose registrations carry different time-outs is one
// transaction: each Set phase reaches it as one PDU with every binding.
TEST_F(Master, ASetOverRegistrationsOfOneSessionIsOneTransaction) {
    // Opened by hand and not through subagent(), because the two registrations need time-outs of
    // their own, 2 and 3.
    Peer& p = peer();
    ASSERT_NE(p.open(), 0u);
    ASSERT_EQ(p.reg(under(kBase, {1}), 127, 0, 0, 2), 0);
    ASSERT_EQ(p.reg(under(kBase, {2}), 127, 0, 0, 3), 0);
    p.put(under(kBase, {1, 1}), 1);
    p.put(under(kBase, {2, 1}), 2);
    struct Case {
        const char* what;
        bool refuse;
        std::int32_t status;
        std::int32_t index;
    };
    // The refusal comes from the second registration, so index 2 shows that the position inside
    // the shared PDU is carried back to the manager's binding.
    const std::vector<Case> cases{{"both agree", false, 0, 0}, {"the second refuses at commit", true, 10, 2}};
    std::int32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p.refuseCommit = c.refuse ? under(kBase, {2, 1}) : Oid{};
        const std::size_t before = p.received().size();
        const std::int32_t oldA = *p.value(under(kBase, {1, 1}));
        const std::int32_t oldB = *p.value(under(kBase, {2, 1}));
        ++id;
        // The id also makes the values differ: the first case writes 11 and 21, the second tries
        // 12 and 22 and must leave 11 and 21.
        const auto r = ask(request(0xA3, id, {{under(kBase, {1, 1}), Value::integer(10 + id)},
                                                {under(kBase, {2, 1}), Value::integer(20 + id)}}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->field2, c.status);
        EXPECT_EQ(r->field3, c.index);
        EXPECT_EQ(*p.value(under(kBase, {1, 1})), c.refuse ? oldA : 10 + id);
        EXPECT_EQ(*p.value(under(kBase, {2, 1})), c.refuse ? oldB : 20 + id);
        ASSERT_TRUE(p.waitReceived(before + (c.refuse ? 4 : 3)));
        const auto log = p.received();
        const std::vector<agentx::Pdu> mine(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
        // An exact count: a second transaction for the second registration would show up as extra
        // PDUs.
        ASSERT_EQ(mine.size(), c.refuse ? 4u : 3u);
        EXPECT_EQ(countOf(mine, XPdu::TestSet), 1u);
        EXPECT_EQ(mine.front().varbinds.size(), 2u);
        EXPECT_EQ(countOf(mine, XPdu::CommitSet), 1u);
        EXPECT_EQ(countOf(mine, XPdu::UndoSet), c.refuse ? 1u : 0u);
        EXPECT_EQ(countOf(mine, XPdu::CleanupSet), 1u);
        for (const agentx::Pdu& pdu : mine) EXPECT_EQ(pdu.header.transactionId, mine.front().header.transactionId);
    }
}

TEST_F(Master, NotifiesGoToTheAdminRoutineWithoutAResponse) {
    Peer& p = peer();
    ASSERT_NE(p.open(), 0u);
    agentx::Pdu n;
    n.header.type = XPdu::Notify;
    n.header.sessionId = p.session;
    n.header.packetId = 777;
    // The first binding is snmpTrapOID.0, whose value names the notification.
    n.varbinds.push_back({agentx::ValueType::ObjectId, {{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}}, 0, {}, {{1, 3, 6, 1, 4, 1, 32473, 0, 1}}});
    p.send(n);
    // The ping serves as a fence. It is sent after the Notify on the same session, so once it is
    // answered a Response to packet 777 would have been seen.
    agentx::Pdu ping;
    ping.header.type = XPdu::Ping;
    ASSERT_TRUE(p.ask(ping));
    EXPECT_FALSE(p.hasResponse(777));
    const auto notifies = host.with([&] { return host.notifies; });
    ASSERT_EQ(notifies.size(), 1u);
    // The host is told which transport the notification came from; 1 is the only peer here.
    EXPECT_EQ(notifies[0].first, 1u);
    EXPECT_EQ(notifies[0].second.varbinds, n.varbinds);
}

TEST_F(Master, ALostTransportEndsItsSessionsAndTheirRequests) {
    Peer& gone = subagent(under(kBase, {1}), {{under(kBase, {1, 1}), 1}});
    Peer& other = subagent(under(kBase, {2}), {{under(kBase, {2, 1}), 2}});
    // Sends to transport 1 fail from now on. The master learns of the loss only when it forwards
    // the Get below.
    host.failFrom(1);
    const auto r = ask(request(0xA0, 1, {{under(kBase, {1, 1}), Value{}}, {under(kBase, {2, 1}), Value{}}}));
    ASSERT_TRUE(r);
    // One Get spans both sub-agents, so the lost half fails the whole reply with genErr even
    // though the other half could be answered.
    EXPECT_EQ(r->field2, 5);
    EXPECT_EQ(master->sessionsOf(1).size(), 0u);
    EXPECT_EQ(host.with([&] { return host.released; }), (std::vector<std::pair<std::uintptr_t, int>>{{1, 7}}));
    const auto after = ask(request(0xA0, 2, {{under(kBase, {1, 1}), Value{}}, {under(kBase, {2, 1}), Value{}}}));
    ASSERT_TRUE(after);
    // With the session gone its subtree is no longer registered, so the name is simply unknown and
    // the rest of the same request succeeds.
    EXPECT_EQ(after->varBinds.at(0).value.tag, ber::kNoSuchObject);
    EXPECT_EQ(after->varBinds.at(1).value, Value::integer(2));
    (void)gone;
    (void)other;
}

// Hostile records: dropped or refused, other sessions unaffected.
TEST_F(Master, HostileRecordsAreDroppedOrRefused) {
    Peer& good = subagent(under(kBase, {2}), {{under(kBase, {2, 1}), 2}});
    Peer& bad = peer();
    ASSERT_NE(bad.open(), 0u);
    // Builds the 20-byte AgentX header by hand: version, type, flags and a reserved byte, then
    // session, transaction, packet id and payload length. The flags are 0, so the numbers are
    // little-endian. The length is passed in separately, so a record can claim more than it
    // carries.
    const auto header = [&](std::uint8_t type, std::uint32_t payload) {
        std::vector<std::uint8_t> b{1, type, 0, 0};
        const auto le32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        le32(bad.session);
        le32(0);
        le32(9);
        le32(payload);
        return b;
    };
    // The length is honest: 4 fixed bytes, 4 for the OID's head and 200 times 4 for its sub-ids,
    // 808 in all. What must be refused is the OID itself, since 128 sub-ids is the limit.
    std::vector<std::uint8_t> longRegister = header(3, 4 + 4 + 200 * 4);
    longRegister.insert(longRegister.end(), {0, 127, 0, 0});   // timeout, priority, range, reserved
    longRegister.insert(longRegister.end(), {200, 0, 0, 0});   // n_subid 200
    for (int i = 0; i < 200; ++i) longRegister.insert(longRegister.end(), {1, 0, 0, 0});
    // Claims 40 bytes of payload with none following.
    std::vector<std::uint8_t> shortPayload = header(5, 40);
    std::vector<std::uint8_t> unknownType = header(40, 0);
    std::vector<std::uint8_t> badVersion = header(5, 0);
    badVersion[0] = 2;
    // A well-formed Response (type 18) to a request the master never sent.
    std::vector<std::uint8_t> strayResponse = header(18, 8);
    strayResponse.insert(strayResponse.end(), 8, 0);
    // Type 5 is Get, which only a master sends. It decodes well, so it must be refused for its
    // direction.
    std::vector<std::uint8_t> masterRequest = header(5, 0);
    // The first two are an empty record and one of 19 bytes, a single byte short of a header.
    const std::vector<std::vector<std::uint8_t>> records{
        {}, std::vector<std::uint8_t>(19, 1), badVersion, unknownType, shortPayload, longRegister, strayResponse, masterRequest};
    for (const auto& r : records) bad.sendRaw(r);
    const AgentxCounters c = master->counters();
    EXPECT_GE(c.undecodable, 5u);
    EXPECT_GE(c.staleResponses + c.foreign, 2u);
    // The session that sent all this is still open too; bad records alone do not end it.
    EXPECT_EQ(master->sessionCount(), 2u);
    const auto r = ask(request(0xA0, 1, {{under(kBase, {2, 1}), Value{}}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->varBinds.at(0).value, Value::integer(2));
    (void)good;
}

// 64 outstanding GETs from four threads over three sub-agents: every one
// answered with its own value, no session lost.
TEST_F(Master, ManyOutstandingGetsOverThreeSubagentsAllComeBack) {
    std::vector<Peer*> agents;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        std::vector<std::pair<Oid, std::int32_t>> values;
        // Each value tells its origin: sub-agent k holds k * 100 + i, so an answer that went to
        // the wrong request shows up as a wrong number.
        for (std::uint32_t i = 0; i < 8; ++i) values.emplace_back(under(kBase, {k, i}), static_cast<std::int32_t>(k * 100 + i));
        agents.push_back(&subagent(under(kBase, {k}), values));
    }
    constexpr std::int32_t kRounds = 20;
    std::vector<std::thread> threads;
    for (std::int32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::int32_t round = 0; round < kRounds; ++round) {
                for (std::int32_t j = 0; j < 16; ++j) {
                    // Gives each thread its own block of 16 ids per round: thread 1 has 17 to 32
                    // in round 0. Id 17 asks sub-agent 3 for item 1 and must get 301. The check
                    // after the join derives k and i by the same rule, so the two places must
                    // change together.
                    const std::int32_t id = (round * 4 + t) * 16 + j + 1;
                    const std::uint32_t k = static_cast<std::uint32_t>(id % 3 + 1);
                    const std::uint32_t i = static_cast<std::uint32_t>(id % 8);
                    post(request(0xA0, id, {{under(kBase, {k, i}), Value{}}}));
                }
                // Wait for this thread's 16 before posting more.
                for (std::int32_t j = 0; j < 16; ++j) ASSERT_TRUE(answers.wait((round * 4 + t) * 16 + j + 1));
            }
        });
    }
    // A failed ASSERT inside a thread leaves only that thread's function, so the main thread
    // checks the replies again after the join.
    for (auto& th : threads) th.join();
    for (std::int32_t id = 1; id <= kRounds * 64; ++id) {
        // The threads have already waited for these replies, which stay available, so a
        // millisecond is enough and a missing one fails at once.
        const auto r = answers.wait(id, std::chrono::milliseconds(1));
        ASSERT_TRUE(r) << id;
        const std::uint32_t k = static_cast<std::uint32_t>(id % 3 + 1);
        const std::uint32_t i = static_cast<std::uint32_t>(id % 8);
        ASSERT_EQ(r->varBinds.at(0).value, Value::integer(static_cast<std::int32_t>(k * 100 + i))) << id;
    }
    EXPECT_EQ(master->sessionCount(), 3u);
}

}  // namespace
}  // namespace tvr::snmpengine::test
