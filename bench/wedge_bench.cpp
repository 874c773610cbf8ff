// Keyboard wedge: converting and typing one worst-case label (5420 bytes of
// page 1252) into the focus window, the focus window taking every input;
// and a label from the fake device handler through the real LabelBroker to
// the wedge's last keystroke (median and p99, target under 1 ms median).
#include "bench_main.h"
#include "VirtualWedge.h"

#include "IADCConnection.h"
#include "LabelBrokerProtocol.h"
#include "TVRComServer.h"
#include "comserver_bench.h"
#include "registry_values.h"

#include "tvr/platform/com.h"
#include "tvr/platform/clock.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/module.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void BM_TypeWorstCaseLabel(benchmark::State& state) {
    auto focus = tvr::win::FocusInput::claim();
    if (focus == nullptr) {
        state.SkipWithError("no focus window");
        return;
    }
    CVirtualWedgePort port;
    port.Init(nullptr, 1);
    // Printable bytes with a control byte every 60 (a glyph, no key press).
    std::string label;
    for (std::size_t i = 0; i < VW_LABEL_MAX; ++i) label += i % 60 == 59 ? '\x1D' : static_cast<char>('!' + i % 90);
    for (auto _ : state) {
        port.TypeLabel(reinterpret_cast<const BYTE*>(label.data()), label.size());
        while (focus->next(0)) {
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(label.size()));
}
BENCHMARK(BM_TypeWorstCaseLabel)->Unit(benchmark::kMicrosecond);

const std::u16string kDevice = u"Software\\Travenor\\ADCDevices\\Dev1";

// The servers registered, the fake handler on port 1 and the broker
// running, for as long as the object lives.
class BrokerWithFakeHandler {
public:
    BrokerWithFakeHandler() {
        bool registered = comServer_.registered();
        for (const char16_t* name : {u"TvrFakeDeviceHandler.dll", u"K7PKWALPH.dll"}) {
            HMODULE m = LoadLibraryW(name);
            auto reg = m != nullptr ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(m, "DllRegisterServer")) : nullptr;
            registered = registered && reg != nullptr && SUCCEEDED(reg());
            modules_.push_back(m);
        }
        using broker::test::setRegDword;
        using broker::test::setRegText;
        setRegText(kDevice, u"DH", u"Travenor.FakeDeviceHandler");
        setRegDword(kDevice, u"DeviceBufferSize", 8192);
        setRegDword(kDevice, u"Enum", 1);
        setRegDword(kDevice, u"FakeQuiet", 1);
        setRegText(u"Software\\Travenor\\ADCPorts\\1\\Devices", u"Dev1", u"COM1:");
        setRegText(u"Software\\Travenor\\ADCPorts\\1", u"CurrentDevice", u"Dev1");
        setRegDword(kLabelBrokerKey, kLabelBrokerTimeoutValue, 10000);
        if (!registered) return;
        process_ = std::make_unique<tvr::plat::testing::PeerProcess>(LABELBROKER_PROGRAM, std::vector<std::string>{});
        ready_ = waitPortEnabled();
    }
    ~BrokerWithFakeHandler() {
        if (process_ != nullptr) {
            ::kill(process_->pid(), SIGTERM);
            process_->wait(10000);
        }
        for (HMODULE m : modules_)
            if (m != nullptr) FreeLibrary(m);
    }
    bool ready() const { return ready_; }

private:
    // Until the broker's port table names port 1 enabled (bounded).
    static bool waitPortEnabled() {
        for (int waited = 0; waited < 10000; waited += 10) {
            IADCConnection* c = nullptr;
            DWORD port = 0, state = 0;
            bool enabled = false;
            if (SUCCEEDED(CoCreateInstance(CLSID_ADCConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                                           reinterpret_cast<void**>(&c)))) {
                enabled = c->Initialize() == S_OK && c->GetFirstPort(&port) == 0 && port == 1 &&
                          c->GetPortState(1, &state) == S_OK && state == PORT_ENABLED;
                c->Release();
            }
            if (enabled) return true;
            Sleep(10);
        }
        return false;
    }

    RegisteredComServer comServer_;
    std::vector<HMODULE> modules_;
    std::unique_ptr<tvr::plat::testing::PeerProcess> process_;
    bool ready_ = false;
};

// Per iteration one label: the time from the set of the event the fake
// handler's Read waits on to the arrival of the label's posted run (its
// last keystroke) at the focus window.
void BM_LabelFromHandlerToLastKeystroke(benchmark::State& state) {
    auto focus = tvr::win::FocusInput::claim();
    BrokerWithFakeHandler broker;
    if (focus == nullptr || !broker.ready()) {
        state.SkipWithError(focus == nullptr ? "no focus window" : "broker not ready");
        return;
    }
    CVirtualWedge wedge;
    wedge.StartVirtualWedge();
    if (wedge.ports().size() != 1) {
        state.SkipWithError("no wedge port");
        return;
    }
    HANDLE label = CreateEventW(nullptr, FALSE, FALSE, u"FakeDHLabel1");
    std::vector<double> latencies;
    bool ok = true;
    auto one = [&] {
        const auto fired = Clock::now();
        SetEvent(label);
        const auto in = focus->next(5000);
        if (!in || in->kind != tvr::win::KeyInput::Kind::Characters) return false;
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - fired).count());
        return true;
    };
    for (int i = 0; ok && i < 50; ++i) ok = one();  // warm-up: pools, first wakes
    latencies.clear();
    for (auto _ : state)
        if (ok && !one()) ok = false;
    CloseHandle(label);
    if (!ok || latencies.empty()) {
        state.SkipWithError("labels did not arrive");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}
BENCHMARK(BM_LabelFromHandlerToLastKeystroke)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        benchmark::RunSpecifiedBenchmarks();
        CoUninitialize();
        tvr::plat::testing::stopPlatformServer();
    }
    benchmark::Shutdown();
    return 0;
}
