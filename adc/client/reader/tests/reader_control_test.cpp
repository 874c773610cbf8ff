// Reader attributes, trigger, LED, download and the E_NOTIMPL methods:
// each request's bytes as the client received them.
#include "reader_fixture.h"

#include <functional>

namespace k7p::test {
namespace {

// Calls reader methods one at a time and compares both the HRESULT and the exact bytes that
// reached the client. Small builders form the expected messages, and the tables pair a call with
// scripted answers, a result and a request list; an empty list means the call must be settled
// without sending. One fake client serves a whole test, so the loops clear its requests and
// replace its answers before every row. The tests call init() first, since the reader has no
// client until then.
Bytes request(DWORD type, std::optional<DWORD> value) {
    Bytes r = cat({le32Bytes(type), le32Bytes(0)});
    // Without a value the message stops after 8 bytes, as for request(14, {}); with one it has 12,
    // so request(13, 1) ends in 01 00 00 00.
    if (value) r = cat({r, le32Bytes(*value)});
    return r;
}
// The second word carries the message length here, where request() leaves it 0: a five-byte
// message gives 04 00 00 00 05 00 00 00 and then the five bytes.
Bytes kwal(Bytes message) { return cat({le32Bytes(4), le32Bytes(DWORD(message.size())), message}); }
Bytes ack(std::int32_t status) { return cat({le32Bytes(3), le32Bytes(4), le32Bytes(std::uint32_t(status))}); }

struct SetRow {
    const char* name;
    DWORD attribute;
    DWORD value;
    DWORD size;
    std::vector<Bytes> answers;  // scripted answers, in order
    HRESULT result;
    std::vector<Bytes> requests;  // what reached the client
};

TEST_F(KwalReaderTest, SetAttributeTable) {
    init();
    const HRESULT refused = static_cast<HRESULT>(0xC1620030);
    // Volume is judged by its low byte: 258 is 0x0102 and goes out as 02, while 3 is refused.
    // Frequency and durations travel high byte first, unlike the words around them: 1000 is 0x03E8
    // and is sent as 03 E8. A negative KWAL status is mapped to K7P_E_DEVICE_STATUS, whereas a
    // refusal in an ack comes back as the same HRESULT. The short answer states 10 bytes after its
    // header but has 6.
    const SetRow rows[] = {
        {"volume 258 is 2", 134, 258, 4, {}, S_OK, {kwal({0x00, 0x41, 0x72, 0x45, 0x02})}},
        {"volume 3", 134, 3, 4, {}, K7P_E_VOLUME, {}},
        {"beeps 2", 136, 2, 4, {}, S_OK, {kwal({0x00, 0x41, 0x72, 0x41, 0x02})}},
        {"frequency 999", 135, 999, 4, {}, K7P_E_DURATION, {}},
        {"frequency 1000", 135, 1000, 4, {}, S_OK, {kwal({0x00, 0x41, 0x72, 0x80, 0x03, 0xE8})}},
        {"frequency 4095", 135, 4095, 4, {}, S_OK, {kwal({0x00, 0x41, 0x72, 0x80, 0x0F, 0xFF})}},
        {"frequency 4096", 135, 4096, 4, {}, K7P_E_DURATION, {}},
        {"beep duration 2550", 137, 2550, 4, {}, S_OK, {kwal({0x00, 0x41, 0x72, 0x81, 0x09, 0xF6})}},
        {"beep duration 2551", 137, 2551, 4, {}, K7P_E_DURATION, {}},
        {"LED duration 5110", 138, 5110, 4, {}, S_OK, {kwal({0x00, 0x41, 0x72, 0x82, 0x13, 0xF6})}},
        {"LED duration 5111", 138, 5111, 4, {}, K7P_E_DURATION, {}},
        {"KWAL negative status", 134, 1, 4, {kwalAnswer({0x00, 0x41}, -5)}, K7P_E_DEVICE_STATUS,
         {kwal({0x00, 0x41, 0x72, 0x45, 0x01})}},
        {"KWAL short answer", 134, 1, 4, {cat({le32Bytes(11), le32Bytes(10), le32Bytes(0), Bytes{0, 0x41}})},
         K7P_E_SHORT_ANSWER, {kwal({0x00, 0x41, 0x72, 0x45, 0x01})}},
        {"scanner enable", 129, 1, 4, {}, S_OK, {request(13, 1)}},
        {"scanner enable refused", 129, 0, 4, {ack(refused)}, refused, {request(13, 0)}},
        {"good-read LED", 131, 0, 4, {}, S_OK, {request(6, 0)}},
        {"good-read LED refused", 131, 1, 4, {ack(refused)}, refused, {request(6, 1)}},
        {"size 3 for a reader attribute", 131, 1, 3, {}, K7P_E_ATTR_SIZE, {}},
        {"size 3 for volume", 134, 1, 3, {}, K7P_E_ATTR_SIZE, {}},
        {"crackle", 139, 1, 4, {}, E_NOTIMPL, {}},
        {"flicker", 140, 1, 4, {}, E_NOTIMPL, {}},
    };
    for (const SetRow& r : rows) {
        SCOPED_TRACE(r.name);
        fake.requests.clear();
        fake.answers.assign(r.answers.begin(), r.answers.end());
        // The buffer is 4 bytes in every row; only the size argument changes, so the size 3 rows
        // test the length check and nothing else.
        const Bytes value = le32Bytes(r.value);
        EXPECT_EQ(reader->SetAttribute(r.attribute, value.data(), r.size), r.result);
        EXPECT_EQ(fake.requests, r.requests);
    }
    EXPECT_EQ(fake.writeTimeout, 60000u);
    // Every attribute in the table is translated or refused by the reader, so none may reach the
    // client's own SetAttribute.
    EXPECT_TRUE(fake.attributes.empty());
}

struct QueryRow {
    const char* name;
    DWORD attribute;
    DWORD size;
    std::vector<Bytes> answers;
    HRESULT result;
    DWORD value;
    std::vector<Bytes> requests;
};

TEST_F(KwalReaderTest, QueryAttributeTable) {
    init();
    // A read differs from a write in the second byte, 0x40 against 0x41, and ends after the group
    // and tag with no value.
    const Bytes readVolume = kwal({0x00, 0x40, 0x72, 0x45});
    const Bytes readFrequency = kwal({0x00, 0x40, 0x72, 0x80});
    // In the row with other records, 72 80 takes two value bytes (0F A0), then 72 C0 takes a
    // two-byte count (00 02) and skips 45 45, so the next record is 72 45 02 and the volume is 2.
    // Searching for the byte 45 would stop inside the counted record. The group must match too: 40
    // 45 01 is not the volume. A count of 9 with one byte left is K7P_E_SHORT_ANSWER, while whole
    // records without the wanted one give K7P_E_MISSING_RECORD.
    const QueryRow rows[] = {
        {"scanner enable", 129, 4, {cat({le32Bytes(15), le32Bytes(4), le32Bytes(0), le32Bytes(1)})}, S_OK, 1,
         {request(14, {})}},
        {"good-read LED", 131, 4, {cat({le32Bytes(8), le32Bytes(4), le32Bytes(0), le32Bytes(1)})}, S_OK, 1,
         {request(7, {})}},
        {"good-read LED refused", 131, 4, {cat({le32Bytes(8), le32Bytes(4), le32Bytes(0xC1620030), le32Bytes(1)})},
         static_cast<HRESULT>(0xC1620030), 0, {request(7, {})}},
        {"size 3", 129, 3, {}, K7P_E_ATTR_SIZE, 0, {}},
        // Records before the one asked for, each walked by its own length.
        {"volume after other records", 134, 4,
         {kwalAnswer({0x00, 0x40, 0x72, 0x80, 0x0F, 0xA0, 0x72, 0xC0, 0x00, 0x02, 0x45, 0x45, 0x72, 0x45, 0x02})}, S_OK, 2,
         {readVolume}},
        {"volume from another group", 134, 4, {kwalAnswer({0x00, 0x40, 0x40, 0x45, 0x01})}, K7P_E_MISSING_RECORD, 0,
         {readVolume}},
        {"volume answer empty", 134, 4, {kwalAnswer({0x00, 0x40})}, K7P_E_MISSING_RECORD, 0, {readVolume}},
        {"volume answer under its header", 134, 4, {kwalAnswer({0x00})}, K7P_E_SHORT_ANSWER, 0, {readVolume}},
        {"volume record truncated", 134, 4, {kwalAnswer({0x00, 0x40, 0x72, 0x45})}, K7P_E_SHORT_ANSWER, 0,
         {readVolume}},
        {"frequency", 135, 4, {kwalAnswer({0x00, 0x40, 0x72, 0x80, 0x0F, 0xA0})}, S_OK, 4000, {readFrequency}},
        {"frequency counted record cut", 135, 4, {kwalAnswer({0x00, 0x40, 0x72, 0xC1, 0x00, 0x09, 0x01})},
         K7P_E_SHORT_ANSWER, 0, {readFrequency}},
        {"crackle", 139, 4, {}, E_NOTIMPL, 0, {}},
    };
    for (const QueryRow& r : rows) {
        SCOPED_TRACE(r.name);
        fake.requests.clear();
        fake.answers.assign(r.answers.begin(), r.answers.end());
        BYTE buffer[4] = {};
        EXPECT_EQ(reader->QueryAttribute(r.attribute, buffer, r.size), r.result);
        if (SUCCEEDED(r.result)) {
            EXPECT_EQ(le32(buffer), r.value);
        }
        EXPECT_EQ(fake.requests, r.requests);
    }
}

TEST_F(KwalReaderTest, OtherAttributesGoToTheClient) {
    init();
    const Bytes value = le32Bytes(1);
    EXPECT_EQ(reader->SetAttribute(TVR_RDRATTR_LASER_POWER_ON, value.data(), 4), S_OK);
    EXPECT_EQ(reader->SetAttribute(TVR_ATTR_READFILTER, value.data(), 4), S_OK);
    fake.queryAnswer = {1, 0, 0, 0};
    BYTE out[4] = {};
    EXPECT_EQ(reader->QueryAttribute(TVR_RDRATTR_TONE_ENABLE, out, 4), S_OK);
    ASSERT_EQ(fake.attributes.size(), 2u);
    EXPECT_EQ(fake.attributes[0].first, TVR_RDRATTR_LASER_POWER_ON);
    EXPECT_EQ(fake.attributes[1].first, TVR_ATTR_READFILTER);
    ASSERT_EQ(fake.queries.size(), 1u);
    EXPECT_EQ(fake.queries[0].first, TVR_RDRATTR_TONE_ENABLE);
    EXPECT_TRUE(fake.requests.empty());
}

// The caller's 76-byte block is split over two client attributes: bytes 0 to 67 go to 64, and
// bytes 68 to 71 into the 130-byte record of 65. Bytes 72 to 75 reach neither.
TEST_F(KwalReaderTest, GridAttribute) {
    init();
    BYTE grid[80];
    for (int i = 0; i < 80; ++i) grid[i] = BYTE(i);
    EXPECT_EQ(reader->SetAttribute(TVR_RDRATTR_GRID, grid, 75), K7P_E_GRID_SIZE);
    EXPECT_TRUE(fake.attributes.empty());
    ASSERT_EQ(reader->SetAttribute(TVR_RDRATTR_GRID, grid, 76), S_OK);
    ASSERT_EQ(fake.attributes.size(), 2u);
    EXPECT_EQ(fake.attributes[0].first, 64u);
    EXPECT_EQ(fake.attributes[0].second, Bytes(grid, grid + 68));
    EXPECT_EQ(fake.attributes[1].first, 65u);
    Bytes record(130, 0);
    // The record opens with a two-byte length, low byte first, so 4 here covers the four bytes
    // copied to offset 2; the rest stays 0.
    record[0] = 4;
    std::copy(grid + 68, grid + 72, record.begin() + 2);
    EXPECT_EQ(fake.attributes[1].second, record);

    // The query copies at most 4 data bytes, whatever length the record claims.
    fake.queryAnswer = Bytes(68, 0x11);
    fake.queryAnswer65 = Bytes(130, 0x22);
    // The record now claims 128 bytes. Copying that many to offset 68 would run far beyond the
    // caller's 76-byte block.
    fake.queryAnswer65[0] = 128;
    fake.queryAnswer65[1] = 0;
    BYTE out[90];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(reader->QueryAttribute(TVR_RDRATTR_GRID, out, 75), K7P_E_GRID_SIZE);
    ASSERT_EQ(reader->QueryAttribute(TVR_RDRATTR_GRID, out, 76), S_OK);
    EXPECT_EQ(out[67], 0x11);
    EXPECT_EQ(Bytes(out + 68, out + 72), Bytes(4, 0x22));
    EXPECT_EQ(le32(out + 72), 1u);
    EXPECT_EQ(out[76], 0xEE);
    // The broker's refusal of the query is returned.
    fake.attributeResult = static_cast<HRESULT>(0xC1600003);
    EXPECT_EQ(reader->QueryAttribute(TVR_RDRATTR_GRID, out, 76), static_cast<HRESULT>(0xC1600003));
}

struct CallRow {
    const char* name;
    std::function<HRESULT(IK7PImager*)> call;
    std::vector<Bytes> answers;
    HRESULT result;
    std::vector<Bytes> requests;
};

// Characters are written low byte first after a 12-byte head, and the message is zero-filled to
// 252 bytes. For u"a" the count is 1, then come 61 00 and 238 zero bytes.
Bytes download(const std::u16string& name) {
    Bytes r = cat({le32Bytes(12), le32Bytes(0), le32Bytes(DWORD(name.size()))});
    for (char16_t c : name) r.insert(r.end(), {BYTE(c), BYTE(c >> 8)});
    r.resize(252, 0);
    return r;
}

TEST_F(KwalReaderTest, ControlMethodTable) {
    init();
    const HRESULT refused = static_cast<HRESULT>(0xC1620031);
    // A name of 120 would fill the 240 bytes after the head exactly and leave no zero behind it,
    // so 119 is the longest accepted. Both strings must outlive the table, whose lambdas hold them
    // by reference.
    const std::u16string longName(120, u'x');
    const std::u16string longestName(119, u'y');
    // LED 1 and a null, empty or overlong name are refused before anything is sent. Several
    // unimplemented methods are called with null buffers and must still answer E_NOTIMPL;
    // GetCode11 differs and reports its null outputs with E_POINTER.
    const CallRow rows[] = {
        {"trigger on", [](IK7PImager* r) { return r->TriggerScanner(TRUE); }, {}, S_OK, {request(2, 1)}},
        {"trigger refused", [](IK7PImager* r) { return r->TriggerScanner(FALSE); }, {ack(refused)}, refused,
         {request(2, 0)}},
        {"good-read LED on", [](IK7PImager* r) { return r->ControlLED(2, TRUE); }, {}, S_OK, {request(5, 1)}},
        {"LED refused", [](IK7PImager* r) { return r->ControlLED(2, FALSE); }, {ack(refused)}, refused,
         {request(5, 0)}},
        {"data-valid LED sends nothing", [](IK7PImager* r) { return r->ControlLED(1, TRUE); }, {}, K7P_E_BAD_LED, {}},
        {"download", [](IK7PImager* r) { return r->DownloadBarCodeReader(u"\\Temp\\reader.bin"); }, {}, S_OK,
         {download(u"\\Temp\\reader.bin")}},
        {"download of 119 characters",
         [&](IK7PImager* r) { return r->DownloadBarCodeReader(longestName.c_str()); }, {}, S_OK,
         {download(longestName)}},
        {"download refused", [](IK7PImager* r) { return r->DownloadBarCodeReader(u"a"); }, {ack(refused)}, refused,
         {download(u"a")}},
        {"download name of 120", [&](IK7PImager* r) { return r->DownloadBarCodeReader(longName.c_str()); }, {},
         K7P_E_NAME_TOO_LONG, {}},
        {"download empty name", [](IK7PImager* r) { return r->DownloadBarCodeReader(u""); }, {}, K7P_E_NAME_EMPTY, {}},
        {"download null name", [](IK7PImager* r) { return r->DownloadBarCodeReader(nullptr); }, {}, K7P_E_NAME_EMPTY,
         {}},
        {"IssueBeep", [](IK7PImager* r) { return r->IssueBeep(nullptr, 0); }, {}, E_NOTIMPL, {}},
        {"Reset", [](IK7PImager* r) { return r->Reset(TRUE); }, {}, E_NOTIMPL, {}},
        {"SetConfig", [](IK7PImager* r) { return r->SetConfig(u"x"); }, {}, E_NOTIMPL, {}},
        {"GetConfig", [](IK7PImager* r) { return r->GetConfig(nullptr, 0); }, {}, E_NOTIMPL, {}},
        {"GetStatistics", [](IK7PImager* r) { return r->GetStatistics(nullptr, 0); }, {}, E_NOTIMPL, {}},
        {"ResetStatistics", [](IK7PImager* r) { return r->ResetStatistics(); }, {}, E_NOTIMPL, {}},
        {"SetAnalysis", [](IK7PImager* r) { return r->SetAnalysis(); }, {}, E_NOTIMPL, {}},
        {"GetSystemInfo", [](IK7PImager* r) { return r->GetSystemInfo(nullptr, 0); }, {}, E_NOTIMPL, {}},
        {"Config2 getter without outputs", [](IK7PImager* r) { return r->GetCode11(nullptr, nullptr, nullptr); }, {},
         E_POINTER, {}},
        {"Config3 slot", [](IK7PImager* r) { return r->Config3Reserved2(); }, {}, E_NOTIMPL, {}},
        {"CloseImager without OpenImager", [](IK7PImager* r) { return r->CloseImager(); }, {}, S_OK, {}},
    };
    for (const CallRow& r : rows) {
        SCOPED_TRACE(r.name);
        fake.requests.clear();
        fake.answers.assign(r.answers.begin(), r.answers.end());
        EXPECT_EQ(r.call(reader), r.result);
        EXPECT_EQ(fake.requests, r.requests);
    }
}

// The result depends on the last label read, so the order of calls matters: before a Read there is
// nothing to return, and a later Read replaces the earlier state.
TEST_F(KwalReaderTest, ReadAnalysisNeedsDecodeInformation) {
    init();
    BYTE info[16] = {};
    EXPECT_EQ(reader->ReadAnalysis(info, 16), E_NOTIMPL);
    PacketSpec s{{'A'}};
    s.decodeFlag = 1;
    fake.packet = packet(s);
    BYTE buffer[200];
    DWORD n = 0;
    ASSERT_EQ(reader->Read(buffer, sizeof(buffer), &n, nullptr, 0), S_OK);
    // Too small a buffer gives the same E_NOTIMPL as no information, and does not use the
    // information up: the next call with 16 bytes succeeds.
    EXPECT_EQ(reader->ReadAnalysis(info, 15), E_NOTIMPL);
    ASSERT_EQ(reader->ReadAnalysis(info, 16), S_OK);
    EXPECT_EQ(info[0], 0xD0);
    EXPECT_EQ(info[15], 0xDF);
    // A label without decode information clears the flag.
    fake.packet = packet({{'B'}});
    ASSERT_EQ(reader->Read(buffer, sizeof(buffer), &n, nullptr, 0), S_OK);
    EXPECT_EQ(reader->ReadAnalysis(info, 16), E_NOTIMPL);
}

}  // namespace
}  // namespace k7p::test
