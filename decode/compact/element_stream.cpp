/*
 * Walks one line of element widths, finds where a start pattern stands and measures characters
 * from there. StreamOpen comes first, since later calls stop at the end index it sets. The start
 * search leaves the cursor and merge thresholds in the stream, and ReadCharacter uses both to fill
 * the state record; the ratio and pattern checks then work on that record alone. Unless raw mode
 * is on, a read folds a too narrow element and its successor into the width before, so that a
 * speck does not split a bar.
 */
#include "element_stream.h"

#include "settings.h"

#include <algorithm>

namespace zel {

namespace {

ZelDecoderState gState;

bool rawWidths() { return NoiseMode() >= '2'; }

// A read that swallows a noise element: the narrow element after the first
// and the one after it belong to the first.
std::uint32_t readMerged(ZelElementStream& s, std::uint16_t threshold) {
    std::uint32_t w = StreamReadRaw(s);
    // Both steps stop at the end marker, so it is never merged in. With threshold 5, widths 20, 3,
    // 18 read as one element of 41 and the cursor moves by three.
    if (s.cursor < s.end && s.widths[s.cursor] < threshold) {
        w += s.widths[s.cursor++];
        if (s.cursor < s.end) w += s.widths[s.cursor++];
    }
    return w;
}

// StreamSum at every position of a start search, from sums of the line's
// widths before each index (the end marker is never summed).
class WindowSum {
public:
    WindowSum(const ZelElementStream& s, std::uint32_t n) : end_(s.end), n_(n) {
        prefix_[0] = 0;
        for (std::uint32_t i = 0; i < end_; ++i) prefix_[i + 1] = prefix_[i] + s.widths[i];
    }

