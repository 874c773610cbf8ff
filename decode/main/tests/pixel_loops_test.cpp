// Line sampling, the interpolators, the element cutter and the 2 x 2
// binarisation, against values worked out here from their definitions.
#include "image/binarise.h"
#include "image/pixel_loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace qdx {
namespace {

std::vector<std::uint8_t> Ramp(int width, int height) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF);
    return p;
}

TEST(SampleImageLine, CountsOrderAndBounds) {
    const auto pixels = Ramp(640, 480);
    const GreyView im{pixels.data(), 640, 480};
    auto px = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * 640 + x)]; };
    SampleLine s{};
    struct Case {
        const char* name;
        int x0, y0, x1, y1, count;
    };
    const Case cases[] = {
        {"row right to left", 639, 10, 0, 10, 640}, {"column", 5, 479, 5, 0, 480}, {"diagonal", 10, 10, 110, 110, 200},
        {"shallow", 0, 0, 639, 479, 639},          {"steep", 0, 479, 300, 0, 479},
        {"last row and column", 0, 479, 639, 478, 639},
        {"end outside", 0, 10, 640, 10, 0},        {"start outside", -1, 10, 100, 10, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(SampleImageLine(im, c.x0, c.y0, c.x1, c.y1, s), c.count) << c.name;

    ASSERT_EQ(SampleImageLine(im, 639, 10, 0, 10, s), 640);
    EXPECT_EQ(s[0], px(639, 10));
    EXPECT_EQ(s[639], px(0, 10));
    ASSERT_EQ(SampleImageLine(im, 10, 10, 110, 110, s), 200);
    EXPECT_EQ(s[0], px(10, 10));
    EXPECT_EQ(s[1], (px(11, 10) + px(10, 11) + 1) / 2);
    EXPECT_EQ(s[2], px(11, 11));
    // Sub-pixel blend across rows: slope 1/4 row per column.
    ASSERT_EQ(SampleImageLine(im, 0, 0, 8, 2, s), 8);
    for (int i = 0; i < 8; ++i) {
        const int y = i * 16384;
        const int w = (((y >> 12) & 15) + 1) >> 1;
        EXPECT_EQ(s[static_cast<std::size_t>(i)], ((8 - w) * px(i, y >> 16) + w * px(i, (y >> 16) + 1) + 4) / 8) << i;
    }
}

TEST(Interpolators, FlatLinesAreQuietAndFirstWindowsCentred) {
    const std::vector<std::uint8_t> flat(640, 128);
    using Fn = std::int32_t (*)(std::span<const std::uint8_t>);
    struct Case {
        const char* name;
        Fn fn;
        std::int32_t last;
    };
    for (const Case& c : {Case{"x2", Interpolate2x, 2 * 636 - 1}, Case{"x4", Interpolate4x, 4 * 636 - 1},
                          Case{"x1", Smooth1x, 636}}) {
        EXPECT_LT(c.fn(flat), 400) << c.name;
        EXPECT_EQ(LineWindowStats.last, c.last) << c.name;
        // No window beats the start: the centre falls back to the middle.
        EXPECT_EQ(LineWindowStats.centre, c.last / 2) << c.name;
    }
}

TEST(Interpolators, Interpolate4xValuesFollowTheCubic) {
    std::vector<std::uint8_t> s(300);
    std::mt19937 gen(5);
    for (auto& v : s) v = static_cast<std::uint8_t>(gen() & 0xFF);
    Interpolate4x(s);
    for (std::size_t i = 0; i + 5 <= s.size(); ++i) {
        const int p0 = s[i], p1 = s[i + 1], p2 = s[i + 2], p3 = s[i + 3];
        ASSERT_EQ(LineSamples[4 * i], p1);
        ASSERT_EQ(LineSamples[4 * i + 1], (54 * p1 + 17 * p2 - 5 * p0 - 2 * p3 + 32) >> 6);
        ASSERT_EQ(LineSamples[4 * i + 2], (9 * (p1 + p2) - p0 - p3 + 8) >> 4);
        ASSERT_EQ(LineSamples[4 * i + 3], (17 * p1 + 54 * p2 - 5 * p3 - 2 * p0 + 32) >> 6);
    }
}

TEST(ExtractElements, ElementLinesCloseAndStopAfterFiveHundredWidths) {
    // A square wave of period 4 samples over a whole 1280-sample line.
    std::vector<std::uint8_t> s(1280);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i / 2) % 2 ? 30 : 220;
    Interpolate4x(s);
    ExtractElements(2);
    ASSERT_EQ(ImageElementCount, 502);
    EXPECT_EQ(ImageElementLine[501], 512);
    EXPECT_EQ(ImageElementLine[502], 0);
    // Low contrast, running into the end of the line: the line is closed by
    // its last run (the pattern may go on past the border), then 0.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i / 8) % 2 ? 100 : 135;
    Smooth1x(s);
    ExtractElements(2);
    ASSERT_GE(ImageElementCount, 1);
    EXPECT_LE(ImageElementLine[ImageElementCount - 1], 8);
    EXPECT_EQ(ImageElementLine[ImageElementCount], 0);
}

