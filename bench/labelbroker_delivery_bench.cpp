// Label delivery through the real LabelBroker: the fake handler on port 1
// gives one label each time its label event is set, and 1, 4 or 8 readers
// in this process (one thread each, with or without a grid that takes
// every label) read it. delivery: per iteration one label goes to every
// reader; the latency is from the set of the event the handler's Read
// waits on to the return of a client's Read (median and p99 over every
// reader's labels), and labels per second count labels read by all
// readers, one label in flight. deliveryBatches: eight labels in flight (a
// full batch), labels per second only.
#include "bench_main.h"
#include "IADCLabelBroker.h"
#include "TVRComServer.h"
#include "comserver_bench.h"
#include "registry_values.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/com.h"
#include "tvr/platform/module.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using broker::test::setRegDword;
using broker::test::setRegText;

const std::u16string kDevice = u"Software\\Travenor\\ADCDevices\\Dev1";

class Broker {
public:
    Broker() : process_(LABELBROKER_PROGRAM, {}) {
        for (int waited = 0; waited < 10000 && !ready_; waited += 5) {
            HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, u"TVRDSGenMBR");
            if (e != nullptr) {
                ready_ = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
                CloseHandle(e);
            }
            if (!ready_) Sleep(5);
        }
    }
    ~Broker() {
        ::kill(process_.pid(), SIGTERM);
        process_.wait(10000);
    }
    bool ready() const { return ready_; }

private:
    tvr::plat::testing::PeerProcess process_;
    bool ready_ = false;
};

std::unique_ptr<Broker> g_broker;

struct Shared {
    std::mutex lock;
    std::condition_variable done;
    Clock::time_point fired;
    std::uint64_t got = 0, target = 0;
    std::vector<double> latencies;  // microseconds
    std::atomic<bool> stop{false};
};

void readLoop(IADCLabelBroker* reader, Shared* s) {
    BYTE buffer[512];
    while (!s->stop.load()) {
        DWORD bytes = 0;
        if (FAILED(reader->Read(nullptr, buffer, sizeof(buffer), &bytes, 200))) continue;
        const auto now = Clock::now();
        std::lock_guard held(s->lock);
        s->latencies.push_back(std::chrono::duration<double, std::micro>(now - s->fired).count());
        if (++s->got == s->target) s->done.notify_one();
    }
}

// burst 1: one label in flight (latencies); burst 8: eight labels released
// at once on the handler's label semaphore, a full batch per reader.
void run(benchmark::State& state, int burst) {
    const int clients = static_cast<int>(state.range(0));
    const bool grid = state.range(1) != 0;
    // One broker for every run: the client classes of this process keep
    // their view of the broker (mailboxes, pools) between readers.
    if (g_broker == nullptr) g_broker = std::make_unique<Broker>();
    if (!g_broker->ready()) {
        state.SkipWithError("broker not ready");
        return;
    }
    std::vector<IADCLabelBroker*> readers;
    for (int c = 0; c < clients; ++c) {
        IADCLabelBroker* r = nullptr;
        if (FAILED(CoCreateInstance(CLSID_LabelBrokerAPI, nullptr, CLSCTX_INPROC_SERVER, IID_IADCLabelBroker,
                                    reinterpret_cast<void**>(&r))) ||
            r->Initialize(u"any", 2) != S_OK) {
            if (r != nullptr) r->Release();
            break;
        }
        if (grid) {
            const std::u16string all = u".*";
            r->SetAttribute(71, reinterpret_cast<const BYTE*>(all.c_str()), static_cast<DWORD>((all.size() + 1) * 2));
        }
        readers.push_back(r);
    }
    Shared shared;
    std::vector<std::thread> threads;
    if (static_cast<int>(readers.size()) == clients)
        for (IADCLabelBroker* r : readers) threads.emplace_back(readLoop, r, &shared);
    HANDLE label = CreateEventW(nullptr, FALSE, FALSE, u"FakeDHLabel1");
    HANDLE labels = CreateSemaphoreW(nullptr, 0, 1 << 20, u"FakeDHLabels1");
    auto one = [&]() {
        std::unique_lock held(shared.lock);
        shared.target += static_cast<std::uint64_t>(clients) * static_cast<std::uint64_t>(burst);
        shared.fired = Clock::now();
        if (burst == 1)
            SetEvent(label);
        else
            ReleaseSemaphore(labels, burst, nullptr);
        return shared.done.wait_for(held, std::chrono::seconds(5), [&] { return shared.got >= shared.target; });
    };
    bool ok = !threads.empty();
    for (int i = 0; ok && i < 50; ++i) ok = one();  // warm-up: pools, grids, first wakes
    {
        std::lock_guard held(shared.lock);
        shared.latencies.clear();
    }
    const auto start = Clock::now();
    for (auto _ : state)
        if (ok && !one()) ok = false;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    shared.stop = true;
    for (std::thread& t : threads) t.join();
    for (IADCLabelBroker* r : readers) r->Release();
    CloseHandle(label);
    CloseHandle(labels);
    if (!ok) {
        state.SkipWithError("labels did not arrive");
        return;
    }
    std::vector<double>& l = shared.latencies;
    std::sort(l.begin(), l.end());
    if (burst == 1) {
        state.counters["median_us"] = l[l.size() / 2];
        state.counters["p99_us"] = l[std::min(l.size() - 1, l.size() * 99 / 100)];
    }
    state.counters["labels/s"] = static_cast<double>(state.iterations()) * burst / seconds;
}

void delivery(benchmark::State& state) { run(state, 1); }
void deliveryBatches(benchmark::State& state) { run(state, 8); }

BENCHMARK(delivery)
    ->ArgNames({"clients", "grid"})
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(deliveryBatches)
    ->ArgNames({"clients", "grid"})
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    int status = 0;
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        RegisteredComServer comServer;
        bool registered = comServer.registered();
        std::vector<HMODULE> modules;
        for (const char16_t* name : {u"TvrFakeDeviceHandler.dll", u"RxMatch.dll", u"IAdcFilterGrid.dll"}) {
            HMODULE m = LoadLibraryW(name);
            auto reg = m != nullptr ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(m, "DllRegisterServer")) : nullptr;
            registered = registered && reg != nullptr && SUCCEEDED(reg());
            modules.push_back(m);
        }
        setRegText(kDevice, u"DH", u"Travenor.FakeDeviceHandler");
        setRegDword(kDevice, u"DeviceBufferSize", 256);
        setRegDword(kDevice, u"Enum", 1);
        setRegDword(kDevice, u"FakeQuiet", 1);
        // Readers without a grid ignore the device's grid class.
        setRegText(kDevice, u"Filter", u"Travenor.ADCDataGrids");
        setRegText(u"Software\\Travenor\\ADCPorts\\1\\Devices", u"Dev1", u"COM1:");
        setRegText(u"Software\\Travenor\\ADCPorts\\1", u"CurrentDevice", u"Dev1");
        if (!registered) {
            std::fputs("labelbroker_delivery_bench: servers not registered\n", stderr);
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        g_broker.reset();
        for (HMODULE m : modules)
            if (m != nullptr) FreeLibrary(m);
        CoUninitialize();
    }
    benchmark::Shutdown();
    return status;
}
