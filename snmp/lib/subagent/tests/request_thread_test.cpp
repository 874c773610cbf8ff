// The request thread's dispatch, record by record, without mailboxes: its
// answers go to a sink. One table of request-and-answer cases over a fixed
// set of registrations, and the set-transaction sequences.
#include "agentx_convert.h"
#include "request_thread.h"
#include "scripted_access.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <optional>

namespace tvr::subagent::test {
namespace {

using agentx::PduType;
using agentx::ValueType;

// Each test encodes a PDU, passes it straight to the request thread's handleRecord and decodes
// what the thread hands to the sink of the shared core. The fixture registers three scripted
// handlers, two plain subtrees and one range of columns, and their values, statuses and call logs
// decide and reveal what happened. A set transaction spans several feeds, since the thread keeps
// its state between records, so the order of the feeds matters. The captured answers are cleared
// before each feed, and no answer is itself an expected result in several cases.
agentx::Oid aoid(const char16_t* text, bool include = false) {
    agentx::Oid o = toAgentx(oid(text));
    o.include = include;
    return o;
}

// The sink captures the fixture, and the table holds bare pointers to its handlers. The fixture
// must therefore stay alive and in place for as long as records are handled.
class RequestThreadTest : public ::testing::Test {
protected:
    RequestThreadTest() {
        tvr::plat::testing::useShortServerGrace();
        core_ = std::make_shared<tvr_SnmpSubAgent::Core>(500);
        // request() stamps the same number into its headers, and feedBytes expects it back in each
        // answer.
        core_->sessionId = 42;
        // The bytes are copied because the span is only a view of memory owned by the sender.
        core_->sink = [this](std::span<const std::uint8_t> pdu) { sent_.emplace_back(pdu.begin(), pdu.end()); };
        thread_ = std::make_unique<RequestThread>(core_);
        a15_.put(u"1.0", 15);
        a15_.put(u"2.0", 16);
        a25_.put(u"4.0", 25);
        // The subtree of range_ has twelve sub-ids, so offset 12 names the last of them as the
        // column, here running from 1 to 3. The instances of a range begin with that column: 2.7
        // is row 7 of column 2.
        range_.setColumnOffset(12);
        range_.setLastColumn(3);
        range_.put(u"1.7", 101);
        range_.put(u"2.7", 102);
        range_.put(u"3.7", 103);
        add(a15_);
        add(a25_);
        // One entry is made for each column, and they share one handler. The entries go directly
        // into the table, without a Register to a master.
        core_->tree.add(oid(u"1.3.6.1.4.1.32473.99.2.2.1.1"), &range_);
        core_->tree.add(oid(u"1.3.6.1.4.1.32473.99.2.2.1.2"), &range_);
        core_->tree.add(oid(u"1.3.6.1.4.1.32473.99.2.2.1.3"), &range_);
    }
    ~RequestThreadTest() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }

    void add(tvr_SnmpAccess& access) { core_->tree.add(access.getOID(), &access); }

    // Makes a PDU with a fresh packet id, starting at 1. The transaction id stays at 1 unless
    // given; the phases of one set must pass the same number.
    agentx::Pdu request(PduType type, std::uint32_t tx = 1) {
        agentx::Pdu p;
        p.header.type = type;
        p.header.sessionId = 42;
        p.header.transactionId = tx;
        p.header.packetId = ++packet_;
        return p;
    }

    // Feeds one PDU; the Response it produced, if any.
    std::optional<agentx::Pdu> feed(const agentx::Pdu& pdu) {
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(agentx::encode(pdu, bytes), agentx::Status::Ok);
        return feedBytes(bytes);
    }
    // Hands raw bytes to the thread and expects it to go on serving and to send at most one
    // Response. A Close cannot go through here, because handleRecord returns false for it.
    std::optional<agentx::Pdu> feedBytes(const std::vector<std::uint8_t>& bytes) {
        sent_.clear();
        EXPECT_TRUE(thread_->handleRecord(bytes));
        // Silence is returned as nullopt, so a caller that expects an answer has to check before
        // it dereferences.
        if (sent_.empty()) return std::nullopt;
        EXPECT_EQ(sent_.size(), 1u);
        agentx::Pdu answer;
        EXPECT_EQ(agentx::decode(sent_.back(), answer), agentx::Status::Ok);
        EXPECT_EQ(answer.header.type, PduType::Response);
        EXPECT_EQ(answer.header.sessionId, 42u);
        return answer;
    }

