// GS1 DataBar from zint symbols: RSS-14 in all its forms (stacked rows read
// as separate lines in any order), RSS Limited and RSS Expanded, with their
// AIM identifiers and element strings; the character tables proved by
// round trips over every group; random and cut lines give no misread.
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "stacked/rss.h"
#include "stacked/rss_tables.h"
#include "peer_output.h"
#include "symbol_scans.h"

#include "tvr/platform/testing/outside_peers.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using scanline::LineOptions;
using scanline::ModuleRuns;

struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using ZintPtr = std::unique_ptr<zint_symbol, ZintDeleter>;

// Encodes data with zint and returns the owned symbol. A height of 0 leaves zint's default in
// place. A non-empty primary makes a composite: primary then carries the linear part and data the
// 2D part. option2 goes straight to option_2, which is the number of pairs per row for stacked
// Expanded and the composite type for the _CC symbologies.
ZintPtr ZintMake(int symbology, const std::string& data, int option2 = 0, const std::string& primary = {},
                 float height = 0) {
    ZintPtr s(ZBarcode_Create());
    s->symbology = symbology;
    if (height > 0) s->height = height;
    s->option_2 = option2;
    // GS1 mode makes zint parse "[01]..." as application identifiers. The plain RSS-14 and Limited
    // symbols get bare digits and stay in the default mode.
    if (symbology == BARCODE_DBAR_EXP || symbology == BARCODE_DBAR_EXPSTK || !primary.empty())
        s->input_mode = GS1_MODE;
    if (!primary.empty()) std::snprintf(s->primary, sizeof s->primary, "%s", primary.c_str());
    const int rc = ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                   static_cast<int>(data.size()));
    // zint's warning codes lie below ZINT_ERROR and pass. The check is not fatal, so the symbol is
    // returned even after a failed encode, and callers assert on the rows they get from it.
    EXPECT_LT(rc, ZINT_ERROR) << data << ": " << s->errtxt;
    return s;
}

// The rows that a scan line can cross (separator rows are one module
// high), as runs that start with a bar: the spaces at a row's ends belong
// to the quiet zones.
std::vector<ModuleRuns> DataRows(const zint_symbol& s) {
    std::vector<ModuleRuns> rows;
    for (int r = 0; r < s.rows; ++r) {
        // A height of exactly one module marks a separator, but only in a symbol of several rows.
        // The sole row of a linear symbol is kept whatever its height.
        if (s.rows > 1 && s.row_height[r] == 1.0f) continue;
        // encoded_data packs eight modules to a byte, lowest bit first: column 10 is bit 2 of byte
        // 1.
        auto set = [&](int col) { return (s.encoded_data[r][col >> 3] >> (col & 7)) & 1; };
        int first = 0, last = s.width - 1;
        while (first <= last && !set(first)) ++first;
        while (last >= first && !set(last)) --last;
        ModuleRuns runs;
        // Starting with colour 1 and an empty run is right because first stands on a bar, so the
        // first module extends the run and no zero run is pushed. Modules 1101 give the runs 2, 1,
        // 1. A row without bars would yield a single run of 0.
        int run = 0, colour = 1;
        for (int col = first; col <= last; ++col) {
            if (set(col) == colour) {
                ++run;
            } else {
                runs.push_back(run);
                run = 1;
                colour = set(col);
            }
        }
        runs.push_back(run);
        rows.push_back(std::move(runs));
    }
    return rows;
}

// One bit per family, so that they can be combined in the flags word that Enable writes.
constexpr std::uint16_t kRss14 = 1, kLimited = 2, kExpanded = 4;

// Starts each test with AIM prefixes on and all three families enabled. The base SetUp runs first,
// so the settings made here come on top of whatever it prepares.
class RssTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
        Enable(kRss14 | kLimited | kExpanded);
    }
    // Writes the whole flags word, so families not named are switched off. Enable(kLimited) leaves
    // neither RSS-14 nor Expanded on. The resets come after the write, so decoding starts afresh
    // under the new flags.
    static void Enable(std::uint16_t flags) {
        SetBlockWord(BlockId::CodeRss, rss::kFlags, flags);
        ResetDecoders();
        ResetMultiScanState();
    }
};

// GTIN-14 of 13 digits with its check digit.
std::string Gtin(const std::string& digits13) {
    // Holds characters, not digit values: 13 copied digits, then the check digit that
    // RssAppendCheckDigit puts at index 13. The argument must have at least 13 characters.
    // "0123456789012" gets the check digit 8 and comes back as "0101234567890128", where the
    // leading 01 is the application identifier.
    std::uint8_t d[15];
    for (int i = 0; i < 13; ++i) d[i] = static_cast<std::uint8_t>(digits13[static_cast<std::size_t>(i)]);
    RssAppendCheckDigit(d);
    return "01" + digits13 + static_cast<char>(d[13]);
}

// Pads with zeros on the left, so 1 becomes "0000000000001". The cast matches %llu on platforms
// where uint64_t is unsigned long.
std::string Digits13(std::uint64_t v) {
    char b[20];
    std::snprintf(b, sizeof b, "%013llu", static_cast<unsigned long long>(v));
    return b;
}

// --- Tables -----------------------------------------------------------

