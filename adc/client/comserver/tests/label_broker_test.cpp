// LabelBrokerAPI in this process against lbstub in another: one table of
// cases, each with the stub's directives and what the client must do; the
// stub's lines show what reached the broker.
#include "lbstub_fixture.h"

#include <cstdlib>
#include <cstring>
#include <functional>

namespace tvr::comserver::test {
namespace {

using Check = std::function<void(LbStubFixture&, IADCLabelBroker*)>;

struct Case {
    const char* name;
    std::vector<std::string> directives;
    DWORD flags;
    Check check;
};

class LabelBroker : public LbStubFixture {
public:
    using LbStubFixture::stubLine;
};

std::string hexOf(const std::vector<BYTE>& v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (BYTE b : v) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The hex dump of a request as the stub printed it, or empty.
std::string request(LabelBroker& t, const char* name) {
    const std::string line = t.stubLine(std::string("REQ ") + name + " ");
    return line.empty() ? line : line.substr(5 + std::strlen(name));
}

// The bound of a call the stub answers: it returns as soon as the answer
// is in, so the bound only catches an answer that never comes; a loaded
// two-core machine can hold the stub (or this process) for seconds.
constexpr DWORD kAnswered = 30000;

const Case kCases[] = {
    {"a WRITE of 64 bytes travels inline", {}, 2,
     [](LbStubFixture& f, IADCLabelBroker* b) {
         auto& t = static_cast<LabelBroker&>(f);
         const auto data = LbStubFixture::label(64);
         DWORD got = 9;
         EXPECT_EQ(b->Write(data.data(), 64, nullptr, 0, &got, kAnswered), S_OK);
         EXPECT_EQ(got, 0u);
         const std::string dump = request(t, "COMMAND");
         EXPECT_EQ(dump.substr(24, 8), "40000000");  // length 64
         EXPECT_EQ(dump.substr(48, 128), hexOf(data));
     }},
    {"a WRITE of 65 bytes goes through a buffer the stub releases", {}, 2,
     [](LbStubFixture& f, IADCLabelBroker* b) {
         auto& t = static_cast<LabelBroker&>(f);
         const auto data = LbStubFixture::label(65);
         DWORD got = 9;
         EXPECT_EQ(b->Write(data.data(), 65, nullptr, 0, &got, kAnswered), S_OK);
         EXPECT_EQ(request(t, "COMMAND").substr(24, 8), "41000000");
         EXPECT_EQ(t.stubLine("DATA "), "DATA 65 " + hexOf(data));
     }},
    {"answer data inline and through a buffer", {"answerdata=100"}, 2,
     [](LbStubFixture&, IADCLabelBroker* b) {
         BYTE answer[100] = {};
         DWORD got = 0;
         EXPECT_EQ(b->Write(nullptr, 0, answer, 99, &got, kAnswered), LBAPI_E_BUFFER_SMALL);  // released, not kept
         EXPECT_EQ(got, 0u);
         EXPECT_EQ(b->Write(nullptr, 0, answer, 100, &got, kAnswered), S_OK);
         EXPECT_EQ(got, 100u);
         EXPECT_EQ(answer[99], static_cast<BYTE>(0xA0 + 99));
     }},
    {"a late answer is swallowed by the next call", {"delay=4:400"}, 2,
     [](LbStubFixture&, IADCLabelBroker* b) {
         DWORD got = 0;
         EXPECT_EQ(b->Write(nullptr, 0, nullptr, 0, &got, 50), static_cast<HRESULT>(LB_E_TIMEOUT));
         EXPECT_EQ(b->Write(nullptr, 0, nullptr, 0, &got, kAnswered), S_OK);
     }},
    {"an answer with a foreign code is drained, the call waits on", {"code=4:9"}, 2,
     [](LbStubFixture&, IADCLabelBroker* b) {
         // Code 9 answers no WRITE: it is drained and the call goes on
         // waiting for its own answer, which never comes.
         DWORD got = 9;
         EXPECT_EQ(b->Write(nullptr, 0, nullptr, 0, &got, 300), static_cast<HRESULT>(LB_E_TIMEOUT));
         EXPECT_EQ(got, 0u);
     }},
    {"an ERROR_REPLY answers any request", {"code=4:1", "status=4:0x80004005"}, 2,
     [](LbStubFixture&, IADCLabelBroker* b) {
         DWORD got = 9;
         EXPECT_EQ(b->Write(nullptr, 0, nullptr, 0, &got, kAnswered), E_FAIL);
     }},
    {"flags 3 give no data mailbox", {}, 3,
     [](LbStubFixture& f, IADCLabelBroker* b) {
         auto& t = static_cast<LabelBroker&>(f);
         BYTE buffer[10];
         DWORD read = 5;
         EXPECT_EQ(b->Read(nullptr, buffer, 10, &read, 0), static_cast<HRESULT>(LB_E_NOT_OPEN));
         EXPECT_EQ(read, 0u);
         EXPECT_EQ(b->QueryData(4, nullptr, nullptr, nullptr), static_cast<HRESULT>(LB_E_NOT_OPEN));
         EXPECT_EQ(request(t, "OPEN_READER").substr(136, 8), "03000000");
     }},
    {"Read with time-out 0 on an empty queue sends wait 0", {}, 2,
     [](LbStubFixture& f, IADCLabelBroker* b) {
         auto& t = static_cast<LabelBroker&>(f);
         BYTE buffer[10];
         DWORD read = 5;
         EXPECT_EQ(b->Read(nullptr, buffer, 10, &read, 0), LBAPI_E_NO_DATA);
         EXPECT_EQ(read, 0u);
         EXPECT_EQ(request(t, "READ_REQUEST"), "0b00000000000000");
     }},
    {"a small buffer keeps the packet for the next Read", {"label=30", "label=5"}, 2,
     [](LbStubFixture&, IADCLabelBroker* b) {
         BYTE buffer[30];
         DWORD read = 5;
         EXPECT_EQ(b->Read(nullptr, buffer, 10, &read, kAnswered), LBAPI_E_BUFFER_SMALL);
         EXPECT_EQ(read, 0u);
         DWORD total = 0, next = 0;
         WORD messages = 0;
         EXPECT_EQ(b->QueryData(4, &total, &messages, &next), S_OK);
         EXPECT_EQ(total, 35u);
         EXPECT_EQ(messages, 2);
         EXPECT_EQ(next, 30u);
         EXPECT_EQ(b->Read(nullptr, buffer, 30, &read, kAnswered), S_OK);
         EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 30), LbStubFixture::label(30));
         EXPECT_EQ(b->Read(nullptr, buffer, 30, &read, kAnswered), S_OK);
         EXPECT_EQ(read, 5u);
     }},
    {"CancelReadRequest(1) drops old entries", {"label=7", "label=8"}, 2,
     [](LbStubFixture& f, IADCLabelBroker* b) {
         auto& t = static_cast<LabelBroker&>(f);
         BYTE buffer[30];
         DWORD read = 0;
         EXPECT_EQ(b->Read(nullptr, buffer, 30, &read, kAnswered), S_OK);
         EXPECT_EQ(read, 7u);
         WORD messages = 9;
         DWORD bytes = 9;
         EXPECT_EQ(b->CancelReadRequest(1, &messages, &bytes), S_OK);
         EXPECT_EQ(messages, 0);  // the stub had nothing more queued
         EXPECT_EQ(b->Read(nullptr, buffer, 30, &read, 0), LBAPI_E_NO_DATA);
         EXPECT_EQ(request(t, "READ_REQUEST"), "0b00000001000000");
         EXPECT_EQ(request(t, "READ_REQUEST"), "0b00000000000000");
     }},
    {"a 5-character filter sends id 71 with 10 bytes", {}, 2,
     [](LbStubFixture& f, IADCLabelBroker* b) {
         auto& t = static_cast<LabelBroker&>(f);
         const BYTE filter[] = {5, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0};
         EXPECT_EQ(b->SetAttribute(LBATTR_READFILTER, filter, sizeof(filter)), S_OK);
         const std::string dump = request(t, "COMMAND");
         EXPECT_EQ(dump.substr(0, 32), "06000000" "00000000" "47000000" "0a000000");
         EXPECT_EQ(dump.substr(48, 20), "61006200630064006500");
         // A length field promising more than the buffer holds is refused.
         EXPECT_EQ(b->SetAttribute(LBATTR_READFILTER, filter, 11), E_INVALIDARG);
     }},
    {"the read filter is queried into the caller's size", {"answerdata=12"}, 2,
     [](LbStubFixture&, IADCLabelBroker* b) {
         BYTE buffer[20] = {};
         DWORD got = 0;
         EXPECT_EQ(b->QueryAttribute(LBATTR_READFILTER, buffer, 13, &got), LBAPI_E_BUFFER_SMALL);
         EXPECT_EQ(b->QueryAttribute(LBATTR_READFILTER, buffer, 14, &got), S_OK);
         EXPECT_EQ(got, 14u);
     }},
    {"attribute 68 stays local", {}, 2,
     [](LbStubFixture&, IADCLabelBroker* b) {
         BYTE value[2] = {7, 7};
         DWORD got = 0;
         EXPECT_EQ(b->QueryAttribute(LBATTR_68, value, 2, &got), S_OK);
         EXPECT_EQ(value[0], 0);
         EXPECT_EQ(value[1], 0);
         EXPECT_EQ(got, 2u);
         EXPECT_EQ(b->SetAttribute(LBATTR_68, value, 2), LBAPI_E_ATTRIBUTE_68);
         EXPECT_EQ(b->SetAttribute(64, value, 2), S_OK);
     }},
    {"a broken packet list is refused", {"label=4", "count=9"}, 2,
     [](LbStubFixture&, IADCLabelBroker* b) {
         BYTE buffer[10];
         DWORD read = 5;
         EXPECT_EQ(b->Read(nullptr, buffer, 10, &read, kAnswered), static_cast<HRESULT>(LB_E_BROKEN_ANSWER));
         EXPECT_EQ(read, 0u);
     }},
    {"an entry in a bogus pool fails its Read", {"label=4", "entrypool=0x7777"}, 2,
     [](LbStubFixture&, IADCLabelBroker* b) {
         BYTE buffer[10];
         DWORD read = 5;
         EXPECT_LT(b->Read(nullptr, buffer, 10, &read, kAnswered), 0);
         EXPECT_EQ(read, 0u);
     }},
    {"an answer naming an unreadable buffer is refused", {"answerdata=100", "answerpool=0x7777"}, 2,
     [](LbStubFixture&, IADCLabelBroker* b) {
         BYTE answer[200];
         DWORD got = 9;
         EXPECT_EQ(b->Write(nullptr, 0, answer, 200, &got, kAnswered), static_cast<HRESULT>(LB_E_BROKEN_ANSWER));
         EXPECT_EQ(got, 0u);
     }},
    {"a negative answer status is returned", {"status=4:0xC1230001"}, 2,
     [](LbStubFixture&, IADCLabelBroker* b) {
         DWORD got = 9;
         EXPECT_EQ(b->Write(nullptr, 0, nullptr, 0, &got, kAnswered), static_cast<HRESULT>(0xC1230001));
         EXPECT_EQ(got, 0u);
     }},
};

TEST_F(LabelBroker, CasesAgainstTheStub) {
    // The broker's own bound (opens, closes, the drain of a late answer at
    // destruction): as wide as the calls', for the same loaded machine.
    setTimeout(kAnswered);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        startStub(c.directives);
        IADCLabelBroker* broker = openBroker(c.flags);
        ASSERT_NE(broker, nullptr);
        c.check(*this, broker);
        broker->Release();
        stopStub();
    }
}

