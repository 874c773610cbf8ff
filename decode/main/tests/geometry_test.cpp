// Image geometry: point colours of the 2 x 2 code, sampled lines and walks,
// run lengths, angles and tables, intersections and line fits with
// coordinates across the whole frame and far beyond it, and module grids.
#include "image/geometry.h"
#include "twod/module_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <tuple>
#include <vector>

namespace qdx::testing {
namespace {

// The two ends of the 32-bit range serve as coordinates throughout: their difference is 2^32 - 1,
// so a distance or step taken in 32 bits would wrap.
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();

// A binarised image of W x H points drawn by a predicate (true = light),
// coded two by two as the binarisation writes it.
class CodedImage {
public:
    // The predicate is asked as light(x, y), while BinaryPixel takes y first. Columns are stored w
    // / 2 to a row, so w must be even: with an odd width the last column would land in the next
    // row's first byte. An odd height is fine, as the row count is rounded up.
    template <class Light>
    CodedImage(std::int32_t w, std::int32_t h, Light light, std::uint8_t polarity = 0)
        : codes_(static_cast<std::size_t>(w / 2) * static_cast<std::size_t>((h + 1) / 2), 0) {
        // Each byte holds a 2 x 2 block, and bit (y & 1) * 2 + (x & 1) picks the point in it. With
        // w = 8, point (3, 2) goes to byte 1 * 4 + 1 = 5, bit 1. The bytes start at zero, so
        // points that are not light need no write.
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                if (light(x, y))
                    codes_[static_cast<std::size_t>(y / 2) * (w / 2) + x / 2] |=
                        static_cast<std::uint8_t>(1u << ((y & 1) * 2 + (x & 1)));
        // The image is global state that the functions under test read, so a test holds one
        // CodedImage at a time; a second one would replace the first.
        SetBinaryImage(codes_.data(), w, h, polarity);
    }
    // The destructor body runs before codes_ is destroyed, so the global image is withdrawn while
    // its bytes still exist, and the next test starts with no image.
    ~CodedImage() { SetBinaryImage(nullptr, 0, 0, 0); }
    // Gives tests the bytes themselves to edit in place. Changing the vector's size could move the
    // storage away from the pointer handed to SetBinaryImage.
    std::vector<std::uint8_t>& codes() { return codes_; }

private:
    std::vector<std::uint8_t> codes_;
};

// --- Point colours --------------------------------------------------------

TEST(BinaryPixelTest, ReadsTheBitOfEachPointAndPolarity) {
    // An all-dark 8 x 6 image takes 4 bytes a row and 3 rows; the two bytes set next then hold the
    // only light points.
    CodedImage img(8, 6, [](int, int) { return false; });
    img.codes()[0] = 0b0010;  // (1, 0) light
    img.codes()[1] = 0b0100;  // (2, 1) light
    SetBinaryImage(img.codes().data(), 8, 6, 0);
    struct Case {
        int y, x;
        std::uint8_t expected;
    };
    // Cases are written y first, as BinaryPixel takes them. Column 8 and row 6 are the first ones
    // past the image, and the last case checks that extreme coordinates are rejected rather than
    // turned into an index. Row 0 and column 0 are readable here, although InImage does not count
    // them as inside.
    for (const Case& c : {Case{0, 1, 255}, Case{0, 0, 0}, Case{1, 0, 0}, Case{1, 2, 255}, Case{1, 3, 0},
                          Case{0, 8, kPixelOutside}, Case{-1, 0, kPixelOutside}, Case{6, 0, kPixelOutside},
                          Case{0, -1, kPixelOutside}, Case{kI32Max, kI32Min, kPixelOutside}})
        EXPECT_EQ(BinaryPixel(c.y, c.x), c.expected) << c.y << "," << c.x;
    // Polarity 255 swaps the colours: a set bit now reads 0 and a clear bit 255, with the same
    // bytes.
    SetBinaryImage(img.codes().data(), 8, 6, 255);
    EXPECT_EQ(BinaryPixel(0, 1), 0);
    EXPECT_EQ(BinaryPixel(0, 0), 255);
}

TEST(BinaryPixelTest, RowOneColumnZeroIsBitTwo) {
    // Only (0, 1) is light, so bit 1 * 2 + 0 = 2 is set. This ties the layout written by
    // CodedImage to the one BinaryPixel reads, and would catch rows and columns being swapped.
    CodedImage img(4, 4, [](int x, int y) { return x == 0 && y == 1; });
    EXPECT_EQ(img.codes()[0], 0b0100);
    EXPECT_EQ(BinaryPixel(1, 0), 255);
}

TEST(BinaryPixelTest, NoImageReadsOutside) {
    SetBinaryImage(nullptr, 0, 0, 0);
    EXPECT_EQ(BinaryPixel(0, 0), kPixelOutside);
    EXPECT_EQ(InImage(0, 0), 0);
}

TEST(InImageTest, FirstRowAndColumnAreNotInside) {
    // InImage takes x first and accepts 1 to 9 across and 1 to 7 down in this 10 x 8 image. The
    // all-light content has no bearing on the results.
    CodedImage img(10, 8, [](int, int) { return true; });
    struct Case {
        int x, y, expected;
    };
    for (const Case& c : {Case{0, 5, 0}, Case{5, 0, 0}, Case{1, 1, 1}, Case{9, 7, 1}, Case{10, 7, 0},
                          Case{9, 8, 0}, Case{-3, 4, 0}})
        EXPECT_EQ(InImage(c.x, c.y), c.expected) << c.x << "," << c.y;
}

// --- Sampled lines --------------------------------------------------------

// Vertical stripes 4 points wide, dark first.
bool Stripes(int x, int) { return (x / 4) % 2 == 1; }

TEST(SamplePixelLineTest, LinesAndTheirLengths) {
    CodedImage img(64, 48, Stripes);
    std::vector<std::uint8_t> buffer(64);
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        int expected;
    };
    // The count is the distance along the longer axis, because the end point is left out: 1 to 20
    // gives 19, and the steep line gives max(10, 40) = 40. Parts outside are dropped: from -100 to
    // 30 the samples are x = 1 to 29, and from 40 to 200 they are x = 40 to 63, which is 24.
    const Case cases[] = {
        {"row rightwards stops one short of the end", 1, 5, 20, 5, 19},
        {"row leftwards", 20, 5, 1, 5, 19},
        {"column", 3, 1, 3, 40, 39},
        {"steep diagonal", 2, 2, 12, 42, 40},
        {"point", 7, 7, 7, 7, 0},
        {"starts outside, enters at column 1", -100, 10, 30, 10, 29},
        {"far outside on both sides: one line-buffer at most", -2000000000, 10, 2000000000, 10, 63},
        {"entirely beyond the image", 100, 10, 300, 10, 0},
        {"ends outside: stops at the border", 40, 10, 200, 10, 24},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SamplePixelLine(c.x0, c.y0, c.x1, c.y1, buffer), c.expected) << c.name;
}

TEST(SamplePixelLineTest, ValuesFollowTheStripesInEitherDirection) {
    CodedImage img(64, 48, Stripes);
    std::vector<std::uint8_t> forward(64), backward(64);
    // Sample i lies at x = 1 + i, and x = 17 itself is not read. The backward line runs from 16
    // towards 0 and so covers the same 16 points in reverse order.
    const int n = SamplePixelLine(1, 9, 17, 9, forward);
    ASSERT_EQ(n, 16);
    for (int i = 0; i < n; ++i) EXPECT_EQ(forward[i], Stripes(1 + i, 9) ? 255 : 0) << i;
    ASSERT_EQ(SamplePixelLine(16, 9, 0, 9, backward), 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(backward[i], Stripes(16 - i, 9) ? 255 : 0) << i;
}

TEST(SamplePixelLineTest, NeverWritesPastTheBuffer) {
    CodedImage img(64, 48, Stripes);
    // The sampler is given only the first four bytes; the fifth keeps its 7 as a guard. The line
    // is 59 points long, so the buffer is what ends it.
    std::vector<std::uint8_t> small(5, 7);
    EXPECT_EQ(SamplePixelLine(1, 1, 60, 1, std::span(small).first(4)), 4);
    EXPECT_EQ(small[4], 7);
}

// The line sampler as it was written before its points were stepped and
// read inline: one BinaryPixel call per point at k times the step.
std::int32_t PointByPointSamples(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                 std::span<std::uint8_t> buffer) {
    // The differences are formed in 64 bits because the end points may lie at opposite ends of the
    // 32-bit range.
    const std::int64_t dx = static_cast<std::int64_t>(x1) - x0, dy = static_cast<std::int64_t>(y1) - y0;
    // The walk follows the axis with the larger difference, and a tie goes to y. A line with equal
    // differences is therefore stepped by rows.
    const bool alongY = std::llabs(dx) <= std::llabs(dy);
    // If the line runs along y and dy is 0, dx is 0 too, so the line is a single point. Returning
    // here also keeps the division by majorDelta below from dividing by zero.
    if (alongY && dy == 0) return 0;
    const std::int64_t majorStart = alongY ? y0 : x0, majorDelta = alongY ? dy : dx, minorDelta = alongY ? dx : dy;
    const std::int64_t direction = majorDelta > 0 ? 1 : -1;
    // The step across is in 1/2048 of a point for one step along the longer axis. From (2, 2) to
    // (12, 42) it is 10 * 2048 / 40 = 512, a quarter point. The quotient belongs to a step of +1,
    // so multiplying by direction gives it the right sign when the line runs backwards.
    const std::int64_t minorStep = (minorDelta * 2048) / majorDelta * direction;
    const std::int64_t minorStart = static_cast<std::int64_t>(alongY ? x0 : y0) * 2048;
    const std::int64_t steps = std::llabs(majorDelta);
    const std::int64_t majorLimit = alongY ? BinaryImage.height : BinaryImage.width;
    auto saturate = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kI32Min, kI32Max));
    };
    // Point k is computed from the start each time, so no error builds up along the line. The
    // shift by 11 drops the 1/2048 fraction and rounds down, also for negative positions.
    auto pointAt = [&](std::int64_t k) {
        const std::int32_t a = saturate(majorStart + k * direction), b = saturate((minorStart + k * minorStep) >> 11);
        return alongY ? GeoPoint{b, a} : GeoPoint{a, b};
    };
    std::int64_t k = 0;
    // The stretch before the image is skipped in one jump instead of being walked, which matters
    // for starts two billion points away. Starting at -100 and going right gives 1 + 100 = 101, so
    // the first point tried is x = 1. The minimum with steps leaves nothing to sample on a line
    // that ends before the image.
    const std::int64_t firstInside = direction > 0 ? 1 - majorStart : majorStart - (majorLimit - 1);
    if (firstInside > 0) k = std::min(firstInside, steps);
    // The jump only places the longer axis inside; the other coordinate may still be above or
    // beside the image, so the points are tried one by one until one is inside.
    while (k < steps) {
        const GeoPoint p = pointAt(k);
        if (InImage(p.x, p.y)) break;
        const std::int64_t major = majorStart + k * direction;
        // Once the longer axis has passed the far border no later point can be inside, so the
        // search ends with nothing left to sample.
        if ((direction > 0 && major >= majorLimit) || (direction < 0 && major < 1)) {
            k = steps;
            break;
        }
        ++k;
    }
    // Two limits apply: the caller's buffer and the image's own line-buffer size. A 2048-byte
    // buffer can therefore still be cut short by a small image.
    const std::int64_t capacity =
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), BinaryImage.lineBufferSize);
    std::int32_t written = 0;
    for (; k < steps && written < capacity; ++k) {
        const GeoPoint p = pointAt(k);
        const std::uint8_t v = BinaryPixel(p.y, p.x);
        // Sampling stops at the first point outside and does not resume. Entry is judged by
        // InImage, which rejects row 0 and column 0, but leaving is judged by BinaryPixel, which
        // reads them, so a line may run on into the first row or column.
        if (v == kPixelOutside) break;
        buffer[static_cast<std::size_t>(written++)] = v;
    }
    return written;
}

