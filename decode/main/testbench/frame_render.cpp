/*
 * Builds synthetic grey frames that hold barcodes whose modules come from libzint. A light page is
 * held in doubles, ink is blended in by the share of each pixel it covers, the page is blurred,
 * and rounding to 8 bits and noise come last. RenderSymbol does this for one symbol from its
 * options and CoveredPdf417Frame paints over part of its result, while DataMatrixWorstCaseFrame
 * lays out four symbols itself. Random draws start from a given or fixed seed, so a frame can be
 * repeated.
 */
#include "frame_render.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <utility>

namespace qdx::testing::render {

namespace {

// Lets a unique_ptr free the zint symbol on each way out, the early returns on refused data
// included.
struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// Blurs in place with two one-dimensional passes, across into tmp and then down back into img,
// which equals a two-dimensional Gaussian at less work. Samples past an edge repeat the edge
// pixel, so borders do not darken.
void GaussianBlur(std::vector<double>& img, int w, int h, double sigma) {
    if (sigma <= 0) return;
    // Three sigmas a side hold nearly all the weight: sigma 0.6 gives ceil(1.8) = 2, a kernel of 5
    // taps.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
    // Weights that sum to 1 keep flat areas at their grey level although the tails are cut.
    for (double& k : kernel) k /= sum;
    std::vector<double> tmp(img.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -radius; i <= radius; ++i) v += kernel[i + radius] * img[y * w + std::clamp(x + i, 0, w - 1)];
            tmp[y * w + x] = v;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -radius; i <= radius; ++i) v += kernel[i + radius] * tmp[std::clamp(y + i, 0, h - 1) * w + x];
            img[y * w + x] = v;
        }
}

}  // namespace

Frame UniformFrame(int width, int height, std::uint8_t level) {
    Frame f;
    f.width = width;
    f.height = height;
    f.pixels.assign(static_cast<std::size_t>(width) * height, level);
    return f;
}

// Sigma must be above 0, as std::normal_distribution requires. The clamp keeps noise on very dark
// or very light pixels from wrapping around in the 8-bit cast.
void AddNoise(Frame& frame, double sigma, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, sigma);
    for (auto& p : frame.pixels) p = static_cast<std::uint8_t>(std::clamp(std::lround(p + n(rng)), 0L, 255L));
}