    std::shared_ptr<tvr_SnmpSubAgent::Core> core_;
    std::unique_ptr<RequestThread> thread_;
    std::vector<std::vector<std::uint8_t>> sent_;
    std::uint32_t packet_ = 0;
    tvr::plat::testing::ScopedDeviceRoot root_;
    ScriptedAccess a15_{u"1.3.6.1.4.1.32473.15.3"};
    ScriptedAccess a25_{u"1.3.6.1.4.1.32473.25.1"};
    ScriptedAccess range_{u"1.3.6.1.4.1.32473.99.2.2.1.1"};
};

// The value stays 0 for types that carry no number, such as Null or EndOfMibView.
struct Expect {
    ValueType type;
    const char16_t* name;
    std::uint64_t value = 0;
};

// The index counts bindings from 1 and names the one that failed; it is 0 together with error 0.
struct Case {
    const char* what;
    PduType type;
    std::vector<agentx::SearchRange> ranges;
    std::uint16_t error;
    std::uint16_t index;
    std::vector<Expect> bindings;
};

// Each case is one independent request over the same registrations, and nothing in the table
// changes a handler, so the order of the rows does not matter.
TEST_F(RequestThreadTest, RequestsAreAnsweredAsTheTableSays) {
    const char16_t* s15 = u"1.3.6.1.4.1.32473.15.3";
    const std::vector<Case> cases = {
        {"get of two, the second unregistered", PduType::Get,
         {{aoid(u"1.3.6.1.4.1.32473.15.3.1.0"), {}}, {aoid(u"1.3.6.1.4.1.32473.16.1.0"), {}}}, 2, 2,
         {{ValueType::Integer, u"1.3.6.1.4.1.32473.15.3.1.0", 15}, {ValueType::Null, u"1.3.6.1.4.1.32473.16.1.0"}}},
        {"get of an unknown instance, then a known one", PduType::Get,
         {{aoid(u"1.3.6.1.4.1.32473.15.3.1.7"), {}}, {aoid(u"1.3.6.1.4.1.32473.25.1.4.0"), {}}}, 0, 0,
         {{ValueType::NoSuchInstance, u"1.3.6.1.4.1.32473.15.3.1.7"}, {ValueType::Integer, u"1.3.6.1.4.1.32473.25.1.4.0", 25}}},
        {"get of the subtree itself", PduType::Get, {{aoid(s15), {}}}, 0, 0, {{ValueType::NoSuchObject, s15}}},
        {"get in a range registration", PduType::Get, {{aoid(u"1.3.6.1.4.1.32473.99.2.2.1.3.7"), {}}}, 0, 0,
         {{ValueType::Integer, u"1.3.6.1.4.1.32473.99.2.2.1.3.7", 103}}},
        {"getnext before every registration", PduType::GetNext, {{aoid(u"1.3.6.1.4.1.99"), {}}}, 0, 0,
         {{ValueType::EndOfMibView, u"1.3.6.1.4.1.99"}}},
        {"getnext from the subtree", PduType::GetNext, {{aoid(s15), {}}}, 0, 0,
         {{ValueType::Integer, u"1.3.6.1.4.1.32473.15.3.1.0", 15}}},
        {"getnext past the last instance crosses to the next registration", PduType::GetNext,
         {{aoid(u"1.3.6.1.4.1.32473.15.3.2.0"), {}}}, 0, 0, {{ValueType::Integer, u"1.3.6.1.4.1.32473.25.1.4.0", 25}}},
        {"getnext honours the end of the range", PduType::GetNext,
         {{aoid(u"1.3.6.1.4.1.32473.15.3.2.0"), aoid(u"1.3.6.1.4.1.32473.16")}}, 0, 0,
         {{ValueType::EndOfMibView, u"1.3.6.1.4.1.32473.15.3.2.0"}}},
        {"getnext with include on an existing instance", PduType::GetNext,
         {{aoid(u"1.3.6.1.4.1.32473.15.3.2.0", true), {}}}, 0, 0, {{ValueType::Integer, u"1.3.6.1.4.1.32473.15.3.2.0", 16}}},
        {"getnext walks the columns of a range", PduType::GetNext, {{aoid(u"1.3.6.1.4.1.32473.99.2.2.1.1.7"), {}}}, 0, 0,
         {{ValueType::Integer, u"1.3.6.1.4.1.32473.99.2.2.1.2.7", 102}}},
        {"getnext after the last of all", PduType::GetNext, {{aoid(u"1.3.6.1.4.1.32473.99.2.2.1.3.7"), {}}}, 0, 0,
         {{ValueType::EndOfMibView, u"1.3.6.1.4.1.32473.99.2.2.1.3.7"}}},
        {"two getnext ranges, the first at the end", PduType::GetNext,
         {{aoid(u"1.3.6.1.4.1.32473.99.3"), {}}, {aoid(s15), {}}}, 0, 0,
         {{ValueType::EndOfMibView, u"1.3.6.1.4.1.32473.99.3"}, {ValueType::Integer, u"1.3.6.1.4.1.32473.15.3.1.0", 15}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        agentx::Pdu req = request(c.type);
        req.ranges = c.ranges;
        const auto answer = feed(req);
        ASSERT_TRUE(answer);
        // The packet id is what ties an answer to its request.
        EXPECT_EQ(answer->header.packetId, req.header.packetId);
        EXPECT_EQ(answer->error, c.error);
        EXPECT_EQ(answer->index, c.index);
        // The sizes must agree before the loop may index both lists.
        ASSERT_EQ(answer->varbinds.size(), c.bindings.size());
        for (std::size_t i = 0; i < c.bindings.size(); ++i) {
            EXPECT_EQ(answer->varbinds[i].type, c.bindings[i].type) << i;
            EXPECT_EQ(answer->varbinds[i].name, aoid(c.bindings[i].name)) << i;
            EXPECT_EQ(answer->varbinds[i].number, c.bindings[i].value) << i;
        }
    }
}

// With include set, the starting OID itself is a candidate, so the handler is first asked for it
// with get. Here the instance is empty and does not exist, hence the getNext that follows. The log
// entries end in a space because an empty OID prints as nothing.
TEST_F(RequestThreadTest, IncludeAsksGetOnTheEmptyInstanceFirstThenGetNext) {
    agentx::Pdu req = request(PduType::GetNext);
    req.ranges = {{aoid(u"1.3.6.1.4.1.32473.15.3", true), {}}};
    ASSERT_TRUE(feed(req));
    EXPECT_EQ(a15_.calls(), (std::vector<std::string>{"get ", "getNext "}));
}

// Status 255 stops the whole request, unlike 130, which only ends one handler's instances. The
// binding of the second range is left Null and its handler is not called.
TEST_F(RequestThreadTest, AGetNextOf255EndsTheWalkAndIsAnsweredAtOnce) {
    a15_.nextStatus = 255;
    agentx::Pdu req = request(PduType::GetNext);
    req.ranges = {{aoid(u"1.3.6.1.4.1.32473.15.3"), {}}, {aoid(u"1.3.6.1.4.1.32473.25.1"), {}}};
    const auto answer = feed(req);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->varbinds.size(), 2u);
    EXPECT_EQ(answer->varbinds[0].type, ValueType::Null);
    EXPECT_EQ(answer->varbinds[1].type, ValueType::Null);
    EXPECT_TRUE(a25_.calls().empty());
}

// TestSet calls query, CommitSet calls set, and CleanupSet and UndoSet both call cleanup, told
// apart by its type argument. The transaction id travels unchanged into each of these calls.
TEST_F(RequestThreadTest, ASetRunsItsPhasesAndOnlyCleanupSetGoesUnanswered) {
    agentx::Pdu test = request(PduType::TestSet, 7);
    test.varbinds = {{ValueType::Integer, aoid(u"1.3.6.1.4.1.32473.15.3.1.0"), 9, {}, {}}};
    auto answer = feed(test);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, 0);
    // The CommitSet carries no bindings, so the thread has to remember those of the TestSet with
    // the same transaction id.
    ASSERT_TRUE(feed(request(PduType::CommitSet, 7)));
    EXPECT_FALSE(feed(request(PduType::CleanupSet, 7)));
    EXPECT_EQ(a15_.calls(), (std::vector<std::string>{"query 1.0 tx 7", "set 1.0 tx 7", "cleanup 1.0 tx 7"}));
    EXPECT_EQ(a15_.values[oid(u"1.0")], 9);

    // A failing commit is taken back on the UndoSet, which is answered.
    a15_.clearCalls();
    // With a status other than 0 the scripted set stores nothing and only reports, so the commit
    // is answered with 14 for binding 1.
    a15_.setStatus = 14;
    ASSERT_TRUE(feed(test));
    answer = feed(request(PduType::CommitSet, 7));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, 14);
    EXPECT_EQ(answer->index, 1);
    answer = feed(request(PduType::UndoSet, 7));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, 0);
    // The undo takes the place of the cleanup: the handler sees one closing call for the binding
    // and not both.
    EXPECT_EQ(a15_.calls(), (std::vector<std::string>{"query 1.0 tx 7", "set 1.0 tx 7", "undo 1.0 tx 7"}));
    // The transaction is over: phases for it are refused or dropped.
    EXPECT_EQ(feed(request(PduType::CommitSet, 7))->error, 13);
    // An UndoSet without a pending transaction is refused with 13, but a CleanupSet is still not
    // answered.
    EXPECT_EQ(feed(request(PduType::UndoSet, 7))->error, 13);
    EXPECT_FALSE(feed(request(PduType::CleanupSet, 7)));
}