// Every width set of count elements over modules in lexicographic order,
// obeying the widest element and, unless noNarrow, holding a 1.
void EnumerateSets(int modules, int count, int widest, bool noNarrow,
                   const std::function<void(const std::vector<std::uint8_t>&)>& visit) {
    // One buffer serves the whole recursion and is overwritten as it goes on. A visitor that wants
    // to keep a set must copy it, as NthSet does.
    std::vector<std::uint8_t> w(static_cast<std::size_t>(count));
    std::function<void(int, int)> place = [&](int at, int left) {
        // The last element has no choice: it takes all modules that are left, so each visited set
        // adds up to modules exactly. It is dropped if that share is below 1 or wider than widest.
        // For 6 modules in 3 elements of at most 3, the start 1 1 would leave 4 and is dropped.
        if (at == count - 1) {
            if (left < 1 || left > widest) return;
            w[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(left);
            bool narrow = false;
            // noNarrow lifts a condition, it does not forbid narrow elements. With 6 modules in 3
            // elements, 2 2 2 is visited only when noNarrow is true, while 1 2 3 is visited either
            // way.
            for (auto x : w) narrow = narrow || x == 1;
            if (noNarrow || narrow) visit(w);
            return;
        }
        // The upper bound keeps at least one module for each element still to come. Trying the
        // widths in rising order at each place is what makes the visits lexicographic, and so
        // makes the visiting order usable as a rank.
        for (int x = 1; x <= std::min(widest, left - (count - 1 - at)); ++x) {
            w[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(x);
            place(at + 1, left - x);
        }
    };
    place(0, modules);
}

// Compares RssValue with the position of each set in the enumeration, counted from 0, and returns
// how many sets there are. The caller uses that total to see whether a group's values have enough
// sets to stand for them.
std::uint32_t CheckSetValues(int modules, int count, int widest, bool noNarrow) {
    std::uint32_t rank = 0;
    EnumerateSets(modules, count, widest, noNarrow, [&](const std::vector<std::uint8_t>& w) {
        EXPECT_EQ(RssValue(w.data(), count, widest, noNarrow), rank) << modules << "/" << count;
        ++rank;
    });
    return rank;
}

// One character table and the rules for splitting its values. It holds a plain pointer and a size
// because the tables differ in length.
struct TableCase {
    const char* name;
    const rss::CharGroup* groups;
    std::size_t size;
    int elements;            // per set
    bool oddSelects;         // the odd set is the one that takes noNarrow
    bool selectingNoNarrow;  // Expanded: the odd set must hold a 1
};

TEST(RssTables, EveryGroupRoundTripsAndCountsItsValues) {
    const TableCase cases[] = {
        {"outside", rss::kOutsideGroups.data(), rss::kOutsideGroups.size(), 4, true, true},
        {"inside", rss::kInsideGroups.data(), rss::kInsideGroups.size(), 4, false, true},
        {"limited", rss::kLimitedGroups.data(), rss::kLimitedGroups.size(), 7, true, true},
        {"expanded", rss::kExpandedGroups.data(), rss::kExpandedGroups.size(), 4, true, false},
    };
    for (const TableCase& c : cases) {
        // Sum of the counts of the groups so far. Each group must begin exactly there, which rules
        // out gaps and overlaps between neighbours.
        std::uint32_t base = 0;
        for (std::size_t g = 0; g < c.size; ++g) {
            const rss::CharGroup& group = c.groups[g];
            SCOPED_TRACE(std::string(c.name) + " group " + std::to_string(g + 1));
            // Odd set noNarrow where the odd set selects (RSS-14 outside,
            // Limited) or for the even set (RSS-14 inside, Expanded).
            const bool oddNoNarrow = c.oddSelects == c.selectingNoNarrow;
            // Exactly one of the two sets may go without a 1, hence the negated flag for the even
            // set. The comparison gives true for outside and limited, false for inside and
            // expanded.
            const std::uint32_t odd = CheckSetValues(group.oddModules, c.elements, group.oddWidest, oddNoNarrow);
            const std::uint32_t even = CheckSetValues(group.evenModules, c.elements, group.evenWidest, !oddNoNarrow);
            // The remainder set takes values below the multiplier, the
            // selecting set the quotients.
            const std::uint32_t remainders = c.oddSelects ? even : odd, quotients = c.oddSelects ? odd : even;
            // A value splits into quotient and remainder by the multiplier, so each remainder
            // below the multiplier needs a set of its own, and each quotient below count /
            // multiplier needs one too. Having more sets than values is allowed, hence LE.
            EXPECT_LE(group.multiplier, remainders);
            EXPECT_EQ(group.count % group.multiplier, 0u);
            EXPECT_LE(group.count / group.multiplier, quotients);
            EXPECT_EQ(group.base, base);
            base += group.count;
        }
    }
}

TEST(RssTables, FindersAndLimitedCheckPatterns) {
    // A finder is five elements over 15 modules. A wrong width in a table shows up here as a wrong
    // sum.
    for (const auto& f : rss::kRss14Finders) EXPECT_EQ(f[0] + f[1] + f[2] + f[3] + f[4], 15);
    for (const auto& f : rss::kExpandedFinders) EXPECT_EQ(f[0] + f[1] + f[2] + f[3] + f[4], 15);
    int patterns = 0;
    // Negative table entries mark patterns that are not valid and are skipped. The rest must be
    // distinct and below 89. Together with the total of 89 this proves that each check value from
    // 0 to 88 has one pattern. The ASSERT on the range must precede the lookup, which would
    // otherwise run past the vector.
    std::vector<bool> seen(89, false);
    for (std::int8_t v : rss::kLimitedCheckTable) {
        if (v < 0) continue;
        ++patterns;
        ASSERT_LT(v, 89);
        EXPECT_FALSE(seen[static_cast<std::size_t>(v)]);
        seen[static_cast<std::size_t>(v)] = true;
    }
    EXPECT_EQ(patterns, 89);
    EXPECT_EQ(RssCombinations(18, 9), 48620);
    // An argument beyond the supported range is expected to give 0.
    EXPECT_EQ(RssCombinations(19, 1), 0);
    // The initialiser leaves the last two bytes zero. The check digit fills index 13, and index 14
    // remains as the terminator that the string constructor needs.
    std::uint8_t gtin[15] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2'};
    RssAppendCheckDigit(gtin);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gtin)), "01234567890128");
}

