// v1 and v2c request processing over a small tree.
#include "harness.h"

#include <gtest/gtest.h>

namespace tvr::snmpengine::test {
namespace {

const Oid kSys{1, 3, 6, 1, 2, 1, 1};
const Oid kDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};
const Oid kContact{1, 3, 6, 1, 2, 1, 1, 4, 0};
const Oid kName{1, 3, 6, 1, 2, 1, 1, 5, 0};
const Oid kLocation{1, 3, 6, 1, 2, 1, 1, 6, 0};
// A Counter64, placed between kLocation and kLast in OID order. The GetNext and GetBulk tests
// cross it on the way from one group to the other.
const Oid kBig{1, 3, 6, 1, 4, 1, 99, 1, 0};
const Oid kLast{1, 3, 6, 1, 4, 1, 99, 2, 0};

// A default Value encodes as NULL, which is what a request puts in place of a value it asks for.
VarBind nullBind(const Oid& name) { return {name, Value{}}; }

// A handler whose set fails for one name: the commit phase's fault path.
class FailingSet final : public Handler {
public:
    // Empty matches no name that the tests send, which turns the fault off.
    Oid failing;
    LeafGroup inner;
    Value get(OidView n) override { return inner.get(n); }
    bool next(OidView a, bool i, OidView l, Oid& n, Value& v) override { return inner.next(a, i, l, n, v); }
    ErrorStatus test(OidView n, const Value& v) override { return inner.test(n, v); }
    ErrorStatus set(OidView n, const Value& v) override {
        // test still accepts the name, so the failure comes only in the commit phase, after
        // earlier varbinds have been set.
        return compareOid(n, failing) == 0 ? ErrorStatus::commitFailed : inner.set(n, v);
    }
    ErrorStatus undo(OidView n, const Value& p) override { return inner.undo(n, p); }
};

class Processing : public ::testing::Test {
protected:
    Processing() {
        // Added without the writable flag, so a set of kDescr is refused.
        sys.add(kDescr, Value::text("demo agent"));
        sys.add(kContact, Value::text("ops"), true);
        sys.add(kName, Value::text("dev"), true, [](const Value& v) {
            // Up to 16 octets are accepted; the set test below sends 17.
            return v.octets.size() > 16 ? ErrorStatus::wrongLength : ErrorStatus::noError;
        });
        sys.add(kLocation, Value::text("here"), true);
        ent.add(Oid{1, 3, 6, 1, 4, 1, 99, 1, 0}, Value::big(1ull << 40));
        ent.add(kLast, Value::integer(7));
        space.registerSubtree(kSys, 127, sys);
        space.registerSubtree(Oid{1, 3, 6, 1, 4, 1, 99}, 127, ent);
    }

    // A missing or unreadable answer is recorded as a failure and yields a default Message, so the
    // caller's own checks go on without a crash.
    Message ask(Message m) {
        auto bytes = roundTrip(engine, encode(m));
        EXPECT_TRUE(bytes.has_value());
        if (!bytes) return {};
        auto r = decode(*bytes);
        EXPECT_TRUE(r.has_value());
        return r.value_or(Message{});
    }

