// CDevice in the test process with the fake handler: its states, requests
// outside Active, the sequence numbers, and the handler contract that a
// disable makes a pending Read return.
#include "broker_process_fixture.h"

#include "Device.h"

#include "tvr/platform/device.h"

#include <signal.h>

#include <thread>

namespace broker::test {
namespace {

// Records the reports of devices; also the completion machine of requests.
int recorderHandler(CHsm& m, DWORD e, HsmArg a);
const StateDescriptor kRecorderTop{nullptr, recorderHandler, nullptr, nullptr, nullptr, u"RecorderTop"};
// Has no thread of its own. Tests read both vectors under the HSM lock, since devices report and
// complete from other threads.
class Recorder final : public CHsm, public DeviceListener {
public:
    Recorder() : CHsm(&kRecorderTop, false, u"Recorder") {
        HsmLockGuard held;
        Start();
    }
    void DeviceReported(const EventDescriptor* report, CDevice*) override { reports.push_back(report->id); }
    std::vector<DWORD> reports;
    std::vector<DeviceRequest*> completed;
    // Waits up to 8 s (800 times 10 ms). The lock is released before each Sleep, as the device
    // needs it to make progress. Reports are counted from the start and not consumed, so waiting
    // for a second report with the same id needs count 2.
    bool waitReport(DWORD id, std::size_t count = 1) {
        for (int i = 0; i < 800; ++i) {
            {
                HsmLockGuard held;
                if (std::count(reports.begin(), reports.end(), id) >= static_cast<long>(count)) return true;
            }
            Sleep(10);
        }
        return false;
    }
};
// The event argument carries the pointer of the finished request. Returning 0 marks other events
// as handled too.
int recorderHandler(CHsm& m, DWORD e, HsmArg a) {
    if (e == 99) static_cast<Recorder&>(m).completed.push_back(reinterpret_cast<DeviceRequest*>(a));
    return 0;
}
const EventDescriptor kCompleted{99, u"COMPLETED"};

class Devices : public BrokerProcessFixture {
protected:
    // The registry entries for the device and its port are written before any CDevice reads them,
    // and the shared host already runs when a test creates its first device.
    void SetUp() override {
        BrokerProcessFixture::SetUp();
        device({"Dev", 4, 0, {}});
        port(1, {{"Dev", "COM1:"}});
        ASSERT_TRUE(global_.Start());
    }
    // Stop needs the lock, but Join runs without it so that a host thread still waiting for the
    // lock can finish. The framework is shut down after that thread has ended, and the base
    // fixture goes last.
    void TearDown() override {
        {
            HsmLockGuard held;
            global_.Stop();
        }
        global_.Join();
        HsmShutdown();
        BrokerProcessFixture::TearDown();
    }
    // The listener is added before Initialize, in the same lock hold, so no report can be missed.
    // Tests don't delete the result: a deactivation or a failed start ends the device, and the
    // pointer must not be used after report 3.
    CDevice* create(Recorder& recorder) {
        auto* d = new CDevice(1, 0, 4, &global_);
        HsmLockGuard held;
        d->AddListener(&recorder);
        d->Initialize(u"Dev", u"Dev", u"COM1:");
        return d;
    }
    // Sets the wanted state and posts in one lock hold, so the device cannot handle the event with
    // the old value. None leaves pending as it is.
    static void post(CDevice* d, const EventDescriptor& e, DeviceWant pending = DeviceWant::None) {
        HsmLockGuard held;
        if (pending != DeviceWant::None) d->pending = pending;
        d->Post(&e, 0);
    }
    CHostThread global_{u"Global", 0x160};
};

TEST_F(Devices, ActivateWhileEnabledWithPendingDisableStopsTheReader) {
    Recorder recorder;
    CDevice* d = create(recorder);
    post(d, kDeviceActivate, DeviceWant::Enable);
    // Report 1 follows an enable, 2 a disable and 3 the end of the device. The log record then
    // confirms that a reader thread runs, so the disable below has one to stop.
    ASSERT_TRUE(recorder.waitReport(1));
    ASSERT_TRUE(waitLogged("CDeviceReader Dev@1::Thread entry"));
    post(d, kDeviceActivate, DeviceWant::Disable);
    ASSERT_TRUE(recorder.waitReport(2));
    EXPECT_TRUE(waitLogged("CDeviceReader Dev@1::Thread exit"));
    // The call log line gives the port and then the sequence number: the enable took 1, so the
    // disable carries 2.
    EXPECT_NE(callLog().find("1 SetAttribute 2 disable"), std::string::npos) << callLog();
    // The device's own thread has left its loop before the device goes.
    post(d, kDeviceDeactivate);
    ASSERT_TRUE(recorder.waitReport(3));
    EXPECT_TRUE(waitLogged("CHsm Dev@1 terminated"));
    EXPECT_TRUE(waitLogged("CHostThread Dev@1 thread exit"));
    const std::string log = callLog();
    EXPECT_NE(log.find("1 Initialize 4 COM1: Software\\Travenor\\ADCDevices\\Dev Software\\Travenor\\ADCPorts\\1"),
              std::string::npos);
    EXPECT_NE(log.find("1 Release"), std::string::npos) << log;
    // The exact list also rules out repeated or extra reports.
    HsmLockGuard held;
    EXPECT_EQ(recorder.reports, (std::vector<DWORD>{1, 2, 3}));
}

TEST_F(Devices, DeactivateWhileStartingNeverInitializes) {
    Recorder recorder;
    CDevice* d = create(recorder);
    {
        // Both events are posted in one lock hold, so the device cannot get past Starting before
        // the deactivate is in its queue.
        HsmLockGuard held;
        d->pending = DeviceWant::Enable;
        d->Post(&kDeviceActivate, 0);
        d->Post(&kDeviceDeactivate, 0);  // handled in Starting
    }
    ASSERT_TRUE(recorder.waitReport(3));
    EXPECT_TRUE(waitLogged("CHsm Dev@1 Starting -> StartCanceled"));
    const std::string log = callLog();
    EXPECT_EQ(log.find("Initialize"), std::string::npos) << log;
    EXPECT_NE(log.find("0 Release"), std::string::npos) << log;  // created, never told its port
}

TEST_F(Devices, RequestsOutsideActiveCompleteNotReady) {
    Recorder recorder;
    CDevice* d = create(recorder);
    // The requests are posted by address and live on this stack, so the test has to see both
    // completed before it goes on.
    DeviceRequest write, open;
    for (DeviceRequest* r : {&write, &open}) {
        r->completionEvent = &kCompleted;
        r->completionMachine = &recorder;
    }
    {
        HsmLockGuard held;
        d->Post(&kDeviceWrite, reinterpret_cast<HsmArg>(&write));
        d->Post(&kDeviceOpen, reinterpret_cast<HsmArg>(&open));
    }
    for (int i = 0; i < 500; ++i) {
        {
            HsmLockGuard held;
            if (recorder.completed.size() == 2) break;
        }
        Sleep(10);
    }
    {
        HsmLockGuard held;
        ASSERT_EQ(recorder.completed.size(), 2u);
        // The status is a signed HRESULT; the cast lets it compare with the unsigned literal.
        EXPECT_EQ(static_cast<DWORD>(write.status), 0x81600102u);
        EXPECT_EQ(static_cast<DWORD>(open.status), 0x81600102u);
    }
    EXPECT_EQ(callLog().find("Write"), std::string::npos);
    // In Active the request reaches the handler with the next sequence number.
    post(d, kDeviceActivate, DeviceWant::Disable);
    ASSERT_TRUE(recorder.waitReport(2));
    const BYTE request[12] = {12, 0, 0, 0, 0, 0, 0, 0};
    BYTE response[16] = {};
    // Clears the status left from the refused attempt, which also wipes the completion fields, so
    // they are set again.
    write = DeviceRequest{};
    write.completionEvent = &kCompleted;
    write.completionMachine = &recorder;
    write.data = request;
    write.dataLength = 8;
    write.response = response;
    write.responseSize = sizeof(response);
    {
        HsmLockGuard held;
        // Cleared in the same lock hold as the post, so a single entry afterwards belongs to this
        // write.
        recorder.completed.clear();
        d->Post(&kDeviceWrite, reinterpret_cast<HsmArg>(&write));
    }
    for (int i = 0; i < 500; ++i) {
        {
            HsmLockGuard held;
            if (!recorder.completed.empty()) break;
        }
        Sleep(10);
    }
    {
        HsmLockGuard held;
        ASSERT_EQ(recorder.completed.size(), 1u);
        EXPECT_EQ(write.status, S_OK);
        EXPECT_EQ(write.bytesReturned, 12u);  // the acknowledgement
        EXPECT_EQ(write.sequence, 1u);  // no enable came before it
    }
    // The device must be gone before recorder and write leave scope.
    post(d, kDeviceDeactivate);
    ASSERT_TRUE(recorder.waitReport(3));
}

TEST_F(Devices, SequenceNumbersSkipZero) {
    // This device is never initialized or activated; the counter works on its own.
    CDevice d(1, 0, 4, &global_);
    EXPECT_EQ(d.NextSequence(), 1);
    // The loop makes 65533 calls, which return 2 to 65534. The next one gives 65535, and the one
    // after wraps to 1, leaving out 0.
    for (int i = 2; i < 65535; ++i) d.NextSequence();
    EXPECT_EQ(d.NextSequence(), 65535);
    EXPECT_EQ(d.NextSequence(), 1);
    EXPECT_EQ(d.NextSequence(), 2);
}

TEST_F(Devices, AMissingHandlerClassEndsTheDevice) {
    // Points the device at a class that is not registered. Activation then goes straight to report
    // 3, and the empty call log shows that no handler was created.
    setText(HKEY_LOCAL_MACHINE, kDevices + u"Dev", u"DH", u"Travenor.NoSuchHandler");
    Recorder recorder;
    CDevice* d = create(recorder);
    post(d, kDeviceActivate, DeviceWant::Enable);
    ASSERT_TRUE(recorder.waitReport(3));
    EXPECT_TRUE(waitLogged("CDevice Dev@1.CreateIADCDevice() exit status="));
    EXPECT_EQ(callLog(), "");
}

// The handler contract: a disable makes a Read that waits for a label
// return, so that a reader thread can see its stop flag. The on-board
// handler reads the test stream driver, activated as "IMD1:".
TEST_F(Devices, ADisableMakesAPendingReadReturn) {
    struct Handler {
        const char16_t* progId;
        const char16_t* comm;
        const char16_t* module;  // registered first, when not the fake
    };
    const Handler handlers[] = {
        {u"Travenor.FakeDeviceHandler", u"COM1:", nullptr},
        {u"Travenor.InternalHostDecode", u"IMD1:", u"OnboardDecodeDH.dll"},
    };
    // Declared outside the loop because the driver has to stay active until the handler that reads
    // from it is released.
    HANDLE driver = nullptr;
    for (const Handler& h : handlers) {
        SCOPED_TRACE(toUtf8(h.progId));
        if (h.module != nullptr) {
            HMODULE m = LoadLibraryW(h.module);
            ASSERT_NE(m, nullptr);
            // Registration is stored outside the module, so it can be unloaded here;
            // CoCreateInstance loads it again through its class id.
            ASSERT_EQ(tvr::com::test::callExport(m, "DllRegisterServer"), S_OK);
            FreeLibrary(m);
            // Its reader-command object finds no label broker: no waiting for one.
            setDword(HKEY_LOCAL_MACHINE, kLabelBrokerKey, kLabelBrokerTimeoutValue, 1);
            const std::u16string key = u"Drivers\\Travenor\\IMD";
            setText(HKEY_LOCAL_MACHINE, key, u"Dll", u"TvrHdiTestDriver.dll");
            setText(HKEY_LOCAL_MACHINE, key, u"Prefix", u"IMD");
            setDword(HKEY_LOCAL_MACHINE, key, u"Index", 1);
            // The three values must be in place before this call. Prefix IMD and Index 1 make the
            // device name IMD1:, which the handler is given as its port.
            driver = ActivateDeviceEx(key.c_str(), nullptr, 0, nullptr);
            ASSERT_NE(driver, nullptr) << GetLastError();
        }
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(h.progId, &clsid), S_OK);
        IADCDevice* handler = nullptr;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCDevice,
                                   reinterpret_cast<void**>(&handler)),
                  S_OK);
        ASSERT_EQ(handler->Initialize(1, 4, h.comm, u"Software\\Travenor\\ADCDevices\\Dev",
                                      u"Software\\Travenor\\ADCPorts\\1"),
                  S_OK);
        // The attribute value is a little-endian DWORD, 1 or 0. The first argument of the
        // SetAttribute calls is the sequence number, 1 for the enable and 2 for the disable.
        const BYTE on[4] = {1, 0, 0, 0}, off[4] = {0, 0, 0, 0};
        ASSERT_EQ(handler->SetAttribute(1, TVR_DHATTR_DEVICE_ENABLE, on), S_OK);
        // Polled while the reader runs, hence atomic. readStatus can be a plain variable because
        // it is read after join().
        std::atomic<bool> returned{false};
        HRESULT readStatus = S_OK;
        std::thread reader([&] {
            BYTE buffer[256];
            WORD seq = 0;
            DWORD client = 0, dataClass = 0, bytes = 0;
            readStatus = handler->Read(&seq, &client, &dataClass, buffer, sizeof(buffer), &bytes);
            returned = true;
        });
        // Gives the reader time to get into Read. With no label to deliver it must still be
        // waiting there, or the disable would prove nothing.
        Sleep(100);
        EXPECT_FALSE(returned.load());
        ASSERT_EQ(handler->SetAttribute(2, TVR_DHATTR_DEVICE_ENABLE, off), S_OK);
        for (int i = 0; i < 500 && !returned; ++i) Sleep(10);
        EXPECT_TRUE(returned.load());
        reader.join();
        // The interrupted Read has to report failure, so that a caller doesn't take the buffer for
        // a label.
        EXPECT_TRUE(FAILED(readStatus));
        handler->Release();
    }
    if (driver != nullptr) DeactivateDevice(driver);
    // The process that hosts drivers is killed, and its end awaited, so that it does not live on
    // into a later test.
    if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
        ::kill(pid, SIGKILL);
        tvr::plat::testing::waitProcessGone(pid);
    }
}

}  // namespace
}  // namespace broker::test
