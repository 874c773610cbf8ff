// Building blocks of the DataBar decoders: finders, module widths from edge
// distances, character values, check digits, bit strings and votes.
#include "engine/element_stream.h"
#include "stacked/rss.h"
#include "stacked/rss_tables.h"

#include <algorithm>
#include <array>

namespace qdx {

namespace {

// Turns the element widths of DataBar symbols into finder values, module widths and character
// values, and keeps the votes that join lines. A character passes from RssCharWidths through
// RssRecoverWidths to RssSplitOddEven and RssGroupValue, which takes the value of each set from
// RssValue. Widths are measured over pairs of neighbouring elements: a pair runs between two edges
// of the same kind, so uniform growth of the bars cancels out. The bit strings and vote slots
// belong to the caller.
std::uint32_t scaleFor(std::uint32_t total) { return total < 655 ? 100 : total < 6553 ? 10 : 1; }

// n over r for 0 <= r <= n <= 18.
constexpr std::array<std::array<std::uint16_t, 19>, 19> kBinomial = [] {
    std::array<std::array<std::uint16_t, 19>, 19> t{};
    for (int n = 0; n <= 18; ++n) {
        t[n][0] = 1;
        // Pascal's rule; the largest entry, 18 over 9, is 48620 and still fits 16 bits.
        for (int r = 1; r <= n; ++r) t[n][r] = static_cast<std::uint16_t>(t[n - 1][r - 1] + (r <= n - 1 ? t[n - 1][r] : 0));
    }
    return t;
}();

}  // namespace

std::uint16_t RssElementPolarity(int element) {
    return static_cast<std::uint16_t>((FirstElementPolarity(0) ^ static_cast<unsigned>(element)) & 1);
}

std::uint16_t RssCombinations(int n, int r) {
    // Zero outside the table lets RssValue subtract terms for which no completion exists.
    if (n < 0 || n > 18 || r < 0 || r > n) return 0;
    return kBinomial[static_cast<std::size_t>(n)][static_cast<std::size_t>(r)];
}

std::uint8_t RssReadFinder(int cursor, RssFinderKind kind, std::uint8_t* orientation) {
    if (cursor < 4 || cursor >= Stream.count) return 255;
    std::uint32_t e[5];  // e[4] at the cursor
    for (int k = 0; k < 5; ++k) e[k] = Stream.width(cursor - 4 + k);
    std::uint32_t f[5];  // wide end first
    std::uint8_t orient;
    // The narrow end is a pair of 2 modules, and the pair beside it must be between 3.8 and 8.33
    // times as wide. The second test tries the same from the other end.
    if ((e[3] + e[4]) * 19 < (e[2] + e[1]) * 5 && (e[2] + e[1]) * 3 < (e[3] + e[4]) * 25) {
        orient = 1;
        for (int k = 0; k < 5; ++k) f[k] = e[k];
    } else if ((e[1] + e[0]) * 19 < (e[2] + e[3]) * 5 && (e[2] + e[3]) * 3 < (e[1] + e[0]) * 25) {
        orient = 0;
        for (int k = 0; k < 5; ++k) f[k] = e[4 - k];
    } else {
        return 255;
    }
    const std::uint32_t total = f[0] + f[1] + f[2] + f[3];
    // Scaling keeps precision in the integer division: a total of 165 over 14 modules gives a unit
    // of 1178 instead of 11.
    const std::uint32_t scale = scaleFor(total);
    const std::uint32_t unit = total * scale / 14;
    if (unit == 0) return 255;
    auto modules = [&](std::uint32_t pair) { return static_cast<int>((pair * scale + unit / 2) / unit); };
    const int p0 = modules(f[0] + f[1]), p1 = modules(f[1] + f[2]), p2 = modules(f[2] + f[3]),
              p3 = modules(f[3] + f[4]);
    if (p3 != 2 || p0 + p2 != 14) return 255;
    // With f[3] one module wide, p1 - p2 + 1 leaves the second element. Widths 3 8 2 1 1 give
    // pairs 11, 10, 3 and 2, hence second = 8 and first = 3.
    const int second = p1 - p2 + 1, first = p0 - second;
    if (first < 1 || first > 3 || second < 1 || second > 8) return 255;
    // Written before the table lookup, so it means something only when the result is not 255.
    if (orientation) *orientation = orient;
    if (kind == RssFinderKind::Rss14) {
        for (std::uint8_t v = 0; v < rss::kRss14Finders.size(); ++v)
            if (rss::kRss14Finders[v][0] == first && rss::kRss14Finders[v][1] == second) return v;
    } else {
        for (std::uint8_t v = 0; v < rss::kExpandedFinders.size(); ++v)
            if (rss::kExpandedFinders[v][0] == first && rss::kExpandedFinders[v][1] == second) return v;
    }
    return 255;
}

bool RssRecoverWidths(const std::uint16_t* elements, int modules, int pairs, int anchor, int mode,
                      std::uint8_t* widths) {
    const int n = 2 * pairs;
    std::uint32_t total = 0;
    for (int i = 0; i < n; ++i) total += elements[i];
    const std::uint32_t scale = scaleFor(total);
    const std::uint32_t unit = total * scale / static_cast<std::uint32_t>(modules);
    if (unit == 0) return false;
    auto round = [&](std::uint32_t pair) { return static_cast<int>((pair * scale + unit / 2) / unit); };
    int w;
    if (mode == 1) {
        // The known width of the element beyond starts the chain. With 16 modules in a total of
        // 160 the unit is 1000, and a pair of 48 rounds to 5 modules; an anchor of 1 leaves 4.
        w = round(static_cast<std::uint32_t>(elements[n - 1]) + elements[n]) - anchor;
    } else {
        // The check pattern's fixed 1-module end.
        const std::uint32_t last = (static_cast<std::uint32_t>(elements[n - 2]) + elements[n - 1]) * scale;
        if (last * 2 < unit * 3 || last * 2 > unit * 5) return false;
        w = anchor;
    }
    if (w < 1 || w > 9) return false;
    widths[n - 1] = static_cast<std::uint8_t>(w);
    // Each width is the pair's less the one just found, so an error carries on down the chain. The
    // sum is not compared with modules here; for characters the set totals in RssGroupValue do
    // that.
    for (int i = n - 2; i >= 0; --i) {
        w = round(static_cast<std::uint32_t>(elements[i]) + elements[i + 1]) - widths[i + 1];
        if (w < 1 || w > 9) return false;
        widths[i] = static_cast<std::uint8_t>(w);
    }
    return true;
}

bool RssCharWidths(int near, int step, int count, int modules, int anchor, int windowEnd, std::uint8_t* widths) {
    // Room for 14 elements and the one beyond them, so count must be even and at most 14.
    std::uint16_t elements[15];
    const int far = near + step * (count - 1);
    const int beyond = near - step;
    // The other elements lie between these two, so checking both ends covers them all.
    for (int at : {far, beyond})
        if (at < 0 || at > windowEnd) return false;
    // Index 0 takes the element farthest from the finder, which gives character order in either
    // reading direction.
    for (int j = 0; j < count; ++j) elements[j] = Stream.width(near + step * (count - 1 - j));
    elements[count] = Stream.width(beyond);
    return RssRecoverWidths(elements, modules, count / 2, anchor, 1, widths);
}

RssOddEven RssSplitOddEven(const std::uint8_t* widths, int pairs) {
    RssOddEven split;
    split.pairs = std::min(pairs, kRssMaxPairs);
    for (int i = 0; i < split.pairs; ++i) {
        for (int parity = 0; parity < 2; ++parity) {
            RssElementSet& set = parity == 0 ? split.odd : split.even;
            const std::uint8_t w = widths[2 * i + parity];
            set.widths[i] = w;
            set.total += w;
            set.widest = std::max<int>(set.widest, w);
            set.narrow = set.narrow || w == 1;
        }
    }
    return split;
}

bool RssGroupValue(const RssOddEven& split, const rss::CharGroup& g, RssSet selecting, RssSet noNarrow,
                   std::uint32_t& value) {
    const RssElementSet &odd = split.odd, &even = split.even;
    if (odd.total != g.oddModules || even.total != g.evenModules || odd.widest > g.oddWidest ||
        even.widest > g.evenWidest)
        return false;
    const int count = split.pairs;
    const std::uint32_t vOdd = RssValue(odd.widths, count, g.oddWidest, noNarrow == RssSet::Odd);
    const std::uint32_t vEven = RssValue(even.widths, count, g.evenWidest, noNarrow == RssSet::Even);
    const std::uint32_t vs = selecting == RssSet::Odd ? vOdd : vEven, vo = selecting == RssSet::Odd ? vEven : vOdd;
    // The other set's value counts within each step of the selecting set, so it must stay below
    // the multiplier. With multiplier 10 and base 100, values 3 and 4 would give 134.
    if (vs >= g.count / g.multiplier || vo >= g.multiplier) return false;
    value = g.multiplier * vs + vo + g.base;
    return true;
}

// Counts the width sets that sort before this one, as the standard's value
// computation does: element by element, every narrower choice for the
// element adds the number of completions that obey the widest element and,
// without noNarrow, the rule that some element is 1 module.
std::uint16_t RssValue(const std::uint8_t* widths, int count, int widest, bool noNarrow) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += widths[i];
    if (n > 18 + count || count < 2) return 65535;
    int value = 0;
    unsigned narrowMask = 0;
    // The last element needs no turn, since the remaining modules fix its width. For widths 2 1 1
    // 1, a first element of 1 leaves 4 modules for three elements, 3 over 2 = 3 ways, so the value
    // is 3.
    for (int bar = 0; bar < count - 1; ++bar) {
        int w = 1;
        narrowMask |= 1u << bar;
        for (; w < widths[bar]; ++w, narrowMask &= ~(1u << bar)) {
            const int rest = n - w - 1, left = count - bar - 2;
            if (rest > 18) return 65535;
            int sub = RssCombinations(rest, left);
            // Takes away completions in which all remaining elements are at least 2 wide, when no
            // earlier element is 1 either.
            if (!noNarrow && narrowMask == 0 && n - w - (count - bar - 1) >= count - bar - 1)
                sub -= RssCombinations(n - w - (count - bar), count - bar - 2);
            if (count - bar - 1 > 1) {
                int less = 0;
                // mx is the width of one element that is too wide; the completions of the others
                // are counted for each position it can take.
                for (int mx = n - w - (count - bar - 2); mx > widest; --mx)
                    less += RssCombinations(n - w - mx - 1, count - bar - 3);
                sub -= less * (count - 1 - bar);
            } else if (n - w > widest) {
                --sub;
            }
            value += sub;
        }
        n -= w;
    }
    return value < 0 || value > 65534 ? 65535 : static_cast<std::uint16_t>(value);
}

