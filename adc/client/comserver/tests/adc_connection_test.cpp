// ADCConnection against lbstub's port table and connection mailboxes,
// registry fixtures of device types, and a fake reader object.
#include "lbstub_fixture.h"

#include "IADCConnection.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device_clock.h"
#include "tvr/platform/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace tvr::comserver::test {
namespace {

// Holds its own copy of the device name, so a test can read it after Notify has returned and the
// caller's pointer is no longer valid.
struct Notification {
    DWORD port, state;
    std::u16string device;
};

// A sink that records what it is told; action runs inside Notify.
class Sink final : public IADCPortSink {
public:
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        // No other interface is offered, so the connection has to work with the IADCPortSink
        // pointer it was given.
        return E_NOINTERFACE;
    }
    // The count starts at 1 for the test itself, and reaching 0 deletes nothing: the sinks here
    // are local variables, and their scope ends their life.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }
    HRESULT Notify(DWORD port, DWORD state, LPCWSTR device) override {
        {
            // The lock covers only the recording and is given up before action runs, so an action
            // may call back into the connection or read seen() without blocking on it. Recording
            // first also means a notification is counted even when its action unsubscribes.
            std::lock_guard held(lock_);
            seen_.push_back({port, state, device});
        }
        if (action) action();
        return S_OK;
    }
    // Returns a copy made under the lock, because Notify may append while the test is reading.
    std::vector<Notification> seen() {
        std::lock_guard held(lock_);
        return seen_;
    }
    // Waits (bounded) until at least n notifications came.
    std::vector<Notification> waitFor(std::size_t n) {
        // 500 rounds of 10 ms bound the wait to about five seconds. When the time runs out the
        // shorter list is returned, so the caller must check its size before indexing.
        for (int i = 0; i < 500 && seen().size() < n; ++i) Sleep(10);
        return seen();
    }
    // Read in Notify without the lock, so it has to be set before Subscribe and left alone
    // afterwards.
    std::function<void()> action;

private:
    std::atomic<ULONG> refs_{1};
    std::mutex lock_;
    std::vector<Notification> seen_;
};

class AdcConnection : public LbStubFixture {
protected:
    // The caller owns the returned reference and must release it. EXPECT_EQ does not stop the
    // test, and c stays null when creation fails, which is why the tests assert on the pointer
    // next.
    static IADCConnection* createConnection() {
        IADCConnection* c = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_ADCConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                                   reinterpret_cast<void**>(&c)),
                  S_OK);
        return c;
    }
    static std::u16string deviceType(IADCConnection* c, DWORD port) {
        // 32 characters is the smallest buffer the call takes; the port walk below shows 31 being
        // refused.
        char16_t name[32] = {};
        EXPECT_EQ(c->GetPortDeviceType(port, name, 32), S_OK);
        return name;
    }
    // Polls for up to about five seconds, for a last release that happens inside a notification at
    // a moment the test cannot know.
    bool waitNoLiveObjects() {
        for (int i = 0; i < 500; ++i) {
            if (com::debugLiveObjects(module_) == 0) return true;
            Sleep(10);
        }
        return false;
    }
};