// Symbol points (u, v) count modules from the symbol's top left corner, frame points (x, y) count
// pixels. The corners are mapped from symbol to frame; pixels are mapped back to find the module
// under them. The module size must be above 0.
Frame RenderSymbol(int zintSymbology, const std::string& data, const FrameOptions& o) {
    std::unique_ptr<zint_symbol, ZintDeleter> s(ZBarcode_Create());
    s->symbology = zintSymbology;
    s->input_mode = DATA_MODE;
    if (o.zintColumns > 0) s->option_2 = o.zintColumns;
    // Zint codes below 5 are warnings and still leave a symbol to draw; from 5 up they are errors.
    if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) >= 5)
        return {};
    const int cols = s->width, rows = s->rows;
    const double symW = cols, symH = rows == 1 ? o.barHeight : rows * o.rowHeight;
    // The range test comes first because the casts below truncate toward zero and would pull u =
    // -0.5 into column 0.
    auto dark = [&](double u, double v) {
        if (u < 0 || v < 0 || u >= symW || v >= symH) return false;
        const int c = static_cast<int>(u), r = rows == 1 ? 0 : std::min(rows - 1, static_cast<int>(v / o.rowHeight));
        // Eight modules share a byte, lowest bit first: column 10 is bit 2 of byte 1.
        return ((s->encoded_data[r][c >> 3] >> (c & 7)) & 1) != 0;
    };
    const double a = o.angle * std::numbers::pi / 180, ca = std::cos(a), sa = std::sin(a);
    // Frame point of symbol point (u, v); y of the frame points down, so a
    // positive angle turns the symbol counter-clockwise on screen.
    auto toFrame = [&](double u, double v) {
        const double du = (u - symW / 2) * o.moduleSize, dv = (v - symH / 2) * o.moduleSize;
        return std::pair{o.centreX + du * ca + dv * sa, o.centreY - du * sa + dv * ca};
    };
    Frame f;
    f.width = o.width;
    f.height = o.height;
    // Top left, top right, bottom right, bottom left; CoveredPdf417Frame relies on this order for
    // its axes.
    const double cornersUV[4][2] = {{0, 0}, {symW, 0}, {symW, symH}, {0, symH}};
    for (int i = 0; i < 4; ++i) {
        auto [x, y] = toFrame(cornersUV[i][0], cornersUV[i][1]);
        f.corners[i][0] = x;
        f.corners[i][1] = y;
    }
    std::vector<double> img(static_cast<std::size_t>(o.width) * o.height, o.white);
    // One generator serves the clutter and then the noise, so switching clutter on also changes
    // the noise drawn for the same seed.
    std::mt19937 rng(o.seed);
    // Inverse of toFrame: the rotation is undone by its transpose, then pixels are divided into
    // modules.
    auto toSymbol = [&](double x, double y) {
        const double dx = x - o.centreX, dy = y - o.centreY;
        return std::pair{(dx * ca - dy * sa) / o.moduleSize + symW / 2, (dx * sa + dy * ca) / o.moduleSize + symH / 2};
    };
    if (o.clutter) {
        // Lines of print: dark strokes 1-2 px wide in glyph-sized boxes,
        // kept out of the symbol and a quiet zone of 10 modules.
        std::uniform_real_distribution<double> ux(0, o.width), uy(0, o.height), unit(0, 1);
        for (int g = 0; g < 900; ++g) {
            const double gx = ux(rng), gy = uy(rng);
            auto [u, v] = toSymbol(gx, gy);
            // The margin is in modules, so its 8 pixels are divided by the module size: at 3
            // pixels a module it is 10 + 2.67 modules.
            const double margin = 10 + 8 / o.moduleSize;
            if (u > -margin && u < symW + margin && v > -margin && v < symH + margin) continue;
            const int gw = 4 + static_cast<int>(unit(rng) * 5), gh = 6 + static_cast<int>(unit(rng) * 5);
            for (int k = 0; k < 3; ++k) {
                const bool horizontal = unit(rng) < 0.5;
                const int sx = static_cast<int>(gx + unit(rng) * gw), sy = static_cast<int>(gy + unit(rng) * gh);
                const int len = horizontal ? gw : gh;
                for (int t = 0; t < len; ++t) {
                    const int x = horizontal ? sx + t - gw / 2 : sx, y = horizontal ? sy : sy + t - gh / 2;
                    if (x >= 0 && y >= 0 && x < o.width && y < o.height) img[y * o.width + x] = o.black + 30;
                }
            }
        }
    }
    // 4 x 4 samples per pixel for the symbol's ink coverage, over the
    // symbol's bounding box only.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const auto& c : f.corners) {
        minX = std::min(minX, c[0]), maxX = std::max(maxX, c[0]);
        minY = std::min(minY, c[1]), maxY = std::max(maxY, c[1]);
    }
    // One pixel is added a side and the box is cut to the frame. A symbol wholly outside gives an
    // empty range, and nothing is drawn.
    const int x0 = std::max(0, static_cast<int>(minX) - 1), x1 = std::min(o.width - 1, static_cast<int>(maxX) + 1);
    const int y0 = std::max(0, static_cast<int>(minY) - 1), y1 = std::min(o.height - 1, static_cast<int>(maxY) + 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            int hits = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel, which spans x to x + 1.
                    auto [u, v] = toSymbol(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
                    hits += dark(u, v);
                }
            if (hits) {
                double& p = img[y * o.width + x];
                // Blends toward black by coverage: 8 hits of 16 on a level of 200 with black 40
                // give 120.
                p = p - (p - o.black) * hits / 16.0;
            }
        }
    // Blur goes before noise; the other way round it would smooth the noise too.
    GaussianBlur(img, o.width, o.height, o.blur);
    // The distribution needs a sigma above 0, so 1 stands in when noise is off and is then not
    // drawn from.
    std::normal_distribution<double> noise(0, o.noise > 0 ? o.noise : 1);
    f.pixels.resize(img.size());
    for (std::size_t i = 0; i < img.size(); ++i) {
        const double v = img[i] + (o.noise > 0 ? noise(rng) : 0);
        f.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    return f;
}