TEST_F(LabelBroker, DeviceStringIsCutTo31Characters) {
    startStub({});
    IADCLabelBroker* broker = openBroker(2, u"0123456789012345678901234567890123456789");
    ASSERT_NE(broker, nullptr);
    EXPECT_EQ(stubLine("DEVICE "), "DEVICE 0123456789012345678901234567890");
    EXPECT_EQ(broker->Initialize(u"any", 2), LBAPI_S_ALREADY_OPEN);
    broker->Release();
}

TEST_F(LabelBroker, UnknownCommandCodeGetsErrorReply) {
    startStub({});
    IADCLabelBroker* broker = openBroker();
    ASSERT_NE(broker, nullptr);
    // A second client end on the general mailbox asks with a code the
    // broker does not know.
    CDSBufferServer server;
    ASSERT_EQ(server.Initialize(), 0u);
    CDSMailboxClient client;
    const CodeOnlyMessage unknown{42};
    LabelBrokerAnswer answer;
    EXPECT_EQ(ExchangeOnGeneralMailbox(client, server, &unknown, sizeof(unknown), &answer, sizeof(answer), 2000, true),
              LB_E_FAIL);
    EXPECT_EQ(answer.code, 1u);
    broker->Release();
}

TEST_F(LabelBroker, BrokerNeverReadyGivesNotReady) {
    setTimeout(200);
    startStub({"noready"});
    IADCLabelBroker* broker = createBroker();
    ASSERT_NE(broker, nullptr);
    EXPECT_EQ(broker->Initialize(u"any", 2), static_cast<HRESULT>(LB_E_NOT_READY));
    BYTE buffer[4];
    DWORD read = 0;
    EXPECT_EQ(broker->Read(nullptr, buffer, 4, &read, 0), static_cast<HRESULT>(LB_E_NOT_OPEN));
    broker->Release();
}

