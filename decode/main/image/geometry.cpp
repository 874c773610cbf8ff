/*
 * Does the integer geometry for finding and sampling symbols in a two-valued image. SetBinaryImage
 * has to come first: line sampling, run measuring, despeckling, centring and clipping to the frame
 * take their pixels or limits from the shared BinaryImage. A line sampled by SamplePixelLine gives
 * the values that Despeckle and LineRunLengths expect, and PrepareEdgeSegments fills the angles
 * that SegmentsParallel compares. Angles, crossings and fits work on their arguments alone, with
 * fractions held in 1/2048 units. Failure is mostly reported as 0 or as the point (0, 0), so that
 * a caller cannot tell a real result at the origin from none.
 */
#include "image/geometry.h"

#include "twod/module_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qdx {

BinaryImageSource BinaryImage{};

// The tables hold the values the decoders were tuned with: the angle tables
// were made with pi taken as 3.14159, which moves the last tangent entries
// (19080, 28635, 57285) a little below the exact values.
const std::array<std::uint16_t, 65> ArctanDegrees = {
    0,  1,  2,  3,  4,  4,  5,  6,  7,  8,  9,  10, 11, 11, 12, 13, 14, 15, 16, 17, 17, 18,
    19, 20, 21, 21, 22, 23, 24, 24, 25, 26, 27, 27, 28, 29, 29, 30, 31, 31, 32, 33, 33, 34,
    35, 35, 36, 36, 37, 37, 38, 39, 39, 40, 40, 41, 41, 42, 42, 43, 43, 44, 44, 45, 45};

// Thousandths by whole degree from 0 to 90, cut off rather than rounded: the cosine of 20 degrees
// is 0.9397 and stands as 939.
const std::array<std::int32_t, 91> CosineTable = {
    1000, 999, 999, 998, 997, 996, 994, 992, 990, 987, 984, 981, 978, 974, 970, 965, 961, 956, 951,
    945,  939, 933, 927, 920, 913, 906, 898, 891, 882, 874, 866, 857, 848, 838, 829, 819, 809, 798,
    788,  777, 766, 754, 743, 731, 719, 707, 694, 681, 669, 656, 642, 629, 615, 601, 587, 573, 559,
    544,  529, 515, 500, 484, 469, 453, 438, 422, 406, 390, 374, 358, 342, 325, 309, 292, 275, 258,
    241,  224, 207, 190, 173, 156, 139, 121, 104, 87,  69,  52,  34,  17,  0};

// Thousandths by whole degree from 0 to 89. There is no entry for 90, so an index of 90 has to be
// caught before the lookup, as TangentOfDegrees does.
const std::array<std::uint16_t, 90> TangentTable = {
    0,    17,   34,   52,   69,   87,   105,  122,  140,  158,  176,  194,   212,   230,   249,
    267,  286,  305,  324,  344,  363,  383,  404,  424,  445,  466,  487,   509,   531,   554,
    577,  600,  624,  649,  674,  700,  726,  753,  781,  809,  839,  869,   900,   932,   965,
    999,  1035, 1072, 1110, 1150, 1191, 1234, 1279, 1327, 1376, 1428, 1482,  1539,  1600,  1664,
    1732, 1804, 1880, 1962, 2050, 2144, 2246, 2355, 2475, 2605, 2747, 2904,  3077,  3270,  3487,
    3732, 4010, 4331, 4704, 5144, 5671, 6313, 7115, 8144, 9514, 11429, 14300, 19080, 28635, 57285};

namespace {

// Needed where products of full 32-bit coordinate differences pass 64 bits; __extension__ keeps
// pedantic builds from warning about the type.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t SaturateI32(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, kI32Min, kI32Max)); }

// Truncation of a double into the 32-bit range (NaN gives 0), so that a
// steep line never converts out of range.
std::int32_t TruncI32(double v) {
    // NaN fails both comparisons below and would reach the cast, and casting NaN or an
    // out-of-range double to an integer is undefined.
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(kI32Min)) return static_cast<std::int32_t>(kI32Min);
    if (v >= static_cast<double>(kI32Max)) return static_cast<std::int32_t>(kI32Max);
    return static_cast<std::int32_t>(v);
}

std::int64_t Abs64(std::int64_t v) { return v < 0 ? -v : v; }

// Angle within the first quadrant of (|dy|, |dx|) from the arctangent table.
std::int32_t BaseAngle(std::int64_t dy, std::int64_t dx) {
    const std::int64_t a = Abs64(dy), b = Abs64(dx);
    if (a == 0 && b == 0) return 0;
    // The smaller extent over the larger, in 64ths and rounded, keeps the index within 0 to 64.
    // For dy 30 and dx 40 it is (1920 + 20) / 40 = 48, which gives 37 degrees; with the two
    // exchanged the line below gives 90 - 37 = 53.
    if (b >= a) return ArctanDegrees[static_cast<std::size_t>((a * 64 + b / 2) / b)];
    return 90 - ArctanDegrees[static_cast<std::size_t>((b * 64 + a / 2) / a)];
}

