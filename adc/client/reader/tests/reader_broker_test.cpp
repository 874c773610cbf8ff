// The reader object against a running LabelBroker with the fake device
// handler: an application process reading labels through OpenDevice, every
// request's bytes as the handler received them, the symbology tables and
// answers scripted in the handler.
#include "config2_cases.h"
#include "reader_broker_fixture.h"

#include <thread>

namespace k7p::test {
namespace {

TEST_F(ReaderUnderBroker, ApplicationReadsLabelsThroughOpenDevice) {
    startFake();
    PacketSpec wide;
    // Each character is followed by a zero byte, so "WIDE" becomes the 8 bytes 57 00 49 00 44 00
    // 45 00.
    for (char c : std::string("WIDE")) wide.data.insert(wide.data.end(), {BYTE(c), 0});
    wide.symbology = 24;
    wide.dataType = 2;
    wide.identifier = {']', 0, 'Q', 0, '1', 0};
    // The packet counts characters and the application prints bytes: 3 two-byte characters must
    // arrive as idbytes=6.
    wide.identifierCount = 3;
    PacketSpec narrow(Bytes{'N', 'A', 'R'});
    narrow.symbology = 1;
    Peer app(READER_APP_PROGRAM, {"any", "2"});
    // Waiting for this line makes sure the reader is open before the first label is offered.
    ASSERT_EQ(app.line(20000), "open=0x00000000");
    // The 16 bytes 0x10 to 0x1F that packet() puts at +28 as the time stamp.
    const std::string time = "101112131415161718191A1B1C1D1E1F";
    ASSERT_TRUE(label(wide));
    EXPECT_EQ(app.line(20000), "label sym=24 type=2 idbytes=6 id=5D0051003100 time=" + time + " data=5700490044004500");
    ASSERT_TRUE(label(narrow));
    EXPECT_EQ(app.line(20000), "label sym=1 type=1 idbytes=0 id= time=" + time + " data=4E4152");
    EXPECT_EQ(app.line(20000), "DONE");
    EXPECT_EQ(app.wait(10000), 0);
}

TEST_F(ReaderUnderBroker, ReadWithoutALabelTimesOut) {
    startFake();
    IK7PConfig3* reader = open();
    ASSERT_NE(reader, nullptr);
    BYTE buffer[256];
    DWORD n = 0;
    // With a timeout of 0 and no label waiting, the read fails at once with the time-out code.
    EXPECT_EQ(reader->Read(buffer, sizeof(buffer), &n, nullptr, 0), static_cast<HRESULT>(0xC1040046));
    reader->Release();
}

TEST_F(ReaderUnderBroker, CancelFromASecondThreadEndsAWaitingRead) {
    startFake();
    IK7PConfig3* reader = open();
    ASSERT_NE(reader, nullptr);
    HRESULT readResult = S_OK;
    std::thread reading([&] {
        BYTE buffer[256];
        DWORD n = 0;
        readResult = reader->Read(buffer, sizeof(buffer), &n, nullptr, 30000);
    });
    Sleep(300);  // let the read reach the broker; a cancel before it only makes it wait its time
    WORD messages = 0;
    DWORD bytes = 0;
    EXPECT_EQ(reader->CancelReadRequest(FALSE, &messages, &bytes), S_OK);
    // The thread writes readResult and uses reader through references, so it must have ended
    // before the result is checked and the reader released.
    reading.join();
    EXPECT_EQ(readResult, static_cast<HRESULT>(0xC1040046));
    reader->Release();
}

TEST_F(ReaderUnderBroker, SetterRequestsReachTheHandler) {
    startFake();
    IK7PConfig3* reader = open();
    ASSERT_NE(reader, nullptr);
    for (const SetterCase& c : setterCases()) {
        SCOPED_TRACE(c.name);
        // requestLines() reads the whole log again, so the count before the call marks where this
        // case's own requests begin.
        const std::size_t before = requestLines().size();
        EXPECT_EQ(c.call(reader), c.result);
        const std::vector<std::string> sent = requestLines();
        // Guards the iterator arithmetic below: if the log were shorter than before, begin() +
        // before would lie past the end.
        ASSERT_GE(sent.size(), before);
        const std::vector<std::string> fresh(sent.begin() + before, sent.end());
        if (c.records.empty()) {
            EXPECT_TRUE(fresh.empty());
        } else {
            // All records of one setter travel in a single message after the bytes 00 41. A single
            // 3-byte record makes a 5-byte message, which kwalRequest prefixes with 04 00 00 00 05
            // 00 00 00.
            Bytes message{0x00, 0x41};
            for (const Bytes& r : c.records) message.insert(message.end(), r.begin(), r.end());
            EXPECT_EQ(fresh, std::vector<std::string>{hexOf(kwalRequest(message))});
        }
    }
    reader->Release();
}

TEST_F(ReaderUnderBroker, SettingsReadBackFromTheHandler) {
    startFake();
    IK7PConfig3* reader = open();
    ASSERT_NE(reader, nullptr);
    for (const RoundTrip& t : roundTrips()) {
        SCOPED_TRACE(t.name);
        // No answer is scripted in this test, so the value read back comes from what the handler
        // kept of the set just before.
        ASSERT_EQ(t.set(reader), S_OK);
        Outputs got;
        ASSERT_EQ(t.get(reader, got), S_OK);
        EXPECT_EQ(got, t.expected);
    }
    reader->Release();
}

TEST_F(ReaderUnderBroker, GettersOverHandlerAnswers) {
    startFake();
    IK7PConfig3* reader = open();
    ASSERT_NE(reader, nullptr);
    for (const GetterCase& c : getterCases()) {
        SCOPED_TRACE(c.name);
        // The answer must be in place before the call, because the handler replies during it.
        answer(kwalAnswer(c.answer));
        Outputs got;
        EXPECT_EQ(c.call(reader, got), c.result);
        // Outputs are compared only for calls expected to succeed; after a failure this table says
        // nothing about them.
        if (SUCCEEDED(c.result)) {
            EXPECT_EQ(got, c.outputs);
        }
        EXPECT_EQ(requestLines().back(), hexOf(kwalRequest({0x00, 0x40, c.group, 0x00})));
    }
    // One byte short of the answer: E_OUTOFMEMORY with the length needed.
    answer(kwalAnswer({0x00, 0x40, 0x42, 0x40, 0x01, 0x42, 0x50, 0x14}));
    // The scripted message is 00 40 and then six bytes. Only those six count as the result, so a
    // 5-byte buffer is refused with length 6 and a 6-byte one is just enough.
    const BYTE command[] = {0x42, 0x00};
    BYTE out[8] = {};
    DWORD length = 0;
    EXPECT_EQ(reader->KWALGetConfig(command, 2, out, 5, &length), E_OUTOFMEMORY);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(reader->KWALGetConfig(command, 2, out, 6, &length), S_OK);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x42, 0x40, 0x01, 0x42, 0x50, 0x14}));
    // Answers whose length field disagrees with the bytes, or carry a negative status.
    answer(cat({le32Bytes(11), le32Bytes(200), le32Bytes(0), Bytes{0x00, 0x40}}));
    DWORD d = 0, l = 0;
    // The answer's second word claims 200 bytes, but only two follow its three words.
    EXPECT_EQ(reader->GetCode93(&d, &l), K7P_E_SHORT_ANSWER);
    answer(kwalAnswer({0x00, 0x41}, -2));
    EXPECT_EQ(reader->SetCode93(1, 255), K7P_E_DEVICE_STATUS);
    reader->Release();
}

