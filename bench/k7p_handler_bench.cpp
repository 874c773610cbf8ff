// K7PDeviceHandler against the simulated K7P scanner on a pseudo-terminal:
//  - the enable sequence (open, autobaud at the first probe, the fixed line,
//    code marks, ambles, identifier mode, 200 ms pause, replay, good-read
//    beep) with K7PDelay 0, beside the sum of its fixed waits: the link's
//    probe time-out plus 1000 ms and the 200 ms pause, the counter
//    "expected_ms";
//  - a label: from the scanner's last byte to Read returning the packet,
//    beside the 100 ms gap that ends the read.
#include "bench_main.h"
#include "IADCDevice.h"
#include "K7PProtocol.h"

#include "tvr/platform/com.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/k7p_scanner.h"
#include "tvr/sim/serial_device.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Measures a device handler against a scanner simulated in the same process. Each benchmark
// publishes a simulated serial device as port 4, attaches the scanner, and only then creates the
// handler, whose registry keys and COM registration createHandler prepares. One benchmark times
// switching the device on, the other the delay between a label's last byte and the return of Read.
// The keys live under the device root that main sets up, so nothing here may run before it.
constexpr char16_t kPortKey[] = u"Software\\Travenor\\ADCPorts\\4";
constexpr char16_t kDeviceKey[] = u"Software\\Travenor\\ADCDevices\\K7P";
constexpr char16_t kHandlerKey[] = u"Software\\Travenor\\DH\\K7PDeviceHandler";

// Creates the key if it is missing and opens it otherwise, so a second benchmark simply overwrites
// the same value.
void setDword(const char16_t* key, const char16_t* name, DWORD v) {
    HKEY h = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    RegCloseKey(h);
}

// {954FC31F-A081-11D4-81E7-00500462DFFE}
constexpr CLSID kClsid = {0x954FC31F, 0xA081, 0x11D4, {0x81, 0xE7, 0x00, 0x50, 0x04, 0x62, 0xDF, 0xFE}};

// Returns a reference the caller must release, or nullptr after marking the run as skipped, so a
// caller only has to return. The registry values are written first, before the handler object
// exists.
IADCDevice* createHandler(benchmark::State& state) {
    setDword(kHandlerKey, u"K7PMaxNumByte", 22);
    setDword(kHandlerKey, u"K7PDelay", 0);
    HKEY h = nullptr;
    // The port and device keys are only created, without values; their paths are handed to
    // Initialize below.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPortKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    RegCloseKey(h);
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDeviceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    RegCloseKey(h);
    HMODULE module = LoadLibraryW(u"K7PDeviceHandler.dll");
    auto reg = module ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    if (reg == nullptr || reg() != S_OK) {
        state.SkipWithError("K7PDeviceHandler.dll cannot be registered");
        return nullptr;
    }
    IADCDevice* dh = nullptr;
    CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCDevice, reinterpret_cast<void**>(&dh));
    // The port number 4 has to agree in four places: here, in COM4:, in the last part of kPortKey,
    // and in publishAs(4) in the benchmarks.
    if (dh == nullptr || dh->Initialize(4, 9, u"COM4:", kDeviceKey, kPortKey) != S_OK) {
        if (dh != nullptr) dh->Release();
        state.SkipWithError("no handler");
        return nullptr;
    }
    return dh;
}

HRESULT enable(IADCDevice* dh, BYTE on) {
    // The flag travels as four bytes with the first one significant: {1, 0, 0, 0} switches on, {0,
    // 0, 0, 0} switches off.
    BYTE v[4] = {on, 0, 0, 0};
    return dh->SetAttribute(1, TVR_DHATTR_DEVICE_ENABLE, v);
}

void enableSequence(benchmark::State& state) {
    tvr::sim::SerialDevice device;
    device.publishAs(4);
    tvr::sim::K7PScanner scanner(device, tvr::sim::K7PConfig{});
    IADCDevice* dh = createHandler(state);
    if (dh == nullptr) return;
    for (auto _ : state) {
        if (enable(dh, 1) != S_OK) state.SkipWithError("enable failed");
        // Switching off again and the 50 ms rest are not timed, yet they are needed so that each
        // iteration starts from a disabled device.
        state.PauseTiming();
        enable(dh, 0);
        std::this_thread::sleep_for(50ms);
        state.ResumeTiming();
    }
    state.counters["expected_ms"] = k7p::ProbeTimeout(38400) + 1000 + 200;
    dh->Release();
}
// The fixed waits alone come to more than 1200 ms an iteration, so the count is held at three.
// Real time is used because waiting costs hardly any CPU time.
BENCHMARK(enableSequence)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void lastByteToRead(benchmark::State& state) {
    tvr::sim::SerialDevice device;
    device.publishAs(4);
    tvr::sim::K7PScanner scanner(device, tvr::sim::K7PConfig{});
    IADCDevice* dh = createHandler(state);
    if (dh == nullptr) return;
    if (enable(dh, 1) != S_OK) {
        state.SkipWithError("enable failed");
        dh->Release();
        return;
    }
    std::vector<BYTE> buffer(1024);
    for (auto _ : state) {
        // Written by the sending thread and read only after join, which makes the access well
        // ordered without a lock.
        std::chrono::steady_clock::time_point sent;
        std::thread far([&] {
            // Gives this thread time to enter Read before the label is sent.
            std::this_thread::sleep_for(20ms);
            scanner.sendLabel(tvr::sim::K7PLabel{"", "]A0", "0123456789", "", 0ms});
            sent = std::chrono::steady_clock::now();
        });
        WORD seq = 0;
        DWORD client = 0, dataClass = 0, bytes = 0;
        const HRESULT hr = dh->Read(&seq, &client, &dataClass, buffer.data(), DWORD(buffer.size()), &bytes);
        // Taken before the join, so that ending the thread does not count. If Read returns 103 ms
        // after the last byte, the iteration time is 0.103 s, to be held against gap_ms = 100.
        const auto done = std::chrono::steady_clock::now();
        far.join();
        if (hr != S_OK) state.SkipWithError("no label");
        state.SetIterationTime(std::chrono::duration<double>(done - sent).count());
    }
    state.counters["gap_ms"] = 100;
    enable(dh, 0);
    dh->Release();
}
// Manual time keeps the thread start and the 20 ms head start out of the result.
BENCHMARK(lastByteToRead)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
