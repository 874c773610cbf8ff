// The keyboard wedge over the LabelBroker program and its fake device
// handler (labels on demand): typing into keysink, the enable status, the
// bad-read beep of a label the code page refuses or the buffer cannot hold,
// the largest label typed whole, a reader that refuses the filter, and an
// application's own reader taking the labels before the wedge. Then two
// wedges in two processes and the mutex between their conversions.
#include "VirtualWedge.h"

#include "broker_process_fixture.h"
#include "label_packet.h"

#include "IADCConnection.h"
#include "TVRComServer.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/device_state.h"

#include <map>
#include <thread>

namespace {

using k7p::test::PacketSpec;

class WedgeOverBroker : public broker::test::BrokerProcessFixture {
protected:
    static inline const std::u16string kFakeKey = broker::test::kDevices + u"Fake";

    void SetUp() override {
        BrokerProcessFixture::SetUp();
        if (HasFatalFailure()) return;
        const EvtLogFilterPair pass[] = {{0x160, 15}, {0x15F, 15}, {0x166, 15}, {0x102, 15}};
        ASSERT_EQ(TVRSetEventFilter(1, pass, 4, 12, nullptr, 0), EVTLOG_S_FILTER);
        HMODULE m = LoadLibraryW(u"K7PKWALPH.dll");
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(tvr::com::test::callExport(m, "DllRegisterServer"), S_OK);
        FreeLibrary(m);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    void TearDown() override {
        wedge_.reset();
        CoUninitialize();
        BrokerProcessFixture::TearDown();
    }
    void startFake() {
        device({"Fake", 1, 0, {"Scanner"}});
        setDword(HKEY_LOCAL_MACHINE, kFakeKey, u"DeviceBufferSize", 8192);
        port(1, {{"Fake", "COM1:"}});
        initSequence({"Fake@1"});
        startBroker();
        ASSERT_TRUE(waitPort(1, 2, "Fake"));
    }
    static void text(const char16_t* name, const std::u16string& value) {
        setValue(HKEY_LOCAL_MACHINE, VW_REGISTRY_KEY, name, REG_BINARY, value.data(), DWORD(value.size() * 2));
    }
    void startWedge() {
        wedge_ = std::make_unique<CVirtualWedge>();
        wedge_->StartVirtualWedge();
        ASSERT_EQ(wedge_->ports().size(), 1u);
    }
    // One label from the fake handler with these bytes; true once taken.
    bool label(const std::string& bytes) {
        return fakeLabel(k7p::test::packet(PacketSpec(std::vector<BYTE>(bytes.begin(), bytes.end()))));
    }
    // The posted characters of the focus window until `quietMs` pass
    // without input (key presses as "<VK>").
    static std::string typed(tvr::win::FocusInput& focus, DWORD firstMs = 5000, DWORD quietMs = 300) {
        std::string out;
        for (DWORD wait = firstMs; auto in = focus.next(wait); wait = quietMs) {
            if (in->kind == tvr::win::KeyInput::Kind::KeyDown) out += "<" + std::to_string(in->virtualKey) + ">";
            for (char32_t c : in->characters) out += c < 0x80 ? static_cast<char>(c) : '?';
        }
        return out;
    }
    // Whether the simulated beeper sounded the bad-read beep (bounded wait).
    static bool badReadBeeped(int ms = 5000) {
        for (int waited = 0; waited < ms; waited += 20) {
            for (const std::string& line : tvr::sim::readJournal("beep"))
                if (line.rfind("ErrorBeep", 0) == 0) return true;
            Sleep(20);
        }
        return false;
    }
    std::unique_ptr<CVirtualWedge> wedge_;
};

TEST_F(WedgeOverBroker, ALabelIsTypedIntoKeysinkBetweenItsAmbles) {
    text(u"Preamble", u"\\x41\\r");
    text(u"Postamble", u"\\t");
    startFake();
    tvr::plat::testing::PeerProcess sink((tvr::plat::installDir() / "bin" / "keysink").string(), {"--count", "6"});
    ASSERT_EQ(sink.line(10000), "ready");
    startWedge();
    ASSERT_TRUE(label("123"));
    std::vector<std::string> lines;
    for (int i = 0; i < 6; ++i) lines.push_back(sink.line(10000));
    EXPECT_EQ(lines, (std::vector<std::string>{"posted A", "down 13", "up 13", "posted 123", "down 9", "up 9"}));
    EXPECT_EQ(sink.wait(10000), 0);
}

TEST_F(WedgeOverBroker, EnableStatusZeroEndsTheReadThreadAndTwoCountsAsEnabled) {
    startFake();
    auto focus = tvr::win::FocusInput::claim();
    ASSERT_NE(focus, nullptr);
    startWedge();
    CVirtualWedgePort* port = wedge_->ports()[0];
    EXPECT_TRUE(port->reading());
    // The read thread waits in a Read without a time-out; the close wakes it.
    wedge_->SetEnableStatus(0);
    EXPECT_FALSE(port->reading());
    EXPECT_FALSE(port->GetEnable());
    EXPECT_EQ(wedge_->GetEnableStatus(), 0u);
    EXPECT_TRUE(waitLogged("VW Read thread exit", 5000));
    wedge_->SetEnableStatus(2);
    EXPECT_TRUE(port->reading());
    EXPECT_EQ(wedge_->GetEnableStatus(), 2u);
    ASSERT_TRUE(label("on"));
    EXPECT_EQ(typed(*focus), "on");
}

TEST_F(WedgeOverBroker, ARefusedLabelSoundsTheBadReadBeepAndTypesNothing) {
    text(u"Preamble", u"P");
    startFake();
    auto focus = tvr::win::FocusInput::claim();
    ASSERT_NE(focus, nullptr);
    tvr::sim::clearJournal("beep");
    startWedge();
    // 0x81 is no character of the default page 1252.
    ASSERT_TRUE(label("ab\x81"));
    bool beeped = false;
    for (int waited = 0; waited < 5000 && !beeped; waited += 20) {
        for (const std::string& line : tvr::sim::readJournal("beep")) beeped = beeped || line.rfind("ErrorBeep", 0) == 0;
        if (!beeped) Sleep(20);
    }
    EXPECT_TRUE(beeped);
    EXPECT_EQ(typed(*focus, 300), "");
    // The next label is typed again.
    ASSERT_TRUE(label("ok"));
    EXPECT_EQ(typed(*focus), "Pok");
}

// The largest label (5420 bytes) reaches the focus window whole; with a
// preamble it no longer fits, is not typed, and the bad-read beep sounds,
// as for a label larger than the read buffer.
TEST_F(WedgeOverBroker, TheLargestLabelIsTypedWholeAndBeepsWithAPreamble) {
    startFake();
    auto focus = tvr::win::FocusInput::claim();
    ASSERT_NE(focus, nullptr);
    tvr::sim::clearJournal("beep");
    startWedge();
    std::string largest;
    for (std::size_t i = 0; i < VW_LABEL_MAX; ++i) largest += static_cast<char>('0' + i % 10);
    ASSERT_TRUE(label(largest));
    EXPECT_EQ(typed(*focus), largest);
    EXPECT_FALSE(badReadBeeped(0));

    wedge_->SetPreamble(u"P");
    ASSERT_TRUE(label(largest));
    EXPECT_TRUE(badReadBeeped());
    EXPECT_EQ(typed(*focus, 300), "");
    ASSERT_TRUE(label("next"));
    EXPECT_EQ(typed(*focus), "Pnext");

    // A label larger than the read buffer beeps too and blocks no later one.
    tvr::sim::clearJournal("beep");
    ASSERT_TRUE(label(std::string(6000, 'x')));
    EXPECT_TRUE(badReadBeeped());
    EXPECT_EQ(typed(*focus, 300), "");
    ASSERT_TRUE(label("after"));
    EXPECT_EQ(typed(*focus), "Pafter");
}

// A reader that refuses the filter while the port opens: "VW invalid filter"
// is logged and the port types unfiltered labels. A filter set later that
// the open reader refuses raises 0xC1020013 and the stored one stays.
TEST_F(WedgeOverBroker, AFilterTheReaderRefusesIsLoggedAndTypingGoesOn) {
    text(u"Filter", u"^9");
    startFake();
    HMODULE refusing = LoadLibraryW(u"vw_refusing_reader.dll");
    ASSERT_NE(refusing, nullptr);
    ASSERT_EQ(tvr::com::test::callExport(refusing, "DllRegisterServer"), S_OK);
    auto filterCalls = reinterpret_cast<LONG (*)()>(GetProcAddress(refusing, "RefusingReaderFilterCalls"));
    ASSERT_NE(filterCalls, nullptr);
    auto focus = tvr::win::FocusInput::claim();
    ASSERT_NE(focus, nullptr);
    startWedge();
    EXPECT_TRUE(waitLogged("VW invalid filter"));
    EXPECT_EQ(filterCalls(), 1);
    ASSERT_TRUE(label("123"));
    EXPECT_EQ(typed(*focus), "123");

    try {
        wedge_->SetFilter(u"^1");
        ADD_FAILURE() << "no exception";
    } catch (const tvr::plat::StructuredException& e) {
        EXPECT_EQ(e.code(), VW_E_FILTER_REFUSED);
    }
    EXPECT_EQ(filterCalls(), 2);
    EXPECT_EQ(wedge_->GetFilter(), u"^9");
    ASSERT_TRUE(label("456"));
    EXPECT_EQ(typed(*focus), "456");
    wedge_.reset();
    FreeLibrary(refusing);
}

TEST_F(WedgeOverBroker, AnApplicationsReaderTakesTheLabelsBeforeTheWedge) {
    startFake();
    auto focus = tvr::win::FocusInput::claim();
    ASSERT_NE(focus, nullptr);
    startWedge();
    IADCConnection* connection = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ADCConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                               reinterpret_cast<void**>(&connection)),
              S_OK);
    ASSERT_EQ(connection->Initialize(), S_OK);
    IADC* app = nullptr;
    ASSERT_EQ(connection->OpenDevice(IID_IADC, 1, nullptr, 0, reinterpret_cast<void**>(&app)), S_OK);
    connection->Release();
    std::vector<BYTE> buffer(8192);
    DWORD got = 0;
    HRESULT hr = E_FAIL;
    std::thread reading([&] { hr = app->Read(buffer.data(), DWORD(buffer.size()), &got, nullptr, 10000); });
    Sleep(500);
    ASSERT_TRUE(label("mine"));
    reading.join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), got), "mine");
    EXPECT_EQ(typed(*focus, 500), "");
    app->Release();
    // Without the application's reader the wedge types again (once the
    // broker has ended that reader: a label before may still be its).
    std::string again;
    for (int tries = 0; tries < 10 && again.find("wedge") == std::string::npos; ++tries) {
        ASSERT_TRUE(label("wedge"));
        again += typed(*focus, 1000);
    }
    EXPECT_NE(again.find("wedge"), std::string::npos);
}