TEST_F(AdcConnection, WalksThePortsOfTheTable) {
    // Each entry is port:state:device. State 2 reads back as PORT_ENABLED and 1 as PORT_DISABLED,
    // so port 1 is on and port 3 is off; port 2 is a gap in the walk.
    startStub({"ports=1:2:K7P,3:1:Imager"});
    IADCConnection* c = createConnection();
    ASSERT_NE(c, nullptr);
    // Starts at a number that is not in the table, to show that GetFirstPort sets the port
    // whatever it held before.
    DWORD port = 99, count = 0, state = 0;
    EXPECT_EQ(c->GetFirstPort(&port), S_OK);
    EXPECT_EQ(port, 1u);
    EXPECT_EQ(c->GetNextPort(&port), S_OK);
    EXPECT_EQ(port, 3u);
    EXPECT_EQ(c->GetNextPort(&port), S_FALSE);
    // The port given to GetNextPort need not exist: nothing follows 5 in a table that ends at 3,
    // so this is the end of the walk and not an error.
    port = 5;
    EXPECT_EQ(c->GetNextPort(&port), S_FALSE);
    EXPECT_EQ(c->GetPortCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(c->GetPortState(6, &state), ADCCON_E_NO_PORT);
    EXPECT_EQ(c->GetPortState(2, &state), ADCCON_E_NO_PORT);
    EXPECT_EQ(c->GetPortState(1, &state), S_OK);
    EXPECT_EQ(state, PORT_ENABLED);
    EXPECT_TRUE(deviceType(c, 3) == u"Imager");
    // One character below the required 32. The size is refused although "Imager" would fit.
    char16_t small[31];
    EXPECT_EQ(c->GetPortDeviceType(3, small, 31), ADCCON_E_BUFFER_SMALL);
    EXPECT_EQ(c->Initialize(), S_OK);  // a second call changes nothing
    c->Release();
}

TEST_F(AdcConnection, EmptyTableHasNoFirstPort) {
    startStub({});
    IADCConnection* c = createConnection();
    ASSERT_NE(c, nullptr);
    DWORD port = 0;
    // An empty table is an ordinary end of the walk, S_FALSE, and not a failure code.
    EXPECT_EQ(c->GetFirstPort(&port), S_FALSE);
    c->Release();
}

TEST_F(AdcConnection, BrokerNeverReadyGivesNotReady) {
    // Keeps the wait for a broker that does not become ready down to 200 ms.
    setTimeout(200);
    startStub({"noready"});
    IADCConnection* c = createConnection();
    ASSERT_NE(c, nullptr);
    DWORD port = 0;
    EXPECT_EQ(c->GetFirstPort(&port), static_cast<HRESULT>(LB_E_NOT_READY));
    c->Release();
}

// Inside the broker's own process (a device handler's reader-command
// object), the wait for the broker's readiness ends as soon as the broker
// is told to stop, not when LabelBrokerTimeout has passed: on the device
// clock, which nothing advances here, that time-out never comes.
TEST_F(AdcConnection, AStoppingBrokerEndsTheWaitOfItsOwnProcess) {
    setTimeout(60000);
    startStub({"noready"});
    // A manual-reset event, so it stays signalled however late the waiter looks at it. Its name
    // carries this process's id, which makes the test process play the broker's part.
    HANDLE stopping = CreateEventW(nullptr, TRUE, FALSE, BrokerStoppingEventName(GetCurrentProcessId()).c_str());
    ASSERT_NE(stopping, nullptr);
    IADCConnection* c = createConnection();
    ASSERT_NE(c, nullptr);
    {
        tvr::plat::DeviceTestClock clock;
        // Starts as S_OK, so the failure expected below can only have come from the waiter's call.
        std::atomic<HRESULT> got{S_OK};
        std::thread waiter([&] {
            DWORD port = 0;
            got = c->GetFirstPort(&port);
        });
        bool waiting = false;
        // Waits up to 3000 times 10 ms, about 30 seconds of real time, until a sleeper of this
        // process with the 60000 ms time-out is listed. Only then is the event set, so the test
        // covers ending a wait under way and not one refused at its start.
        for (int i = 0; i < 3000 && !waiting; ++i) {
            for (const auto& sleeper : clock.sleepers())
                if (sleeper.pid == GetCurrentProcessId() && sleeper.timeoutMs == 60000) waiting = true;
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // This must not be an ASSERT: returning here would destroy a thread that is still
        // joinable, which ends the process. The event is set and the thread joined even when the
        // wait was not seen.
        EXPECT_TRUE(waiting);
        SetEvent(stopping);
        waiter.join();
        EXPECT_EQ(got.load(), static_cast<HRESULT>(LB_E_NOT_READY));
    }
    c->Release();
    CloseHandle(stopping);
}

TEST_F(AdcConnection, ChangesGoToTheBroker) {
    startStub({"ports=1:2:K7P,3:1:Imager"});
    IADCConnection* c = createConnection();
    ASSERT_NE(c, nullptr);
    DWORD state = 0;
    // The port exists, so it is the state value 9 that is refused, with a code of its own.
    EXPECT_EQ(c->SetPortState(1, 9), ADCCON_E_BAD_STATE);
    EXPECT_EQ(c->SetPortState(1, PORT_DISABLED), S_OK);
    EXPECT_EQ(c->GetPortState(1, &state), S_OK);
    EXPECT_EQ(state, PORT_DISABLED);
    EXPECT_EQ(c->SetPortState(4, PORT_ENABLED), ADCCON_E_NO_PORT);
    EXPECT_EQ(c->SetPortDeviceType(3, u"Wedge"), S_OK);
    EXPECT_TRUE(deviceType(c, 3) == u"Wedge");
    // 40 characters are too long: a name and its NUL must fit in the 32 characters that
    // GetPortDeviceType works with.
    EXPECT_EQ(c->SetPortDeviceType(3, u"0123456789012345678901234567890123456789"), E_INVALIDARG);
    EXPECT_EQ(c->SetPortDeviceType(3, u"0123456789012345678901234567890"), S_OK);  // 31 fit
    // The stub's log shows that the change was sent as a request and not only kept in the
    // connection's own view of the table.
    EXPECT_FALSE(stubLine("REQ SET_PORT ").empty());
    c->Release();
    // Dropping the last reference is what sends the disconnect, so this can only be checked after
    // the Release.
    EXPECT_FALSE(stubLine("REQ DISCONNECT").empty());
}

TEST_F(AdcConnection, ListsDeviceTypesByTheirAliases) {
    // No stub is started in this test: the listing and the descriptions come from the registry
    // alone.
    const std::u16string devices = u"Software\\Travenor\\ADCDevices";
    ASSERT_EQ(setText(HKEY_LOCAL_MACHINE, devices + u"\\K7P", u"DH", u"Travenor.K7P"), ERROR_SUCCESS);
    ASSERT_EQ(setText(HKEY_LOCAL_MACHINE, devices + u"\\Imager\\Names", u"IMG1", u""), ERROR_SUCCESS);
    ASSERT_EQ(setText(HKEY_LOCAL_MACHINE, devices + u"\\Imager\\Names", u"IMG2", u""), ERROR_SUCCESS);
    ASSERT_EQ(setText(HKEY_LOCAL_MACHINE, devices + u"\\Wedge", u"DH", u"Travenor.Wedge"), ERROR_SUCCESS);
    ASSERT_EQ(setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCPorts\\1\\Devices", u"Imager", u"COM1:"),
              ERROR_SUCCESS);
    ASSERT_EQ(setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCPorts\\1", nullptr, u"Serial port"),
              ERROR_SUCCESS);
    IADCConnection* c = createConnection();
    ASSERT_NE(c, nullptr);
    // Gathers the names in a set because the order of registry entries is not part of the check.
    // The loop ends at any result but S_OK, so a failure partway shows only as missing names.
    auto list = [&](DWORD port) {
        std::set<std::u16string> names;
        char16_t name[64];
        for (HRESULT r = c->GetFirstDeviceType(port, name, 64); r == S_OK; r = c->GetNextDeviceType(port, name, 64))
            names.insert(name);
        return names;
    };
    // Port 0 lists every device type. K7P and Wedge have no Names key and appear under their key
    // names; Imager has one, so its two aliases stand in its place.
    EXPECT_TRUE(list(0) == (std::set<std::u16string>{u"IMG1", u"IMG2", u"K7P", u"Wedge"}));
    // Port 1 names only Imager under its Devices key, so only the aliases of Imager are listed.
    EXPECT_TRUE(list(1) == (std::set<std::u16string>{u"IMG1", u"IMG2"}));
    char16_t name[64];
    EXPECT_EQ(c->GetFirstDeviceType(2, name, 64), E_FAIL);  // port 2 has no Devices key
    // This call wants 64 characters, twice what GetPortDeviceType asks for.
    EXPECT_EQ(c->GetFirstDeviceType(0, name, 63), ADCCON_E_BUFFER_SMALL);
    EXPECT_EQ(c->GetPortDescription(1, name, 64), S_OK);
    EXPECT_TRUE(std::u16string(name) == u"Serial port");
    EXPECT_NE(c->GetPortDescription(4, name, 64), S_OK);
    c->Release();
}

TEST_F(AdcConnection, SubscribeReportsEachPortOnceAndEachChange) {
    startStub({"ports=1:2:K7P,3:1:Imager"});
    IADCConnection* c = createConnection();
    ASSERT_NE(c, nullptr);
    Sink sink;
    ASSERT_EQ(c->Subscribe(&sink), S_OK);
    // Subscribing alone brings one notification for each port in the table, in port order, before
    // anything has changed.
    auto seen = sink.waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].port, 1u);
    EXPECT_TRUE(seen[0].device == u"K7P");
    EXPECT_EQ(seen[1].port, 3u);
    EXPECT_EQ(seen[1].state, PORT_DISABLED);
    // Port 3 was off, so this is a real change and should bring exactly one more notification.
    EXPECT_EQ(c->SetPortState(3, PORT_ENABLED), S_OK);
    seen = sink.waitFor(3);
    Sleep(200);  // a second, spurious notification would come by now
    seen = sink.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].port, 3u);
    EXPECT_EQ(seen[2].state, PORT_ENABLED);
    EXPECT_EQ(c->Unsubscribe(&sink), S_OK);
    // Another real change, made after Unsubscribe; the count must still be 3 once the pause is
    // over.
    EXPECT_EQ(c->SetPortState(3, PORT_DISABLED), S_OK);
    Sleep(100);
    EXPECT_EQ(sink.seen().size(), 3u);
    c->Release();
}