Frame CoveredPdf417Frame() {
    FrameOptions o;
    o.moduleSize = 2.0;
    o.rowHeight = 3;
    o.zintColumns = 4;
    o.angle = 3;
    o.blur = 0.6;
    o.noise = 3;
    Frame f = RenderSymbol(BARCODE_PDF417, "PDF417 BENCH FRAME 0123456789 ABCDEFGHIJ", o);
    if (f.pixels.empty()) return f;
    // Symbol coordinates (u along the rows, v down the bars, 0..1 over the
    // symbol) of every pixel, from the corners.
    const double ox = f.corners[0][0], oy = f.corners[0][1];
    const double ax = f.corners[1][0] - ox, ay = f.corners[1][1] - oy;
    const double bx = f.corners[3][0] - ox, by = f.corners[3][1] - oy;
    const double det = ax * by - ay * bx;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const double px = x - ox, py = y - oy;
            // Solves p = u * a + v * b by Cramer's rule, a being the top edge and b the left edge;
            // det is the symbol's area in pixels.
            const double u = (px * by - py * bx) / det, v = (ax * py - ay * px) / det;
            if (u > -0.1 && u < 1.1 && v > 0.6 && v < 1.2) f.pixels[static_cast<std::size_t>(y) * f.width + x] = 200;
        }
    return f;
}

Frame DataMatrixWorstCaseFrame() {
    std::unique_ptr<zint_symbol, ZintDeleter> s(ZBarcode_Create());
    s->symbology = BARCODE_DATAMATRIX;
    s->option_2 = 21;  // 104 x 104
    s->option_3 = DM_SQUARE;
    const std::string data = "SCRAMBLED";
    if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) >= 5)
        return {};
    // Four regions a side, each with its finder and timing modules around
    // its data modules.
    const int n = s->width, block = n / 4;
    std::mt19937 rng(7);
    std::vector<std::vector<bool>> dark(static_cast<std::size_t>(n), std::vector<bool>(static_cast<std::size_t>(n)));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            // With n = 104 a block is 26 modules: offsets 0 and 25 are its frame, the 24 between
            // them data.
            const bool frame = r % block == 0 || r % block == block - 1 || c % block == 0 || c % block == block - 1;
            dark[r][c] = frame ? ((s->encoded_data[r][c >> 3] >> (c & 7)) & 1) != 0 : (rng() & 1) != 0;
        }
    constexpr double kModule = 2.0, kTurn = 3 * std::numbers::pi / 180;
    const double ca = std::cos(kTurn), sa = std::sin(kTurn);
    Frame f = UniformFrame(640, 480, 200);
    std::vector<double> img(f.pixels.begin(), f.pixels.end());
    // The symbols are 208 pixels a side and their centres 213 apart across, which leaves about 5
    // light pixels between neighbours.
    for (const auto& [cx, cy] : {std::pair{212.0, 132.0}, {425.0, 132.0}, {212.0, 347.0}, {425.0, 347.0}}) {
        // Reach is 156 pixels, more than the half diagonal of 147, so the turned symbol fits the
        // window. Windows overlap, but a pixel without hits keeps its value.
        const double reach = n * kModule * 0.75;
        for (int y = std::max(0, static_cast<int>(cy - reach)); y < std::min(f.height, static_cast<int>(cy + reach)); ++y)
            for (int x = std::max(0, static_cast<int>(cx - reach)); x < std::min(f.width, static_cast<int>(cx + reach)); ++x) {
                // 4 x 4 samples a pixel for the ink's coverage.
                int hits = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        const double dx = x + (i + 0.5) / 4 - cx, dy = y + (j + 0.5) / 4 - cy;
                        const double u = (dx * ca - dy * sa) / kModule + n / 2.0, v = (dx * sa + dy * ca) / kModule + n / 2.0;
                        if (u >= 0 && v >= 0 && u < n && v < n) hits += dark[static_cast<std::size_t>(v)][static_cast<std::size_t>(u)];
                    }
                double& q = img[static_cast<std::size_t>(y) * f.width + x];
                q -= (q - 40) * hits / 16.0;
            }
    }
    GaussianBlur(img, f.width, f.height, 0.6);
    for (std::size_t i = 0; i < img.size(); ++i) f.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(img[i]), 0L, 255L));
    // AddNoise works on the 8-bit pixels, so the blurred image must be written back first.
    AddNoise(f, 3, 7);
    return f;
}

}  // namespace qdx::testing::render
