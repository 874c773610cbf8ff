// The imager driver through the device host on the simulated imager in
// fast pace: trigger pull to label at a reader in this process (another
// process than the driver's), a full-frame TVR_HDI_GET_IMAGE, and the
// frames the driver captures and decodes per second while a read runs,
// beside the frames per second qdxdecode decodes of the same frame.
//
// A TVR_HDI_GET_IMAGE call waits for the next frame the decode thread
// finishes (frames go straight back to capture when no client waits), so
// its time is the frame interval; the client's CPU time per call is the
// cost of the call itself.
#include "bench_main.h"
#include "HdiLabelRecord.h"
#include "TvrHdi.h"
#include "frame_render.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/hardware.h"

#include <benchmark/benchmark.h>
#include <zint.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tvr::hdi;
using Bytes = std::vector<std::uint8_t>;

std::string Bin(const char* tool) { return std::string(TVR_BENCH_BUILD_DIR) + "/bin/" + tool; }

int Tool(const char* tool, const std::vector<std::string>& args) {
    tvr::plat::testing::PeerProcess p(Bin(tool), args, {std::string("TVR_INSTALL_DIR=") + TVR_BENCH_BUILD_DIR});
    return p.started() ? p.wait(20000) : -1;
}

// The Code 128 frame the benchmarks show, as a PGM file.
bool WriteBenchFrame(const std::string& path) {
    qdx::testing::render::FrameOptions o;
    const auto f = qdx::testing::render::RenderSymbol(BARCODE_CODE128, "BENCH-128", o);
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << f.width << ' ' << f.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(f.pixels.data()), static_cast<std::streamsize>(f.pixels.size()));
    return !f.pixels.empty() && static_cast<bool>(out);
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A device root with the imager up and a Code 128 frame shown.
class Imager {
public:
    Imager() {
        ::setenv("TVR_INSTALL_DIR", TVR_BENCH_BUILD_DIR, 1);
        tvr::plat::testing::useShortServerGrace();
        ok_ = Tool("regtool", {"import", std::string(TVR_BENCH_BUILD_DIR) + "/rom/KVZ.REG"}) == 0 &&
              Tool("simctl", {"init", "imager"}) == 0 && Tool("simctl", {"pace", "fast"}) == 0;
        const std::string path = (tvr::sim::simDir() / "bench.pgm").string();
        ok_ = ok_ && WriteBenchFrame(path) && Tool("simctl", {"imager", "show", path}) == 0;
        activation_ = ActivateDevice(u"Drivers\\Travenor\\IMD", 0);
        h_ = CreateFileW(u"IMD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ok_ = ok_ && activation_ && h_ != INVALID_HANDLE_VALUE;
        Sleep(1500);  // the first open brings the imager up
    }
    ~Imager() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        if (activation_) DeactivateDevice(activation_);
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        tvr::plat::testing::stopPlatformServer();
    }
    bool ok() const { return ok_; }
    bool Io(DWORD code, const Bytes& in, Bytes& out, DWORD* got = nullptr) {
        DWORD n = 0;
        const bool r = DeviceIoControl(h_, code, in.empty() ? nullptr : const_cast<std::uint8_t*>(in.data()),
                                       static_cast<DWORD>(in.size()), out.empty() ? nullptr : out.data(),
                                       static_cast<DWORD>(out.size()), &n, nullptr) != FALSE;
        if (got) *got = n;
        return r;
    }
    HANDLE handle() const { return h_; }

private:
    tvr::plat::testing::ScopedDeviceRoot root_;
    bool ok_ = false;
    HANDLE activation_ = nullptr;
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

void BM_TriggerPullToLabel(benchmark::State& state) {
    Imager im;
    if (!im.ok()) {
        state.SkipWithError("imager not up");
        return;
    }
    Bytes none, buffer(6000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        im.Io(TVR_HDI_SOFT_TRIGGER_ON, {}, none);
        DWORD n = 0;
        if (!ReadFile(im.handle(), buffer.data(), 6000, &n, nullptr) || n == 0) {
            state.SkipWithError("no label");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        im.Io(TVR_HDI_SOFT_TRIGGER_OFF, {}, none);
        Sleep(60);  // back in IDLE
    }
}
BENCHMARK(BM_TriggerPullToLabel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_GetImageFullFrame(benchmark::State& state) {
    Imager im;
    Bytes none;
    if (!im.ok() || !im.Io(TVR_HDI_START_IMAGE_CAPTURE, {}, none)) {
        state.SkipWithError("imager not up");
        return;
    }
    Bytes image(28 + 640 * 480);
    PutU32(image.data(), 32);
    PutU32(image.data() + 24, 640 * 480);
    const double cpu = CpuSeconds();
    for (auto _ : state) {
        DWORD got = 0;
        if (!im.Io(TVR_HDI_GET_IMAGE, {0}, image, &got) || got != 640 * 480 + 31) {
            state.SkipWithError("no image");
            break;
        }
    }
    state.counters["client_cpu_ms"] =
        benchmark::Counter((CpuSeconds() - cpu) * 1000 / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
    im.Io(TVR_HDI_STOP_IMAGE_CAPTURE, {}, none);
    state.SetBytesProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_GetImageFullFrame)->Unit(benchmark::kMillisecond);

std::uint64_t FramesDelivered() {
    const auto text = tvr::sim::hw::HardwareClient::counters();
    if (!text) return 0;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("frames delivered ", 0) == 0) return std::strtoull(line.c_str() + 17, nullptr, 10);
    return 0;
}

// Frames decoded per second while a read runs (scanner mode 0 keeps
// reading after each good read) and a client reads the labels on a handle
// of its own (one that stops reading stops the capture once the label
// pool is full). Each frame the decode thread has finished goes to a
// waiting TVR_HDI_GET_IMAGE (subsampled by 4 here), so the images a client
// that keeps asking receives count the decoded frames; the frames the sim
// moved into frame memory count every capture, also the discarded ones.
void BM_DecodedFramesPerSecond(benchmark::State& state) {
    Imager im;
    Bytes none;
    if (!im.ok() || !im.Io(TVR_HDI_SET_SCANNER_MODE, {}, none)) {
        state.SkipWithError("imager not up");
        return;
    }
    HANDLE reading = CreateFileW(u"IMD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::atomic<unsigned> labels{0};
    std::thread reader([&] {
        Bytes buffer(6000);
        DWORD n = 0;
        while (reading != INVALID_HANDLE_VALUE && ReadFile(reading, buffer.data(), 6000, &n, nullptr) && n > 0) ++labels;
    });
    im.Io(TVR_HDI_SOFT_TRIGGER_ON, {}, none);
    Sleep(200);
    Bytes image(28 + 160 * 120);
    PutU32(image.data(), 32);
    PutU32(image.data() + 24, 160 * 120);
    std::uint64_t decoded = 0;
    const unsigned labelsBefore = labels;
    const std::uint64_t before = FramesDelivered();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < until) {
            DWORD got = 0;
            if (im.Io(TVR_HDI_GET_IMAGE, {2}, image, &got) && got > 0) ++decoded;
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t frames = FramesDelivered() - before;
    im.Io(TVR_HDI_SOFT_TRIGGER_OFF, {}, none);
    if (reading != INVALID_HANDLE_VALUE) CloseHandle(reading);  // ends the reader's read
    reader.join();
    state.counters["decoded_frames_per_s"] = static_cast<double>(decoded) / s;
    state.counters["captured_frames_per_s"] = static_cast<double>(frames) / s;
    state.counters["labels_per_s"] = static_cast<double>(labels - labelsBefore) / s;
}
BENCHMARK(BM_DecodedFramesPerSecond)->Iterations(20)->Unit(benchmark::kMillisecond);

// qdxdecode on the same frame: one run decoding it 200 times (one decoder
// call each), so that the program's start counts little.
void BM_QdxdecodeFramesPerSecond(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    const std::string path = (root.path() / "bench.pgm").string();
    if (!WriteBenchFrame(path)) {
        state.SkipWithError("no frame");
        return;
    }
    constexpr int kFrames = 200;
    const std::vector<std::string> args(kFrames, path);
    double frames = 0, seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tvr::plat::testing::PeerProcess p(Bin("qdxdecode"), args,
                                          {std::string("TVR_INSTALL_DIR=") + TVR_BENCH_BUILD_DIR});
        const std::string out = p.readAll(60000);
        if (p.wait(5000) != 0 || out.find("BENCH-128") == std::string::npos) {
            state.SkipWithError("qdxdecode did not read the frame");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        frames += kFrames;
    }
    tvr::plat::testing::stopPlatformServer();
    state.counters["frames_per_s"] = seconds > 0 ? frames / seconds : 0;
}
BENCHMARK(BM_QdxdecodeFramesPerSecond)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

TVR_BENCHMARK_MAIN()
