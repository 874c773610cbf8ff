/*
 * Turns the element widths of one line into characters in DecodedChars, using the shared Stream
 * record for settings, position and failure reason. ElementStreamBegin clears the record and puts
 * the cursor on the last element, and matching works down towards element 0. Characters are read
 * in one of three ways: wide and narrow widths against thresholds, module counts per element, or a
 * key of edge distances looked up in a sorted table. A decoder must set the element count, flags
 * and tables it needs before it reads. Once the characters stand, SetLabelChars and ClaimLabel
 * describe them in CurrentLabel, and the edit functions rework its text.
 */
#include "engine/element_stream.h"

#include "engine/linear_core.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace qdx {

ElementStream Stream;

namespace {

constexpr std::uint16_t kNoPattern = 0xFFFF;
// This value also has the 0x80 stop bit set, so the readers must test for a miss before they test
// for a stop.
constexpr std::uint8_t kNoValue = 255;

std::uint16_t clamp16(std::uint32_t v) { return v > 0xFFFFu ? 0xFFFFu : static_cast<std::uint16_t>(v); }
// Rounds a half up: 5 and 8 give 7.
std::uint16_t meanUp(std::uint32_t a, std::uint32_t b) { return clamp16((a + b + 1) / 2); }

// Widths of one colour of the character at `first`, in reading order.
struct ColourSet {
    std::array<std::uint16_t, 16> w{};
    int n = 0;
    std::uint32_t sum = 0;
    std::uint16_t widest = 0, second = 0, narrowest = 0, secondNarrow = 0;
};

ColourSet colourSet(int first, int colour) {
    ColourSet set;
    const int epc = Stream.elementsPerChar;
    // Colour 0 takes the first, third and fifth element and so on, colour 1 those between. Nine
    // elements give five and four.
    for (int k = colour; k < epc && set.n < 16; k += 2) {
        const std::uint16_t w = Stream.width(first - k);
        set.w[set.n++] = w;
        set.sum += w;
    }
    if (set.n == 0) return set;
    std::array<std::uint16_t, 16> sorted = set.w;
    // Only the n filled places are sorted; the zeros behind them would otherwise become the
    // narrowest width.
    std::sort(sorted.begin(), sorted.begin() + set.n);
    set.narrowest = sorted[0];
    set.secondNarrow = set.n > 1 ? sorted[1] : sorted[0];
    set.widest = sorted[set.n - 1];
    set.second = set.n > 1 ? sorted[set.n - 2] : sorted[set.n - 1];
    return set;
}

struct Bounds {
    // A width from minWide to maxWide is wide, and one from minNarrow up to just below boundary is
    // narrow. Widths from boundary up to minWide belong to neither and fail the character.
    std::uint16_t maxWide, minWide, boundary, minNarrow;
};

// Steps 4 to 6 of the threshold computation for one colour.
Bounds boundsFor(std::uint16_t wide, std::uint16_t narrow, std::uint16_t d) {
    const std::uint8_t tol = Stream.tolerances;
    Bounds b{};
    b.minWide = wide > d ? static_cast<std::uint16_t>(wide - d) : 0;
    // Rounding can put narrow + d above wide - d: 31 and 10 with d = 11 give 21 and 20. The
    // smaller one is kept so that a width of 20 still counts as wide.
    b.boundary = std::min<std::uint16_t>(clamp16(std::uint32_t{narrow} + d), b.minWide);
    static constexpr std::uint32_t kExtraTimesTwo[4] = {1, 2, 4, 6};  // W/2, W, 2W, 3W
    b.maxWide = clamp16(wide + (wide * kExtraTimesTwo[(tol >> 4) & 3]) / 2);
    // For a narrow reference of 40 the limit runs from 2 to 20 as the two bits go from 0 to 3; it
    // is not allowed below 2.
    b.minNarrow = std::max<std::uint16_t>(static_cast<std::uint16_t>((narrow / 2) >> (3 - (tol & 3))), 2);
    return b;
}

// The bounds of a colour from its wide and narrow reference widths: the
// boundary half-way between them, less a dead zone when the tolerances
// ask for one.
Bounds referenceBounds(std::uint16_t wide, std::uint16_t narrow) {
    // References 30 and 10 give half = 10, so both limits lie at 20. With dead zone 3 the margin
    // is 10 >> 2 = 2, which moves them to 18 and 22, and widths 18 to 21 are refused.
    const std::uint16_t half = static_cast<std::uint16_t>((wide - narrow + 1) / 2);
    const unsigned deadZone = (Stream.tolerances >> 2) & 3;
    std::uint16_t margin = 0;
    if (deadZone != 0) {
        static constexpr unsigned kShift[4] = {0, 4, 3, 2};
        margin = std::max<std::uint16_t>(static_cast<std::uint16_t>(half >> kShift[deadZone]), 1);
    }
    return boundsFor(wide, narrow, static_cast<std::uint16_t>(half - std::min(half, margin)));
}

// A colour whose elements are all one width: the wide reference rounded up
// to even from both, the narrow one half of it.
void singleWidth(std::uint16_t& wide, std::uint16_t& narrow) {
    // Widths 11 and 10 become references 22 and 11, so elements of about that size are classified
    // as narrow.
    wide = clamp16((std::uint32_t{wide} + narrow + 1) & ~1u);
    narrow = wide / 2;
}

bool ratioTooHigh(std::uint32_t wide, std::uint32_t narrow) {
    // The ratio limits are in sixteenths with the low two bits dropped: a maxRatio of 48 gives 12,
    // so the test is 4 * wide > 12 * narrow, or more than three to one.
    return 4 * wide > static_cast<std::uint32_t>(Stream.maxRatio >> 2) * narrow;
}
bool ratioTooLow(std::uint32_t wide, std::uint32_t narrow) {
    return 4 * wide < static_cast<std::uint32_t>(Stream.minRatio >> 2) * narrow;
}

// Thresholds from the character whose first element is `first`.
std::uint16_t thresholdsAt(int first) {
    auto& s = Stream;
    const ColourSet c1 = colourSet(first, 0);
    std::uint16_t w = (s.flags & kFlagMeanWide1) ? meanUp(c1.widest, c1.second) : c1.widest;
    std::uint16_t n = (s.flags & kFlagMeanNarrow1) ? meanUp(c1.narrowest, c1.secondNarrow) : c1.narrowest;
    if (ratioTooHigh(w, n)) {
        s.failReason = kFailRatio;
        return 0;
    }
    bool single1 = false;
    if (ratioTooLow(w, n)) {
        if (!(s.flags & kFlagSingleWidth1)) {
            s.failReason = kFailRatio;
            return 0;
        }
        singleWidth(w, n);
        single1 = true;
    }
    s.wideRef1 = w;
    s.narrowRef1 = n;
    const Bounds b1 = referenceBounds(w, n);
    s.maxWide1 = b1.maxWide;
    s.minWide1 = b1.minWide;
    s.boundary1 = b1.boundary;
    s.minNarrow1 = b1.minNarrow;

    // The second colour is not measured here. Shared bounds are copied from the first, while an
    // interleaved read without sharing leaves the second set as it was; charWidth then covers the
    // first colour only.
    if (s.flags & (kFlagInterleaved | kFlagShareBounds)) {
        if (s.flags & kFlagShareBounds) {
            s.maxWide2 = s.maxWide1;
            s.minWide2 = s.minWide1;
            s.boundary2 = s.boundary1;
            s.minNarrow2 = s.minNarrow1;
        }
        s.charWidth = clamp16(c1.sum);
        return 1;
    }

    const ColourSet c2 = colourSet(first, 1);
    std::uint16_t w2, n2;
    // When the first colour had a single width, the second uses the mean of its two widest and its
    // narrowest element, whatever the mean flags say.
    if (single1) {
        w2 = meanUp(c2.widest, c2.second);
        n2 = c2.narrowest;
    } else {
        w2 = (s.flags & kFlagMeanWide2) ? meanUp(c2.widest, c2.second) : c2.widest;
        n2 = (s.flags & kFlagMeanNarrow2) ? meanUp(c2.narrowest, c2.secondNarrow) : c2.narrowest;
    }
    const std::uint32_t colourLimit = s.colourRatio >> 2;
    // Compares the narrow references both ways, in sixteenths again: a colourRatio of 32 lets
    // neither be more than twice the other.
    if (4u * s.narrowRef1 > colourLimit * n2 || 4u * n2 > colourLimit * s.narrowRef1) {
        s.failReason = kFailRatio;
        return 0;
    }
    if (ratioTooHigh(w2, n2)) {
        s.failReason = kFailRatio;
        return 0;
    }
    if (ratioTooLow(w2, n2)) {
        if (!(s.flags & kFlagSingleWidth2)) {
            // A reason of its own lets a caller tell a second colour without wide elements from
            // the other ratio failures.
            s.failReason = kFailColour2Ratio;
            return 0;
        }
        singleWidth(w2, n2);
    }
    s.wideRef2 = w2;
    s.narrowRef2 = n2;
    const Bounds b2 = referenceBounds(w2, n2);
    s.maxWide2 = b2.maxWide;
    s.minWide2 = b2.minWide;
    s.boundary2 = b2.boundary;
    s.minNarrow2 = b2.minNarrow;
    s.charWidth = clamp16(c1.sum + c2.sum);
    return 1;
}

// Classifies one colour into a bit set; false on a bound violation.
bool classifyColour(int first, int colour, const Bounds& b, std::uint16_t& bits) {
    const int epc = Stream.elementsPerChar;
    const int n = colour == 0 ? (epc + 1) / 2 : epc / 2;
    const bool fromEnd = Stream.flags & kFlagFromEnd;
    bits = 0;
    for (int k = 0; k < n; ++k) {
        const std::uint16_t w = Stream.width(first - colour - 2 * k);
        if (w >= b.boundary) {
            if (w < b.minWide || w > b.maxWide) return false;
            // The first element read gets the highest bit, or bit 0 when read from the end.
            // Narrow, wide, narrow, narrow, wide gives 01001 = 9 in the first case and 10010 = 18
            // in the second.
            bits |= static_cast<std::uint16_t>(1u << (fromEnd ? k : n - 1 - k));
        } else if (w < b.minNarrow) {
            return false;
        }
    }
    return true;
}

std::uint16_t classifyAt(int first) {
    auto& s = Stream;
    const Bounds b1{s.maxWide1, s.minWide1, s.boundary1, s.minNarrow1};
    const Bounds b2{s.maxWide2, s.minWide2, s.boundary2, s.minNarrow2};
    std::uint16_t hi = 0, lo = 0;
    if (!classifyColour(first, 0, b1, hi)) {
        s.failReason = kFailBounds;
        return kNoPattern;
    }
    const bool share = s.flags & kFlagShareBounds;
    const bool compose = s.flags & kFlagComposeBoth;
    if (share && !compose) return static_cast<std::uint16_t>(hi << 8);
    if (!classifyColour(first, 1, share ? b1 : b2, lo)) {
        s.failReason = kFailBounds;
        return kNoPattern;
    }
    // A character with an even number of elements starts with the other colour when read from its
    // end, so the bytes trade places; with a gap between characters they stay.
    const bool swapped = (s.flags & kFlagFromEnd) && !(s.flags & kFlagGap);
    if (!share) return swapped ? static_cast<std::uint16_t>((lo << 8) | hi) : static_cast<std::uint16_t>((hi << 8) | lo);
    if (lo == 0 && s.moduleWidth4 == 0) {
        s.failReason = kFailBounds;
        return kNoPattern;
    }
    return swapped ? static_cast<std::uint16_t>((hi << 8) | hi) : static_cast<std::uint16_t>(hi << 8);
}

// The cursor is an index, so cursor + 1 elements are left: 8 is just enough for nine.
bool elementsRemain() { return Stream.cursor + 1 >= Stream.elementsPerChar; }

bool bufferHasRoom() {
    // One byte ahead stays free for interleaved reads.
    return Stream.out >= 0 && Stream.out < Stream.charBufferEnd;
}

void storeValue(std::uint8_t value, bool interleavedStep) {
    // Bit 0x80 of a table value marks a stop. It is removed here, so the callers test the value
    // they looked up and not the stored one.
    DecodedChars[static_cast<std::size_t>(Stream.out)] = static_cast<std::uint8_t>(value & 0x7F);
    // An interleaved step skips one place, which leaves room for the character carried by the
    // other colour.
    Stream.out += interleavedStep ? 2 : 1;
    ++Stream.charCount;
}

}  // namespace

