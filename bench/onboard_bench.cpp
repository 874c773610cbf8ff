// OnboardDecodeDH over the test stream driver in the device host: from a
// record queued in the driver to Read returning its packet (target under
// 50 us median), and a {40 81} configuration label with its 255 read-backs
// before the next label (target under 50 ms). Besides the times of the
// repetitions (means over their iterations, so the slow tail of a loaded
// machine is in them), each reports the median of its single iterations
// (median_us, median_ms).
#include "bench_main.h"
#include "IADCDevice.h"
#include "OnboardDecodeDH.h"
#include "TVREventLog.h"

#include "tvr/platform/com.h"
#include "tvr/platform/com_server.h"
#include "tvr/platform/device.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Times the decode handler from a queued record to the packet it returns. Main registers the
// handler, activates the test driver, enables the handler and opens a control handle to the same
// device. The benchmarks then queue records through g_control and fetch packets through g_handler,
// so both globals must be set before they run and stay valid until they end. Each pass also keeps
// its own time, so that a median can stand beside the library's mean.
constexpr DWORD kQueueRecord = 0x8101F000;  // the test driver's own control code

IADCDevice* g_handler = nullptr;
HANDLE g_control = INVALID_HANDLE_VALUE;

// Lays out one driver record: a 12-byte header, the data, then 16 zero bytes. The length goes into
// the single byte r[8], so data must stay under 256 bytes. "]A0BENCHMARK01" has 14 characters,
// which gives a 42-byte record with r[8] = 14.
std::vector<BYTE> record(DWORD kind, const std::string& data) {
    std::vector<BYTE> r(12 + data.size() + 16, 0);
    r[3] = kind == 3 ? 0 : 3;
    r[4] = BYTE(kind);
    r[8] = BYTE(data.size());
    std::copy(data.begin(), data.end(), r.begin() + 12);
    return r;
}

bool queue(std::vector<BYTE>& r) {
    DWORD got = 0;
    return DeviceIoControl(g_control, kQueueRecord, r.data(), DWORD(r.size()), nullptr, 0, &got, nullptr) != FALSE;
}

// Sorts the caller's vector in place and takes the element at size / 2, which for an even count is
// the upper of the two middle values (index 2 of 4). Empty input, as when the first pass already
// failed, gives 0.
double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool readOne(std::vector<BYTE>& buffer) {
    WORD seq = 0;
    DWORD client = 0, dataClass = 0, bytes = 0;
    return g_handler->Read(&seq, &client, &dataClass, buffer.data(), DWORD(buffer.size()), &bytes) == S_OK;
}

void recordToPacket(benchmark::State& state) {
    std::vector<BYTE> r = record(1, "]A0BENCHMARK01"), buffer(1024);
    std::vector<double> times;
    for (auto _ : state) {
        if (!queue(r)) {
            state.SkipWithError("queue failed");
            break;
        }
        // The clock starts once the queue call has returned, so the cost of that call stays out of
        // the time.
        const auto start = std::chrono::steady_clock::now();
        if (!readOne(buffer)) {
            state.SkipWithError("no packet");
            break;
        }
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(t);
        times.push_back(t * 1e6);
    }
    state.counters["median_us"] = median(times);
}
BENCHMARK(recordToPacket)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void configurationLabel4081(benchmark::State& state) {
    // The explicit length 4 keeps the two zero bytes; built from the bare literal, the string
    // would end after two bytes.
    std::vector<BYTE> config = record(3, std::string("\x40\x81\x00\x00", 4)), label = record(1, "]A0AFTER"),
                      buffer(1024);
    std::vector<double> times;
    for (auto _ : state) {
        if (!queue(config) || !queue(label)) {
            state.SkipWithError("queue failed");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        // Two records go in but one packet is taken out per pass. That stays in step only while
        // the configuration record yields no packet of its own.
        if (!readOne(buffer)) {
            state.SkipWithError("no packet");
            break;
        }
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(t);
        times.push_back(t * 1e3);
    }
    state.counters["median_ms"] = median(times);
}
BENCHMARK(configurationLabel4081)->UseManualTime()->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void setString(const char16_t* key, const char16_t* name, const std::u16string& v) {
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    // The byte count takes in the terminating null: u"IMD" is stored as (3 + 1) * 2 = 8 bytes.
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
    RegCloseKey(k);
}

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvr::plat::testing::useShortServerGrace();
    int status = 0;
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        TVRSetEventFilter(EVTLOG_FILTER_VERSION, nullptr, 0, 0, nullptr, 0);
        HMODULE module = LoadLibraryW(u"OnboardDecodeDH.dll");
        auto reg = module != nullptr ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"))
                                     : nullptr;
        // The driver's values have to be in the registry before ActivateDeviceEx is given their
        // key.
        setString(u"Drivers\\Travenor\\IMD", u"Dll", u"TvrHdiTestDriver.dll");
        setString(u"Drivers\\Travenor\\IMD", u"Prefix", u"IMD");
        setString(u"Software\\Travenor\\ADCDevices\\Imager", u"Unused", u"");
        HANDLE activation = ActivateDeviceEx(u"Drivers\\Travenor\\IMD", nullptr, 0, nullptr);
        // The order of these tests matters: DllRegisterServer has to run before CoCreateInstance
        // can find the class, and a null reg ends the chain before it is called.
        if (reg == nullptr || reg() != S_OK || activation == nullptr ||
            CoCreateInstance(onboard::CLSID_OnboardDecodeDH, nullptr, CLSCTX_INPROC_SERVER, IID_IADCDevice,
                             reinterpret_cast<void**>(&g_handler)) != S_OK) {
            std::fputs("onboard_bench: the handler or the test driver is not there\n", stderr);
            status = 1;
        } else {
            const BYTE on[4] = {1, 0, 0, 0};
            g_handler->Initialize(1, 1, u"IMD1:", u"Software\\Travenor\\ADCDevices\\Imager",
                                  u"Software\\Travenor\\ADCPorts\\1");
            g_control = CreateFileW(u"IMD1:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (g_handler->SetAttribute(1, TVR_DHATTR_DEVICE_ENABLE, on) != S_OK || g_control == INVALID_HANDLE_VALUE) {
                std::fputs("onboard_bench: the handler does not enable\n", stderr);
                status = 1;
            } else {
                benchmark::RunSpecifiedBenchmarks();
            }
            const BYTE off[4] = {0, 0, 0, 0};
            // Reached also when enabling failed, hence the check of g_control on the next line.
            g_handler->SetAttribute(2, TVR_DHATTR_DEVICE_ENABLE, off);
            if (g_control != INVALID_HANDLE_VALUE) CloseHandle(g_control);
            g_handler->Release();
        }
        if (activation != nullptr) DeactivateDevice(activation);
        // The device host is killed and waited for inside this block, so that it is gone before
        // root is destroyed.
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        if (module != nullptr) FreeLibrary(module);
    }
    benchmark::Shutdown();
    return status;
}