    // The order matters: the engine uses the port and the space, and the space points to the
    // groups, so each is declared before its user and destroyed after it.
    LeafGroup sys;
    LeafGroup ent;
    OidSpace space;
    OpenPort port;
    Engine engine{port, space};
};

TEST_F(Processing, GetAnswersValuesAndV2ExceptionsPerVarbind) {
    Message m;
    // An existing leaf, a wrong instance of an existing object, an object missing from a
    // registered subtree, and a name outside every subtree. Only the second is noSuchInstance.
    m.varBinds = {nullBind(kDescr), nullBind({1, 3, 6, 1, 2, 1, 1, 1, 1}), nullBind({1, 3, 6, 1, 2, 1, 1, 9, 0}),
                  nullBind({1, 2, 3})};
    const Message r = ask(m);
    EXPECT_EQ(r.pdu, 0xA2);
    EXPECT_EQ(r.requestId, 42);
    EXPECT_EQ(r.field2, 0);
    ASSERT_EQ(r.varBinds.size(), 4u);
    EXPECT_EQ(r.varBinds[0].value, Value::text("demo agent"));
    EXPECT_EQ(r.varBinds[1].value.tag, ber::kNoSuchInstance);
    EXPECT_EQ(r.varBinds[2].value.tag, ber::kNoSuchObject);
    EXPECT_EQ(r.varBinds[3].value.tag, ber::kNoSuchObject);
}

TEST_F(Processing, V1GetOfAMissingOrCounter64ObjectIsNoSuchNameWithItsIndex) {
    // v1 has no exceptions and no Counter64, so both names fail the whole request, and the index,
    // counted from 1, points to the second varbind.
    for (const Oid& missing : {Oid{1, 3, 6, 1, 2, 1, 1, 9, 0}, kBig}) {
        Message m;
        m.version = 0;
        m.varBinds = {nullBind(kDescr), nullBind(missing)};
        const Message r = ask(m);
        EXPECT_EQ(r.field2, 2);  // noSuchName
        EXPECT_EQ(r.field3, 2);
        ASSERT_EQ(r.varBinds.size(), 2u);
        EXPECT_EQ(r.varBinds[0].value.tag, ber::kNull);  // the request's varbinds, as they came
        EXPECT_EQ(r.varBinds[1].name, missing);
    }
}

TEST_F(Processing, GetNextWalksInOrderV1SkipsCounter64AndEndsWithItsOwnError) {
    Message m;
    m.pdu = 0xA1;
    // A subtree root leads to its first leaf, the last leaf of one group leads into the next
    // group, and the last object of all gives endOfMibView under its own name.
    m.varBinds = {nullBind(kSys), nullBind(kLocation), nullBind(kLast)};
    Message r = ask(m);
    ASSERT_EQ(r.varBinds.size(), 3u);
    EXPECT_EQ(r.varBinds[0].name, kDescr);
    EXPECT_EQ(r.varBinds[1].name, kBig);
    EXPECT_EQ(r.varBinds[1].value.tag, ber::kCounter64);
    EXPECT_EQ(r.varBinds[2].name, kLast);
    EXPECT_EQ(r.varBinds[2].value.tag, ber::kEndOfMibView);

    m.version = 0;
    m.varBinds = {nullBind(kLocation)};
    r = ask(m);
    ASSERT_EQ(r.varBinds.size(), 1u);
    EXPECT_EQ(r.varBinds[0].name, kLast);  // over the Counter64
    // v1 reports the end of the view as noSuchName with index 2, as it has no endOfMibView to put
    // in the varbind.
    m.varBinds = {nullBind(kSys), nullBind(kLast)};
    r = ask(m);
    EXPECT_EQ(r.field2, 2);
    EXPECT_EQ(r.field3, 2);
}

TEST_F(Processing, GetBulkGivesNonRepeatersThenRoundsAndStopsAtTheEndOfTheView) {
    Message m;
    m.pdu = 0xA5;
    m.field2 = 1;
    m.field3 = 3;
    m.varBinds = {nullBind(kSys), nullBind(kContact), nullBind({1, 3, 6, 1, 4, 1, 99})};
    const Message r = ask(m);
    // One non-repeater answered once, then two repeaters over three rounds, makes 7. The rounds
    // are interleaved: 1 and 2 are the first round, 3 and 4 the second, 5 and 6 the third.
    ASSERT_EQ(r.varBinds.size(), 1u + 2 * 3);
    EXPECT_EQ(r.varBinds[0].name, kDescr);
    EXPECT_EQ(r.varBinds[1].name, kName);
    EXPECT_EQ(r.varBinds[2].name, kBig);
    EXPECT_EQ(r.varBinds[3].name, kLocation);
    EXPECT_EQ(r.varBinds[4].name, kLast);
    EXPECT_EQ(r.varBinds[5].name, kBig);
    // kContact's third successor is kBig, while the other repeater ran past kLast in the same
    // round.
    EXPECT_EQ(r.varBinds[6].value.tag, ber::kEndOfMibView);
    EXPECT_EQ(r.varBinds[6].name, kLast);

    // All repeaters at the end: the rounds stop early.
    m.field2 = 0;
    m.field3 = 1000;
    m.varBinds = {nullBind(kLast)};
    // The only repeater is at the end after one round, so 1000 repetitions still give one varbind.
    EXPECT_EQ(ask(m).varBinds.size(), 1u);
}

TEST_F(Processing, GetBulkRepetitionsAreCutToFitNotRefused) {
    // Each varbind takes 54 octets: 10 for the name, 42 for the value and 2 for the wrapper. At
    // most 25 fit in 1400, which is why the bounds below are 20 and 50.
    for (int i = 0; i < 200; ++i) ent.add(Oid{1, 3, 6, 1, 4, 1, 99, 3, static_cast<std::uint32_t>(i)}, Value::text(std::string(40, 'x')));
    // The last is the largest count the field can carry, so the engine must stop at the size limit
    // and not at the count.
    for (std::int32_t reps : {50, 1000, 0x7FFFFFFF}) {
        Message m;
        m.pdu = 0xA5;
        m.field3 = reps;
        m.varBinds = {nullBind({1, 3, 6, 1, 4, 1, 99, 3})};
        const auto bytes = roundTrip(engine, encode(m));
        ASSERT_TRUE(bytes);
        EXPECT_LE(bytes->size(), 1400u);
        const auto r = decode(*bytes);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->field2, 0);
        EXPECT_GT(r->varBinds.size(), 20u);
        EXPECT_LT(r->varBinds.size(), 50u);
    }
    // Negative counts are taken as 0.
    Message m;
    m.pdu = 0xA5;
    m.field2 = -5;
    m.field3 = -1;
    m.varBinds = {nullBind(kSys)};
    // With no non-repeaters and no repetitions, the answer has no varbinds but is still a valid
    // response.
    EXPECT_TRUE(ask(m).varBinds.empty());
}

