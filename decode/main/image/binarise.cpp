#include "image/binarise.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qdx {

namespace {

constexpr std::int32_t kPiece = 256;

// Eight pixels as 16-bit lanes (GCC and clang vector extensions): the
// sums of the smoothing and coding fit, and SSE2 does eight at once.
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
using Words8 = std::int16_t __attribute__((vector_size(16)));
constexpr std::int32_t kLanes = 8;
// Thresholds that keep every sum of the coding inside 16 bits.
constexpr std::int32_t kLaneLevelLimit = 4096;

Words8 load8(const std::uint8_t* p) {
    Bytes8 b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, Words8);
}

void store8(std::uint8_t* p, Words8 v) {
    const Bytes8 b = __builtin_convertvector(v, Bytes8);
    std::memcpy(p, &b, sizeof b);
}

// The 1-4-6-4-1 smoothing of five taps, rounded.
Words8 smooth8(Words8 a, Words8 b, Words8 c, Words8 d, Words8 e) {
    return (a + b * 4 + c * 6 + d * 4 + e + 8) >> 4;
}

}  // namespace

bool BinarizeImage2x2(const GreyView& image, std::span<std::uint8_t> buffer, std::int32_t referenceLevel,
                      std::int32_t offset) {
    const std::int32_t w = image.width, h = image.height;
    if (image.pixels == nullptr || w < 1 || h < 1 || buffer.size() < BinariseBufferBytes(w, h)) return false;
    const std::uint8_t* x = image.pixels;
    const std::int64_t total = static_cast<std::int64_t>(w) * h;
    auto px = [x, total](std::int64_t j) -> std::int32_t { return j >= 0 && j < total ? x[j] : 0; };

    // Horizontal pass over the image as one raster sequence, taps two
    // pixels apart, written four rows down.
    std::uint8_t* s = buffer.data() + 4 * static_cast<std::size_t>(w);
    auto smoothAt = [&px](std::int64_t j) {
        return static_cast<std::uint8_t>((px(j - 4) + 4 * px(j - 2) + 6 * px(j) + 4 * px(j + 2) + px(j + 4) + 8) / 16);
    };
    const std::int64_t innerEnd = std::max<std::int64_t>(4, total - 4);
    for (std::int64_t j = 0; j < std::min<std::int64_t>(4, total); ++j) s[j] = smoothAt(j);
    // All five taps inside the image: no bounds to test.
    {
        const std::uint8_t* __restrict in = x;
        std::uint8_t* __restrict smoothed = s;
        std::int64_t j = 4;
        for (; j + kLanes <= innerEnd; j += kLanes)
            store8(smoothed + j, smooth8(load8(in + j - 4), load8(in + j - 2), load8(in + j), load8(in + j + 2),
                                         load8(in + j + 4)));
        for (; j < innerEnd; ++j)
            smoothed[j] = static_cast<std::uint8_t>(
                (in[j - 4] + 4 * in[j - 2] + 6 * in[j] + 4 * in[j + 2] + in[j + 4] + 8) >> 4);
    }
    for (std::int64_t j = innerEnd; j < total; ++j) s[j] = smoothAt(j);

    // Vertical pass and coding in place: coding row y overwrites the
    // smoothed row y - 4, which no later row reads. Rows near the top and
    // bottom take their missing taps from the nearest smoothed row.
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* rows[5];
        for (int t = 0; t < 5; ++t) {
            const std::int32_t r = std::clamp(y + 2 * (t - 2), 0, h - 1);
            rows[t] = s + static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
        }
        const std::uint8_t* p = x + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        const bool lastRow = y + 1 >= h;
        std::uint8_t* out = buffer.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        const auto coded = [](std::int32_t t, std::int32_t p00, std::int32_t p01, std::int32_t p10, std::int32_t p11) {
            std::uint8_t code = 0;
            if (p00 >= t / 2) code |= kCode00;
            if (p00 + p01 >= t) code |= kCode01;
            if (p00 + p10 >= t) code |= kCode10;
            if (p00 + p01 + p10 + p11 >= 2 * t) code |= kCode11;
            return code;
        };
        const std::int32_t level = referenceLevel - offset;
        // Every pixel but the row's last of every row but the image's last
        // has its three neighbours in the image.
        const std::int32_t plain = lastRow ? 0 : w - 1;
        // In pieces through a row of its own: the coded row overwrites the
        // smoothed row that rows[0] reads.
        for (std::int32_t c0 = 0; c0 < plain; c0 += kPiece) {
            const std::int32_t n = std::min(kPiece, plain - c0);
            std::uint8_t piece[kPiece];
            const std::uint8_t* __restrict r0 = rows[0] + c0;
            const std::uint8_t* __restrict r1 = rows[1] + c0;
            const std::uint8_t* __restrict r2 = rows[2] + c0;
            const std::uint8_t* __restrict r3 = rows[3] + c0;
            const std::uint8_t* __restrict r4 = rows[4] + c0;
            const std::uint8_t* __restrict a = p + c0;
            const std::uint8_t* __restrict b = p + c0 + w;
            std::int32_t c = 0;
            if (level >= -kLaneLevelLimit && level <= kLaneLevelLimit) {
                const auto lane = static_cast<std::int16_t>(level);
                for (; c + kLanes <= n; c += kLanes) {
                    const Words8 t =
                        smooth8(load8(r0 + c), load8(r1 + c), load8(r2 + c), load8(r3 + c), load8(r4 + c)) + lane;
                    const Words8 p00 = load8(a + c), p01 = load8(a + c + 1), p10 = load8(b + c), p11 = load8(b + c + 1);
                    const Words8 across = p00 + p01;
                    constexpr std::int16_t k00 = kCode00, k01 = kCode01, k10 = kCode10, k11 = kCode11;
                    store8(piece + c, ((p00 >= t / 2) & k00) | ((across >= t) & k01) | ((p00 + p10 >= t) & k10) |
                                          ((across + p10 + p11 >= t * 2) & k11));
                }
            }
            for (; c < n; ++c) {
                const std::int32_t v = (r0[c] + 4 * r1[c] + 6 * r2[c] + 4 * r3[c] + r4[c] + 8) >> 4;
                piece[c] = coded(level + v, a[c], a[c + 1], b[c], b[c + 1]);
            }
            std::memcpy(out + c0, piece, static_cast<std::size_t>(n));
        }
        for (std::int32_t c = plain; c < w; ++c) {
            const std::int32_t v = (rows[0][c] + 4 * rows[1][c] + 6 * rows[2][c] + 4 * rows[3][c] + rows[4][c] + 8) >> 4;
            const std::int64_t j = static_cast<std::int64_t>(y) * w + c;
            // The pixel to the right continues the raster onto the next row.
            const std::int32_t p00 = p[c];
            const std::int32_t p01 = j + 1 < total ? x[j + 1] : p00;
            const std::int32_t p10 = lastRow ? p00 : p[c + w];
            const std::int32_t p11 = lastRow ? p01 : (j + w + 1 < total ? x[j + w + 1] : p10);
            out[c] = coded(level + v, p00, p01, p10, p11);
        }
    }
    return true;
}