void RssAppendCheckDigit(std::uint8_t* digits) {
    unsigned sum = 0;
    for (int i = 0; i < 13; ++i) sum += static_cast<unsigned>(digits[i] - '0') * (i % 2 == 0 ? 3u : 1u);
    // The outer remainder turns 10 into 0. Digits 0001234567890 sum to 85, which gives check digit
    // 5.
    digits[13] = static_cast<std::uint8_t>('0' + (10 - sum % 10) % 10);
    digits[14] = 0;
}

std::uint32_t RssReadBits(const RssBits& bits, int from, int count) {
    std::uint32_t v = 0;
    // At most 16 bits are read, and positions outside the string count as zero.
    for (int i = 0; i < count && i < 16; ++i) {
        const int at = from + i;
        unsigned bit = 0;
        if (at >= 0 && at < kRssMaxBits) bit = (bits.words[at / 16] >> (15 - at % 16)) & 1u;
        v = (v << 1) | bit;
    }
    return v;
}

void RssWriteBits(RssBits& bits, int from, int count, std::uint32_t value) {
    for (int i = 0; i < count && i < 16; ++i) {
        const int at = from + i;
        if (at < 0 || at >= kRssMaxBits) continue;
        // Value bits are taken from the top of count: writing 5 in 3 bits at position 15 sets the
        // last bit of word 0 and the second of word 1.
        const unsigned bit = (value >> (count - 1 - i)) & 1u;
        auto& word = bits.words[at / 16];
        const auto mask = static_cast<std::uint16_t>(1u << (15 - at % 16));
        word = static_cast<std::uint16_t>(bit ? word | mask : word & ~mask);
    }
}

