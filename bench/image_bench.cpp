// Decode time per 640 x 480 grey frame: frames with a linear symbol across
// them and a frame without one, decoded by our image path and, on the same
// frames in the same run, by ZXing (linear formats), with the ratio of the
// two printed for each frame.
#include "frame_bench.h"
#include "image_frames.h"

#include <zint.h>

#include <string>
#include <vector>

namespace {

framebench::BenchFrame Named(const char* name, const qdx::testing::Frame& f) {
    return {name, f.pixels, f.width, f.height};
}

std::vector<framebench::BenchFrame> Frames() {
    std::vector<framebench::BenchFrame> f;
    auto runs = [](int symbology, const char* data) {
        auto r = scanline::ZintModuleRuns(symbology, data);
        if (r && r->size() % 2 == 0) r->pop_back();
        return r.value_or(scanline::ModuleRuns{});
    };
    qdx::testing::FrameOptions middle;
    middle.module = 2.0;
    middle.noise = 4.0;
    f.push_back(Named("code128_middle", qdx::testing::RenderFrame(runs(BARCODE_CODE128, "BENCH 0123456789"), middle)));
    qdx::testing::FrameOptions band = middle;
    band.top = 280;
    band.rows = 50;
    f.push_back(Named("code39_band", qdx::testing::RenderFrame(runs(BARCODE_CODE39, "BENCH39"), band)));
    qdx::testing::FrameOptions empty = middle;
    empty.rows = 0;
    f.push_back(Named("no_symbol", qdx::testing::RenderFrame(runs(BARCODE_CODE128, "X"), empty)));
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<framebench::BenchFrame> frames = Frames();
    return framebench::RunFrameBench(argc, argv, frames);
}
