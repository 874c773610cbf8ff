// The receive path: counters after a scripted sequence, and hostile packets
// counted and dropped or answered, never a crash.
#include "harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <thread>

namespace tvr::snmpengine::test {
namespace {

// Ends in .0, the instance number of a scalar. It sorts before the TimeTicks leaf at ...1.1.3.0,
// so a GetNext from here must land on that one.
const Oid kSysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};

// Two leaves are enough for these tests: a Get reads the first, and a GetNext or GetBulk starting
// at the first must return the second.
class Receive : public ::testing::Test {
protected:
    Receive() {
        sys.add(kSysDescr, Value::text("demo agent"));
        sys.add(Oid{1, 3, 6, 1, 2, 1, 1, 3, 0}, Value::unsigned32(ber::kTimeTicks, 5));
        space.registerSubtree(Oid{1, 3, 6, 1, 2, 1, 1}, 127, sys);
    }
    // The PDU type is left at the Message default, which the InGetRequests check below needs to be
    // a Get. Version 0 on the wire is SNMPv1 and 1 is v2c, so a request without arguments is v2c.
    Message get(std::int32_t version = 1, std::string community = "public") {
        Message m;
        m.version = version;
        m.community = std::move(community);
        m.varBinds = {{kSysDescr, Value{}}};
        return m;
    }
    LeafGroup sys;
    OidSpace space;
    OpenPort port;
    // Declared last because it is built from port and space; members are destroyed in reverse
    // order, so both outlive the engine.
    Engine engine{port, space};
};

TEST_F(Receive, CountersFollowAScriptedSequence) {
    constexpr std::uint32_t gets = 5, badNames = 3;
    for (std::uint32_t i = 0; i < gets; ++i) ASSERT_TRUE(roundTrip(engine, encode(get())));
    for (std::uint32_t i = 0; i < badNames; ++i) EXPECT_FALSE(roundTrip(engine, encode(get(1, "wrong"))));
    // A community that is known but not allowed this use must raise InBadCommunityUses and leave
    // InBadCommunityNames alone.
    EXPECT_FALSE(roundTrip(engine, encode(get(1, "readonly"))));
    // The outer SEQUENCE length of 5 is right and the version INTEGER is whole. The error sits
    // deeper: the community string claims 7 octets and none follow, so the parser has to check
    // inner lengths too.
    const std::vector<std::uint8_t> malformed{0x30, 0x05, 0x02, 0x01, 0x01, 0x04, 0x07};
    EXPECT_FALSE(roundTrip(engine, malformed));
    EXPECT_FALSE(roundTrip(engine, encode(get(3))));
    Message response = get();
    response.pdu = 0xA2;
    // Error-status 2 is noSuchName. A GetResponse sent to the agent gets no reply, but both its
    // PDU type and its status are counted, hence InGetResponses and InNoSuchNames at 1 below.
    response.field2 = 2;
    EXPECT_FALSE(roundTrip(engine, encode(response)));

    // The 4 are the readonly request, the malformed packet, the version 3 message and the
    // GetResponse, so 5 + 3 + 4 = 12 packets in. Dropped packets count here as well.
    EXPECT_EQ(engine.counter(Counter::InPkts), gets + badNames + 4);
    EXPECT_EQ(engine.counter(Counter::OutPkts), gets);
    EXPECT_EQ(engine.counter(Counter::OutGetResponses), gets);
    EXPECT_EQ(engine.counter(Counter::InGetRequests), gets);
    // One varbind per Get, so this equals the number of served Gets; the varbinds of refused
    // packets must not be added.
    EXPECT_EQ(engine.counter(Counter::InTotalReqVars), gets);
    EXPECT_EQ(engine.counter(Counter::InBadCommunityNames), badNames);
    EXPECT_EQ(engine.counter(Counter::InBadCommunityUses), 1u);
    EXPECT_EQ(engine.counter(Counter::InASNParseErrs), 1u);
    EXPECT_EQ(engine.counter(Counter::InBadVersions), 1u);
    EXPECT_EQ(engine.counter(Counter::InGetResponses), 1u);
    EXPECT_EQ(engine.counter(Counter::InNoSuchNames), 1u);
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> b) {
    std::vector<std::uint8_t> v;
    for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
    return v;
}

TEST_F(Receive, MalformedPacketsAreCountedAsParseErrorsAndDropped) {
    std::vector<std::vector<std::uint8_t>> bad = {
        {},
        bytes({0x30}),
        bytes({0x30, 0x80, 0x02, 0x01, 0x00, 0x00, 0x00}),                // indefinite length
        bytes({0x30, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}),                // five length octets
        bytes({0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x00}),    // length past the end
        bytes({0x30, 0x03, 0x02, 0x01, 0x00}),                             // no community
        bytes({0x30, 0x06, 0x02, 0x01, 0x00, 0x04, 0x01, 0x70}),           // no PDU
        bytes({0x30, 0x08, 0x02, 0x01, 0x00, 0x04, 0x00, 0xBF, 0x1F, 0x00}),  // multi-octet tag
        bytes({0x31, 0x03, 0x02, 0x01, 0x00}),                             // a SET, not a SEQUENCE
        bytes({0x30, 0x03, 0x02, 0x00}),                                   // empty INTEGER
    };
    Message trailing = get();
    auto t = encode(trailing);
    // The message itself stays valid; the extra octet lies beyond the outer SEQUENCE length, so
    // the parser must compare that length with the size of the datagram.
    t.push_back(0x00);
    bad.push_back(t);
    Message bulkV1 = get(0);
    // 0xA5 is GetBulk, which SNMPv1 does not have, so the same PDU that is fine in v2c is a parse
    // error here.
    bulkV1.pdu = 0xA5;
    bad.push_back(encode(bulkV1));
    Message exceptionV1 = get(0);
    // The exception tags came with v2c. In a version 0 message such a value is an unknown type,
    // while the next test expects it to be accepted in v2c.
    exceptionV1.varBinds[0].value = Value::exception(ber::kNoSuchObject);
    bad.push_back(encode(exceptionV1));
    Message unknownPdu = get();
    unknownPdu.pdu = 0xA9;
    bad.push_back(encode(unknownPdu));
    // A varbind whose value is constructed.
    auto c = encode(get());
    // The request ends in its NULL value, 05 00, so size - 2 is the tag. Turning it into 30 00
    // keeps the enclosing lengths right and leaves the constructed tag as the sole error.
    c[c.size() - 2] = 0x30;
    bad.push_back(c);
    // Every cut of a good request.
    const auto good = encode(get());
    // Cuts run from 0 to size - 1 octets. The outer length then promises more than is there,
    // wherever the cut falls.
    for (std::size_t n = 0; n < good.size(); ++n) bad.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));

    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        // Read again for each packet, so a packet counted twice or not at all fails under its own
        // index instead of shifting a final total.
        const auto before = engine.counter(Counter::InASNParseErrs);
        EXPECT_FALSE(roundTrip(engine, bad[i]));
        EXPECT_EQ(engine.counter(Counter::InASNParseErrs), before + 1);
    }
    EXPECT_TRUE(roundTrip(engine, good));  // still serving
}