// Bars of 8 samples from the start of the line up to `barsEnd`, light
// after it: a symbol whose far end is cut by the image border when
// `barsEnd` is the line's end, one with a margin of 100 or 150 samples up
// to the border otherwise. The line is closed by what it shows: the light
// run up to the border, never a margin of 512 the image does not hold.
TEST(ExtractElements, TheBorderClosesTheLineWithTheRunBeforeIt) {
    struct Case {
        std::size_t barsEnd;
        bool margin;
    };
    for (const Case c : {Case{300, false}, Case{200, true}, Case{150, true}}) {
        SCOPED_TRACE(c.barsEnd);
        std::vector<std::uint8_t> s(300, 220);
        for (std::size_t i = 40; i < c.barsEnd; ++i) s[i] = (i / 8) % 2 ? 30 : 220;
        Smooth1x(s);
        ExtractElements(2);
        ASSERT_GE(ImageElementCount, 4);
        const std::uint16_t closing = ImageElementLine[ImageElementCount - 1];
        if (c.margin) {
            EXPECT_GE(closing, 300 - c.barsEnd - 8);
            EXPECT_LE(closing, 300 - c.barsEnd);
        } else {
            EXPECT_LT(closing, 16);
        }
        EXPECT_EQ(ImageElementLine[ImageElementCount], 0);
    }
}

// The 4x interpolator as it was before its windows were summed apart
// from its samples: the samples, the window statistics and the activity.
struct Interpolated {
    std::vector<std::int16_t> samples;
    LineWindowStatsRecord stats;
    std::int32_t activity = 0;
};

Interpolated ReferenceInterpolate4x(const std::vector<std::uint8_t>& s) {
    Interpolated out;
    out.stats = {0, 0, 0, 0, -1};
    const auto n = static_cast<std::int32_t>(std::min(s.size(), kMaxLineSamples));
    if (n < 5) return out;
    std::int32_t best = 0, activity = 0, sum = 0, max = 0, min = 511;
    for (std::int32_t i = 0; i <= n - 5; ++i) {
        const std::int32_t p0 = s[static_cast<std::size_t>(i)], p1 = s[static_cast<std::size_t>(i + 1)];
        const std::int32_t p2 = s[static_cast<std::size_t>(i + 2)], p3 = s[static_cast<std::size_t>(i + 3)];
        out.samples.push_back(static_cast<std::int16_t>(p1));
        out.samples.push_back(static_cast<std::int16_t>((54 * p1 + 17 * p2 - 5 * p0 - 2 * p3 + 32) >> 6));
        out.samples.push_back(static_cast<std::int16_t>((9 * (p1 + p2) - p0 - p3 + 8) >> 4));
        out.samples.push_back(static_cast<std::int16_t>((17 * p1 + 54 * p2 - 5 * p3 - 2 * p0 + 32) >> 6));
        activity += std::abs(p2 - p0);
        sum += p1;
        max = std::max(max, p1);
        min = std::min(min, p1);
        if (i % 128 != 0) continue;
        if (activity > best) {
            out.stats = {max, min, (sum + 64) / 128, (i - 64) * 4, out.stats.last};
            best = activity;
        }
        activity = sum = max = 0;
        min = 511;
    }
    out.stats.last = 4 * (n - 4) - 1;
    if (out.stats.centre < 64) out.stats.centre = out.stats.last / 2;
    out.activity = best;
    return out;
}

