// A binarised image drawn by the tests themselves: a symbol of modules
// placed under a known affine or perspective transform, coded 2 x 2 as
// BinaryPixel reads it, with the transform's corners to compare against.
#pragma once

#include "image/geometry.h"
#include "module_matrix_text.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qdx::testing {

// A projective map of module coordinates (u right, v down, 0..columns and
// 0..rows) onto image points; affine when the corners form a parallelogram.
struct SymbolPlacement {
    // Image points of the symbol's top-left, top-right, bottom-right and
    // bottom-left corners.
    std::array<std::array<double, 2>, 4> corners{};
    int rows = 0, columns = 0;

    // Square-to-quad coefficients: x = (a s + b t + c) / (g s + h t + 1).
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
    void solve() {
        const auto& q = corners;
        const double x0 = q[0][0], y0 = q[0][1], x1 = q[1][0], y1 = q[1][1];
        const double x2 = q[2][0], y2 = q[2][1], x3 = q[3][0], y3 = q[3][1];
        const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
        const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
        const double den = dx1 * dy2 - dx2 * dy1;
        g = (sx * dy2 - dx2 * sy) / den;
        h = (dx1 * sy - sx * dy1) / den;
        a = x1 - x0 + g * x1, b = x3 - x0 + h * x3, c = x0;
        d = y1 - y0 + g * y1, e = y3 - y0 + h * y3, f = y0;
    }
    std::array<double, 2> map(double u, double v) const {
        const double s = u / columns, t = v / rows, w = g * s + h * t + 1;
        return {(a * s + b * t + c) / w, (d * s + e * t + f) / w};
    }
    // Module coordinates of an image point (the inverse of map).
    std::array<double, 2> unmap(double x, double y) const {
        // Adjugate of [[a b c] [d e f] [g h 1]].
        const double A = e - f * h, B = c * h - b, C = b * f - c * e;
        const double D = f * g - d, E = a - c * g, F = c * d - a * f;
        const double G = d * h - e * g, H = b * g - a * h, I = a * e - b * d;
        const double w = G * x + H * y + I;
        return {(A * x + B * y + C) / w * columns, (D * x + E * y + F) / w * rows};
    }
    GeoPoint point(double u, double v) const {
        const auto p = map(u, v);
        return {static_cast<std::int32_t>(std::lround(p[0])), static_cast<std::int32_t>(std::lround(p[1]))};
    }
};

// An upright symbol of `pitch` points a module at (left, top), turned by
// `degrees` about its centre; `keystone` narrows its top edge by that share.
inline SymbolPlacement PlaceSymbol(int rows, int columns, double pitch, double left, double top, double degrees,
                                   double keystone = 0) {
    SymbolPlacement p;
    p.rows = rows, p.columns = columns;
    const double w = columns * pitch, hgt = rows * pitch, cx = left + w / 2, cy = top + hgt / 2;
    const double inset = w * keystone / 2;
    const std::array<std::array<double, 2>, 4> upright = {
        {{left + inset, top}, {left + w - inset, top}, {left + w, top + hgt}, {left, top + hgt}}};
    const double r = degrees * M_PI / 180, cs = std::cos(r), sn = std::sin(r);
    for (int k = 0; k < 4; ++k) {
        const double dx = upright[k][0] - cx, dy = upright[k][1] - cy;
        p.corners[k] = {cx + dx * cs - dy * sn, cy + dx * sn + dy * cs};
    }
    p.solve();
    return p;
}

class BinaryCanvas {
public:
    BinaryCanvas(int width, int height)
        : width_(width & ~1), height_(height & ~1), codes_(static_cast<std::size_t>(width_ / 2 * (height_ / 2)), 0x0F) {}

    void set(int x, int y, bool dark) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        std::uint8_t& code = codes_[static_cast<std::size_t>(y / 2 * (width_ / 2) + x / 2)];
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << ((y & 1) * 2 + (x & 1)));
        code = dark ? static_cast<std::uint8_t>(code & ~bit) : static_cast<std::uint8_t>(code | bit);
    }
    // Draws the symbol (1 dark) where `placement` puts it; `inverted` draws
    // a light symbol on dark ground.
    void draw(const testbench::ModuleGrid& symbol, const SymbolPlacement& placement, bool inverted = false) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const auto m = placement.unmap(x + 0.5, y + 0.5);
                const bool inside = m[0] >= 0 && m[1] >= 0 && m[0] < symbol.columns && m[1] < symbol.rows;
                if (inside) set(x, y, symbol.at(static_cast<int>(m[1]), static_cast<int>(m[0])) != inverted);
                else if (inverted) set(x, y, true);
            }
        }
    }
    void install() const { SetBinaryImage(codes_.data(), width_, height_, 0); }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    std::vector<std::uint8_t> codes_;
};

}  // namespace qdx::testing