TEST_F(Receive, OddButWellFormedRequestsAreAnswered) {
    // Exceptions as the values of a v2c Get are ignored like any value.
    Message m = get();
    m.varBinds[0].value = Value::exception(ber::kEndOfMibView);
    auto r = decode(*roundTrip(engine, encode(m)));
    EXPECT_EQ(r->varBinds[0].value, Value::text("demo agent"));

    // 5000 varbinds: tooBig with index 0 and no varbinds.
    m.varBinds.assign(5000, VarBind{kSysDescr, Value{}});
    r = decode(*roundTrip(engine, encode(m)));
    // Error-status 1 is tooBig.
    EXPECT_EQ(r->field2, 1);
    EXPECT_EQ(r->field3, 0);
    EXPECT_TRUE(r->varBinds.empty());

    // A request of exactly 1400 bytes and one of 1401: both answered, the
    // answer within 1400.
    for (std::size_t size : {1400u, 1401u}) {
        Message pad = get();
        // GetNext, so the padding in the request's value is not echoed: the answer carries the
        // following object and stays small even when the request is at or over the limit.
        pad.pdu = 0xA1;
        pad.varBinds[0].value = Value::text("");
        const std::size_t base = encode(pad).size();
        std::vector<std::uint8_t> packet;
        // size - base is the first guess for the padding. BER length fields take more octets as
        // their contents grow, so that guess can overshoot; n is lowered one octet at a time until
        // the packet has exactly the wanted size.
        for (std::size_t n = size - base; n > 0 && packet.size() != size; --n) {
            pad.varBinds[0].value = Value::text(std::string(n, 'p'));
            packet = encode(pad);
        }
        ASSERT_EQ(packet.size(), size);
        const auto answer = roundTrip(engine, packet);
        ASSERT_TRUE(answer);
        EXPECT_LE(answer->size(), 1400u);
        EXPECT_EQ(decode(*answer)->varBinds[0].name, (Oid{1, 3, 6, 1, 2, 1, 1, 3, 0}));
    }

    // GetBulk with huge repetitions and more non-repeaters than varbinds.
    Message bulk = get();
    bulk.pdu = 0xA5;
    // Field2 is non-repeaters and field3 max-repetitions in a GetBulk. Both are the largest
    // INTEGER allowed, so adding to or multiplying them in 32 bits would overflow.
    bulk.field2 = 0x7FFFFFFF;
    bulk.field3 = 0x7FFFFFFF;
    r = decode(*roundTrip(engine, encode(bulk)));
    // Non-repeaters is cut down to the one varbind present, which leaves no repeaters: the result
    // is that of a single GetNext.
    ASSERT_EQ(r->varBinds.size(), 1u);
    EXPECT_EQ(r->varBinds[0].name, (Oid{1, 3, 6, 1, 2, 1, 1, 3, 0}));
}

}  // namespace
}  // namespace tvr::snmpengine::test