TEST(RssTables, BitStringsRoundTrip) {
    RssBits bits;
    RssWriteBits(bits, 0, 12, 0xABC);
    RssWriteBits(bits, 12, 16, 0x1234);
    // The reads below show where the string ends: from bit 1596 only four ones come back, then
    // zeros, so bits 1596 to 1599 are the last. Of these 16 bits the first 10 are stored and 6
    // dropped.
    RssWriteBits(bits, 1590, 16, 0xFFFF);  // clipped at the end
    EXPECT_EQ(RssReadBits(bits, 0, 12), 0xABCu);
    EXPECT_EQ(RssReadBits(bits, 12, 16), 0x1234u);
    // Bits are numbered from the most significant end. The string starts ABC1234 in hex, so eight
    // bits from bit 8 are C1, spanning both writes.
    EXPECT_EQ(RssReadBits(bits, 8, 8), 0xC1u);
    EXPECT_EQ(RssReadBits(bits, 1596, 8), 0xF0u);
}

// --- RSS-14 -------------------------------------------------------------

// Values whose characters fall in every outside and inside group.
std::vector<std::uint64_t> Rss14Corpus() {
    // Begins with the ends of the 13-digit range. The loop below then builds values from chosen
    // characters.
    std::vector<std::uint64_t> values{0, 1, 9999999999999ull, 2001200120012ull};
    for (const auto& outer : rss::kOutsideGroups) {
        for (std::size_t h = 0; h < rss::kInsideGroups.size(); ++h) {
            const auto& inner = rss::kInsideGroups[h];
            const auto& other = rss::kInsideGroups[(h + 1) % rss::kInsideGroups.size()];
            // A symbol value is left * 4537077 + right, and each half is outer * 1597 + inner,
            // with 4537077 = 2841 * 1597. The largest 13-digit value has a left outer character of
            // 1380, so starting at 1370 and going down keeps the number within 13 digits for any
            // inner value. The % 1370 below does the same for the group bases.
            const std::uint64_t lo = 1370 - h * 7, li = other.base + other.count - 1;
            const std::uint64_t ro = outer.base + outer.count / 2, ri = inner.base + inner.count / 3;
            values.push_back((1597 * lo + li) * 4537077 + 1597 * ro + ri);
            values.push_back((1597 * (outer.base % 1370) + inner.base) * 4537077 + 1597 * outer.base + other.base);
        }
    }
    return values;
}

// Index of the group whose range holds value, or -1 if none does. Callers assert on the result
// before using it as an index.
int GroupOf(const rss::CharGroup* groups, std::size_t n, std::uint64_t value) {
    for (std::size_t g = 0; g < n; ++g)
        if (value >= groups[g].base && value < groups[g].base + groups[g].count) return static_cast<int>(g);
    return -1;
}

// RSS-14 rows built here from character values and finders of our choice.
std::vector<std::uint8_t> NthSet(int modules, int widest, bool noNarrow, std::uint32_t n) {
    // Stays empty if n is not below the number of sets. Rss14CharWidths indexes the result without
    // a check, so the values it gets must lie within the table.
    std::vector<std::uint8_t> found;
    std::uint32_t rank = 0;
    EnumerateSets(modules, 4, widest, noNarrow, [&](const std::vector<std::uint8_t>& w) {
        if (rank++ == n) found = w;
    });
    return found;
}

// Inverse of the character decoding: finds the group, splits the offset and looks up both width
// sets. The search takes the last group whose base is not above value.
std::vector<std::uint8_t> Rss14CharWidths(std::uint32_t value, bool outer) {
    const auto& groups = outer ? rss::kOutsideGroups.data() : rss::kInsideGroups.data();
    const std::size_t n = outer ? 5 : 4;
    std::size_t g = 0;
    while (g + 1 < n && value >= groups[g + 1].base) ++g;
    const auto& group = groups[g];
    // With a multiplier of 10, an offset of 23 would give q = 2 and r = 3. In outside characters
    // the odd set stands for q and the even set for r; inside characters swap the two.
    const std::uint32_t q = (value - group.base) / group.multiplier, r = (value - group.base) % group.multiplier;
    const auto odd = outer ? NthSet(group.oddModules, group.oddWidest, true, q)
                           : NthSet(group.oddModules, group.oddWidest, false, r);
    const auto even = outer ? NthSet(group.evenModules, group.evenWidest, false, r)
                            : NthSet(group.evenModules, group.evenWidest, true, q);
    std::vector<std::uint8_t> w(8);
    // Interleaves the sets: the odd one takes indices 0, 2, 4, 6 and the even one 1, 3, 5, 7.
    for (int i = 0; i < 4; ++i) {
        w[static_cast<std::size_t>(2 * i)] = odd[static_cast<std::size_t>(i)];
        w[static_cast<std::size_t>(2 * i + 1)] = even[static_cast<std::size_t>(i)];
    }
    return w;
}

// Share of one character in the weighted sum modulo 79. Character c takes the powers of 3 from 8c
// to 8c + 7, so c = 2 uses 16 to 23. The order of c is left outer, left inner, right outer, right
// inner, and the widths must be passed as Rss14CharWidths returns them, not mirrored as some are
// in the row.
unsigned Rss14Contribution(const std::vector<std::uint8_t>& w, int c) {
    unsigned sum = 0;
    for (int i = 0; i < 8; ++i) sum += rss::PowerOf3(static_cast<unsigned>(8 * c + i), 79) * w[static_cast<std::size_t>(i)];
    return sum;
}