TEST_F(Processing, AnswerPastTheLimitIsTooBigAndOneThatCannotEvenBeThatIsDropped) {
    // 40 values of 60 octets come to 2400 before any overhead, past the 1400 limit.
    for (int i = 0; i < 40; ++i) ent.add(Oid{1, 3, 6, 1, 4, 1, 99, 3, static_cast<std::uint32_t>(i)}, Value::text(std::string(60, 'x')));
    Message m;
    for (int i = 0; i < 40; ++i) m.varBinds.push_back(nullBind({1, 3, 6, 1, 4, 1, 99, 3, static_cast<std::uint32_t>(i)}));
    Message r = ask(m);
    EXPECT_EQ(r.field2, 1);
    EXPECT_EQ(r.field3, 0);
    EXPECT_TRUE(r.varBinds.empty());  // v2: none
    m.version = 0;
    r = ask(m);
    EXPECT_EQ(r.field2, 1);
    // The echo has NULLs of 14 octets per varbind, about 560 in all, so it fits where the values
    // did not.
    EXPECT_EQ(r.varBinds.size(), 40u);  // v1: the request's own
    // One for each version asked above.
    EXPECT_EQ(engine.counter(Counter::OutTooBigs), 2u);

    // A v1 request whose echo alone passes the limit.
    Message huge;
    huge.version = 0;
    for (int i = 0; i < 200; ++i) huge.varBinds.push_back(nullBind({1, 3, 6, 1, 4, 1, 99, 3, static_cast<std::uint32_t>(i)}));
    // 200 echoed varbinds need at least 2800 octets, so even the tooBig answer does not fit and
    // the request ends with no response.
    EXPECT_FALSE(roundTrip(engine, encode(huge)));
    EXPECT_EQ(engine.counter(Counter::SilentDrops), 1u);
}

