// CKWALDH in the test process over the test driver in tvrdevhost: the
// Write table, attributes, the read buffer, the enable paths with and
// without the scan manager, the replay after an enable, KWAL requests
// through the real decoder store, and the handler contract that a disable
// ends a waiting Read.
#include "onboard_fixture.h"

#include "AdcDataPacket.h"
#include "TvrHdi.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace onboard::test {
namespace {

using namespace devicelib::packet;
using tvr::hdi::TVR_HDI_SET_ENABLE;

// write() fills the response with 0xEE bytes before the call, so a 32-bit word that the handler
// left alone reads back as this value.
constexpr DWORD kUnwritten = 0xEEEEEEEE;

// Two upper-case digits per byte and no separators, so {0x00, 0x41} gives "0041". The expected
// strings in the tests are compared exactly, so the case of the digits matters.
std::string hex(const std::vector<BYTE>& b) {
    std::string s;
    char x[4];
    for (BYTE v : b) {
        std::snprintf(x, sizeof x, "%02X", v);
        s += x;
    }
    return s;
}
// Takes the digits in pairs, so "0102" gives {1, 2} and "" gives no bytes. A single digit left at
// the end is dropped, and text that is not hex makes std::stoul throw.
std::vector<BYTE> bytes(const std::string& hexText) {
    std::vector<BYTE> b;
    for (std::size_t i = 0; i + 1 < hexText.size(); i += 2) b.push_back(BYTE(std::stoul(hexText.substr(i, 2), nullptr, 16)));
    return b;
}

// What one Read gave back. The buffer p keeps the size offered to Read, however few bytes were
// written, so the length of the packet is in bytes and not in p.size().
struct Packet {
    HRESULT hr = 0;
    DWORD bytes = 0;
    DWORD dataClass = 0;
    std::vector<BYTE> p;
    DWORD get(std::size_t f) const { return devicelib::readLe32(p.data() + f); }
    // The body length comes from the packet's own header field and is not checked against p, so
    // call this only on a packet that was read successfully.
    std::string body() const { return std::string(p.begin() + kHeaderSize, p.begin() + kHeaderSize + get(kBodyLength)); }
};

// Passes size both as the allocation and as the limit given to Read, which lets a test provoke the
// too-small answer. The sequence and client outputs are discarded.
Packet readPacket(IADCDevice* h, DWORD size = 1024) {
    Packet r;
    r.p.assign(size, 0);
    WORD seq = 9;
    DWORD client = 9;
    r.hr = h->Read(&seq, &client, &r.dataClass, r.p.data(), size, &r.bytes);
    return r;
}

// Every test here starts with the test driver active as "IMD1:" and an empty journal, but without
// a handler. Each test creates its own and releases it.
class OnboardHandler : public OnboardFixture {
protected:
    void SetUp() override {
        // The base has to run first because it registers the handler. The driver must then be
        // active before clearJournal(), which sends its control code to "IMD1:".
        OnboardFixture::SetUp();
        activateDriver();
        clearJournal();
        // The device key the message format saves its preamble under.
        setDword(kDeviceKey, u"SymIdXmit", 3);
    }
    // The caller owns the returned reference. EXPECT is used because a fatal gtest assertion
    // cannot stand in a function that returns a value.
    IADCDevice* enabled() {
        IADCDevice* h = handler();
        EXPECT_EQ(enable(h, 1), S_OK);
        return h;
    }
};

// The rows run in order on one handler, and the queries answer what the row before them set: LED
// off then reads 0, LED on then reads 1. Moving a row can break the one after it.
TEST_F(OnboardHandler, AnswersTheWriteTable) {
    IADCDevice* h = enabled();
    ASSERT_NE(h, nullptr);
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
        DWORD bytes;
        DWORD words[4];
        const char* sent;  // the last journal line, or empty
    };
    // A 12-byte answer carries its status in the third word. The HRESULT of Write stays S_OK even
    // for a refused request, so the unknown type shows only as 0xC1610001 at offset 8. A query
    // answer is 16 bytes long with the value in the fourth word, at offset 12. "scanner enable
    // off" reports 12 bytes but leaves the filler in all four words.
    const Case cases[] = {
        {"trigger on", 2, "01000000", 12, {3, 4, 0, kUnwritten}, "SOFT_TRIGGER_ON"},
        {"trigger off", 2, "00000000", 12, {3, 4, 0, kUnwritten}, "SOFT_TRIGGER_OFF"},
        {"good-read LED off", 6, "00000000", 12, {3, 4, 0, kUnwritten}, ""},
        {"good-read LED query", 7, "", 16, {kUnwritten, kUnwritten, kUnwritten, 0}, ""},
        {"good-read LED on", 6, "01000000", 12, {3, 4, 0, kUnwritten}, ""},
        {"good-read LED query again", 7, "", 16, {kUnwritten, kUnwritten, kUnwritten, 1}, ""},
        {"scanner enable off", 13, "00000000", 12, {kUnwritten, kUnwritten, kUnwritten, kUnwritten},
         "SET_TRIGGER_ENABLE 00000000"},
        {"scanner enable query", 14, "", 16, {15, kUnwritten, 0, 0}, ""},
        {"unknown type", 99, "0102", 12, {3, 4, 0xC1610001, kUnwritten}, ""},
        {"trigger without its value", 2, "01", 12, {3, 4, DWORD(E_INVALIDARG), kUnwritten}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that the last journal line belongs to this request and not to
        // an earlier one.
        clearJournal();
        const WriteResult r = write(h, c.type, bytes(c.data));
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.bytes, c.bytes);
        // All four words can be read even after a 12-byte answer, because write() always offers
        // 268 bytes. A fourth word still equal to the filler shows that nothing was written past
        // the reported length.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(devicelib::readLe32(r.response.data() + 4 * i), c.words[i]) << i;
        const auto j = journal();
        // An empty expectation skips the check. It does not claim that the driver received
        // nothing.
        if (c.sent[0] != 0) {
            ASSERT_FALSE(j.empty());
            EXPECT_EQ(j.back(), c.sent);
        }
    }
    // The scan LED: the platform call's own result.
    const WriteResult led = write(h, 5, bytes("01000000"));
    EXPECT_EQ(led.bytes, 12u);
    EXPECT_EQ(devicelib::readLe32(led.response.data()), 3u);
    EXPECT_TRUE(loggedText("OBD DH CKWALDH::Write Exit, hrStatus = 0x0"));
    // A bad request: a length past the buffer.
    std::vector<BYTE> bad = {2, 0, 0, 0, 200, 0, 0, 0, 1};
    // The request announces 200 data bytes, but only one follows its 8-byte head. It goes to Write
    // directly because the write() helper always fills in the true length.
    std::vector<BYTE> response(268, 0xEE);
    DWORD got = 0;
    EXPECT_EQ(h->Write(1, 0, bad.data(), DWORD(bad.size()), response.data(), DWORD(response.size()), &got), S_OK);
    EXPECT_EQ(got, 12u);
    EXPECT_EQ(devicelib::readLe32(response.data() + 8), DWORD(E_INVALIDARG));
    // Eight bytes cannot hold even the 12-byte error answer, so this refusal comes back as the
    // HRESULT.
    EXPECT_EQ(h->Write(1, 0, bad.data(), DWORD(bad.size()), response.data(), 8, &got), devicelib::kStatusBufferTooSmall);
    h->Release();
}

