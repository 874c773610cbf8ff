// RSS Limited (DataBar Limited): two characters around a check pattern,
// read from one line.
#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "stacked/rss.h"
#include "stacked/rss_tables.h"

namespace qdx {

namespace {

std::uint16_t failed(std::uint16_t error) {
    LinearDecodeError = error;
    return 0;
}

struct LimitedState {
    std::int32_t left = -1, right = -1, check = -1;
    std::uint16_t checksum = 0;
    std::uint8_t orientation = 0;
};
LimitedState gLimited;

// Index of symbol element k (0 the leading guard space, 45 the closing
// bar) when the symbol's closing bar (forward) or opening bar (reversed)
// is at the cursor c.
int elementAt(int c, bool reversed, int k) { return reversed ? c + 1 - k : c - 45 + k; }

// The check value, or -1; firstWidth takes the pattern's first element.
int readCheck(int c, bool reversed, int& firstWidth) {
    std::uint16_t elements[15];
    for (int k = 0; k < 15; ++k) {
        const int at = elementAt(c, reversed, 16 + k);
        if (at < 0 || at > c) return -1;
        elements[k] = Stream.width(at);
    }
    std::uint8_t w[14];
    if (!RssRecoverWidths(elements, 18, 7, 1, 2, w)) return -1;
    // The check pattern: six pairs of widths and a closing one-module bar.
    const RssOddEven split = RssSplitOddEven(w, 6);
    if (split.odd.total != 8 || split.even.total != 8 || w[12] != 1) return -1;
    const std::uint16_t a = RssValue(split.odd.widths, 6, 3, true), b = RssValue(split.even.widths, 6, 3, false);
    if (a >= 21 || b >= 21) return -1;
    firstWidth = w[0];
    return rss::kLimitedCheckTable[static_cast<std::size_t>(21 * a + b)];
}

bool readChar(int c, bool reversed, int first, int anchor, bool leftChar, std::int32_t& value) {
    // Character order is symbol order; the element after the last is known.
    std::uint16_t elements[15];
    for (int k = 0; k < 15; ++k) {
        const int at = elementAt(c, reversed, first + k);
        if (at < 0 || at > c) return false;
        elements[k] = Stream.width(at);
    }
    std::uint8_t w[14];
    if (!RssRecoverWidths(elements, 26, 7, anchor, 1, w)) return false;
    const RssOddEven split = RssSplitOddEven(w, 7);
    const RssElementSet &odd = split.odd, &even = split.even;
    if (odd.total % 2 == 0 || odd.total < 7 || odd.total > 19 || !even.narrow) return false;
    const rss::CharGroup* g = nullptr;
    for (const auto& group : rss::kLimitedGroups)
        if (group.oddModules == odd.total) g = &group;
    std::uint32_t v = 0;
    if (g == nullptr || !RssGroupValue(split, *g, RssSet::Odd, RssSet::Odd, v)) return false;
    value = static_cast<std::int32_t>(v);
    unsigned sum = 0;
    for (int i = 0; i < 14; ++i)
        sum += rss::PowerOf3(static_cast<unsigned>(i + (leftChar ? 0 : 14)), rss::kLimitedModulus) * w[i];
    gLimited.checksum = static_cast<std::uint16_t>((gLimited.checksum + sum) % rss::kLimitedModulus);
    return true;
}

}  // namespace

std::uint16_t CodeRssLimitedDecode(CharBuffer& buffer) {
    auto& s = Stream;
    s.flags = 0;
    const int c = s.cursor;
    gLimited = LimitedState{};
    if (c + 2 < 46) return failed(1);
    if (RssElementPolarity(c) != 1) return failed(2);

    bool reversed = false;
    int checkFirst = 1;
    int check = readCheck(c, false, checkFirst);
    if (check < 0) {
        reversed = true;
        check = readCheck(c, true, checkFirst);
    }
    if (check < 0) return failed(2);
    gLimited.check = check;
    gLimited.orientation = reversed ? 1 : 0;

    // The left character ends at the check pattern's first element, the
    // right one at the closing guard space.
    if (!readChar(c, reversed, 2, checkFirst, true, gLimited.left) || !readChar(c, reversed, 30, 1, false, gLimited.right))
        return failed(5);
    if (gLimited.checksum != gLimited.check) return failed(7);

    std::uint64_t value = static_cast<std::uint64_t>(gLimited.left) * 2013571ull + static_cast<std::uint64_t>(gLimited.right);
    constexpr std::uint64_t kLinked = 2015133531096ull;
    const bool linked = value >= kLinked;
    if (linked) value -= kLinked;
    if (value >= 2000000000000ull) return failed(7);  // no GTIN of indicator 0 or 1

    buffer[0] = '0';
    buffer[1] = '1';
    for (int i = 14; i >= 2; --i) {
        buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('0' + value % 10);
        value /= 10;
    }
    RssAppendCheckDigit(buffer.data() + 2);
    auto& l = CurrentLabel;
    l.data = 0;
    l.direction = 1;
    l.length = 16;
    l.symbology = kSymRssLimited;
    l.kind = kKindOrdinary;
    l.format = CodeRssFormat;
    l.reportMask = 0;
    l.suppressed = linked ? 1 : 0;
    l.start = ElementPosition(c);
    l.end = ElementPosition(c - 44);
    LinearDecodeError = kErrNone;
    return 1;
}

}  // namespace qdx