// The first query fails, so the second binding is not queried at all. Cleanup nevertheless reaches
// both, which means a handler must cope with a cleanup for an instance it was not asked about
// before.
TEST_F(RequestThreadTest, AFailedQueryIsAnsweredAndItsCleanupStaysSilent) {
    a15_.queryStatus = 10;
    agentx::Pdu test = request(PduType::TestSet, 3);
    test.varbinds = {{ValueType::Integer, aoid(u"1.3.6.1.4.1.32473.15.3.1.0"), 9, {}, {}},
                     {ValueType::Integer, aoid(u"1.3.6.1.4.1.32473.15.3.2.0"), 9, {}, {}}};
    const auto answer = feed(test);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, 10);
    EXPECT_EQ(answer->index, 1);
    EXPECT_FALSE(feed(request(PduType::CleanupSet, 3)));
    EXPECT_EQ(a15_.calls(), (std::vector<std::string>{"query 1.0 tx 3", "cleanup 1.0 tx 3", "cleanup 2.0 tx 3"}));
}

// Only one set can be pending. The refusal must leave the stored bindings of transaction 1
// untouched, which the later commit proves by writing 5.
TEST_F(RequestThreadTest, ASecondTestSetWhileOneIsPendingGets13AndLeavesTheFirst) {
    agentx::Pdu first = request(PduType::TestSet, 1);
    first.varbinds = {{ValueType::Integer, aoid(u"1.3.6.1.4.1.32473.15.3.1.0"), 5, {}, {}}};
    ASSERT_EQ(feed(first)->error, 0);
    agentx::Pdu second = request(PduType::TestSet, 2);
    second.varbinds = first.varbinds;
    const auto refused = feed(second);
    EXPECT_EQ(refused->error, 13);
    EXPECT_EQ(refused->index, 1);
    EXPECT_EQ(feed(request(PduType::CommitSet, 1))->error, 0);
    EXPECT_EQ(a15_.values[oid(u"1.0")], 5);
}

