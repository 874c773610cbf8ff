#include "image/pixel_loops.h"

#include "linear/code39_patterns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qdx {

std::array<std::int16_t, kMaxInterpolated> LineSamples{};
LineWindowStatsRecord LineWindowStats{};
std::array<std::uint8_t, kMaxInterpolated> LineBits{};
std::array<std::uint16_t, kMaxLineElements> ImageElementLine{};
std::uint16_t ImageElementCount = 0;

namespace {

constexpr std::int32_t kWindow = 128;
constexpr std::int32_t kScanRun = 16;  // samples the edge scan judges at once

std::uint8_t pixel(const GreyView& im, std::int32_t x, std::int32_t y) {
    return im.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(im.width) + static_cast<std::size_t>(x)];
}

bool inside(const GreyView& im, std::int32_t x, std::int32_t y) {
    return x >= 0 && y >= 0 && x < im.width && y < im.height;
}

// The running statistics of the 128-position windows that every
// interpolator keeps: the most active window wins.
class WindowTracker {
public:
    explicit WindowTracker(std::int32_t initialBest) : best_(initialBest) {}

    // Adds position i; `scale` turns i into a LineSamples index.
    void add(std::int32_t i, std::int32_t activity, std::int32_t value, std::int32_t scale) {
        addWindow(i, activity, value, value, value, scale);
    }
    // Adds the positions up to i at once: the sums of their activities and
    // values, their largest and smallest value.
    void addWindow(std::int32_t i, std::int32_t activity, std::int32_t sum, std::int32_t max, std::int32_t min,
                   std::int32_t scale) {
        activity_ += activity;
        sum_ += sum;
        max_ = std::max(max_, max);
        min_ = std::min(min_, min);
        if (i % kWindow != 0) return;
        if (activity_ > best_) {
            LineWindowStats.max = max_;
            LineWindowStats.min = min_;
            LineWindowStats.mean = (sum_ + kWindow / 2) / kWindow;
            LineWindowStats.centre = (i - kWindow / 2) * scale;
            best_ = activity_;
        }
        activity_ = 0;
        sum_ = 0;
        max_ = 0;
        min_ = 511;
    }
    std::int32_t best() const { return best_; }

private:
    std::int32_t best_;
    std::int32_t activity_ = 0, sum_ = 0, max_ = 0, min_ = 511;
};

void resetStats() { LineWindowStats = {0, 0, 0, 0, -1}; }

// The tracked window must lie well inside the written values.
void settleCentre(std::int32_t last) {
    LineWindowStats.last = last;
    if (LineWindowStats.centre <= 0 || LineWindowStats.centre >= last) LineWindowStats.centre = last / 2;
}

// The 1-2-1 smoothing that the 2x and 1x routes share for their first
// three values.
std::int32_t smoothHead(std::span<const std::uint8_t> s, std::size_t j) {
    if (j == 0) return s[0];
    return (s[j - 1] + 2 * s[j] + s[j + 1]) >> 2;
}

// Shift of the threshold blend by contrast; low contrast also doubles the
// tap spacing of the element cutter.
std::int32_t blendShift(std::int32_t contrast) {
    if (contrast > 80) return 3;
    if (contrast > 40) return 2;
    return 1;
}

struct LevelFilter {
    const std::int16_t* x;
    std::int32_t d;
    std::int32_t k;
    std::int32_t level(std::int32_t i) const {
        return (x[i - 2 * d] + 4 * x[i - d] + 6 * x[i] + 4 * x[i + d] + x[i + 2 * d] + 8) / 16;
    }
    // The threshold of a sample of smoothed `level` against the reference.
    std::int32_t thresholdOf(std::int32_t l, std::int32_t ref) const { return l - ((l - ref) >> k); }
    std::int32_t threshold(std::int32_t i, std::int32_t ref) const {
        return thresholdOf(level(i), ref);
    }
};