// Two wedge ports in two processes. A label's conversion waits for
// TVR_KBWEDGE_MUTEX: while this test holds it, neither types anything;
// once it is free, every label of both arrives whole, one posted run each,
// and neither process keeps the mutex afterwards.
class TwoWedgeProcesses : public ::testing::Test {
protected:
    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(TwoWedgeProcesses, TheirConversionsWaitForTheMutexAndTheirLabelsArriveWhole) {
    auto focus = tvr::win::FocusInput::claim();
    ASSERT_NE(focus, nullptr);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, VW_MUTEX_NAME);
    ASSERT_NE(mutex, nullptr);
    constexpr int kLabels = 25;
    constexpr std::size_t kLength = 3000;
    tvr::plat::testing::PeerProcess a(TYPE_PEER_PROGRAM, {"a", std::to_string(kLength), std::to_string(kLabels)});
    tvr::plat::testing::PeerProcess b(TYPE_PEER_PROGRAM, {"b", std::to_string(kLength), std::to_string(kLabels)});
    ASSERT_TRUE(a.started() && b.started());
    // Both wait in their first conversion.
    EXPECT_EQ(a.line(500), "");
    EXPECT_EQ(b.line(10), "");
    EXPECT_FALSE(focus->next(0).has_value());
    ASSERT_TRUE(ReleaseMutex(mutex));

    std::map<char, int> whole;
    int other = 0;
    while (whole['a'] + whole['b'] + other < 2 * kLabels) {
        auto in = focus->next(10000);
        if (!in) break;
        const std::u32string& c = in->characters;
        if (in->kind == tvr::win::KeyInput::Kind::Characters && c.size() == kLength &&
            (c[0] == U'a' || c[0] == U'b') && c.find_first_not_of(c[0]) == std::u32string::npos)
            ++whole[static_cast<char>(c[0])];
        else
            ++other;
    }
    EXPECT_EQ(whole['a'], kLabels);
    EXPECT_EQ(whole['b'], kLabels);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(a.wait(20000), 0);
    EXPECT_EQ(b.wait(20000), 0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

}  // namespace