// Angle of a line without regard to its direction, from 0 to 179: exchanging the end points
// changes both signs and leaves the result alone.
std::int32_t LineAngle64(std::int64_t dy, std::int64_t dx) {
    const std::int32_t base = BaseAngle(dy, dx);
    // Without this return a nearly level line with opposite signs would give 180 instead of 0: dy
    // 1 and dx -200 has a base of 0.
    if (base == 0) return 0;
    const bool opposite = (dx < 0 && dy > 0) || (dx > 0 && dy < 0);
    return opposite ? 180 - base : base;
}

// Steps from (x, y) until two points in a row have the wanted value, so that a single stray point
// does not end the walk. Returns the step number of the first of the two: with light at step 1 and
// dark at steps 2 and 3, a walk to dark returns 2. The start point itself is not tested. On
// leaving the image it returns 0 with the last point inside in *out; with no direction, or a first
// step already outside, *out stays (0, 0).
std::int32_t WalkToValue(std::int32_t x, std::int32_t y, GeoPoint* out, std::int32_t dx, std::int32_t dy,
                         std::uint8_t wanted) {
    *out = GeoPoint{};
    if (dx == 0 && dy == 0) return 0;
    auto pointAt = [&](std::int64_t k) { return StepPoint(x, y, dx, dy, k); };
    std::int64_t k = 1;
    GeoPoint previous = pointAt(k);
    std::uint8_t previousValue = BinaryPixel(previous.y, previous.x);
    if (previousValue == kPixelOutside) return 0;
    for (;;) {
        const GeoPoint current = pointAt(k + 1);
        const std::uint8_t value = BinaryPixel(current.y, current.x);
        if (value == kPixelOutside) {
            *out = previous;
            return 0;
        }
        if (previousValue == wanted && value == wanted) {
            *out = previous;
            return SaturateI32(k);
        }
        previous = current;
        previousValue = value;
        ++k;
    }
}

// Middle of the run of value-0 points through (x, y) along one axis; the
// ends are the first other points, or 0 and the limit.
std::int32_t RunMiddle(std::int32_t at, std::int32_t limit, auto valueAt) {
    std::int32_t low = at - 1;
    while (low > 0 && valueAt(low) == 0) --low;
    // A start at 0 makes low -1 before the loop runs.
    if (low < 0) low = 0;
    std::int32_t high = at + 1;
    while (high < limit && valueAt(high) == 0) ++high;
    // Both ends lie one past the run, which cancels out: a run from 5 to 9 gives ends 4 and 10 and
    // the middle 7. The sum is formed in 64 bits because two large coordinates could overflow 32.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(low) + high) / 2);
}

