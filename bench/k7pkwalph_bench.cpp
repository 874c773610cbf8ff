// The reader object K7PKWALPH. readAdded: IADC::Read over a label-broker
// client that answers at once with a 96 + 20-byte packet, beside that
// client's Read called directly (the difference is what the reader adds;
// target under 5 us). setCode39: a SetCode39 round trip through the real
// LabelBroker to the fake device handler (target under 1 ms median), beside
// a TriggerScanner round trip on the same road.
#include "bench_main.h"
#include "IADCLabelBroker.h"
#include "K7PKWALPH.h"
#include "comserver_bench.h"
#include "reader_object.h"
#include "registry_values.h"

#include "tvr/platform/com.h"
#include "tvr/platform/module.h"
#include "tvr/platform/clock.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using broker::test::setRegDword;
using broker::test::setRegText;

// A client whose Read copies one fixed packet.
class InstantClient final : public IADCLabelBroker {
public:
    // The packet is 116 bytes: a header of 96 zero bytes with two of them set, then 20 data bytes
    // of 'x'. Byte 4 holds 20, the same number as the data bytes.
    InstantClient() {
        packet_.assign(96 + 20, 'x');
        std::fill(packet_.begin(), packet_.begin() + 96, BYTE(0));
        packet_[4] = 20;
        packet_[52] = 1;
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are constants because the object is a global that no Release may delete. Callers
    // can add and drop references in any number.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Initialize(LPCWSTR, DWORD) override { return S_OK; }
    // Never waits and ignores the time-out, so the time measured is a size check and one copy. A
    // buffer under 116 bytes is refused before anything is written.
    HRESULT Read(void*, BYTE* buffer, DWORD size, DWORD* bytes, DWORD) override {
        if (size < packet_.size()) return LBAPI_E_BUFFER_SMALL;
        std::memcpy(buffer, packet_.data(), packet_.size());
        *bytes = DWORD(packet_.size());
        return S_OK;
    }
    HRESULT Write(const BYTE*, DWORD, BYTE*, DWORD, DWORD*, DWORD) override { return E_NOTIMPL; }
    // These calls report success without doing anything, and leave their output arguments
    // untouched.
    HRESULT CancelReadRequest(LONG, WORD*, DWORD*) override { return S_OK; }
    HRESULT SetAttribute(DWORD, const BYTE*, DWORD) override { return S_OK; }
    HRESULT QueryAttribute(DWORD, BYTE*, DWORD, DWORD*) override { return S_OK; }
    HRESULT QueryData(DWORD, DWORD*, WORD*, DWORD*) override { return S_OK; }

private:
    std::vector<BYTE> packet_;
};

// Shared by clientRead and by the readers that readAdded creates, so both measure the same Read.
InstantClient g_instant;

// Hands out the global without AddRef, which works only because its reference count is fixed.
HRESULT instantFactory(IADCLabelBroker** client) {
    *client = &g_instant;
    return S_OK;
}

// The baseline: its time taken from that of readAdded leaves the cost of the reader's own code.
void clientRead(benchmark::State& state) {
    BYTE buffer[256];
    DWORD n = 0;
    for (auto _ : state) {
        g_instant.Read(nullptr, buffer, sizeof(buffer), &n, 0);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(clientRead);

void readAdded(benchmark::State& state) {
    // The factory puts the instant client in place of a real one, so no broker process takes part.
    // Creation and Initialize stay outside the timed loop.
    IADC* reader = new k7p::ReaderOuter(nullptr, instantFactory);
    if (reader->Initialize(u"any", 1) != S_OK) state.SkipWithError("no reader");
    BYTE buffer[256];
    BYTE time[16];
    DWORD n = 0;
    for (auto _ : state) {
        reader->Read(buffer, sizeof(buffer), &n, time, 0);
        benchmark::DoNotOptimize(buffer);
    }
    reader->Release();
}
BENCHMARK(readAdded);

// Owns the LabelBroker process: the constructor starts it and polls for its ready event, the
// destructor ends it with SIGTERM and waits. A broker that does not become ready is not an
// exception; callers must ask ready().
class Broker {
public:
    Broker() : process_(LABELBROKER_PROGRAM, {}) {
        // Only the sleeps are counted: 10000 / 5 gives at most 2000 tries.
        for (int waited = 0; waited < 10000 && !ready_; waited += 5) {
            // The event is opened, not created, so a null handle just means that it does not exist
            // yet. The wait of 0 tests its state without blocking.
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

// A round trip of SetCode39 (kind 0) or of TriggerScanner (kind 1, a
// device request the handler answers without touching its KWAL store).
std::unique_ptr<Broker> g_broker;

// Each run creates its own reader but shares the broker, which is started by the first run. Every
// call is timed separately, because the median and the 99th percentile need the single times and
// not just their mean.
void roundTrip(benchmark::State& state, int kind) {
    // One broker for every run: the client classes of this process keep
    // their view of the broker between readers.
    if (g_broker == nullptr) g_broker = std::make_unique<Broker>();
    if (!g_broker->ready()) {
        state.SkipWithError("broker not ready");
        return;
    }
    IK7PConfig3* reader = nullptr;
    if (FAILED(CoCreateInstance(CLSID_KWALPH, nullptr, CLSCTX_INPROC_SERVER, IID_IK7PConfig3,
                                reinterpret_cast<void**>(&reader))) ||
        reader->Initialize(u"any", 1) != S_OK) {
        // The reader is null if creation failed, but must be released if only Initialize failed.
        if (reader != nullptr) reader->Release();
        state.SkipWithError("no reader");
        return;
    }
    std::vector<double> times;
    DWORD flip = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // flip alternates between 0 and 1, so the fifth argument of SetCode39 goes 1, 2, 1, 2 and
        // no call repeats the setting of the one before it.
        const HRESULT hr = kind == 0 ? reader->SetCode39(1, 0, 1, 1, 1 + flip, 20) : reader->TriggerScanner(flip);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (hr != S_OK) {
            char text[48];
            std::snprintf(text, sizeof(text), "round trip failed: 0x%08X", static_cast<unsigned>(hr));
            state.SkipWithError(text);
            break;
        }
        flip ^= 1;
    }
    reader->Release();
    // An empty list has no median, and size() - 1 would wrap around.
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        // With 2000 sorted times the median is element 1000, the upper of the two middle ones, and
        // p99 is element 1980.
        state.counters["median_us"] = times[times.size() / 2];
        state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
}
void setCode39(benchmark::State& state) { roundTrip(state, 0); }
void triggerScanner(benchmark::State& state) { roundTrip(state, 1); }
// A fixed count gives the percentiles of both benchmarks the same number of samples.
BENCHMARK(setCode39)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(triggerScanner)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The last part, Dev1, must match the name entered under the port's keys in main.
const std::u16string kDevice = u"Software\\Travenor\\ADCDevices\\Dev1";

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
        // Both libraries are loaded, but after a first failure no further DllRegisterServer is
        // called. A null handle is stored as well, hence the check before FreeLibrary.
        for (const char16_t* name : {u"TvrFakeDeviceHandler.dll", u"K7PKWALPH.dll"}) {
            HMODULE m = LoadLibraryW(name);
            auto reg = m != nullptr ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(m, "DllRegisterServer")) : nullptr;
            registered = registered && reg != nullptr && SUCCEEDED(reg());
            modules.push_back(m);
        }
        // The device and its port must be in the registry before the benchmarks run, since the
        // first roundTrip starts the broker process.
        setRegText(kDevice, u"DH", u"Travenor.FakeDeviceHandler");
        setRegDword(kDevice, u"DeviceBufferSize", 256);
        setRegDword(kDevice, u"Enum", 1);
        setRegDword(kDevice, u"FakeQuiet", 1);
        setRegText(u"Software\\Travenor\\ADCPorts\\1\\Devices", u"Dev1", u"COM1:");
        setRegText(u"Software\\Travenor\\ADCPorts\\1", u"CurrentDevice", u"Dev1");
        if (!registered) {
            std::fputs("k7pkwalph_bench: servers not registered\n", stderr);
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        // Stops the broker here instead of at program exit, while the device root and the loaded
        // modules still exist.
        g_broker.reset();
        for (HMODULE m : modules)
            if (m != nullptr) FreeLibrary(m);
        CoUninitialize();
    }
    benchmark::Shutdown();
    return status;
}
