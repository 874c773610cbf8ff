// KWAL sub-agent: a GET of one symbology object (Code 39 settings of port 1)
// through the master agent SnmpHub, answered by the on-board handler's
// decoder: the sub-agent (in this process) asks its NODATA reader object,
// which goes through the LabelBroker program to the on-board handler over
// the test stream driver. The median of the round trips is reported as the
// counter median_us.
#include "KWALSubAgent.h"

#include "LabelBrokerProtocol.h"
#include "agent_probe.h"
#include "hub_get_bench.h"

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

namespace fs = std::filesystem;

fs::path programDir() {
    std::error_code e;
    return fs::read_symlink("/proc/self/exe", e).parent_path();
}

int freePort() {
    UDPProvider probe;
    return probe.getLocalPort();
}

void setValue(const std::u16string& key, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY h = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, 0, nullptr, &h, &disposition) != 0) return;
    RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(h);
}
void setText(const std::u16string& key, const char16_t* name, const std::u16string& text) {
    setValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}
void setDword(const std::u16string& key, const char16_t* name, DWORD v) { setValue(key, name, REG_DWORD, &v, 4); }

bool registerServer(const char16_t* module) {
    HMODULE m = LoadLibraryW(module);
    if (m == nullptr) return false;
    auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllRegisterServer"));
    const bool done = reg != nullptr && reg() == S_OK;
    FreeLibrary(m);
    return done;
}

struct Device {
    tvr::plat::testing::ScopedDeviceRoot root;
    int port = 0;
    HANDLE driver = nullptr;
    std::unique_ptr<tvr::plat::testing::PeerProcess> broker;
    std::unique_ptr<tvr::plat::testing::PeerProcess> hub;
    std::unique_ptr<KWALSubAgent> agent;
    std::string failure;

    Device() {
        for (const char16_t* m : {u"TVRComServer.dll", u"K7PKWALPH.dll", u"OnboardDecodeDH.dll"}) {
            if (!registerServer(m)) {
                failure = "a COM server cannot be registered";
                return;
            }
        }
        const std::u16string driverKey = u"Drivers\\Travenor\\IMD";
        setText(driverKey, u"Dll", u"TvrHdiTestDriver.dll");
        setText(driverKey, u"Prefix", u"IMD");
        setDword(driverKey, u"Index", 1);
        driver = ActivateDeviceEx(driverKey.c_str(), nullptr, 0, nullptr);
        if (driver == nullptr) {
            failure = "the test stream driver does not start";
            return;
        }
        const std::u16string device = u"Software\\Travenor\\ADCDevices\\Imager";
        setText(device, u"DH", u"Travenor.InternalHostDecode");
        setDword(device, u"DeviceBufferSize", 64);
        setDword(device, u"Enum", 1);
        setText(u"Software\\Travenor\\ADCPorts\\1\\Devices", u"Imager", u"IMD1:");
        const std::u16string sequence = std::u16string(u"Imager@1") + u'\0' + u'\0';
        setValue(kLabelBrokerKey, u"InitSequence", REG_MULTI_SZ, sequence.data(),
                 static_cast<DWORD>(sequence.size() * sizeof(char16_t)));
        setDword(kLabelBrokerKey, kLabelBrokerTimeoutValue, 10000);
        broker = std::make_unique<tvr::plat::testing::PeerProcess>((programDir() / "LabelBroker").string(),
                                                                   std::vector<std::string>{});
        if (!waitReady()) {
            failure = "LabelBroker is not ready";
            return;
        }
        port = freePort();
        setText(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenAddress", u"127.0.0.1");
        setDword(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", static_cast<DWORD>(port));
        hub = std::make_unique<tvr::plat::testing::PeerProcess>((programDir() / "SnmpHub").string(),
                                                                std::vector<std::string>{});
        if (!hub->started() || !tvr::snmp::test::agentAnswers(port, u"rovame", 200, 100)) {
            failure = "SnmpHub does not answer";
            return;
        }
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DWORD status = 0;
        agent = StartKWALSubAgent(&status);
        if (agent == nullptr) failure = "the sub-agent did not start";
    }
    ~Device() {
        agent.reset();
        if (hub != nullptr) hub->kill();
        if (broker != nullptr) {
            ::kill(broker->pid(), SIGTERM);
            broker->wait(10000);
        }
        if (driver != nullptr) DeactivateDevice(driver);
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) ::kill(pid, SIGKILL);
    }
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
    static Device d;
    if (!d.failure.empty()) {
        state.SkipWithError(d.failure.c_str());
        return;
    }
    GetThroughHubLoop(state, static_cast<unsigned short>(d.port), u"1.3.6.1.4.1.32473.15.3.3.1.1.3.1");
}
BENCHMARK(BM_KwalGetThroughSnmpHubOnboard)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