    // The sum of the n widths from position, stopping before the end marker.
    std::uint32_t at(std::uint32_t position) const {
        // Both bounds are held to the marker, as sums past it are never filled in. With widths 4,
        // 6, 5 and n = 2, position 2 gives 15 - 10 = 5.
        const std::uint32_t lo = std::min(position, end_);
        const std::uint32_t hi = std::min(position + n_, end_);
        return prefix_[hi] - prefix_[lo];
    }

private:
    std::uint32_t end_;
    std::uint32_t n_;
    std::array<std::uint32_t, kStreamMaxElements + 1> prefix_;
};

}  // namespace

ZelDecoderState& DecoderState() { return gState; }

ZelStatus StreamOpen(ZelElementStream& s) {
    // count must be at least 1. Zero thresholds switch merging off until a search sets them, as no
    // width is below 0.
    s.end = static_cast<std::uint16_t>(s.count - 1);
    s.cursor = 0;
    s.mergeAfterSpace = 0;
    s.mergeAfterBar = 0;
    return kDecoded;
}

void StreamSeek(ZelElementStream& s, std::uint32_t index) {
    if (index < s.count) s.cursor = static_cast<std::uint16_t>(index);
}

void StreamSkip(ZelElementStream& s, std::uint32_t n) {
    s.cursor = static_cast<std::uint16_t>(std::min<std::uint32_t>(s.cursor + n, s.end));
}

std::uint32_t StreamSum(const ZelElementStream& s, std::uint32_t n) {
    std::uint32_t sum = 0;
    for (std::uint32_t i = s.cursor; i < s.end && i < s.cursor + n; ++i) sum += s.widths[i];
    return sum;
}

// At the end marker this still returns 0xFFFF and steps past it; only then do reads give 0.
// ReadCharacter therefore tests the cursor before it reads.
std::uint32_t StreamReadRaw(ZelElementStream& s) {
    if (s.cursor > s.end) return 0;
    return s.widths[s.cursor++];
}

std::uint32_t StreamReadBar(ZelElementStream& s) { return readMerged(s, s.mergeAfterBar); }
std::uint32_t StreamReadSpace(ZelElementStream& s) { return readMerged(s, s.mergeAfterSpace); }

std::uint32_t ElementBefore(const ZelElementStream& s) {
    if (s.cursor == 0) return 0;
    const std::uint32_t i = s.cursor - 1u;
    std::uint32_t w = s.widths[i];
    if (i >= 1 && s.widths[i - 1] < s.mergeAfterSpace) {
        w += s.widths[i - 1];
        if (i >= 2) w += s.widths[i - 2];
    }
    return w;
}

std::uint32_t QuietZoneBefore(const ZelElementStream& s, std::uint32_t index) {
    if (index < 2) return kUnboundedQuietZone;
    if (index > s.end) index = s.end;
    std::uint32_t q = s.widths[index - 1];
    if (!rawWidths() && s.widths[index - 2] < s.mergeAfterSpace) {
        q += s.widths[index - 2];
        // Element 0 is never added to a merge: at index 3 the zone is at most widths[2] +
        // widths[1]. quietShort in the start search repeats this bound and must change with it.
        if (index > 3) q += s.widths[index - 3];
    }
    return q;
}

std::uint32_t QuietZoneAfter(const ZelElementStream& s, std::uint32_t index) {
    if (s.count < 3 || index > s.count - 3u) return kUnboundedQuietZone;
    std::uint32_t q = s.widths[index + 1];
    // widths[index + 2] may be the end marker, but 0xFFFF is below no 16-bit threshold and so
    // never merges.
    if (!rawWidths() && s.widths[index + 2] < s.mergeAfterSpace) {
        q += s.widths[index + 2];
        if (s.count >= 5 && index <= s.count - 5u) q += s.widths[index + 3];
    }
    return q;
}

ZelStatus ReadCharacter(ZelDecoderState& state, ZelElementStream& s, std::uint32_t n) {
    const bool raw = rawWidths();
    state.characterWidth = 0;
    state.barMax = state.spaceMax = 0;
    state.barMin = state.spaceMin = 0xFFFF;
    n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(state.elements.size()));
    for (std::uint32_t i = 0; i < n; ++i) {
        // The end marker is no element: a character that reaches it is cut off.
        if (s.cursor >= s.end) return kLineEnded;
        const bool bar = i % 2 == 0;
        const std::uint32_t w = raw ? StreamReadRaw(s) : bar ? StreamReadBar(s) : StreamReadSpace(s);
        if (w == 0) return kLineEnded;
        state.elements[i] = w;
        state.characterWidth += w;
        if (bar) {
            state.barMax = std::max(state.barMax, w);
            state.barMin = std::min(state.barMin, w);
        } else {
            state.spaceMax = std::max(state.spaceMax, w);
            state.spaceMin = std::min(state.spaceMin, w);
        }
    }
    return kDecoded;
}

ZelStatus CheckCharacterRatio(const ZelDecoderState& state, std::uint32_t k) {
    // 64-bit products: 16-bit ones wrap for characters of 158 units or more
    // (k = 416) and fail regular characters.
    const std::uint64_t w = state.characterWidth, p = state.previousWidth;
    // k is a factor in 256ths, rounded down and tested both ways. With k = 416 and a previous
    // width of 100, widths 62 to 162 pass: 61 gives only 99, and 100 gives 162.
    if (k * w / 256 < p || k * p / 256 < w) return kWidthRatio;
    return kDecoded;
}

ZelStatus WidthsToPattern(const ZelDecoderState& state, std::uint32_t n, std::uint32_t& out) {
    std::uint32_t bars = 0, spaces = 0, spaceCount = 0;
    n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(state.elements.size()));
    for (std::uint32_t i = 0; i < n; ++i) {
        const bool bar = i % 2 == 0;
        const std::uint64_t threshold = bar ? state.barThreshold : state.spaceThreshold;
        const std::uint32_t w = state.elements[i];
        // A threshold still at 0 refuses every width, so both must be set before this call.
        if (w >= 10 * threshold) return kNoCharacter;
        const std::uint32_t bit = w >= threshold ? 1 : 0;
        if (bar) {
            bars = bars << 1 | bit;
        } else {
            spaces = spaces << 1 | bit;
            ++spaceCount;
        }
    }
    // Bars take the high bits, spaces the low ones. With both thresholds 15, elements 10, 20, 20,
    // 10, 10 give bars 010 and spaces 10, so out is 01010.
    out = spaceCount >= 16 ? spaces : bars << spaceCount | spaces;
    return kDecoded;
}

