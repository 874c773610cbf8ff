// IPC channel class: a 1 KB message to a client process (tvr_ipc_peer
// echo) and its answer back, one round trip per iteration.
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
#include <vector>

namespace {

// Times one Write and one Read on an IPC channel whose other end is a separate echo process. The
// channel set is created first, then the peer is started, and the accepted channel is stored in
// g_channel before the benchmarks run, since roundTrip relies on it being set. Every later step is
// reached only when the one before it succeeded; a failed step leaves exit status 1.
IIPCChannel* g_channel = nullptr;

void roundTrip(benchmark::State& state) {
    std::vector<BYTE> data(1024, 0x5A), out(1024);
    for (auto _ : state) {
        DWORD read = 0;
        // The answer must come back whole: a Read that succeeds with fewer than 1024 bytes counts
        // as a failed round trip too.
        if (g_channel->Write(data.data(), 1024, 5000) != S_OK ||
            g_channel->Read(out.data(), 1024, &read, 5000) != S_OK || read != 1024) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
}
BENCHMARK(roundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    // Declared outside the block so that it survives it; the registration and the device root are
    // torn down, in that order, before Shutdown.
    int status = 0;
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        RegisteredComServer comServer;
        IIPCServer* server = nullptr;
        DWORD number = 0;
        if (!comServer.registered() ||
            FAILED(CoCreateInstance(CLSID_IPC, nullptr, CLSCTX_INPROC_SERVER, IID_IIPCServer,
                                    reinterpret_cast<void**>(&server))) ||
            server->Create(u"BENCH", 1, 1024, 1024) != S_OK) {
            std::fputs("ipc_channel_bench: no channel set\n", stderr);
            status = 1;
        } else {
            tvr::plat::testing::PeerProcess echo(IPC_PEER_PROGRAM, {"echo", "BENCH"});
            if (server->Accept(&g_channel, &number) != IPC_S_ACCEPTED) {
                std::fputs("ipc_channel_bench: no client\n", stderr);
                status = 1;
            } else {
                benchmark::RunSpecifiedBenchmarks();
                // The write side is closed before the wait for the echo process. The second Accept
                // gets its own pointer, so g_channel is not overwritten.
                g_channel->CloseWrite();
                IIPCChannel* closed = nullptr;
                server->Accept(&closed, &number);
                echo.wait();
            }
        }
        // Reached on each path: server is null if creation failed, but set if only Create failed.
        if (server != nullptr) server->Release();
    }
    benchmark::Shutdown();
    return status;
}