// Random lines, steep and shallow, from inside, outside and far outside,
// on images of several sizes in both polarities and through short
// buffers: the same samples as the point-by-point sampler.
TEST(SamplePixelLineTest, MatchesThePointByPointSampler) {
    // The fixed seed makes every run draw the same lines, so a failure can be repeated.
    std::mt19937 gen(75);
    // One draw in six lies within 2000 points of zero, one in six within 100 of either end of the
    // 32-bit range, and the rest from -2 to size + 1, so that ends fall just inside and just
    // outside the borders.
    auto coord = [&gen](std::int32_t size) -> std::int32_t {
        switch (gen() % 6) {
            case 0: return static_cast<std::int32_t>(gen() % 4000) - 2000;
            case 1: {
                const auto near = static_cast<std::int32_t>(gen() % 100);
                return gen() % 2 ? kI32Max - near : kI32Min + near;
            }
            default: return static_cast<std::int32_t>(gen() % static_cast<std::uint32_t>(size + 4)) - 2;
        }
    };
    int sampled = 0;
    for (const auto& [w, h, polarity] : {std::tuple{64, 48, 0}, std::tuple{130, 78, 255}, std::tuple{640, 480, 0}}) {
        CodedImage img(w, h, [](int x, int y) { return ((x * 7 + y * 3) / 5 + x * y) % 3 == 0; },
                       static_cast<std::uint8_t>(polarity));
        for (int line = 0; line < 400; ++line) {
            const std::int32_t x0 = coord(w), y0 = coord(h), x1 = coord(w), y1 = coord(h);
            // Every fifth line gets a buffer of 0 to 15 bytes, the empty one included, so that the
            // buffer limit ends the line often enough to be compared.
            const std::size_t size = line % 5 == 0 ? gen() % 16 : 2048;
            // Both buffers start filled with 7, which is neither colour value. Comparing them
            // whole then also shows that nothing was written past the returned count.
            std::vector<std::uint8_t> got(size, 7), expected(size, 7);
            const std::int32_t n = SamplePixelLine(x0, y0, x1, y1, got);
            ASSERT_EQ(n, PointByPointSamples(x0, y0, x1, y1, expected)) << x0 << "," << y0 << " " << x1 << "," << y1;
            ASSERT_EQ(got, expected) << x0 << "," << y0 << " " << x1 << "," << y1;
            sampled += n > 0 ? 1 : 0;
        }
    }
    // Of the 1200 lines more than 300 must yield samples; otherwise the comparison could pass on
    // empty results alone.
    EXPECT_GT(sampled, 300);
}