void RssStoreChar(RssCharSlot& s, std::uint16_t value, std::uint8_t checksum, std::uint8_t finder,
                  std::uint8_t maxVotes, bool keepCountOnNewAlternative) {
    auto lower = [&] {
        if (s.votes > 0) --s.votes;
    };
    // 0xFFFF marks an empty slot, so it cannot serve as a character value.
    if (s.primary == 0xFFFF) {
        s.primary = value;
        s.primaryFinder = finder;
        s.checksum = checksum;
        s.votes = 1;
    } else if (s.primary == value && s.primaryFinder == finder) {
        if (s.votes < maxVotes) ++s.votes;
    } else if (s.alternative == 0xFFFF) {
        s.alternative = value;
        s.alternativeFinder = finder;
        lower();
    } else if (s.alternative == value && s.alternativeFinder == finder) {
        // The primary gives way only when its votes are used up: at 4 votes, four readings of the
        // alternative bring it to 0 and a fifth swaps them. The checksum comes from the current
        // reading, as none is kept for alternatives.
        if (s.votes == 0) {
            s.alternative = s.primary;
            s.alternativeFinder = s.primaryFinder;
            s.primary = value;
            s.primaryFinder = finder;
            s.checksum = checksum;
            s.votes = 1;
        } else {
            lower();
        }
    } else {
        s.alternative = value;
        s.alternativeFinder = finder;
        if (!keepCountOnNewAlternative) lower();
    }
}

void Rss14StoreChar(RssCharSlot& slot, std::uint16_t value, std::uint8_t checksum, std::uint8_t finder) {
    RssStoreChar(slot, value, checksum, finder, 4, false);
}

}  // namespace qdx
