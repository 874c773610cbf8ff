// The windowing stand-in: SendMessageW within a thread, to another thread
// and to another process; PostMessageW + GetMessageW round trips between
// threads and processes; a key through the display service until the
// foreground window has handled it and gone idle. Each reports the median
// and p99 of its single operations (the targets: under 0.2 us, 20 us and
// 150 us median for the sends, under 1 ms median for key to idle). The
// screen: a key until the foreground sample window has repainted,
// published its surface and gone idle (under 3 ms median; key to idle
// without painting is its baseline), and captureScreen plus PNG encoding
// of a 240 x 320 screen (under 15 ms).
#include "bench_main.h"

#include "tvr/platform/keyboard.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/scoped_device_root.h"
#include "tvr/platform/window.h"
#include "tvr/platform/screen.h"
#include "tvr/win/png.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Samples {
    std::vector<double> us;
    void add(Clock::time_point a, Clock::time_point b) {
        us.push_back(std::chrono::duration<double, std::micro>(b - a).count());
    }
    void report(benchmark::State& state) {
        if (us.empty()) return;
        std::sort(us.begin(), us.end());
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
};

LRESULT echoProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER + 1) return static_cast<LRESULT>(wp + 1);
    if (m == WM_USER + 7) {
        PostMessageW(reinterpret_cast<HWND>(wp), WM_USER + 8, 0, lp);
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

HWND echoWindow() {
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = echoProc;
        c.lpszClassName = u"BenchEcho";
        return RegisterClassW(&c) != 0;
    }();
    (void)registered;
    return CreateWindowExW(0, u"BenchEcho", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// A window served by a thread of its own for as long as the object lives.
class WindowThread {
public:
    WindowThread() {
        thread_ = std::thread([this] {
            HWND w = echoWindow();
            window_ = w;
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
            DestroyWindow(w);
        });
        while (window_.load() == nullptr) std::this_thread::yield();
    }
    ~WindowThread() {
        PostMessageW(window_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND window() const { return window_; }

private:
    std::atomic<HWND> window_{nullptr};
    std::thread thread_;
};

// The windowed peer program; its hidden window and its process.
class Peer {
public:
    // Quiet: nobody reads what it would say of each message.
    Peer() : process_(WIN_PEER, {"--quiet", "1"}) {
        for (int i = 0; i < 20 && hidden_ == nullptr; ++i) {
            const std::string line = process_.line(10000);
            if (line.rfind("ready ", 0) == 0) {
                hidden_ = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(line.substr(6, 10), nullptr, 16)));
                shown_ = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(line.substr(17, 10), nullptr, 16)));
            }
        }
    }
    HWND hidden() const { return hidden_; }
    HWND shown() const { return shown_; }
    DWORD pid() const { return static_cast<DWORD>(process_.pid()); }

private:
    tvr::plat::testing::PeerProcess process_;
    HWND hidden_ = nullptr, shown_ = nullptr;
};

void BM_SendSameThread(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    HWND w = echoWindow();
    LRESULT sum = 0;
    for (auto _ : state) sum += SendMessageW(w, WM_USER + 1, 1, 0);
    benchmark::DoNotOptimize(sum);
    DestroyWindow(w);
}
BENCHMARK(BM_SendSameThread);

void BM_SendOtherThread(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    WindowThread other;
    Samples s;
    for (auto _ : state) {
        const auto a = Clock::now();
        benchmark::DoNotOptimize(SendMessageW(other.window(), WM_USER + 1, 1, 0));
        s.add(a, Clock::now());
    }
    s.report(state);
}
BENCHMARK(BM_SendOtherThread)->Unit(benchmark::kMicrosecond);

void BM_SendOtherProcess(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    Peer peer;
    if (peer.hidden() == nullptr) {
        state.SkipWithError("no peer");
        return;
    }
    Samples s;
    for (auto _ : state) {
        const auto a = Clock::now();
        benchmark::DoNotOptimize(SendMessageW(peer.hidden(), WM_USER + 5, 1, 2));
        s.add(a, Clock::now());
    }
    s.report(state);
}
BENCHMARK(BM_SendOtherProcess)->Unit(benchmark::kMicrosecond);

