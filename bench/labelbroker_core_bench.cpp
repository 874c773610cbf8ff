// The label broker's machinery: events through plain and threaded machines,
// a SetEvent in another process to the subscriber's Notify (round trip:
// the peer answers a set of ours with a set of its own), and a LabelBroker
// start with five ports of fake handlers up to "TVRDSGenMBR".
#include "bench_main.h"
#include "HostThread.h"
#include "comserver_bench.h"
#include "registry_values.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

// Measures the state-machine core with Google Benchmark, from a bare Post up to a whole broker
// process becoming ready. The first three benchmarks share one pattern: a Counter machine counts
// what reaches its handler and, when given an event handle, signals it at a target count, so the
// benchmark thread can sleep until its work has been handled. The last one writes registry entries
// for five ports and times a child process until its named event is set. main registers the COM
// servers first, since the benchmarks run only if that succeeded.
const EventDescriptor kTick{1, u"TICK"};

int countingHandler(CHsm& m, DWORD e, HsmArg a);
const StateDescriptor kCounterTop{nullptr, countingHandler, nullptr, nullptr, nullptr, u"CounterTop"};
class Counter : public CHsm {
public:
    explicit Counter(bool threaded) : CHsm(&kCounterTop, false, u"Counter", 0x160, threaded) {}
    std::atomic<std::uint64_t> count{0};
    HANDLE done = nullptr;
    // Compared for equality, so it must be set ahead of count before the events are posted. Left
    // at 0 it matches nothing, as count is already 1 at the first compare.
    std::uint64_t target = 0;
};
int countingHandler(CHsm& m, DWORD, HsmArg) {
    Counter& c = static_cast<Counter&>(m);
    if (++c.count == c.target && c.done != nullptr) SetEvent(c.done);
    return 0;
}

void plainEvents(benchmark::State& state) {
    Counter c(false);
    {
        HsmLockGuard held;
        c.Start();
    }
    for (auto _ : state) {
        // Taken anew in each iteration, so the reported rate includes the cost of locking as well
        // as of Post.
        HsmLockGuard held;
        c.Post(&kTick, 0);
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    HsmShutdown();
}
BENCHMARK(plainEvents);

// Batches of 1000 events posted to a threaded machine that its host drains.
void threadedEvents(benchmark::State& state) {
    CHostThread host(u"Bench", 0x160);
    host.Start();
    Counter c(true);
    // Auto-reset and initially unset: each successful wait consumes the signal, so the next batch
    // starts with the event clear.
    c.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    {
        HsmLockGuard held;
        c.Start();
        c.Attach(&host, nullptr);
    }
    for (auto _ : state) {
        {
            HsmLockGuard held;
            // With count at 2000 the target becomes 3000, and the 1000th post of this batch sets
            // the event. Setting it after the posts could let count pass it unnoticed.
            c.target = c.count + 1000;
            for (int i = 0; i < 1000; ++i) c.Post(&kTick, 0);
        }
        WaitForSingleObject(c.done, 5000);
    }
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1000, benchmark::Counter::kIsRate);
    {
        HsmLockGuard held;
        host.Stop();
    }
    // Joined outside the lock, so a host thread that needs the lock to finish can get it. The
    // event is closed only afterwards, because the handler may still set it until then.
    host.Join();
    CloseHandle(c.done);
}
BENCHMARK(threadedEvents)->Unit(benchmark::kMicrosecond);

// Our SetEvent wakes the peer, whose SetEvent wakes the host thread, whose
// Notify posts to a plain machine.
void crossProcessNotify(benchmark::State& state) {
    tvr::plat::testing::PeerProcess peer(PEER_PROGRAM, {"pong:bench.go:bench.ping"});
    if (peer.line(5000) != "READY") {
        state.SkipWithError("no peer");
        return;
    }
    // The same name is in the peer's argument, so both processes open one event object.
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, u"bench.go");
    CHostThread host(u"Global", 0x160);
    Counter c(false);
    c.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CEventSubscriber ping(u"bench.ping", &c, &kTick);
    {
        HsmLockGuard held;
        c.Start();
        host.AddSubscriber(&ping);
    }
    host.Start();
    for (auto _ : state) {
        {
            HsmLockGuard held;
            c.target = c.count + 1;
        }
        SetEvent(go);
        // A timeout breaks out instead of returning, so the host, subscriber and handles below are
        // still cleaned up.
        if (WaitForSingleObject(c.done, 5000) != WAIT_OBJECT_0) {
            state.SkipWithError("no notify");
            break;
        }
    }
    {
        HsmLockGuard held;
        host.Stop();
    }
    host.Join();
    {
        HsmLockGuard held;
        // Done once the host thread has ended and while the host and the machine, both declared
        // earlier, still exist.
        ping.Unlink();
    }
    CloseHandle(go);
    CloseHandle(c.done);
    peer.wait(10000);
    HsmShutdown();
}
BENCHMARK(crossProcessNotify)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

using broker::test::setRegDword;
using broker::test::setRegText;

void brokerStart(benchmark::State& state) {
    for (int p = 1; p <= 5; ++p) {
        const std::u16string key = u"Dev" + tvr::str::fromUtf8(std::to_string(p));
        const std::u16string device = u"Software\\Travenor\\ADCDevices\\" + key;
        setRegText(device, u"DH", u"Travenor.FakeDeviceHandler");
        setRegDword(device, u"DeviceBufferSize", 256);
        setRegDword(device, u"Enum", static_cast<DWORD>(p));
        const std::u16string port = u"Software\\Travenor\\ADCPorts\\" + tvr::str::fromUtf8(std::to_string(p));
        setRegText(port + u"\\Devices", key.c_str(), u"COM1:");
        setRegText(port, u"CurrentDevice", key);
    }
    for (auto _ : state) {
        // Read before the process is created, so launching it counts towards the start time.
        const DWORD start = GetTickCount();
        tvr::plat::testing::PeerProcess broker(LABELBROKER_PROGRAM, {});
        bool ready = false;
        while (!ready && GetTickCount() - start < 10000) {
            // Null until the broker has created the event, hence the polling. Existing is not
            // enough: the wait below also needs it set.
            HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, u"TVRDSGenMBR");
            if (e != nullptr) {
                ready = WaitForSingleObject(e, 10000) == WAIT_OBJECT_0;
                CloseHandle(e);
            } else {
                Sleep(1);
            }
        }
        // Taken before the kill, so shutdown is not counted; 250 ticks are reported as 0.25
        // seconds.
        state.SetIterationTime((GetTickCount() - start) / 1000.0);
        ::kill(broker.pid(), SIGTERM);
        // A broker still running would keep its named event alive, and the next iteration could
        // find it already set.
        broker.wait(10000);
        if (!ready) {
            state.SkipWithError("broker not ready");
            break;
        }
    }
}
BENCHMARK(brokerStart)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A result of 0 or more is the exit status; a negative one means carry on.
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    int status = 0;
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        RegisteredComServer comServer;
        HMODULE fake = LoadLibraryW(u"TvrFakeDeviceHandler.dll");
        auto registerFake =
            fake != nullptr ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(fake, "DllRegisterServer")) : nullptr;
        if (!comServer.registered() || registerFake == nullptr || FAILED(registerFake())) {
            std::fputs("labelbroker_core_bench: servers not registered\n", stderr);
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        if (fake != nullptr) FreeLibrary(fake);
    }
    benchmark::Shutdown();
    return status;
}
