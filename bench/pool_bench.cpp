// Shared buffer pools: allocate, write, read and release of 256-byte and
// 8 KB buffers, alone and with three other processes working the same
// pool (tvr_pool_peer stress) so that the pool mutex is contended.
#include "bench_main.h"
#include "TVRComServer.h"
#include "comserver_bench.h"

#include "tvr/platform/com_server.h"
#include "tvr/platform/module.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Measures one full buffer cycle on a pool that main creates once and all runs of the benchmark
// share through this pointer. Main registers the COM server, gets the service from it and the pool
// from the service, then gives them back in the opposite order. The pointer is valid only while
// the benchmarks run.
IBufferPool* g_pool = nullptr;

void cycle(benchmark::State& state) {
    const auto size = static_cast<DWORD>(state.range(0));
    std::vector<BYTE> data(size, 0x5A), out(size);
    std::vector<std::unique_ptr<tvr::plat::testing::PeerProcess>> peers;
    // The peers are started before the timed loop, so their start-up is not in the figures. The
    // library may call this function several times while it settles the iteration count, and each
    // call starts and kills its own peers.
    for (int i = 0; i < state.range(1); ++i)
        peers.push_back(std::make_unique<tvr::plat::testing::PeerProcess>(
            POOL_PEER_PROGRAM, std::vector<std::string>{"stress", "0", "600000", std::to_string(i + 1)}));
    for (auto _ : state) {
        DWORD handle = 0, read = 0;
        // The calls stop at the first that fails. Releasing the buffer in each pass keeps the pool
        // from running out over many iterations.
        if (g_pool->AllocateBuffer(size, &handle, 1000) != S_OK || g_pool->WriteBuffer(handle, data.data(), size) != S_OK ||
            g_pool->ReadBuffer(out.data(), size, handle, &read) != S_OK || g_pool->ReleaseBuffer(handle) != S_OK) {
            state.SkipWithError("pool operation failed");
            break;
        }
    }
    // Also reached after a failed pass, since the loop is left by break and not by return.
    for (auto& p : peers) p->kill();
}
BENCHMARK(cycle)
    ->ArgNames({"bytes", "others"})
    ->Args({256, 0})
    ->Args({8192, 0})
    ->Args({256, 3})
    ->Args({8192, 3})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    int status = 0;
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        RegisteredComServer server;
        IBufferService* service = nullptr;
        // If registration fails, the rest is skipped and service stays null, which is why it is
        // tested before its release below.
        if (!server.registered() ||
            FAILED(CoCreateInstance(CLSID_BufferService, nullptr, CLSCTX_INPROC_SERVER, IID_IBufferService,
                                    reinterpret_cast<void**>(&service))) ||
            service->Initialize(0) != S_OK || service->CreateBufferPool(512, 256, &g_pool, nullptr, 0, 0) != S_OK) {
            std::fputs("pool_bench: no buffer pool\n", stderr);
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
            g_pool->Release();
        }
        if (service != nullptr) service->Release();
    }
    benchmark::Shutdown();
    return status;
}