TEST(WalkTest, WalksToTheFirstPairOfAColour) {
    CodedImage img(64, 48, Stripes);  // dark 0..3, light 4..7, dark 8..11 ...
    GeoPoint out;
    // Steps are in 1/2048 of a point, so 2048 moves one whole point. From x = 1 the first light
    // point is 4, three steps on, and the return value is that number of steps.
    EXPECT_EQ(WalkToLight(1, 10, &out, 2048, 0), 3);
    EXPECT_EQ(out, (GeoPoint{4, 10}));
    EXPECT_EQ(WalkToDark(5, 10, &out, 2048, 0), 3);
    EXPECT_EQ(out, (GeoPoint{8, 10}));
    EXPECT_EQ(WalkToDark(13, 10, &out, -2048, 0), 2);
    EXPECT_EQ(out, (GeoPoint{11, 10}));
    // The start itself is not accepted: one step is taken first, so a walk that begins on dark at
    // 10 ends at 9 with a count of 1.
    EXPECT_EQ(WalkToDark(10, 10, &out, -2048, 0), 1);  // already on dark
    EXPECT_EQ(out, (GeoPoint{9, 10}));
    // Half-pixel steps land twice on each point.
    EXPECT_EQ(WalkToLight(1, 10, &out, 1024, 0), 6);
    EXPECT_EQ(out, (GeoPoint{4, 10}));
}