StartResult FindStartPattern(ZelElementStream& s, const StartSearch& p, StartCheck check, ZelDecoderState& state,
                             void* context) {
    if (s.count < p.minElements) return StartResult::NoQuietZone;
    StartResult remembered = StartResult::NoQuietZone;
    WindowSum window(s, p.sumCount);
    // Cursor and merge thresholds of a position are set only where its
    // quiet zone is measured; a search that fails leaves those of the last
    // position tried, as if each position had set them.
    std::uint32_t lastSum = 0, lastPosition = 0;
    bool behind = false;
    auto setMerge = [&](std::uint32_t sum) {
        const auto merge = static_cast<std::uint16_t>(std::min<std::uint32_t>(sum / p.mergeDivisor, 0xFFFF));
        s.mergeAfterSpace = s.mergeAfterBar = merge;
    };
    auto failed = [&] {
        if (behind) {
            StreamSeek(s, lastPosition);
            setMerge(lastSum);
        }
        return remembered;
    };
    // Whether the quiet zone before a position falls short of floor(factor
    // x sum / divisor), that is (quiet + 1) x divisor <= factor x sum:
    // QuietZoneBefore with the merge threshold min(sum / mergeDivisor,
    // 0xFFFF) of that position, worked out without dividing, since nearly
    // every position of a line fails here.
    const bool raw = rawWidths();
    auto quietShort = [&](std::uint32_t position, std::uint32_t sum) {
        if (position < 2) return false;  // the line's start: unbounded
        const std::uint32_t i = std::min<std::uint32_t>(position, s.end);
        if (i < 2) return false;
        std::uint64_t quiet = s.widths[i - 1];
        const std::uint32_t before = s.widths[i - 2];
        // Same as before < sum / mergeDivisor. With sum 100 and divisor 30 the threshold is 3: a
        // width of 2 merges, as 3 x 30 <= 100, and 3 does not, as 4 x 30 > 100.
        if (!raw && before < 0xFFFF && (static_cast<std::uint64_t>(before) + 1) * p.mergeDivisor <= sum) {
            quiet += before;
            if (i > 3) quiet += s.widths[i - 3];
        }
        return (quiet + 1) * p.quietDivisor <= static_cast<std::uint64_t>(p.quietFactor) * sum;
    };
    // One position: true when the check took it.
    auto tryAt = [&](std::uint32_t position) {
        const std::uint32_t sum = window.at(position);
        if (quietShort(position, sum)) {
            lastSum = sum;
            lastPosition = position;
            behind = true;
            return false;
        }
        behind = false;
        StreamSeek(s, position);
        setMerge(sum);
        const std::uint32_t quiet = QuietZoneBefore(s, position);
        // Widened before adding 1, because an unbounded zone of 0xFFFFFFFF would wrap to 0 in 32
        // bits and fail.
        if ((static_cast<std::uint64_t>(quiet) + 1) * p.quietDivisor > static_cast<std::uint64_t>(p.quietFactor) * sum) {
            StreamSeek(s, position);
            if (check(s, state, context) == 1) return true;
            // Sticky: one failed check makes an unsuccessful search answer PatternFailed, even if
            // all later positions lack a quiet zone.
            remembered = StartResult::PatternFailed;
        }
        return false;
    };

    if (p.fromCentre) {
        const std::int32_t m = 2 * (s.count / 4);
        const auto minE = static_cast<std::int32_t>(p.minElements);
        std::int32_t first = m;
        // The centre may leave too few elements behind it, so step back by pairs until minElements
        // fit. With count 20 and minElements 12, m = 10 and first = 8, which leaves 12.
        if (m < minE) {
            const std::int32_t k = (minE - m + 1) / 2;
            first = std::max(0, m - 2 * k);
        }
        for (std::int32_t pos = first; pos >= 0; --pos)
            if (tryAt(static_cast<std::uint32_t>(pos))) return StartResult::Found;
        // Forward from the centre: the centre itself, then on while the
        // steps taken leave at least minElements behind the centre.
        std::int32_t steps = 0;
        // With count 41 and minElements 12 the centre is 20, and this tries 20 to 28. The body
        // runs once even when the centre is below minElements.
        do {
            if (m + steps >= static_cast<std::int32_t>(s.count)) break;
            if (tryAt(static_cast<std::uint32_t>(m + steps))) return StartResult::Found;
            ++steps;
        } while (m - steps >= minE);
        return failed();
    }
    for (std::uint32_t pos = s.cursor; s.count >= pos && s.count - pos >= p.minElements; ++pos)
        if (tryAt(pos)) return StartResult::Found;
    return failed();
}