std::int32_t MeasureEdgeMeanLevel(const GreyView& image) {
    const std::int32_t w = image.width, h = image.height;
    const std::int32_t rows = h / 4 - 1, cols = w / 4 - 1;
    if (image.pixels == nullptr || rows < 3 || cols < 3) return 128;
    auto p = [&image](std::int32_t x, std::int32_t y) -> std::int32_t {
        return image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                            static_cast<std::size_t>(x)];
    };
    // Cell values are computed where they are needed: this runs once per
    // image and allocates nothing.
    auto c = [&p](std::int32_t i, std::int32_t k) {
        const std::int32_t y = 4 * i, x = 4 * k;
        const std::int32_t sum = p(x, y) + 2 * p(x + 2, y) + p(x + 4, y) + 2 * p(x, y + 2) + 4 * p(x + 2, y + 2) +
                                 2 * p(x + 4, y + 2) + p(x, y + 4) + 2 * p(x + 2, y + 4) + p(x + 4, y + 4);
        return (sum + 8) / 16;
    };
    constexpr std::int32_t kStrong = 16;
    std::int64_t sum = 0, n = 0;
    for (std::int32_t i = 1; i + 1 < rows; ++i) {
        for (std::int32_t k = 1; k + 1 < cols; ++k) {
            const std::int32_t dx = (c(i, k + 1) - c(i, k - 1)) >> 1;
            const std::int32_t dy = (c(i + 1, k) - c(i - 1, k)) >> 1;
            if (std::abs(dx) > kStrong || std::abs(dy) > kStrong) {
                sum += c(i, k);
                ++n;
            }
        }
    }
    return n == 0 ? 128 : static_cast<std::int32_t>((sum + n / 2) / n);
}

}  // namespace qdx