// Clears all settings of the previous line, tables and flags included, before ScanPassReset and
// StartLineAll run. With null widths the count is 0 and the cursor -1, so the readers find no
// elements.
void ElementStreamBegin(std::uint16_t* widths, std::uint16_t count, std::uint8_t polarity) {
    Stream = ElementStream{};
    Stream.lineStart = widths;
    Stream.widths = widths;
    Stream.count = widths ? count : 0;
    Stream.polarity = polarity;
    Stream.cursor = static_cast<int>(Stream.count) - 1;
    ScanPassReset();
    StartLineAll();
}

std::uint16_t ComputeWidthThresholds() { return thresholdsAt(Stream.cursor); }

std::uint16_t ClassifyCharacter() {
    const std::uint16_t p = classifyAt(Stream.cursor);
    Stream.pattern = p;
    return p;
}

std::uint8_t LookupPattern(std::uint16_t pattern) {
    const PatternTable* t = Stream.patternTable;
    if (pattern == kNoPattern || t == nullptr) return kNoValue;
    const unsigned hi = pattern >> 8, lo = pattern & 0xFF;
    const unsigned row = (Stream.flags & kFlagRowByColour1) ? hi : lo;
    const unsigned col = (Stream.flags & kFlagRowByColour1) ? lo : hi;
    // Patterns come from measured widths and can lie outside the table, and a row may be absent;
    // both count as a miss.
    if (row >= t->rowCount || col >= t->columnCount || t->rows[row] == nullptr) return kNoValue;
    return t->rows[row][col];
}

