// The event log's two hot paths in a fresh device root: an append that the
// filter accepts (event and text records) and a call the filter drops.
#include "bench_main.h"
#include "TVREventLog.h"

#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

namespace {

struct Fixture {
    tvr::plat::testing::ScopedDeviceRoot root;
    Fixture() { TVRGetQueueSize(); }  // sets the log up outside the timings
    ~Fixture() { tvr::plat::testing::stopPlatformServer(); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_AcceptedEvent(benchmark::State& state) {
    fixture();
    DWORD n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(TVRLogEvent(0xC3EB0001, ++n, 0));
}
BENCHMARK(BM_AcceptedEvent)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_AcceptedEvent)->Threads(4)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_AcceptedText(benchmark::State& state) {
    fixture();
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(TVRLogString(0xC3EB0002, "ScanEngine %d: status 0x%08X", ++n, 0x1234u));
}
BENCHMARK(BM_AcceptedText)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_FilteredOutEvent(benchmark::State& state) {
    fixture();
    for (auto _ : state) benchmark::DoNotOptimize(TVRLogEvent(0x43EB0001, 1, 2));
}
BENCHMARK(BM_FilteredOutEvent)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_FilteredOutText(benchmark::State& state) {
    fixture();
    for (auto _ : state) benchmark::DoNotOptimize(TVRLogString(0x43EB0001, "IADCDevice %08X.Read entry", 1u));
}
BENCHMARK(BM_FilteredOutText)->Repetitions(5)->DisplayAggregatesOnly(true);

}  // namespace

TVR_BENCHMARK_MAIN()
