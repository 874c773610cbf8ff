// The settings router: SnmpGet of sysName.0 through ApplyMan beside a bare
// tvr_SnmpTarget GET of sysName.0 and net-snmp's snmp_synch_response (a GET
// of sysUpTime.0, the session of snmp_codec_netsnmp) against the same agent
// in the same run (ratios printed), once against the device's own master
// agent SnmpHub and once against net-snmp's snmpd; and a registry-path
// SnmpGet.
//
// SnmpHub runs in the run's fresh device root and snmpd with its own
// configuration and state directory, each on a free port of 127.0.0.1 and
// ended by pid; the router reaches one or the other through the ListenPort
// setting (pointed at the agent before each router benchmark) and the read
// community stored there. Without an agent its exchange benchmarks are
// skipped.
#include "bench_main.h"
#include "agent_probe.h"
#include "ratio_reporter.h"
#include "netsnmp_get_bench.h"

#include "IApplyMan.h"

#include "SnmpTypes.h"
#include "UDPProvider.h"
#include "tvr_CompressEncrypt.h"
#include "tvr_SnmpSettings.h"
#include "tvr_SnmpTarget.h"

#include "tvr/platform/com.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

LONG setValue(const char16_t* key, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY opened = nullptr;
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr);
    if (r != ERROR_SUCCESS) return r;
    r = RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(opened);
    return r;
}

int freePort() {
    UDPProvider probe;  // a port that was free a moment ago
    return probe.getLocalPort();
}

// Whether an agent on 127.0.0.1:port answers a GET of sysUpTime.0 under
// the community "public" within about 5 s.
bool answers(int port) { return tvr::snmp::test::agentAnswers(port, u"public", 100, 50); }

// The directory of this program (SnmpHub is built beside it).
fs::path programDir() {
    std::error_code e;
    return fs::read_symlink("/proc/self/exe", e).parent_path();
}

// The device of this run: a fresh root with the community "public" stored
// as the read community, SettingsBroker registered, SnmpHub as its agent
// and snmpd beside it.
struct Device {
    tvr::plat::testing::ScopedDeviceRoot root;
    fs::path dir;
    int port = 0;     // snmpd
    int hubPort = 0;  // SnmpHub
    std::unique_ptr<tvr::plat::testing::PeerProcess> process;
    std::unique_ptr<tvr::plat::testing::PeerProcess> hub;
    HMODULE broker = nullptr;
    IApplyMan* router = nullptr;