void roundTrips(benchmark::State& state, HWND target) {
    HWND back = echoWindow();
    Samples s;
    MSG m;
    for (auto _ : state) {
        const auto a = Clock::now();
        PostMessageW(target, WM_USER + 7, reinterpret_cast<WPARAM>(back), 0);
        while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != WM_USER + 8) DispatchMessageW(&m);
        s.add(a, Clock::now());
    }
    s.report(state);
    DestroyWindow(back);
}

void BM_PostRoundTripThreads(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    WindowThread other;
    roundTrips(state, other.window());
}
BENCHMARK(BM_PostRoundTripThreads)->Unit(benchmark::kMicrosecond);

void BM_PostRoundTripProcesses(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    Peer peer;
    if (peer.hidden() == nullptr) {
        state.SkipWithError("no peer");
        return;
    }
    roundTrips(state, peer.hidden());
}
BENCHMARK(BM_PostRoundTripProcesses)->Unit(benchmark::kMicrosecond);

// Down keys through the service, each until the foreground thread has
// taken it and gone idle.
Samples keysUntilIdle(benchmark::State& state) {
    tvr::win::KeyStep step;
    step.vk = VK_DOWN;
    Samples s;
    for (auto _ : state) {
        const auto a = Clock::now();
        const auto route = tvr::win::sendKeyStep(step);
        if (route.pid == 0 || !tvr::win::waitInputIdle(route.pid, route.tid, route.seq, 10000)) {
            state.SkipWithError("the key did not reach an idle window");
            break;
        }
        s.add(a, Clock::now());
    }
    return s;
}

// The peer's shown window is the foreground sample window: each key goes
// through the service to it, and the time runs until its thread is idle.
void BM_KeyToIdle(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    Peer peer;
    if (peer.shown() == nullptr || GetForegroundWindow() != peer.shown()) {
        state.SkipWithError("no foreground peer");
        return;
    }
    Samples s = keysUntilIdle(state);
    s.report(state);
}
BENCHMARK(BM_KeyToIdle)->Unit(benchmark::kMicrosecond);

// The sample painter filling the screen, foreground, its first picture up.
struct Painter {
    tvr::plat::testing::PeerProcess process{PAINT_PEER, {"--title", "Bench", "--rect", "0,0,240,320", "--quiet", "1"}};
    HWND window = nullptr;
    Painter() {
        const std::string line = process.line(20000);
        if (line.rfind("ready 0x", 0) == 0)
            window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(line.substr(6), nullptr, 16)));
        if (window != nullptr) tvr::win::waitInputIdle(static_cast<DWORD>(process.pid()), 0, 0, 20000);
    }
};

void BM_KeyToScreen(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    Painter painter;
    if (painter.window == nullptr || GetForegroundWindow() != painter.window) {
        state.SkipWithError("no foreground painter");
        return;
    }
    const auto before = tvr::win::captureScreen();
    Samples s = keysUntilIdle(state);
    // Each key changed the picture: the last one must be on the screen.
    const auto after = tvr::win::captureScreen();
    if (!before || !after || before->rgb == after->rgb) state.SkipWithError("the screen did not change");
    s.report(state);
}
BENCHMARK(BM_KeyToScreen)->Unit(benchmark::kMicrosecond);

void BM_CaptureAndPng(benchmark::State& state) {
    tvr::plat::testing::ScopedDeviceRoot root;
    Painter painter;
    if (painter.window == nullptr) {
        state.SkipWithError("no painter");
        return;
    }
    const std::string path = (root.path() / "bench.png").string();
    Samples s;
    for (auto _ : state) {
        const auto a = Clock::now();
        auto c = tvr::win::captureScreen();
        std::string error;
        if (!c || !tvr::win::writePng(path, tvr::win::Pixels{c->rgb.data(), c->width, c->height, c->width * 3}, &error)) {
            state.SkipWithError("no capture");
            break;
        }
        s.add(a, Clock::now());
    }
    s.report(state);
}
BENCHMARK(BM_CaptureAndPng)->Unit(benchmark::kMicrosecond);

}  // namespace

TVR_BENCHMARK_MAIN();
