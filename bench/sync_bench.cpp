// Kernel-object speed across processes: how long from SetEvent in one
// process until the waiter in another returns, waiting on 2, 64 or 256
// handles. The waiter is this program again (--peer), started as a program
// of the install; each round trip is two set-to-wake hops.
#include "bench_main.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/process.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kBound = 10000;

std::u16string eventName(int i) { return u"bench_in_" + tvr::str::fromUtf8(std::to_string(i)); }

// The waiter: handle 0 stops it, the last one is the ping; the others stay
// quiet. Each ping is answered on "bench_out".
int runPeer(int count) {
    std::vector<HANDLE> in;
    for (int i = 0; i < count; ++i) in.push_back(OpenEventW(EVENT_ALL_ACCESS, FALSE, eventName(i).c_str()));
    HANDLE out = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"bench_out");
    if (out == nullptr || std::count(in.begin(), in.end(), nullptr) != 0) return 2;
    SetEvent(out);  // ready
    for (;;) {
        const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(count), in.data(), FALSE, kBound);
        if (r != WAIT_OBJECT_0 + static_cast<DWORD>(count - 1)) return r == WAIT_OBJECT_0 ? 0 : 3;
        SetEvent(out);
    }
}

void CrossProcessSetToWake(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    tvr::plat::testing::ScopedDeviceRoot root;
    std::vector<HANDLE> in;
    for (int i = 0; i < count; ++i) in.push_back(CreateEventW(nullptr, FALSE, FALSE, eventName(i).c_str()));
    HANDLE out = CreateEventW(nullptr, FALSE, FALSE, u"bench_out");
    std::u16string args = u"--peer " + tvr::str::fromUtf8(std::to_string(count));
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(u"sync_bench", args.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi) ||
        WaitForSingleObject(out, kBound) != WAIT_OBJECT_0) {
        state.SkipWithError("peer did not start");
        return;
    }
    std::vector<double> hops;
    hops.reserve(200000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        SetEvent(in.back());
        if (WaitForSingleObject(out, kBound) != WAIT_OBJECT_0) {
            state.SkipWithError("no answer");
            break;
        }
        const auto t1 = std::chrono::steady_clock::now();
        hops.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / 2);
    }
    SetEvent(in.front());
    WaitForSingleObject(pi.hProcess, kBound);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    for (HANDLE h : in) CloseHandle(h);
    CloseHandle(out);
    if (hops.empty()) return;
    std::sort(hops.begin(), hops.end());
    state.counters["median_us"] = hops[hops.size() / 2];
    state.counters["p99_us"] = hops[hops.size() * 99 / 100];
}
BENCHMARK(CrossProcessSetToWake)->Arg(2)->Arg(64)->Arg(256)->UseRealTime()->MinTime(1.0);

// Within one process: a wait that finds its object signaled.
void WaitOnSignaledEvent(benchmark::State& state) {
    HANDLE ev = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(ev, 0));
    CloseHandle(ev);
}
BENCHMARK(WaitOnSignaledEvent);

// What a time-out adds to a wait on host time that finds its object
// signaled (nothing: the device clock's mode is read only by a wait about to
// sleep, which CrossProcessSetToWake times). Waits without and with a
// time-out on a signaled event alternate in blocks; "ratio" is the time of
// one with a time-out over one without.
void HostTimeWaitWithTimeout(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    HANDLE ev = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    constexpr int kBlock = 1000;
    double untimedNs = 0, timedNs = 0;
    for (auto _ : state) {
        for (const DWORD timeout : {DWORD{0}, DWORD{1000}}) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(WaitForSingleObject(ev, timeout));
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
            (timeout == 0 ? untimedNs : timedNs) += ns / kBlock;
        }
    }
    CloseHandle(ev);
    const auto n = static_cast<double>(state.iterations());
    if (n == 0) return;
    state.counters["untimed_ns"] = untimedNs / n;
    state.counters["timed_ns"] = timedNs / n;
    state.counters["ratio"] = timedNs / untimedNs;
}
BENCHMARK(HostTimeWaitWithTimeout);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) return runPeer(std::atoi(argv[2]));
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