TEST(WalkTest, NoDirectionOrLeavingTheImageGivesZero) {
    CodedImage img(64, 48, [](int, int) { return false; });
    struct Case {
        const char* name;
        int x, y, dx, dy;
        GeoPoint out;
    };
    // All four cases return 0, so the point tells them apart. It is (0, 0) when no step could be
    // made inside the image, but the last point inside, (63, 5), when the walk ran to the border
    // without finding light.
    const Case cases[] = {
        {"no direction", 5, 5, 0, 0, {0, 0}},
        {"first step outside", 0, 5, -2048, 0, {0, 0}},
        {"start far outside", kI32Max, kI32Max, 2048, 2048, {0, 0}},
        {"no light before the border", 5, 5, 2048, 0, {63, 5}},
    };
    for (const Case& c : cases) {
        // The point starts at (99, 99), which no case expects, so an output left unwritten would
        // show.
        GeoPoint out{99, 99};
        EXPECT_EQ(WalkToLight(c.x, c.y, &out, c.dx, c.dy), 0) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

// --- Run lengths and clean-up -------------------------------------------

TEST(LineRunLengthsTest, EvenAndUnevenRuns) {
    CodedImage img(200, 4, [](int, int) { return true; });  // line-buffer size 200
    struct Case {
        const char* name;
        std::vector<int> runs;  // alternating dark, light ... from the start
        int even, first, count, deviation;
    };
    // The index reported is that of the last sample before the first change: a first run of 3
    // gives 2. The count covers the runs after the first. The opening and last runs do not affect
    // evenness, which is why 40 at the end still passes, while the 9 in the middle gives even 0
    // and deviation 1.
    const Case cases[] = {
        // First run dark 3: the change at index 2; the runs that follow are 4 4 4 4 then 5 (last).
        {"regular", {3, 4, 4, 4, 4, 5}, 1, 2, 5, 0},
        {"one long run", {2, 4, 9, 4, 4, 3}, 0, 1, 5, 1},
        {"last run is free", {2, 4, 4, 4, 4, 40}, 1, 1, 5, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> s;
        // Each run length is spread out into that many samples, with even positions dark and odd
        // ones light, so every sample list starts on dark.
        for (std::size_t i = 0; i < c.runs.size(); ++i) s.insert(s.end(), c.runs[i], i % 2 ? 255 : 0);
        std::vector<std::uint8_t> runs(199);
        std::int32_t first = -1, n = -1, dev = -1;
        EXPECT_EQ(LineRunLengths(s, runs, &first, static_cast<int>(s.size()), &n, &dev), c.even) << c.name;
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(n, c.count) << c.name;
        EXPECT_EQ(dev, c.deviation) << c.name;
    }
}

TEST(LineRunLengthsTest, TooFewRunsLeaveTheOutputsAlone) {
    CodedImage img(200, 4, [](int, int) { return true; });
    // One list never changes colour and the other changes once, at index 10. Neither has a
    // complete run between two changes, so the result is 0 and the -1 values must survive.
    const std::vector<std::uint8_t> allLight(50, 255), oneChange = [] {
        std::vector<std::uint8_t> v(50, 0);
        std::fill(v.begin() + 10, v.end(), 255);
        return v;
    }();
    for (const auto* s : {&allLight, &oneChange}) {
        std::vector<std::uint8_t> runs(199);
        std::int32_t first = -1, n = -1, dev = -1;
        EXPECT_EQ(LineRunLengths(*s, runs, &first, 50, &n, &dev), 0);
        EXPECT_EQ(first, -1);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(dev, -1);
    }
}

TEST(LineRunLengthsTest, CountBeyondTheSamplesReadsOnlyTheSamples) {
    CodedImage img(2000, 4, [](int, int) { return true; });
    std::vector<std::uint8_t> s = {0, 255, 255, 0, 0, 255, 255, 0};
    std::vector<std::uint8_t> runs(3);
    std::int32_t first = 0, n = 0, dev = 0;
    // The claimed count of 100000 is far beyond the 8 samples, and the image's long line does not
    // limit it either. The samples hold four runs after the first, one more than the three places
    // in runs, so n also has to respect the output's size.
    LineRunLengths(s, runs, &first, 100000, &n, &dev);
    EXPECT_LE(n, 3);
}

TEST(DespeckleTest, IsolatedValuesTakeTheirRightNeighbour) {
    CodedImage img(64, 4, [](int, int) { return true; });
    struct Case {
        std::vector<std::uint8_t> in, out;
    };
    // In the second case the 0 at index 2 becomes 255, and the 255 at index 1 then has an equal
    // right neighbour and stays. A pair of equal values, as in the third case, is not isolated.
    const Case cases[] = {
        {{0, 0, 255, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {{0, 255, 0, 255, 255, 255}, {0, 255, 255, 255, 255, 255}},  // sees its own change
        {{0, 0, 255, 255, 0, 0}, {0, 0, 255, 255, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> b = c.in;
        // Despeckle reads one element past the count it is given, so the last value is repeated to
        // provide it, then removed before the comparison.
        b.push_back(b.back());
        Despeckle(b, static_cast<int>(c.in.size()));
        b.pop_back();
        EXPECT_EQ(b, c.out);
    }
    std::vector<std::uint8_t> tooShort = {0, 255, 0};
    Despeckle(tooShort, 3);  // b(3) would be read past the buffer
    EXPECT_EQ(tooShort, (std::vector<std::uint8_t>{0, 255, 0}));
}

TEST(CentreOnDarkTest, MovesToTheMiddleOfTheDarkRun) {
    // A dark block x 10..19, y 4..11 in a light image.
    CodedImage img(40, 30, [](int x, int y) { return !(x >= 10 && x <= 19 && y >= 4 && y <= 11); });
    struct Case {
        GeoPoint in, out;
    };
    // Along x the middle of 10 to 19 is 14.5 and along y that of 4 to 11 is 7.5; both round down,
    // giving (14, 7) from either starting corner. A point on light stays where it is.
    for (const Case& c : {Case{{11, 5}, {14, 7}}, Case{{18, 10}, {14, 7}}, Case{{5, 5}, {5, 5}}}) {
        GeoPoint p = c.in;
        CentreOnDark(&p);
        EXPECT_EQ(p, c.out) << c.in.x << "," << c.in.y;
    }
}

// --- Directions, angles and tables ---------------------------------------

TEST(AngleTest, DirectionAndLineAngles) {
    struct Case {
        int dy, dx, direction, line;
    };
    // DirectionAngle covers the whole circle, and LineAngle folds opposite directions together
    // into 0 to 179: -135 becomes 45 and -59 becomes 121. In 64ths, 10 / 17 is 37.6; table entry
    // 38 is atan(38 / 64) = 30.7, held as 31. The steeper 17 / 10 is its complement, 90 - 31 = 59.
    const Case cases[] = {
        {0, 5, 0, 0},       {0, -5, 180, 0},    {-5, 0, -90, 90},   {5, 0, 90, 90},    {0, 0, 0, 0},
        {5, 5, 45, 45},     {5, -5, 135, 135},  {-5, -5, -135, 45}, {-5, 5, -45, 135}, {1, -200, 180, 0},
        // One table step is about a degree: atan(10 / 17) = 30.5 reads 31.
        {10, 17, 31, 31},   {17, 10, 59, 59},   {-17, 10, -59, 121},
        // Large components: the table index is formed without overflow.
        {kI32Max, kI32Max, 45, 45}, {kI32Min, kI32Max, -45, 135}, {1, kI32Max, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DirectionAngle(c.dy, c.dx), c.direction) << c.dy << "," << c.dx;
        EXPECT_EQ(LineAngle(c.dy, c.dx), c.line) << c.dy << "," << c.dx;
    }
}

TEST(AngleTest, TablesAgainstTheirDefinitions) {
    // The 65 entries cover ratios from 0 to 1 only, so a lookup has to divide the smaller
    // component by the larger and take the complement for steep directions.
    for (int i = 0; i <= 64; ++i)
        EXPECT_EQ(ArctanDegrees[i], std::lround(std::atan(i / 64.0) * 180 / std::numbers::pi)) << i;
    for (int d = 0; d <= 90; ++d)
        EXPECT_NEAR(CosineTable[d], 1000 * std::cos(d * std::numbers::pi / 180), 1.0) << d;
    // The loop stops before 90, where the tangent has no finite value. An entry may not exceed the
    // exact value and may fall short by 1 plus one part in 10000.
    for (int d = 0; d < 90; ++d) {
        const double exact = 1000 * std::tan(d * std::numbers::pi / 180);
        EXPECT_LE(TangentTable[d], exact + 1e-9) << d;
        EXPECT_GT(TangentTable[d], exact * 0.9999 - 1) << d;
    }
    // The exact value at 89 degrees is about 57290 thousandths, some 5 above the entry, which is
    // what the relative slack above allows for.
    EXPECT_EQ(TangentTable[89], 57285);
    EXPECT_EQ(TangentTable[88], 28635);
}

TEST(AngleTest, CosineAndTangentOfAnyAngle) {
    struct Cos {
        int d, v;
    };
    // Angles are reduced to one turn first, so 450 acts as 90 and -30 as 330. Fractions are
    // dropped: 200 degrees is -939.69 and reads -939. The last case compares the lowest 32-bit
    // angle with its equivalent, -128 + 360 = 232.
    for (const Cos& c : {Cos{-90, 0}, Cos{180, -1000}, Cos{200, -939}, Cos{0, 1000}, Cos{360, 1000}, Cos{-30, 866},
                         Cos{450, 0}, Cos{300, 500}, Cos{135, -707}, Cos{kI32Min, CosineThousandths(kI32Min % 360 + 360)}})
        EXPECT_EQ(CosineThousandths(c.d), c.v) << c.d;
    struct Tan {
        int d;
        double v;
    };
    // The tangent repeats every 180 degrees, so -150 gives the value of 30. At 45 the result is
    // 0.999, not 1, as the thousandths are cut. At 90 it is the finite 100.0, so callers never
    // receive an infinity there.
    for (const Tan& c : {Tan{0, 0.0}, Tan{45, 0.999}, Tan{135, -0.999}, Tan{225, 0.999}, Tan{315, -0.999},
                         Tan{-45, -0.999}, Tan{90, 100.0}, Tan{405, 0.999}, Tan{30, 0.577}, Tan{-150, 0.577}})
        EXPECT_DOUBLE_EQ(TangentOfDegrees(c.d), c.v) << c.d;
    EXPECT_TRUE(std::isfinite(TangentOfDegrees(kI32Min)));
    EXPECT_TRUE(std::isfinite(TangentOfDegrees(kI32Max)));
}

TEST(UnitStepTest, LargerComponentIsOnePixel) {
    struct Case {
        int x0, y0, x1, y1;
        GeoPoint step;
    };
    // The larger difference becomes one whole point, 2048, and the smaller is scaled with it,
    // dropping the fraction: 3 * 2048 / 9 = 682.67 gives 682. Equal points give a zero step, which
    // the walks treat as no direction.
    const Case cases[] = {
        {0, 0, 10, 0, {2048, 0}},       {0, 0, -10, 5, {-2048, 1024}}, {3, 3, 3, 3, {0, 0}},
        {0, 0, 3, -9, {682, -2048}},    {kI32Min, 0, kI32Max, 1, {2048, 0}},
        {kI32Max, kI32Min, kI32Min, kI32Max, {-2048, 2048}},
    };
    for (const Case& c : cases) EXPECT_EQ(UnitStep(c.x0, c.y0, c.x1, c.y1), c.step) << c.x0 << "," << c.y0;
}

// --- Intersections and line fits ------------------------------------------

TEST(IntersectLinesTest, MeetingPointsAcrossTheFrameAndBeyond) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2, x3, y3, x4, y4;
        GeoPoint expected;
    };
    // Halves round up, so the diagonals meeting at (639.5, 479.5) give (640, 480), while -83.33
    // goes to -83. Parallel lines, identical lines and crossings that do not fit 32 bits, such as
    // x = 4000000000 in the last case, all return (0, 0); callers cannot tell that from a true
    // crossing at the origin.
    const Case cases[] = {
        {"axes", 0, 5, 10, 5, 3, 0, 3, 10, {3, 5}},
        {"diagonals of a frame-sized square, halves round up", 0, 0, 1279, 959, 0, 959, 1279, 0, {640, 480}},
        // These overflowed 32-bit products in the original arithmetic.
        {"corners of a full binarised frame", 2, 3, 1277, 958, 5, 955, 1270, 7, {639, 480}},
        {"long lines across a 4000-point frame", 0, 100, 4000, 3900, 0, 3900, 4000, 100, {2000, 2000}},
        {"lines from far outside the frame", -1000000, 0, 1000000, 1, 0, -1000000, 1, 1000000, {1, 1}},
        {"huge coordinates", 1000000000, 0, 1000000000, 10, -2000000000, 7, 2000000000, 7, {1000000000, 7}},
        {"parallel", 0, 0, 10, 10, 0, 5, 10, 15, {0, 0}},
        {"same line", 0, 0, 10, 10, 20, 20, 30, 30, {0, 0}},
        {"negative point rounds to the nearer pixel", 0, 0, 2000000000, 1, 0, 1, 2000000000, 3, {-2000000000, -1}},
        {"negative fraction", 0, 0, 10, 0, -83, -5, -84, 10, {-83, 0}},
        {"meeting point beyond 32 bits", 0, 0, 1000000000, 1, 0, 2, 2000000000, 3, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IntersectLines(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4), c.expected) << c.name;
        EXPECT_EQ(IntersectHeld(HoldLine(c.x1, c.y1, c.x2, c.y2), HoldLine(c.x3, c.y3, c.x4, c.y4)), c.expected) << c.name;
    }
}

TEST(IntersectLinesTest, AgreesWithExactArithmeticOverTheWholeFrame) {
    // Lines through random points of frames up to 20000 points wide.
    std::uint32_t seed = 12345;
    // A small generator with wrapping 32-bit arithmetic gives the same numbers on every platform.
    // The lowest 8 bits are shifted away because they repeat after short periods.
    auto next = [&](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(range));
    };
    for (int i = 0; i < 2000; ++i) {
        const int range = i < 1000 ? 1280 : 20000;
        const int x1 = next(range), y1 = next(range), x2 = next(range), y2 = next(range);
        const int x3 = next(range), y3 = next(range), x4 = next(range), y4 = next(range);
        // Each line is written as (y2 - y1) x + (x1 - x2) y = c1, with c1 = x1 * y2 - x2 * y1, and
        // the pair is solved by Cramer's rule. d is the determinant; nearly parallel pairs are
        // left out, as are crossings beyond 1e9.
        const long double d = (long double)(x3 - x4) * (y2 - y1) - (long double)(y4 - y3) * (x1 - x2);
        if (std::fabs(d) < 1000) continue;
        const long double c1 = (long double)x1 * y2 - (long double)x2 * y1;
        const long double c2 = (long double)x3 * y4 - (long double)x4 * y3;
        const long double x = (c1 * (x3 - x4) - c2 * (x1 - x2)) / d;
        const long double y = (c2 * (y2 - y1) - c1 * (y4 - y3)) / d;
        if (std::fabs(x) > 1e9 || std::fabs(y) > 1e9) continue;
        const GeoPoint p = IntersectLines(x1, y1, x2, y2, x3, y3, x4, y4);
        // The tolerance of one point covers the rounding to whole points, which moves a coordinate
        // by up to half a point.
        EXPECT_NEAR(p.x, x, 1.0) << i;
        EXPECT_NEAR(p.y, y, 1.0) << i;
    }
}

// Coordinates under 2^19 take a 64-bit path: at its limit, and beyond it
// where 128 bits take over, every crossing is the one the exact 128-bit
// arithmetic rounds to, also through lines held for many crossings.
TEST(IntersectLinesTest, SixtyFourBitPathMatchesTheExactArithmeticAtItsLimit) {
    __extension__ typedef __int128 Exact;
    // Built-in division cuts towards zero, so a negative quotient with a remainder needs one less:
    // -7 / 2 gives -3 and is corrected to -4. The divisor is made positive first so that the sign
    // of a alone decides.
    auto floorDivide = [](Exact a, Exact b) {
        if (b < 0) a = -a, b = -b;
        const Exact q = a / b;
        return (a % b != 0 && a < 0) ? q - 1 : q;
    };
    auto reference = [&](const std::array<std::int32_t, 8>& v) {
        const Exact x1 = v[0], y1 = v[1], x2 = v[2], y2 = v[3], x3 = v[4], y3 = v[5], x4 = v[6], y4 = v[7];
        const Exact d = (x3 - x4) * (y2 - y1) - (y4 - y3) * (x1 - x2);
        if (d == 0) return GeoPoint{};
        const Exact c1 = x1 * y2 - x2 * y1, c2 = x3 * y4 - x4 * y3;
        // floor((2n + d) / 2d) equals floor(n / d + 1/2), which rounds to the nearest whole point
        // with halves going up, all in integers. For n = -1 and d = 2 it gives floor(0 / 4) = 0.
        const Exact x = floorDivide(2 * (c1 * (x3 - x4) - c2 * (x1 - x2)) + d, 2 * d);
        const Exact y = floorDivide(2 * (c2 * (y2 - y1) - c1 * (y4 - y3)) + d, 2 * d);
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return GeoPoint{};
        return GeoPoint{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    };
    std::uint32_t seed = 2024;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // With coordinates below 2^19, c1 and c2 stay under 2^39 and the differences under 2^20. Each
    // product is then under 2^59, their difference under 2^60, and doubling for the rounding keeps
    // it under 2^61, which fits 64 bits.
    const std::int32_t limit = (1 << 19) - 1;
    // Each line's coordinates at the limit either way, just beyond it, or
    // of one magnitude from 2^10 to 2^30, either sign (a path that took
    // wider coordinates would overflow).
    auto coordinate = [&](int bits) {
        switch (next() % 4) {
            case 0: return limit;
            case 1: return -limit;
            case 2: return (next() & 1) ? limit + 1 : -limit - 1;
            // The magnitude is shared by the whole pair of lines. With bits = 10 the values run
            // from -1024 to 1023; with 30, the highest drawn, from -2^30 to 2^30 - 1.
            default: return static_cast<std::int32_t>(next() % (2u << bits)) - (1 << bits);
        }
    };
    for (int i = 0; i < 20000; ++i) {
        std::array<std::int32_t, 8> v{};
        const int bits = 10 + static_cast<int>(next() % 21);
        for (std::int32_t& c : v) c = coordinate(bits);
        // The comparison is exact, with no tolerance, so a different rounding of halves or of
        // negative values would already fail.
        EXPECT_EQ(IntersectLines(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]), reference(v)) << i;
        // A held line gives the same crossing, whichever side of the limit
        // either line lies.
        EXPECT_EQ(IntersectHeld(HoldLine(v[0], v[1], v[2], v[3]), HoldLine(v[4], v[5], v[6], v[7])), reference(v)) << i;
    }
}

std::vector<FitPoint> PointsOnLine(double slope, double intercept, int from, int to, bool xOfY, int step) {
    std::vector<FitPoint> points;
    for (int t = from; t <= to; t += step) {
        // The value is converted to unsigned, so slope and intercept must keep it from going
        // negative over the range: -0.75 * 40000 + 60000 = 30000 still holds. With xOfY the
        // rounded value becomes x and t becomes y.
        const auto v = static_cast<std::uint32_t>(std::lround(slope * t + intercept));
        points.push_back(xOfY ? FitPoint{v, static_cast<std::uint32_t>(t)} : FitPoint{static_cast<std::uint32_t>(t), v});
    }
    return points;
}

TEST(FitLineTest, FitsAcrossTheFrameAndBeyond) {
    struct Case {
        const char* name;
        double slope, intercept;
        int from, to;
        bool xOfY;
        int step = 1;
    };
    // The last case steps by 4, so a slope of 0.25 lands on whole points even though t is near
    // 2^31.
    const Case cases[] = {
        {"short shallow line", 0.25, 10, 0, 40, false},
        // 32-bit sums overflow from here on.
        {"across a binarised frame", 0.5, 100, 0, 1279, false},
        {"steep line, x of y", 0.2, 300, 0, 959, true},
        {"far from the origin", -0.75, 60000, 30000, 40000, false},
        {"coordinates near 2^31", 0.25, 5, 2000000000, 2000004000, false, 4},
    };
    for (const Case& c : cases) {
        const auto points = PointsOnLine(c.slope, c.intercept, c.from, c.to, c.xOfY, c.step);
        const LineFit fit = FitLine(points);
        // Form 0 means y as a function of x and form 1 means x as a function of y, which keeps the
        // slope small for steep lines. Slope and intercept are in 1/2048, so 0.25 is stored as
        // about 512, and the slope tolerance is about four such units.
        EXPECT_EQ(fit.form, c.xOfY ? 1 : 0) << c.name;
        EXPECT_NEAR(fit.slope / 2048.0, c.slope, 0.002) << c.name;
        EXPECT_NEAR(fit.intercept / 2048.0, c.intercept, std::fabs(c.intercept) * 1e-5 + 2) << c.name;
    }
}

TEST(FitLineTest, DegenerateInputs) {
    // No points and a single point determine no direction, and both give slope 0.
    EXPECT_EQ(FitLine({}).slope, 0);
    const std::vector<FitPoint> one = {{7, 9}};
    const LineFit single = FitLine(one);
    EXPECT_EQ(single.slope, 0);
    // Intercept far outside 32 bits in 1/2048: held at the limit, not wrapped.
    const std::vector<FitPoint> far = {{0, 4000000000u}, {10, 4000000000u}, {20, 4000000000u}};
    EXPECT_EQ(FitLine(far).intercept, kI32Max);
}

// --- Lines at an angle ---------------------------------------------------

TEST(LineAtAngleTest, EndsOnTheImageBorder) {
    CodedImage img(200, 100, [](int, int) { return true; });
    struct Case {
        const char* name;
        int x, y, angle;
        GeoPoint start, end;
    };
    // The start is the left end, and y grows downwards, so a positive angle falls to the right. A
    // line is cut at whichever border it meets first: at -60 degrees through (10, 90) it would be
    // at y = 107 for x = 0, so it starts on the bottom row at x = 4.8 instead.
    const Case cases[] = {
        {"vertical", 50, 20, 90, {50, 0}, {50, 99}},
        {"shallow, crosses left and right", 100, 50, 10, {0, 33}, {199, 68}},
        {"steep, crosses top and bottom", 100, 50, 80, {92, 0}, {109, 99}},
        {"45 degrees from the top", 120, 50, 45, {70, 0}, {169, 99}},
        {"-45 degrees ends at the top", 50, 50, -45, {0, 99}, {99, 0}},
        {"intercept below the image", 10, 90, -60, {4, 99}, {61, 0}},
    };
    for (const Case& c : cases) {
        // The angle is passed by pointer, so the const case is copied into a local first.
        std::int32_t angle = c.angle, form = 0;
        double slope = 0, intercept = 0;
        GeoPoint start{-1, -1}, end{-1, -1};
        ASSERT_EQ(LineAtAngle(c.x, c.y, &angle, &slope, &intercept, &form, &start, &end), 1) << c.name;
        EXPECT_NEAR(start.x, c.start.x, 1) << c.name;
        EXPECT_NEAR(start.y, c.start.y, 1) << c.name;
        EXPECT_NEAR(end.x, c.end.x, 1) << c.name;
        EXPECT_NEAR(end.y, c.end.y, 1) << c.name;
    }
}

TEST(LineAtAngleTest, FlatLineAndGivenForms) {
    CodedImage img(200, 100, [](int, int) { return true; });
    std::int32_t angle = 0, form = 0;
    double slope = 5, intercept = 5;
    GeoPoint start{-1, -1}, end{-1, -1};
    // An angle of 0 is refused with 0, and the end points keep their earlier values.
    EXPECT_EQ(LineAtAngle(10, 10, &angle, &slope, &intercept, &form, &start, &end), 0);
    EXPECT_EQ(start, (GeoPoint{-1, -1}));

    // With an angle of -1 the given slope and intercept define the line and the point (0, 0) is
    // not used. y = 0.5 x + 20 starts at (0, 20) and reaches the bottom row at x = (99 - 20) / 0.5
    // = 158.
    angle = -1;
    slope = 0.5;
    intercept = 20;
    ASSERT_EQ(LineAtAngle(0, 0, &angle, &slope, &intercept, &form, &start, &end), 1);
    EXPECT_EQ(start, (GeoPoint{0, 20}));
    EXPECT_EQ(end, (GeoPoint{158, 99}));

    // With form 1 given, the line comes out vertical through x = 33 whatever the angle of 30 says,
    // and the intercept is written back as -33.
    form = 1;
    angle = 30;
    ASSERT_EQ(LineAtAngle(33, 0, &angle, &slope, &intercept, &form, &start, &end), 1);
    EXPECT_EQ(start, (GeoPoint{33, 0}));
    EXPECT_EQ(end, (GeoPoint{33, 99}));
    EXPECT_EQ(intercept, -33.0);

    // A nearly flat given slope puts the ends far away, still in range.
    form = 0;
    angle = -1;
    slope = 1e-300;
    intercept = 500;
    // The line would meet row 99 at x = (99 - 500) / 1e-300, about -4e302, which must be limited
    // before it becomes an integer. Only y is checked, as the start is held to the bottom row.
    ASSERT_EQ(LineAtAngle(0, 0, &angle, &slope, &intercept, &form, &start, &end), 1);
    EXPECT_EQ(start.y, 99);
}

// --- Segments --------------------------------------------------------------

EdgeSegment Segment(int x0, int y0, int x1, int y1) {
    // The two zeros are the angle and length, which PrepareEdgeSegments fills in; a lone segment
    // is passed as a span of one.
    EdgeSegment s{x0, y0, x1, y1, 0, 0};
    PrepareEdgeSegments(std::span(&s, 1));
    return s;
}

TEST(SegmentTest, AnglesLengthsAndRelations) {
    const EdgeSegment flat = Segment(0, 0, 100, 0), up = Segment(10, 10, 10, 90), back = Segment(100, 3, 0, 0),
                      slanted = Segment(0, 0, 100, 36), shallowBack = Segment(100, 0, 0, 4),
                      huge = Segment(kI32Min, 0, kI32Max, 0);
    EXPECT_EQ(flat.angle, 0);
    EXPECT_EQ(flat.length, 100);
    EXPECT_EQ(up.angle, 90);
    EXPECT_EQ(up.length, 80);
    EXPECT_EQ(slanted.angle, 20);
    // From (100, 0) to (0, 4) the direction is dy = 4, dx = -100. The ratio is 2.56 in 64ths,
    // which rounds to entry 3, or 3 degrees, so the angle reads 180 - 3 = 177.
    EXPECT_EQ(shallowBack.angle, 177);
    // The stored length is held at the 16-bit maximum, while SegmentLength gives the longer value,
    // itself held at the 32-bit maximum. Code that needs long lengths cannot rely on the stored
    // field.
    EXPECT_EQ(huge.length, std::numeric_limits<std::int16_t>::max());
    EdgeSegment h = huge;
    EXPECT_EQ(SegmentLength(&h), kI32Max);

    struct Parallel {
        const EdgeSegment *a, *b;
        int expected;
    };
    // The result is 1 for the same direction, -1 for opposite directions and 0 for lines that are
    // not parallel. Angles 0 and 177 must count as 3 degrees apart, not 177, for flat and
    // shallowBack to match.
    for (const Parallel& c : {Parallel{&flat, &back, -1}, Parallel{&flat, &flat, 1}, Parallel{&flat, &slanted, 0},
                              Parallel{&flat, &shallowBack, -1}, Parallel{&flat, &huge, 1}})
        EXPECT_EQ(SegmentsParallel(c.a, c.b), c.expected);

    EXPECT_EQ(IsPerpendicular(flat, up, 3), 1);
    EXPECT_EQ(IsPerpendicular(up, flat, 3), 1);
    // The angles are 20 and 90, so the pair is 20 degrees away from perpendicular: outside a
    // tolerance of 3 but within 25. The order of the arguments does not matter.
    EXPECT_EQ(IsPerpendicular(slanted, up, 3), 0);
    EXPECT_EQ(IsPerpendicular(slanted, up, 25), 1);
}

TEST(SmallHelpersTest, DistancesDivisionAndBits) {
    EXPECT_EQ(SquaredDistance(0, 0, 3, 4), 25);
    EXPECT_EQ(SquaredDistance(-1000000, 0, 1000000, 0), std::int64_t{4000000000000});
    // The difference is 2^32 - 1 and its square is close to 2^64, more than a signed 64-bit value
    // can hold, so the result stays at the maximum.
    EXPECT_EQ(SquaredDistance(kI32Min, 0, kI32Max, 0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(SquaredDistance(kI32Min, kI32Min, kI32Max, kI32Max), std::numeric_limits<std::int64_t>::max());

    struct Near {
        int x0, y0, x1, y1, tol, expected;
    };
    // The tolerance is inclusive: a distance of 2 passes with 2, and 3 does not. Two points at (0,
    // 0) are not near each other, although their distance is zero.
    for (const Near& c : {Near{0, 0, 0, 0, 5, 0}, Near{1, 0, 3, 0, 2, 1}, Near{1, 0, 4, 0, 2, 0},
                          Near{kI32Min, 0, kI32Max, 0, kI32Max, 0}})
        EXPECT_EQ(PointsNear(c.x0, c.y0, c.x1, c.y1, c.tol), c.expected);

    EXPECT_EQ(SafeDivide(7, 2), 3);
    EXPECT_EQ(SafeDivide(-7, 2), -3);
    // A zero divisor gives 0. The lowest 32-bit value divided by -1 would be 2^31, which does not
    // fit, so the result is the maximum instead.
    EXPECT_EQ(SafeDivide(7, 0), 0);
    EXPECT_EQ(SafeDivide(kI32Min, -1), kI32Max);
    EXPECT_EQ(CountBits(0), 0);
    EXPECT_EQ(CountBits(0xF0F0F0F1u), 17);
}

// --- Module grids -----------------------------------------------------------

TEST(GridFillTest, SamplesAnAxisAlignedCheckerboard) {
    // Modules of 6 x 6 points, light where row + column is even.
    CodedImage img(120, 120, [](int x, int y) { return ((x / 6) + (y / 6)) % 2 == 0; });
    // The module matrix is shared between tests, so it is cleared before each fill.
    ModuleMatrixClear();
    // Origin one module up-left of module (0, 0)'s centre so that the first
    // step lands on it.
    GridFillArgs g;
    // Modules are 6 points wide, so the centre of module (0, 0) is (3, 3), and one module back is
    // (-3, -3). That corner is numbered row -1, column -1 below. Module (9, 9) is ten steps on, at
    // -3 + 60 = 57, the centre of points 54 to 59.
    g.p0 = {-3, -3};
    g.p1 = {-3 + 60, -3};  // column direction: 10 modules along x
    g.p2 = {-3, -3 + 60};  // row direction: 10 modules along y
    g.p3 = {-3 + 60, -3 + 60};
    g.rowOrigin = -1;
    g.columnOrigin = -1;
    g.rowDivisions = 10;
    g.columnDivisions = 10;
    // The last row and column are included, so 9 gives ten modules each way.
    g.lastRow = 9;
    g.lastColumn = 9;
    GridFill(g);
    // Each column step moves x by one module and each row step y by one.
    int wrong = 0;
    // Differences are counted and checked once, so a shifted grid gives one failure instead of up
    // to a hundred.
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) wrong += ModuleMatrixGet(r, c) != ((r + c) % 2 == 0 ? 1 : 0);
    EXPECT_EQ(wrong, 0);
}

TEST(GridFillTest, StaysInsideTheMatrix) {
    CodedImage img(40, 40, [](int, int) { return true; });
    ModuleMatrixClear();
    GridFillArgs g;
    g.p1 = {40, 0};
    g.p2 = {0, 40};
    g.p3 = {40, 40};
    g.rowDivisions = 0;  // undivided, as for a zero row count
    g.columnDivisions = 0;
    // The limits ask for a million rows and columns, so the fill has to stop at the matrix's edge.
    // Module (179, 179) is set, while row 180 reads 0.
    g.lastRow = 1000000;
    g.lastColumn = 1000000;
    GridFill(g);  // must neither hang nor write past the matrix
    EXPECT_EQ(ModuleMatrixGet(179, 179), 1);
    EXPECT_EQ(ModuleMatrixGet(180, 0), 0);
    g.rowOrigin = -1000000;
    GridFill(g);  // refused
}

TEST(ModuleSampleTest, LightAndOutsideAreOne) {
    CodedImage img(10, 10, [](int x, int) { return x < 5; });
    ModuleMatrixClear();
    // The arguments are row, column, then the point x, y. The three samples are a light point, a
    // dark one and one at x = 70, beyond the 10-point image, which counts as 1 like light.
    ModuleSample(0, 0, 2, 2);
    ModuleSample(0, 1, 7, 2);
    ModuleSample(0, 2, 70, 2);
    EXPECT_EQ(ModuleMatrixGet(0, 0), 1);
    EXPECT_EQ(ModuleMatrixGet(0, 1), 0);
    EXPECT_EQ(ModuleMatrixGet(0, 2), 1);
    // The source module comes first and the destination second, both as row and column.
    ModuleCopy(0, 1, 5, 5);
    ModuleCopy(0, 0, 5, 6);
    EXPECT_EQ(ModuleMatrixGet(5, 5), 0);
    EXPECT_EQ(ModuleMatrixGet(5, 6), 1);
    EXPECT_EQ(ModuleMatrix[0] & 0x7, 0b101);  // bit 0 is the lowest bit of byte 0
}

}  // namespace
}  // namespace qdx::testing
