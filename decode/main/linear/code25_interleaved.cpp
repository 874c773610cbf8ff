// Interleaved 2 of 5: digit pairs, the first in the bars and the second in
// the spaces, between a narrow start and a wide-bar stop.
#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/check_digits.h"
#include "linear/code25.h"

#include <array>

namespace qdx {

namespace {

using namespace code25;

constexpr int kStartElements = 4;  // narrow bar, space, bar, space
constexpr int kStopElements = 3;   // wide bar, narrow space, narrow bar

std::uint16_t gRequiredLength = 6;
std::uint16_t gMinElements = 37;

std::uint16_t options() { return BlockWord(BlockId::Code25Int, kOptions); }

// The marker that an all-narrow colour reads as: the digit left out of an
// odd-length symbol's last pair.
constexpr std::uint8_t kMarker = 'I';

// One row per 5-bit wide/narrow pattern of a colour (first printed element
// highest): the digit, or the marker for the all-narrow pattern.
constexpr auto kDigitRows = DigitRows(kMarker);
constexpr PatternRows kDigitRowPointers(kDigitRows);
const PatternTable kDigitTable = kDigitRowPointers.table();

constexpr std::uint16_t kReadFlags = kFlagPerChar | kFlagRowByColour1 | kFlagFromEnd | kFlagInterleaved |
                                     kFlagShareBounds | kFlagMeanNarrow1 | kFlagMeanNarrow2;

void setUpMatcher() {
    auto& st = Stream;
    st.elementsPerChar = 10;
    st.maxRatio = 80;
    st.minRatio = 24;
    st.colourRatio = 48;
    st.tolerances = 34;
    st.flags = kReadFlags;
    st.gapMode = 0;
    st.patternTable = &kDigitTable;
}

// The other colour of a pair read with the bounds already in the stream.
std::uint16_t otherColourReads(int cursor) {
    auto& st = Stream;
    const int saved = st.cursor;
    st.cursor = cursor;
    const std::uint8_t v = LookupPattern(ClassifyCharacter());
    st.cursor = saved;
    return v != 255 ? 1 : 0;
}

// Orientation and the first pair: a digit pair read with thresholds of its
// own, and its other colour read with the same bounds.
bool checkStart(int c, bool fromEnd) {
    auto& st = Stream;
    setUpMatcher();
    if (fromEnd) {
        st.cursor = c - kStopElements;
        // Thresholds from the pair whose bars are the wider.
        if (st.cursor + 1 >= 28) {
            std::uint32_t here = 0, further = 0;
            for (int k = 0; k < 10; k += 2) {
                here += st.width(st.cursor - k);
                further += st.width(st.cursor - 10 - k);
            }
            if (here < further) st.cursor -= 10;
        }
    } else {
        st.flags = static_cast<std::uint16_t>(st.flags & ~kFlagFromEnd);
        st.cursor = c - kStartElements - 1;
    }
    const int first = st.cursor;
    st.out = 0;
    if (!MatchCharacters(1)) return false;
    return otherColourReads(fromEnd ? first - 1 : first + 1);
}

// The start or stop pattern of n elements at the cursor, classified with
// the bounds in the stream and without the interleave: the wide/narrow
// pattern of its bars.
int endPattern(int cursor, std::uint16_t elements) {
    auto& st = Stream;
    const std::uint16_t savedFlags = st.flags, savedElements = st.elementsPerChar;
    const int savedCursor = st.cursor;
    st.flags = static_cast<std::uint16_t>(st.flags & ~kFlagInterleaved);
    st.elementsPerChar = elements;
    st.cursor = cursor;
    std::uint16_t p = cursor + 1 >= elements ? ClassifyCharacter() : 0xFFFF;
    // The matcher takes the bars' pattern only; the spaces of a start or
    // stop are narrow, and a fragment with a wide one is no end.
    for (int k = 1; p != 0xFFFF && k < elements; k += 2) {
        const std::uint16_t w = st.width(cursor - k);
        if (w >= st.boundary1 || w < st.minNarrow1) p = 0xFFFF;
    }
    st.flags = savedFlags;
    st.elementsPerChar = savedElements;
    st.cursor = savedCursor;
    return p == 0xFFFF ? -1 : p >> 8;
}

struct Parse {
    int pairs = 0;       // digit pairs read
    int chars = 0;       // characters the matcher read
    bool fromEnd = false;
    int far = 0;         // first element of the far start or stop
    std::uint16_t error = 0;
};

// Both colours of the digit pairs from the pass cursor, in one orientation.
bool readPairs(int c, bool fromEnd, Parse& p) {
    auto& st = Stream;
    p = Parse{};
    p.fromEnd = fromEnd;
    if (!checkStart(c, fromEnd)) {
        p.error = 2;
        return false;
    }
    // The near pattern: the stop (wide bar first) read from the end, the
    // start (all narrow) read from the start.
    const int near = fromEnd ? endPattern(c, kStopElements) : endPattern(c, kStartElements);
    if (near != (fromEnd ? 2 : 0)) {
        p.error = 2;
        return false;
    }
    // Each colour is read from its own first element; the spaces come first
    // from either end, and their digits take the bytes that keep the label
    // in reading order.
    const int spaces = fromEnd ? c - kStopElements : c - kStartElements - 1;
    const int bars = fromEnd ? spaces - 1 : spaces + 1;
    int counts[2] = {0, 0};
    const int starts[2] = {spaces, bars};
    const int outs[2] = {fromEnd ? 0 : 1, fromEnd ? 1 : 0};
    for (int k = 0; k < 2; ++k) {
        st.cursor = starts[k];
        st.out = outs[k];
        const std::uint16_t before = st.charCount;
        MatchCharacters(255);
        counts[k] = st.charCount - before;
        if (k == 0) {
            // The spaces' bounds serve the bars as well.
            st.maxWide1 = st.maxWide2;
            st.minWide1 = st.minWide2;
            st.boundary1 = st.boundary2;
            st.minNarrow1 = st.minNarrow2;
        }
    }
    p.chars = counts[0] + counts[1];
    if (counts[0] == 0 || counts[1] == 0) {
        p.error = 5;
        return false;
    }
    p.pairs = std::min(counts[0], counts[1]);
    p.far = std::max(spaces, bars) - 10 * p.pairs;
    const int farPattern = fromEnd ? endPattern(p.far, kStartElements) : endPattern(p.far, kStopElements);
    if (farPattern != (fromEnd ? 0 : 2)) {
        p.error = 10;
        return false;
    }
    return true;
}

}  // namespace


std::uint16_t Code25IntFixedLength() {
    const std::uint16_t opt = options();
    if (!(opt & kIntFixed)) return static_cast<std::uint16_t>(length1(opt));
    return MinNonZero(MinNonZero(static_cast<std::uint16_t>(length1(opt)), BlockByte(BlockId::Code25Int, kLength2)),
                      BlockByte(BlockId::Code25Int, kLength3));
}

std::uint16_t Code25IntMinimum() {
    if (intCheckMode(options()) == 2) return 48;
    return gRequiredLength > 2 ? static_cast<std::uint16_t>(5 * gRequiredLength + 7) : 18;
}

void Code25IntReset() {
    gRequiredLength = Code25IntFixedLength();
    gMinElements = Code25IntMinimum();
}

void Code25IntStartLine() {}

std::uint16_t Code25IntDecode(CharBuffer&) {
    LinearDecodeError = kErrNone;
    const int c = Stream.cursor;
    if (c + 1 < gMinElements) {
        LowerMinimumElements(gMinElements);
        LinearDecodeError = 1;
        return 0;
    }
    if (Stream.width(c + 1) < 4 * std::uint32_t{Stream.width(c)}) {
        LinearDecodeError = 3;
        return 0;
    }
    Stream.charCount = 0;
    Parse p;
    bool found = readPairs(c, true, p);
    if (!found) {
        Parse other;
        found = readPairs(c, false, other);
        if (found || other.chars >= p.chars) p = other;
    }
    // A failure after eight digits claims the line.
    const auto fail = [&p](std::uint16_t error) -> std::uint16_t {
        LinearDecodeError = error;
        return p.chars >= 8 ? 1 : 0;
    };
    if (!found) return fail(p.error ? p.error : 5);
    const int digits = 2 * p.pairs;
    if (digits < 2 || digits < gRequiredLength) return fail(1);
    // The quiet zone past the far pattern. Both quiet zones must also be
    // clearly wider than the wide elements: a wide element inside a symbol
    // is no margin, and a scan that starts inside one must not read.
    const int margin = p.far - (p.fromEnd ? kStartElements : kStopElements);
    const auto quiet = [](std::uint32_t q) {
        return q == kUnboundedMargin || (q >= 4u * Stream.narrowRef1 && 2 * q >= 3u * Stream.wideRef1);
    };
    if (margin < 0 || !quiet(Stream.width(margin))) return fail(4);
    if (!quiet(Stream.width(c + 1))) return fail(3);

    auto& l = CurrentLabel;
    l.length = static_cast<std::uint16_t>(digits);
    l.direction = p.fromEnd ? -1 : 1;
    l.data = p.fromEnd ? digits - 1 : 0;
    // The marker may stand only as the last character: an odd length.
    const auto at = [&](int i) -> std::uint8_t& { return DecodedChars[static_cast<std::size_t>(l.data + i * l.direction)]; };
    if (at(digits - 1) == kMarker) {
        at(digits - 1) = '0';
        l.length = static_cast<std::uint16_t>(digits - 1);
    }
    for (int i = 0; i < l.length; ++i) {
        if (at(i) == kMarker) {
            LinearDecodeError = kErrNone;
            CurrentLabel.length = 0;
            return 0;
        }
    }
    ClaimLabel({.symbology = kSymInterleaved25, .format = Code25IntFormat, .startElement = c, .endElement = margin + 1});
    Stream.cursor = margin;
    return 1;
}

std::uint16_t Code25IntFormat(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t opt = options();
    const unsigned mode = intCheckMode(opt);
    bool ok = true;
    if (mode == 1) ok = CheckMod10Weight3(l.data, l.length, l.direction);
    else if (mode == 2) ok = l.length == 7 && CheckMod11Weighted(l.data, 7, l.direction);
    if (!ok) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    if (mode == 2) {
        ok = l.length == 7;
    } else if (opt & kIntFixed) {
        const unsigned len = l.length;
        ok = len == length1(opt) || len == BlockByte(BlockId::Code25Int, kLength2) ||
             len == BlockByte(BlockId::Code25Int, kLength3);
    } else {
        ok = LabelLengthAtLeast(static_cast<std::uint8_t>(length1(opt)));
    }
    if (!ok) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    const bool stripped = flag && (mode == 1 || mode == 2) && !(opt & kIntSendCheck);
    if (stripped) --l.length;
    l.aimLetter = 'I';
    l.aimModifier = mode == 1 ? (stripped ? '3' : '1') : '0';
    if (mode == 2 && stripped) {
        l.aimLetter = 'X';
        l.aimModifier = '0';
    }
    CopyIdString(static_cast<std::uint8_t>(BlockId::Code25Int), kIdString);
    return 1;
}

}  // namespace qdx