    Device() {
        broker = LoadLibraryW(u"SettingsBroker.dll");
        if (broker != nullptr) {
            if (auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(broker, "DllRegisterServer"))) reg();
        }
        CoCreateInstance(CLSID_ApplyMan, nullptr, CLSCTX_INPROC_SERVER, IID_IApplyMan,
                         reinterpret_cast<void**>(&router));
        const DWORD codePage = 1252;
        setValue(u"Software\\Travenor\\VirtualWedge", u"CodePage", REG_DWORD, &codePage, 4);
        std::vector<BYTE> stored{6, 'p', 'u', 'b', 'l', 'i', 'c'};
        const char* key = tvr::snmp::settings::kCommunityStorageKey;
        tvr_buffer k(static_cast<int>(std::strlen(key)));
        k.write(reinterpret_cast<const BYTE*>(key), 0, static_cast<int>(std::strlen(key)));
        tvr_CompressEncrypt::transformInPlace(stored.data() + 1, 6, k, 1);
        setValue(u"Software\\Travenor\\SNMP\\SECURITY", u"READCOMMUNITYNAME", REG_BINARY, stored.data(),
                 static_cast<DWORD>(stored.size()));
        startHub();
        startSnmpd();
    }
    void startHub() {
        const fs::path program = programDir() / "SnmpHub";
        if (!fs::exists(program)) return;
        hubPort = freePort();
        const std::u16string address = u"127.0.0.1";
        setValue(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenAddress", REG_SZ, address.c_str(),
                 static_cast<DWORD>((address.size() + 1) * sizeof(char16_t)));
        const DWORD listen = static_cast<DWORD>(hubPort);
        setValue(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", REG_DWORD, &listen, 4);
        hub = std::make_unique<tvr::plat::testing::PeerProcess>(
            program.string(), std::vector<std::string>{},
            std::vector<std::string>{"TVR_DEVICE_ROOT=" + root.path().string()});
        if (!hub->started() || !answers(hubPort)) hub.reset();
    }
    void startSnmpd() {
        if (!fs::exists("/usr/sbin/snmpd")) return;
        char templ[] = "/tmp/tvr-router-bench-XXXXXX";
        if (mkdtemp(templ) == nullptr) return;
        dir = templ;
        const std::string conf = (dir / "snmpd.conf").string();
        if (std::FILE* f = std::fopen(conf.c_str(), "w")) {
            std::fputs("rocommunity public 127.0.0.1\nsysDescr router bench agent\ndontLogTCPWrappersConnects yes\n", f);
            std::fclose(f);
        }
        port = freePort();
        const std::string d = dir.string();
        process = std::make_unique<tvr::plat::testing::PeerProcess>(
            "/usr/sbin/snmpd",
            std::vector<std::string>{"-f", "-Lo", "-C", "-c", conf, "-I", "-smux", "-M", "/nonexistent", "-m", "",
                                     "udp:127.0.0.1:" + std::to_string(port)},
            std::vector<std::string>{"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=" + d, "SNMP_PERSISTENT_DIR=" + d,
                                     "HOME=" + d});
        std::string banner;
        for (int i = 0; i < 5 && banner.find("NET-SNMP version") == std::string::npos; ++i) banner = process->line(10000);
        if (banner.find("NET-SNMP version") == std::string::npos) {
            process.reset();
        }
    }
    ~Device() {
        if (router != nullptr) router->Release();
        if (hub != nullptr) hub->kill();
        if (process != nullptr) process->kill();
        if (!dir.empty()) fs::remove_all(dir);
        CoFreeUnusedLibraries();
        if (broker != nullptr) FreeLibrary(broker);
    }
    bool up() const { return process != nullptr && router != nullptr; }
    bool hubUp() const { return hub != nullptr && router != nullptr; }
    // Points the router's ListenPort setting at an agent, outside the timed
    // loop: the router reads the changed setting on its next call.
    void pointRouterAt(int agentPort) {
        const DWORD listen = static_cast<DWORD>(agentPort);
        setValue(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", REG_DWORD, &listen, 4);
    }
};

Device& device() {
    static Device d;
    return d;
}

// The agent each exchange benchmark runs against.
struct Agent {
    bool up;
    int port;
    const char16_t* descr;  // its sysDescr.0, to tell which one the router reaches
};
Agent hubAgent() { return {device().hubUp(), device().hubPort, u"Travenor Vexo Terminal"}; }
Agent snmpdAgent() { return {device().up(), device().port, u"router bench agent"}; }

// Points the router at `agent` and waits until its answers come from there.
bool routerReaches(const Agent& agent) {
    device().pointRouterAt(agent.port);
    BSTR oid = SysAllocString(u"1.3.6.1.2.1.1.1.0");
    BSTR type = SysAllocString(u"Octet String");
    bool reached = false;
    for (int i = 0; i < 100 && !reached; ++i) {
        BSTR value = nullptr;
        reached = device().router->SnmpGet(oid, type, &value) == S_OK && value != nullptr &&
                  std::u16string(value) == agent.descr;
        SysFreeString(value);
        if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    SysFreeString(oid);
    SysFreeString(type);
    return reached;
}

void RunRouterGets(benchmark::State& state, const Agent& agent) {
    if (!agent.up) {
        state.SkipWithError("the agent or the router is not available");
        return;
    }
    if (!routerReaches(agent)) {
        state.SkipWithError("the router does not reach the agent");
        return;
    }
    BSTR oid = SysAllocString(u"1.3.6.1.2.1.1.5.0");
    BSTR type = SysAllocString(u"Octet String");
    for (auto _ : state) {
        BSTR value = nullptr;
        if (device().router->SnmpGet(oid, type, &value) != S_OK) {
            state.SkipWithError("no answer");
            break;
        }
        SysFreeString(value);
    }
    SysFreeString(oid);
    SysFreeString(type);
}

void RunBareTargetGets(benchmark::State& state, const Agent& agent) {
    if (!agent.up) {
        state.SkipWithError("the agent is not available");
        return;
    }
    tvr_SnmpTarget target(u"127.0.0.1", 0, agent.port);
    UDPProvider socket;
    auto pdu = std::make_unique<tvr_SnmpRRPDU>();
    pdu->setType(SNMP_PDU_GET);
    tvr_SnmpMsg msg(std::move(pdu), std::make_unique<tvr_SnmpCommunityContext>(u"public"));
    auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.2.1.1.5.0"));
    b->bindNull();
    msg.addVarBind(std::move(b));
    for (auto _ : state) {
        if (target.sendAndWait(msg, socket.getSocket()) == nullptr) {
            state.SkipWithError("no answer");
            return;
        }
    }
}

void HubRouterGet(benchmark::State& state) { RunRouterGets(state, hubAgent()); }
void HubBareTargetGet(benchmark::State& state) { RunBareTargetGets(state, hubAgent()); }
void HubNetSnmpGet(benchmark::State& state) {
    netsnmpbench::RunSessionGets(state, device().hubUp(), device().hubPort);
}
void RouterGet(benchmark::State& state) { RunRouterGets(state, snmpdAgent()); }
void BareTargetGet(benchmark::State& state) { RunBareTargetGets(state, snmpdAgent()); }
void NetSnmpGet(benchmark::State& state) { netsnmpbench::RunSessionGets(state, device().up(), device().port); }

void RegistryPathGet(benchmark::State& state) {
    if (device().router == nullptr) {
        state.SkipWithError("the router is not available");
        return;
    }
    BSTR path = SysAllocString(u"HKEY_LOCAL_MACHINE\\Software\\Travenor\\VirtualWedge\\CodePage");
    BSTR type = SysAllocString(u"Integer");
    for (auto _ : state) {
        BSTR value = nullptr;
        if (device().router->SnmpGet(path, type, &value) != S_OK) {
            state.SkipWithError("value not found");
            break;
        }
        SysFreeString(value);
    }
    SysFreeString(path);
    SysFreeString(type);
}

BENCHMARK(HubRouterGet)->UseRealTime();
BENCHMARK(HubBareTargetGet)->UseRealTime();
BENCHMARK(HubNetSnmpGet)->UseRealTime();
BENCHMARK(RouterGet)->UseRealTime();
BENCHMARK(BareTargetGet)->UseRealTime();
BENCHMARK(NetSnmpGet)->UseRealTime();
BENCHMARK(RegistryPathGet)->UseRealTime()->ComputeStatistics("median", [](const std::vector<double>& v) {
    std::vector<double> s(v);
    std::sort(s.begin(), s.end());
    return s.empty() ? 0.0 : s[s.size() / 2];
})->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvrbench::RatioReporter reporter({{"HubRouterGet/real_time", "HubBareTargetGet/real_time",
                                       "SnmpHub: bare target/router GET"},
                                      {"HubRouterGet/real_time", "HubNetSnmpGet/real_time",
                                       "SnmpHub: net-snmp/router GET"},
                                      {"RouterGet/real_time", "BareTargetGet/real_time", "snmpd: bare target/router GET"},
                                      {"RouterGet/real_time", "NetSnmpGet/real_time", "snmpd: net-snmp/router GET"}},
                                     true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print();
    benchmark::Shutdown();
    return 0;
}
