// Keyboard wedge: converting and typing one worst-case label (5420 bytes of
// page 1252) into the focus window, the focus window taking every input.
#include "VirtualWedge.h"

#include "tvr/platform/keyboard.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tvr::plat::testing::useShortServerGrace();
    {
        tvr::plat::testing::ScopedDeviceRoot root;
        benchmark::RunSpecifiedBenchmarks();
        tvr::plat::testing::stopPlatformServer();
    }
    benchmark::Shutdown();
    return 0;
}