// Each bad record is followed by others on the same thread, so the test also shows that nothing
// from a dropped record lingers and disturbs the next.
TEST_F(RequestThreadTest, UnhandledTypesAndBadRecordsAreAnsweredOrDroppedAndServingGoesOn) {
    EXPECT_EQ(feed(request(PduType::GetBulk))->error, agentx::kProcessingError);
    EXPECT_EQ(feed(request(PduType::IndexAllocate))->error, agentx::kProcessingError);
    EXPECT_FALSE(feed(request(PduType::Ping)));
    // A Response for no request is taken in silently.
    EXPECT_FALSE(feed(request(PduType::Response)));
    // Lengths 0, 1 and 19 are too short for the 20-byte AgentX header; 20 is just a header, with a
    // type that does not exist.
    for (std::size_t n : {0, 1, 19, 20}) {
        std::vector<std::uint8_t> bytes(n, 0);
        // The assignment shrinks the vector to four bytes, and the resize below fills it up to n
        // with zeros again.
        if (n == 20) bytes = {1, 99, 0, 0};
        bytes.resize(n, 0);
        EXPECT_FALSE(feedBytes(bytes)) << n;
    }
    // The record has 24 bytes, which cannot hold the 200 sub-ids its OID claims, so it is dropped
    // without an answer.
    std::vector<std::uint8_t> longOid = {1, 5, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 4, 0, 0, 0, 200, 0, 0, 0};
    EXPECT_FALSE(feedBytes(longOid));
    // The exception must stay inside the request: it becomes error 5 at the index of the throwing
    // binding, here the second, since the first was served by the other handler.
    a15_.throwOn = "get";
    agentx::Pdu get = request(PduType::Get);
    get.ranges = {{aoid(u"1.3.6.1.4.1.32473.25.1.4.0"), {}}, {aoid(u"1.3.6.1.4.1.32473.15.3.1.0"), {}}};
    auto answer = feed(get);
    EXPECT_EQ(answer->error, 5);
    EXPECT_EQ(answer->index, 2);
    a15_.throwOn.clear();
    // The same PDU succeeds once the handler stops throwing, so the failure left no mark on the
    // thread.
    answer = feed(get);
    EXPECT_EQ(answer->error, 0);
    EXPECT_EQ(answer->varbinds[1].number, 15u);
}

// A false return from handleRecord tells the caller to stop reading. The reason is left in the
// core's response, where it can be read once the thread is done.
TEST_F(RequestThreadTest, ACloseEndsTheThreadWithItsReason) {
    agentx::Pdu close = request(PduType::Close);
    close.reason = 6;
    std::vector<std::uint8_t> bytes;
    agentx::encode(close, bytes);
    EXPECT_FALSE(thread_->handleRecord(bytes));
    EXPECT_EQ(core_->response, 6);
}

}  // namespace
}  // namespace tvr::subagent::test