std::uint16_t CheckCharacterGap(int element) {
    auto& s = Stream;
    if (element < 0 || element >= s.count) {
        s.failReason = kFailGap;
        return 0;
    }
    const std::uint16_t g = s.widths[element];
    bool ok = true;
    // Modes 1 and 2 want a narrow or a wide element of the second colour, 3 one at least as wide
    // as its upper limit, 4 at most that limit and 5 at most one character width. An unknown mode
    // fails.
    switch (s.gapMode) {
    case 0: break;
    case 1: ok = g >= s.minNarrow2 && g <= s.boundary2; break;
    case 2: ok = g >= s.minWide2 && g <= s.maxWide2; break;
    case 3: ok = g >= s.maxWide2; break;
    case 4: ok = g <= s.maxWide2; break;
    case 5: ok = g <= s.charWidth; break;
    default: ok = false; break;
    }
    if (!ok) s.failReason = kFailGap;
    return ok ? 1 : 0;
}

// Reads n characters, or with 255 goes on until a stop value; a stop value also ends a counted
// read early. Returns 1, or 0 with failReason set. Characters stored before a failure stay in the
// buffer. With n = 0 nothing is stored, and the result is the pattern of the character at the
// cursor instead of a success flag.
std::uint16_t MatchCharacters(std::uint16_t n) {
    auto& s = Stream;
    s.failReason = 0;
    s.retries = 0;
    const bool perChar = s.flags & kFlagPerChar;
    if (n == 0) {
        if (perChar && !ComputeWidthThresholds()) return kNoPattern;
        return ClassifyCharacter();
    }
    const int gap = (s.flags & kFlagGap) ? 1 : 0;
    for (unsigned i = 0;; ++i) {
        if (!elementsRemain()) {
            s.failReason = kFailShortLine;
            return 0;
        }
        // A longer read keeps the thresholds already in the stream and
        // replaces them with the previous character's only when a character
        // fails: one character with all-narrow bars cannot mislead the rest.
        const bool ownThresholds = perChar && n == 1;
        std::uint8_t v = kNoValue;
        if (!ownThresholds || ComputeWidthThresholds()) {
            v = LookupPattern(ClassifyCharacter());
            if (v == kNoValue && s.failReason == 0) s.failReason = kFailBounds;
        }
        if (v == kNoValue) {
            // The first character has no predecessor to borrow thresholds from, so its failure is
            // final.
            if (!perChar || i == 0) {
                if (s.failReason == 0) s.failReason = kFailBounds;
                return 0;
            }
            ++s.retries;
            // Reading goes towards lower indexes, so the previous character starts higher up: with
            // nine elements, a gap and the cursor at 20, it starts at 30.
            thresholdsAt(s.cursor + s.elementsPerChar + gap);
            v = LookupPattern(ClassifyCharacter());
            if (v == kNoValue) {
                s.failReason = kFailRetry;
                return 0;
            }
            s.failReason = 0;
        }
        if (!bufferHasRoom()) {
            s.failReason = kFailBufferFull;
            return 0;
        }
        storeValue(v, s.flags & kFlagInterleaved);
        s.cursor -= s.elementsPerChar;
        if (gap) {
            // In mode 0 the gap is skipped unseen, so the last character may end at the edge of
            // the line; the other modes need a real element there. The cursor moves past the gap
            // even when the check fails.
            if (s.gapMode != 0 && !CheckCharacterGap(s.cursor)) {
                --s.cursor;
                return 0;
            }
            --s.cursor;
        }
        if ((v & 0x80) || (n != 255 && i + 1 >= n)) return 1;
    }
}