// The same IK7PConfig2 table through the label broker and the fake handler,
// which answers as each case scripts.
TEST_F(ReaderUnderBroker, Config2TableThroughTheHandler) {
    startFake();
    IK7PConfig3* reader = open();
    ASSERT_NE(reader, nullptr);
    for (const Config2Case& c : config2Cases()) {
        SCOPED_TRACE(c.name);
        // An empty answer restores the handler's own reply. Without this the previous case's
        // scripted answer would still be in force.
        answer(c.answer.empty() ? Bytes{} : kwalAnswer(c.answer));
        const std::size_t before = requestLines().size();
        Outputs got;
        EXPECT_EQ(c.call(reader, got), c.result);
        // Unlike in the getter table, outputs are compared after failures too, so a failing case
        // also fixes what the call leaves in them.
        EXPECT_EQ(got, c.outputs);
        const std::vector<std::string> sent = requestLines();
        std::vector<std::string> wanted;
        // A case sends one request at most. An empty c.sent means the call must end in the client,
        // with nothing reaching the handler.
        if (!c.sent.empty()) wanted.push_back(hexOf(kwalRequest(c.sent)));
        EXPECT_EQ(std::vector<std::string>(sent.begin() + before, sent.end()), wanted);
    }
    reader->Release();
}

// One control call, its result and the complete bytes of the requests it causes, leading words
// included. An empty list means the call is refused before anything is sent.
struct RequestRow {
    const char* name;
    std::function<HRESULT(IK7PConfig3*)> call;
    HRESULT result;
    std::vector<Bytes> requests;
};

