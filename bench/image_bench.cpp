// Decode time per 640 x 480 grey frame: frames with a linear symbol across
// them and a frame without one, decoded by our image path and, on the same
// frames in the same run, by ZXing (linear formats). After the runs the
// ratio of our time to ZXing's is printed for each frame (processor time,
// which a loaded machine disturbs less than wall time).
#include "engine/decode_entry.h"
#include "engine/decoder_interface.h"
#include "image_frames.h"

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

struct NamedFrame {
    const char* name;
    qdx::testing::Frame frame;
    bool symbol;
};

const std::vector<NamedFrame>& Frames() {
    static const std::vector<NamedFrame> frames = [] {
        std::vector<NamedFrame> f;
        auto runs = [](int symbology, const char* data) {
            auto r = scanline::ZintModuleRuns(symbology, data);
            if (r && r->size() % 2 == 0) r->pop_back();
            return r.value_or(scanline::ModuleRuns{});
        };
        qdx::testing::FrameOptions middle;
        middle.module = 2.0;
        middle.noise = 4.0;
        f.push_back({"code128_middle", qdx::testing::RenderFrame(runs(BARCODE_CODE128, "BENCH 0123456789"), middle), true});
        qdx::testing::FrameOptions band = middle;
        band.top = 280;
        band.rows = 50;
        f.push_back({"code39_band", qdx::testing::RenderFrame(runs(BARCODE_CODE39, "BENCH39"), band), true});
        qdx::testing::FrameOptions empty = middle;
        empty.rows = 0;
        f.push_back({"no_symbol", qdx::testing::RenderFrame(runs(BARCODE_CODE128, "X"), empty), false});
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

// Keeps each run's time per iteration, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        for (const NamedFrame& f : Frames()) {
            const auto ours = times_.find(std::string("ours/") + f.name);
            const auto theirs = times_.find(std::string("zxing/") + f.name);
            if (ours == times_.end() || theirs == times_.end() || theirs->second <= 0) continue;
            std::printf("ratio ours/zxing %-16s %.3f\n", f.name, ours->second / theirs->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    for (std::size_t i = 0; i < Frames().size(); ++i) {
        benchmark::RegisterBenchmark((std::string("ours/") + Frames()[i].name).c_str(), OurDecoder, i)
            ->Unit(benchmark::kMicrosecond);
#ifdef QDX_BENCH_ZXING
        benchmark::RegisterBenchmark((std::string("zxing/") + Frames()[i].name).c_str(), ZXingReader, i)
            ->Unit(benchmark::kMicrosecond);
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