// Division rounding towards minus infinity. The sign is moved to the dividend first, so that one
// test finds a negative quotient: -7 by 2 truncates to -3 with a remainder and becomes -4. The
// divisor must not be 0.
template <typename T>
T FloorDivide(T a, T b) {
    if (b < 0) a = -a, b = -b;
    const T q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The crossing of the line through points 1 and 2 with the line through
// points 3 and 4, in integers of type T wide enough for the coordinates.
template <typename T>
GeoPoint IntersectIn(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3, std::int32_t y3,
                     std::int32_t x4, std::int32_t y4) {
    // Both lines are put as (y2 - y1) x + (x1 - x2) y = c and solved by determinants. d is 0 for
    // parallel lines and also when either pair of points coincides; both cases return (0, 0).
    const T d = (T(x3) - x4) * (T(y2) - y1) - (T(y4) - y3) * (T(x1) - x2);
    if (d == 0) return {};
    const T c1 = T(x1) * y2 - T(x2) * y1;
    const T c2 = T(x3) * y4 - T(x4) * y3;
    // Rounded to the nearer pixel on either side of the origin: a floor
    // division, where a truncating one would pull negative points a pixel
    // towards 0.
    const T x = FloorDivide<T>(2 * (c1 * (T(x3) - x4) - c2 * (T(x1) - x2)) + d, 2 * d);
    const T y = FloorDivide<T>(2 * (c2 * (T(y2) - y1) - c1 * (T(y4) - y3)) + d, 2 * d);
    if (x < kI32Min || x > kI32Max || y < kI32Min || y > kI32Max) return {};
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

// Lets GridFill take a division count of 0, which leaves the difference unscaled instead of
// dividing by zero.
std::int64_t DivideOrKeep(std::int64_t v, std::int64_t divisor) { return divisor == 0 ? v : v / divisor; }

}  // namespace

// Width and height count points, not bytes: one code byte holds 2 x 2 of them, so a row of codes
// is width / 2 bytes long. Only the pointer is stored, so the codes must outlive their use.
// Negative sizes become 0, which leaves no point inside. The longer side becomes the cap on
// samples for a line, and polarity is the value that SamplePixelLine writes for dark.
void SetBinaryImage(const std::uint8_t* codes, std::int32_t width, std::int32_t height, std::uint8_t polarity) {
    BinaryImage.codes = codes;
    BinaryImage.width = std::max(width, 0);
    BinaryImage.height = std::max(height, 0);
    BinaryImage.lineBufferSize = std::max(BinaryImage.width, BinaryImage.height);
    BinaryImage.polarity = polarity;
}

namespace {
// While the override is on, InImage tests against these sizes instead of those of BinaryImage; the
// pixels read stay the same.
bool gBoundsOverride = false;
std::int32_t gBoundsWidth = 0, gBoundsHeight = 0;
}  // namespace

// Saves the bounds in force before replacing them, so scopes can nest. The destructor puts the
// saved ones back, which works only if scopes end in the reverse order of their start.
ImageBoundsScope::ImageBoundsScope(std::int32_t width, std::int32_t height)
    : outer_(gBoundsOverride), width_(gBoundsWidth), height_(gBoundsHeight) {
    gBoundsOverride = true;
    gBoundsWidth = width;
    gBoundsHeight = height;
}

ImageBoundsScope::~ImageBoundsScope() {
    gBoundsOverride = outer_;
    gBoundsWidth = width_;
    gBoundsHeight = height_;
}

// Row 0 and column 0 count as outside: x runs from 1 to w - 1 and y from 1 to h - 1.
int InImage(std::int32_t x, std::int32_t y) {
    const std::int32_t w = gBoundsOverride ? gBoundsWidth : BinaryImage.width;
    const std::int32_t h = gBoundsOverride ? gBoundsHeight : BinaryImage.height;
    return x >= 1 && x < w && y >= 1 && y < h ? 1 : 0;
}

// Writes the dark and light values met along the line, one sample for each whole step on its
// longer axis, and returns their number. The end point is not sampled. The part before the image
// is skipped, so buffer[0] need not belong to (x0, y0). Sampling stops at the image's edge, at the
// end of the buffer or at lineBufferSize, whichever comes first; a line without length or an image
// without codes gives 0.
std::int32_t SamplePixelLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                             std::span<std::uint8_t> buffer) {
    const std::int64_t dx = static_cast<std::int64_t>(x1) - x0;
    const std::int64_t dy = static_cast<std::int64_t>(y1) - y0;
    const bool alongY = Abs64(dx) <= Abs64(dy);
    // With both extents 0 alongY is true, so this catches the case; past it majorDelta is not 0
    // and can be divided by.
    if (alongY && dy == 0) return 0;
    // Major axis: one whole pixel per step; minor axis in 1/2048 pixel.
    const std::int64_t majorStart = alongY ? y0 : x0;
    const std::int64_t majorDelta = alongY ? dy : dx;
    const std::int64_t minorDelta = alongY ? dx : dy;
    const std::int64_t direction = majorDelta > 0 ? 1 : -1;
    // The quotient is the slope for a step of +1, and the direction turns it into the change per
    // step actually taken. For dx 50 and dy -100 it is 102400 / -100 * -1 = 1024, half a pixel to
    // the right for each step up.
    const std::int64_t minorStep = (minorDelta * 2048) / majorDelta * direction;
    const std::int64_t minorStart = static_cast<std::int64_t>(alongY ? x0 : y0) * 2048;
    const std::int64_t steps = Abs64(majorDelta);
    const std::int64_t majorLimit = alongY ? BinaryImage.height : BinaryImage.width;

    auto pointAt = [&](std::int64_t k) {
        const std::int64_t major = majorStart + k * direction;
        const std::int64_t minor = (minorStart + k * minorStep) >> 11;
        const std::int32_t a = SaturateI32(major), b = SaturateI32(minor);
        return alongY ? GeoPoint{b, a} : GeoPoint{a, b};
    };

    // Skip the part before the image; the major axis is jumped at once so
    // that far-away end points cost no walk.
    std::int64_t k = 0;
    // Steps until the major axis reaches 1, or majorLimit - 1 when running backwards: a start at
    // -500 running forwards jumps 501 steps. The loop below then only has to wait for the minor
    // axis to come in.
    const std::int64_t firstInside = direction > 0 ? 1 - majorStart : majorStart - (majorLimit - 1);
    if (firstInside > 0) k = std::min(firstInside, steps);
    while (k < steps) {
        const GeoPoint p = pointAt(k);
        if (InImage(p.x, p.y)) break;
        const std::int64_t major = majorStart + k * direction;
        if ((direction > 0 && major >= majorLimit) || (direction < 0 && major < 1)) {
            k = steps;  // left the image along the major axis: nothing more comes in
            break;
        }
        ++k;
    }

    const std::int64_t capacity =
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), BinaryImage.lineBufferSize);
    // The points step by one along the major axis and by minorStep / 2048
    // across it; the line ends where a point leaves the image.
    const BinaryImageSource& img = BinaryImage;
    if (img.codes == nullptr) return 0;
    const std::int64_t width = img.width, height = img.height;
    const std::size_t stride = static_cast<std::size_t>(img.width / 2);
    const auto lightValue = static_cast<std::uint8_t>(255 - img.polarity), darkValue = img.polarity;
    std::int64_t major = majorStart + k * direction, minorFine = minorStart + k * minorStep;
    std::int32_t written = 0;
    for (; k < steps && written < capacity; ++k, major += direction, minorFine += minorStep) {
        const std::int64_t minor = minorFine >> 11;
        const std::int64_t x = alongY ? minor : major, y = alongY ? major : minor;
        // InImage may be using overridden bounds, so the image's own size is tested here before
        // the codes are read. Unlike InImage this lets row 0 and column 0 through once the line
        // has begun.
        if (x < 0 || y < 0 || x >= width || y >= height) break;
        const std::uint8_t code = img.codes[static_cast<std::size_t>(y / 2) * stride + static_cast<std::size_t>(x / 2)];
        // The low bits of y and x choose the bit within the byte: the point (5, 2) is bit 1 of the
        // code in row 1, column 2. A set bit is light.
        buffer[static_cast<std::size_t>(written++)] = (code >> ((y & 1) * 2 + (x & 1))) & 1 ? lightValue : darkValue;
    }
    return written;
}

