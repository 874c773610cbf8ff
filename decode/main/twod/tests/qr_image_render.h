// QR symbols drawn straight into the binarised image that the QR reader
// works on, under a known rotation, scale and perspective, and the stage
// run up to the sampled ModuleMatrix.
#pragma once

#include "module_matrix_text.h"

#include "image/geometry.h"
#include "twod/module_matrix.h"
#include "twod/qr_finders.h"
#include "twod/qr_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace qdx::testing {

struct QrTransform {
    double module = 6;  // points per module
    double angle = 0;   // degrees, counter-clockwise on screen
    double skew = 0;    // corners pulled in or out by this share of the side
};

// A square-to-quad homography and its inverse, in doubles.
struct Homography {
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static Homography SquareTo(const double q[4][2]) {
        const double x0 = q[0][0], y0 = q[0][1], x1 = q[1][0], y1 = q[1][1];
        const double x2 = q[2][0], y2 = q[2][1], x3 = q[3][0], y3 = q[3][1];
        const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
        const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
        const double den = dx1 * dy2 - dx2 * dy1;
        const double g = (sx * dy2 - dx2 * sy) / den, h = (dx1 * sy - sx * dy1) / den;
        Homography r;
        const double v[9] = {x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1};
        std::copy(v, v + 9, r.m);
        return r;
    }
    Homography inverse() const {
        const double* a = m;
        const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                           a[2] * (a[3] * a[7] - a[4] * a[6]);
        Homography r;
        r.m[0] = (a[4] * a[8] - a[5] * a[7]) / det;
        r.m[1] = (a[2] * a[7] - a[1] * a[8]) / det;
        r.m[2] = (a[1] * a[5] - a[2] * a[4]) / det;
        r.m[3] = (a[5] * a[6] - a[3] * a[8]) / det;
        r.m[4] = (a[0] * a[8] - a[2] * a[6]) / det;
        r.m[5] = (a[2] * a[3] - a[0] * a[5]) / det;
        r.m[6] = (a[3] * a[7] - a[4] * a[6]) / det;
        r.m[7] = (a[1] * a[6] - a[0] * a[7]) / det;
        r.m[8] = (a[0] * a[4] - a[1] * a[3]) / det;
        return r;
    }
    void map(double u, double v, double* x, double* y) const {
        const double w = m[6] * u + m[7] * v + m[8];
        *x = (m[0] * u + m[1] * v + m[2]) / w;
        *y = (m[3] * u + m[4] * v + m[5]) / w;
    }
};

// The coded points of a drawn symbol; load() points BinaryPixel at them.
struct QrImage {
    int width = 0, height = 0;  // points
    std::vector<std::uint8_t> codes;
    double corners[4][2] = {};  // top-left, top-right, bottom-right, bottom-left, points
    Homography mapping;         // the unit square onto the symbol
    void load() const { SetBinaryImage(codes.data(), width, height, 0); }
};

// Draws `g` (1 dark) centred in a width x height point image: each point
// takes the module under its centre, light outside the symbol.
// Draws `g` onto the quadrilateral q (its top-left, top-right,
// bottom-right and bottom-left corners in points).
inline QrImage RenderQrOnto(const testbench::ModuleGrid& g, const double q[4][2], int width = 1280, int height = 960) {
    QrImage im;
    im.width = width;
    im.height = height;
    const double n = g.rows;
    for (int i = 0; i < 4; ++i) {
        im.corners[i][0] = q[i][0];
        im.corners[i][1] = q[i][1];
    }
    im.mapping = Homography::SquareTo(q);
    const Homography inv = im.mapping.inverse();
    std::vector<std::uint8_t> light(static_cast<std::size_t>(width) * height, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double u, v;
            inv.map(x + 0.5, y + 0.5, &u, &v);
            const int c = static_cast<int>(std::floor(u * n)), r = static_cast<int>(std::floor(v * n));
            if (r >= 0 && c >= 0 && r < g.rows && c < g.columns && g.at(r, c))
                light[static_cast<std::size_t>(y) * width + x] = 0;
        }
    im.codes.assign(static_cast<std::size_t>(width / 2) * (height / 2), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (light[static_cast<std::size_t>(y) * width + x])
                im.codes[static_cast<std::size_t>(y / 2) * (width / 2) + x / 2] |=
                    static_cast<std::uint8_t>(1u << ((y & 1) * 2 + (x & 1)));
    return im;
}

inline QrImage RenderQr(const testbench::ModuleGrid& g, const QrTransform& t, int width = 1280, int height = 960) {
    const double n = g.rows, a = t.angle * std::numbers::pi / 180, ca = std::cos(a), sa = std::sin(a);
    const double cx = width / 2.0, cy = height / 2.0;
    const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    static const double pull[4][2] = {{1, 0.5}, {-0.5, 1}, {-1, -0.3}, {0.4, -1}};
    double q[4][2];
    for (int i = 0; i < 4; ++i) {
        const double du = (unit[i][0] - 0.5) * n * t.module, dv = (unit[i][1] - 0.5) * n * t.module;
        q[i][0] = cx + du * ca + dv * sa + pull[i][0] * t.skew * n * t.module;
        q[i][1] = cy - du * sa + dv * ca + pull[i][1] * t.skew * n * t.module;
    }
    return RenderQrOnto(g, q, width, height);
}

// The finder scan and its list copied into QrFinderCentres, as the
// dispatcher does; the number of centres.
inline std::int32_t FindFinderCentres() {
    const std::int32_t found = CodeQrFindFinders();
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < found; ++i)
        QrFinderCentres[static_cast<std::size_t>(count++)] = {QrFinderList[static_cast<std::size_t>(i)].x,
                                                              QrFinderList[static_cast<std::size_t>(i)].y};
    return count;
}

// Finder scan, grouping and the sampling of the best candidate.
inline bool SampleFromImage() {
    ModuleMatrixClear();
    QrTryCandidates = 1;
    static QrCandidateArrays candidates;
    const std::int32_t symbols = CodeQrMatchFinders(FindFinderCentres(), QrFinderCentres, candidates);
    return symbols > 0 && QrSampleCandidate(candidates, symbols);
}

// Modules of the sampled matrix that differ from the symbol, over every
// module the samplers fill: all but the finders with their separators
// and format modules, and the timing row and column.
inline int SampledMismatches(const testbench::ModuleGrid& g) {
    const int n = g.rows;
    int wrong = 0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const bool corner = (r < 9 && c < 9) || (r < 9 && c >= n - 8) || (r >= n - 8 && c < 9);
            if (corner || r == 6 || c == 6) continue;
            if (ModuleMatrixGet(r, c) != (g.at(r, c) ? 0 : 1)) ++wrong;
        }
    return wrong;
}

}  // namespace qdx::testing
