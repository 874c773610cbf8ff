// Shared frame benchmark: a grey frame decoded by our image path and, on the
// same frame in the same run, by ZXing (the frame's formats: QR Code, those
// it names, by default the linear ones and PDF417); after the runs the
// ratio of our processor time to ZXing's is printed for each frame
// (processor time, which a loaded machine disturbs less than wall time).
#pragma once

#include "bench_main.h"
#include "qdx/decoder_interface.h"
#include "qdx/exports.h"

#include <benchmark/benchmark.h>

#ifdef QDX_BENCH_ZXING
#include <ReadBarcode.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace framebench {

struct BenchFrame {
    std::string name;
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    bool qr = false;  // a QR Code frame: QR switched on (KWAL), ZXing told QR Code
    // ZXing's formats for the frame ("DataMatrix", ...); empty: the linear
    // formats and PDF417.
    std::string zxingFormats;
};

// Switches QR Code on or off by its KWAL write (off by default).
inline void SwitchQr(bool on) {
    const std::uint8_t write[] = {0x55, 0x40, static_cast<std::uint8_t>(on ? 1 : 0)};
    std::uint8_t reply[16];
    std::uint32_t replyBytes = 0;
    ::SetupWrite(write, sizeof write, reply, sizeof reply, &replyBytes);
}

inline RawDesc FrameDesc(const BenchFrame& f) {
    RawDesc in{};
    in.pRawData = const_cast<std::uint8_t*>(f.pixels.data());
    in.nWidth = static_cast<std::uint16_t>(f.width);
    in.nHeight = static_cast<std::uint16_t>(f.height);
    in.rawBufferFormat = qdx::kFormatGreyImage;
    return in;
}

// Every frame is decoded in full: the reread filter does not enter the timing.
inline void DecodeFrame(const RawDesc& in, std::vector<std::uint8_t>& result) {
    const std::uint8_t restart = 0;
    const DecodeOptions options{qdx::kModeNoRereadSuppression, nullptr, 0, nullptr};
    ::DecodeBuffer(&in, result.data(), static_cast<std::uint32_t>(result.size()), nullptr, &restart, &options);
}

inline void OurDecoder(benchmark::State& state, const BenchFrame* f) {
    static const bool initialised = [] {
        std::uint8_t matched = 0;
        return ::Initialize(nullptr, &matched) == 0;
    }();
    const RawDesc in = FrameDesc(*f);
    std::vector<std::uint8_t> result(4096);
    std::uint32_t labels = 0;
    SwitchQr(f->qr);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DecodeFrame(in, result);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        labels += result[0];
        benchmark::DoNotOptimize(result.data());
    }
    SwitchQr(false);
    if (!initialised) state.SkipWithError("decoder not initialised");
    state.counters["read_rate"] = static_cast<double>(labels) / static_cast<double>(state.iterations());
    // The median and the 99th percentile of the frame times, in ms.
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        state.counters["p50_ms"] = times[times.size() / 2];
        state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
}

#ifdef QDX_BENCH_ZXING
inline void ZXingReader(benchmark::State& state, const BenchFrame* f) {
    const ZXing::ImageView view(f->pixels.data(), f->width, f->height, ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(f->qr                     ? ZXing::BarcodeFormat::QRCode
                     : f->zxingFormats.empty() ? ZXing::BarcodeFormat::LinearCodes | ZXing::BarcodeFormat::PDF417
                                               : ZXing::BarcodeFormatsFromString(f->zxingFormats));
    std::uint32_t labels = 0;
    for (auto _ : state) {
        const ZXing::Result r = ZXing::ReadBarcode(view, hints);
        labels += r.isValid() ? 1 : 0;
        benchmark::DoNotOptimize(labels);
    }
    state.counters["read_rate"] = static_cast<double>(labels) / static_cast<double>(state.iterations());
}
#endif

// Keeps each run's time per iteration, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(const std::vector<BenchFrame>& frames) : frames_(frames) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        for (const BenchFrame& f : frames_) {
            const auto ours = times_.find("ours/" + f.name);
            const auto theirs = times_.find("zxing/" + f.name);
            if (ours == times_.end() || theirs == times_.end() || theirs->second <= 0) continue;
            std::printf("ratio ours/zxing %-22s %.3f\n", f.name.c_str(), ours->second / theirs->second);
        }
    }

private:
    const std::vector<BenchFrame>& frames_;
    std::map<std::string, double> times_;
};

// Registers both readers for every frame, runs them and prints the ratios.
inline int RunFrameBench(int argc, char** argv, const std::vector<BenchFrame>& frames) {
    for (const BenchFrame& f : frames) {
        benchmark::RegisterBenchmark(("ours/" + f.name).c_str(), OurDecoder, &f)->Unit(benchmark::kMicrosecond);
#ifdef QDX_BENCH_ZXING
        benchmark::RegisterBenchmark(("zxing/" + f.name).c_str(), ZXingReader, &f)->Unit(benchmark::kMicrosecond);
#endif
    }
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    RatioReporter reporter(frames);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace framebench