std::int32_t WalkToLight(std::int32_t x, std::int32_t y, GeoPoint* out, std::int32_t dx, std::int32_t dy) {
    return WalkToValue(x, y, out, dx, dy, 255);
}

std::int32_t WalkToDark(std::int32_t x, std::int32_t y, GeoPoint* out, std::int32_t dx, std::int32_t dy) {
    return WalkToValue(x, y, out, dx, dy, 0);
}

// Measures the runs after the first change from dark to light and returns 1 when they are about
// equally long. The last run, which holds whatever is left, is stored and counted but does not
// enter the mean or the test. *first is the index of the dark sample before that change. The three
// outputs are written for uneven runs too, but stay untouched when there is no such change or
// fewer than two runs.
int LineRunLengths(std::span<const std::uint8_t> samples, std::span<std::uint8_t> runs, std::int32_t* first,
                   std::int32_t count, std::int32_t* runCount, std::int32_t* meanDeviation) {
    // Only the sampled values are read: the line-buffer size and the buffer
    // itself bound the count.
    const std::int64_t limit = std::min<std::int64_t>(
        {static_cast<std::int64_t>(count), BinaryImage.lineBufferSize, static_cast<std::int64_t>(samples.size())});
    const std::int64_t maxRuns =
        std::min<std::int64_t>(BinaryImage.lineBufferSize - 1, static_cast<std::int64_t>(runs.size()));
    if (limit < 2 || maxRuns < 2) return 0;

    std::int64_t start = -1;
    for (std::int64_t i = 0; i + 1 < limit; ++i) {
        if (samples[i] == 0 && samples[i + 1] != 0) {
            start = i;
            break;
        }
    }
    if (start < 0) return 0;

    // Runs longer than a byte are held at 255.
    auto store = [](std::int64_t run) { return static_cast<std::uint8_t>(std::min<std::int64_t>(run, 255)); };
    std::int64_t n = 0;
    std::int64_t previous = start;
    // Stopping at maxRuns - 1 keeps a place free for the remainder stored after the loop.
    for (std::int64_t j = start + 1; j + 1 < limit && n < maxRuns - 1; ++j) {
        if (samples[j] != samples[j + 1]) {
            runs[n++] = store(j - previous);
            previous = j;
        }
    }
    runs[n++] = store(limit - previous);
    if (n < 2) return 0;

    std::int64_t sum = 0;
    for (std::int64_t i = 0; i + 1 < n; ++i) sum += runs[i];
    const std::int64_t mean = sum / (n - 1);
    // A third of the mean plus 1: a mean of 6 allows 3 to 9. The added 1 lets runs of one or two
    // samples still differ by a sample.
    const std::int64_t tolerance = mean / 3 + 1;
    std::int64_t deviation = 0;
    bool even = true;
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        deviation += Abs64(runs[i] - mean);
        if (runs[i] < mean - tolerance || runs[i] > mean + tolerance) even = false;
    }
    *first = static_cast<std::int32_t>(start);
    *runCount = static_cast<std::int32_t>(n);
    *meanDeviation = static_cast<std::int32_t>(deviation / (n - 1));
    return even ? 1 : 0;
}

