// The mailbox messages as bytes: every layout against a golden dump, and
// the client's structs against the stub broker's table-driven codec.
#include "LabelBrokerProtocol.h"
#include "codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Two lower-case digits a byte, high half first, in memory order. A 32-bit 0x1234 therefore reads
// "34120000" in the golden strings, which are little-endian.
std::string hex(const void* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<const std::uint8_t*>(p)[i];
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// n zero bytes as hex.
std::string z(std::size_t n) { return std::string(2 * n, '0'); }

// One message described three times over: as the client's struct, as golden hex and as named
// values for the stub's table. A layout change on one side alone then breaks a comparison.
struct Case {
    const char* name;
    std::vector<std::uint8_t> client;  // the client's struct
    std::string golden;
    const char* layout;  // the stub's layout
    lbstub::Values values;
};

// Copies the object as it lies in memory, padding included, so a gap the compiler put between
// fields would lengthen the result and miss the golden text. T must be trivially copyable for
// memcpy.
template <typename T>
std::vector<std::uint8_t> bytes(const T& m) {
    std::vector<std::uint8_t> v(sizeof(T));
    std::memcpy(v.data(), &m, sizeof(T));
    return v;
}

// Builds each message from a default-constructed struct and sets just the fields of interest. What
// is left alone is checked too: the code of OpenReaderRequest is never assigned here, yet its
// golden bytes begin with 2. The golden strings are split at field borders, which the compiler
// joins again.
std::vector<Case> cases() {
    std::vector<Case> c;
    {
        OpenReaderRequest m;
        // The name fills 32 two-byte units, 64 bytes: five characters and a terminator take 12,
        // and z(52) covers the rest, which must be zero and not leftover memory.
        CopyFixedText(m.device, 32, u"K7P@2");
        m.flags = 2;
        m.processId = 0x1234;
        c.push_back({"OPEN_READER", bytes(m),
                     "02000000" "4b0037005000400032000000" + z(52) + "02000000" "34120000",
                     "OPEN_READER", {{{"code", 2}, {"flags", 2}, {"pid", 0x1234}}, {{"device", u"K7P@2"}}, {}}});
    }
    {
        OpenReaderReply m;
        // A negative status is written in two's complement, fbffffff. The stub holds its numbers
        // unsigned, hence 0xFFFFFFFB among the values.
        m.status = -5;
        m.command = {1, 2, 3};
        m.data = {4, 5, 6};
        c.push_back({"OPEN_READER_REPLY", bytes(m),
                     "03000000" "fbffffff" "010000000200000003000000" "040000000500000006000000",
                     "OPEN_READER_REPLY",
                     {{{"code", 3}, {"status", 0xFFFFFFFB}, {"cmdPool", 1}, {"cmdHandle", 2}, {"cmdId", 3},
                       {"dataPool", 4}, {"dataHandle", 5}, {"dataId", 6}}, {}, {}}});
    }
    {
        ConnectRequest m;
        m.processId = 77;
        c.push_back({"CONNECT", bytes(m), "0f000000" "4d000000", "CONNECT", {{{"code", 15}, {"pid", 77}}, {}, {}}});
    }
    {
        ConnectReply m;
        // 24 units make 48 bytes: eight characters take 16 and 32 zero bytes follow. The status
        // between code and name is not listed in the values, so the stub has to encode an unnamed
        // field as zero.
        CopyFixedText(m.eventName, 24, u"IADCCon1");
        m.mailbox = {0, 3, 9};
        c.push_back({"CONNECT_REPLY", bytes(m),
                     "10000000" "00000000" "490041004400430043006f006e003100" + z(32) + "000000000300000009000000",
                     "CONNECT_REPLY",
                     {{{"code", 16}, {"pool", 0}, {"handle", 3}, {"id", 9}}, {{"event", u"IADCCon1"}}, {}}});
    }
    {
        SetPortRequest m;
        m.port = 2;
        m.state = 1;
        CopyFixedText(m.device, 32, u"X");
        c.push_back({"SET_PORT", bytes(m), "11000000" "02000000" "01000000" "5800" + z(62), "SET_PORT",
                     {{{"code", 17}, {"port", 2}, {"state", 1}}, {{"device", u"X"}}, {}}});
    }
    {
        SetPortReply m;
        // The constant lies above the largest int32, so the cast keeps its bit pattern; the stub's
        // value is the same number unsigned.
        m.status = static_cast<std::int32_t>(0xC1600002);
        c.push_back({"SET_PORT_REPLY", bytes(m), "12000000" "020060c1", "SET_PORT_REPLY",
                     {{{"code", 18}, {"status", 0xC1600002}}, {}, {}}});
    }
    {
        // Messages without fields share one struct and differ in the code it is built with.
        CodeOnlyMessage m{LBOP_DISCONNECT};
        c.push_back({"DISCONNECT", bytes(m), "13000000", "DISCONNECT", {{{"code", 19}}, {}, {}}});
        CodeOnlyMessage close{LBOP_CLOSE_READER};
        c.push_back({"CLOSE_READER", bytes(close), "0a000000", "CLOSE_READER", {{{"code", 10}}, {}, {}}});
    }
    {
        // A short payload travels inside the message: length is 3, pool and handle stay 0, and the
        // data area is 64 bytes, three used and 61 zero. The answer size 480 is 0x1E0, so
        // "e0010000".
        LabelBrokerCommand m;
        m.code = LBOP_QUERY_ATTRIBUTE;
        m.answerSize = 480;
        m.attribute = 71;
        m.length = 3;
        m.data[0] = 0xAA;
        m.data[1] = 0xBB;
        m.data[2] = 0xCC;
        c.push_back({"QUERY_ATTRIBUTE", bytes(m),
                     "08000000" "e0010000" "47000000" "03000000" "00000000" "00000000" "aabbcc" + z(61),
                     "COMMAND",
                     {{{"code", 8}, {"answerSize", 480}, {"attribute", 71}, {"length", 3}}, {},
                      {{"data", {0xAA, 0xBB, 0xCC}}}}});
        // 65 bytes are one more than the data area holds. The message then names a pool and a
        // buffer handle, and its own data area stays zero while length still gives the full 65.
        LabelBrokerCommand w;
        w.code = LBOP_WRITE;
        w.answerSize = 16;
        w.length = 65;
        w.poolId = 0x10002;
        w.handle = 0x30;
        c.push_back({"WRITE via buffer", bytes(w),
                     "04000000" "10000000" "00000000" "41000000" "02000100" "30000000" + z(64), "COMMAND",
                     {{{"code", 4}, {"answerSize", 16}, {"length", 65}, {"pool", 0x10002}, {"handle", 0x30}}, {}, {}}});
    }
    {
        // An answer has 68 bytes of data after five 32-bit fields, 88 in all. The error reply
        // below has the same size: code and status, then 80 zero bytes.
        LabelBrokerAnswer m;
        m.code = LBOP_WRITE_REPLY;
        m.status = 0;
        m.length = 2;
        m.data[0] = 0x50;
        m.data[1] = 0x51;
        c.push_back({"WRITE_REPLY", bytes(m), "05000000" "00000000" "02000000" "00000000" "00000000" "5051" + z(66),
                     "COMMAND_ANSWER", {{{"code", 5}, {"length", 2}}, {}, {{"data", {0x50, 0x51}}}}});
        LabelBrokerAnswer e;
        e.code = LBOP_ERROR_REPLY;
        e.status = static_cast<std::int32_t>(LB_E_FAIL);
        c.push_back({"ERROR_REPLY", bytes(e), "01000000" "05400080" + z(80), "COMMAND_ANSWER",
                     {{{"code", 1}, {"status", 0x80004005}}, {}, {}}});
    }
    {
        CancelReadMessage m;
        m.flush = 1;
        c.push_back({"CANCEL_READ", bytes(m), "0d000000" "01000000", "CANCEL_READ", {{{"code", 13}, {"flush", 1}}, {}, {}}});
        CancelReadReply r;
        r.discardedBytes = 300;
        r.discardedMessages = 4;
        c.push_back({"CANCEL_READ_REPLY", bytes(r), "0e000000" "00000000" "2c010000" "04000000", "CANCEL_READ_REPLY",
                     {{{"code", 14}, {"bytes", 300}, {"messages", 4}}, {}, {}}});
    }
    {
        ReadRequest m;
        m.wait = 1;
        c.push_back({"READ_REQUEST", bytes(m), "0b000000" "01000000", "READ_REQUEST", {{{"code", 11}, {"wait", 1}}, {}, {}}});
        // An entry is handle, pool and length, 12 bytes. Two are filled; the 72 zero bytes after
        // them take the space of six more, so the list keeps its full size whatever the count is.
        // The stub names the entries' fields by index: h0, p0, l0, then h1, p1, l1.
        PacketList l;
        l.count = 2;
        l.entries[0] = {5, 1, 30};
        l.entries[1] = {6, 0x10001, 200};
        c.push_back({"PACKET_LIST", bytes(l),
                     "0c000000" "00000000" "02000000" "00000000" "05000000010000001e000000" "0600000001000100c8000000" +
                         z(72),
                     "PACKET_LIST",
                     {{{"code", 12}, {"count", 2}, {"h0", 5}, {"p0", 1}, {"l0", 30}, {"h1", 6}, {"p1", 0x10001},
                       {"l1", 200}}, {}, {}}});
    }
    return c;
}

// Compares client struct and stub encoding each with the golden text and not only with each other,
// so a mistake made alike in both is still found. Decoding the client's bytes then checks that the
// stub also reads by the same table.
TEST(MailboxMessages, BothCodecsWriteTheGoldenBytes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(c.client.data(), c.client.size()), c.golden);
        // The layout's name can differ from the case's: commands share COMMAND, and both answers
        // share COMMAND_ANSWER.
        const lbstub::Layout* layout = lbstub::layoutNamed(c.layout);
        // An assertion and not an expectation, because the pointer is dereferenced next.
        ASSERT_NE(layout, nullptr);
        const std::vector<std::uint8_t> stub = lbstub::encode(*layout, c.values);
        EXPECT_EQ(hex(stub.data(), stub.size()), c.golden);
        // And the stub reads the client's bytes back into the same values.
        const lbstub::Values back = lbstub::decode(*layout, c.client.data(), c.client.size());
        // at() throws for a name the decoder did not produce, so a missing field fails the test as
        // well as a wrong value.
        for (const auto& [name, value] : c.values.numbers) EXPECT_EQ(back.numbers.at(name), value) << name;
        for (const auto& [name, value] : c.values.texts) EXPECT_TRUE(back.texts.at(name) == value) << name;
    }
}

TEST(MailboxMessages, FixedTextFieldsKeepTheirTerminator) {
    struct Row {
        const char16_t* text;
        std::size_t capacity;
        long length;
    };
    // A text is cut to capacity minus one: 40 characters in 32 units leave 31, "abcd" in 4 leaves
    // 3, while "abc" just fits. Null counts as an empty text.
    for (const Row& r : {Row{u"0123456789012345678901234567890123456789", 32, 31}, Row{u"", 32, 0},
                         Row{nullptr, 32, 0}, Row{u"abc", 4, 3}, Row{u"abcd", 4, 3}}) {
        char16_t field[32];
        // Filled with non-zero units so that a terminator found afterwards must have been written
        // by CopyFixedText.
        std::memset(field, 0xFF, sizeof(field));
        CopyFixedText(field, r.capacity, r.text);
        EXPECT_EQ(FixedTextLength(field, r.capacity), r.length);
    }
    // With no terminator inside the capacity the answer is -1, which keeps an unterminated field
    // apart from a full one of length 3.
    char16_t full[4] = {u'a', u'b', u'c', u'd'};
    EXPECT_EQ(FixedTextLength(full, 4), -1);
}

}  // namespace
