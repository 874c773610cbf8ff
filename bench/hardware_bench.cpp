// The simulated scan-engine hardware: a register write through the
// accessor, whole frames through the driver rig in fast pace (in-process
// and through the test driver in a device host), and the VSync
// period and jitter in real-time pace (reported as counters).
#include "bench_main.h"
#include "bench_rig.h"
#include "machine.h"
#include "test_driver_codes.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/ddk.h"
#include "tvr/platform/device.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/device_state.h"

#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

using namespace tvr::sim::hw;

// Merges the given values into the stored state, leaving other keys as they are, then has this
// process's machine reload. Callers run it after creating their device root and before opening the
// rig.
void useSettings(const tvr::sim::StateMap& values) {
    tvr::sim::updateState([&](tvr::sim::StateMap& m) {
        for (const auto& [k, v] : values) m[k] = v;
    });
    machine().reload();
}

// The root is declared before the rig and so outlives it, on the early return too, as locals are
// destroyed in reverse order.
void BM_RegisterWrite(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    hwtest::Rig rig;
    if (!rig.open()) {
        state.SkipWithError("rig");
        return;
    }
    DWORD v = 0;
    // The increment comes before the mask, so the written value changes once in 2048 writes: v =
    // 2047 still gives 0, v = 2048 gives 0x0800.
    for (auto _ : state) rig.setFpga(0x200, ++v & 0x7800);
}
BENCHMARK(BM_RegisterWrite);

void BM_FastFrames(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    useSettings({{kPace, "fast"}, {kFpgaVersion, "13"}});
    hwtest::Rig rig;
    if (!rig.open()) {
        state.SkipWithError("rig");
        return;
    }
    for (auto _ : state) {
        const auto r = rig.capture(480, 640);
        if (!r.endInterrupt) state.SkipWithError("no end interrupt");
    }
    // kIsRate divides the count by the elapsed time, which is wall time under UseRealTime: 500
    // frames in 2 s show as 250.
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FastFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the test driver THW1: in a device host, the frames
// kept in the host as a driver keeps them (100 per control call).
void BM_FastFramesInHost(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    // There is no machine().reload() as in useSettings, because these frames run in the device
    // host and not on this process's machine.
    tvr::sim::updateState([](tvr::sim::StateMap& m) {
        m[kPace] = "fast";
        m[kFpgaVersion] = "13";
    });
    if (!writeDriverKey(u"Drivers\\Travenor\\THW", u"THWDriver.dll", u"THW")) {
        state.SkipWithError("registry");
        return;
    }
    HANDLE activation = ActivateDevice(u"Drivers\\Travenor\\THW", 0);
    // A failed activation also ends as INVALID_HANDLE_VALUE, so the one test below covers both
    // failures and short-circuits before any control call.
    HANDLE dev = activation == nullptr ? INVALID_HANDLE_VALUE
                                       : CreateFileW(u"THW1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                     OPEN_EXISTING, 0, nullptr);
    if (dev == INVALID_HANDLE_VALUE ||
        !DeviceIoControl(dev, hwtest::codes::kOpen, nullptr, 0, nullptr, 0, nullptr, nullptr)) {
        state.SkipWithError("test driver");
    } else {
        DWORD count = 100, good = 0;
        for (auto _ : state) {
            if (!DeviceIoControl(dev, hwtest::codes::kRunFrames, &count, 4, &good, 4, nullptr, nullptr) ||
                good != count)
                state.SkipWithError("capture");
        }
        // An iteration is one control call of 100 frames, hence the factor: 5 iterations count as
        // 500 frames, while the reported time stays per call.
        state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                            benchmark::Counter::kIsRate);
    }
    if (dev != INVALID_HANDLE_VALUE) CloseHandle(dev);
    if (activation != nullptr) DeactivateDevice(activation);
    // The check on pid matters because kill() with 0 or a negative number signals whole process
    // groups.
    if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
        ::kill(pid, SIGKILL);
        tvr::plat::testing::waitProcessGone(pid);
    }
    tvr::plat::testing::stopPlatformServer();
}
BENCHMARK(BM_FastFramesInHost)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten seconds of VSyncs in real-time pace, acknowledged as a driver does.
void BM_RealTimeVsync(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    useSettings({{kPace, "realtime"}});
    hwtest::Rig rig;
    if (!rig.open()) {
        state.SkipWithError("rig");
        return;
    }
    for (auto _ : state) {
        std::vector<double> at;
        rig.setFpga(0x000, 0x20);  // powered, scan enabled, no capture
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            // The timeout lets the loop look at its ten-second limit even when no interrupt comes.
            // A missed VSync adds no timestamp and so shows up as one long period.
            if (WaitForSingleObject(rig.fpgaEvent(), 200) != WAIT_OBJECT_0) continue;
            // The time is taken before the acknowledgement, which keeps the cost of that out of
            // this timestamp.
            at.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            rig.setFpga(0x600, 0xF000);
            InterruptDone(28);
        }
        rig.setFpga(0x000, 0x10);
        double worst = 0, sum = 0;
        for (std::size_t i = 1; i < at.size(); ++i) {
            const double d = at[i] - at[i - 1];
            sum += d;
            // Jitter is the largest distance from the nominal kFrameMs, not from the measured
            // mean: periods 2 ms over and 3 ms under give 3.
            worst = std::max(worst, std::abs(d - kFrameMs));
        }
        // n timestamps enclose n - 1 periods: 0, 20 and 40 ms give 1000 * 2 / 40 = 50 frames per
        // second. The size check also keeps back() and front() off an empty vector.
        state.counters["frames_per_s"] = at.size() > 1 ? 1000.0 * (at.size() - 1) / (at.back() - at.front()) : 0;
        state.counters["mean_period_ms"] = at.size() > 1 ? sum / (at.size() - 1) : 0;
        state.counters["max_jitter_ms"] = worst;
    }
}
// One iteration is fixed because the counters are assigned inside the loop, where a second pass
// would overwrite the first.
BENCHMARK(BM_RealTimeVsync)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

TVR_BENCHMARK_MAIN()
