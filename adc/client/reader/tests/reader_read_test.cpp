// IADC and the reading methods: interfaces and one reference count, the
// details record, the label packet checks, Initialize and CancelReadRequest.
#include "reader_fixture.h"

#include "TVREventLog.h"

#include <thread>

namespace k7p::test {
namespace {

// Drives one reader object through its two pointers, outer for IADC and reader for the imager
// interface, and checks results, returned bytes and untouched memory. A test sets the next packet
// or failure on the fake client, then calls Read, which checks the packet against the returned
// byte count, moves the data to the start of the caller's buffer and fills the details record.
// Both pointers share one client, created by the first Initialize and dropped by a failed one. The
// threaded tests block a Read in the fake and end it from the main thread.
TEST_F(KwalReaderTest, InterfacesShareOneObjectAndOneCount) {
    struct Row {
        const IID* iid;
        bool inner;
    };
    // COM identity requires one IUnknown pointer per object, so IUnknown and IADC give outer even
    // when asked through reader; the others give the inner pointer.
    const Row rows[] = {{&IID_IUnknown, false},          {&IID_IADC, false},         {&IID_IBarCodeReaderControl, true},
                        {&IID_IBarCodeReaderConfig, true}, {&IID_IK7PConfig, true},    {&IID_IK7PConfig2, true},
                        {&IID_IK7PConfig3, true},          {&IID_IK7PImager, true}};
    for (const Row& r : rows) {
        void* p = nullptr;
        ASSERT_EQ(reader->QueryInterface(*r.iid, &p), S_OK);
        EXPECT_EQ(p, r.inner ? static_cast<void*>(reader) : static_cast<void*>(outer));
        static_cast<IUnknown*>(p)->Release();
    }
    // A non-null start value, so the null below proves that the failed query cleared it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(outer->QueryInterface(IID_IADCLabelBroker, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // One count: the inner pointer keeps the outer object alive.
    outer->AddRef();
    // The count is 1 from creation, 2 after SetUp's QueryInterface and 3 after the AddRef on
    // outer, so this one makes 4.
    EXPECT_EQ(reader->AddRef(), 4u);
    EXPECT_EQ(reader->Release(), 3u);
    outer->Release();
    IADC* clone = reinterpret_cast<IADC*>(1);
    EXPECT_EQ(outer->Clone(reinterpret_cast<void**>(&clone)), E_NOTIMPL);
}

TEST_F(KwalReaderTest, NotInitialised) {
    BYTE buffer[200];
    DWORD n = 7;
    EXPECT_EQ(reader->Read(buffer, sizeof(buffer), &n, nullptr, 0), K7P_E_READ_NOT_INITIALIZED);
    EXPECT_EQ(outer->Read(buffer, sizeof(buffer), &n, nullptr, 0), K7P_E_READ_NOT_INITIALIZED);
    // Starting at 9 shows that the failing cancel still zeroes both outputs.
    WORD messages = 9;
    DWORD bytes = 9;
    EXPECT_EQ(reader->CancelReadRequest(TRUE, &messages, &bytes), K7P_E_NOT_INITIALIZED);
    EXPECT_EQ(messages, 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(outer->SetAttribute(2, buffer, 4), K7P_E_NOT_INITIALIZED);
    EXPECT_EQ(outer->QueryAttribute(2, buffer, 4, &n), K7P_E_NOT_INITIALIZED);
    DWORD total = 0, next = 0;
    EXPECT_EQ(outer->QueryData(&total, &messages, &next), K7P_E_NOT_INITIALIZED);
    EXPECT_EQ(reader->SetAttribute(TVR_RDRATTR_VOLUME_LEVEL, buffer, 4), K7P_E_NOT_INITIALIZED);
    EXPECT_EQ(reader->TriggerScanner(TRUE), K7P_E_NOT_INITIALIZED);
    EXPECT_EQ(reader->SetCode93(1, 255), K7P_E_NOT_INITIALIZED);
    // None of the calls above may create a client on its own; that is left to Initialize.
    EXPECT_EQ(g_created, 0);
}

TEST_F(KwalReaderTest, InitializeTwiceReinitialisesTheSameClient) {
    ASSERT_EQ(reader->Initialize(u"any", 1), S_OK);
    ASSERT_EQ(outer->Initialize(u"Scanner@2", 4), S_OK);
    // The second call came through the other interface, yet it reuses the client and passes it the
    // new device and flags.
    EXPECT_EQ(g_created, 1);
    ASSERT_EQ(fake.devices.size(), 2u);
    EXPECT_EQ(fake.devices[1], u"Scanner@2");
    EXPECT_EQ(fake.flags[1], 4u);
    EXPECT_EQ(fake.refs.load(), 1);
    // A failing re-initialise drops the client: the object is not initialised.
    fake.initializeResult = static_cast<HRESULT>(0xC14E0000);
    EXPECT_EQ(outer->Initialize(u"nothing", 1), static_cast<HRESULT>(0xC14E0000));
    EXPECT_EQ(fake.refs.load(), 0);
    BYTE buffer[200];
    DWORD n = 0;
    EXPECT_EQ(reader->Read(buffer, sizeof(buffer), &n, nullptr, 0), K7P_E_READ_NOT_INITIALIZED);
    fake.initializeResult = S_OK;
    EXPECT_EQ(outer->Initialize(u"any", 1), S_OK);
    // The failed call released the first client, so this Initialize had to ask the factory again.
    EXPECT_EQ(g_created, 2);
}

TEST_F(KwalReaderTest, ClientCreationFailureIsReturned) {
    g_createResult = REGDB_E_CLASSNOTREG;
    EXPECT_EQ(outer->Initialize(u"any", 1), REGDB_E_CLASSNOTREG);
    g_createResult = S_OK;
    // Here the factory succeeds and the client's own Initialize fails, so the reference just
    // obtained must be given back.
    fake.initializeResult = static_cast<HRESULT>(0xC14E0000);
    EXPECT_EQ(outer->Initialize(u"any", 1), static_cast<HRESULT>(0xC14E0000));
    EXPECT_EQ(fake.refs.load(), 0);
}

// wStructSize x data type x identifier length.
TEST_F(KwalReaderTest, DetailsRecordTable) {
    init();
    const std::string text = "LABEL-1";
    // The caller's wStructSize selects the layout: 30 leaves out the symbology identifier, 50
    // includes it, and 31 is refused with K7P_E_DETAILS_SIZE.
    for (const WORD size : {WORD(30), WORD(50), WORD(31)}) {
        for (const DWORD type : {DWORD(1), DWORD(2)}) {
            for (const DWORD idChars : {DWORD(0), DWORD(3)}) {
                SCOPED_TRACE(testing::Message() << "size " << size << " type " << type << " id " << idChars);
                PacketSpec s;
                s.dataType = type;
                s.symbology = 24;
                if (type == 1) s.data.assign(text.begin(), text.end());
                else
                    for (char c : text) s.data.insert(s.data.end(), {BYTE(c), 0});
                if (idChars == 3) {
                    // The count is in characters, not bytes: 3 characters are 3 bytes for type 1
                    // and 6 for type 2.
                    s.identifierCount = 3;
                    s.identifier = type == 1 ? Bytes{']', 'Q', '1'} : Bytes{']', 0, 'Q', 0, '1', 0};
                }
                fake.packet = packet(s);
                BYTE details[60];
                // The pattern marks every byte the reader leaves alone; only the size field, the
                // first two bytes, is set by the caller.
                std::memset(details, 0xAA, sizeof(details));
                std::memcpy(details, &size, 2);
                BYTE buffer[256] = {};
                DWORD n = 99;
                const HRESULT hr = reader->Read(buffer, sizeof(buffer), &n,
                                                reinterpret_cast<tagTVRBarCodeDetails*>(details), 500);
                if (size == 31) {
                    EXPECT_EQ(hr, K7P_E_DETAILS_SIZE);
                    continue;
                }
                ASSERT_EQ(hr, S_OK);
                EXPECT_EQ(n, s.data.size());
                EXPECT_EQ(Bytes(buffer, buffer + n), s.data);
                tagTVRBarCodeDetails d;
                std::memcpy(&d, details, sizeof(d));
                EXPECT_EQ(std::uint32_t{d.eSymbology}, 24u);
                EXPECT_EQ(std::uint32_t{d.eDataType}, type);
                EXPECT_EQ(std::uint32_t{d.dwDataSourceTypeMask}, 0xFFFFFFFFu);
                EXPECT_EQ(d.stTimeStamp[0], 0x10);
                EXPECT_EQ(d.stTimeStamp[15], 0x1F);
                if (size == 30) {
                    // Nothing beyond the caller's 30 bytes.
                    for (int i = 30; i < 60; ++i) EXPECT_EQ(details[i], 0xAA) << i;
                } else {
                    const DWORD bytes = idChars * type;
                    EXPECT_EQ(std::uint32_t{d.dwSymbologyIdBytes}, bytes);
                    EXPECT_EQ(Bytes(d.rgbSymbologyId, d.rgbSymbologyId + bytes), s.identifier);
                    // The unused part of the 16-byte identifier must be zeroed, not left at 0xAA.
                    for (DWORD i = bytes; i < 16; ++i) EXPECT_EQ(d.rgbSymbologyId[i], 0) << i;
                    EXPECT_EQ(details[50], 0xAA);
                }
            }
        }
    }
    EXPECT_EQ(fake.readReserved, 0xFFFFFFFFu);
    EXPECT_EQ(fake.readTimeout, 500u);
}

TEST_F(KwalReaderTest, NullDetailsAndNullTimeStamp) {
    init();
    fake.packet = packet({{'A', 'B', 'C'}});
    BYTE buffer[200] = {};
    DWORD n = 0;
    ASSERT_EQ(reader->Read(buffer, sizeof(buffer), &n, nullptr, 0), S_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(buffer, buffer + 3), "ABC");
    ASSERT_EQ(outer->Read(buffer, sizeof(buffer), &n, nullptr, 0), S_OK);
    EXPECT_EQ(n, 3u);
    // Twenty bytes for a 16-byte time stamp, so that a write past its end would change time[16].
    BYTE time[20];
    std::memset(time, 0xEE, sizeof(time));
    ASSERT_EQ(outer->Read(buffer, sizeof(buffer), &n, time, 0), S_OK);
    EXPECT_EQ(time[0], 0x10);
    EXPECT_EQ(time[15], 0x1F);
    EXPECT_EQ(time[16], 0xEE);
    EXPECT_EQ(reader->Read(buffer, sizeof(buffer), nullptr, nullptr, 0), E_POINTER);
}

// Packets whose fields disagree with what came back.
TEST_F(KwalReaderTest, BadPackets) {
    init();
    BYTE buffer[300];
    DWORD n = 0;
    // The length at +4 reaches past the bytes returned.
    Bytes p = packet({{'A', 'B', 'C'}});
    // The packet holds 3 data bytes but now states 4, so the stated length has to be checked
    // against the returned byte count.
    p[4] = 4;
    fake.packet = p;
    EXPECT_EQ(reader->Read(buffer, sizeof(buffer), &n, nullptr, 0), K7P_E_BUFFER_SMALL);
    EXPECT_EQ(n, 0u);
    // Fewer bytes than a header.
    fake.packet = Bytes(40, 0);
    EXPECT_EQ(reader->Read(buffer, sizeof(buffer), &n, nullptr, 0), K7P_E_BUFFER_SMALL);
    // A client claiming more bytes than the buffer holds.
    fake.packet = packet({{'A'}});
    // 1000 against a 300-byte buffer: the count has to be compared with the buffer size before it
    // can serve as a limit for the header's length.
    fake.reportedBytes = 1000;
    EXPECT_EQ(reader->Read(buffer, sizeof(buffer), &n, nullptr, 0), K7P_E_BUFFER_SMALL);
    fake.reportedBytes = 0;
    // An identifier count beyond the 8-byte field: no more than 8 bytes.
    PacketSpec s{{'X'}};
    s.dataType = 2;
    // With data type 2 this claims 40 bytes of identifier, five times the field.
    s.identifierCount = 20;
    s.identifier = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes q = packet(s);
    // Bytes 84 to 95 are marked, so a copy beyond the field would show up as 0x77 in entries 8 to
    // 15, which must be 0.
    std::fill(q.begin() + 80 + 4, q.begin() + 96, BYTE(0x77));  // bytes after the identifier field
    fake.packet = q;
    tagTVRBarCodeDetails d{};
    d.wStructSize = 50;
    ASSERT_EQ(reader->Read(buffer, sizeof(buffer), &n, &d, 0), S_OK);
    EXPECT_EQ(std::uint32_t{d.dwSymbologyIdBytes}, 8u);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(d.rgbSymbologyId[i], 0) << i;
    // The client's own failures pass through.
    fake.readResult = LBAPI_E_BUFFER_SMALL;
    EXPECT_EQ(reader->Read(buffer, sizeof(buffer), &n, nullptr, 0), LBAPI_E_BUFFER_SMALL);
    fake.readResult = LBAPI_E_NO_DATA;
    EXPECT_EQ(outer->Read(buffer, sizeof(buffer), &n, nullptr, 0), LBAPI_E_NO_DATA);
}

// The label is logged up to its length, not up to a terminator it lacks.
TEST_F(KwalReaderTest, LabelLogStopsAtTheDataLength) {
    const EvtLogFilterPair pass[] = {{0x156, 15}};
    ASSERT_EQ(TVRSetEventFilter(1, pass, 1, 0, nullptr, 0), EVTLOG_S_FILTER);
    LONG cursor = -1;
    // Reads off older records first, so that the search below sees only what is logged from here
    // on. The guard bounds the loop if the log never reports that it is empty.
    for (int guard = 0; guard < 100000; ++guard) {
        EvtLogReadRecord r{};
        if (TVRGetEvent(&r, &cursor) == EVTLOG_I_NO_RECORD) break;
    }
    init();
    Bytes p = packet({{'A', 'B', 'C'}});
    // Read moves the data to the start of the buffer, over the header. With ABC in the first three
    // bytes the fourth is still Q, so a log call that ran on to a terminator would print ABCQ and
    // more.
    std::fill(p.begin(), p.begin() + 4, BYTE('Q'));  // what follows the data once it is moved
    fake.packet = p;
    BYTE buffer[200];
    DWORD n = 0;
    ASSERT_EQ(reader->Read(buffer, sizeof(buffer), &n, nullptr, 0), S_OK);
    std::vector<std::string> texts;
    // The same cursor goes on from where the first loop stopped.
    for (int guard = 0; guard < 100000; ++guard) {
        EvtLogReadRecord r{};
        const DWORD status = TVRGetEvent(&r, &cursor);
        if (status == EVTLOG_I_NO_RECORD) break;
        if (status == EVTLOG_S_OK && r.type == EVTLOG_RECORD_TEXT)
            texts.emplace_back(reinterpret_cast<const char*>(r.payload + 12));
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Label Returned: ABC"), texts.end());
}

TEST_F(KwalReaderTest, CancelFromASecondThreadEndsABlockedRead) {
    init();
    fake.blockRead = true;
    HRESULT readResult = S_OK;
    std::thread reading([&] {
        BYTE buffer[200];
        DWORD n = 0;
        readResult = reader->Read(buffer, sizeof(buffer), &n, nullptr, INFINITE);
    });
    // Cancelling before the Read is waiting could miss it, and with an INFINITE timeout join()
    // would then hang.
    fake.waitReading();
    WORD messages = 0;
    DWORD bytes = 0;
    EXPECT_EQ(outer->CancelReadRequest(TRUE, &messages, &bytes), S_OK);
    // readResult is written by the other thread, so it may be read only after the join.
    reading.join();
    EXPECT_EQ(readResult, LBAPI_E_NO_DATA);
    EXPECT_EQ(messages, 2);
    EXPECT_EQ(bytes, 30u);
    EXPECT_EQ(fake.cancelFlush, 1);
}

// A failing re-Initialize drops the object's client while a Read waits in
// it: the Read keeps its own reference until it returns.
TEST_F(KwalReaderTest, ReadKeepsItsClientThroughAFailedInitialize) {
    init();
    fake.blockRead = true;
    HRESULT readResult = S_OK;
    std::thread reading([&] {
        BYTE buffer[200];
        DWORD n = 0;
        readResult = reader->Read(buffer, sizeof(buffer), &n, nullptr, INFINITE);
    });
    fake.waitReading();
    fake.initializeResult = static_cast<HRESULT>(0xC14E0000);
    EXPECT_EQ(outer->Initialize(u"gone", 1), static_cast<HRESULT>(0xC14E0000));
    // Without that one reference the client would have none while a call is still running inside
    // it.
    EXPECT_EQ(fake.refs.load(), 1) << "only the waiting Read holds the client";
    WORD messages = 0;
    DWORD bytes = 0;
    // The object no longer has a client to pass the cancel to, so the next line ends the Read on
    // the fake directly.
    EXPECT_EQ(outer->CancelReadRequest(FALSE, &messages, &bytes), K7P_E_NOT_INITIALIZED);
    fake.CancelReadRequest(FALSE, nullptr, nullptr);
    reading.join();
    EXPECT_EQ(readResult, LBAPI_E_NO_DATA);
    EXPECT_EQ(fake.refs.load(), 0);
}

TEST_F(KwalReaderTest, AttributesAndQueryDataPassThrough) {
    init();
    const BYTE filter[] = {3, 0, 'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(outer->SetAttribute(TVR_ATTR_READFILTER, filter, sizeof(filter)), S_OK);
    ASSERT_EQ(fake.attributes.size(), 1u);
    EXPECT_EQ(fake.attributes[0].first, TVR_ATTR_READFILTER);
    EXPECT_EQ(fake.attributes[0].second, Bytes(filter, filter + sizeof(filter)));
    fake.queryAnswer = {1, 0, 0, 0};
    BYTE value[4] = {};
    DWORD n = 0;
    EXPECT_EQ(outer->QueryAttribute(TVR_ATTR_DEVICE_ENABLE, value, 4, &n), S_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(value[0], 1);
    fake.attributeResult = static_cast<HRESULT>(0xC1600003);
    EXPECT_EQ(outer->QueryAttribute(TVR_ATTR_DI_GRID, value, 4, &n), static_cast<HRESULT>(0xC1600003));
    DWORD total = 0, next = 0;
    WORD messages = 0;
    EXPECT_EQ(outer->QueryData(&total, &messages, &next), S_OK);
    // The caller has no parameter for this argument; the reader supplies 4 itself.
    EXPECT_EQ(fake.queryDataReserved, 4u);
    EXPECT_EQ(total, 100u);
    EXPECT_EQ(messages, 2);
    EXPECT_EQ(next, 50u);
}

}  // namespace
}  // namespace k7p::test
