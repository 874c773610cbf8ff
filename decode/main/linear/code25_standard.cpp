// Standard 2 of 5: one digit in the bars of every five, all spaces narrow,
// with the three-bar start/stop or the two-bar (IATA) form.
#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/check_digits.h"
#include "linear/code25.h"

#include <algorithm>
#include <array>

namespace qdx {

namespace {

using namespace code25;

std::uint16_t gRequiredLength = 6;
std::uint16_t gMinElements = 72;

std::uint16_t options() { return BlockWord(BlockId::Code25S, kOptions); }

// One row per 5-bit wide/narrow pattern of the bars (first printed bar
// highest).
constexpr auto kDigitRows = DigitRows();
constexpr PatternRows kDigitRowPointers(kDigitRows);
const PatternTable kDigitTable = kDigitRowPointers.table();

constexpr std::uint16_t kReadFlags = kFlagGap | kFlagPerChar | kFlagRowByColour1 | kFlagFromEnd | kFlagShareBounds |
                                     kFlagMeanWide1 | kFlagMeanNarrow1 | kFlagMeanNarrow2 | kFlagSingleWidth2;

// The bars' pattern of the n elements at the cursor with the bounds in the
// stream (first element highest unless read from the end), or -1. The
// spaces of a start or stop are narrow.
int endPattern(int cursor, std::uint16_t elements) {
    auto& st = Stream;
    if (cursor + 1 < elements) return -1;
    const std::uint16_t savedElements = st.elementsPerChar;
    const int savedCursor = st.cursor;
    st.elementsPerChar = elements;
    st.cursor = cursor;
    std::uint16_t p = ClassifyCharacter();
    st.elementsPerChar = savedElements;
    st.cursor = savedCursor;
    for (int k = 1; p != 0xFFFF && k < elements; k += 2) {
        const std::uint16_t w = st.width(cursor - k);
        if (w >= st.boundary1 || w < st.minNarrow1) p = 0xFFFF;
    }
    return p == 0xFFFF ? -1 : p >> 8;
}

}  // namespace


std::uint16_t Code25SFixedLength() {
    const std::uint16_t opt = options();
    if (!(opt & kStdFixed)) return static_cast<std::uint16_t>(length1(opt));
    return MinNonZero(MinNonZero(static_cast<std::uint16_t>(length1(opt)), BlockByte(BlockId::Code25S, kLength2)),
                      BlockByte(BlockId::Code25S, kLength3));
}

std::uint16_t Code25SMinimum() {
    const std::uint16_t base = gRequiredLength >= 4 ? static_cast<std::uint16_t>(10 * gRequiredLength + 12) : 42;
    return (options() & kStdTwoBar) ? static_cast<std::uint16_t>(base - 4) : base;
}

void Code25SReset() {
    gRequiredLength = Code25SFixedLength();
    gMinElements = Code25SMinimum();
}

std::uint16_t Code25SDecode(CharBuffer&) {
    LinearDecodeError = kErrNone;
    auto& st = Stream;
    const std::uint16_t opt = options();
    const int c = st.cursor;
    if (c + 1 < gMinElements) {
        LowerMinimumElements(gMinElements);
        LinearDecodeError = 1;
        return 0;
    }
    // The margin against the narrowest of the first bars: the first bar of
    // the three-bar form is wide whichever end the scan starts from.
    const std::uint32_t firstNarrow = std::min({st.width(c), st.width(c - 2), st.width(c - 4)});
    if (st.width(c + 1) < 4 * firstNarrow) {
        LinearDecodeError = 3;
        return 0;
    }
    const bool twoBar = opt & kStdTwoBar;
    st.elementsPerChar = 9;
    st.maxRatio = 80;
    st.minRatio = 24;
    st.colourRatio = 48;
    st.tolerances = 34;
    st.flags = kReadFlags;
    st.gapMode = 1;
    st.patternTable = &kDigitTable;
    st.charCount = 0;
    const int first = c - (twoBar ? 4 : 6);
    st.cursor = first;
    st.out = 0;
    // A failure after six digits claims the line.
    const auto fail = [&](std::uint16_t error) -> std::uint16_t {
        LinearDecodeError = error;
        return st.charCount >= 6 ? 1 : 0;
    };
    if (!MatchCharacters(1)) return fail(2);
    bool fromEnd = false;
    switch (endPattern(c, twoBar ? 4 : 6)) {
    case 0: if (!twoBar) return fail(2); break;
    case 2: if (!twoBar) return fail(2); fromEnd = true; break;
    case 3: if (twoBar) return fail(2); break;
    case 5: if (twoBar) return fail(2); fromEnd = true; break;
    default: return fail(2);
    }
    if (!fromEnd) st.flags = static_cast<std::uint16_t>(st.flags & ~kFlagFromEnd);
    st.cursor = first;
    st.out = 0;
    MatchCharacters(255);
    const int digits = st.out;
    const int far = st.cursor;
    const int farExpected = fromEnd ? (twoBar ? 0 : 6) : (twoBar ? 2 : 5);
    if (endPattern(far, twoBar ? 3 : 5) != farExpected) return fail(10);
    const int margin = far - (twoBar ? 3 : 5);
    if (margin < 0) return fail(4);
    if (digits < 3 || digits < gRequiredLength) return fail(1);
    // Both quiet zones clearly wider than the wide bars: a wide element
    // inside a symbol is no margin.
    const auto quiet = [&](std::uint32_t q) {
        return q == kUnboundedMargin || (q >= 4u * st.narrowRef1 && 2 * q >= 3u * st.wideRef1);
    };
    if (!quiet(st.width(margin)) || !quiet(st.width(c + 1))) return fail(4);
    auto& l = CurrentLabel;
    l.length = static_cast<std::uint16_t>(digits);
    l.direction = fromEnd ? -1 : 1;
    l.data = fromEnd ? digits - 1 : 0;
    if ((opt & kStdCheck) && !CheckMod10Weight3(l.data, l.length, l.direction)) return fail(kErrRejected);
    ClaimLabel({.symbology = kSymStandard25, .format = Code25SFormat, .startElement = c, .endElement = margin + 1});
    st.cursor = margin;
    return 1;
}

std::uint16_t Code25SFormat(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t opt = options();
    bool ok = true;
    if (opt & kStdFixed) {
        const unsigned len = l.length;
        ok = len == length1(opt) || len == BlockByte(BlockId::Code25S, kLength2) ||
             len == BlockByte(BlockId::Code25S, kLength3);
    } else {
        ok = LabelLengthAtLeast(static_cast<std::uint8_t>(length1(opt)));
    }
    if (!ok) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    const bool check = opt & kStdCheck;
    const bool stripped = flag && check && !(opt & kStdSendCheck);
    if (stripped) --l.length;
    if (opt & kStdTwoBar) {
        l.aimLetter = 'R';
        l.aimModifier = !check ? '0' : (stripped ? '3' : '1');
    } else {
        l.aimLetter = stripped ? 'X' : 'S';
        l.aimModifier = '0';
    }
    CopyIdString(static_cast<std::uint8_t>(BlockId::Code25S), kIdString);
    return 1;
}

}  // namespace qdx
