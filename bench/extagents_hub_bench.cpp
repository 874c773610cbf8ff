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
#include "bench_main.h"
#include "ExtAgentHost.h"

#include "hub_bench_device.h"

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

struct Device {
    tvr::plat::testing::ScopedDeviceRoot root;
    tvr::bench::HubProcess hub{root.path()};
    HANDLE stop = nullptr;
    std::thread host;
    std::string failure = hub.failure;

    Device() {
        if (!failure.empty()) return;
        tvr::bench::setRegText(EXTENSION_AGENTS_KEY, u"DeviceInfoAgent",
                               u"SOFTWARE\\Travenor\\SNMP\\ExtensionAgents\\DeviceInfoAgent");
        tvr::bench::setRegText(u"SOFTWARE\\Travenor\\SNMP\\ExtensionAgents\\DeviceInfoAgent", EXTENSION_AGENT_PATHNAME,
                               u"\\Windows\\DeviceInfoAgent.dll");
        // An adapter with an address, which the host waits for at its start.
        fs::create_directories(root.path() / "sim");
        std::ofstream(root.path() / "sim" / "device.ini")
            << "SerialNumber=SN0123456789\nAdapter1=PCI\\ENET1\nAdapter1IpAddress=10.1.2.3\n";
        stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        host = std::thread([this] {
            ExtAgentHost agent;
            agent.run(stop);
        });
        const std::vector<std::uint32_t> model = {1, 3, 6, 1, 4, 1, 32473, 25, 2, 1, 2, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!tvr::bench::answersWith(hub.port, model, 0x04)) {
            if (std::chrono::steady_clock::now() >= until) {
                failure = "ExtAgentHost does not serve DeviceInfoAgent";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Device() {
        if (stop != nullptr) SetEvent(stop);
        if (host.joinable()) host.join();
        if (stop != nullptr) CloseHandle(stop);
    }
};

Device& device() {
    static Device d;
    return d;
}

void getThroughHub(benchmark::State& state, const char16_t* oid) { tvr::bench::getThroughHub(state, device(), oid); }

void BM_DeviceInfoModelThroughSnmpHub(benchmark::State& state) { getThroughHub(state, kModel); }
BENCHMARK(BM_DeviceInfoModelThroughSnmpHub)->Iterations(3000)->Unit(benchmark::kMicrosecond);
void BM_HubLocalGet(benchmark::State& state) { getThroughHub(state, u"1.3.6.1.2.1.1.3.0"); }
BENCHMARK(BM_HubLocalGet)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

TVR_BENCHMARK_MAIN()
