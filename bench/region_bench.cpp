// Decode time per 640 x 480 grey frame where the region stage does the
// work: linear symbols turned away from the rows, a small symbol in printed
// clutter, and a frame of clutter alone; our image path against ZXing
// (linear formats) on the same frames in the same run. After the runs the
// ratio of our processor time to ZXing's is printed for each frame.
#include "engine/decode_entry.h"
#include "engine/decoder_interface.h"
#include "frame_render.h"

#include <benchmark/benchmark.h>
#include <zint.h>

#ifdef QDX_BENCH_ZXING
#include <ReadBarcode.h>
#endif

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using qdx::testing::render::Frame;
using qdx::testing::render::FrameOptions;
using qdx::testing::render::RenderSymbol;

struct NamedFrame {
    std::string name;
    Frame frame;
};

const std::vector<NamedFrame>& Frames() {
    static const std::vector<NamedFrame> frames = [] {
        std::vector<NamedFrame> f;
        for (int angle : {0, 15, 30, 45, 90}) {
            FrameOptions o;
            o.moduleSize = 2;
            o.angle = angle;
            o.barHeight = 25;
            o.blur = 0.8;
            o.noise = 2;
            f.push_back({"code128_rot" + std::to_string(angle), RenderSymbol(BARCODE_CODE128, "BENCH-0123", o)});
        }
        FrameOptions small;
        small.moduleSize = 1.5;
        small.angle = 30;
        small.barHeight = 30;
        small.blur = 0.6;
        small.noise = 2;
        small.clutter = true;
        f.push_back({"code128_small_clutter", RenderSymbol(BARCODE_CODE128, "TINY1", small)});
        FrameOptions none = small;
        none.moduleSize = 0.01;  // the symbol shrinks to nothing: clutter alone
        f.push_back({"clutter_only", RenderSymbol(BARCODE_CODE128, "X", none)});
        return f;
    }();
    return frames;
}

void OurDecoder(benchmark::State& state, std::size_t index) {
    static const bool initialised = [] {
        std::uint8_t matched = 0;
        return qdx::Initialize(nullptr, &matched) == 0;
    }();
    const NamedFrame& f = Frames()[index];
    RawDesc in{};
    in.pRawData = const_cast<std::uint8_t*>(f.frame.pixels.data());
    in.nWidth = static_cast<std::uint16_t>(f.frame.width);
    in.nHeight = static_cast<std::uint16_t>(f.frame.height);
    in.rawBufferFormat = qdx::kFormatGreyImage;
    std::vector<std::uint8_t> result(4096);
    const std::uint8_t restart = 0;
    // Every frame is decoded in full: the reread filter does not enter the timing.
    const DecodeOptions options{qdx::kModeNoRereadSuppression, nullptr, 0, nullptr};
    std::uint32_t labels = 0;
    for (auto _ : state) {
        qdx::DecodeBuffer(&in, result.data(), static_cast<std::uint32_t>(result.size()), nullptr, &restart, &options);
        labels += result[0];
        benchmark::DoNotOptimize(result.data());
    }
    if (!initialised) state.SkipWithError("decoder not initialised");
    state.counters["read_rate"] = static_cast<double>(labels) / static_cast<double>(state.iterations());
}

#ifdef QDX_BENCH_ZXING
void ZXingReader(benchmark::State& state, std::size_t index) {
    const NamedFrame& f = Frames()[index];
    const ZXing::ImageView view(f.frame.pixels.data(), f.frame.width, f.frame.height, ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::LinearCodes);
    std::uint32_t labels = 0;
    for (auto _ : state) {
        const ZXing::Result r = ZXing::ReadBarcode(view, hints);
        labels += r.isValid() ? 1 : 0;
        benchmark::DoNotOptimize(labels);
    }
    state.counters["read_rate"] = static_cast<double>(labels) / static_cast<double>(state.iterations());
}
#endif

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        for (const NamedFrame& f : Frames()) {
            const auto ours = times_.find("ours/" + f.name);
            const auto theirs = times_.find("zxing/" + f.name);
            if (ours == times_.end() || theirs == times_.end() || theirs->second <= 0) continue;
            std::printf("ratio ours/zxing %-22s %.3f\n", f.name.c_str(), ours->second / theirs->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    for (std::size_t i = 0; i < Frames().size(); ++i) {
        benchmark::RegisterBenchmark(("ours/" + Frames()[i].name).c_str(), OurDecoder, i)->Unit(benchmark::kMicrosecond);
#ifdef QDX_BENCH_ZXING
        benchmark::RegisterBenchmark(("zxing/" + Frames()[i].name).c_str(), ZXingReader, i)->Unit(benchmark::kMicrosecond);
#endif
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
