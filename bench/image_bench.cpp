// Decode time per 640 x 480 grey frame: frames with a linear symbol across
// them, PDF417 frames read row after row, a PDF417 whose lower rows are
// covered so that every follow-up of the line search runs to its bound,
// a frame without a symbol, Data Matrix frames and a frame of tiles full of
// L-shaped corners, decoded by our image path and, on the same frames in
// the same run, by ZXing (the frame's formats), with the ratio of the two
// printed for each frame. QR Code frames (one symbol, and a page tiled with
// symbols that fills the finder, pair and candidate caps) with QR switched
// on, beside ZXing told QR Code; the median and 99th percentile frame times
// are counters. Also the signature capture of a 212 x 72 box beside a
// decoded label.
// Maxicode frames (zint's hexagons upright, turned and small, beside ZXing
// on the upright ones) and a frame tiled with rings that fills the Maxicode
// candidate list.
#include "frame_bench.h"
#include "frame_render.h"
#include "image_frames.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

framebench::BenchFrame Named(const char* name, const qdx::testing::Frame& f) {
    return {name, f.pixels, f.width, f.height, false, {}};
}

// 640 x 480 paper tiled with version 1 QR symbols of 2 pixels a module
// (12 x 9 of them, 324 finders): the finder list hands on 299 centres,
// the grouping stops at 300 pairs and 195 candidates.
framebench::BenchFrame TiledQrPage() {
    framebench::BenchFrame page{"qr_tiled_page", std::vector<std::uint8_t>(640 * 480, 210), 640, 480, true, {}};
    zint_symbol* s = ZBarcode_Create();
    s->symbology = BARCODE_QRCODE;
    s->option_2 = 1;
    const std::string data = "TILE";
    if (ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) < 5) {
        for (int ty = 0; ty < 9; ++ty)
            for (int tx = 0; tx < 12; ++tx)
                for (int r = 0; r < s->rows; ++r)
                    for (int c = 0; c < s->width; ++c)
                        if ((s->encoded_data[r][c >> 3] >> (c & 7)) & 1)
                            for (int k = 0; k < 4; ++k) {
                                const int x = 4 + tx * 52 + 2 * c + (k & 1), y = 4 + ty * 52 + 2 * r + (k >> 1);
                                page.pixels[static_cast<std::size_t>(y) * 640 + x] = 40;
                            }
    }
    ZBarcode_Delete(s);
    return page;
}

// A zint Maxicode (its raster at scale 2, hexagons and bullseye) turned by
// `angle` degrees about the frame's centre, `module` pixels a module
// column, ink 40 on paper 200, with noise.
framebench::BenchFrame MaxicodeFrame(const char* name, const char* data, double module, double angle) {
    framebench::BenchFrame f{name, std::vector<std::uint8_t>(640 * 480, 200), 640, 480, false, "MaxiCode"};
    std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> s(ZBarcode_Create(), ZBarcode_Delete);
    s->symbology = BARCODE_MAXICODE;
    s->scale = 2;
    if (ZBarcode_Encode_and_Buffer(s.get(), reinterpret_cast<const unsigned char*>(data), static_cast<int>(std::strlen(data)), 0) >=
        ZINT_ERROR)
        return f;
    const int bw = s->bitmap_width, bh = s->bitmap_height;
    const double perPixel = bw / 30.0 / module, c = std::cos(angle * M_PI / 180), sn = std::sin(angle * M_PI / 180);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const double dx = x - 320.0, dy = y - 240.0;
            const int u = static_cast<int>(std::lround((dx * c + dy * sn) * perPixel + bw / 2.0));
            const int v = static_cast<int>(std::lround((-dx * sn + dy * c) * perPixel + bh / 2.0));
            if (u < 0 || v < 0 || u >= bw || v >= bh) continue;
            if (s->bitmap[3 * (static_cast<std::size_t>(v) * bw + u)] < 128) f.pixels[static_cast<std::size_t>(y) * 640 + x] = 40;
        }
    qdx::testing::render::Frame noisy{f.width, f.height, f.pixels, {}};
    qdx::testing::render::AddNoise(noisy, 4, 7);
    f.pixels = noisy.pixels;
    return f;
}

