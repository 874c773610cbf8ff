// Matrix 2 of 5: two wide of every five elements, bars and spaces alike,
// characters separated by a narrow space, between "*" start/stop
// characters.
#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/code25.h"

#include <algorithm>
#include <array>

namespace qdx {

namespace {

using namespace code25;

constexpr int kCharElements = 6;  // five elements and the gap

// Indexed by the bars' pattern (three bits, first printed bar highest) and
// the spaces' pattern (two bits): the digits, "*" for the start/stop (a
// terminating character) and "S" for the start/stop read the other way.
constexpr auto kRows = [] {
    std::array<std::array<std::uint8_t, 4>, 8> rows{};
    for (auto& r : rows) r.fill(255);
    // Elements b s b s b: bars from bits 4, 2, 0; spaces from bits 3, 1.
    const auto put = [&rows](unsigned p, std::uint8_t v) {
        const unsigned bars = ((p >> 2) & 4) | ((p >> 1) & 2) | (p & 1);
        const unsigned spaces = ((p >> 2) & 2) | ((p >> 1) & 1);
        rows[bars][spaces] = v;
    };
    for (std::size_t d = 0; d < 10; ++d) put(kDigitPatterns[d], static_cast<std::uint8_t>('0' + d));
    put(0b10000, 0x80 | '*');
    put(0b00001, 'S');
    return rows;
}();
constexpr PatternRows kRowPointers(kRows);
const PatternTable kTable = kRowPointers.table();

constexpr std::uint16_t kThresholdFlags = kFlagGap | kFlagPerChar | kFlagRowByColour1 | kFlagFromEnd |
                                          kFlagMeanNarrow1 | kFlagMeanWide2 | kFlagSingleWidth2;
constexpr std::uint16_t kStartFlags = kFlagGap | kFlagRowByColour1 | kFlagFromEnd | kFlagSingleWidth1 | kFlagSingleWidth2;
constexpr std::uint16_t kForwardFlags = kFlagGap | kFlagPerChar | kFlagRowByColour1 | kFlagSingleWidth2;

std::uint16_t options() { return BlockWord(BlockId::Code25M, kOptions); }

}  // namespace

void Code25MReset() {}

std::uint16_t Code25MDecode(CharBuffer&) {
    LinearDecodeError = kErrNone;
    auto& st = Stream;
    const unsigned minimum = matrixMinimum(options());
    const int c = st.cursor;
    const auto needed = static_cast<std::uint16_t>(minimum > 3 ? 6 * minimum : 18);
    if (c + 1 < needed) {
        LowerMinimumElements(needed);
        LinearDecodeError = 1;
        return 0;
    }
    // Margins count in narrow widths: the start character's first bar is
    // its wide one.
    const std::uint16_t margin = st.width(c + 1);
    const std::uint32_t firstNarrow = std::min({st.width(c), st.width(c - 2), st.width(c - 4)});
    if (margin < 3 * firstNarrow) {
        LinearDecodeError = 3;
        return 0;
    }
    st.charCount = 0;
    // A failure after six characters claims the line.
    const auto fail = [&](std::uint16_t error) -> std::uint16_t {
        LinearDecodeError = error;
        return st.charCount >= 6 ? 1 : 0;
    };
    // Thresholds over the first data character, its gap and the next.
    st.maxRatio = 96;
    st.minRatio = 20;
    st.colourRatio = 56;
    st.tolerances = 38;
    st.gapMode = 5;
    st.patternTable = &kTable;
    st.flags = kThresholdFlags;
    st.elementsPerChar = 10;
    st.cursor = c - kCharElements;
    if (st.cursor + 1 < 10 || !ComputeWidthThresholds()) return fail(2);
    st.elementsPerChar = 5;
    st.cursor = c;
    st.flags = kStartFlags;
    const std::uint8_t start = LookupPattern(MatchCharacters(0));
    bool fromEnd = false;
    if (start == (0x80 | '*')) {
        fromEnd = true;
        st.flags = kThresholdFlags;
    } else if (start == 'S') {
        // The symbol's own start needs the wider quiet zone.
        if (margin != kUnboundedMargin && margin < 6 * firstNarrow) return fail(3);
        st.flags = kForwardFlags;
    } else {
        return fail(2);
    }
    st.charCount = 1;
    st.cursor = c - kCharElements;
    st.out = 0;
    const bool ended = MatchCharacters(255) ||
                       (st.failReason == kFailGap && st.out > 0 && DecodedChars[static_cast<std::size_t>(st.out - 1)] == '*');
    if (!ended) return fail(5);
    // The stop is the last character read; the cursor rests past its quiet
    // zone.
    const int data = st.out - 1;
    const int characters = data + 2;
    const int trailing = st.cursor + 1;
    if (characters < 3 || data < static_cast<int>(minimum)) return fail(1);
    for (int i = 0; i < data; ++i) {
        const std::uint8_t ch = DecodedChars[static_cast<std::size_t>(i)];
        if (ch < '0' || ch > '9') return fail(5);
    }
    const std::uint32_t q = st.width(trailing);
    // As at the start: against the narrowest of the stop's bars, its first
    // bar being the wide one.
    const std::uint32_t stopEdge = std::min({st.width(trailing + 1), st.width(trailing + 3), st.width(trailing + 5)});
    if (trailing >= st.count || (q != kUnboundedMargin && (fromEnd ? q / 2 : q) < 3 * stopEdge)) return fail(4);
    // Both quiet zones clearly wider than the wide elements: a wide element
    // inside a symbol is no margin.
    const auto quiet = [&](std::uint32_t w) {
        return w == kUnboundedMargin || (w >= 4u * st.narrowRef1 && 2 * w >= 3u * st.wideRef1);
    };
    if (!quiet(q) || !quiet(margin)) return fail(4);
    auto& l = CurrentLabel;
    l.length = static_cast<std::uint16_t>(data);
    l.direction = fromEnd ? -1 : 1;
    l.data = fromEnd ? data - 1 : 0;
    ClaimLabel({.symbology = kSymMatrix25, .format = Code25MFormat, .startElement = c, .endElement = trailing + 1});
    // Every Matrix 2 of 5 label asks one read more of the reread filter.
    LinearDecodeError = kErrReducedMargin;
    return 1;
}

std::uint16_t Code25MFormat(std::uint16_t) {
    auto& l = CurrentLabel;
    if (!LabelLengthAtLeast(static_cast<std::uint8_t>(matrixMinimum(options())))) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    l.aimLetter = 'X';
    l.aimModifier = '0';
    CopyIdString(static_cast<std::uint8_t>(BlockId::Code25M), kMatrixIdString);
    return 1;
}

}  // namespace qdx