// Measures the character at the cursor, whose first element is taken as a bar. moduleWidth4 is
// four times the module width, to keep fractions: 110 units over 11 modules give 40. If
// kFlagModuleWidth is off, the earlier module width stays and only the character width and
// correction are renewed.
void ComputeModuleWidth() {
    auto& s = Stream;
    const int epc = s.elementsPerChar;
    std::uint32_t sum = 0;
    std::array<std::uint16_t, 2> b{0xFFFF, 0xFFFF}, sp{0xFFFF, 0xFFFF};
    auto keepTwo = [](std::array<std::uint16_t, 2>& a, std::uint16_t w) {
        if (w < a[0]) {
            a[1] = a[0];
            a[0] = w;
        } else if (w < a[1]) {
            a[1] = w;
        }
    };
    for (int k = 0; k < epc; ++k) {
        const std::uint16_t w = s.width(s.cursor - k);
        sum += w;
        keepTwo(k % 2 == 0 ? b : sp, w);
    }
    s.charWidth = clamp16(sum);
    if (s.flags & kFlagModuleWidth) {
        s.moduleWidth4 = s.modulesPerChar ? clamp16((4 * sum + s.modulesPerChar / 2) / s.modulesPerChar) : 0;
    }
    if (!(s.flags & kFlagCorrection) || s.moduleWidth4 == 0) return;
    const std::int32_t m = s.moduleWidth4;
    const std::int32_t b1 = 4 * b[0], b2 = 4 * b[1], s1 = 4 * sp[0], s2 = 4 * sp[1];
    // A bar plus a space keeps its width when bars grow at the cost of spaces, so module counts
    // are taken from such sums. The narrower of the two smallest elements is counted as one
    // module.
    const std::int32_t k = RoundDiv(static_cast<std::uint32_t>(b1 + s1), m) - 1;
    const std::int32_t nb = b1 <= s1 ? 1 : k;
    const std::int32_t ns = b1 <= s1 ? k : 1;
    const std::int32_t ks2 = RoundDiv(static_cast<std::uint32_t>(b1 + s2), m) - nb;
    const std::int32_t kb2 = RoundDiv(static_cast<std::uint32_t>(s1 + b2), m) - ns;
    const auto spaceExcess = static_cast<std::int16_t>(s1 + s2 - (ns + ks2 - 2) * m);
    const auto barExcess = static_cast<std::int16_t>(b1 + b2 - (nb + kb2 - 2) * m);
    // Four quarter units, two elements per colour and opposite signs make 16. With a module of 10,
    // bars 12 and 12 and spaces 8 and 8, the excesses are 96 and 64, and 32 / 16 gives a
    // correction of 2.
    const std::int32_t c = std::min<std::int32_t>(RoundDiv(static_cast<std::uint32_t>(std::abs(barExcess - spaceExcess)), 16), 127);
    if (s.flags & kFlagExcessSign) {
        s.correction = static_cast<std::int16_t>(barExcess < spaceExcess ? -c : c);
    } else {
        // Without kFlagExcessSign only the size is measured; the sign follows the previous
        // correction, with zero counted as negative.
        s.correction = static_cast<std::int16_t>(s.correction < 1 ? -c : c);
    }
}