// Takes the characters in checksum order but lays them out as they stand in the symbol: left
// outer, left finder, left inner, right inner, right finder, right outer. The left inner, the
// right finder and the right outer are mirrored. That makes 45 runs, so the row both begins and
// ends with a bar.
ModuleRuns Rss14Row(const std::array<std::uint32_t, 4>& v, int leftFinder, int rightFinder) {
    const auto lo = Rss14CharWidths(v[0], true), li = Rss14CharWidths(v[1], false);
    const auto ro = Rss14CharWidths(v[2], true), ri = Rss14CharWidths(v[3], false);
    ModuleRuns runs{1};  // the opening space lies in the quiet zone
    runs.insert(runs.end(), lo.begin(), lo.end());
    for (int i = 0; i < 5; ++i) runs.push_back(rss::kRss14Finders[static_cast<std::size_t>(leftFinder)][static_cast<std::size_t>(i)]);
    runs.insert(runs.end(), li.rbegin(), li.rend());
    runs.insert(runs.end(), ri.begin(), ri.end());
    for (int i = 4; i >= 0; --i) runs.push_back(rss::kRss14Finders[static_cast<std::size_t>(rightFinder)][static_cast<std::size_t>(i)]);
    runs.insert(runs.end(), ro.rbegin(), ro.rend());
    runs.push_back(1);
    runs.push_back(1);
    return runs;
}

TEST_F(RssTest, Rss14ChecksumValuesEightAndSeventyTwoNeverValidate) {
    struct Case {
        int left, right;
        unsigned sum;  // the checksum the finders would stand for
        bool decodes;
    };
    // The finder pair stands for 9 * left + right, which gives 81 pairs for 79 checksum values,
    // and the pairs 8 and 72 are not used. Hence 1/1 is pair 10 and stands for 9, one being
    // skipped, and 8/8 is pair 80 and stands for 78, both being skipped.
    for (const Case& c : {Case{1, 1, 9, true}, Case{0, 8, 8, false}, Case{8, 0, 72, false}, Case{8, 8, 78, true}}) {
        SCOPED_TRACE(std::to_string(c.left) + "/" + std::to_string(c.right));
        std::array<std::uint32_t, 4> v{100, 200, 300, 0};
        // Varies only the right inner character until the weighted sum matches the finders. The
        // two unused pairs thus get a sum that would agree with them if they were taken at face
        // value.
        for (std::uint32_t ri = 0; ri < 1597; ++ri) {
            v[3] = ri;
            unsigned sum = 0;
            // Characters 0 and 2 are the outer ones.
            for (int k = 0; k < 4; ++k) sum += Rss14Contribution(Rss14CharWidths(v[static_cast<std::size_t>(k)], k % 2 == 0), k);
            if (sum % 79 == c.sum) break;
        }
        const Decoded d = DecodeEach(scanline::MakeLine(Rss14Row(v, c.left, c.right), {}));
        EXPECT_EQ(d.nLabels, c.decodes ? 1u : 0u);
    }
}

TEST_F(RssTest, Rss14CorpusDecodesInOneLineEitherWay) {
    std::vector<bool> outside(5, false), inside(4, false);
    for (std::uint64_t v : Rss14Corpus()) {
        // The same split as in Rss14Corpus, done on the finished value. The coverage counted here
        // therefore also holds for the values that were not built from groups.
        const std::uint64_t left = v / 4537077, right = v % 4537077;
        for (std::uint64_t o : {left / 1597, right / 1597}) {
            const int g = GroupOf(rss::kOutsideGroups.data(), 5, o);
            ASSERT_GE(g, 0);
            outside[static_cast<std::size_t>(g)] = true;
        }
        for (std::uint64_t i : {left % 1597, right % 1597}) {
            const int g = GroupOf(rss::kInsideGroups.data(), 4, i);
            ASSERT_GE(g, 0);
            inside[static_cast<std::size_t>(g)] = true;
        }
        const std::string digits = Digits13(v);
        SCOPED_TRACE(digits);
        // Truncated is the same row drawn 13 modules high.
        for (float height : {0.0f, 13.0f}) {
            const auto s = ZintMake(BARCODE_DBAR_OMN, digits, 0, {}, height);
            const auto rows = DataRows(*s);
            ASSERT_EQ(rows.size(), 1u);
            for (bool reversed : {false, true}) {
                LineOptions o;
                o.reversed = reversed;
                const Decoded d = DecodeEach(scanline::MakeLine(rows[0], o));
                EXPECT_EQ(d.symbology, kSymRss14);
                EXPECT_EQ(d.data, "]e0" + Gtin(digits));
            }
        }
    }
    // Without these counts a change to the corpus could leave a group untested while the loop
    // still passed.
    EXPECT_EQ(std::count(outside.begin(), outside.end(), true), 5);
    EXPECT_EQ(std::count(inside.begin(), inside.end(), true), 4);
}

