// KWAL sub-agent: a GET of one symbology object (Code 39 settings of port 1)
// through the master agent SnmpHub, answered by the on-board handler's
// decoder: the sub-agent (in this process) asks its NODATA reader object,
// which goes through the LabelBroker program to the on-board handler over
// the test stream driver. The median of the round trips is reported as the
// counter median_us.
#include "bench_main.h"
#include "KWALSubAgent.h"

#include "LabelBrokerProtocol.h"
#include "hub_bench_device.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using tvr::bench::programDir;
using tvr::bench::setRegDword;
using tvr::bench::setRegText;
using tvr::bench::setRegValue;

// Measures a GET that crosses the whole chain of processes, from the hub through the sub-agent and
// the label broker to the decoder's handler and back. Device builds that chain in its constructor,
// from the far end towards the near one: COM servers, stream driver, registry settings, broker,
// hub, sub-agent. The first step that fails leaves its reason in failure, and the benchmark then
// skips with that text. The destructor takes the chain down from the near end.
bool registerServer(const char16_t* module) {
    HMODULE m = LoadLibraryW(module);
    if (m == nullptr) return false;
    auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllRegisterServer"));
    const bool done = reg != nullptr && reg() == S_OK;
    // The result is already stored in done, because reg points into the module and must not be
    // called after this.
    FreeLibrary(m);
    return done;
}

// The device root comes first among the members, so it is created before everything that uses it
// and destroyed last.
struct Device {
    tvr::plat::testing::ScopedDeviceRoot root;
    HANDLE driver = nullptr;
    std::unique_ptr<tvr::plat::testing::PeerProcess> broker;
    std::unique_ptr<tvr::bench::HubProcess> hub;
    std::unique_ptr<KWALSubAgent> agent;
    std::string failure;

    // A failed step returns instead of throwing. The object then counts as constructed, so its
    // destructor still runs and stops whatever was started.
    Device() {
        for (const char16_t* m : {u"TVRComServer.dll", u"K7PKWALPH.dll", u"OnboardDecodeDH.dll"}) {
            if (!registerServer(m)) {
                failure = "a COM server cannot be registered";
                return;
            }
        }
        const std::u16string driverKey = u"Drivers\\Travenor\\IMD";
        setRegText(driverKey, u"Dll", u"TvrHdiTestDriver.dll");
        // Prefix and Index together make the device name IMD1:, which the port entry for Imager
        // refers to below.
        setRegText(driverKey, u"Prefix", u"IMD");
        setRegDword(driverKey, u"Index", 1);
        driver = ActivateDeviceEx(driverKey.c_str(), nullptr, 0, nullptr);
        if (driver == nullptr) {
            failure = "the test stream driver does not start";
            return;
        }
        const std::u16string device = u"Software\\Travenor\\ADCDevices\\Imager";
        setRegText(device, u"DH", u"Travenor.InternalHostDecode");
        setRegDword(device, u"DeviceBufferSize", 64);
        setRegDword(device, u"Enum", 1);
        setRegText(u"Software\\Travenor\\ADCPorts\\1\\Devices", u"Imager", u"IMD1:");
        // REG_MULTI_SZ ends each string with a null and the list with another. The nulls are
        // appended one by one, because a literal would be cut at the first: 8 characters and 2
        // nulls make 10, or 20 bytes.
        const std::u16string sequence = std::u16string(u"Imager@1") + u'\0' + u'\0';
        setRegValue(kLabelBrokerKey, u"InitSequence", REG_MULTI_SZ, sequence.data(),
                 static_cast<DWORD>(sequence.size() * sizeof(char16_t)));
        setRegDword(kLabelBrokerKey, kLabelBrokerTimeoutValue, 10000);
        // Started only after the driver is active and the port, device and broker settings are
        // written.
        broker = std::make_unique<tvr::plat::testing::PeerProcess>((programDir() / "LabelBroker").string(),
                                                                   std::vector<std::string>{});
        if (!waitReady()) {
            failure = "LabelBroker is not ready";
            return;
        }
        hub = std::make_unique<tvr::bench::HubProcess>(root.path());
        if (!hub->failure.empty()) {
            failure = hub->failure;
            return;
        }
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DWORD status = 0;
        agent = StartKWALSubAgent(&status);
        if (agent == nullptr) failure = "the sub-agent did not start";
    }
    ~Device() {
        // The sub-agent goes first, as it uses the hub and the broker. The driver is deactivated
        // only after the wait for the broker, whose handler works over it. Each step copes with a
        // part that was never started.
        agent.reset();
        hub.reset();
        if (broker != nullptr) {
            ::kill(broker->pid(), SIGTERM);
            broker->wait(10000);
        }
        if (driver != nullptr) DeactivateDevice(driver);
        // The check matters: kill with 0 or a negative number would signal a group of processes
        // instead of one.
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) ::kill(pid, SIGKILL);
    }
    // Polls for at most 30000 / 20 = 1500 tries. The event is opened afresh each time, since it
    // may not exist until the broker has created it.
    static bool waitReady() {
        for (int waited = 0; waited < 30000; waited += 20) {
            HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, kGenMailboxReadyEvent);
            if (e != nullptr) {
                const bool set = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
                CloseHandle(e);
                if (set) return true;
            }
            Sleep(20);
        }
        return false;
    }
};

void BM_KwalGetThroughSnmpHubOnboard(benchmark::State& state) {
    // Built on the first run and kept until the program ends, so later runs reuse the chain and
    // its start is never part of the timed loop.
    static Device d;
    if (!d.failure.empty()) {
        state.SkipWithError(d.failure.c_str());
        return;
    }
    GetThroughHubLoop(state, static_cast<unsigned short>(d.hub->port), u"1.3.6.1.4.1.32473.15.3.3.1.1.3.1");
}
BENCHMARK(BM_KwalGetThroughSnmpHubOnboard)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

TVR_BENCHMARK_MAIN()