struct SetCase {
    const char* what;
    Value value;
    Oid target;
    // v1Status is what toV1 makes of v2Status: 7 (wrongType) becomes 3 (badValue), and 17
    // (notWritable) becomes 2 (noSuchName).
    std::int32_t v2Status;
    std::int32_t v1Status;
};

TEST_F(Processing, SetTestFailuresGiveTheStatusAndIndexOfTheFirstAndChangeNothing) {
    const SetCase cases[] = {
        {"wrong type", Value::integer(3), kLocation, 7, 3},
        {"too long", Value::text(std::string(17, 'n')), kName, 8, 3},
        {"read-only", Value::text("x"), kDescr, 17, 2},
        {"no such instance", Value::text("x"), {1, 3, 6, 1, 2, 1, 1, 4, 1}, 11, 2},
        {"outside every group", Value::text("x"), {1, 3, 6, 1, 6, 1}, 17, 2},
        {"Counter64 in a set", Value::big(5), kLocation, 7, 3},
    };
    for (const SetCase& c : cases) {
        for (std::int32_t version : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (version ? " v2c" : " v1"));
            Message m;
            m.version = version;
            m.pdu = 0xA3;
            m.community = "private";
            // Two valid varbinds go ahead of the bad one, so the index must be 3 and a set made
            // before all tests had passed would show in the checks below.
            m.varBinds = {{kContact, Value::text("new contact")}, {kName, Value::text("new")}, {c.target, c.value}};
            const Message r = ask(m);
            EXPECT_EQ(r.field2, version ? c.v2Status : c.v1Status);
            EXPECT_EQ(r.field3, 3);
            EXPECT_EQ(*sys.find(kContact), Value::text("ops"));
            EXPECT_EQ(*sys.find(kName), Value::text("dev"));
        }
    }
}

// All three varbinds pass the test phase, then `a` and `b` are set before `c` fails. Seeing 1 in
// each afterwards shows that the two finished sets were undone.
TEST(ProcessingSet, ACommitFailureOnTheThirdUndoesTheFirstTwo) {
    FailingSet group;
    const Oid a{1, 3, 6, 1, 4, 1, 5, 1, 0}, b{1, 3, 6, 1, 4, 1, 5, 2, 0}, c{1, 3, 6, 1, 4, 1, 5, 3, 0};
    for (const Oid& o : {a, b, c}) group.inner.add(o, Value::integer(1), true);
    group.failing = c;
    OidSpace space;
    space.registerSubtree(Oid{1, 3, 6, 1, 4, 1, 5}, 127, group);
    OpenPort port;
    Engine engine(port, space);
    Message m;
    m.pdu = 0xA3;
    m.varBinds = {{a, Value::integer(2)}, {b, Value::integer(3)}, {c, Value::integer(4)}};
    const auto r = decode(*roundTrip(engine, encode(m)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->field2, 14);  // commitFailed
    EXPECT_EQ(r->field3, 3);
    for (const Oid& o : {a, b, c}) EXPECT_EQ(*group.inner.find(o), Value::integer(1));

    m.version = 0;
    // The same failure sent as v1, where commitFailed is mapped to genErr.
    EXPECT_EQ(decode(*roundTrip(engine, encode(m)))->field2, 5);  // genErr
    // With the fault off, the same request now commits all three values.
    group.failing = {};
    EXPECT_EQ(decode(*roundTrip(engine, encode(m)))->field2, 0);
    EXPECT_EQ(*group.inner.find(c), Value::integer(4));
    // Only the last request counts its three varbinds; the two that failed add nothing.
    EXPECT_EQ(engine.counter(Counter::InTotalSetVars), 3u);
}

}  // namespace
}  // namespace tvr::snmpengine::test
