// The Unit sub-agent through SnmpHub with the sub-agent in this process: a
// GET of the keypad type tvrTmKeypadType 1.3.6.1.4.1.32473.15.12.3.0 per
// iteration (its handler reads the registry, from this process's read
// cache while the registry is unchanged; the variant WithoutReadCache asks
// the platform server each time),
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
#include "bench_main.h"
#include "CUnitSubAgent.h"

#include "hub_bench_device.h"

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

constexpr const char16_t* kKeypadType = u"1.3.6.1.4.1.32473.15.12.3.0";

struct Device {
    tvr::plat::testing::ScopedDeviceRoot root;
    tvr::bench::HubProcess hub{root.path()};
    std::unique_ptr<CUnitSubAgent> agent;
    std::string failure = hub.failure;

    Device() {
        if (!failure.empty()) return;
        tvr::bench::setRegDword(u"HARDWARE\\DEVICEMAP\\KEYBD", u"Type", 3);
        try {
            agent = MakeUnitSubAgent();
            StartUnitSubAgent(*agent);
        } catch (const tvr::plat::StructuredException&) {
            failure = "the Unit sub-agent did not start";
            agent.reset();
            return;
        }
        if (!answers()) failure = "SnmpHub does not forward the keypad type";
    }
    // Whether the keypad type is answered with an INTEGER within 30 s.
    bool answers() const {
        const std::vector<std::uint32_t> oid = {1, 3, 6, 1, 4, 1, 32473, 15, 12, 3, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!tvr::bench::answersWith(hub.port, oid, 0x02)) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
};

Device& device() {
    static Device d;
    return d;
}

void getThroughHub(benchmark::State& state, const char16_t* oid) { tvr::bench::getThroughHub(state, device(), oid); }

void BM_UnitKeypadTypeThroughSnmpHub(benchmark::State& state) { getThroughHub(state, kKeypadType); }
BENCHMARK(BM_UnitKeypadTypeThroughSnmpHub)->Iterations(3000)->Unit(benchmark::kMicrosecond);
// The same with every registry read sent to the platform server: the
// share the read cache saves.
void BM_UnitKeypadTypeWithoutReadCache(benchmark::State& state) {
    tvr::plat::setRegistryReadCache(false);
    getThroughHub(state, kKeypadType);
    tvr::plat::setRegistryReadCache(true);
}
BENCHMARK(BM_UnitKeypadTypeWithoutReadCache)->Iterations(3000)->Unit(benchmark::kMicrosecond);
void BM_HubLocalGet(benchmark::State& state) { getThroughHub(state, u"1.3.6.1.2.1.1.3.0"); }
BENCHMARK(BM_HubLocalGet)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

TVR_BENCHMARK_MAIN()
