// The settings router: SnmpGet of sysName.0 through ApplyMan beside a bare
// tvr_SnmpTarget GET of sysName.0 and net-snmp's snmp_synch_response (a GET
// of sysUpTime.0, the session of snmp_codec_netsnmp) against the same
// snmpd in the same run (ratios printed), and a registry-path SnmpGet.
//
// snmpd (package snmpd) is started on a free port of 127.0.0.1 with its own
// configuration and state directory and ended by pid; the router reaches it
// through the ListenPort setting of a fresh device root and the read
// community stored there. Without snmpd the exchange benchmarks are skipped.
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

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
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

// The device of this run: a fresh root, SettingsBroker registered, snmpd
// as its agent with the community "public" stored as the read community.
struct Device {
    tvr::plat::testing::ScopedDeviceRoot root;
    fs::path dir;
    int port = 0;
    std::unique_ptr<tvr::plat::testing::PeerProcess> process;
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
        if (!fs::exists("/usr/sbin/snmpd")) return;
        char templ[] = "/tmp/tvr-router-bench-XXXXXX";
        if (mkdtemp(templ) == nullptr) return;
        dir = templ;
        const std::string conf = (dir / "snmpd.conf").string();
        if (std::FILE* f = std::fopen(conf.c_str(), "w")) {
            std::fputs("rocommunity public 127.0.0.1\ndontLogTCPWrappersConnects yes\n", f);
            std::fclose(f);
        }
        {
            UDPProvider probe;
            port = probe.getLocalPort();
        }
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
            return;
        }
        const DWORD listen = static_cast<DWORD>(port);
        setValue(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", REG_DWORD, &listen, 4);
        std::vector<BYTE> stored{6, 'p', 'u', 'b', 'l', 'i', 'c'};
        const char* key = tvr::snmp::settings::kCommunityStorageKey;
        tvr_buffer k(static_cast<int>(std::strlen(key)));
        k.write(reinterpret_cast<const BYTE*>(key), 0, static_cast<int>(std::strlen(key)));
        tvr_CompressEncrypt::transformInPlace(stored.data() + 1, 6, k, 1);
        setValue(u"Software\\Travenor\\SNMP\\SECURITY", u"READCOMMUNITYNAME", REG_BINARY, stored.data(),
                 static_cast<DWORD>(stored.size()));
    }
    ~Device() {
        if (router != nullptr) router->Release();
        if (process != nullptr) process->kill();
        if (!dir.empty()) fs::remove_all(dir);
        CoFreeUnusedLibraries();
        if (broker != nullptr) FreeLibrary(broker);
    }
    bool up() const { return process != nullptr && router != nullptr; }
};

Device& device() {
    static Device d;
    return d;
}

void RouterGet(benchmark::State& state) {
    if (!device().up()) {
        state.SkipWithError("snmpd or the router is not available");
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

void BareTargetGet(benchmark::State& state) {
    if (!device().up()) {
        state.SkipWithError("snmpd is not available");
        return;
    }
    tvr_SnmpTarget target(u"127.0.0.1", 0, device().port);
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

void NetSnmpGet(benchmark::State& state) {
    netsnmpbench::RunSessionGets(state, device().up(), device().port);
}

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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tvrbench::RatioReporter reporter({{"RouterGet/real_time", "BareTargetGet/real_time", "bare target/router GET"},
                                      {"RouterGet/real_time", "NetSnmpGet/real_time", "net-snmp/router GET"}},
                                     true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print();
    benchmark::Shutdown();
    return 0;
}