// One edge scan of ExtractElements from the centre outward. Returns the
// index where the line ends on this side.
std::int32_t edgeScan(const LevelFilter& f, std::int32_t from, std::int32_t to, std::int32_t step, bool inclusive) {
    std::int32_t ref = LineWindowStats.mean;
    std::int32_t edges[3] = {0, 0, 0};  // the last three edges, newest first
    std::int32_t edgeCount = 0;
    std::uint8_t previous = 0;
    // One sample, given its smoothed level; true when the line ends there.
    const auto visit = [&](std::int32_t i, std::int32_t level) {
        const std::uint8_t bit = f.x[i] >= f.thresholdOf(level, ref) ? 1 : 0;
        LineBits[static_cast<std::size_t>(i)] = bit;
        if (i != from && bit == previous) return false;
        if (i != from) ref = (f.x[i] + ref + 1) / 2;
        previous = bit;
        ++edgeCount;
        if (edgeCount >= 4) {
            const std::int32_t gap = std::abs(i - edges[0]);
            const std::int32_t before = std::abs(edges[0] - edges[1]);
            if (inclusive ? gap >= 16 * before : gap > 16 * before) return true;
        }
        edges[2] = edges[1];
        edges[1] = edges[0];
        edges[0] = i;
        return false;
    };
    const std::int32_t count = step < 0 ? from - to + 1 : to - from + 1;
    if (count <= 0) return to;
    if (visit(from, f.level(from))) return from;
    std::int32_t i = from + step, left = count - 1;
    // The reference level changes only at an edge: a run of samples is
    // first judged against the current one (a loop the compiler
    // vectorises), and only a run holding an edge is walked one by one.
    while (left >= kScanRun) {
        const std::int32_t low = step < 0 ? i - (kScanRun - 1) : i;
        std::int32_t levels[kScanRun];
        std::int32_t changed = 0;
        for (std::int32_t j = 0; j < kScanRun; ++j) {
            const std::int32_t level = f.level(low + j);
            levels[j] = level;
            changed |= (f.x[low + j] >= f.thresholdOf(level, ref) ? 1 : 0) ^ previous;
        }
        if (changed == 0) {
            std::memset(LineBits.data() + low, previous, kScanRun);
        } else {
            for (std::int32_t j = 0; j < kScanRun; ++j) {
                const std::int32_t at = step < 0 ? kScanRun - 1 - j : j;
                if (visit(low + at, levels[at])) return low + at;
            }
        }
        i += step * kScanRun;
        left -= kScanRun;
    }
    for (; left > 0; --left, i += step)
        if (visit(i, f.level(i))) return i;
    return to;
}

}  // namespace

