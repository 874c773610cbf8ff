// Status light: EvaluateOrderedRules over a full table of 20 entries, and a
// setRuleValue round trip from StatLamp through the manager to a LED change.
// Each change is followed by the trap reset a reader does, so the manager
// never waits on it.
#include "bench_main.h"
#include "StatLamp.h"
#include "StatLampProtocol.h"
#include "light_manager.h"

#include "tvr/platform/com.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace tvr::statuslight;

namespace {

// States and rules alternating, every rule TRUE: state 16 lights 5, state
// 18 lights 255, and rule 17 between them decides which one wins.
std::vector<SlpRuleRecord> fullTable() {
    std::vector<SlpRuleRecord> t;
    for (int i = 0; i < 20; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'A' + i));
        if (i % 2 == 0)
            t.push_back({u"SystemLight", n, SlpRuleKind::StateChange, u"StateChange", i == 18 ? u"255" : u"5", {}});
        else
            t.push_back({u"App", n, SlpRuleKind::Boolean, u"BOOLEAN", u"TRUE", {}});
    }
    return t;
}

void BM_EvaluateOrderedRules20(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    std::uint8_t shm[kShMemSize] = {};
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE trap = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    LightManager manager(shm, mutex, trap);
    manager.setTable(fullTable());
    SlpRuleRecord rule{u"App", std::u16string(1, u'A' + 17), SlpRuleKind::Boolean, u"BOOLEAN", u"", {}};
    bool on = false;
    for (auto _ : state) {
        // Rule 17 flips, as a request sets it: the walk covers 18 or all 20
        // entries and the light moves between 5 (blinking) and 255 (on),
        // with the hand-over to readers every time.
        rule.value = on ? u"TRUE" : u"FALSE";
        on = !on;
        if (manager.setRuleValue(rule) != SlpStatus::Done) {
            state.SkipWithError("rule not in the table");
            break;
        }
        ResetEvent(trap);
    }
    CloseHandle(trap);
    CloseHandle(mutex);
}
BENCHMARK(BM_EvaluateOrderedRules20);

void BM_SetRuleValueRoundTrip(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    HMODULE dom = LoadLibraryW(u"tvrxmldom.dll");
    auto reg = dom != nullptr ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(dom, "DllRegisterServer")) : nullptr;
    if (reg == nullptr || reg() != S_OK) {
        state.SkipWithError("no XML DOM");
        return;
    }
    // A free port, so that the bench runs beside anything on 8888.
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        HKEY key = nullptr;
        DWORD disposition = 0;
        const std::u16string path(kSystemLightKeyPath);
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
        const DWORD port = ntohs(a.sin_port);
        RegSetValueExW(key, u"ListenPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
        RegCloseKey(key);
    }
    AddRule({u"App", u"A", SlpRuleKind::Boolean, u"BOOLEAN", u"FALSE", {}});
    StoreStateList({{u"Off", u"0"}, {u"On", u"255"}});
    StoreOrderedList({{u"SystemLight", u"Off", SlpRuleKind::StateChange, u"StateChange", u"", {}},
                      {u"App", u"A", SlpRuleKind::Boolean, u"BOOLEAN", u"", {}},
                      {u"SystemLight", u"On", SlpRuleKind::StateChange, u"StateChange", u"", {}}});
    const char* dir = std::getenv("TVR_INSTALL_DIR");
    const std::string bin = std::string(dir != nullptr ? dir : ".") + "/bin/StatLampMgr";
    tvr::plat::testing::PeerProcess manager(bin, {});
    HANDLE trap = nullptr;
    for (int i = 0; i < 200 && trap == nullptr; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        trap = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"StatLampTrapEvent");
    }
    HMODULE lib = LoadLibraryW(u"StatLamp.dll");
    auto set = lib != nullptr ? reinterpret_cast<DWORD (*)(const char16_t*)>(GetProcAddress(lib, "setRuleValue")) : nullptr;
    if (trap == nullptr || set == nullptr) {
        state.SkipWithError("no manager or no StatLamp");
        return;
    }
    // The first evaluation sets the trap once the manager serves.
    WaitForSingleObject(trap, 10000);
    ResetEvent(trap);
    // The library's connection of an earlier run ended with its manager:
    // the first call answers 3 and the next connects anew.
    bool on = false;
    for (int i = 0; i < 2 && set(u"<Rule ApplicationName=\"App\" RuleName=\"A\" Value=\"FALSE\"/>") != 0; ++i) {
    }
    ResetEvent(trap);
    for (auto _ : state) {
        on = !on;
        const DWORD r = set(on ? u"<Rule ApplicationName=\"App\" RuleName=\"A\" Value=\"TRUE\"/>"
                               : u"<Rule ApplicationName=\"App\" RuleName=\"A\" Value=\"FALSE\"/>");
        if (r != 0) {
            state.SkipWithError(("setRuleValue answered " + std::to_string(r)).c_str());
            break;
        }
        ResetEvent(trap);
    }
    CloseHandle(trap);
    tvr::plat::testing::PeerProcess stop(bin, {"-s"});
    stop.wait(10000);
    manager.wait(10000);
}
BENCHMARK(BM_SetRuleValueRoundTrip)->UseRealTime();

}  // namespace

TVR_BENCHMARK_MAIN()
