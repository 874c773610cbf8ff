// Decode time per scan line of the main decoder: a 20-character Code 39
// symbol (both directions) and a line of the same length without a symbol.
#include "bench_main.h"
#include "qdx/decoder_interface.h"
#include "qdx/exports.h"
#include "scanline_bench.h"

#include <benchmark/benchmark.h>
#include <zint.h>

#include <cstdint>
#include <vector>

namespace {

void initialise() {
    std::uint8_t matched = 0;
    ::Initialize(nullptr, &matched);
    // Every read is reported: the reread filter does not enter the timing.
}

void decodeLine(benchmark::State& state, std::vector<std::uint16_t> line, std::uint32_t expectedStatus) {
    initialise();
    std::vector<std::uint16_t> work = line;
    RawDesc in{};
    in.pRawData = work.data();
    in.nWidth = static_cast<std::uint16_t>(work.size());
    in.nHeight = 1;
    in.rawBufferFormat = qdx::kFormatElementWidths;
    std::vector<std::uint8_t> result(512);
    const std::uint8_t restart = 0;
    const DecodeOptions options{qdx::kModeNoRereadSuppression, nullptr, 0, nullptr};
    for (auto _ : state) {
        ::DecodeBuffer(&in, result.data(), static_cast<std::uint32_t>(result.size()), nullptr, &restart, &options);
        benchmark::DoNotOptimize(result.data());
    }
    if (result[4] != expectedStatus) state.SkipWithError("unexpected decode status");
    state.SetItemsProcessed(state.iterations());
    state.counters["elements"] = static_cast<double>(line.size());
}

std::vector<std::uint16_t> code39Line(bool reversed) {
    const auto runs = scanline::ZintModuleRuns(BARCODE_CODE39, "CODE39-BENCH-2026-01");
    scanline::LineOptions o;
    o.reversed = reversed;
    o.jitter = 0.1;
    return runs ? scanline::MakeLine(*runs, o) : std::vector<std::uint16_t>{};
}

void BM_Code39Forward(benchmark::State& state) { decodeLine(state, code39Line(false), qdx::kStatusLabel); }
void BM_Code39Reversed(benchmark::State& state) { decodeLine(state, code39Line(true), qdx::kStatusLabel); }

void BM_NoSymbol(benchmark::State& state) {
    // Random widths with wide elements among them, so that the scan passes
    // find margin candidates and the decoders try them.
    decodeLine(state, scanline::RandomLine(7, code39Line(false).size(), 120), qdx::kStatusNothing);
}

}  // namespace

BENCHMARK(BM_Code39Forward);
BENCHMARK(BM_Code39Reversed);
BENCHMARK(BM_NoSymbol);
TVR_BENCHMARK_MAIN()