TEST_F(ReaderUnderBroker, ControlRequestsReachTheHandler) {
    startFake();
    IK7PConfig3* reader = open();
    ASSERT_NE(reader, nullptr);
    auto set = [](DWORD attribute, DWORD value) {
        // Captures by value, because attribute and value are gone once set() returns, while the
        // closure runs later from the table.
        return [=](IK7PConfig3* r) {
            const Bytes v = le32Bytes(value);
            return r->SetAttribute(attribute, v.data(), 4);
        };
    };
    auto query = [](DWORD attribute) {
        return [=](IK7PConfig3* r) {
            BYTE v[4] = {};
            return r->QueryAttribute(attribute, v, 4);
        };
    };
    // The third word is the name's length in characters: 5 for "a.bin". The name follows as 10
    // bytes, and zeros fill the request from 22 bytes up to its fixed 252.
    Bytes download = cat({le32Bytes(12), le32Bytes(0), le32Bytes(5)});
    for (char c : std::string("a.bin")) download.insert(download.end(), {BYTE(c), 0});
    download.resize(252, 0);
    // Frequencies go out high byte first: 1000 is 03 E8 and 4095 is 0F FF, while 999 is refused
    // without a request. Volume is sent as one byte, so 258 (0x102) arrives as 02.
    const RequestRow rows[] = {
        {"trigger", [](IK7PConfig3* r) { return r->TriggerScanner(TRUE); }, S_OK, {cat({le32Bytes(2), le32Bytes(0), le32Bytes(1)})}},
        {"good-read LED", [](IK7PConfig3* r) { return r->ControlLED(2, FALSE); }, S_OK,
         {cat({le32Bytes(5), le32Bytes(0), le32Bytes(0)})}},
        {"data-valid LED", [](IK7PConfig3* r) { return r->ControlLED(1, TRUE); }, K7P_E_BAD_LED, {}},
        {"scanner enable", set(129, 1), S_OK, {cat({le32Bytes(13), le32Bytes(0), le32Bytes(1)})}},
        {"good-read LED enable", set(131, 1), S_OK, {cat({le32Bytes(6), le32Bytes(0), le32Bytes(1)})}},
        {"query scanner enable", query(129), S_OK, {cat({le32Bytes(14), le32Bytes(0)})}},
        {"query good-read LED", query(131), S_OK, {cat({le32Bytes(7), le32Bytes(0)})}},
        {"volume 258", set(134, 258), S_OK, {kwalRequest({0x00, 0x41, 0x72, 0x45, 0x02})}},
        {"frequency 999", set(135, 999), K7P_E_DURATION, {}},
        {"frequency 1000", set(135, 1000), S_OK, {kwalRequest({0x00, 0x41, 0x72, 0x80, 0x03, 0xE8})}},
        {"frequency 4095", set(135, 4095), S_OK, {kwalRequest({0x00, 0x41, 0x72, 0x80, 0x0F, 0xFF})}},
        {"download", [](IK7PConfig3* r) { return r->DownloadBarCodeReader(u"a.bin"); }, S_OK, {download}},
        {"download empty", [](IK7PConfig3* r) { return r->DownloadBarCodeReader(u""); }, K7P_E_NAME_EMPTY, {}},
    };
    for (const RequestRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = requestLines().size();
        EXPECT_EQ(row.call(reader), row.result);
        const std::vector<std::string> sent = requestLines();
        std::vector<std::string> wanted;
        for (const Bytes& b : row.requests) wanted.push_back(hexOf(b));
        // Comparing whole lists also catches an extra request or a changed order.
        EXPECT_EQ(std::vector<std::string>(sent.begin() + before, sent.end()), wanted);
    }
    // The volume read back through the handler's store.
    BYTE value[4] = {};
    const Bytes two = le32Bytes(2);
    ASSERT_EQ(reader->SetAttribute(134, two.data(), 4), S_OK);
    ASSERT_EQ(reader->QueryAttribute(134, value, 4), S_OK);
    EXPECT_EQ(le32(value), 2u);
    const Bytes freq = le32Bytes(3000);
    ASSERT_EQ(reader->SetAttribute(135, freq.data(), 4), S_OK);
    // 3000 has to survive both byte orders: little-endian in the caller's buffer, high byte first
    // in the request.
    ASSERT_EQ(reader->QueryAttribute(135, value, 4), S_OK);
    EXPECT_EQ(le32(value), 3000u);
    // A refused scanner enable is reported.
    answer(cat({le32Bytes(3), le32Bytes(4), le32Bytes(0xC1620030)}));
    // The third word of the scripted answer comes back as the HRESULT. This check stands last
    // because the script would answer all later requests as well, including the read-backs above.
    EXPECT_EQ(reader->SetAttribute(129, two.data(), 4), static_cast<HRESULT>(0xC1620030));
    reader->Release();
}

// GRID: the client answers a set itself, the broker refuses the query.
TEST_F(ReaderUnderBroker, GridSetSucceedsAndQueryIsRefused) {
    startFake();
    IK7PConfig3* reader = open();
    ASSERT_NE(reader, nullptr);
    BYTE grid[76] = {};
    EXPECT_EQ(reader->SetAttribute(TVR_RDRATTR_GRID, grid, 76), S_OK);
    EXPECT_EQ(reader->QueryAttribute(TVR_RDRATTR_GRID, grid, 76), static_cast<HRESULT>(0xC1600003));
    // The size must be exactly 76: one byte less is refused, although the same buffer was accepted
    // above.
    EXPECT_EQ(reader->SetAttribute(TVR_RDRATTR_GRID, grid, 75), K7P_E_GRID_SIZE);
    reader->Release();
}

}  // namespace
}  // namespace k7p::test