std::int32_t SampleImageLine(const GreyView& im, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                             SampleLine& out) {
    if (im.pixels == nullptr || !inside(im, x0, y0) || !inside(im, x1, y1)) return 0;
    const std::int32_t dx = x1 - x0, dy = y1 - y0;
    const std::int32_t adx = std::abs(dx), ady = std::abs(dy);
    const std::int32_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    std::int32_t n = 0;
    if (dy == 0) {
        for (std::int32_t i = 0, x = x0; i <= adx; ++i, x += sx) out[static_cast<std::size_t>(n++)] = pixel(im, x, y0);
    } else if (dx == 0) {
        for (std::int32_t i = 0, y = y0; i <= ady; ++i, y += sy) out[static_cast<std::size_t>(n++)] = pixel(im, x0, y);
    } else if (adx == ady) {
        for (std::int32_t i = 0, x = x0, y = y0; i < adx; ++i, x += sx, y += sy) {
            out[static_cast<std::size_t>(n++)] = pixel(im, x, y);
            out[static_cast<std::size_t>(n++)] =
                static_cast<std::uint8_t>((pixel(im, x + sx, y) + pixel(im, x, y + sy) + 1) / 2);
        }
    } else {
        // Sub-pixel steps across the minor axis in eighths; the second tap
        // stays inside the image on its last row or column.
        const bool alongX = adx > ady;
        const std::int32_t major = alongX ? adx : ady;
        const std::int32_t minorDelta = alongX ? dy : dx;
        const std::int32_t minorLimit = (alongX ? im.height : im.width) - 1;
        const std::int32_t slope = (minorDelta * 65536 + major / 2) / major;
        std::int32_t minor = (alongX ? y0 : x0) * 65536;
        std::int32_t along = alongX ? x0 : y0;
        const std::int32_t step = alongX ? sx : sy;
        for (std::int32_t i = 0; i < major; ++i, minor += slope, along += step) {
            const std::int32_t w = (((minor >> 12) & 15) + 1) >> 1;
            const std::int32_t m0 = std::clamp(minor >> 16, 0, minorLimit);
            const std::int32_t m1 = std::min(m0 + 1, minorLimit);
            const std::int32_t a = alongX ? pixel(im, along, m0) : pixel(im, m0, along);
            const std::int32_t b = alongX ? pixel(im, along, m1) : pixel(im, m1, along);
            out[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(((8 - w) * a + w * b + 4) / 8);
        }
    }
    return n;
}

std::int32_t Interpolate2x(std::span<const std::uint8_t> s) {
    resetStats();
    const auto n = static_cast<std::int32_t>(std::min(s.size(), kMaxLineSamples));
    if (n < 5) return 0;
    auto t = [&s](std::int32_t j) -> std::int32_t {
        if (j < 0) j = 0;
        if (j < 3) return smoothHead(s, static_cast<std::size_t>(j));
        return (s[static_cast<std::size_t>(j - 1)] + 2 * s[static_cast<std::size_t>(j)] +
                s[static_cast<std::size_t>(j + 1)] + 2) >> 2;
    };
    WindowTracker window(1);
    // A sliding window of four smoothed values: t(i - 1) .. t(i + 2).
    std::int32_t tm1 = t(0), t0 = t(0), t1 = t(1), t2 = t(2);
    std::size_t o = 0;
    for (std::int32_t i = 0; i <= n - 5; ++i) {
        LineSamples[o++] = static_cast<std::int16_t>(t0);
        LineSamples[o++] = static_cast<std::int16_t>((9 * (t0 + t1) - t2 - tm1 + 8) >> 4);
        window.add(i, std::abs(t1 - tm1), t0, 2);
        tm1 = t0;
        t0 = t1;
        t1 = t2;
        t2 = t(i + 3);
    }
    settleCentre(2 * (n - 4) - 1);
    return window.best();
}

std::int32_t Interpolate4x(std::span<const std::uint8_t> s) {
    resetStats();
    const auto n = static_cast<std::int32_t>(std::min(s.size(), kMaxLineSamples));
    if (n < 5) return 0;
    const std::uint8_t* __restrict in = s.data();
    std::int16_t* __restrict out = LineSamples.data();
    const std::int32_t end = n - 5;  // the last position
    for (std::int32_t i = 0; i <= end; ++i) {
        const std::int32_t p0 = in[i], p1 = in[i + 1], p2 = in[i + 2], p3 = in[i + 3];
        out[4 * i] = static_cast<std::int16_t>(p1);
        out[4 * i + 1] = static_cast<std::int16_t>((54 * p1 + 17 * p2 - 5 * p0 - 2 * p3 + 32) >> 6);
        out[4 * i + 2] = static_cast<std::int16_t>((9 * (p1 + p2) - p0 - p3 + 8) >> 4);
        out[4 * i + 3] = static_cast<std::int16_t>((17 * p1 + 54 * p2 - 5 * p3 - 2 * p0 + 32) >> 6);
    }
    // The windows close at positions 0, 128, 256 ...: each is summed in a
    // loop of its own; a last window that never closes is not summed.
    WindowTracker window(0);
    window.add(0, std::abs(in[2] - in[0]), in[1], 4);
    for (std::int32_t first = 1; first + kWindow - 1 <= end; first += kWindow) {
        std::int32_t activity = 0, sum = 0, max = 0, min = 511;
        for (std::int32_t i = first; i < first + kWindow; ++i) {
            activity += std::abs(in[i + 2] - in[i]);
            sum += in[i + 1];
            max = std::max<std::int32_t>(max, in[i + 1]);
            min = std::min<std::int32_t>(min, in[i + 1]);
        }
        window.addWindow(first + kWindow - 1, activity, sum, max, min, 4);
    }
    const std::int32_t last = 4 * (n - 4) - 1;
    LineWindowStats.last = last;
    if (LineWindowStats.centre < 64) LineWindowStats.centre = last / 2;
    return window.best();
}

std::int32_t Smooth1x(std::span<const std::uint8_t> s) {
    resetStats();
    const auto n = static_cast<std::int32_t>(std::min(s.size(), kMaxLineSamples));
    if (n < 5) return 0;
    auto t = [&s](std::int32_t j) -> std::int32_t {
        if (j < 0) j = 0;
        if (j < 3) return smoothHead(s, static_cast<std::size_t>(j));
        const auto u = static_cast<std::size_t>(j);
        return (s[u - 2] + s[u - 1] + s[u] + s[u + 1] + 2) >> 2;
    };
    WindowTracker window(1);
    std::int32_t tm1 = t(0), t0 = t(0), t1 = t(1);
    for (std::int32_t j = 0; j <= n - 4; ++j) {
        LineSamples[static_cast<std::size_t>(j)] = static_cast<std::int16_t>(t0);
        window.add(j, std::abs(t1 - tm1), t0, 1);
        tm1 = t0;
        t0 = t1;
        t1 = t(j + 2);
    }
    settleCentre(n - 4);
    return window.best();
}

std::uint8_t ExtractElements(std::int32_t q) {
    const std::int32_t contrast = LineWindowStats.max - LineWindowStats.min;
    const std::int32_t k = blendShift(contrast);
    const std::int32_t d = contrast > 40 ? q : 2 * q;
    const std::int32_t last = LineWindowStats.last;
    const LevelFilter f{LineSamples.data(), d, k};
    std::int32_t centre = std::clamp(LineWindowStats.centre, 2 * d, std::max(2 * d, last - 2 * d - 1));

    ImageElementCount = 0;
    ImageElementLine[0] = 0;
    if (last - 2 * d - 1 < 2 * d) return 0;
    const std::int32_t start = edgeScan(f, centre, 2 * d, -1, true);
    const std::int32_t end = edgeScan(f, centre, last - 2 * d - 1, +1, false);

    std::size_t count = 0;
    std::int32_t previousEdge = 0;
    std::int32_t limit = 2 * d;
    bool closed = false;  // ended on a trailing margin or the width limit
    for (std::int32_t i = start; i < end; ++i) {
        if (LineBits[static_cast<std::size_t>(i)] == LineBits[static_cast<std::size_t>(i + 1)]) continue;
        const std::int32_t width = i - previousEdge;
        previousEdge = i;
        ImageElementLine[count++] = static_cast<std::uint16_t>(width);
        if (count > kElementLimit || (i >= centre && width >= limit)) {
            closed = true;
            break;
        }
        limit = 10 * width;
    }
    // The closing margin 512 stands for the light beyond a symbol's end. When
    // the forward scan ran into the end of the line instead of a wide gap,
    // the symbol may be cut by the image border there: the line then holds
    // only the run from its last edge to that end, and that run closes it,
    // so that the border never passes for a quiet zone.
    std::int32_t closing = 512;
    if (!closed && end == last - 2 * d - 1) closing = std::min(closing, end - previousEdge);
    ImageElementLine[count] = static_cast<std::uint16_t>(closing);
    ImageElementLine[count + 1] = 0;
    ImageElementCount = static_cast<std::uint16_t>(count + 1);
    return LineBits[static_cast<std::size_t>(start)] == 0 ? 1 : 0;
}

namespace {

// One extremum scan of the Code 39 reconstruction; appends +i (light) or
// -i (dark) to `out`. False when the list would overflow.
bool extremumScan(const LevelFilter& f, std::int32_t from, std::int32_t to, std::int32_t step,
                  std::array<std::int16_t, kMaxBlurExtrema>& out, std::size_t& count, std::size_t capacity) {
    const std::int16_t* x = f.x;
    std::int32_t ref = LineWindowStats.mean;
    std::int32_t hi = (3 * LineWindowStats.max + ref) / 4;
    std::int32_t lo = (3 * LineWindowStats.min + ref) / 4;
    bool armed = true;
    std::int32_t peaks = 0;
    std::int32_t lastExtremum = 0;
    bool havePrevious = false;
    bool previousV = false, previousD = false;
    for (std::int32_t i = from; step < 0 ? i >= to : i <= to; i += step) {
        const std::int32_t v = x[i] - f.threshold(i, ref);
        const bool vNonNegative = v >= 0;
        if (havePrevious && vNonNegative != previousV) ref = (7 * ref + x[i] + 4) / 8;
        std::uint8_t bits = vNonNegative ? 1 : 0;
        const std::int32_t slope = step < 0 ? x[i - 1] - x[i] : x[i + 1] - x[i];
        const bool dNonNegative = slope >= 0;
        if (std::abs(x[i] - x[lastExtremum]) > 4) armed = true;
        if (armed && havePrevious && dNonNegative != previousD) {
            bool accepted = false;
            if (dNonNegative) {
                if (x[i] < (lo + ref) / 2) {
                    lo = x[i];
                    peaks = 0;
                    accepted = true;
                }
            } else if (x[i] > (hi + ref) / 2) {
                hi = x[i];
                accepted = true;
                if (++peaks > 5) break;
            }
            if (accepted) {
                if (count >= capacity) return false;
                bits |= 2;
                out[count++] = static_cast<std::int16_t>(bits & 1 ? i : -i);
                lastExtremum = i;
                armed = false;
            }
        }
        LineBits[static_cast<std::size_t>(i)] = bits;
        previousV = vNonNegative;
        previousD = dNonNegative;
        havePrevious = true;
    }
    return true;
}

}  // namespace

std::int32_t Code39BlurPass(std::int32_t q) {
    const std::int32_t contrast = LineWindowStats.max - LineWindowStats.min;
    const LevelFilter f{LineSamples.data(), q, blendShift(contrast)};
    const std::int32_t last = LineWindowStats.last;
    ImageElementCount = 0;
    if (last - 2 * q < 2 * q + 1) return 0;
    const std::int32_t centre = std::clamp(LineWindowStats.centre, 2 * q, last - 2 * q);

    // Backward extrema come out from the centre; they are reversed into
    // index order in front of the forward ones.
    std::array<std::int16_t, kMaxBlurExtrema> backward{}, list{};
    std::size_t nb = 0, nf = 0;
    constexpr std::size_t kRoom = kMaxBlurExtrema - 2;
    if (!extremumScan(f, centre, 2 * q, -1, backward, nb, kRoom)) return 0;
    for (std::size_t i = 0; i < nb; ++i) list[i] = backward[nb - 1 - i];
    std::array<std::int16_t, kMaxBlurExtrema> forward{};
    if (!extremumScan(f, centre, last - 2 * q, +1, forward, nf, kRoom - nb)) return 0;
    for (std::size_t i = 0; i < nf; ++i) list[nb + i] = forward[i];
    std::size_t m = nb + nf;
    list[m++] = static_cast<std::int16_t>(last);
    list[m] = 0;
    return Code39BlurWidths(std::span<const std::int16_t>(list.data(), m + 1), static_cast<std::int32_t>(m));
}

std::int32_t Code39BlurWidths(std::span<const std::int16_t> list, std::int32_t m) {
    ImageElementCount = 0;
    if (m < 15 || static_cast<std::size_t>(m) > list.size()) return 0;
    auto at = [&list](std::int32_t i) -> std::int32_t { return list[static_cast<std::size_t>(i)]; };
    auto light = [&at](std::int32_t i) { return at(i) > 0; };

    // The start character: a light extremum and two dark ones whose gaps
    // show the wide space of "*" before its narrow bar.
    std::int32_t found = -1, direction = 0, g1 = 0, g2 = 0;
    for (std::int32_t j = 0; j < std::min(m, 10); ++j) {
        if (m - 1 - j < 9) return 0;
        auto test = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
            if (!light(a) || light(b) || light(c)) return false;
            const std::int32_t ga = std::abs(std::abs(at(b)) - std::abs(at(a)));
            const std::int32_t gb = std::abs(std::abs(at(c)) - std::abs(at(b)));
            if (ga - gb >= 3 && 2 * gb - ga > 4) {
                g1 = ga;
                g2 = gb;
                return true;
            }
            return false;
        };
        // The walk starts at the light extremum: its first pairs rebuild
        // the narrow elements lost between the three.
        if (test(j, j + 1, j + 2)) {
            found = j;
            direction = 1;
            break;
        }
        if (test(m - 1 - j, m - 2 - j, m - 3 - j)) {
            found = m - 1 - j;
            direction = -1;
            break;
        }
    }
    if (found < 0) return 0;

    std::size_t count = 0;
    auto append = [&count](std::uint16_t w) {
        if (count + 2 > kMaxLineElements) return false;
        ImageElementLine[count++] = w;
        return true;
    };
    append(511);
    append(4);
    append(12);
    unsigned pattern = 0b01;
    std::int32_t position = 2;  // elements counted modulo 10
    std::int32_t characters = 0;
    std::int32_t n1 = 2, n2 = 1;
    std::int32_t G1 = g1 ? g1 : 1, G2 = g2 ? g2 : 1;

    // Returns 1 when the stop character ended the line, -1 on a bad
    // pattern or overflow, 0 to go on.
    auto element = [&](bool wide) -> int {
        if (!append(wide ? 12 : 4)) return -1;
        pattern = pattern << 1 | (wide ? 1u : 0u);
        position = (position + 1) % 10;
        if (position != 9) return 0;
        const char c = code39::kCharByMask[pattern & 0x1FF];
        if (c == '?') return -1;
        ++characters;
        if (c == '*' && !wide && characters >= 5) {
            ImageElementLine[count++] = 511;
            return 1;
        }
        return 0;
    };

    for (std::int32_t i = found; i + direction >= 0 && i + direction < m; i += direction) {
        const std::int32_t a = at(i), b = at(i + direction);
        const std::int32_t g = std::abs(std::abs(b) - std::abs(a));
        std::int32_t n = 0;
        if ((a > 0) != (b > 0)) {
            const std::int32_t r1 = (n1 + 3) / 2;
            n = 2 * ((r1 * g + g / 2 - G1) / G1);
            if (n >= n1) {
                n1 = n;
                G1 = g ? g : 1;
            }
        } else {
            const std::int32_t r2 = (n2 + 3) / 2;
            n = 2 * ((r2 * g + G2 / 2) / G2) - 3;
            if (n >= n2) {
                n2 = n;
                G2 = g ? g : 1;
            }
        }
        for (std::int32_t k = 0; k < n; ++k) {
            const int r = element(false);
            if (r < 0) return 0;
            if (r > 0) {
                ImageElementLine[count] = 0;
                ImageElementCount = static_cast<std::uint16_t>(count);
                return characters;
            }
        }
        const int r = element(true);
        if (r < 0) return 0;
        if (r > 0) {
            ImageElementLine[count] = 0;
            ImageElementCount = static_cast<std::uint16_t>(count);
            return characters;
        }
    }
    return 0;
}

}  // namespace qdx