// Clean scans all decode, noisy ones nine in ten; nothing else is read.
void ExpectFlawedScansDecode(const ModuleRuns& runs, std::uint16_t symbology, const std::string& expected) {
    const ScanFlaw flaws[] = {{0, 0, 0, 8},      {0, 0, 0, 3},       {0.1, 0, 0, 10},   {0.2, 0, 0, 12},
                              {0, 0.25, 0, 10},  {0, -0.25, 0, 10},  {0, 0, 0.2, 10},   {0.15, 0.15, 0, 12},
                              {0.1, -0.15, 0.1, 12}, {0, 0, 0, 12, 0.05}};
    for (const ScanFlaw& f : flaws) {
        // Only the two kinds of jitter use the seed here for repetition: noisy flaws run with
        // eight seeds, the others once per direction.
        const bool noisy = f.jitter > 0 || f.widthJitter > 0;
        unsigned decoded = 0, scans = 0;
        for (std::uint32_t seed = 1; seed <= (noisy ? 8u : 1u); ++seed) {
            for (bool reversed : {false, true}) {
                LineOptions o;
                o.jitter = f.jitter;
                o.widthJitter = f.widthJitter;
                o.inkSpread = f.inkSpread;
                o.acceleration = f.acceleration;
                o.moduleWidth = f.moduleWidth;
                o.seed = seed;
                o.reversed = reversed;
                // Each scan has to succeed alone. Characters remembered from an earlier scan would
                // hide a failure.
                ResetMultiScanState();
                const Decoded d = DecodeEach(scanline::MakeLine(runs, o));
                ++scans;
                // A missed scan only lowers the count, but a label that does come out must be
                // right.
                if (d.nLabels == 0) continue;
                ++decoded;
                EXPECT_EQ(d.symbology, symbology);
                EXPECT_EQ(d.data, expected) << "jitter " << f.jitter << " ink " << f.inkSpread << " seed " << seed;
            }
        }
        if (noisy) {
            // Eight seeds in two directions make 16 scans, so at least 15 must decode: 14 * 10 is
            // less than 16 * 9.
            EXPECT_GE(decoded * 10, scans * 9) << "jitter " << f.jitter << "/" << f.widthJitter;
        } else {
            EXPECT_EQ(decoded, scans) << "ink " << f.inkSpread << " accel " << f.acceleration;
        }
    }
}

TEST_F(RssTest, Rss14UnderScanFlaws) {
    for (const char* digits : {"2001234567890", "0000000000000", "9876543210987"}) {
        // The temporary symbol and its rows live until the end of the full expression, so the
        // reference to row 0 stays valid for the whole call.
        ExpectFlawedScansDecode(DataRows(*ZintMake(BARCODE_DBAR_OMN, digits))[0], kSymRss14, "]e0" + Gtin(digits));
    }
}

// Stacked rows seen one per line: every character must be read twice.
struct StackCase {
    const char* name;
    int symbology;
    std::vector<int> order;  // row per line; negative: reversed line
};

class RssStackedTest : public RssTest, public ::testing::WithParamInterface<StackCase> {};

