// Maxicode location: the fixed-point functions and the ellipse fit on
// known ellipses, the ring candidates on synthetic rings, the bullseye and
// orientation of zint symbols rotated by ImageMagick, and the edge cases
// of the image size, the centre's distance to the border and the axis
// ratio.
#include "dtm_peers.h"

#include "image/geometry.h"
#include "twod/maxicode_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

constexpr double kPi = 3.14159265358979;

// A binarised image of width x height points from a predicate (dark).
struct Binary {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> codes;
    void make(std::int32_t w, std::int32_t h, auto dark) {
        width = w, height = h;
        codes.assign(static_cast<std::size_t>(w / 2 * (h / 2)), 0);
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                if (!dark(x, y)) codes[static_cast<std::size_t>(y / 2 * (w / 2) + x / 2)] |= static_cast<std::uint8_t>(1u << ((y & 1) * 2 + (x & 1)));
    }
    void use() const { SetBinaryImage(codes.data(), width, height, 0); }
};

// A grey PGM from a command's output, binarised at 128.
bool FromPgm(const std::string& pgm, Binary& out) {
    std::size_t at = 0;
    auto token = [&]() {
        while (at < pgm.size() && std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
        const std::size_t start = at;
        while (at < pgm.size() && !std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
        return pgm.substr(start, at - start);
    };
    if (token() != "P5") return false;
    const int w = std::stoi(token()), h = std::stoi(token());
    token();
    ++at;
    if (pgm.size() < at + static_cast<std::size_t>(w * h)) return false;
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(pgm.data() + at);
    out.make(w & ~1, h & ~1, [&](int x, int y) { return pixels[static_cast<std::size_t>(y * w + x)] < 128; });
    return true;
}

// A zint Maxicode turned by `degrees` on a white margin.
Binary RenderedMaxicode(const ScratchDir& dir, const std::string& data, int degrees, int border = 120) {
    const std::string png = dir.path("m.png");
    EXPECT_EQ(RunPeer("zint -b 57 --mode=4 --scale=2 -o '" + png + "' -d '" + data + "'").exitCode, 0);
    const PeerRun pgm = RunPeer("convert '" + png + "' -colorspace gray -bordercolor white -border " + std::to_string(border) +
                                " -background white -rotate " + std::to_string(degrees) + " -depth 8 pgm:-");
    Binary b;
    EXPECT_TRUE(FromPgm(pgm.out, b));
    return b;
}

TEST(MaxicodeFixedPoint, TrigonometryAndSquareRoot) {
    constexpr double kOne = 1 << 18;
    for (double angle = -3.1; angle <= 3.1; angle += 0.05) {
        std::int64_t s = 0, c = 0;
        MaxicodeSinCosFixed(static_cast<std::int64_t>(angle * kOne), &s, &c);
        EXPECT_NEAR(s / kOne, std::sin(angle), 2e-4) << angle;
        EXPECT_NEAR(c / kOne, std::cos(angle), 2e-4) << angle;
        const double y = std::sin(angle) * 3, x = std::cos(angle) * 3;
        EXPECT_NEAR(MaxicodeAtan2Fixed(static_cast<std::int64_t>(y * kOne), static_cast<std::int64_t>(x * kOne)) / kOne,
                    angle, 2e-4);
    }
    for (double v : {0.0001, 0.25, 1.0, 2.0, 1000.0, 123456.789})
        EXPECT_NEAR(MaxicodeSqrtFixed(static_cast<std::int64_t>(v * kOne)) / kOne, std::sqrt(v), 1e-3 + std::sqrt(v) * 1e-5);
    EXPECT_EQ(MaxicodeSqrtFixed(-5), 0);
    EXPECT_EQ(MaxicodeAtan2Fixed(0, 0), 0);
}

// The same least-squares fit in doubles: p, q and theta.
std::array<double, 3> DoubleFit(const std::int32_t* xs, const std::int32_t* ys, int n) {
    double mx = 0, my = 0;
    for (int i = 0; i < n; ++i) mx += xs[i], my += ys[i];
    mx /= n, my /= n;
    double m[5][6] = {};
    for (int i = 0; i < n; ++i) {
        const double x = xs[i] - mx, y = ys[i] - my, v[5] = {x * x, x * y, y * y, x, y};
        for (int a = 0; a < 5; ++a) {
            for (int b = 0; b < 5; ++b) m[a][b] += v[a] * v[b];
            m[a][5] += v[a];
        }
    }
    for (int c = 0; c < 5; ++c) {
        int p = c;
        for (int r = c + 1; r < 5; ++r)
            if (std::abs(m[r][c]) > std::abs(m[p][c])) p = r;
        for (int k = 0; k < 6; ++k) std::swap(m[p][k], m[c][k]);
        for (int r = 0; r < 5; ++r) {
            if (r == c) continue;
            const double f = m[r][c] / m[c][c];
            for (int k = 0; k < 6; ++k) m[r][k] -= f * m[c][k];
        }
    }
    double k[5];
    for (int a = 0; a < 5; ++a) k[a] = m[a][5] / m[a][a];
    const double t = std::atan2(k[1], k[0] - k[2]) / 2, c = std::cos(t), s = std::sin(t);
    const double a2 = k[0] * c * c + k[1] * c * s + k[2] * s * s, c2 = k[0] * s * s - k[1] * c * s + k[2] * c * c;
    const double d2 = k[3] * c + k[4] * s, e2 = k[4] * c - k[3] * s;
    const double g = 1 + d2 * d2 / (4 * a2) + e2 * e2 / (4 * c2);
    return {std::sqrt(g / a2), std::sqrt(g / c2), t};
}

// Eight points of known ellipses, rounded to whole points: p and q within
// 1 %, theta within a degree (p may come out along either axis) for
// ellipses of the size of a ring; and for every ellipse the fixed-point
// fit agrees with the fit in doubles.
TEST(MaxicodeEllipseFit, KnownEllipses) {
    struct Case {
        double cx, cy, p, q, theta;
    };
    const Case cases[] = {
        {300, 250, 96, 72, 0.3},  {200, 200, 110, 85, -0.7}, {410, 300, 100, 76, 1.2},
        {320, 240, 90, 70, 0.0},  {150, 380, 105, 75, -1.3}, {500, 120, 84, 68, 0.8},
        {300, 250, 60, 45, 0.3},  {410, 300, 50, 38, 1.2},   {150, 380, 44, 33, -1.3},
    };
    for (const Case& c : cases) {
        for (int set = 0; set < 2; ++set) {
            std::int32_t xs[8], ys[8];
            for (int k = 0; k < 8; ++k) {
                const double t = (45.0 * k + (set ? 22.5 : 0)) * kPi / 180;
                const double u = c.p * std::cos(t), v = c.q * std::sin(t);
                xs[k] = static_cast<std::int32_t>(std::lround(c.cx + u * std::cos(c.theta) - v * std::sin(c.theta)));
                ys[k] = static_cast<std::int32_t>(std::lround(c.cy + u * std::sin(c.theta) + v * std::cos(c.theta)));
            }
            double out[5];
            ASSERT_TRUE(MaxicodeFitEllipse(xs, ys, 8, out, 18)) << c.p << " " << c.theta;
            const auto ref = DoubleFit(xs, ys, 8);
            EXPECT_NEAR(out[0], ref[0], ref[0] * 0.002);
            EXPECT_NEAR(out[1], ref[1], ref[1] * 0.002);
            EXPECT_NEAR(out[2], ref[2], 0.2 * kPi / 180);
            if (c.p < 80) continue;
            double p = out[0], q = out[1], theta = out[2];
            if (std::abs(p - c.q) < std::abs(p - c.p)) std::swap(p, q), theta += kPi / 2;
            double dTheta = std::fmod(std::abs(theta - c.theta), kPi);
            dTheta = std::min(dTheta, kPi - dTheta);
            EXPECT_NEAR(p, c.p, c.p * 0.01) << "theta " << c.theta << " set " << set;
            EXPECT_NEAR(q, c.q, c.q * 0.01) << "theta " << c.theta << " set " << set;
            EXPECT_LT(dTheta * 180 / kPi, 1.0) << "theta " << c.theta << " set " << set;
            EXPECT_NEAR(out[3], c.cx, 1.0);
            EXPECT_NEAR(out[4], c.cy, 1.0);
        }
    }
    // All points on one row or one column, or too few: no fit.
    const std::int32_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8}, same[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    double out[5];
    EXPECT_FALSE(MaxicodeFitEllipse(row, same, 8, out, 18));
    EXPECT_FALSE(MaxicodeFitEllipse(same, row, 8, out, 18));
    EXPECT_FALSE(MaxicodeFitEllipse(row, row, 4, out, 18));
}

// Concentric rings: the light centre reaches a count of 7 and more; a
// frame without rings gives no candidate; too small an image none at all.
TEST(MaxicodeCandidates, ColumnCountersOnSyntheticRings) {
    auto rings = [](int cx, int cy, int width) {
        return [=](int x, int y) {
            const double r = std::hypot(x - cx, y - cy) / width;
            return r >= 1 && r < 6 && static_cast<int>(r) % 2 == 1;  // dark rings 1, 3, 5
        };
    };
    Binary b;
    b.make(400, 360, rings(200, 180, 8));
    b.use();
    ASSERT_TRUE(MaxicodeFindRingCandidates());
    const MaxicodeCandidate& top = MaxicodeState.candidates[0];
    EXPECT_GE(top.count, 7);
    EXPECT_NEAR(2 * top.column, 200, 16);
    EXPECT_NEAR(2 * top.row, 180, 16);
    for (std::int32_t k = 1; k < MaxicodeState.candidateCount; ++k)
        EXPECT_LE(MaxicodeState.candidates[static_cast<std::size_t>(k)].count, MaxicodeState.candidates[static_cast<std::size_t>(k - 1)].count);
    EXPECT_EQ(MaxicodeState.candidates[static_cast<std::size_t>(MaxicodeState.candidateCount)].count, 0);
    ASSERT_TRUE(MaxicodeSelectBullseye());
    EXPECT_NEAR(MaxicodeState.centre.x, 200, 2);
    EXPECT_NEAR(MaxicodeState.centre.y, 180, 2);

    b.make(400, 360, [](int x, int) { return (x / 10) % 2 == 0; });  // stripes
    b.use();
    EXPECT_FALSE(MaxicodeFindRingCandidates());
    // The packed sizes 127 x 200 and 200 x 119 cells find nothing.
    for (const auto& [w, h] : {std::pair{254, 400}, std::pair{400, 238}}) {
        b.make(w, h, rings(w / 2, h / 2, 6));
        b.use();
        EXPECT_FALSE(MaxicodeFindRingCandidates()) << w << " x " << h;
    }
    SetBinaryImage(nullptr, 0, 0, 0);
}

// A frame full of small rings: more than 512 candidates end the search
// without touching anything beyond the list.
TEST(MaxicodeCandidates, ClutterFillsTheList) {
    Binary b;
    b.make(1280, 960, [](int x, int y) {
        const double r = std::hypot(x % 40 - 20, y % 40 - 20) / 3;
        return r >= 1 && r < 6 && static_cast<int>(r) % 2 == 1;
    });
    b.use();
    EXPECT_FALSE(MaxicodeFindRingCandidates());
    EXPECT_EQ(MaxicodeState.candidateCount, 0);
    SetBinaryImage(nullptr, 0, 0, 0);
}

// The ring search counter by counter, as it was before its settling
// passes tested runs of counters at once: the candidate list it gives
// (empty when the list ran full).
std::vector<MaxicodeCandidate> ReferenceRingCandidates(const Binary& b) {
    std::vector<MaxicodeCandidate> list;
    const std::int32_t w = b.width / 2, h = b.height / 2;
    if (w < 128 || h < 120) return list;
    auto light = [&](std::int32_t x, std::int32_t y) { return b.codes[static_cast<std::size_t>(y * w + x)] & 1; };
    std::vector<int> at(static_cast<std::size_t>(w), 0);
    auto a = [&](std::int32_t x) -> int& { return at[static_cast<std::size_t>(x)]; };
    const std::int32_t left = 32, right = w - 33;
    for (std::int32_t x = left; x <= right; ++x) a(x) = light(x, 32);
    for (std::int32_t y = 33; y <= h - 33; ++y) {
        for (std::int32_t x = left; x <= right; ++x)
            if (light(x, y) != (a(x) & 1)) a(x) = (a(x) + 1) & 0xFF;
        a(left) = light(left, y);
        for (std::int32_t x = left + 1; x <= right; ++x)
            if (a(x) - a(x - 1) > 1) a(x) = a(x - 1) + ((a(x) - a(x - 1)) & 1);
        a(right) = light(right, y);
        for (std::int32_t x = right - 1; x > left; --x) {
            if (a(x) - a(x + 1) > 1) a(x) = a(x + 1) + ((a(x) - a(x + 1)) & 1);
            if (a(x) < 7 || a(x) <= a(x + 1)) continue;
            if (list.size() >= kMaxicodeCandidateMax) return {};
            auto place = list.begin();
            while (place != list.end() && place->count >= a(x)) ++place;
            list.insert(place, MaxicodeCandidate{static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(x),
                                                 static_cast<std::uint16_t>(a(x))});
        }
    }
    return list;
}

// Frames of rings, rings in noise, tiles, stripes, noise and clutter,
// at widths on both sides of whole runs of counters: the same candidates
// in the same order as the counter-by-counter search.
TEST(MaxicodeCandidates, MatchTheCounterByCounterSearch) {
    std::mt19937 gen(75);
    auto noise = [&gen](int percent) {
        std::vector<std::uint8_t> v(1280 * 1024);
        for (auto& p : v) p = gen() % 100 < static_cast<unsigned>(percent) ? 1 : 0;
        return v;
    };
    const std::vector<std::uint8_t> sparse = noise(3), dense = noise(50);
    auto ringsAt = [](double cx, double cy, double width) {
        return [=](int x, int y) {
            const double r = std::hypot(x - cx, y - cy) / width;
            return r >= 1 && r < 6 && static_cast<int>(r) % 2 == 1;
        };
    };
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::function<bool(int, int)> dark;
    };
    const Case cases[] = {
        {"rings", 400, 360, ringsAt(200, 180, 8)},
        {"rings off centre", 522, 300, ringsAt(130.5, 170, 5.5)},
        {"rings in noise", 640, 480,
         [&](int x, int y) {
             return ringsAt(300, 250, 7)(x, y) != (sparse[static_cast<std::size_t>(y * 640 + x)] != 0);
         }},
        {"tiles", 1280, 960, [](int x, int y) { return (x / 96 + y / 96) % 2 == 0 && x % 96 < 80 && y % 96 < 80; }},
        {"tiles, 501 columns", 1002, 700,
         [](int x, int y) { return (x / 60 + y / 50) % 2 == 0 && x % 60 < 47 && y % 50 < 41; }},
        {"stripes", 400, 360, [](int x, int) { return (x / 10) % 2 == 0; }},
        {"diagonal stripes", 700, 500, [](int x, int y) { return ((x + 2 * y) / 14) % 2 == 0; }},
        {"noise", 640, 480, [&](int x, int y) { return dense[static_cast<std::size_t>(y * 640 + x)] != 0; }},
        {"clutter", 1280, 960,
         [](int x, int y) {
             const double r = std::hypot(x % 40 - 20, y % 40 - 20) / 3;
             return r >= 1 && r < 6 && static_cast<int>(r) % 2 == 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Binary b;
        b.make(c.width, c.height, c.dark);
        b.use();
        const std::vector<MaxicodeCandidate> expected = ReferenceRingCandidates(b);
        EXPECT_EQ(MaxicodeFindRingCandidates(), !expected.empty());
        ASSERT_EQ(MaxicodeState.candidateCount, static_cast<std::int32_t>(expected.size()));
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const MaxicodeCandidate& got = MaxicodeState.candidates[k];
            const bool same =
                got.row == expected[k].row && got.column == expected[k].column && got.count == expected[k].count;
            ASSERT_TRUE(same)
                << "candidate " << k << ": " << got.row << "," << got.column << "," << got.count << " against "
                << expected[k].row << "," << expected[k].column << "," << expected[k].count;
        }
    }
    SetBinaryImage(nullptr, 0, 0, 0);
}

// The bullseye of zint symbols turned by known angles: the centre, five or
// more ring points, and an orientation that turns with the symbol.
TEST(MaxicodeOrientation, RotatedZintSymbols) {
    REQUIRE_PEER("zint");
    REQUIRE_PEER("convert");
    const ScratchDir dir;
    int reference = -1;
    std::pair<double, double> offset;
    for (int degrees : {0, 30, 75, 120, 200, 290}) {
        const Binary b = RenderedMaxicode(dir, "Orientation test", degrees);
        b.use();
        ASSERT_TRUE(MaxicodeFindRingCandidates()) << degrees;
        ASSERT_TRUE(MaxicodeSelectBullseye()) << degrees;
        // The bullseye turns about the canvas centre with the symbol.
        const double ox = MaxicodeState.centre.x - b.width / 2.0, oy = MaxicodeState.centre.y - b.height / 2.0;
        if (degrees == 0) offset = {ox, oy};
        const double t = degrees * kPi / 180;
        EXPECT_NEAR(ox, offset.first * std::cos(t) - offset.second * std::sin(t), 3) << degrees;
        EXPECT_NEAR(oy, offset.first * std::sin(t) + offset.second * std::cos(t), 3) << degrees;
        const int n = MaxicodeRingPoints(0);
        ASSERT_GE(n, 5) << degrees;
        std::int32_t xs[8], ys[8];
        for (int k = 0; k < n; ++k) xs[k] = MaxicodeState.ringPoints[static_cast<std::size_t>(k)].x, ys[k] = MaxicodeState.ringPoints[static_cast<std::size_t>(k)].y;
        double out[5];
        ASSERT_TRUE(MaxicodeFitEllipse(xs, ys, n, out, 18)) << degrees;
        EXPECT_NEAR(out[0] / out[1], 1.0, 0.1) << degrees;
        const MaxicodeEllipse e = MaxicodeEllipseOf(out[0], out[1], out[2]);
        const int omega = MaxicodeFindOrientation(e.a, e.b, out[2], false);
        const int turned = (omega + e.phi) % 360;
        if (reference < 0) reference = turned;
        const int expected = (reference + degrees) % 360;
        const int diff = std::abs(turned - expected) % 360;
        EXPECT_LE(std::min(diff, 360 - diff), 4) << degrees << ": omega " << omega << " phi " << e.phi;
        const auto counts = MaxicodeOrientationCounts(e);
        EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 18) << degrees;
    }
    SetBinaryImage(nullptr, 0, 0, 0);
}

// Ring points: none within 60 points of a border, half-length rays
// between 60 and 120; the fifth change is the outer dark ring's inner edge.
TEST(MaxicodeRingPoints, DistanceToTheBorder) {
    struct Case {
        GeoPoint centre;
        bool points;
    };
    const Case cases[] = {{{200, 200}, true}, {{100, 200}, true}, {{200, 61}, true}, {{60, 200}, false}, {{200, 340}, false}};
    for (const Case& c : cases) {
        Binary b;
        b.make(400, 400, [&](int x, int y) {
            const double r = std::hypot(x - c.centre.x, y - c.centre.y) / 8;
            return r >= 1 && r < 6 && static_cast<int>(r) % 2 == 1;
        });
        b.use();
        MaxicodeState.centre = c.centre;
        const int n = MaxicodeRingPoints(0);
        EXPECT_EQ(n >= 5, c.points) << c.centre.x << "," << c.centre.y;
        for (int k = 0; k < n; ++k) {
            const GeoPoint p = MaxicodeState.ringPoints[static_cast<std::size_t>(k)];
            EXPECT_NEAR(std::hypot(p.x - c.centre.x, p.y - c.centre.y), 40, 2);
        }
    }
    SetBinaryImage(nullptr, 0, 0, 0);
}

// Corner refinement: a corner estimated inside a dark square moves out to
// where the lines to both neighbours run clear of it; one that cannot get
// clear within 30 moves, or reaches the border, stays.
TEST(MaxicodeRefinement, CornerMovesOutOfTheSymbol) {
    Binary b;
    b.make(400, 400, [](int x, int y) { return x >= 100 && x < 300 && y >= 100 && y < 300; });
    b.use();
    const GeoPoint refined = MaxicodeRefineCorner({302, 98}, {290, 290}, {98, 302});
    EXPECT_NEAR(refined.x, 300, 2);
    EXPECT_NEAR(refined.y, 300, 2);
    // Dark far beyond the reach of 30 moves: the corner stays.
    b.make(400, 400, [](int x, int y) { return x >= 20 && y >= 20; });
    b.use();
    EXPECT_EQ(MaxicodeRefineCorner({302, 98}, {200, 200}, {98, 302}), (GeoPoint{200, 200}));
    // Next to the border: the corner stays.
    EXPECT_EQ(MaxicodeRefineCorner({390, 300}, {398, 398}, {300, 390}), (GeoPoint{398, 398}));
    SetBinaryImage(nullptr, 0, 0, 0);
}

// Side 0 (from E1 to E0) of a dark square whose top edge lies at y = 100,
// the estimate above it at E1: the line found runs along the edge.
// - A light notch at the top-right corner: station 0 meets no dark pair
//   within its inward search and has no point; the line joins station 1
//   to the middle of stations 2 and 3.
// - The estimate slanting down across the edge: stations 1 to 3 hold a
//   dark pair at once after station 0's inward search and search outward.
// - Dark up to the image's top row: the outward search takes the probe
//   out of the image, and the side fails.
TEST(MaxicodeSides, StationsFoundAlongTheTopEdge) {
    struct Case {
        const char* what;
        std::int32_t top;                      // the square's top row
        std::int32_t notchLeft, notchBottom;   // light where x >= left and y < bottom
        std::int32_t e0y, e1y;                 // E0 at (95, e0y), E1 at (305, e1y)
        bool line;
        std::int32_t startMinX, startMaxX;     // where the line's start may lie
    };
    const Case cases[] = {
        {"stations 1 to 3 only", 100, 240, 160, 95, 95, true, 232, 240},
        {"estimate across the edge", 100, 400, 0, 112, 95, true, 200, 300},
        {"edge beyond the image", 0, 400, 0, 40, 40, false, 0, 0},
    };
    for (const Case& c : cases) {
        Binary b;
        b.make(400, 400, [&](int x, int y) {
            const bool square = x >= 100 && x < 300 && y >= c.top && y < 300;
            return square && !(x >= c.notchLeft && y < c.notchBottom);
        });
        b.use();
        MaxicodeState.estimated = {GeoPoint{95, c.e0y}, GeoPoint{305, c.e1y}, GeoPoint{305, 305}, GeoPoint{95, 305}};
        GeoPoint from, to;
        ASSERT_EQ(MaxicodeFitSide(0, &from, &to), c.line) << c.what;
        if (!c.line) continue;
        EXPECT_NEAR(from.y, 100, 1) << c.what;
        EXPECT_NEAR(to.y, 100, 1) << c.what;
        EXPECT_GE(from.x, c.startMinX) << c.what;
        EXPECT_LE(from.x, c.startMaxX) << c.what;
        EXPECT_LT(to.x, from.x) << c.what;
    }
    SetBinaryImage(nullptr, 0, 0, 0);
}

// Perspective factors: 1 up to a ratio of 1.2, paired around 1.05 above.
TEST(MaxicodePerspective, FactorsByAxisRatio) {
    const auto flat = MaxicodePerspectiveFactors(0, 50, 50 / 1.15, 0, false);
    for (double f : flat) EXPECT_DOUBLE_EQ(f, 1.0);
    for (double ratio : {1.25, 1.35}) {
        const auto p = MaxicodePerspectiveFactors(40, 50, 50 / ratio, 10, false);
        EXPECT_NEAR(p[1] * p[3], 1.05, 1e-9) << ratio;
        EXPECT_NEAR(p[0] * p[2], 1.05, 1e-9) << ratio;
        const auto inverted = MaxicodePerspectiveFactors(40, 50, 50 / ratio, 10, true);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(inverted[static_cast<std::size_t>(k)] * p[static_cast<std::size_t>(k)], 1.0, 1e-12);
    }
}

}  // namespace
}  // namespace qdx::testing