TEST_F(AdcConnection, UnsubscribeAndReleaseFromInsideNotify) {
    startStub({"ports=1:2:K7P,3:1:Imager"});
    {
        IADCConnection* c = createConnection();
        ASSERT_NE(c, nullptr);
        Sink sink;
        // Unsubscribes from within the callback, so the call has to return without waiting for the
        // notification it is running in.
        sink.action = [&] { EXPECT_EQ(c->Unsubscribe(&sink), S_OK); };
        ASSERT_EQ(c->Subscribe(&sink), S_OK);
        sink.waitFor(1);
        Sleep(100);
        EXPECT_EQ(sink.seen().size(), 1u);  // the pass stopped after the first
        c->Release();
        // Checked without polling: the object must be gone by the time Release returns, while the
        // sink is still in scope.
        EXPECT_EQ(com::debugLiveObjects(module_), 0);
    }
    {
        // The sink holds the last reference and drops it inside Notify.
        IADCConnection* c = createConnection();
        ASSERT_NE(c, nullptr);
        Sink sink;
        std::atomic<bool> released{false};
        sink.action = [&] {
            // The pass may reach port 3 and call Notify again, so the exchange lets only the first
            // call release the connection.
            if (!released.exchange(true)) c->Release();
        };
        ASSERT_EQ(c->Subscribe(&sink), S_OK);
        // The sink is still in use until the object is gone, so this wait has to finish before the
        // block ends and destroys it.
        EXPECT_TRUE(waitNoLiveObjects());
    }
}

