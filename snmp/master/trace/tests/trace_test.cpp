// Golden texts of the packet trace, the event records and the tokenizer.
#include "snmp_trace.h"

#include "snmp_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace tvr::snmphub {
namespace {

// Binary mode keeps the \r\n pairs as written. A file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Joins pieces without the 200-byte cut that WriteTrace makes, so the format tests see whole
// texts.
std::string joined(const std::vector<std::string>& pieces) {
    std::string s;
    for (const auto& p : pieces) s += p;
    return s;
}

// Leaves the value fields and the include flag at their defaults, which is why the expected texts
// read Inc:0.
agentx::VarBind bind(agentx::ValueType type, std::vector<std::uint32_t> name) {
    agentx::VarBind vb;
    vb.type = type;
    vb.name.ids = std::move(name);
    return vb;
}

// Hands each trace an explicit path under the test directory, so the default trace path of the
// one-argument constructor is not used here.
class Trace : public ::testing::Test {
protected:
    tvr::snmp::test::TempDir dir{"snmphub-trace"};
    std::filesystem::path file() const { return dir.path() / "snmp.trc"; }
};

// Compares the whole file, which fixes the order of pieces, the markers around each block and the
// appending of the second block to the first. The version 1 in both blocks is the header's
// default.
TEST_F(Trace, AnOpenAndItsResponseGiveOneIncomingAndOneOutgoingBlock) {
    PacketTrace trace(true, file());
    agentx::Pdu open;
    open.header.type = agentx::PduType::Open;
    open.header.sessionId = 0;
    open.header.transactionId = 1;
    open.header.packetId = 7;
    open.timeout = 5;
    open.id.ids = {1, 3, 6, 1, 4, 1, 32473};
    open.descr = {'d', 'e', 'm', 'o'};
    trace.TraceIncoming(open);
    agentx::Pdu response;
    response.header.type = agentx::PduType::Response;
    response.header.sessionId = 3;
    response.header.transactionId = 1;
    response.header.packetId = 7;
    // Prints as "1234ld", because the format takes %u and leaves the letters "ld" as plain text.
    response.sysUpTime = 1234;
    trace.TraceOutgoing(response);
    EXPECT_EQ(readFile(file()),
              "\r\n\r\n<---- Agentx Incoming Packet <-----\r\n"
              "Version=1, Session = 0, Pdu Type = Open\r\n"
              "Trx = 1, Pkt Id = 7\r\n"
              "Timeout=5, Prefix=\r\nObject Id=1.3.6.1.4.1.32473\r\nDescription=demo\r\n"
              "<---- Agentx Incoming Packet <-----\r\n"
              "\r\n\r\n----> Agentx Outgoing Packet ---->\r\n"
              "Version=1, Session = 3, Pdu Type = Response\r\n"
              "Trx = 1, Pkt Id = 7\r\n"
              "SysUpTime=1234ld, Error=0, Index=0\r\n"
              "----> Agentx Outgoing Packet ---->\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits. The mode comes from the open call that created the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A trace that is off must return before WriteTrace, as its open call would create the file even
// for an empty text.
TEST_F(Trace, NoFileWhenTheTraceIsOff) {
    PacketTrace trace(false, file());
    agentx::Pdu ping;
    trace.TraceIncoming(ping);
    trace.TraceOutgoing(ping);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(Trace, ALongOidIsCutNotOverrun) {
    // Written out in full this would take 6599 characters: 600 ids of ten digits and 599 dots.
    std::vector<std::uint32_t> ids(600, 4000000000u);
    char buffer[1000];
    OidToText(ids, buffer, sizeof buffer);
    // 999 characters and the NUL fill the buffer exactly.
    EXPECT_EQ(std::strlen(buffer), 999u);
    char small[8];
    OidToText(std::vector<std::uint32_t>{1, 3, 6, 1, 4, 1, 32473}, small, sizeof small);
    // Seven characters and the NUL fill the eight bytes, and the cut happens to fall between two
    // ids.
    EXPECT_STREQ(small, "1.3.6.1");
    // In the file each write holds at most 200 bytes.
    PacketTrace trace(true, file());
    agentx::Pdu get;
    // Response makes the trace print varbinds; a Get without a list would print its ranges and
    // leave the long name out.
    get.header.type = agentx::PduType::Response;
    get.varbinds.push_back(bind(agentx::ValueType::Null, ids));
    trace.TraceOutgoing(get);
    const std::string text = readFile(file());
    EXPECT_NE(text.find("4000000000.4000000000"), std::string::npos);
    // The OID piece alone has 999 characters before the cut, so a total below 1000, with markers
    // and header included, shows that it was shortened.
    EXPECT_LT(text.size(), 1000u);
}

TEST(TraceFormat, VarbindsByType) {
    struct Case {
        agentx::ValueType type;
        std::uint64_t number;
        std::vector<std::uint8_t> octets;
        const char* value;
    };
    // Integer takes a value with all 32 bits set to check the sign. Each case fills both number
    // and octets, though the formatter reads only the one its type needs.
    const Case cases[] = {
        {agentx::ValueType::Integer, 0xFFFFFFFFu, {}, "Number: -1\r\n"},
        {agentx::ValueType::OctetString, 0, {'a', 'b'}, "String(2): ab\r\n"},
        {agentx::ValueType::Null, 0, {}, "Empty\r\n"},
        {agentx::ValueType::IpAddress, 0, {10, 0, 0, 1}, "IP Address: 10.0.0.1\r\n"},
        {agentx::ValueType::Counter32, 5, {}, "Counter: 5\r\n"},
        {agentx::ValueType::Gauge32, 6, {}, "Gauge: 6\r\n"},
        {agentx::ValueType::TimeTicks, 7, {}, "Time Ticks: 7"},
        {agentx::ValueType::Opaque, 0, {'z'}, "Opaque: Length=1\r\nz\r\n"},
        {agentx::ValueType::Counter64, 1, {}, "Attempt to use a v2 type in a v1 setting\r\n"},
        {agentx::ValueType::NoSuchObject, 0, {}, "No such object\r\n"},
        {agentx::ValueType::NoSuchInstance, 0, {}, "No such instance\r\n"},
        {agentx::ValueType::EndOfMibView, 0, {}, "End of mib\r\n"},
    };
    for (const Case& c : cases) {
        agentx::VarBind vb = bind(c.type, {1, 3, 6});
        vb.number = c.number;
        vb.octets = c.octets;
        EXPECT_EQ(joined(TraceVarBind(vb, false)), std::string("1.3.6 Inc:0    \t") + c.value);
    }
    // Case has no OID field, so this type is checked apart. The value is left empty and must show
    // the placeholder text, not an empty string.
    agentx::VarBind oid = bind(agentx::ValueType::ObjectId, {1, 3});
    EXPECT_EQ(joined(TraceVarBind(oid, false)), "1.3 Inc:0    \tObject ID: <empty object id>\r\n");
}

TEST(TraceFormat, SetPhaseStringsAndSecretObjectsShowOnlyStars) {
    agentx::Pdu set;
    set.header.type = agentx::PduType::TestSet;
    agentx::VarBind key = bind(agentx::ValueType::OctetString, {1, 3, 6, 1, 4, 1, 32473, 5});
    key.octets = {'s', 'e', 'c', 'r', 'e', 't'};
    set.varbinds.push_back(key);
    // The empty predicate leaves the TestSet type as the only reason for masking.
    std::string text = joined(TraceAgentxPdu(set, nullptr, {}));
    EXPECT_NE(text.find("String(6): ********\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);

    agentx::Pdu response;
    response.header.type = agentx::PduType::Response;
    response.varbinds.push_back(key);
    // Matches the name of key, which has eight ids and ends in 5. A Response is not a set phase,
    // so here the stars depend on this predicate alone.
    const auto secret = [](const agentx::Oid& o) { return o.ids.size() == 8 && o.ids[7] == 5; };
    text = joined(TraceAgentxPdu(response, nullptr, secret));
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    // The counter-check: with neither a set phase nor a predicate the same value is printed in
    // full, so the masking above is not due to the value itself.
    text = joined(TraceAgentxPdu(response, nullptr, {}));
    EXPECT_NE(text.find("String(6): secret"), std::string::npos) << text;
}

TEST(TraceFormat, TypeNamesRangesAndContexts) {
    agentx::Pdu pdu;
    pdu.header.type = agentx::PduType::RemoveAgentCaps;
    // Piece 0 is the version and session text and piece 1 the type name, so a piece added ahead of
    // them would break these lookups.
    EXPECT_EQ(TraceAgentxPdu(pdu, nullptr, {})[1], "RemoveAgetnCaps\r\n");
    pdu.header.type = static_cast<agentx::PduType>(40);
    EXPECT_EQ(TraceAgentxPdu(pdu, nullptr, {})[1], "Illegal packet Type\r\n");

    pdu.header.type = agentx::PduType::GetNext;
    pdu.header.flags = agentx::kNonDefaultContext;
    pdu.context = {'c', 't'};
    // The start has its include flag set and prints Inc:1. The end is printed as a bare OID, so
    // its flag does not appear.
    pdu.ranges.push_back({{{1, 3, 6}, true}, {{1, 3, 7}, false}});
    EXPECT_EQ(joined(TraceAgentxPdu(pdu, nullptr, {})),
              "Version=1, Session = 0, Pdu Type = GetNext\r\nContext: Length=2, Value=ct\r\nTrx = 0, Pkt Id = 0\r\n"
              "1.3.6 Inc:1    \tEmpty\r\nvb->ax_search_end = \r\n1.3.7\r\n\r\n");

    pdu.header.type = agentx::PduType::Get;
    // The context and the range from above stay in the PDU. Clearing the flag must hide the
    // context, and the list passed below must replace the range.
    pdu.header.flags = 0;
    std::vector<agentx::VarBind> list{bind(agentx::ValueType::Null, {1, 3})};
    EXPECT_EQ(joined(TraceAgentxPdu(pdu, &list, {})),
              "Version=1, Session = 0, Pdu Type = Get\r\nTrx = 0, Pkt Id = 0\r\nvb list \r\n1.3 Inc:0    \tEmpty\r\n");
}

TEST(EventRecords, TextsCodesAndIds) {
    EXPECT_EQ(eventRecord(AgentEvent::Started).code, 0x41950000u);
    EXPECT_EQ(eventRecord(AgentEvent::Started).eventId, 1200u);
    EXPECT_EQ(eventRecord(AgentEvent::SubAgentWriteFailed).code, 0xC195000Au);
    // Started is the first row of the table and this one the last, so a row inserted or dropped
    // between them shows up here.
    EXPECT_EQ(eventRecord(AgentEvent::WriteLockFailed).eventId, 1208u);
    // 0x195 is the upper half of 0x01950000, the value LogAgentEvent passes with its text; the
    // filter is set before the event is logged.
    const EvtLogFilterPair pairs[1] = {{0x195, 0xF}};
    ASSERT_EQ(TVRSetEventFilter(EVTLOG_FILTER_VERSION, pairs, 1, 12, nullptr, 0), EVTLOG_S_FILTER);
    (void)TVRClearEventLog();
    // The parameter 98 takes the place of %d in the BindFailed text.
    LogAgentEvent(AgentEvent::BindFailed, 98);
    EXPECT_EQ(tvr::snmp::test::lastTraceLine(0x01950000),
              "snmpmstr::MasterAgentSetup::Bind error for SNMP socket. iRet = 98\n");
}

TEST(StringTokenizer, NoEmptyTokens) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    };
    // Covers leading, trailing and doubled delimiters, a text of delimiters only, an empty text,
    // and a set of two delimiters where either one splits.
    const Case cases[] = {
        {"a/b/c", "/", {"a", "b", "c"}},
        {"//a//b//", "/", {"a", "b"}},
        {"", "/", {}},
        {"///", "/", {}},
        {"one", "/", {"one"}},
        {"x y\tz", " \t", {"x", "y", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StringTokenizer t(c.text, c.delimiters);
        // Counted before the first nextToken call and again after the last, to show that counting
        // neither moves nor depends on the position.
        EXPECT_EQ(t.countTokens(), c.tokens.size());
        std::vector<std::string> got;
        while (t.hasMoreTokens()) got.push_back(t.nextToken());
        EXPECT_EQ(got, c.tokens);
        EXPECT_EQ(t.countTokens(), c.tokens.size());  // of the whole text, wherever the position
    }
}

}  // namespace
}  // namespace tvr::snmphub