std::uint16_t ClassifyModules() {
    auto& s = Stream;
    if (s.moduleWidth4 == 0) {
        s.failReason = kFailBounds;
        return kNoPattern;
    }
    const int pairs = s.elementsPerChar / 2;
    const bool fromEnd = s.flags & kFlagFromEnd;
    std::uint16_t hi = 0, lo = 0;
    for (int j = 0; j < pairs; ++j) {
        // The correction is in width units, as the widths it corrects.
        const std::int32_t bar = 4 * (std::int32_t{s.width(s.cursor - 2 * j)} - s.correction);
        const std::int32_t space = 4 * (std::int32_t{s.width(s.cursor - 2 * j - 1)} + s.correction);
        const std::int32_t nb = bar > 0 ? RoundDiv(static_cast<std::uint32_t>(bar), s.moduleWidth4) : 0;
        const std::int32_t ns = space > 0 ? RoundDiv(static_cast<std::uint32_t>(space), s.moduleWidth4) : 0;
        if (nb < 1 || nb > 4 || ns < 1 || ns > 4) {
            s.failReason = kFailBounds;
            return kNoPattern;
        }
        // Each count from 1 to 4 is stored less one in two bits. Bars of 2, 1 and 3 modules give
        // 01 00 10 = 18, or 33 when read from the end.
        const int shift = fromEnd ? 2 * j : 2 * (pairs - 1 - j);
        hi |= static_cast<std::uint16_t>((nb - 1) << shift);
        lo |= static_cast<std::uint16_t>((ns - 1) << shift);
    }
    const std::uint16_t p = fromEnd ? static_cast<std::uint16_t>(((lo & 0xFF) << 8) | (hi & 0xFF))
                                    : static_cast<std::uint16_t>(((hi & 0xFF) << 8) | (lo & 0xFF));
    s.pattern = p;
    return p;
}