namespace tvr::snmpengine::test {
namespace {


// Readers and a writer through a port whose request lock is a real
// reader/writer lock: no torn value is ever read (ThreadSanitizer watches
// the rest).
TEST(ReceiveThreads, GetsAndSetsOnSeveralThreadsSeeWholeSets) {
    const Oid a{1, 3, 6, 1, 4, 1, 9, 1, 0}, b{1, 3, 6, 1, 4, 1, 9, 2, 0};
    LeafGroup group;
    group.add(a, Value::integer(0), true);
    group.add(b, Value::integer(0), true);
    OidSpace space;
    space.registerSubtree(Oid{1, 3, 6, 1, 4, 1, 9}, 127, group);
    LockingPort port;
    Engine engine(port, space);
    // Atomic because three reader threads may set it; it is checked after the joins.
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (std::int32_t i = 1; i <= 300; ++i) {
            Message m;
            m.pdu = 0xA3;
            // Both leaves get the same number in one Set, so a reader that finds them different
            // has seen a Set half applied.
            m.varBinds = {{a, Value::integer(i)}, {b, Value::integer(i)}};
            roundTrip(engine, encode(m));
        }
    });
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                Message m;
                m.varBinds = {{a, Value{}}, {b, Value{}}};
                const auto r = decode(*roundTrip(engine, encode(m)));
                // A missing or short answer also counts as a failure. Gtest's assertions are kept
                // out of the threads and the flag is tested once at the end.
                if (!r || r->varBinds.size() != 2 || r->varBinds[0].value != r->varBinds[1].value) torn = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(torn.load());
    // Three readers with 300 Gets each; the writer's 300 Sets must not be counted as Gets.
    EXPECT_EQ(engine.counter(Counter::InGetRequests), 900u);
    // One writer sends its Sets one after another, so the last value has to win.
    EXPECT_EQ(*group.find(a), Value::integer(300));
}

