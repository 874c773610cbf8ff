// Maxicode grid sampling: a zint symbol drawn as hexagons into a binarised
// image under a known homography samples bit for bit and decodes; corners
// that put a grid point outside the image fail the sampling.
#include "dtm_peers.h"
#include "../../tests/homography.h"

#include "engine/setup_blocks.h"
#include "image/geometry.h"
#include "twod/maxicode.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

// Image points to grid units (0..1 across and down), in doubles.
struct ToGrid {
    std::array<double, 9> h;
    void map(double x, double y, double* u, double* v) const {
        const double w = h[6] * x + h[7] * y + h[8];
        *u = (h[0] * x + h[1] * y + h[2]) / w;
        *v = (h[3] * x + h[4] * y + h[5]) / w;
    }
};

// A binarised image of width x height points holding the symbol drawn as
// nearest-centre cells of its hexagonal grid, light around it.
struct Drawn {
    std::int32_t width, height;
    std::vector<std::uint8_t> codes;
};
Drawn Draw(const ModuleGrid& symbol, const double corners[4][2], std::int32_t width, std::int32_t height) {
    Drawn d{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width / 2 * (height / 2)), 0)};
    const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const ToGrid toGrid{SolveHomography(corners, unit)};
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            double u = 0, v = 0;
            toGrid.map(x, y, &u, &v);
            u *= 60, v *= 66;  // half-module units
            bool dark = false;
            double best = 1e9;
            const int r0 = static_cast<int>(std::floor((v - 1) / 2));
            for (int r = r0; r <= r0 + 1; ++r) {
                if (r < 0 || r >= kMaxicodeRows) continue;
                const double cu = (u - (r % 2 == 0 ? 1 : 2)) / 2;
                for (int c = static_cast<int>(std::floor(cu)); c <= static_cast<int>(std::floor(cu)) + 1; ++c) {
                    if (c < 0 || c >= (r % 2 == 0 ? 30 : 29)) continue;
                    const double du = u - (r % 2 == 0 ? 2 * c + 1 : 2 * c + 2), dv = v - (2 * r + 1);
                    const double dist = du * du + dv * dv;
                    if (dist < best) best = dist, dark = symbol.at(r, c);
                }
            }
            if (best > 2.0) dark = false;  // outside the symbol
            if (!dark) d.codes[static_cast<std::size_t>(y / 2 * (width / 2) + x / 2)] |= static_cast<std::uint8_t>(1u << ((y & 1) * 2 + (x & 1)));
        }
    return d;
}

GeoPoint Rounded(const double p[2]) {
    return {static_cast<std::int32_t>(std::lround(p[0])), static_cast<std::int32_t>(std::lround(p[1]))};
}

TEST(MaxicodeSampling, HexagonsUnderAHomographySampleBitForBit) {
    REQUIRE_PEER("zint");
    SetBlockWord(BlockId::Maxicode, 0, 1);
    const ScratchDir dir;
    const std::string text = "Sampled through a homography 0123";
    const PeerRun run = RunPeer("zint -b 57 --mode=4 --dump -d '" + text + "'");
    ModuleGrid symbol;
    std::string error;
    ASSERT_TRUE(testbench::ParseMaxicodeText(run.out, symbol, error)) << error;
    // Upright, rotated and in perspective; corners in points.
    const double cases[][4][2] = {
        {{40, 40}, {340, 40}, {340, 370}, {40, 370}},
        {{100, 30}, {380, 130}, {300, 420}, {10, 320}},
        {{60, 50}, {330, 80}, {360, 400}, {30, 360}},
        {{200, 20}, {420, 220}, {220, 440}, {-5, 230}},  // one corner just beyond the left border
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Drawn d = Draw(symbol, cases[k], 460, 460);
        SetBinaryImage(d.codes.data(), d.width, d.height, 0);
        ModuleMatrixClear();
        const bool sampled = MaxicodeSampleGrid(Rounded(cases[k][0]), Rounded(cases[k][1]), Rounded(cases[k][2]),
                                                Rounded(cases[k][3]));
        ASSERT_TRUE(sampled) << "case " << k;
        int wrong = 0;
        for (int r = 0; r < kMaxicodeRows; ++r)
            for (int c = 0; c < (r % 2 == 0 ? 30 : 29); ++c) wrong += (ModuleMatrixGet(r, c) == 0) != symbol.at(r, c);
        EXPECT_EQ(wrong, 0) << "case " << k;
        std::vector<std::uint8_t> area(2000);
        Message2DStart(area.data(), static_cast<std::uint32_t>(area.size()));
        EXPECT_EQ(MaxicodeDecodeGrid(), 1) << "case " << k;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(area.data()), Message2D.length), text) << "case " << k;
        Message2DStart(nullptr, 0);
    }
    SetBinaryImage(nullptr, 0, 0, 0);
}

TEST(MaxicodeSampling, PointsOutsideTheImageFailTheSampling) {
    std::vector<std::uint8_t> codes(100 * 100, 0x0F);
    SetBinaryImage(codes.data(), 200, 200, 0);
    struct Case {
        GeoPoint g[4];
        bool ok;
    };
    const Case cases[] = {
        {{{10, 10}, {190, 10}, {190, 190}, {10, 190}}, true},
        {{{-30, 10}, {190, 10}, {190, 190}, {10, 190}}, false},   // an even-row point left of the image
        {{{10, 10}, {250, 10}, {250, 190}, {10, 190}}, false},    // the right-hand modules beyond it
        {{{10, 10}, {10, 10}, {190, 190}, {10, 190}}, false},     // two corners coincide
    };
    for (const Case& c : cases) EXPECT_EQ(MaxicodeSampleGrid(c.g[0], c.g[1], c.g[2], c.g[3]), c.ok);
    SetBinaryImage(nullptr, 0, 0, 0);
}

}  // namespace
}  // namespace qdx::testing