// The first handler is never initialised, which shows what works without Initialize. The second is
// initialised, then queried before and after its enable.
TEST_F(OnboardHandler, AttributesOpenAndCallsBeforeInitialize) {
    IADCDevice* fresh = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_OnboardDecodeDH, nullptr, CLSCTX_INPROC_SERVER, IID_IADCDevice,
                               reinterpret_cast<void**>(&fresh)),
              S_OK);
    DWORD handle = 0xFFFFFFFF;
    EXPECT_EQ(fresh->Open(1, TVR_DHDEVFLAG_READAHEAD, &handle), S_OK);
    EXPECT_EQ(handle, 1u);
    handle = 0xFFFFFFFF;
    EXPECT_EQ(fresh->Open(2, TVR_DHDEVFLAG_READAHEAD, &handle), S_OK);
    EXPECT_EQ(handle, 2u);
    // Open succeeds for 3 as well but leaves the output alone, so the 77 put there beforehand must
    // survive. For 1 and 2 the output is overwritten.
    handle = 77;
    EXPECT_EQ(fresh->Open(3, TVR_DHDEVFLAG_READAHEAD, &handle), S_OK);
    EXPECT_EQ(handle, 77u);
    // Before Initialize: no driver to read, no frame or trigger control.
    EXPECT_EQ(readPacket(fresh).hr, kStatusNoDriver);
    EXPECT_EQ(write(fresh, 4, {0x00, 0x40, 0x42, 0x40}).hr, E_UNEXPECTED);
    EXPECT_EQ(write(fresh, 2, bytes("01000000")).hr, E_UNEXPECTED);
    EXPECT_EQ(enable(fresh, 1), E_UNEXPECTED);
    EXPECT_EQ(fresh->ReadDataClass(1, 0, 0, 0), E_NOTIMPL);
    EXPECT_EQ(fresh->CancelRequest(1, 0), E_NOTIMPL);
    fresh->Release();

    IADCDevice* h = handler();
    // A disable without a driver fails and changes nothing.
    EXPECT_EQ(enable(h, 0), HRESULT(0xFFFFFFFF));
    // The fillers differ from the expected results, so the zero value and the count of 4 must come
    // from the call.
    BYTE value[4] = {9, 9, 9, 9};
    DWORD count = 7;
    EXPECT_EQ(h->QueryAttribute(1, TVR_DHATTR_DEVICE_ENABLE, value, 4, &count), S_OK);
    EXPECT_EQ(devicelib::readLe32(value), 0u);
    EXPECT_EQ(count, 4u);
    // With only 3 bytes offered, the count comes back as 0 and not as the size needed, unlike
    // Read, which reports the required length.
    EXPECT_EQ(h->QueryAttribute(1, TVR_DHATTR_DEVICE_ENABLE, value, 3, &count), devicelib::kStatusBufferTooSmall);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(readPacket(h).hr, kStatusNoDriver);
    ASSERT_EQ(enable(h, 1), S_OK);
    EXPECT_EQ(h->QueryAttribute(1, TVR_DHATTR_DEVICE_ENABLE, value, 4, &count), S_OK);
    EXPECT_EQ(devicelib::readLe32(value), 1u);
    h->Release();
}