TEST_P(RssStackedTest, RowsJoinByVotesInAnyOrder) {
    const StackCase& c = GetParam();
    const std::string digits = "2001234567890";
    const auto s = ZintMake(c.symbology, digits);
    const auto rows = DataRows(*s);
    ASSERT_EQ(rows.size(), 2u);
    // The decoder must carry its state from line to line, so nothing is reset in this loop. In
    // each case it is the fourth line that brings both rows to two reads, and no label may come
    // before it.
    for (std::size_t i = 0; i < c.order.size(); ++i) {
        LineOptions o;
        o.reversed = c.order[i] < 0;
        // Gives each line its own jitter, so two reads of a row are not identical copies.
        o.seed = static_cast<std::uint32_t>(i + 1);
        o.jitter = 0.05;
        const Decoded d = DecodeEach(scanline::MakeLine(rows[static_cast<std::size_t>(std::abs(c.order[i]) - 1)], o));
        if (i + 1 < c.order.size()) {
            EXPECT_EQ(d.nLabels, 0u) << "line " << i;
        } else {
            EXPECT_EQ(d.symbology, kSymRss14);
            EXPECT_EQ(d.data, "]e0" + Gtin(digits));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RssStackedTest,
    ::testing::Values(StackCase{"stacked_top_first", BARCODE_DBAR_STK, {1, 2, 1, 2}},
                      StackCase{"stacked_bottom_first", BARCODE_DBAR_STK, {2, 2, 1, 1}},
                      StackCase{"stacked_reversed_lines", BARCODE_DBAR_STK, {-1, 2, -2, 1}},
                      StackCase{"omni_stacked", BARCODE_DBAR_OMNSTK, {2, -1, 1, -2}},
                      StackCase{"omni_stacked_reversed", BARCODE_DBAR_OMNSTK, {-2, -2, -1, -1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RssTest, Rss14HalvesNeedTwoConsistentReadsAndAMisreadIsOutvoted) {
    const auto rows = DataRows(*ZintMake(BARCODE_DBAR_STK, "0012345678905"));
    const auto other = DataRows(*ZintMake(BARCODE_DBAR_STK, "0012345670005"));
    auto line = [](const ModuleRuns& r) { return scanline::MakeLine(r, {}); };
    // The top row of another symbol first: its left characters take the slots.
    EXPECT_EQ(DecodeEach(line(other[0])).nLabels, 0u);
    // The bottom row gets its two reads first, so from here on only the top row can hold the label
    // back. It needs three lines instead of the two in the stacked cases, because the reading left
    // by the other symbol has to be voted out.
    EXPECT_EQ(DecodeEach(line(rows[1])).nLabels, 0u);
    EXPECT_EQ(DecodeEach(line(rows[1])).nLabels, 0u);
    EXPECT_EQ(DecodeEach(line(rows[0])).nLabels, 0u);  // count back to 0 where they differ
    EXPECT_EQ(DecodeEach(line(rows[0])).nLabels, 0u);  // now the primary, count 1
    const Decoded d = DecodeEach(line(rows[0]));
    EXPECT_EQ(d.data, "]e0" + Gtin("0012345678905"));
}

TEST_F(RssTest, LinkedRss14AndLimitedAreWithheld) {
    for (int symbology : {BARCODE_DBAR_OMN_CC, BARCODE_DBAR_LTD_CC}) {
        const auto s = ZintMake(symbology, "[10]ABC123", 1, "0012345678905");
        const auto rows = DataRows(*s);
        ASSERT_FALSE(rows.empty());
        // The linear part lies below the 2D part, so it is the last row. It is decoded alone and
        // must still be withheld, since the link is marked in the linear row itself.
        const Decoded d = DecodeEach(scanline::MakeLine(rows.back(), {}));
        EXPECT_EQ(d.nLabels, 0u) << symbology;
        // The same symbol without its composite reads.
        const auto plain = ZintMake(symbology == BARCODE_DBAR_OMN_CC ? BARCODE_DBAR_OMN : BARCODE_DBAR_LTD,
                                    "0012345678905");
        EXPECT_EQ(DecodeEach(scanline::MakeLine(DataRows(*plain)[0], {})).data, "]e0" + Gtin("0012345678905"));
    }
}

// --- RSS Limited -----------------------------------------------------------

TEST_F(RssTest, LimitedCorpusCoversEveryGroupAndCheckValue) {
    std::vector<std::uint64_t> values{0, 1999999999999ull};
    for (std::size_t g = 0; g < rss::kLimitedGroups.size(); ++g) {
        const auto& right = rss::kLimitedGroups[g];
        const auto& left = rss::kLimitedGroups[g % 3];
        // Limited values are left * 2013571 + right, and the symbol holds nothing above
        // 1999999999999. The remainder is taken before the multiplication and keeps the left part
        // below 993000, so the result stays below 1999476003000 whatever the right part is.
        values.push_back((left.base + left.count / 2) % 993000 * 2013571ull + right.base + right.count - 1);
        values.push_back(static_cast<std::uint64_t>(left.base) * 2013571ull + right.base);
    }
    // The fixed seed yields the same values on each run, so the coverage checks at the end cannot
    // pass one time and fail the next.
    std::mt19937_64 gen(7);
    std::vector<bool> checks(89, false), groups(7, false);
    while (values.size() < 400) values.push_back(gen() % 2000000000000ull);
    for (std::uint64_t v : values) {
        const std::string digits = Digits13(v);
        SCOPED_TRACE(digits);
        const auto rows = DataRows(*ZintMake(BARCODE_DBAR_LTD, digits));
        ASSERT_EQ(rows.size(), 1u);
        for (bool reversed : {false, true}) {
            LineOptions o;
            o.reversed = reversed;
            const Decoded d = DecodeEach(scanline::MakeLine(rows[0], o));
            EXPECT_EQ(d.symbology, kSymRssLimited);
            EXPECT_EQ(d.data, "]e0" + Gtin(digits));
        }
        // Recomputes the check value from the drawn widths. Run 0 is the guard bar, runs 1 to 14
        // are the left character, 15 to 28 the check character and 29 to 42 the right one. The two
        // data characters take the powers of 3 from 0 to 27, modulo 89.
        unsigned sum = 0;
        for (int i = 0; i < 14; ++i)
            sum += rss::PowerOf3(static_cast<unsigned>(i), 89) * static_cast<unsigned>(rows[0][1 + i]) +
                   rss::PowerOf3(static_cast<unsigned>(14 + i), 89) * static_cast<unsigned>(rows[0][29 + i]);
        checks[sum % 89] = true;
        for (std::uint64_t ch : {v / 2013571, v % 2013571}) {
            const int g = GroupOf(rss::kLimitedGroups.data(), 7, ch);
            ASSERT_GE(g, 0);
            groups[static_cast<std::size_t>(g)] = true;
        }
    }
    EXPECT_EQ(std::count(groups.begin(), groups.end(), true), 7);
    // Reports each check value that the corpus missed by number, where a total would only tell
    // that some are missing.
    for (int i = 0; i < 89; ++i) EXPECT_TRUE(checks[static_cast<std::size_t>(i)]) << "check value " << i;
}

TEST_F(RssTest, LimitedUnderScanFlaws) {
    ExpectFlawedScansDecode(DataRows(*ZintMake(BARCODE_DBAR_LTD, "1501234567890"))[0], kSymRssLimited,
                      "]e0" + Gtin("1501234567890"));
}

// --- RSS Expanded ----------------------------------------------------------

struct ExpCase {
    const char* name;
    std::string data;      // zint input
    std::string expected;  // element string
};

// The group separator 0x1d appears only after a variable-length field that another field follows,
// as in iso646. There the literal is split because "\x1d21" would read the digits 2 and 1 as part
// of the hex escape.
const ExpCase kExpCases[] = {
    {"ai01_alphanumeric", "[01]00012345678905[10]ABC123", "010001234567890510ABC123"},
    {"ai01_only", "[01]98898765432106", "0198898765432106"},
    {"weight_3103", "[01]90012345678908[3103]001750", "01900123456789083103001750"},
    {"weight_3202", "[01]90012345678908[3202]001750", "01900123456789083202001750"},
    {"weight_3203_over_9999", "[01]90012345678908[3203]002345", "01900123456789083203002345"},
    {"price_392x", "[01]90012345678908[3922]795", "01900123456789083922795"},
    {"price_393x", "[01]90012345678908[3932]978795", "01900123456789083932978795"},
    {"weight_and_date", "[01]98898765432106[3202]012345[15]991231", "0198898765432106320201234515991231"},
    {"weight_no_date", "[01]90012345678908[3102]012345", "01900123456789083102012345"},
    {"iso646", "[10]abc-def![21]Hello", "10abc-def!\x1d" "21Hello"},
    {"trailing_fnc1_removed", "[10]123", "10123"},
    {"numeric_then_alpha", "[21]12345*ABC./", "2112345*ABC./"},
    {"long", "[01]90012345678908[10]ABCDEFGHIJKLMNOPQ", "019001234567890810ABCDEFGHIJKLMNOPQ"},
};

class RssExpandedTest : public RssTest, public ::testing::WithParamInterface<ExpCase> {};

TEST_P(RssExpandedTest, OneLineEitherWay) {
    const ExpCase& c = GetParam();
    const auto rows = DataRows(*ZintMake(BARCODE_DBAR_EXP, c.data));
    ASSERT_EQ(rows.size(), 1u);
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.reversed = reversed;
        const Decoded d = DecodeEach(scanline::MakeLine(rows[0], o));
        EXPECT_EQ(d.symbology, kSymRssExpanded);
        EXPECT_EQ(d.data, "]e0" + c.expected) << (reversed ? "reversed" : "forward");
    }
}

TEST_P(RssExpandedTest, StackedRowsInAnyOrder) {
    const ExpCase& c = GetParam();
    // Two and three pairs a row: rows of three pairs start at odd pairs.
    for (int columns : {2, 3}) {
        const auto rows = DataRows(*ZintMake(BARCODE_DBAR_EXPSTK, c.data, columns));
        // Short data fits into one row, which OneLineEitherWay already covers.
        if (rows.size() < 2) continue;
        for (bool backwards : {false, true}) {
            // Otherwise the rows kept from the pass before could complete the symbol early and
            // break the check that no label comes before the last row.
            ResetMultiScanState();
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::size_t row = backwards ? rows.size() - 1 - i : i;
                LineOptions o;
                // Alternates the direction from row to row and swaps it for the second pass: going
                // down, row 0 is forward and row 1 reversed; going up, row 0 is reversed and row 1
                // forward.
                o.reversed = (row % 2 == 1) != backwards;
                const Decoded d = DecodeEach(scanline::MakeLine(rows[row], o));
                if (i + 1 < rows.size()) {
                    EXPECT_EQ(d.nLabels, 0u) << columns << " columns, row " << row;
                } else {
                    EXPECT_EQ(d.symbology, kSymRssExpanded);
                    EXPECT_EQ(d.data, "]e0" + c.expected) << columns << " columns";
                }
            }
        }
    }
}

// Random element strings: every character group occurs, each decodes.
TEST_F(RssTest, ExpandedCorpusCoversEveryGroup) {
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz*,-./!%&()+:;<=>?_";
    std::mt19937 gen(11);
    std::vector<bool> groups(5, false);
    for (int i = 0; i < 150; ++i) {
        std::string value;
        // Lengths run from 1 to 20, the most that application identifier 10 may hold.
        const int length = 1 + static_cast<int>(gen() % 20);
        for (int k = 0; k < length; ++k) value += alphabet[gen() % alphabet.size()];
        const std::string data = "[10]" + value;
        SCOPED_TRACE(data);
        const auto rows = DataRows(*ZintMake(BARCODE_DBAR_EXP, data));
        ASSERT_EQ(rows.size(), 1u);
        const Decoded d = DecodeEach(scanline::MakeLine(rows[0], {}));
        EXPECT_EQ(d.data, "]e010" + value);
        // Characters before a finder run left to right, those after it
        // right to left; the odd elements of a character select its group.
        const ModuleRuns& r = rows[0];
        // Run 0 is the guard bar. After it the pattern repeats every 21 runs: a character of 8, a
        // finder of 5, a character of 8. With at = 1 the characters start at runs 1 and 14, and
        // the next pair starts at 22.
        for (std::size_t at = 1; at + 8 < r.size(); at += 21) {
            for (std::size_t first : {at, at + 13}) {
                // The last finder may have no character after it.
                if (first + 8 >= r.size()) continue;
                int odd = 0;
                // Elements 0, 2, 4, 6 are the odd ones. In a mirrored character they are found at
                // offsets 7, 5, 3, 1.
                for (int e = 0; e < 8; e += 2) odd += r[first + (first == at ? e : 7 - e)];
                // An odd sum of 12 is group 0, 10 is group 1, and so on down to 4, which is group
                // 4. The range test keeps the index within the five flags.
                if (odd % 2 == 0 && odd >= 4 && odd <= 12) groups[static_cast<std::size_t>((12 - odd) / 2)] = true;
            }
        }
    }
    EXPECT_EQ(std::count(groups.begin(), groups.end(), true), 5);
}

TEST_F(RssTest, LinkedExpandedIsWithheld) {
    const auto rows = DataRows(*ZintMake(BARCODE_DBAR_EXP_CC, "[10]ABC123", 0, "[01]00012345678905"));
    ASSERT_FALSE(rows.empty());
    // As with the other linked symbols, the last row is the linear one and must give no label by
    // itself.
    EXPECT_EQ(DecodeEach(scanline::MakeLine(rows.back(), {})).nLabels, 0u);
}

INSTANTIATE_TEST_SUITE_P(Data, RssExpandedTest, ::testing::ValuesIn(kExpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Misreads ----------------------------------------------------------

TEST_F(RssTest, RandomAndCutLinesGiveNoMisread) {
    // Nothing is reset between the seeds, so characters picked up from different random lines must
    // not join into a label either.
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        const Decoded d = DecodeEach(scanline::RandomLine(seed, 30 + seed % 90, 1 + seed % 60));
        EXPECT_EQ(d.nLabels, 0u) << "seed " << seed << ": " << d.data;
    }
    // Extreme widths overflow nothing.
    for (std::uint16_t wide : {std::uint16_t{65534}, std::uint16_t{1}}) {
        // The first round has one width of 65534 and two of 1 in each three, the second round the
        // reverse. Two wide neighbours add up to 131068, more than 16 bits can hold.
        std::vector<std::uint16_t> line(120);
        for (std::size_t i = 0; i < line.size(); ++i) line[i] = i % 3 == 0 ? wide : static_cast<std::uint16_t>(65535 - wide);
        EXPECT_EQ(DecodeEach(line).nLabels, 0u);
    }
    struct Cut {
        int symbology;
        std::string data;
        std::string expected;
    };
    const Cut cuts[] = {{BARCODE_DBAR_OMN, "2001234567890", "]e0" + Gtin("2001234567890")},
                        {BARCODE_DBAR_LTD, "1501234567890", "]e0" + Gtin("1501234567890")},
                        {BARCODE_DBAR_EXP, "[01]98898765432106[3202]012345[15]991231",
                         "]e00198898765432106320201234515991231"}};
    for (const Cut& c : cuts) {
        const auto line = scanline::MakeLine(DataRows(*ZintMake(c.symbology, c.data))[0], {});
        // Slides windows of 10, 15, 20 and more elements over the line, starting at each third
        // element.
        for (std::size_t first = 0; first < line.size(); first += 3) {
            for (std::size_t count = 10; first + count <= line.size(); count += 5) {
                const Decoded d = DecodeEach(scanline::PartialLine(line, first, count));
                // A window may still hold the whole symbol, or pieces that join with earlier ones,
                // so a label is allowed. It fails only if its data is wrong.
                if (d.nLabels) {
                    EXPECT_EQ(d.data, c.expected) << first << "+" << count;
                }
            }
        }
        // Keeps pieces of this symbol from meeting those of the next one.
        ResetMultiScanState();
    }
}

// --- Setup --------------------------------------------------------------

TEST_F(RssTest, IdentifierStringsAndEnableFlags) {
    // Replaces the AIM prefix "]e0", which is the same for all three families, by one that tells
    // them apart: C3, C4 and C5 below.
    SetBlockWord(BlockId::MsgFmt, 0, 1);  // identifier strings
    const auto omni = scanline::MakeLine(DataRows(*ZintMake(BARCODE_DBAR_OMN, "0012345678905"))[0], {});
    const auto ltd = scanline::MakeLine(DataRows(*ZintMake(BARCODE_DBAR_LTD, "0012345678905"))[0], {});
    EXPECT_EQ(DecodeEach(omni).data, "C3" + Gtin("0012345678905"));
    EXPECT_EQ(DecodeEach(ltd).data, "C4" + Gtin("0012345678905"));
    const auto exp = scanline::MakeLine(DataRows(*ZintMake(BARCODE_DBAR_EXP, "[01]00012345678905"))[0], {});
    EXPECT_EQ(DecodeEach(exp).data, "C50100012345678905");
    // The flags are replaced, not added to, so the RSS-14 line that decoded above must now give
    // nothing while Limited still reads.
    Enable(kLimited);
    EXPECT_EQ(DecodeEach(omni).nLabels, 0u);
    EXPECT_EQ(DecodeEach(ltd).symbology, kSymRssLimited);
    Enable(kRss14);
    EXPECT_EQ(DecodeEach(ltd).nLabels, 0u);
}

// --- zbarimg as a peer -----------------------------------------------------

std::string ZbarReads(int symbology, const std::string& data) {
    // The process id keeps test processes that run at the same time from writing to the same
    // image.
    const auto dir = std::filesystem::temp_directory_path() / ("rss_zbar_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto png = dir / "symbol.png";
    // ZintMake cannot be used here, because it encodes at once, while the scale and the output
    // file must be set before zint draws. The .png ending selects the image format.
    ZintPtr s(ZBarcode_Create());
    s->symbology = symbology;
    if (symbology == BARCODE_DBAR_EXP || symbology == BARCODE_DBAR_EXPSTK) s->input_mode = GS1_MODE;
    s->scale = 3;
    std::snprintf(s->outfile, sizeof s->outfile, "%s", png.c_str());
    if (ZBarcode_Encode_and_Print(s.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<int>(data.size()), 0) >= ZINT_ERROR)
        return {};
    // --raw leaves out the symbology name and -q the statistics, so the output is the data. The
    // image must exist until zbarimg has finished, hence the removal afterwards.
    const std::string out = PeerOutput("zbarimg -q --raw " + png.string());
    std::filesystem::remove_all(dir);
    return out;
}

TEST_F(RssTest, ZbarimgAgreesOnRenderedSymbols) {
    TVR_REQUIRE_PROGRAMS("zbarimg");
    // Whole strings are compared below, so the message format word is set to 0 before decoding.
    SetBlockWord(BlockId::MsgFmt, 0, 0);
    struct Case {
        int symbology;
        std::string data;
    };
    // Counts the symbols that zbarimg could read. Unread ones are skipped, so without the final
    // check the test would pass with nothing compared.
    int agreed = 0;
    for (const Case& c : {Case{BARCODE_DBAR_OMN, "2001234567890"}, Case{BARCODE_DBAR_OMN, "0000000000017"},
                          Case{BARCODE_DBAR_LTD, "1501234567890"}}) {
        const std::string zbar = ZbarReads(c.symbology, c.data);
        const Decoded d = DecodeEach(scanline::MakeLine(DataRows(*ZintMake(c.symbology, c.data))[0], {}));
        if (zbar.empty()) continue;  // zbar does not read every DataBar form
        ++agreed;
        EXPECT_EQ(d.data, zbar);
    }
    EXPECT_GT(agreed, 0);
}

}  // namespace
}  // namespace qdx::testing