// Removes single samples that differ from both neighbours, provided a neighbour is itself part of
// a pair: 0 0 255 0 0 becomes all 0. A strictly alternating stretch has no pair to lean on and is
// kept. It works in place from left to right, so the left neighbours tested are already cleaned.
void Despeckle(std::span<std::uint8_t> b, std::int32_t count) {
    // Lines of fewer than 3 samples, or within 2 of the line-buffer size, are left as they are.
    if (count < 3 || static_cast<std::int64_t>(count) + 2 >= BinaryImage.lineBufferSize) return;
    if (static_cast<std::size_t>(count) + 1 > b.size()) return;  // b(count) is read
    for (std::int32_t i = 1; i <= count - 2; ++i) {
        if (b[i] != b[i - 1] && b[i] != b[i + 1] && (b[i + 1] == b[i + 2] || (i >= 2 && b[i - 1] == b[i - 2])))
            b[i] = b[i + 1];
    }
}

// Moves a point that lies on dark to the middle of its dark run, first across and then down; a
// point not on dark stays put.
void CentreOnDark(GeoPoint* p) {
    const std::int32_t w = BinaryImage.width, h = BinaryImage.height;
    auto horizontal = [&] {
        if (BinaryPixel(p->y, p->x) != 0) return;
        const std::int32_t y = p->y;
        p->x = RunMiddle(p->x, w, [&](std::int32_t x) { return BinaryPixel(y, x); });
    };
    horizontal();
    if (BinaryPixel(p->y, p->x) == 0) {
        const std::int32_t x = p->x;
        p->y = RunMiddle(p->y, h, [&](std::int32_t y) { return BinaryPixel(y, x); });
    }
    // The vertical move may have reached a row whose dark run lies differently, so x is centred
    // once more.
    horizontal();
}

// Step in 1/2048 pixel with the longer axis at a full pixel: from (0, 0) to (30, -40) it is (1536,
// -2048). Equal points give (0, 0), a direction the walks refuse.
GeoPoint UnitStep(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    const std::int64_t dx = static_cast<std::int64_t>(x1) - x0, dy = static_cast<std::int64_t>(y1) - y0;
    const std::int64_t length = std::max(Abs64(dx), Abs64(dy));
    if (length == 0) return {};
    return {static_cast<std::int32_t>(dx * 2048 / length), static_cast<std::int32_t>(dy * 2048 / length)};
}

// Unlike LineAngle this keeps the direction, from -180 to 180. For dy -40 and dx -30 the base is
// 53 and the result 53 - 180 = -127, where LineAngle gives 53.
std::int32_t DirectionAngle(std::int32_t dy, std::int32_t dx) {
    const std::int32_t base = BaseAngle(dy, dx);
    if (dy >= 0) return dx >= 0 ? base : 180 - base;
    return dx < 0 ? base - 180 : -base;
}

std::int32_t LineAngle(std::int32_t dy, std::int32_t dx) { return LineAngle64(dy, dx); }

std::int32_t CosineThousandths(std::int32_t degrees) {
    std::int32_t d = degrees % 360;
    // The remainder keeps the sign of a negative angle: -60 becomes 300 and is read as the cosine
    // of 60, 500.
    if (d < 0) d += 360;
    if (d <= 90) return CosineTable[d];
    if (d <= 180) return -CosineTable[180 - d];
    if (d <= 270) return -CosineTable[d - 180];
    return CosineTable[360 - d];
}

double TangentOfDegrees(std::int32_t degrees) {
    std::int64_t m = Abs64(degrees);
    // The tangent repeats every 180 degrees, so larger angles are brought into 181 to 360: 400
    // becomes 220, read at index 40 as 0.839.
    if (m > 360) m -= 180 * ((m - 360 + 179) / 180);
    std::int64_t index = 0;
    double sign = 1.0;
    if (m <= 90) {
        index = m;
    } else if (m <= 180) {
        index = 180 - m;
        sign = -1.0;
    } else if (m <= 270) {
        index = m - 180;
    } else {
        index = 360 - m;
        sign = -1.0;
    }
    const double signOfD = degrees > 0 ? 1.0 : (degrees < 0 ? -1.0 : 0.0);
    // A finite 100.0 stands for the unbounded tangent at 90 and 270 degrees, above the 57.285 of
    // 89 degrees.
    const double value = index == 90 ? 100.0 : TangentTable[static_cast<std::size_t>(index)] * 0.001;
    return value * sign * signOfD;
}