// Follows the same rules for n, stop values and results as MatchCharacters, but has neither gaps
// nor interleaved storage.
std::uint16_t MatchModuleCharacters(std::uint16_t n) {
    auto& s = Stream;
    s.failReason = 0;
    s.retries = 0;
    const bool perChar = s.flags & kFlagPerChar;
    if (n == 0) {
        if (perChar) ComputeModuleWidth();
        return ClassifyModules();
    }
    for (unsigned i = 0;; ++i) {
        if (!elementsRemain()) {
            s.failReason = kFailShortLine;
            return 0;
        }
        // As with widths: a longer read keeps the module width in the stream.
        if (perChar && n == 1) ComputeModuleWidth();
        std::uint8_t v = LookupPattern(ClassifyModules());
        if (v == kNoValue) {
            if (!perChar || i == 0) {
                s.failReason = kFailBounds;
                return 0;
            }
            ++s.retries;
            const std::uint16_t savedFlags = s.flags;
            const int cur = s.cursor;
            // The cursor is moved back to the previous character just long enough to take its
            // module width. With kFlagShareBounds the correction is left out of this step.
            s.cursor = cur + s.elementsPerChar;
            if (savedFlags & kFlagShareBounds) s.flags = static_cast<std::uint16_t>(s.flags & ~kFlagCorrection);
            ComputeModuleWidth();
            s.cursor = cur;
            if (savedFlags & kFlagShareBounds) {
                // The cursor is on the failed character again, so its own correction is worked out
                // while the previous character's module width is held fixed. The flags are changed
                // only for these two calls.
                s.flags = static_cast<std::uint16_t>((savedFlags | kFlagCorrection) & ~kFlagModuleWidth);
                ComputeModuleWidth();
            }
            s.flags = savedFlags;
            v = LookupPattern(ClassifyModules());
            if (v == kNoValue) {
                s.failReason = kFailRetry;
                return 0;
            }
            s.failReason = 0;
        }
        if (!bufferHasRoom()) {
            s.failReason = kFailBufferFull;
            return 0;
        }
        storeValue(v, false);
        s.cursor -= s.elementsPerChar;
        if ((v & 0x80) || (n != 255 && i + 1 >= n)) return 1;
    }
}

