// The homography of four point correspondences in double precision, for
// tests of the integer projective mapping: solved by Gaussian elimination
// of the usual 8 x 8 system with h33 = 1.
#pragma once

#include <array>
#include <cmath>
#include <utility>

namespace qdx::testing {

// h maps (u, v) to ((h0 u + h1 v + h2) / d, (h3 u + h4 v + h5) / d) with
// d = h6 u + h7 v + h8.
inline std::array<double, 9> SolveHomography(const double from[4][2], const double to[4][2]) {
    double a[8][9] = {};
    for (int k = 0; k < 4; ++k) {
        const double u = from[k][0], v = from[k][1], x = to[k][0], y = to[k][1];
        const double r0[9] = {u, v, 1, 0, 0, 0, -u * x, -v * x, x};
        const double r1[9] = {0, 0, 0, u, v, 1, -u * y, -v * y, y};
        for (int j = 0; j < 9; ++j) a[2 * k][j] = r0[j], a[2 * k + 1][j] = r1[j];
    }
    for (int c = 0; c < 8; ++c) {
        int p = c;
        for (int r = c + 1; r < 8; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        for (int j = 0; j < 9; ++j) std::swap(a[c][j], a[p][j]);
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int j = c; j < 9; ++j) a[r][j] -= f * a[c][j];
        }
    }
    std::array<double, 9> h{};
    for (int k = 0; k < 8; ++k) h[static_cast<std::size_t>(k)] = a[k][8] / a[k][k];
    h[8] = 1;
    return h;
}

}  // namespace qdx::testing
