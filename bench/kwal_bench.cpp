// KWAL sub-agent: a GET of one symbology object (Code 39 settings of port 1)
// through the master agent SnmpHub, answered by the KWAL sub-agent's
// objects over a stand-in reader with a canned store. The sub-agent runs in
// this process, SnmpHub in its own, in a fresh device root. The median of
// the round trips is reported as the counter median_us.
#include "bench_main.h"
#include "fake_reader.h"

#include "KWALSubAgent.h"

#include "hub_bench_device.h"

#include "tvr_SnmpPDU.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// The KWAL sub-agent's objects on a stand-in reader as port 1.
class BenchAgent final : public CSubAgent {
public:
    explicit BenchAgent(kwal::test::FakeKwalReader* reader) : CSubAgent(KWAL_SUBAGENT_TIMEOUT_MS), reader_(reader) {}
    void Initialize(const char16_t* mib, const char16_t*, const char16_t*, DWORD) override {
        auto access = std::make_unique<CKWALSubAgentAccessPrimary>();
        access->AdoptRows({1}, {reader_}, {reader_}, nullptr);
        m_access.push_back(std::move(access));
        CSubAgent::Initialize(mib, u"KWALBench", u"KWAL bench", 1);
    }

    CSubAgentAccess* accessAt(std::size_t i) const { return i < m_access.size() ? m_access[i].get() : nullptr; }

private:
    kwal::test::FakeKwalReader* reader_;
};

struct Device {
    tvr::plat::testing::ScopedDeviceRoot root;
    tvr::bench::HubProcess hub{root.path()};
    kwal::test::FakeKwalReader reader;
    std::unique_ptr<BenchAgent> agent;
    std::string failure = hub.failure;

    Device() {
        if (!failure.empty()) return;
        for (std::uint8_t f : {0x40, 0x5A, 0x58, 0x59, 0x4C, 0x54, 0x47, 0x4F, 0x53}) reader.put(0x42, f, {1});
        reader.put(0x42, 0x50, {48});
        reader.put(0xFF, 0x45, {0});
        agent = std::make_unique<BenchAgent>(&reader);
        try {
            agent->Initialize(nullptr, nullptr, nullptr, 1);
        } catch (const tvr::plat::StructuredException&) {
            failure = "the sub-agent did not start";
            agent.reset();
        }
    }
};

Device& device() {
    static Device d;
    return d;
}

void getThroughHub(benchmark::State& state, const char16_t* oid) { tvr::bench::getThroughHub(state, device(), oid); }

// Code 39 settings of port 1: the reader's answer walked and formatted.
void BM_KwalGetThroughSnmpHub(benchmark::State& state) { getThroughHub(state, u"1.3.6.1.4.1.32473.15.3.3.1.1.3.1"); }
BENCHMARK(BM_KwalGetThroughSnmpHub)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The floor beside it: the index column of the same table (no reader call)
// and the master's own sysUpTime.0 (no sub-agent).
void BM_KwalIndexThroughSnmpHub(benchmark::State& state) { getThroughHub(state, u"1.3.6.1.4.1.32473.15.3.3.1.1.1.1"); }
BENCHMARK(BM_KwalIndexThroughSnmpHub)->Iterations(3000)->Unit(benchmark::kMicrosecond);
void BM_HubLocalGet(benchmark::State& state) { getThroughHub(state, u"1.3.6.1.2.1.1.3.0"); }
BENCHMARK(BM_HubLocalGet)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The object's handler alone, in this process.
void BM_KwalObjectInProcess(benchmark::State& state) {
    Device& d = device();
    if (d.agent == nullptr) {
        state.SkipWithError(d.failure.c_str());
        return;
    }
    CSubAgentAccess& access = *d.agent->accessAt(0);
    for (auto _ : state) {
        tvr_SnmpMsg msg(std::make_unique<tvr_SnmpRRPDU>());
        auto owned = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.4.1.32473.15.3.3.1.1.3.1"));
        tvr_SnmpVarBind* vb = owned.get();
        msg.getPDU()->addVarBind(std::move(owned));
        benchmark::DoNotOptimize(access.get(msg, *vb, *vb->getOID(), 1));
    }
}
BENCHMARK(BM_KwalObjectInProcess)->Unit(benchmark::kMicrosecond);

}  // namespace

TVR_BENCHMARK_MAIN()