GeoPoint IntersectLines(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3,
                        std::int32_t y3, std::int32_t x4, std::int32_t y4) {
    // The products of coordinate differences and of the line constants
    // overflow 32 bits already inside an ordinary frame. Coordinates under
    // 2^19 keep every term within 64 bits (the samplers intersect a line
    // pair for each module); others take 128.
    constexpr std::int32_t kNarrow = 1 << 19;
    // Below 2^19 a difference stays under 2^20 and a line constant under 2^39. Their products stay
    // under 2^59, and the doubled difference of two under 2^61, so 64 bits leave room to spare. A
    // higher limit has to be worked through the same way.
    const auto narrow = [](std::int32_t v) { return v > -kNarrow && v < kNarrow; };
    if (narrow(x1) && narrow(y1) && narrow(x2) && narrow(y2) && narrow(x3) && narrow(y3) && narrow(x4) && narrow(y4))
        return IntersectIn<std::int64_t>(x1, y1, x2, y2, x3, y3, x4, y4);
    return IntersectIn<Wide>(x1, y1, x2, y2, x3, y3, x4, y4);
}

// Forms a line's terms once, for lines that are crossed with many others. The terms are set only
// for narrow lines; the end points are kept so that IntersectHeld can fall back on IntersectLines.
// dx is x1 - x2 but dy is y2 - y1, the senses IntersectIn uses, and the limit must match the one
// in IntersectLines for both routes to agree.
HeldLine HoldLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    HeldLine h{x1, y1, x2, y2};
    constexpr std::int32_t kNarrow = 1 << 19;
    h.narrow = x1 > -kNarrow && x1 < kNarrow && y1 > -kNarrow && y1 < kNarrow && x2 > -kNarrow && x2 < kNarrow &&
               y2 > -kNarrow && y2 < kNarrow;
    if (h.narrow) {
        h.dx = std::int64_t{x1} - x2;
        h.dy = std::int64_t{y2} - y1;
        h.c = std::int64_t{x1} * y2 - std::int64_t{x2} * y1;
    }
    return h;
}