std::vector<framebench::BenchFrame> MaxicodeFrames() {
    std::vector<framebench::BenchFrame> f;
    f.push_back(MaxicodeFrame("maxicode_upright", "MAXICODE BENCH 0123456789", 8, 0));
    f.push_back(MaxicodeFrame("maxicode_small", "MAXICODE BENCH 0123456789", 5.5, 0));
    f.push_back(MaxicodeFrame("maxicode_turned_50", "MAXICODE BENCH 0123456789", 8, 50));
    // Small bullseyes every 40 pixels: more ring candidates than the list holds.
    framebench::BenchFrame rings{"maxicode_ring_clutter", std::vector<std::uint8_t>(640 * 480), 640, 480, false, "MaxiCode"};
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const double r = std::hypot(x % 40 - 20, y % 40 - 20) / 3;
            rings.pixels[static_cast<std::size_t>(y) * 640 + x] = r >= 1 && r < 6 && static_cast<int>(r) % 2 == 1 ? 30 : 220;
        }
    f.push_back(std::move(rings));
    return f;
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

    namespace render = qdx::testing::render;
    auto pdf = [&f](const char* name, int columns, double module, double angle) {
        render::FrameOptions o;
        o.moduleSize = module;
        o.rowHeight = 3;
        o.zintColumns = columns;
        o.angle = angle;
        o.blur = 0.6;
        o.noise = 3;
        const render::Frame r = render::RenderSymbol(BARCODE_PDF417, "PDF417 BENCH FRAME 0123456789 ABCDEFGHIJ", o);
        f.push_back({name, r.pixels, r.width, r.height, false, {}});
    };
    pdf("pdf417_4col", 4, 2.0, 0);
    pdf("pdf417_6col_tilted_8", 6, 1.8, 8);
    // Paper over the lower rows: every image runs the shifted lines to 8
    // misses with 8 tilts each in both directions and the three
    // edge-to-edge scans of 129 lines (the line search test checks it).
    const render::Frame covered = render::CoveredPdf417Frame();
    f.push_back({"pdf417_covered", covered.pixels, covered.width, covered.height, false, {}});

    // QR Code frames: one symbol (version 2 and 7, turned), and a page tiled
    // with version 1 symbols whose finders fill the pair and candidate caps.
    auto qr = [&f](const char* name, const char* data, double module, double angle) {
        render::FrameOptions o;
        o.moduleSize = module;
        o.angle = angle;
        o.blur = 0.6;
        o.noise = 3;
        const render::Frame r = render::RenderSymbol(BARCODE_QRCODE, data, o);
        f.push_back({name, r.pixels, r.width, r.height, true, {}});
    };
    qr("qr_v2", "QR BENCH FRAME 0123", 4.0, 0);
    qr("qr_v7_turned_25", "QR BENCH FRAME 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 ABCDEFGHIJ", 3.0, 25);
    f.push_back(TiledQrPage());

    // Data Matrix: symbols of 18 to 104 modules, upright and turned, and a
    // frame of tiles whose corners the finder takes for candidates.
    auto dtm = [&f](const char* name, int size, double module, double angle) {
        render::FrameOptions o;
        o.moduleSize = module;
        o.zintColumns = size;  // zint's square size number
        o.angle = angle;
        o.blur = 0.6;
        o.noise = 3;
        render::Frame r = render::RenderSymbol(BARCODE_DATAMATRIX, "DATA MATRIX BENCH 0123456789", o);
        f.push_back({name, r.pixels, r.width, r.height, false, "DataMatrix"});
    };
    dtm("datamatrix_22", 7, 5.0, 0);
    dtm("datamatrix_26_turned_25", 9, 4.0, 25);
    dtm("datamatrix_48_turned_10", 14, 3.0, 10);
    dtm("datamatrix_104_turned_5", 21, 2.0, 5);
    framebench::BenchFrame tiles{"datamatrix_tiles", std::vector<std::uint8_t>(640 * 480, 200), 640, 480, false, "DataMatrix"};
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if ((x / 48 + y / 48) % 2 == 0 && x % 48 < 40 && y % 48 < 40) tiles.pixels[static_cast<std::size_t>(y * 640 + x)] = 40;
    f.push_back(tiles);
    // The reader's worst case: eight candidates, each through every outline
    // and the large-symbol samplings (four 104 x 104 symbols whose data
    // modules are random).
    const render::Frame worst = render::DataMatrixWorstCaseFrame();
    f.push_back({"datamatrix_worst_case", worst.pixels, worst.width, worst.height, false, "DataMatrix"});

    for (auto& m : MaxicodeFrames()) f.push_back(std::move(m));
    return f;
}

// SngCapture of a 212 x 72 grey box beside a Code 128 decoded in a frame.
void SignatureCapture(benchmark::State& state, const framebench::BenchFrame* f) {
    std::uint8_t matched = 0;
    if (::Initialize(nullptr, &matched) != 0) state.SkipWithError("decoder not initialised");
    const RawDesc in = framebench::FrameDesc(*f);
    std::vector<std::uint8_t> result(4096);
    framebench::DecodeFrame(in, result);
    SigCapParams params{};
    params.Resolution = 2;
    params.SCWidth = 100;
    params.SCHeight = 30;
    params.Ratio = 20;
    params.YOffset = 22;
    params.RefPosition = 1;
    std::vector<std::uint8_t> picture(213 * 73);
    std::uint32_t status = 0;
    for (auto _ : state) {
        SigCapImage out{qdx::kSigCapGrey, static_cast<std::uint32_t>(picture.size()), picture.data(), 0, 0};
        status = ::SngCapture(&in, result.data() + qdx::result::kLabel, &out, &params);
        benchmark::DoNotOptimize(picture.data());
    }
    if (status != qdx::kSigCapDone) state.SkipWithError(("no picture, status " + std::to_string(status)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<framebench::BenchFrame> frames = Frames();
    static const framebench::BenchFrame form = [] {
        qdx::testing::render::FrameOptions o;
        o.moduleSize = 2;
        o.barHeight = 20;
        o.angle = 4;
        o.centreY = 160;
        const auto r = qdx::testing::render::RenderSymbol(BARCODE_CODE128, "SIGNATURE FORM", o);
        return framebench::BenchFrame{"form", r.pixels, r.width, r.height, false, {}};
    }();
    benchmark::RegisterBenchmark("sigcap/212x72", SignatureCapture, &form)->Unit(benchmark::kMicrosecond);
    return framebench::RunFrameBench(argc, argv, frames);
}