TEST_F(AdcConnection, ReleaseWhileSubscribedLeavesNoThreadBehind) {
    startStub({"ports=1:2:K7P"});
    for (int i = 0; i < 20; ++i) {
        IADCConnection* c = createConnection();
        ASSERT_NE(c, nullptr);
        Sink sink;
        ASSERT_EQ(c->Subscribe(&sink), S_OK);
        // Even rounds release after a first notification, odd rounds straight after Subscribe, so
        // the release meets the notifying side at different stages.
        if (i % 2 == 0) sink.waitFor(1);
        c->Release();
        EXPECT_EQ(com::debugLiveObjects(module_), 0);
    }
}

TEST_F(AdcConnection, OpenDeviceHandsTheDeviceStringToTheReader) {
    HMODULE fake = LoadLibraryW(u"TvrFakeBarCodeReader.dll");
    ASSERT_NE(fake, nullptr);
    ASSERT_EQ(com::test::callExport(fake, "DllRegisterServer"), S_OK);
    IADCConnection* c = createConnection();
    ASSERT_NE(c, nullptr);
    // The fake reader writes the device string it was opened with to this registry value, which is
    // how the test sees what reached it.
    auto recorded = [&] { return text(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\FakeBarCodeReader", u"Device"); };
    struct Row {
        DWORD port;
        const char16_t* name;
        HRESULT result;
        const char16_t* device;  // what the reader receives, null: not called
    };
    // A port other than 0 is appended as "@" and its number, so X on port 2 becomes "X@2". Port 0
    // passes the name alone, and no name at all becomes "any". The fake's own failure for "fail"
    // comes back unchanged.
    const Row rows[] = {
        {2, u"X", S_OK, u"X@2"},
        {0, nullptr, S_OK, u"any"},
        {0, u"K7P", S_OK, u"K7P"},
        {5, u"fail", static_cast<HRESULT>(0xC14E0000), u"fail@5"},
        {3, u"0123456789012345678901234567890123", E_INVALIDARG, nullptr},  // 36 characters with "@3"
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(str::toUtf8(r.device != nullptr ? r.device : u"-"));
        // Emptied before each row, so a row whose reader must not be called finds an empty value
        // and not the string of the row before.
        setText(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\FakeBarCodeReader", u"Device", u"");
        // Starts as a non-null pointer, so the failing rows show that OpenDevice itself clears it.
        IUnknown* object = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(c->OpenDevice(IID_IUnknown, r.port, r.name, 2, reinterpret_cast<void**>(&object)), r.result);
        EXPECT_TRUE(recorded() == std::u16string(r.device != nullptr ? r.device : u""));
        if (r.result == S_OK) {
            ASSERT_NE(object, nullptr);
            object->Release();
        } else {
            EXPECT_EQ(object, nullptr);
        }
    }
    c->Release();
    // The library may only be unloaded once none of its objects are left, since their code goes
    // with it.
    EXPECT_EQ(com::debugLiveObjects(fake), 0);
    FreeLibrary(fake);
}

TEST_F(AdcConnection, AdcconnListsAndSetsPorts) {
    startStub({"ports=1:2:K7P,3:1:Imager"});
    // Runs the program as a process of its own, expects exit code 0 and returns its output for
    // comparison.
    auto run = [](std::vector<std::string> args) {
        plat::testing::PeerProcess p(ADCCONN_PROGRAM, std::move(args));
        const std::string out = p.readAll(10000);
        EXPECT_EQ(p.wait(10000), 0) << out;
        return out;
    };
    EXPECT_EQ(run({"ports"}), "port 1: enabled, K7P\nport 3: disabled, Imager\n");
    // State 2 turns port 3 on. The change is made by one process and read back by a later one, so
    // it must be held by the broker.
    run({"state", "3", "2"});
    run({"device", "1", "Wedge"});
    EXPECT_EQ(run({"ports"}), "port 1: enabled, Wedge\nport 3: enabled, Imager\n");
    // Port 7 is not in the table; the program reports that through exit code 1.
    plat::testing::PeerProcess bad(ADCCONN_PROGRAM, {"state", "7", "2"});
    EXPECT_EQ(bad.wait(10000), 1);
}

TEST_F(AdcConnection, UnterminatedEventNameIsRefused) {
    startStub({"ports=1:2:K7P", "noterm"});
    IADCConnection* c = createConnection();
    ASSERT_NE(c, nullptr);
    Sink sink;
    // The broken answer must be found during Subscribe itself, so the caller gets the error at
    // once.
    EXPECT_EQ(c->Subscribe(&sink), static_cast<HRESULT>(LB_E_BROKEN_ANSWER));
    c->Release();
}

}  // namespace
}  // namespace tvr::comserver::test
