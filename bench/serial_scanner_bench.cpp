// The serial scanner layer against the simulated K7P scanner and a serial
// device on a pseudo-terminal:
//  - enable to ready (open, autobaud, slave mode, end Maprola, line set)
//    with the scanner found at the first probe and at the eleventh fallback
//    candidate, beside the time the link's own waits add up to: each probe
//    that goes unanswered or is answered waits its probe time-out plus
//    1000 ms (100 bytes asked at 10 ms a byte), the counter "expected_ms";
//  - the wedge's read: from the last byte of a burst to Read returning the
//    label, beside the 100 ms gap that ends the read.
#include "bench_main.h"
#include "K7PProtocol.h"
#include "WedgeDh.h"

#include "tvr/platform/com.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/k7p_scanner.h"
#include "tvr/sim/serial_device.h"
#include "tvr/sim/scm.h"
#include "tvr/platform/device.h"
#include "tvr/platform/process.h"
#include "tvr/platform/testing/peer_process.h"

#include <signal.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr char16_t kPortKey[] = u"Software\\Travenor\\ADCPorts\\4";
constexpr char16_t kDeviceKey[] = u"Software\\Travenor\\ADCDevices\\K7P";

void createKeys() {
    for (const char16_t* key : {kPortKey, kDeviceKey}) {
        HKEY h = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
        RegCloseKey(h);
    }
}

// The waits of the probes up to the answering one (index into the
// configured setting followed by the 16 fallbacks).
double expectedMs(std::size_t answering) {
    double ms = k7p::ProbeTimeout(38400) + 1000;  // the configured setting (the default 38400)
    for (std::size_t i = 0; i < answering; ++i) ms += k7p::ProbeTimeout(k7p::kFallbackLines[i].baud) + 1000;
    return ms;
}

void enableToReady(benchmark::State& state) {
    const std::size_t candidate = static_cast<std::size_t>(state.range(0));  // 0: configured, n: fallback n
    createKeys();
    tvr::sim::SerialDevice device;
    device.publishAs(4);
    tvr::sim::K7PLine native{38400, 8, 0, 1};
    if (candidate > 0) {
        const k7p::Line& l = k7p::kFallbackLines[candidate - 1];
        native = {l.baud, BYTE(l.dataBits), BYTE(l.parity), BYTE(l.stopBits)};
    }
    tvr::sim::K7PScanner sim(device, {native, tvr::sim::K7PMode::Normal, "K7P"});
    for (auto _ : state) {
        k7p::CK7PProtocol link(u"COM4:", kDeviceKey, kPortKey);
        const DWORD status = link.OpenAndConfigure(false);
        state.PauseTiming();
        if (status != 0 || link.probesTried() != candidate + 1) state.SkipWithError("the scanner was not found");
        link.ClosePort(false);
        std::this_thread::sleep_for(50ms);  // the scanner sees the close
        state.ResumeTiming();
    }
    state.counters["expected_ms"] = expectedMs(candidate);
}
BENCHMARK(enableToReady)->Arg(0)->Arg(11)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void wedgeLastByteToRead(benchmark::State& state) {
    tvr::sim::SerialDevice device;
    device.publishAs(5);
    HMODULE module = LoadLibraryW(u"TapWedgeDH.dll");
    auto reg = module ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    if (reg == nullptr || reg() != S_OK) {
        state.SkipWithError("TapWedgeDH.dll cannot be registered");
        return;
    }
    IADCDevice* dh = nullptr;
    CoCreateInstance(wedge::CLSID_WedgeDh, nullptr, CLSCTX_INPROC_SERVER, IID_IADCDevice,
                     reinterpret_cast<void**>(&dh));
    if (dh == nullptr || dh->Initialize(5, 9, u"COM5:", kDeviceKey, u"Software\\Travenor\\ADCPorts\\5") != S_OK) {
        state.SkipWithError("no handler");
        return;
    }
    BYTE on[4] = {1, 0, 0, 0};
    if (dh->SetAttribute(1, TVR_DHATTR_DEVICE_ENABLE, on) != S_OK) {
        state.SkipWithError("enable failed (no SCM1:)");
        dh->Release();
        return;
    }
    std::vector<BYTE> buffer(1024);
    for (auto _ : state) {
        std::chrono::steady_clock::time_point sent;
        std::thread far([&] {
            std::this_thread::sleep_for(20ms);
            device.send("0123456789");
            sent = std::chrono::steady_clock::now();
        });
        WORD seq = 0;
        DWORD client = 0, dataClass = 0, bytes = 0;
        const HRESULT hr = dh->Read(&seq, &client, &dataClass, buffer.data(), DWORD(buffer.size()), &bytes);
        const auto done = std::chrono::steady_clock::now();
        far.join();
        if (hr != S_OK) state.SkipWithError("no label");
        state.SetIterationTime(std::chrono::duration<double>(done - sent).count());
    }
    state.counters["gap_ms"] = 100;
    BYTE off[4] = {};
    dh->SetAttribute(1, TVR_DHATTR_DEVICE_ENABLE, off);
    dh->Release();
}
BENCHMARK(wedgeLastByteToRead)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        // The simulated scan manager powers the wedge's port.
        tvr::sim::scm::writeDriverKey();
        HANDLE scm = ActivateDeviceEx(u"\\Drivers\\Travenor\\SCM", nullptr, 0, reinterpret_cast<void*>(1));
        benchmark::RunSpecifiedBenchmarks();
        if (scm != nullptr) DeactivateDevice(scm);
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
    }
    benchmark::Shutdown();
    return 0;
}