TEST_F(LabelBroker, MissingDeviceIsReported) {
    startStub({});
    IADCLabelBroker* broker = createBroker();
    ASSERT_NE(broker, nullptr);
    EXPECT_EQ(broker->Initialize(u"nosuch@2", 2), static_cast<HRESULT>(0xC14E0000));
    broker->Release();
}

// Open, read a little, destroy: unread entries and a READ_REQUEST still
// outstanding are released, so the pools hold only the stub's own buffers.
TEST_F(LabelBroker, CyclesLeaveNoBufferBehind) {
    // The bounds only catch a broker that never answers: an open or a read
    // that is answered returns at once, and a loaded two-core machine can
    // hold the stub for seconds.
    setTimeout(kAnswered);
    startStub({"quiet", "label=30", "label=40", "label=300"});
    const char* longRuns = std::getenv("TVR_LONG_TESTS");
    const int cycles = longRuns != nullptr && *longRuns != 0 && std::string(longRuns) != "bounded" ? 1000 : 300;
    for (int i = 0; i < cycles; ++i) {
        SCOPED_TRACE(i);
        IADCLabelBroker* broker = openBroker();
        ASSERT_NE(broker, nullptr);
        BYTE buffer[400];
        DWORD read = 0;
        ASSERT_EQ(broker->Read(nullptr, buffer, sizeof(buffer), &read, kAnswered), S_OK);
        if (i % 2 == 1) {
            ASSERT_EQ(broker->Read(nullptr, buffer, sizeof(buffer), &read, kAnswered), S_OK);
            ASSERT_EQ(broker->Read(nullptr, buffer, sizeof(buffer), &read, kAnswered), S_OK);
            ASSERT_EQ(broker->Read(nullptr, buffer, sizeof(buffer), &read, 5), static_cast<HRESULT>(LB_E_TIMEOUT));
        }
        broker->Release();
    }
    // Left in use: the general mailbox (1 block), the port table (2) and
    // the last closed reader's two mailboxes, freed at the next open.
    unsigned used = 0;
    for (DWORD pool = 0; pool < 20; ++pool) {
        RawPool raw(pool);
        if (raw.exists()) used += raw.blockCount() - raw.freeCount();
    }
    EXPECT_EQ(used, 5u);
    EXPECT_EQ(stopStub(), "LEFT 0");
}

}  // namespace
}  // namespace tvr::comserver::test