bool LeadingQuietZoneSeen(ZelElementStream& s, const StartSearch& search, std::uint32_t position) {
    if (position >= 2) return true;
    if (position == 0) return false;
    StreamSeek(s, position);
    const std::uint64_t sum = StreamSum(s, search.sumCount);
    // Compared exactly, without the search's rounding down: with factor 1, divisor 2 and sum 61, a
    // width of 30 would satisfy quietShort but fails here, as 60 < 61.
    return static_cast<std::uint64_t>(s.at(0)) * search.quietDivisor >= search.quietFactor * sum;
}

// Builds the list in s.scratch, which each call overwrites. Widths 10, 20, 10, 21, 11, 20, 10, 22,
// 11 with span 8 leave 22, 21, 20, 11, 10; ranks 4 and 6 pick indexes 4 and 2, so a = 10 and b =
// 20.
RankPair RankWindow(ZelElementStream& s, std::uint32_t first, std::uint32_t span, std::uint32_t rankA,
                    std::uint32_t rankB) {
    if (rankA >= rankB || span < rankB) return {};
    std::size_t kept = 0;
    for (std::uint32_t i = first; i <= first + span && i < s.end; ++i) {
        const std::uint16_t w = s.widths[i];
        auto* begin = s.scratch.begin();
        auto* pos = std::find_if(begin, begin + kept, [w](std::uint16_t v) { return v <= w; });
        if (pos != begin + kept && *pos == w) continue;
        if (kept < s.scratch.size()) {
            std::copy_backward(pos, begin + kept, begin + kept + 1);
            ++kept;
        } else if (pos == begin + kept) {
            continue;
        } else {
            std::copy_backward(pos, begin + kept - 1, begin + kept);
        }
        *pos = w;
    }
    auto pick = [&](std::uint32_t position) -> std::uint32_t { return position < kept ? s.scratch[position] : 0; };
    return {pick(span - rankA), pick(span - rankB)};
}

bool FindUniformRegion(ZelElementStream& s, std::uint32_t maxRatio, std::uint32_t span, std::uint32_t rankA,
                       std::uint32_t rankB, std::uint32_t runLength, std::uint32_t& regionStart) {
    if (NoiseMode() != '2' || s.direction != 1) {
        regionStart = 0;
        return true;
    }
    if (span == s.count) return false;
    std::uint32_t candidate = 0, run = 0;
    for (std::uint32_t j = 0; j + span < s.count; ++j) {
        const RankPair r = RankWindow(s, j, span, rankA, rankB);
        // a is the narrower of the two; 0, as from too short a list, ends the run and must not
        // reach the division. The quotient is rounded down: 29 / 10 passes a maxRatio of 2.
        if (r.a > 0 && r.b / r.a <= maxRatio) {
            if (++run >= runLength) {
                // candidate is the last window that failed, or 0 if none has. With runLength 3,
                // windows 0 and 1 failing and 2 to 4 passing, regionStart is 1.
                regionStart = candidate;
                return true;
            }
        } else {
            run = 0;
            candidate = j;
        }
    }
    return false;
}

}  // namespace zel
