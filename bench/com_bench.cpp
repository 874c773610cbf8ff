// COM: CoCreateInstance by ProgID and by class id of a class whose module
// is already loaded (registry lookups and the factory), and one AddRef with
// its Release.
#include "bench_main.h"
#include "TVRComServer.h"
#include "comserver_bench.h"

#include "tvr/platform/com_server.h"
#include "tvr/platform/module.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// The pass times three things: the ProgID lookup, the creation and the final Release. Subtracting
// createByClsid's figure leaves the cost of the ProgID lookup alone.
void createByProgId(benchmark::State& state) {
    for (auto _ : state) {
        CLSID clsid{};
        IConfigProperty* object = nullptr;
        if (FAILED(CLSIDFromProgID(u"Travenor.ConfigProperty", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigProperty,
                                    reinterpret_cast<void**>(&object)))) {
            // SkipWithError only marks the run as failed. The break is what leaves the loop,
            // before the null object could be released.
            state.SkipWithError("creation failed");
            break;
        }
        object->Release();
    }
}
BENCHMARK(createByProgId)->Repetitions(5)->Unit(benchmark::kMicrosecond);

void createByClsid(benchmark::State& state) {
    for (auto _ : state) {
        IConfigProperty* object = nullptr;
        if (FAILED(CoCreateInstance(CLSID_ConfigProperty, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigProperty,
                                    reinterpret_cast<void**>(&object)))) {
            state.SkipWithError("creation failed");
            break;
        }
        object->Release();
    }
}
BENCHMARK(createByClsid)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// Set by main before the benchmarks run and released after them. addRefRelease uses it without a
// null check, so main must not run the benchmarks when this creation failed.
IConfigProperty* g_held = nullptr;

void addRefRelease(benchmark::State& state) {
    for (auto _ : state) {
        // AddRef comes first, so the count stays above main's own reference and Release never
        // destroys the object here.
        g_held->AddRef();
        benchmark::DoNotOptimize(g_held->Release());
    }
}
BENCHMARK(addRefRelease)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    int status = 0;
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        // Declared after root, so it is destroyed first and the module is unloaded while the
        // device root still exists.
        RegisteredComServer server;
        // The object held keeps the module loaded through every run.
        if (!server.registered() ||
            FAILED(CoCreateInstance(CLSID_ConfigProperty, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigProperty,
                                    reinterpret_cast<void**>(&g_held)))) {
            std::fputs("com_bench: TVRComServer cannot be registered\n", stderr);
            // Recorded instead of returned at once, so that the scope unwinds and Shutdown still
            // runs.
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
            // Must precede the end of the scope: server's destructor frees the library that holds
            // this object's code.
            g_held->Release();
        }
    }
    benchmark::Shutdown();
    return status;
}
