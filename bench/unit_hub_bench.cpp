// The Unit sub-agent through SnmpHub with the sub-agent in this process: a
// GET of the keypad type tvrTmKeypadType 1.3.6.1.4.1.32473.15.12.3.0 per
// iteration (its handler reads the registry through the platform server),
// beside a GET of SnmpHub's own sysUpTime.0, as median_us (round trip at
// the client) and server_median_us / server_p99_us (from the request
// reaching SnmpHub's socket to the answer leaving it).
//
// The sub-agent is constructed and started as its host program does it, in
// the benchmark's process, so that the client and the sub-agent share one
// process: on a virtual machine whose scheduler makes every hand-off in a
// chain of three or more processes wait (run-agent-bench --unit measures
// that chain), this shows the hub's and the sub-agent's own time apart from
// most of that.
#include "CUnitSubAgent.h"

#include "agent_probe.h"
#include "hub_get_bench.h"
#include "snmp/snmp_request.h"

#include "tvr_SnmpPDU.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char16_t* kKeypadType = u"1.3.6.1.4.1.32473.15.12.3.0";

fs::path programDir() {
    std::error_code e;
    return fs::read_symlink("/proc/self/exe", e).parent_path();
}

int freePort() {
    UDPProvider probe;
    return probe.getLocalPort();
}

void setText(const char16_t* key, const char16_t* name, const std::u16string& text) {
    HKEY h = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, 0, nullptr, &h, &disposition) != 0) return;
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(h);
}

void setDword(const char16_t* key, const char16_t* name, DWORD value) {
    HKEY h = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, 0, nullptr, &h, &disposition) != 0) return;
    RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(h);
}

// Whether a v2c GET of the keypad type is answered with a value (not an
// exception) within a second.
bool keypadAnswers(int port) {
    tvr::bench::RequestShape shape;
    shape.community = "rovame";
    shape.oid = {1, 3, 6, 1, 4, 1, 32473, 15, 12, 3, 0};
    std::size_t idAt = 0;
    const std::vector<std::uint8_t> request = tvr::bench::encodeRequest(shape, idAt);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool value = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(s, request.data(), request.size(), 0) >= 0) {
        pollfd p{s, POLLIN, 0};
        std::uint8_t in[2048];
        if (::poll(&p, 1, 1000) == 1) {
            const ssize_t n = ::recv(s, in, sizeof in, 0);
            // The answer's last value: an INTEGER, not an exception.
            // The request ends with the name (tag 06, length, sub-ids) and NULL.
            std::size_t at = request.size() - 2;
            while (at >= 2 && !(request[at - 2] == 0x06 && request[at - 1] == request.size() - 2 - at)) --at;
            const std::vector<std::uint8_t> name(request.begin() + static_cast<std::ptrdiff_t>(at - 2),
                                                 request.end() - 2);
            for (ssize_t i = 0; n > 0 && i + static_cast<ssize_t>(name.size()) < n; ++i) {
                if (std::equal(name.begin(), name.end(), in + i)) value = in[i + name.size()] == 0x02;
            }
        }
    }
    ::close(s);
    return value;
}

struct Device {
    tvr::plat::testing::ScopedDeviceRoot root;
    int port = 0;
    std::unique_ptr<tvr::plat::testing::PeerProcess> hub;
    std::unique_ptr<CUnitSubAgent> agent;
    std::string failure;

    Device() {
        const fs::path program = programDir() / "SnmpHub";
        if (!fs::exists(program)) {
            failure = "SnmpHub is missing";
            return;
        }
        port = freePort();
        setText(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenAddress", u"127.0.0.1");
        setDword(u"Software\\Travenor\\SNMP\\SYSTEM", u"ListenPort", static_cast<DWORD>(port));
        setDword(u"HARDWARE\\DEVICEMAP\\KEYBD", u"Type", 3);
        hub = std::make_unique<tvr::plat::testing::PeerProcess>(
            program.string(), std::vector<std::string>{},
            std::vector<std::string>{"TVR_DEVICE_ROOT=" + root.path().string()});
        if (!hub->started() || !tvr::snmp::test::agentAnswers(port, u"rovame", 200, 100)) {
            failure = "SnmpHub does not answer";
            return;
        }
        try {
            agent = MakeUnitSubAgent();
            StartUnitSubAgent(*agent);
        } catch (const tvr::plat::StructuredException&) {
            failure = "the Unit sub-agent did not start";
            agent.reset();
            return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!keypadAnswers(port) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!keypadAnswers(port)) failure = "SnmpHub does not forward the keypad type";
    }
    ~Device() {
        agent.reset();
        if (hub != nullptr) hub->kill();
    }
};

Device& device() {
    static Device d;
    return d;
}

void getThroughHub(benchmark::State& state, const char16_t* oid) {
    Device& d = device();
    if (!d.failure.empty()) {
        state.SkipWithError(d.failure.c_str());
        return;
    }
    GetThroughHubLoop(state, static_cast<unsigned short>(d.port), oid);
}

void BM_UnitKeypadTypeThroughSnmpHub(benchmark::State& state) { getThroughHub(state, kKeypadType); }
BENCHMARK(BM_UnitKeypadTypeThroughSnmpHub)->Iterations(3000)->Unit(benchmark::kMicrosecond);
void BM_HubLocalGet(benchmark::State& state) { getThroughHub(state, u"1.3.6.1.2.1.1.3.0"); }
BENCHMARK(BM_HubLocalGet)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
