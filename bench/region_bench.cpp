// Decode time per 640 x 480 grey frame where the region stage does the
// work: linear symbols turned away from the rows, a small symbol in printed
// clutter, and a frame of clutter alone; our image path against ZXing
// (linear formats) on the same frames in the same run, with the ratio of
// the two printed for each frame.
#include "frame_bench.h"
#include "frame_render.h"

#include <zint.h>

#include <string>
#include <vector>

namespace {

using qdx::testing::render::Frame;
using qdx::testing::render::FrameOptions;
using qdx::testing::render::RenderSymbol;

framebench::BenchFrame Named(const std::string& name, const Frame& f) { return {name, f.pixels, f.width, f.height, false, {}}; }

std::vector<framebench::BenchFrame> Frames() {
    std::vector<framebench::BenchFrame> f;
    for (int angle : {0, 15, 30, 45, 90}) {
        FrameOptions o;
        o.moduleSize = 2;
        o.angle = angle;
        o.barHeight = 25;
        o.blur = 0.8;
        o.noise = 2;
        f.push_back(Named("code128_rot" + std::to_string(angle), RenderSymbol(BARCODE_CODE128, "BENCH-0123", o)));
    }
    FrameOptions small;
    small.moduleSize = 1.5;
    small.angle = 30;
    small.barHeight = 30;
    small.blur = 0.6;
    small.noise = 2;
    small.clutter = true;
    f.push_back(Named("code128_small_clutter", RenderSymbol(BARCODE_CODE128, "TINY1", small)));
    FrameOptions none = small;
    none.moduleSize = 0.01;  // the symbol shrinks to nothing: clutter alone
    f.push_back(Named("clutter_only", RenderSymbol(BARCODE_CODE128, "X", none)));
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<framebench::BenchFrame> frames = Frames();
    return framebench::RunFrameBench(argc, argv, frames);
}