// Lines of every length around whole windows, longer than the sample
// buffer too, with bars, noise and a busiest stretch anywhere: the 4x
// interpolator gives the samples, statistics and activity of the
// sample-by-sample one.
TEST(Interpolators, Interpolate4xMatchesTheSampleBySampleInterpolator) {
    std::mt19937 gen(4);
    const std::size_t lengths[] = {0,   4,   5,   6,    132,  133,         134,
                                   261, 262, 300, 640, 1281, kMaxLineSamples, kMaxLineSamples + 9};
    for (int round = 0; round < 4; ++round) {
        for (const std::size_t n : lengths) {
            std::vector<std::uint8_t> s(n);
            const std::size_t busyFrom = n == 0 ? 0 : gen() % n, busyTo = busyFrom + gen() % 400;
            for (std::size_t i = 0; i < n; ++i) {
                const bool busy = i >= busyFrom && i < busyTo;
                const int base = (i / (busy ? 2 + round : 9 + round)) % 2 ? 40 + round * 30 : 210;
                const int v = base + static_cast<int>(gen() % 31) - 15 + (round == 3 ? 45 : 0);
                s[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
            SCOPED_TRACE(testing::Message() << "length " << n << " round " << round);
            LineSamples.fill(-999);
            const Interpolated expected = ReferenceInterpolate4x(s);
            EXPECT_EQ(Interpolate4x(s), expected.activity);
            EXPECT_EQ(LineWindowStats.max, expected.stats.max);
            EXPECT_EQ(LineWindowStats.min, expected.stats.min);
            EXPECT_EQ(LineWindowStats.mean, expected.stats.mean);
            EXPECT_EQ(LineWindowStats.centre, expected.stats.centre);
            EXPECT_EQ(LineWindowStats.last, expected.stats.last);
            ASSERT_TRUE(std::equal(expected.samples.begin(), expected.samples.end(), LineSamples.begin()));
            EXPECT_EQ(LineSamples[expected.samples.size()], -999);
        }
    }
}

// The element cutter written sample by sample, as it was before its edge
// scans judged runs of samples at once: the element line, the polarity
// and the bits it leaves in a copy of LineBits (starting from `bits`).
struct CutLine {
    std::vector<std::uint16_t> elements;  // up to and with the closing 0
    std::uint8_t polarity = 0;
    std::vector<std::uint8_t> bits;
};

CutLine ReferenceCut(std::int32_t q, std::vector<std::uint8_t> bits) {
    const std::int32_t contrast = LineWindowStats.max - LineWindowStats.min;
    const std::int32_t k = contrast > 80 ? 3 : contrast > 40 ? 2 : 1;
    const std::int32_t d = contrast > 40 ? q : 2 * q;
    const std::int32_t last = LineWindowStats.last;
    const std::int16_t* x = LineSamples.data();
    auto threshold = [&](std::int32_t i, std::int32_t ref) {
        const std::int32_t l = (x[i - 2 * d] + 4 * x[i - d] + 6 * x[i] + 4 * x[i + d] + x[i + 2 * d] + 8) / 16;
        return l - ((l - ref) >> k);
    };
    auto scan = [&](std::int32_t from, std::int32_t to, std::int32_t step, bool inclusive) {
        std::int32_t ref = LineWindowStats.mean, edges[2] = {0, 0}, edgeCount = 0;
        std::uint8_t previous = 0;
        for (std::int32_t i = from; step < 0 ? i >= to : i <= to; i += step) {
            const std::uint8_t bit = x[i] >= threshold(i, ref) ? 1 : 0;
            bits[static_cast<std::size_t>(i)] = bit;
            if (i != from && bit == previous) continue;
            if (i != from) ref = (x[i] + ref + 1) / 2;
            previous = bit;
            if (++edgeCount >= 4) {
                const std::int32_t gap = std::abs(i - edges[0]), before = std::abs(edges[0] - edges[1]);
                if (inclusive ? gap >= 16 * before : gap > 16 * before) return i;
            }
            edges[1] = edges[0];
            edges[0] = i;
        }
        return to;
    };
    CutLine out;
    const std::int32_t centre = std::clamp(LineWindowStats.centre, 2 * d, std::max(2 * d, last - 2 * d - 1));
    if (last - 2 * d - 1 < 2 * d) {
        out.elements = {0};
        out.bits = std::move(bits);
        return out;
    }
    const std::int32_t start = scan(centre, 2 * d, -1, true);
    const std::int32_t end = scan(centre, last - 2 * d - 1, +1, false);
    std::int32_t previousEdge = 0, limit = 2 * d;
    bool closed = false;
    for (std::int32_t i = start; i < end; ++i) {
        if (bits[static_cast<std::size_t>(i)] == bits[static_cast<std::size_t>(i + 1)]) continue;
        const std::int32_t width = i - previousEdge;
        previousEdge = i;
        out.elements.push_back(static_cast<std::uint16_t>(width));
        if (out.elements.size() > kElementLimit || (i >= centre && width >= limit)) {
            closed = true;
            break;
        }
        limit = 10 * width;
    }
    std::int32_t closing = 512;
    if (!closed && end == last - 2 * d - 1) closing = std::min(closing, end - previousEdge);
    out.elements.push_back(static_cast<std::uint16_t>(closing));
    out.elements.push_back(0);
    out.polarity = bits[static_cast<std::size_t>(start)] == 0 ? 1 : 0;
    out.bits = std::move(bits);
    return out;
}

// Lines of every kind through the three interpolators and three element
// sizes: the element line, polarity and bits equal the sample-by-sample
// cutter's. Bars of random widths with wide gaps (the 16-times rule ends
// the scans inside a run), noise, steps at the line ends, overshooting
// extremes, low and middle contrast, and lines shorter than one run.
TEST(ExtractElements, MatchesTheSampleBySampleCutter) {
    std::mt19937 gen(27);
    int compared = 0;
    for (int line = 0; line < 240; ++line) {
        const int kind = line % 6;
        const std::size_t n = kind == 5 ? 6 + gen() % 30 : 40 + gen() % 1240;
        std::vector<std::uint8_t> s(n);
        const int dark = static_cast<int>(gen() % 120), light = dark + 10 + static_cast<int>(gen() % (250 - dark));
        std::size_t i = 0;
        bool isDark = gen() % 2 == 0;
        while (i < n) {
            std::size_t run = 1 + gen() % 12;
            if (kind == 1 && gen() % 8 == 0) run = 60 + gen() % 200;  // quiet zones
            if (kind == 4) run = 1 + gen() % 3;                         // fine bars at full swing
            for (std::size_t j = 0; j < run && i < n; ++j, ++i) {
                int v = isDark ? dark : light;
                if (kind == 2) v += static_cast<int>(gen() % 41) - 20;  // noise
                s[i] = static_cast<std::uint8_t>(std::clamp(kind == 4 ? (isDark ? 0 : 255) : v, 0, 255));
            }
            isDark = !isDark;
        }
        if (kind == 3) std::fill(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n / 3), s[0]);  // a step
        switch (line % 3) {
            case 0: Interpolate4x(s); break;
            case 1: Interpolate2x(s); break;
            default: Smooth1x(s); break;
        }
        const std::int32_t q = 1 + static_cast<std::int32_t>(line / 6 % 3);
        std::vector<std::uint8_t> before(LineBits.size(), 0xEE);
        std::copy(before.begin(), before.end(), LineBits.begin());
        const CutLine expected = ReferenceCut(q, before);
        const std::uint8_t polarity = ExtractElements(q);
        ASSERT_EQ(ImageElementCount + 1u, expected.elements.size()) << "line " << line;
        for (std::size_t e = 0; e < expected.elements.size(); ++e)
            ASSERT_EQ(ImageElementLine[e], expected.elements[e]) << "line " << line << " element " << e;
        if (expected.elements.size() > 1) {
            EXPECT_EQ(polarity, expected.polarity) << "line " << line;
        }
        ASSERT_TRUE(std::equal(expected.bits.begin(), expected.bits.end(), LineBits.begin())) << "line " << line;
        if (ImageElementCount > 4) ++compared;
    }
    EXPECT_GT(compared, 100);  // most lines hold elements
}

TEST(Code39BlurWidths, ShortListsAndBadPatternsGiveNothing) {
    std::vector<std::int16_t> shortList(14, 1);
    EXPECT_EQ(Code39BlurWidths(shortList, 14), 0);
    // Light and dark extrema evenly spaced never show the start.
    std::vector<std::int16_t> even;
    for (int i = 1; i <= 40; ++i) even.push_back(static_cast<std::int16_t>(i % 2 ? 10 * i : -10 * i));
    even.push_back(420);
    EXPECT_EQ(Code39BlurWidths(even, static_cast<std::int32_t>(even.size())), 0);
}

// The binarisation computed here straight from its definition, over the
// rows where every tap lies inside the image.
TEST(BinarizeImage2x2, MatchesAnIndependentReference) {
    struct Case {
        int width, height, level, offset;
    };
    for (const Case& c : {Case{64, 40, 128, 0}, Case{33, 17, 90, 7}, Case{640, 24, 160, 30}}) {
        std::mt19937 gen(static_cast<std::uint32_t>(c.width));
        std::vector<std::uint8_t> px(static_cast<std::size_t>(c.width * c.height));
        for (auto& v : px) v = static_cast<std::uint8_t>(gen() & 0xFF);
        std::vector<std::uint8_t> buffer(BinariseBufferBytes(c.width, c.height));
        ASSERT_TRUE(BinarizeImage2x2({px.data(), c.width, c.height}, buffer, c.level, c.offset));
        const long n = static_cast<long>(px.size());
        auto x = [&](long j) -> int { return j >= 0 && j < n ? px[static_cast<std::size_t>(j)] : 0; };
        auto h = [&](long j) { return (x(j - 4) + 4 * x(j - 2) + 6 * x(j) + 4 * x(j + 2) + x(j + 4) + 8) / 16; };
        const long w = c.width;
        for (long j = 4 * w; j < w * (c.height - 8); ++j) {
            const int v = (h(j - 4 * w) + 4 * h(j - 2 * w) + 6 * h(j) + 4 * h(j + 2 * w) + h(j + 4 * w) + 8) / 16;
            const int t = c.level - c.offset + v;
            const int p00 = x(j), p01 = x(j + 1), p10 = x(j + w), p11 = x(j + w + 1);
            const int expected = (p00 >= t / 2 ? 1 : 0) | (p00 + p01 >= t ? 2 : 0) | (p00 + p10 >= t ? 4 : 0) |
                                 (p00 + p01 + p10 + p11 >= 2 * t ? 8 : 0);
            ASSERT_EQ(buffer[static_cast<std::size_t>(j)], expected) << c.width << " x " << c.height << " at " << j;
        }
    }
}

// Every pixel, the first and last rows and columns too, against the
// rules written out here: the smoothing rows above and below the image
// are its nearest row's, the last pixel's right neighbour is itself and
// the last row's lower neighbours are the row's own pixels. Widths on
// both sides of the pieces the rows are coded in.
TEST(BinarizeImage2x2, EdgesMatchTheReference) {
    struct Case {
        int width, height, level, offset;
    };
    // The last three: thresholds at both ends of the eight-lane coder's
    // range and one beyond it.
    for (const Case& c : {Case{300, 13, 120, 3}, Case{256, 9, 140, 12}, Case{257, 2, 100, 0}, Case{5, 3, 128, 20},
                          Case{1, 4, 128, 0}, Case{520, 1, 60, 9}, Case{264, 6, 4096, 0}, Case{129, 5, -4090, 6},
                          Case{300, 7, 5000, 3}}) {
        std::mt19937 gen(static_cast<std::uint32_t>(c.width * 31 + c.height));
        std::vector<std::uint8_t> px(static_cast<std::size_t>(c.width * c.height));
        for (auto& v : px) v = static_cast<std::uint8_t>(gen() & 0xFF);
        std::vector<std::uint8_t> buffer(BinariseBufferBytes(c.width, c.height));
        ASSERT_TRUE(BinarizeImage2x2({px.data(), c.width, c.height}, buffer, c.level, c.offset));
        const long n = static_cast<long>(px.size()), w = c.width, rows = c.height;
        auto x = [&](long j) -> int { return j >= 0 && j < n ? px[static_cast<std::size_t>(j)] : 0; };
        auto h = [&](long j) { return (x(j - 4) + 4 * x(j - 2) + 6 * x(j) + 4 * x(j + 2) + x(j + 4) + 8) / 16; };
        for (long y = 0; y < rows; ++y) {
            for (long col = 0; col < w; ++col) {
                auto at = [&](long dy) { return h(std::clamp(y + dy, 0L, rows - 1) * w + col); };
                const int v = (at(-4) + 4 * at(-2) + 6 * at(0) + 4 * at(2) + at(4) + 8) / 16;
                const int t = c.level - c.offset + v;
                const long j = y * w + col;
                const bool last = y + 1 == rows;
                const int p00 = x(j), p01 = j + 1 < n ? x(j + 1) : p00;
                const int p10 = last ? p00 : x(j + w), p11 = last ? p01 : (j + w + 1 < n ? x(j + w + 1) : p10);
                const int expected = (p00 >= t / 2 ? 1 : 0) | (p00 + p01 >= t ? 2 : 0) | (p00 + p10 >= t ? 4 : 0) |
                                     (p00 + p01 + p10 + p11 >= 2 * t ? 8 : 0);
                ASSERT_EQ(buffer[static_cast<std::size_t>(j)], expected)
                    << c.width << " x " << c.height << " at " << col << "," << y;
            }
        }
    }
}

TEST(BinarizeImage2x2, FlatImagesAndBadBuffers) {
    std::vector<std::uint8_t> flat(32 * 20, 100);
    std::vector<std::uint8_t> buffer(BinariseBufferBytes(32, 20));
    ASSERT_TRUE(BinarizeImage2x2({flat.data(), 32, 20}, buffer, 100, 0));
    // Away from the start of the raster every pixel is light.
    for (std::size_t j = 4 * 32; j < 32 * 12; ++j) ASSERT_EQ(buffer[j], 15) << j;
    std::vector<std::uint8_t> small(BinariseBufferBytes(32, 20) - 1);
    EXPECT_FALSE(BinarizeImage2x2({flat.data(), 32, 20}, small, 100, 0));
    EXPECT_FALSE(BinarizeImage2x2({nullptr, 32, 20}, buffer, 100, 0));
    EXPECT_EQ(MeasureEdgeMeanLevel({flat.data(), 32, 20}), 128);
}

}  // namespace
}  // namespace qdx