GeoPoint IntersectHeld(const HeldLine& a, const HeldLine& b) {
    if (!a.narrow || !b.narrow) return IntersectLines(a.x1, a.y1, a.x2, a.y2, b.x1, b.y1, b.x2, b.y2);
    // IntersectIn's terms with a's points as 1 and 2, b's as 3 and 4.
    const std::int64_t d = b.dx * a.dy - b.dy * a.dx;
    if (d == 0) return {};
    const std::int64_t x = FloorDivide<std::int64_t>(2 * (a.c * b.dx - b.c * a.dx) + d, 2 * d);
    const std::int64_t y = FloorDivide<std::int64_t>(2 * (b.c * a.dy - a.c * b.dy) + d, 2 * d);
    if (x < kI32Min || x > kI32Max || y < kI32Min || y > kI32Max) return {};
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

// Least-squares line with slope and intercept in 1/2048 units. Form 0 gives y from x and form 1
// gives x from y; the axis with the larger spread is the free one, so that upright lines fit as
// well as level ones. An empty span, or points that all coincide, gives form 1 with slope and
// intercept 0.
LineFit FitLine(std::span<const FitPoint> points) {
    // Exact sums in 128 bits; a product that would not fit is formed in long
    // double instead.
    Wide n = static_cast<Wide>(points.size());
    Wide sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
    for (const FitPoint& p : points) {
        sx += p.x;
        sy += p.y;
        sxy += Wide(p.x) * p.y;
        sxx += Wide(p.x) * p.x;
        syy += Wide(p.y) * p.y;
    }
    auto difference = [](Wide a, Wide b, Wide c, Wide d) -> long double {
        Wide ab, cd;
        if (!__builtin_mul_overflow(a, b, &ab) && !__builtin_mul_overflow(c, d, &cd))
            return static_cast<long double>(ab - cd);
        return static_cast<long double>(a) * static_cast<long double>(b) -
               static_cast<long double>(c) * static_cast<long double>(d);
    };
    const long double dxSpread = difference(n, sxx, sx, sx);
    const long double dySpread = difference(n, syy, sy, sy);
    const long double cross = difference(n, sxy, sx, sy);
    auto fixed = [](long double q) {
        const long double v = q * 2048.0L;
        if (std::isnan(v)) return std::int32_t{0};
        if (v <= static_cast<long double>(kI32Min)) return static_cast<std::int32_t>(kI32Min);
        if (v >= static_cast<long double>(kI32Max)) return static_cast<std::int32_t>(kI32Max);
        return static_cast<std::int32_t>(v);
    };
    LineFit fit;
    if (std::fabs(dxSpread) > std::fabs(dySpread)) {
        // The added 1 keeps the divisor from being 0 and pulls the result slightly towards 0: for
        // (0, 0) and (10, 10), which take form 1, the slope is 100 / 101 * 2048, cut off to 2027.
        fit.slope = fixed(cross / (dxSpread + 1));
        fit.intercept = fixed(difference(sy, sxx, sxy, sx) / (dxSpread + 1));
        fit.form = 0;
    } else {
        fit.slope = fixed(cross / (dySpread + 1));
        fit.intercept = fixed(difference(syy, sx, sy, sxy) / (dySpread + 1));
        fit.form = 1;
    }
    return fit;
}

// Finds where a line enters and leaves the image. An angle of -1 takes the slope and intercept
// passed in; another angle computes them from the point (x, y) and writes them back. Angles 90 and
// 270, or form 1, give the whole column at x.
int LineAtAngle(std::int32_t x, std::int32_t y, std::int32_t* angle, double* slope, double* intercept,
                std::int32_t* form, GeoPoint* start, GeoPoint* end) {
    const std::int32_t w = BinaryImage.width, h = BinaryImage.height;
    if (*angle == 90 || *angle == 270 || *form == 1) {
        *start = {x, 0};
        *end = {x, h - 1};
        *slope = 1.0;
        *intercept = -static_cast<double>(x);
        *form = 1;
        return 1;
    }
    if (*angle != -1) {
        *slope = TangentOfDegrees(*angle);
        *intercept = y - std::trunc(x * *slope);
    }
    const double s = *slope, b = *intercept;
    // The cases below divide by the slope. start and end are not written here, so the return value
    // has to be checked.
    if (s == 0.0) return 0;
    const double bottom = h - 1;
    auto rowAtRight = [&] { return TruncI32((w - 1) * s + b); };
    // The cases follow the row where the line meets column 0: below the image, above it, or
    // inside. With w 100, h 50, slope 1 and intercept -20 the start is (20, 0); row 79 at the
    // right edge is outside, so the end moves to (69, 49) on the bottom row.
    if (b >= h) {
        *start = {TruncI32((bottom - b) / s), h - 1};
        const std::int32_t ey = rowAtRight();
        *end = (ey < 0 || ey > h - 1) ? GeoPoint{TruncI32(-b / s), 0} : GeoPoint{w - 1, ey};
    } else if (b <= 0) {
        *start = {TruncI32(-b / s), 0};
        const std::int32_t ey = rowAtRight();
        *end = (ey < 0 || ey > h - 1) ? GeoPoint{TruncI32((bottom - b) / s), h - 1} : GeoPoint{w - 1, ey};
    } else {
        *start = {0, TruncI32(b)};
        GeoPoint e{w - 1, rowAtRight()};
        if (e.y >= h) e = {TruncI32((bottom - b) / s), h - 1};
        if (e.y < 0) e = {TruncI32(-b / s), 0};
        *end = e;
    }
    return 1;
}

int IsPerpendicular(const EdgeSegment& a, const EdgeSegment& b, std::int32_t tolerance) {
    const std::int32_t d = LineAngle64(static_cast<std::int64_t>(a.y1) - a.y0, static_cast<std::int64_t>(a.x1) - a.x0) -
                           LineAngle64(static_cast<std::int64_t>(b.y1) - b.y0, static_cast<std::int64_t>(b.x1) - b.x0);
    // Line angles run from 0 to 179, so a right angle shows as a difference of 90 or -90. The
    // tolerance itself is excluded: 5 accepts 86 to 94.
    return (d < 0 ? std::abs(d + 90) : std::abs(90 - d)) < tolerance ? 1 : 0;
}

// Returns 0 when not parallel, 1 for the same direction and -1 otherwise. Reads the stored angles,
// so PrepareEdgeSegments must have run since the end points last changed.
int SegmentsParallel(const EdgeSegment* a, const EdgeSegment* b) {
    const int diff = std::abs(a->angle - b->angle);
    // Angles wrap at 180: 178 and 3 differ by 175 but are only 5 degrees apart.
    if (diff > 10 && diff < 170) return 0;
    const Wide dot = (Wide(a->y1) - a->y0) * (Wide(b->y1) - b->y0) + (Wide(a->x1) - a->x0) * (Wide(b->x1) - b->x0);
    return dot > 0 ? 1 : -1;
}

// The length is the longer of the two extents, not the distance: 30 by 40 gives 40. The stored
// copy is held at 32767, so for very long segments the returned value is the larger.
std::int32_t SegmentLength(EdgeSegment* s) {
    const std::int64_t length = std::max(Abs64(static_cast<std::int64_t>(s->x1) - s->x0),
                                         Abs64(static_cast<std::int64_t>(s->y1) - s->y0));
    s->length = static_cast<std::int16_t>(std::min<std::int64_t>(length, std::numeric_limits<std::int16_t>::max()));
    return SaturateI32(length);
}

void PrepareEdgeSegments(std::span<EdgeSegment> segments) {
    for (EdgeSegment& s : segments) {
        SegmentLength(&s);
        s.angle = static_cast<std::int16_t>(
            LineAngle64(static_cast<std::int64_t>(s.y1) - s.y0, static_cast<std::int64_t>(s.x1) - s.x0));
    }
}

std::int64_t SquaredDistance(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    // A coordinate difference can reach 2^32, whose square no longer fits 64 bits; the sum is
    // formed in 128 and held at the 64-bit maximum.
    const Wide dx = Wide(x0) - x1, dy = Wide(y0) - y1;
    const Wide d = dx * dx + dy * dy;
    constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(d > kMax ? kMax : d);
}

int PointsNear(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t tolerance) {
    // (0, 0) is what the crossing functions return for no result, so a first point there is near
    // nothing. The second point has no such test.
    if (x0 == 0 && y0 == 0) return 0;
    return Abs64(static_cast<std::int64_t>(x0) - x1) <= tolerance &&
                   Abs64(static_cast<std::int64_t>(y0) - y1) <= tolerance
               ? 1
               : 0;
}

std::int32_t SafeDivide(std::int32_t a, std::int32_t b) {
    if (b == 0) return 0;
    // Dividing the lowest 32-bit value by -1 overflows in 32 bits; in 64 it fits and is then held
    // at the maximum.
    return SaturateI32(static_cast<std::int64_t>(a) / b);
}

int CountBits(std::uint32_t value) { return __builtin_popcount(value); }

// Lays a grid over the four corners and samples a module at each place. Steps are in 1/2048 pixel,
// and the row step changes by dd from column to column to follow sides that are not parallel. With
// corners (100, 100), (200, 100), (100, 200) and (200, 200), 10 divisions each way and both flags
// 0, the first sample is at (110, 110) and goes to row rowOrigin + 1, column columnOrigin + 1.
void GridFill(const GridFillArgs& g) {
    const std::int64_t n = g.columnDivisions, m = g.rowDivisions;
    struct Step {
        std::int64_t x, y;
    };
    auto scaled = [&](GeoPoint to, GeoPoint from) {
        return Step{DivideOrKeep((static_cast<std::int64_t>(to.x) - from.x) * 2048, n),
                    DivideOrKeep((static_cast<std::int64_t>(to.y) - from.y) * 2048, m)};
    };
    const Step colStep = scaled(g.p1, g.p0);
    Step rowStep = scaled(g.p2, g.p0);
    const Step rowStepFar = scaled(g.p3, g.p1);
    const Step dd{DivideOrKeep(rowStepFar.x - rowStep.x, n), DivideOrKeep(rowStepFar.y - rowStep.y, m)};

    Step base{static_cast<std::int64_t>(g.p0.x) * 2048, static_cast<std::int64_t>(g.p0.y) * 2048};
    int firstRow = g.rowOrigin + 1, firstColumn = g.columnOrigin + 1;
    if (g.f1 != 0) {
        base.x -= dd.x;
        base.y -= dd.y;
        firstRow = g.rowOrigin;
    }
    // Starting a column earlier moves the position and the index together, as the loop adds
    // colStep before its first sample.
    if (g.f2 != 0) {
        base.x -= colStep.x;
        base.y -= colStep.y;
        firstColumn = g.columnOrigin;
    }
    // Modules past the matrix are never stored, so the walk stops there; a
    // grid starting far before it has no meaning and is refused.
    if (firstRow < -kModuleMatrixSide || firstColumn < -kModuleMatrixSide) return;
    const int lastRow = std::min(g.lastRow, kModuleMatrixSide - 1);
    const int lastColumn = std::min(g.lastColumn, kModuleMatrixSide - 1);
    for (int c = firstColumn; c <= lastColumn; ++c) {
        base.x += colStep.x;
        base.y += colStep.y;
        rowStep.x += dd.x;
        rowStep.y += dd.y;
        Step p = base;
        for (int r = firstRow; r <= lastRow; ++r) {
            p.x += rowStep.x;
            p.y += rowStep.y;
            // The shift rounds down for negative positions too, so points just left of or above
            // the image become -1 instead of falling onto row or column 0.
            ModuleSample(r, c, SaturateI32(p.x >> 11), SaturateI32(p.y >> 11));
        }
    }
}

}  // namespace qdx