// A port that processes requests of community "public.ctx" against a tree
// of their own: Get, GetNext and Set see that tree only.
TEST(ReceiveContexts, ARequestNamingAContextSeesThatTreeOnly) {
    struct ContextPort final : Port {
        Access checkAccess(PduType, std::span<const std::uint8_t>) override { return Access::Allowed; }
        // Null stands for the engine's own space, the one given to its constructor; "public" takes
        // that way.
        OidSpace* treeOf(std::span<const std::uint8_t> community) override {
            return std::string(community.begin(), community.end()) == "public.ctx" ? tree : nullptr;
        }
        // The test runs on one thread, so there is nothing to lock and entering succeeds at once.
        bool enterRead() override { return true; }
        void leaveRead() override {}
        bool enterWrite() override { return true; }
        void leaveWrite() override {}
        OidSpace* tree = nullptr;
    };
    const Oid a{1, 3, 6, 1, 4, 1, 32473, 7, 1, 0};
    LeafGroup main;
    LeafGroup other;
    main.add(kSysDescr, Value::text("default"));
    other.add(a, Value::integer(7), true);
    OidSpace space;
    OidSpace contextSpace;
    space.registerSubtree(Oid{1, 3, 6, 1, 2, 1, 1}, 127, main);
    contextSpace.registerSubtree(Oid{1, 3, 6, 1, 4, 1, 32473, 7}, 127, other);
    ContextPort port;
    port.tree = &contextSpace;
    Engine engine(port, space);
    const auto ask = [&](std::uint8_t pdu, const char* community, const Oid& name, Value v = {}) {
        Message m;
        m.pdu = pdu;
        m.community = community;
        m.varBinds = {{name, std::move(v)}};
        return *decode(*roundTrip(engine, encode(m)));
    };
    struct Case {
        const char* what;
        std::uint8_t pdu;
        const char* community;
        Oid name;
        Oid answerName;
        std::uint8_t tag;
    };
    // The walks start at 1.3, before both objects. In a merged tree sysDescr would come first for
    // both communities, since 1.3.6.1.2 sorts before 1.3.6.1.4, so finding the private object
    // shows that the trees are apart.
    const std::vector<Case> cases{
        {"default: its own object", 0xA0, "public", kSysDescr, kSysDescr, ber::kOctetString},
        {"default: the context's object is not there", 0xA0, "public", a, a, ber::kNoSuchObject},
        {"context: its object", 0xA0, "public.ctx", a, a, ber::kInteger},
        {"context: the default tree is not there", 0xA0, "public.ctx", kSysDescr, kSysDescr, ber::kNoSuchObject},
        {"context: a walk from the start finds its object", 0xA1, "public.ctx", Oid{1, 3}, a, ber::kInteger},
        {"default: a walk from the start finds sysDescr", 0xA1, "public", Oid{1, 3}, kSysDescr, ber::kOctetString},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Message r = ask(c.pdu, c.community, c.name);
        ASSERT_EQ(r.varBinds.size(), 1u);
        EXPECT_EQ(r.varBinds[0].name, c.answerName);
        EXPECT_EQ(r.varBinds[0].value.tag, c.tag);
    }
    EXPECT_EQ(ask(0xA3, "public.ctx", a, Value::integer(9)).field2, 0);
    EXPECT_EQ(*other.find(a), Value::integer(9));
    // The name exists in the other tree only, so the default tree refuses the Set, and the value
    // must still be the 9 written through the context.
    EXPECT_EQ(ask(0xA3, "public", a, Value::integer(10)).field2, static_cast<std::int32_t>(ErrorStatus::notWritable));
    EXPECT_EQ(*other.find(a), Value::integer(9));
}

}  // namespace
}  // namespace tvr::snmpengine::test
