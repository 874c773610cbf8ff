/*
 * Finds how far a symbol is turned about its centre and estimates its four corners from the fitted
 * ellipse. Each even angle is scored by sampling 18 points on three rings and counting the
 * expected colours; the middle of the best run becomes the orientation, and the corners are placed
 * on an enlarged copy of the same ellipse. MaxicodeState.centre must be set first; the corners go
 * to MaxicodeState.estimated, where MaxicodeFitSide reads them.
 */
#include "twod/maxicode_image.h"

#include <algorithm>
#include <cmath>

namespace qdx {

namespace {

struct TrigTables {
    std::array<std::int32_t, 360> cosine{}, sine{};
    TrigTables() {
        // Slightly above pi, and the casts truncate, so matching entries can differ by one:
        // cosine[60] is 1023 but sine[30] is 1024.
        constexpr double kPi = 3.141593;
        for (int k = 0; k < 360; ++k) {
            cosine[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(2048.0 * std::cos(k * kPi / 180.0));
            sine[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(2048.0 * std::sin(k * kPi / 180.0));
        }
    }
};
const TrigTables& trig() {
    static const TrigTables tables;
    return tables;
}

constexpr double kDegreesPerRadian = 57.29564553093965;

int wrap(int degrees) { return ((degrees % 360) + 360) % 360; }

// c + the ellipse point at parameter angle psi, scaled: fa and fb are the
// half semi-axes times the scale in the fixed point of `shift` (11 for a
// factor of 2048 over 4, 13 for 512 over 1 as the corners use).
GeoPoint ellipsePoint(const GeoPoint& c, int psi, int phi, std::int64_t fa, std::int64_t fb) {
    const auto& t = trig();
    const std::int64_t cp = t.cosine[static_cast<std::size_t>(wrap(psi))], sp = t.sine[static_cast<std::size_t>(wrap(psi))];
    const std::int64_t cf = t.cosine[static_cast<std::size_t>(wrap(phi))], sf = t.sine[static_cast<std::size_t>(wrap(phi))];
    // The >> 9 leaves 13 fractional bits against the centre's 11, so the offset is four times fa /
    // 2048: with both angles 0, half semi-axis 10 and ring 0.81, fa is 16588 and the point lies 32
    // right of the centre.
    const std::int64_t x = ((((cp * cf) >> 9) * fa - ((sp * sf) >> 9) * fb) >> 11) + std::int64_t{c.x} * 2048;
    const std::int64_t y = ((((cp * sf) >> 9) * fa + ((sp * cf) >> 9) * fb) >> 11) + std::int64_t{c.y} * 2048;
    return {static_cast<std::int32_t>(x >> 11), static_cast<std::int32_t>(y >> 11)};
}

constexpr double kRings[3] = {0.81, 0.88, 0.95};
// Expected colours (true dark) at psi + 60 j of rings 0.81, 0.95 and 0.88
// (the last read 6 degrees further on).
constexpr bool kExpected[3][6] = {
    {true, true, false, true, true, false},
    {false, true, false, false, true, true},
    {true, true, false, true, false, true},
};

constexpr int kCornerAngles[4] = {317, 45, 136, 222};

}  // namespace

const std::array<std::int32_t, 360>& MaxicodeCos = trig().cosine;
const std::array<std::int32_t, 360>& MaxicodeSin = trig().sine;

MaxicodeEllipse MaxicodeEllipseOf(double p, double q, double theta) {
    MaxicodeEllipse e;
    e.a = p / 2;
    e.b = q / 2;
    // Adding 360 before truncating keeps a small negative theta in range: -0.5 radians is -28.6
    // degrees and gives 331.
    e.phi = static_cast<std::int32_t>(std::trunc(theta * kDegreesPerRadian + 360)) % 360;
    return e;
}

std::array<std::int32_t, 180> MaxicodeOrientationCounts(const MaxicodeEllipse& e) {
    std::array<std::int32_t, 180> counts{};
    const GeoPoint c = MaxicodeState.centre;
    std::int64_t fa[3], fb[3];
    for (int r = 0; r < 3; ++r) {
        fa[r] = static_cast<std::int64_t>(2048 * kRings[r] * e.a);
        fb[r] = static_cast<std::int64_t>(2048 * kRings[r] * e.b);
    }
    for (int i = 0; i < 180; ++i) {
        const int psi = 2 * i;
        std::int32_t count = 0;
        for (int j = 0; j < 6; ++j) {
            const int angle = psi + 60 * j;
            // Rows of kExpected: ring 0.81, ring 0.95, ring 0.88.
            const int ring[3] = {0, 2, 1};
            for (int t = 0; t < 3; ++t) {
                const int r = ring[t];
                const GeoPoint p = ellipsePoint(c, t == 2 ? angle + 6 : angle, e.phi, fa[r], fb[r]);
                const std::uint8_t v = BinaryPixel(p.y, p.x);
                // A point off the image counts for neither colour, which lowers the score of
                // angles near the border.
                if (v == kPixelOutside) continue;
                if ((v == 0) == kExpected[t][j]) ++count;
            }
        }
        counts[static_cast<std::size_t>(i)] = count;
    }
    return counts;
}

std::array<double, 4> MaxicodePerspectiveFactors(std::int32_t omega, double a, double b, std::int32_t phi, bool invert) {
    std::array<double, 4> p{1, 1, 1, 1};
    const double lo = std::min(a, b), hi = std::max(a, b);
    const double r = lo > 0 ? hi / lo : 1;
    if (r > 1.2) {
        double f[4];
        for (int j = 0; j < 4; ++j) {
            const float t = static_cast<float>(wrap(kCornerAngles[j] + omega + phi)) * 0.0027777778f;
            // f falls to 1 - 0.11 r at a quarter turn, is 1 at half and peaks at 1 + 0.11 r at
            // three quarters: 0.835 and 1.165 for r = 1.5.
            if (t == 0 || t >= 0.9f) f[j] = 1;
            else if (t < 0.25f) f[j] = 1 - 4 * 0.11 * r * t;
            else if (t < 0.75f) f[j] = 1 + 0.44 * r * t - 0.22 * r;
            else f[j] = 1 + 0.11 * r * (4 - 4 * t);
        }
        // Opposite corners always get factors whose product is 1.05: f[1] = 1.1 gives p[1] = 1.1
        // and p[3] = 0.955.
        if (f[1] > 1) p[1] = f[1], p[3] = 1.05 / f[1];
        else p[1] = 1.05 / f[3], p[3] = f[3];
        if (f[2] > 1) p[2] = f[2], p[0] = 1.05 / f[2];
        else p[2] = 1.05 / f[0], p[0] = f[0];
    }
    // Reciprocals reverse the assumed tilt; with r at most 1.2 the factors are all 1 and nothing
    // changes.
    if (invert)
        for (double& v : p) v = 1 / v;
    return p;
}

void MaxicodeCornersFromOrientation(std::int32_t omega, double a, double b, double theta, bool invert) {
    // a and b are already halved and MaxicodeEllipseOf halves again, hence the doubling.
    const MaxicodeEllipse e = MaxicodeEllipseOf(2 * a, 2 * b, theta);
    const std::array<double, 4> p = MaxicodePerspectiveFactors(omega, a, b, e.phi, invert);
    for (int j = 0; j < 4; ++j) {
        const double s = (j == 2 ? 11.3 : 11.2) * p[static_cast<std::size_t>(j)];
        // 512 is 2048 / 4, which cancels the factor of four in ellipsePoint: s = 11.2 and a = 10
        // reach 112 points along that axis.
        MaxicodeState.estimated[static_cast<std::size_t>(j)] =
            ellipsePoint(MaxicodeState.centre, omega + kCornerAngles[j], e.phi, static_cast<std::int64_t>(512 * s * a),
                         static_cast<std::int64_t>(512 * s * b));
    }
}

std::int32_t MaxicodeFindOrientation(double a, double b, double theta, bool invert) {
    const MaxicodeEllipse e = MaxicodeEllipseOf(2 * a, 2 * b, theta);
    const std::array<std::int32_t, 180> counts = MaxicodeOrientationCounts(e);
    // The first angle with the highest count starts a run of equal counts
    // a few degrees wide around the symbol's angle: its middle is taken.
    std::int32_t first = 0, best = 0;
    for (int i = 0; i < 180; ++i)
        if (counts[static_cast<std::size_t>(i)] > best) best = counts[static_cast<std::size_t>(i)], first = i;
    int run = 1;
    while (best > 0 && run < 180 && counts[static_cast<std::size_t>((first + run) % 180)] == best) ++run;
    // Indices step by 2 degrees: first = 10 with run = 3 covers 20, 22 and 24 and gives 22. When
    // nothing matched, the result is 0 and the corners are still set from it.
    const std::int32_t omega = (2 * first + (run - 1)) % 360;
    MaxicodeCornersFromOrientation(omega, a, b, theta, invert);
    return omega;
}

}  // namespace qdx
