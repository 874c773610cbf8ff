// The label-broker client against lbstub in another process: a command
// round trip on the command mailbox (SetAttribute, one exchange), and
// labels from the stub's queue to Read, eight to a packet list.
#include "bench_main.h"
#include "IADCLabelBroker.h"
#include "comserver_bench.h"
#include "TVRComServer.h"

#include "tvr/platform/com_server.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures the label-broker client against a stub broker that each benchmark starts for itself and
// stops at its end. Stub owns that process, and open() gives a client connected to it, so the stub
// must be ready before open() is called. The client is released before the stub goes out of scope.
// main has to register the COM server first, or open() finds no class to create.
struct Stub {
    explicit Stub(std::vector<std::string> directives)
        : process(LBSTUB_PROGRAM, std::move(directives)), ready(process.line(10000) == "READY") {}
    ~Stub() {
        // Opens the named event, or creates it if it does not exist yet. It is a manual-reset
        // event and the handle is kept until the wait is over, so the signal cannot be lost in
        // between.
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"lbstub.stop");
        SetEvent(stop);
        process.wait(5000);
        CloseHandle(stop);
    }
    // Must stay declared before ready, whose initializer reads a line from this process.
    tvr::plat::testing::PeerProcess process;
    bool ready;
};

// Returns a reference the caller must release, or nullptr if creation or Initialize failed; in the
// second case the object is released here.
IADCLabelBroker* open() {
    IADCLabelBroker* broker = nullptr;
    if (FAILED(CoCreateInstance(CLSID_LabelBrokerAPI, nullptr, CLSCTX_INPROC_SERVER, IID_IADCLabelBroker,
                                reinterpret_cast<void**>(&broker))))
        return nullptr;
    if (broker->Initialize(u"any", 2) != S_OK) {
        broker->Release();
        return nullptr;
    }
    return broker;
}

void exchange(benchmark::State& state) {
    Stub stub({"quiet"});
    // A stub that did not report READY is treated like a failed open, so one check covers both.
    IADCLabelBroker* broker = stub.ready ? open() : nullptr;
    if (broker == nullptr) {
        state.SkipWithError("no stub broker");
        return;
    }
    const BYTE data[4] = {1, 2, 3, 4};
    for (auto _ : state)
        if (broker->SetAttribute(5, data, 4) != S_OK) {
            state.SkipWithError("exchange failed");
            break;
        }
    broker->Release();
}
BENCHMARK(exchange)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void labelToRead(benchmark::State& state) {
    // The benchmark argument becomes part of the directive: flood=40 in one run, flood=1000 in the
    // other.
    Stub stub({"quiet", "flood=" + std::to_string(state.range(0))});
    IADCLabelBroker* broker = stub.ready ? open() : nullptr;
    if (broker == nullptr) {
        state.SkipWithError("no stub broker");
        return;
    }
    // Allocated once, outside the timed loop.
    std::vector<BYTE> buffer(4096);
    for (auto _ : state) {
        DWORD read = 0;
        if (broker->Read(nullptr, buffer.data(), 4096, &read, 1000) != S_OK) {
            state.SkipWithError("read failed");
            break;
        }
    }
    // Each iteration reads once, so the iteration count is the label count. kIsRate divides it by
    // the measured time: 2000 reads in 0.5 s give 4000.
    state.counters["labels/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    broker->Release();
}
BENCHMARK(labelToRead)->ArgName("bytes")->Arg(40)->Arg(1000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    int status = 0;
    {
        // The block ends the registration and then the device root before Shutdown is called.
        tvr::plat::testing::ScopedDeviceRoot root;
        RegisteredComServer comServer;
        if (!comServer.registered()) {
            std::fputs("labelbroker_bench: TVRComServer not registered\n", stderr);
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
    }
    benchmark::Shutdown();
    return status;
}
