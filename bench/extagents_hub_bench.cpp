// DeviceInfoAgent through SnmpHub with ExtAgentHost in this process: a GET
// of the model text 1.3.6.1.4.1.32473.25.2.1.2.0 per iteration, beside a
// GET of SnmpHub's own sysUpTime.0, as median_us (round trip at the
// client) and server_median_us / server_p99_us (from the request reaching
// SnmpHub's socket to the answer leaving it).
//
// The host runs on a thread of the benchmark, as its program runs it, so
// that the client, the host and SnmpHub make two processes instead of
// three: on a virtual machine whose scheduler makes every hand-off in a
// chain of three or more processes wait (run-agent-bench --extagents
// measures the three-process chain), this shows the hub's and the host's
// own time apart from that.
#include "ExtAgentHost.h"

#include "agent_probe.h"
#include "hub_get_bench.h"
#include "snmp/snmp_request.h"

#include "tvr_SnmpPDU.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"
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

constexpr const char16_t* kModel = u"1.3.6.1.4.1.32473.25.2.1.2.0";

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

// Whether a v2c GET of the model text is answered with a value (not an
// exception) within a second.
bool modelAnswers(int port) {
    tvr::bench::RequestShape shape;
    shape.community = "rovame";
    shape.oid = {1, 3, 6, 1, 4, 1, 32473, 25, 2, 1, 2, 0};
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
            // The answer's last value: an OCTET STRING, not an exception.
            // The request ends with the name (tag 06, length, sub-ids) and NULL.
            std::size_t at = request.size() - 2;
            while (at >= 2 && !(request[at - 2] == 0x06 && request[at - 1] == request.size() - 2 - at)) --at;
            const std::vector<std::uint8_t> name(request.begin() + static_cast<std::ptrdiff_t>(at - 2),
                                                 request.end() - 2);
            for (ssize_t i = 0; n > 0 && i + static_cast<ssize_t>(name.size()) < n; ++i) {
                if (std::equal(name.begin(), name.end(), in + i)) value = in[i + name.size()] == 0x04;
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
    HANDLE stop = nullptr;
    std::thread host;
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
        setText(EXTENSION_AGENTS_KEY, u"DeviceInfoAgent", u"SOFTWARE\\Travenor\\SNMP\\ExtensionAgents\\DeviceInfoAgent");
        setText(u"SOFTWARE\\Travenor\\SNMP\\ExtensionAgents\\DeviceInfoAgent", EXTENSION_AGENT_PATHNAME,
                u"\\Windows\\DeviceInfoAgent.dll");
        hub = std::make_unique<tvr::plat::testing::PeerProcess>(
            program.string(), std::vector<std::string>{},
            std::vector<std::string>{"TVR_DEVICE_ROOT=" + root.path().string()});
        if (!hub->started() || !tvr::snmp::test::agentAnswers(port, u"rovame", 200, 100)) {
            failure = "SnmpHub does not answer";
            return;
        }
        // An adapter with an address, which the host waits for at its start.
        fs::create_directories(root.path() / "sim");
        std::ofstream(root.path() / "sim" / "device.ini")
            << "SerialNumber=SN0123456789\nAdapter1=PCI\\ENET1\nAdapter1IpAddress=10.1.2.3\n";
        stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        host = std::thread([this] {
            ExtAgentHost agent;
            agent.run(stop);
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!modelAnswers(port) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!modelAnswers(port)) failure = "ExtAgentHost does not serve DeviceInfoAgent";
    }
    ~Device() {
        if (stop != nullptr) SetEvent(stop);
        if (host.joinable()) host.join();
        if (stop != nullptr) CloseHandle(stop);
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

void BM_DeviceInfoModelThroughSnmpHub(benchmark::State& state) { getThroughHub(state, kModel); }
BENCHMARK(BM_DeviceInfoModelThroughSnmpHub)->Iterations(3000)->Unit(benchmark::kMicrosecond);
void BM_HubLocalGet(benchmark::State& state) { getThroughHub(state, u"1.3.6.1.2.1.1.3.0"); }
BENCHMARK(BM_HubLocalGet)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
