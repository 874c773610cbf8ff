/*
 * Fits an ellipse to 5 to 64 points by least squares in integer arithmetic with 18 fraction bits,
 * turning to double only for the results. The points are centred and scaled, a 5 x 5 system gives
 * the conic, and the arctangent, sine, cosine and root helpers turn it onto its axes and measure
 * them. A failure at any step returns false before the output array is touched.
 */
#include "twod/maxicode_image.h"

#include <algorithm>
#include <cstdlib>

namespace qdx {

namespace {

using Wide = __int128;
constexpr int kBits = 18;
constexpr std::int64_t kOne = std::int64_t{1} << kBits;
constexpr std::int64_t kPi = 823552;  // 3.1416
// atan(2^-i) for the CORDIC steps.
constexpr std::int64_t kAtanSteps[] = {205887, 121542, 64220, 32599, 16363, 8189, 4096, 2048, 1024, 512,
                                       256,    128,    64,    32,    16,    8,    4,    2,    1};
constexpr std::int64_t kCordicGain = 159188;  // the product of cos(atan(2^-i))

// The product carries 36 fraction bits and is formed in 128 bits before the shift drops 18 of
// them; negative results round downwards.
std::int64_t mulFixed(std::int64_t a, std::int64_t b) { return static_cast<std::int64_t>((Wide{a} * b) >> kBits); }

// a / b in fixed point; false for a zero divisor or a quotient beyond 62 bits.
bool divFixed(std::int64_t a, std::int64_t b, std::int64_t* out) {
    if (b == 0) return false;
    // Shifting before the division keeps the fraction: 1.0 / 4.0 is (262144 << 18) / 1048576 =
    // 65536, or 0.25.
    const Wide q = (Wide{a} << kBits) / b;
    if (q > (Wide{1} << 62) || q < -(Wide{1} << 62)) return false;
    *out = static_cast<std::int64_t>(q);
    return true;
}

}  // namespace

std::int64_t MaxicodeAtan2Fixed(std::int64_t y, std::int64_t x) {
    if (x == 0 && y == 0) return 0;
    // Into the right half-plane, then CORDIC vectoring.
    std::int64_t angle = 0;
    // Negating both coordinates is a half turn, which angle restores. For y = 1, x = -1 the steps
    // find -pi/4 and the sum is 3pi/4.
    if (x < 0) {
        angle = y >= 0 ? kPi : -kPi;
        x = -x;
        y = -y;
    }
    // Keep the magnitudes small enough for the shifts below.
    while (std::llabs(x) > (std::int64_t{1} << 40) || std::llabs(y) > (std::int64_t{1} << 40)) x >>= 1, y >>= 1;
    // Extra low bits keep the later shifts from losing the small steps; the limit of 2^40 above
    // leaves room for them and for the vector's growth.
    x <<= 16, y <<= 16;
    std::int64_t z = 0;
    for (int i = 0; i < static_cast<int>(std::size(kAtanSteps)); ++i) {
        // Both shifted values are taken before either coordinate changes, as a rotation step needs
        // the old pair.
        const std::int64_t xs = x >> i, ys = y >> i;
        if (y > 0) {
            x += ys, y -= xs, z += kAtanSteps[i];
        } else {
            x -= ys, y += xs, z -= kAtanSteps[i];
        }
    }
    return angle + z;
}

void MaxicodeSinCosFixed(std::int64_t angle, std::int64_t* sine, std::int64_t* cosine) {
    // Into -pi/2 .. pi/2, then CORDIC rotation.
    while (angle > kPi) angle -= 2 * kPi;
    while (angle < -kPi) angle += 2 * kPi;
    std::int64_t sign = 1;
    // The steps add up to only about 1.74 radians, so larger angles are folded by pi and both
    // results change sign: 3pi/4 is computed as -pi/4.
    if (angle > kPi / 2) angle -= kPi, sign = -1;
    else if (angle < -kPi / 2) angle += kPi, sign = -1;
    // Starting at the gain instead of 1 cancels the lengthening of the steps, so the vector ends
    // with length 1.
    std::int64_t x = kCordicGain << 16, y = 0, z = angle;
    for (int i = 0; i < static_cast<int>(std::size(kAtanSteps)); ++i) {
        const std::int64_t xs = x >> i, ys = y >> i;
        if (z >= 0) {
            x -= ys, y += xs, z -= kAtanSteps[i];
        } else {
            x += ys, y -= xs, z += kAtanSteps[i];
        }
    }
    *cosine = sign * (x >> 16);
    *sine = sign * (y >> 16);
}

// The extra shift keeps the scale under the root: 4.0 is 2^20, shifted it is 2^38, and its root
// 2^19 is 2.0. Zero and negative values give 0.
std::int64_t MaxicodeSqrtFixed(std::int64_t value) {
    if (value <= 0) return 0;
    // isqrt(value << 18), bit by bit.
    unsigned __int128 n = static_cast<unsigned __int128>(value) << kBits, root = 0;
    unsigned __int128 bit = static_cast<unsigned __int128>(1) << 126;
    while (bit > n) bit >>= 2;
    while (bit != 0) {
        if (n >= root + bit) {
            n -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return static_cast<std::int64_t>(root);
}

bool MaxicodeFitEllipse(const std::int32_t* xs, const std::int32_t* ys, int n, double out[5], int fractionBits) {
    if (n < 5 || n > 64 || fractionBits != kBits) return false;
    const std::int32_t minX = *std::min_element(xs, xs + n), maxX = *std::max_element(xs, xs + n);
    const std::int32_t minY = *std::min_element(ys, ys + n), maxY = *std::max_element(ys, ys + n);
    const std::int64_t sx = (static_cast<std::int64_t>(maxX) - minX) / 2, sy = (static_cast<std::int64_t>(maxY) - minY) / 2;
    // Also refuses a spread of one unit, which halves to 0, before sx and sy are used as divisors.
    if (sx == 0 || sy == 0) return false;
    std::int64_t sumX = 0, sumY = 0;
    for (int i = 0; i < n; ++i) sumX += xs[i], sumY += ys[i];
    // The truncated mean costs no accuracy, because the same value is added back to the centre at
    // the end.
    const std::int64_t meanX = sumX / n, meanY = sumY / n;

    // Least squares for K1 x'^2 + K2 x'y' + K3 y'^2 + K4 x' + K5 y' = 1 in
    // the normalised coordinates.
    std::int64_t m[5][10] = {};
    std::int64_t r[5] = {};
    for (int i = 0; i < n; ++i) {
        const std::int64_t x = ((static_cast<std::int64_t>(xs[i]) - meanX) << kBits) / sx;
        const std::int64_t y = ((static_cast<std::int64_t>(ys[i]) - meanY) << kBits) / sy;
        const std::int64_t v[5] = {mulFixed(x, x), mulFixed(x, y), mulFixed(y, y), x, y};
        for (int a = 0; a < 5; ++a) {
            for (int b = 0; b < 5; ++b) m[a][b] += mulFixed(v[a], v[b]);
            // Every equation has 1 on its right side, so this is just the sum of the terms.
            r[a] += v[a];
        }
    }
    // Gauss-Jordan on [M | I] with partial pivoting.
    for (int a = 0; a < 5; ++a) m[a][5 + a] = kOne;
    for (int col = 0; col < 5; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 5; ++row)
            if (std::llabs(m[row][col]) > std::llabs(m[pivot][col])) pivot = row;
        // No usable pivot means that the points do not determine a conic.
        if (m[pivot][col] == 0) return false;
        if (pivot != col)
            for (int k = 0; k < 10; ++k) std::swap(m[pivot][k], m[col][k]);
        // Copied because the loop overwrites the pivot itself when k reaches col; f below is
        // copied for the same reason.
        const std::int64_t p = m[col][col];
        for (int k = 0; k < 10; ++k)
            if (!divFixed(m[col][k], p, &m[col][k])) return false;
        for (int row = 0; row < 5; ++row) {
            if (row == col || m[row][col] == 0) continue;
            const std::int64_t f = m[row][col];
            for (int k = 0; k < 10; ++k) m[row][k] -= mulFixed(f, m[col][k]);
        }
    }
    std::int64_t k[5] = {};
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) k[a] += mulFixed(m[a][5 + b], r[b]);

    // Back to image units relative to the mean, scaled by s = max(sx, sy)
    // so that every coefficient stays near 1: X = s X~.
    const std::int64_t s = std::max(sx, sy);
    std::int64_t rx = 0, ry = 0;  // s / sx, s / sy
    if (!divFixed(s, sx, &rx) || !divFixed(s, sy, &ry)) return false;
    const std::int64_t A = mulFixed(k[0], mulFixed(rx, rx)), B = mulFixed(k[1], mulFixed(rx, ry)),
                       C = mulFixed(k[2], mulFixed(ry, ry)), D = mulFixed(k[3], rx), E = mulFixed(k[4], ry);
    // Turning by half this angle removes the xy term. It also makes A2 the larger coefficient, so
    // out[0] is the shorter semi-axis, apart from rounding. A circle gives angle 0.
    const std::int64_t theta = MaxicodeAtan2Fixed(B, A - C) / 2;
    std::int64_t sn = 0, cs = 0;
    MaxicodeSinCosFixed(theta, &sn, &cs);
    // Along theta (A2) and across it (C2); the linear terms rotated.
    const std::int64_t A2 = mulFixed(A, mulFixed(cs, cs)) + mulFixed(B, mulFixed(cs, sn)) + mulFixed(C, mulFixed(sn, sn));
    const std::int64_t C2 = mulFixed(A, mulFixed(sn, sn)) - mulFixed(B, mulFixed(cs, sn)) + mulFixed(C, mulFixed(cs, cs));
    const std::int64_t D2 = mulFixed(D, cs) + mulFixed(E, sn), E2 = mulFixed(E, cs) - mulFixed(D, sn);
    // A hyperbola or parabola has a coefficient that is not positive and is refused here.
    if (A2 <= 0 || C2 <= 0) return false;
    // A2 (x + D2 / 2A2)^2 + C2 (y + E2 / 2C2)^2 = G.
    std::int64_t u0 = 0, v0 = 0, gx = 0, gy = 0;
    if (!divFixed(D2, 2 * A2, &u0) || !divFixed(E2, 2 * C2, &v0)) return false;
    // Completing both squares adds their constants to the 1 on the right side.
    const std::int64_t g = kOne + mulFixed(A2, mulFixed(u0, u0)) + mulFixed(C2, mulFixed(v0, v0));
    if (g <= 0 || !divFixed(g, A2, &gx) || !divFixed(g, C2, &gy)) return false;
    const double scale = 1.0 / static_cast<double>(kOne);
    // The semi-axis is sqrt(g / A2), scaled back by s: g = 1 and A2 = 0.25 give 2 s.
    out[0] = static_cast<double>(MaxicodeSqrtFixed(gx)) * scale * static_cast<double>(s);
    out[1] = static_cast<double>(MaxicodeSqrtFixed(gy)) * scale * static_cast<double>(s);
    out[2] = static_cast<double>(theta) * scale;
    // The centre: (-u0, -v0) rotated back, in image units.
    const std::int64_t cx = -mulFixed(u0, cs) + mulFixed(v0, sn), cy = -mulFixed(u0, sn) - mulFixed(v0, cs);
    out[3] = static_cast<double>(meanX) + static_cast<double>(cx) * scale * static_cast<double>(s);
    out[4] = static_cast<double>(meanY) + static_cast<double>(cy) * scale * static_cast<double>(s);
    return true;
}

}  // namespace qdx