namespace {

// Element of the keyed character at offset k in the key direction.
int keyedElement(int k) { return Stream.keyForward ? Stream.cursor + k : Stream.cursor - k; }

// Makes a key with one nibble per pair of neighbouring elements, holding their joint width in
// modules, and moves the cursor past the character. A character of zero width gives key 0.
void buildKey(bool roundElements) {
    auto& s = Stream;
    const int epc = s.elementsPerChar;
    std::uint32_t sum = 0;
    for (int k = 0; k < epc; ++k) sum += s.width(keyedElement(k));
    s.charWidth = clamp16(sum);
    std::uint32_t key = 0;
    if (sum != 0) {
        for (int k = 0; k + 1 < epc; ++k) {
            const std::uint32_t a = s.width(keyedElement(k)), b = s.width(keyedElement(k + 1));
            std::uint32_t q;
            if (roundElements) {
                // Rounding each element separately can give another sum: widths 14 and 14 at 10
                // units per module give 1 + 1 = 2, while the pair of 28 rounds to 3.
                q = RoundDiv(a * s.modulesPerChar, sum) + RoundDiv(b * s.modulesPerChar, sum);
            } else {
                q = ((a + b) * s.modulesPerChar * 2 + sum) / (2 * sum);
            }
            q &= 0xF;
            key = s.keyNibbleOrder ? (key << 4) | q : (key >> 4) | (q << 28);
        }
        // In this order the nibbles enter from the top, so fewer than eight must be moved down.
        // Seven elements make six nibbles and a shift of 8, which leaves the first pair lowest.
        if (!s.keyNibbleOrder && epc <= 9) key >>= 4 * (9 - epc);
    }
    s.key = key;
    s.cursor = keyedElement(epc);
}

// Looks the built key up; on a miss the character is keyed again element by
// element. Writes the value and returns 1, or 0 when no key matches.
std::uint16_t storeKeyedValue() {
    auto& s = Stream;
    std::uint32_t found = s.charWidth ? FindKey() : 0;
    if (found == 0) {
        // Building a key moved the cursor on, so it is put back before ElementKey keys the same
        // elements again.
        s.cursor = s.keyForward ? s.cursor - s.elementsPerChar : s.cursor + s.elementsPerChar;
        ElementKey();
        found = s.charWidth ? FindKey() : 0;
        if (found == 0) return 0;
    }
    const auto value = static_cast<std::uint16_t>(found & 0xFFFF);
    if (s.charCheck && !s.charCheck(value)) return 0;
    if (s.out + 1 < 0 || s.out + 1 >= s.charBufferEnd) {
        s.failReason = kFailBufferFull;
        return 0;
    }
    // Here out points at the last character written and moves first, unlike in storeValue, which
    // writes and then moves. A keyed read therefore starts with out one place before its first
    // character.
    ++s.out;
    DecodedChars[static_cast<std::size_t>(s.out)] = static_cast<std::uint8_t>(value);
    ++s.charCount;
    return 1;
}

bool keyedElementsRemain() {
    const int epc = Stream.elementsPerChar;
    return Stream.keyForward ? Stream.count - Stream.cursor >= epc : Stream.cursor + 1 >= epc;
}

}  // namespace

void PairKey() { buildKey(false); }
void ElementKey() { buildKey(true); }

// A binary search, so keyTable must be in ascending order. The high half of the result holds the
// table size, which keeps a found value of 0 apart from the 0 that means no match.
std::uint32_t FindKey() {
    const auto& s = Stream;
    if (s.keyTable == nullptr || s.keyValues == nullptr) return 0;
    int lo = 0, hi = static_cast<int>(s.keyCount) - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (s.keyTable[mid] == s.key) return (std::uint32_t{s.keyCount} << 16) | s.keyValues[mid];
        if (s.keyTable[mid] < s.key) lo = mid + 1;
        else hi = mid - 1;
    }
    return 0;
}

std::uint16_t ReadKeyedCharacter() {
    if (!keyedElementsRemain()) {
        Stream.failReason = kFailShortLine;
        return 0;
    }
    PairKey();
    return storeKeyedValue();
}

// The caller must set prevCharWidth first, since a value of 0 fails the width check. Reading ends
// after n characters or at a stored value of stopValue or more; n = 0 still reads one.
std::uint16_t ReadKeyedCharacters(std::uint16_t n, std::uint16_t stopValue) {
    auto& s = Stream;
    for (unsigned i = 0;; ++i) {
        if (!keyedElementsRemain()) {
            s.failReason = kFailShortLine;
            return 0;
        }
        PairKey();
        if (s.key == 0) return 0;
        const std::uint32_t prev = s.prevCharWidth;
        // The width must stay within a quarter of the previous character's: after 100, widths 76
        // to 124 pass. The reference then follows the line from character to character.
        if (!(s.charWidth > prev - prev / 4 && s.charWidth < prev + prev / 4)) return 0;
        s.prevCharWidth = s.charWidth;
        if (!storeKeyedValue()) return 0;
        if (DecodedChars[static_cast<std::size_t>(s.out)] >= stopValue || i + 1 >= n) return 1;
    }
}

// Rounds halves up, so 7 / 2 gives 4. Division by zero gives the highest value, which
// ClassifyModules rejects as a module count.
std::uint16_t RoundDiv(std::uint32_t a, std::uint32_t b) {
    return b == 0 ? 0xFFFF : clamp16((a + b / 2) / b);
}

