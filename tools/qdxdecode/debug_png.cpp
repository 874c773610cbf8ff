/*
 * Copies a grey frame into an RGB canvas, draws the decoder's trace over it and saves the result
 * as a PNG. Later drawing covers earlier: sampled lines first, then the region's box, then the
 * label outline and its cross. All drawing ends in one clipped pixel write, so coordinates outside
 * the frame are harmless to the buffer. The file is opened and closed around the libpng code,
 * which only borrows the handle.
 */
#include "debug_png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace qdxdecode {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb kRegion{0, 200, 0}, kRow{40, 90, 255}, kAcross{230, 30, 30}, kReader{255, 220, 0},
    kCorners{255, 0, 255};

// libpng reports a failure by a long jump back to its setjmp: the writing
// lives apart from every C++ object the jump could leave half made.
bool WritePngRows(std::FILE* f, long w, long h, const std::uint8_t* rgb) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Must come before the first call that can fail while writing, since libpng jumps back here.
    // Both pointers are set before this point and not changed until they are destroyed, so they
    // are still valid after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (long y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y * w * 3)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

class Canvas {
public:
    // Expects w * h grey bytes without row padding. Each is repeated in all three channels, and
    // the caller's pixels stay unchanged.
    Canvas(const std::uint8_t* grey, long w, long h) : w_(w), h_(h), rgb_(static_cast<std::size_t>(w * h * 3)) {
        for (long i = 0; i < w * h; ++i) rgb_[3 * i] = rgb_[3 * i + 1] = rgb_[3 * i + 2] = grey[i];
    }
    void Plot(long x, long y, Rgb c) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        std::uint8_t* p = &rgb_[static_cast<std::size_t>((y * w_ + x) * 3)];
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
    // Takes one step per pixel of the longer axis, both ends included: (0,0) to (4,2) has n = 4
    // and plots (0,0), (1,0), (2,1), (3,1), (4,2). When both ends coincide n is 0, and the test
    // avoids dividing by it.
    void Line(long x0, long y0, long x1, long y1, Rgb c) {
        const long n = std::max(std::labs(x1 - x0), std::labs(y1 - y0));
        for (long i = 0; i <= n; ++i)
            Plot(n == 0 ? x0 : x0 + (x1 - x0) * i / n, n == 0 ? y0 : y0 + (y1 - y0) * i / n, c);
    }
    void Rect(long l, long t, long r, long b, Rgb c) {
        Line(l, t, r, t, c), Line(r, t, r, b, c), Line(r, b, l, b, c), Line(l, b, l, t, c);
    }
    bool Save(const std::string& path, std::string& error) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            error = "cannot write " + path;
            return false;
        }
        bool ok = WritePngRows(f, w_, h_, rgb_.data());
        // Closed even after a failed write; a failed close also counts, as buffered data may be
        // lost there.
        if (std::fclose(f) != 0) ok = false;
        if (!ok) error = "could not write the PNG " + path;
        return ok;
    }

private:
    long w_, h_;
    std::vector<std::uint8_t> rgb_;
};

}  // namespace

bool WriteDebugPng(const std::string& path, const std::uint8_t* pixels, long width, long height,
                   const QdxDecodeTrace& t, bool label, const std::uint16_t* corners, std::string& error) {
    Canvas canvas(pixels, width, height);
    // Keeps the loop inside the trace's line array whatever count it reports.
    const int lines = std::clamp<int>(t.lineCount, 0, kQdxTraceMaxLines);
    for (int i = 0; i < lines; ++i) {
        const auto* l = t.lines[i];
        const bool inRegion = t.found && t.firstRegionLine >= 0 && i >= t.firstRegionLine;
        const bool reader = label && i == lines - 1;
        // The reader colour wins over the other two, so the last line is yellow even when it lies
        // in the region.
        canvas.Line(l[0], l[1], l[2], l[3], reader ? kReader : inRegion ? kAcross : kRow);
    }
    if (t.found) canvas.Rect(t.left, t.top, t.right, t.bottom, kRegion);
    if (corners != nullptr) {
        // Round the label: P0, P1, P3, P2.
        const int order[4] = {0, 1, 3, 2};
        for (int k = 0; k < 4; ++k) {
            // The remainder closes the outline: the edges are 0-1, 1-3, 3-2 and 2-0. Corner k has
            // x at 2k and y at 2k + 1.
            const int a = order[k], b = order[(k + 1) % 4];
            canvas.Line(corners[2 * a], corners[2 * a + 1], corners[2 * b], corners[2 * b + 1], kCorners);
        }
        const long x = corners[0], y = corners[1];
        // Each arm reaches 4 pixels either way, 9 in all, and is cut off at the frame's edge.
        canvas.Line(x - 4, y, x + 4, y, kCorners);
        canvas.Line(x, y - 4, x, y + 4, kCorners);
    }
    return canvas.Save(path, error);
}

}  // namespace qdxdecode