// The label has 3 + 100 = 103 bytes, and record() adds 12 in front and 16 behind, which makes 131.
// That fits the 8192-byte default but not a 64-byte buffer, so the last row passes only if the
// handler grows its buffer and still delivers the whole body.
TEST_F(OnboardHandler, TheReadBufferFollowsDeviceBufferSizeAndGrowsForABigRecord) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below can capture nothing and must work through
        // free functions.
        void (*set)();
        const char* firstRead;
    };
    const Case cases[] = {
        {"no value", [] {}, "READ 8192"},
        {"a string value", [] { setString(kDeviceKey, u"DeviceBufferSize", u"64"); }, "READ 8192"},
        {"64 bytes", [] { setDword(kDeviceKey, u"DeviceBufferSize", 64); }, "READ 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the value the previous row wrote. SymIdXmit lives under the same key and is lost
        // with it, so it is set again before the handler is created.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDeviceKey);
        setDword(kDeviceKey, u"SymIdXmit", 3);
        c.set();
        IADCDevice* h = enabled();
        // Cleared after the enable, so that the first line left in the journal is the first read
        // of the driver.
        clearJournal();
        queue(record(1, ascii("]A0" + std::string(100, 'L'))));
        const Packet p = readPacket(h);
        EXPECT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.body().size(), 103u);
        const auto j = journal();
        ASSERT_FALSE(j.empty());
        // Only the first read is compared, since a 131-byte record cannot arrive whole in one read
        // of 64 bytes.
        EXPECT_EQ(j.front(), c.firstRead);
        h->Release();
    }
}

// The packet needs 96 + 303 = 399 bytes and the first Read offers 200. The refused Read reports
// 399 and keeps the label, so a second Read with that size gets it.
TEST_F(OnboardHandler, ALabelTooBigForThePacketWaitsForTheGrownBuffer) {
    IADCDevice* h = enabled();
    queue(record(1, ascii("]A0" + std::string(300, 'L'))));
    // A second label shows the order: the retry must return the first label again, and only the
    // Read after that may return this one.
    queue(record(1, ascii("]A0NEXT")));
    const Packet small = readPacket(h, 200);
    EXPECT_EQ(small.hr, devicelib::kStatusBufferTooSmall);
    EXPECT_EQ(small.bytes, 96u + 303);
    const Packet grown = readPacket(h, small.bytes);
    EXPECT_EQ(grown.hr, S_OK);
    EXPECT_EQ(grown.bytes, 96u + 303);
    EXPECT_EQ(readPacket(h).body(), "]A0NEXT");
    h->Release();
}