std::uint16_t ElementPosition(int element) {
    const auto& s = Stream;
    if (element < 0 || s.widths == nullptr) return 0;
    // The sum includes the element itself, so the position is its far edge: widths 5, 3 and 4 put
    // element 1 at 8. An element past the end gives the full line length.
    const int last = std::min<int>(element, static_cast<int>(s.count) - 1);
    std::uint32_t sum = 0;
    for (int i = 0; i <= last; ++i) sum += s.widths[i];
    return static_cast<std::uint16_t>(sum);
}

void SetLabelChars(int first, int count, bool reversed) {
    auto& l = CurrentLabel;
    // Four characters from place 10 read in reverse start at 13 and step down.
    l.data = reversed ? first + count - 1 : first;
    l.direction = static_cast<std::int8_t>(reversed ? -1 : 1);
    l.length = static_cast<std::uint16_t>(count);
}

// The positions are summed from the widths in Stream, so this must run before the next line is
// begun. The decode state and the character range are left alone.
void ClaimLabel(const LabelClaim& claim) {
    auto& l = CurrentLabel;
    l.symbology = claim.symbology;
    l.kind = static_cast<std::uint8_t>(claim.kind);
    l.format = claim.format;
    l.extraRedundancy = claim.extraRedundancy;
    l.start = ElementPosition(claim.startElement);
    l.end = ElementPosition(claim.endElement);
}

std::uint16_t FirstElementPolarity(std::uint16_t option) {
    if (option & 2) return Stream.polarity == 0 ? 1 : 0;
    return Stream.polarity;
}

std::uint16_t LabelLengthAtLeast(std::uint8_t minimum) {
    return minimum == 0 || CurrentLabel.length >= minimum ? 1 : 0;
}

// Zero stands for a limit that is not set: 0 and 5 give 5, and 0 and 0 give 0.
std::uint16_t MinNonZero(std::uint16_t a, std::uint16_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

// The position counts from 1, and 0 is treated as 1. Inserting opens count zero bytes before it;
// removing takes the count characters in front of it, so ABCDE with count 2 and position 4 becomes
// ADE. Returns the new length, or the old one if the edit cannot be made.
std::uint16_t LabelEdit(std::uint16_t count, std::uint16_t position, bool remove) {
    std::array<std::uint8_t, kCharBufferSize> text{};
    const std::uint16_t length = LabelText(text);
    const int from = std::max<int>(static_cast<int>(position) - 1, 0);
    if (from > length) return length;
    std::array<std::uint8_t, kCharBufferSize> edited{};
    int n = 0;
    if (remove) {
        // The characters from `from` on move `count` places towards the
        // start; those that would pass the first character's place are lost.
        const int keep = std::max(0, from - static_cast<int>(count));
        for (int i = 0; i < keep; ++i) edited[n++] = text[i];
        for (int i = std::max(from, static_cast<int>(count)); i < length; ++i) edited[n++] = text[i];
    } else {
        if (length + count > kCharBufferLast) return length;
        for (int i = 0; i < from; ++i) edited[n++] = text[i];
        for (int i = 0; i < count; ++i) edited[n++] = 0;
        for (int i = from; i < length; ++i) edited[n++] = text[i];
    }
    if (!LabelStore(std::span<const std::uint8_t>(edited.data(), static_cast<std::size_t>(n)))) return length;
    return CurrentLabel.length;
}

// Bit i puts the character before character i of the original text, and the bit equal to the
// length appends it: ABCD with bits 0 and 2 and a dash gives -AB-CD. If the result would be too
// long, the label stays as it was.
void LabelInsertChar(std::uint8_t character, std::uint32_t positions) {
    std::array<std::uint8_t, kCharBufferSize> text{};
    const std::uint16_t length = LabelText(text);
    std::array<std::uint8_t, kCharBufferSize> edited{};
    int n = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < 32 && (positions >> i) & 1u) {
            if (n >= kCharBufferLast) return;
            edited[n++] = character;
        }
        if (i < length) {
            if (n >= kCharBufferLast) return;
            edited[n++] = text[i];
        }
    }
    LabelStore(std::span<const std::uint8_t>(edited.data(), static_cast<std::size_t>(n)));
}

}  // namespace qdx