// The handler contract: a disable makes a Read that waits for a label return.
TEST_F(OnboardHandler, ADisableEndsAWaitingRead) {
    IADCDevice* h = enabled();
    // Atomic because this thread looks at it while the reader may be setting it. The packet p has
    // no such protection and may be read only after the join.
    std::atomic<bool> returned{false};
    Packet p;
    std::thread reader([&] {
        p = readPacket(h);
        returned = true;
    });
    // Gives the reader time to get into Read. The check that follows shows only that Read has not
    // come back yet.
    Sleep(200);
    EXPECT_FALSE(returned.load());
    ASSERT_EQ(enable(h, 0), S_OK);
    reader.join();
    // The interrupted Read returns kStatusNoLabel with a bare 96-byte packet, while a Read started
    // after the disable fails with kStatusNoDriver. Callers can tell the two apart.
    EXPECT_EQ(p.hr, kStatusNoLabel);
    EXPECT_EQ(p.bytes, 96u);
    EXPECT_EQ(readPacket(h).hr, kStatusNoDriver);
    h->Release();
}

// The journal must start with OPEN and end with CLOSE around the request. The enable attribute
// still reads 0 afterwards and Read still finds no driver, so serving the request did not enable
// the handler.
TEST_F(OnboardHandler, AKwalRequestWhileDisabledOpensTheDriverOnlyForItself) {
    IADCDevice* h = handler();
    EXPECT_EQ(hex(kwal(h, 0x41, {0x42, 0x40, 0x01})), "0041");
    BYTE value[4] = {};
    DWORD count = 0;
    EXPECT_EQ(h->QueryAttribute(1, TVR_DHATTR_DEVICE_ENABLE, value, 4, &count), S_OK);
    EXPECT_EQ(devicelib::readLe32(value), 0u);
    const auto j = journal();
    ASSERT_GE(j.size(), 3u);
    EXPECT_EQ(j.front(), "OPEN");
    EXPECT_EQ(j.back(), "CLOSE");
    // Searched for and not compared at a fixed place, because other lines may stand between the
    // open and the close.
    EXPECT_NE(std::find(j.begin(), j.end(), "SET_CONFIG 424001"), j.end());
    EXPECT_EQ(readPacket(h).hr, kStatusNoDriver);
    h->Release();
}

// The enable with its replay: the golden sequence of control codes.
TEST_F(OnboardHandler, AnEnableReplaysTheEnginesAndTheStoreInOrder) {
    // Stored settings of the port, replayed after the engines' own.
    IADCDevice* h = handler();
    // Three items in one request: 4240 with a one-byte value, 7081 with the two-byte value 0x012C,
    // and 42C0 with a two-byte length followed by that many characters. The bare "0041" answer
    // means that none was refused.
    EXPECT_EQ(hex(kwal(h, 0x41, {0x42, 0x40, 0x00, 0x70, 0x81, 0x01, 0x2C, 0x42, 0xC0, 0x00, 0x02, 'X', 'Y'})),
              "0041");
    // Drops what the storing request itself sent, so that only the lines of the enable are
    // compared.
    clearJournal();
    ASSERT_EQ(enable(h, 1), S_OK);
    const auto j = journal();
    // Holds one journal line per text line. If the file cannot be opened, the expected list stays
    // empty and the comparison fails against any journal that has lines.
    std::ifstream golden(std::string(GOLDEN_DIR) + "/enable_replay.txt");
    std::vector<std::string> expected;
    for (std::string line; std::getline(golden, line);) expected.push_back(line);
    EXPECT_EQ(j, expected);
    // On a mismatch the real journal is written to the test's temporary directory in the golden
    // file's format, so the two can be compared with a diff tool.
    if (j != expected) {
        std::ofstream(testing::TempDir() + "enable_replay.txt") << [&] {
            std::string s;
            for (auto& l : j) s += l + "\n";
            return s;
        }();
    }
    h->Release();
}

TEST_F(OnboardHandler, TheScanManagerEnablesTheEngineAndTheHandlerOnlyWhenItRefuses) {
    // The expected journal line holds 52 bytes in hex: little-endian words 1, kPort and kType,
    // then the device name from offset 12 as UTF-16. Only the low byte of each character is set,
    // 'I' at 12 and 'M' at 14, and the rest stays zero.
    const std::string on = "SET_ENABLE 1 " + hex([] {
        std::vector<BYTE> info(52, 0);
        info[0] = 1;
        info[4] = BYTE(kPort);
        info[8] = BYTE(kType);
        const char* name = "IMD1:";
        for (int i = 0; name[i] != 0; ++i) info[12 + 2 * i] = BYTE(name[i]);
        return info;
    }());
    struct Case {
        const char* name;
        bool scanManager;
        DWORD failures;
        std::vector<std::string> sent;
    };
    // The first OPEN in each row is the handler's own, as the row without a scan manager shows.
    // S_OK is expected from the enable in every row, including the one where the engine refuses.
    const Case cases[] = {
        // The scan manager opens the engine itself, sends the enable, closes.
        {"scan manager accepts", true, 0, {"OPEN", "OPEN", on, "CLOSE"}},
        // The engine refuses through the scan manager: the handler sends it again.
        {"engine refuses", true, hditest::kFailSetEnable, {"OPEN", "OPEN", on, "CLOSE", on}},
        {"no scan manager", false, 0, {"OPEN", on}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from a newly activated driver. This also takes down the scan manager of
        // the row before, without which the last row would not test its absence. The list is
        // cleared so that TearDown does not deactivate the same handles again.
        for (HANDLE a : activations_) DeactivateDevice(a);
        activations_.clear();
        activateDriver();
        if (c.scanManager) activateScanManager();
        failures(c.failures);
        clearJournal();
        IADCDevice* h = handler();
        ASSERT_EQ(enable(h, 1), S_OK);
        std::vector<std::string> enables;
        // Keeps only the lines before the first configuration code. rfind with position 0 tests
        // for a prefix.
        for (const auto& l : journal()) {
            if (l.rfind("GET_CONFIG", 0) == 0 || l.rfind("SET_CONFIG", 0) == 0) break;  // the replay
            enables.push_back(l);
        }
        EXPECT_EQ(enables, c.sent);
        if (c.scanManager) {
            // Two 32-bit flags followed by 52 bytes. Only the flags are checked, at offsets 0 and
            // 4.
            std::vector<BYTE> state(8 + 52);
            HANDLE scm = CreateFileW(u"SCM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(scm, INVALID_HANDLE_VALUE);
            BYTE port[4] = {BYTE(kPort), 0, 0, 0};
            DWORD got = 0;
            ASSERT_TRUE(DeviceIoControl(scm, tvr::sim::scm::kSimGetPortState, port, 4, state.data(), DWORD(state.size()),
                                        &got, nullptr));
            CloseHandle(scm);
            EXPECT_EQ(devicelib::readLe32(state.data()), 1u);      // registered
            EXPECT_EQ(devicelib::readLe32(state.data() + 4), 1u);  // enabled
        }
        h->Release();
    }
}

// The rows share one handler and its store and run in order, so a read row answers what earlier
// rows wrote. Adding, removing or moving a row can change later answers and the stored values
// checked at the end.
TEST_F(OnboardHandler, AnswersKwalRequestsThroughTheDecoderStore) {
    IADCDevice* h = enabled();
    ASSERT_NE(h, nullptr);
    struct Case {
        const char* name;
        BYTE code;
        std::string items;
        // Starts with 00 and the message code. After a read come the items with their values, and
        // after a write come the refused items exactly as they were sent. In the row that refuses
        // the left edge, 7B820010 is accepted and 7B800005 is not, so the answer is 0041 followed
        // by 7B800005.
        std::string answer;     // hex of the response data
        const char* sent;       // a journal line the request must have made, or empty
        // Rows that leave this out expect success. The two unknown message codes expect a failing
        // HRESULT and no response data.
        HRESULT status = S_OK;
    };
    // The value sent to the engine can differ from the one stored: FF4500 goes out as FF4501 yet
    // reads back as 00. The window code carries four little-endian words, here 0, 16, 639 and 479,
    // with the 0x0010 of the request in the second. An item cut short is refused without undoing
    // those before it: 424001 still takes effect although 60C0 announces nine bytes and brings
    // one. A single byte left at the end of a read is ignored.
    const Case cases[] = {
        {"Code 39 off", 0x41, "424000", "0041", "SET_CONFIG 424000"},
        {"Code 39 read back from the decoder", 0x40, "4240", "0040424000", "GET_CONFIG 4240"},
        {"sticky aimer 500", 0x41, "708201F4", "0041", "SET_AIMER_MODE 02"},
        {"sticky aimer read", 0x40, "7082", "0040708201F4", ""},
        {"sticky aimer 0", 0x41, "70820000", "0041", "SET_AIMER_MODE 00"},
        {"window top, left refused", 0x41, "7B8200107B800005", "00417B800005",
         "SET_CENTERING_WINDOW 00000000100000007F020000DF010000"},
        {"window read", 0x40, "7B827B837B80", "00407B8200107B8301DF", ""},
        {"identifiers off", 0x41, "604000", "0041", "SET_CONFIG 604002"},
        {"identifiers read", 0x40, "6040", "0040604000", ""},
        {"trigger mode in the size", 0x41, "704003", "0041", "SET_TRIGGER_MODE 3"},
        {"trigger mode read", 0x40, "7040", "0040704003", "GET_TRIGGER_MODE"},
        {"scanner enable item", 0x41, "704100", "0041", "SET_TRIGGER_ENABLE 00000000"},
        {"scanner enable read", 0x40, "7041", "0040704100", ""},
        {"lighting", 0x41, "7B4101", "0041", "SET_LIGHTINGMODE 01"},
        {"lighting read", 0x40, "7B41", "00407B4101", "GET_LIGHTINGMODE"},
        {"preamble", 0x41, "60C000024142", "0041", ""},
        {"preamble read", 0x40, "60C0", "004060C000024142", ""},
        {"over-long preamble refused", 0x41, "60C00080" + std::string(256, '5'), "004160C00080" + std::string(256, '5'), ""},
        {"preamble kept", 0x40, "60C0", "004060C000024142", ""},
        {"two failures in order", 0x41, "3040017B810005", "00413040017B810005", ""},
        {"cut last item", 0x41, "42400160C0000941", "004160C0000941", "SET_CONFIG 424001"},
        {"cut length field", 0x41, "60C0", "004160C0", ""},
        {"odd read", 0x40, "424042", "0040424001", ""},
        {"second engine Code 39 value 1", 0x41, "FF4501", "0041", "SET_CONFIG FF4501"},
        {"second engine read back", 0x40, "FF45", "0040FF4501", ""},
        {"second engine value 0", 0x41, "FF4500", "0041", "SET_CONFIG FF4501"},
        {"second engine read back 0", 0x40, "FF45", "0040FF4500", ""},
        {"plain second-engine item", 0x41, "FF7705", "0041", "SET_CONFIG FF7705"},
        {"plain second-engine read", 0x40, "FF77", "0040FF7705", ""},
        {"message code 42", 0x42, "4240", "", "", kStatusKwalFailed},
        {"message code 3F", 0x3F, "4240", "", "", kStatusKwalFailed},
        {"read of an unknown group only", 0x40, "3040", "0040", ""},
        // Short imager items at the very end of the request: no edge value
        // is read past them.
        {"two-byte imager item last", 0x41, "7B0A", "0041", ""},
        {"three-byte imager item last", 0x41, "7B4305", "0041", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearJournal();
        HRESULT status = 0;
        const auto answer = kwal(h, c.code, bytes(c.items), &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(hex(answer), c.answer);
        if (c.sent[0] != 0) {
            const auto j = journal();
            EXPECT_NE(std::find(j.begin(), j.end(), c.sent), j.end()) << testing::PrintToString(j);
        }
    }
    EXPECT_TRUE(loggedCode(kEventUnknownKwalCode));
    // Accepted items are stored, refused ones are not.
    const auto one = binaryValue(kDevConfig, u"OneByteAfterFidFmt");
    const std::string stored = hex(one);
    // 424001 comes from the row with the cut last item, the last one to write 4240. The value 00
    // from the first row has been replaced by then.
    EXPECT_NE(stored.find("424001"), std::string::npos);
    EXPECT_NE(stored.find("604000"), std::string::npos);
    EXPECT_EQ(stored.find("304001"), std::string::npos);
    const std::string two = hex(binaryValue(kDevConfig, u"TwoByteAfterFidFmt"));
    // The aimer was set to 500 and later to 0, so the store must hold the later value.
    EXPECT_NE(two.find("70820000"), std::string::npos);
    EXPECT_NE(two.find("7B820010"), std::string::npos);
    EXPECT_EQ(two.find("7B800005"), std::string::npos);
    h->Release();
}

// 4200 is replaced by seven single reads, while 4500 goes to the driver as it stands. The 4340
// behind them shows that items after an expanded one are still handled.
TEST_F(OnboardHandler, AReadAllExpandsToTheGroupsListAndGoesOn) {
    IADCDevice* h = enabled();
    clearJournal();
    const auto answer = kwal(h, 0x40, {0x42, 0x00, 0x45, 0x00, 0x43, 0x40});
    std::vector<std::string> asked;
    // The prefix "GET_CONFIG " is 11 characters long, so substr(11) leaves just the item code.
    for (const auto& l : journal())
        if (l.rfind("GET_CONFIG ", 0) == 0) asked.push_back(l.substr(11));
    EXPECT_EQ(asked, (std::vector<std::string>{"4240", "425A", "4258", "4259", "424C", "4254", "4250", "4500", "4340"}));
    ASSERT_GE(answer.size(), 5u);
    EXPECT_EQ(hex({answer.begin(), answer.begin() + 5}), "0040424001");
    h->Release();
}

// The configuration record is consumed inside Read and never returned, so a single Read must carry
// it out and then deliver the label behind it.
TEST_F(OnboardHandler, AReadAllConfigurationLabelReadsEveryGroupBack) {
    IADCDevice* h = enabled();
    // The beeps are kept in a journal apart from the driver's, so each has to be cleared.
    tvr::sim::clearJournal("beep");
    clearJournal();
    queue(record(3, {0x40, 0x81, 0x00, 0x00}));
    // Without a label behind the configuration record, Read would have nothing to return and would
    // go on waiting.
    queue(record(1, ascii("]A0AFTER")));
    const Packet p = readPacket(h);
    EXPECT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.body(), "]A0AFTER");
    std::vector<std::string> asked;
    for (const auto& l : journal())
        if (l.rfind("GET_CONFIG ", 0) == 0) asked.push_back(l.substr(11));
    // Fatal because the indexes below reach 254. At the places checked, the index equals the group
    // byte: group 42 is asked as 4200, group 60 as 6040, and the last is FE.
    ASSERT_EQ(asked.size(), 255u);
    EXPECT_EQ(asked[0], "0000");
    EXPECT_EQ(asked[0x42], "4200");
    EXPECT_EQ(asked[0x60], "6040");
    EXPECT_EQ(asked[254], "FE00");
    EXPECT_EQ(tvr::sim::readJournal("beep"), (std::vector<std::string>{"ConfigurationBeep"}));
    // What the engines answered is in the port's store.
    EXPECT_NE(hex(binaryValue(kDevConfig, u"OneByteAfterFidFmt")).find("4240"), std::string::npos);
    h->Release();
}

// Both items are well formed and fail only because the driver refuses their control codes. They
// must come back whole and in request order, and must not reach the store.
TEST_F(OnboardHandler, FailingControlCodesRejectTheirItems) {
    IADCDevice* h = enabled();
    failures(hditest::kFailAimerMode | hditest::kFailWindow);
    EXPECT_EQ(hex(kwal(h, 0x41, {0x70, 0x82, 0x01, 0xF4, 0x7B, 0x82, 0x00, 0x10})), "0041708201F47B820010");
    // With nothing stored for the refused window edge, the read leaves the item out and answers
    // only 00 and the code.
    EXPECT_EQ(hex(kwal(h, 0x40, {0x7B, 0x82})), "0040");
    const std::string two = hex(binaryValue(kDevConfig, u"TwoByteAfterFidFmt"));
    EXPECT_EQ(two.find("708201F4"), std::string::npos);
    EXPECT_EQ(two.find("7B820010"), std::string::npos);
    h->Release();
}

}  // namespace
}  // namespace onboard::test
