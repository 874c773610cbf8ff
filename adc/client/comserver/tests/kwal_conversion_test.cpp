// The KWAL conversion tables on their own: their layout, the documented
// conversions, the round trip set -> query -> set over every short text, and
// the refusals of bad parameters and bad N-strings.
#include "kwal_conversion.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tvrcom::kwal {
namespace {

struct Shape {
    char second;
    std::uint8_t header[4];
    std::size_t setLength;  // N-string length of a set
    std::size_t maxParam;   // the row's maxParamLength
};

const Shape kShapes[] = {
    {'A', {4, 10, 27, 22}, 14, 2}, {'B', {2, 4, 10, 10}, 6, 3}, {'C', {4, 8, 45, 35}, 7, 3},
    {'D', {4, 6, 12, 9}, 8, 2},    {'E', {2, 8, 18, 18}, 14, 7}, {'G', {2, 4, 3, 3}, 2, 1},
    {'H', {6, 10, 10, 10}, 10, 9}, {'I', {4, 4, 4, 3}, 2, 2},    {'N', {2, 4, 6, 6}, 3, 2},
};

const Table& table(char second) {
    const Table* t = tableFor(second);
    if (!t) throw std::runtime_error(std::string("no table C") + second);
    return *t;
}

TEST(KwalTables, HeadersAndSetLengths) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(std::string("C") + s.second);
        const Table& t = table(s.second);
        EXPECT_EQ(t.parameterRows, s.header[0]);
        EXPECT_EQ(t.nstringRows, s.header[1]);
        EXPECT_EQ(t.setRules, s.header[2]);
        EXPECT_EQ(t.queryRules, s.header[3]);
        EXPECT_EQ(t.grid.size(), (t.parameterRows + t.nstringRows) * t.columns());
        // "0" is accepted by every table except CI and CD, which need two
        // characters; all give an N-string of the table's set length.
        std::string ns;
        const std::string param = (s.second == 'I' || s.second == 'D') ? "00" : "0";
        ASSERT_EQ(toNString(t, param, ns), Result::ok);
        EXPECT_EQ(ns.size(), s.setLength);
    }
    EXPECT_EQ(tableFor('F'), nullptr);
    EXPECT_EQ(tableFor('Y'), nullptr);
    EXPECT_EQ(tableFor('\0'), nullptr);
}

// The "CB" grid cell by cell, written out from the rules as listed.
TEST(KwalTables, GridOfCBCellByCell) {
    constexpr std::uint8_t E = kEndOfPairs;
    const std::vector<std::vector<std::uint8_t>> rows = {
        {1, 1, 1, 1, 1, 2, 2, 3, 3, 3},
        {'0', '1', '2', '3', '4', '0', '1', '0', '1', '2'},
        {1, 1, 1, 1, 1, 6, 6, 2, 2, 2},
        {'0', '1', '1', '1', '1', '0', '1', '0', '1', '2'},
        {E, 5, 5, 5, 5, E, E, E, E, E},
        {E, '0', '1', '4', '5', E, E, E, E, E},
    };
    const Table& t = table('B');
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            EXPECT_EQ(t.cell(r, c), rows[r][c]) << "row " << r << " column " << c;
}

// Spot cells of the generated parts: CA's pair rules and absent columns,
// CC's 32 pair rules and its set-only tail.
TEST(KwalTables, GeneratedColumns) {
    const Table& ca = table('A');
    // Column 16 is the pair 32: P1=3 P2=2 : N1=1 N5=0 N6=3 N7=2 N14=1.
    const std::uint8_t col16[] = {1, '3', 2, '2', 1, '1', 5, '0', 6, '3', 7, '2', 14, '1'};
    for (std::size_t r = 0; r < 14; ++r) EXPECT_EQ(ca.cell(r, 16), col16[r]) << r;
    // Column 26: (set) P1=8 P2 absent.
    EXPECT_EQ(ca.cell(0, 26), 1);
    EXPECT_EQ(ca.cell(1, 26), '8');
    EXPECT_EQ(ca.cell(2, 26), 2);
    EXPECT_EQ(ca.cell(3, 26), kAbsentChar);
    const Table& cc = table('C');
    // Column 3 is the pair 01, column 34 the pair 32, column 44 the last set rule.
    EXPECT_EQ(cc.cell(1, 3), '0');
    EXPECT_EQ(cc.cell(3, 3), '1');
    EXPECT_EQ(cc.cell(1, 34), '3');
    EXPECT_EQ(cc.cell(3, 34), '2');
    EXPECT_EQ(cc.cell(1, 44), '0');
    EXPECT_EQ(cc.cell(3, 44), kAbsentChar);
    EXPECT_EQ(cc.cell(4, 44), 1);
    EXPECT_EQ(cc.cell(5, 44), '0');
    EXPECT_EQ(cc.cell(6, 44), kEndOfPairs);
}

struct SetCase {
    char second;
    std::string param;
    Result result;
    std::string nstring;
};

TEST(KwalConversion, Sets) {
    const SetCase cases[] = {
        {'A', "0", Result::ok, "0NNNNNNNNNNNNN"},
        {'A', "00", Result::ok, "0NNNNNNNNNNNNN"},
        {'A', "02", Result::ok, "1NNN002NNNNNN1"},
        {'A', "4", Result::ok, "1NNN004NNNNNN1"},
        {'A', "32", Result::ok, "1NNN032NNNNNN1"},
        {'A', "99", Result::ok, "1N11NNNNNNNNN0"},
        {'A', "5", Result::unusedParameter, ""},
        {'A', "021", Result::unusedParameter, ""},
        {'A', "03", Result::unusedParameter, ""},
        {'A', "", Result::noParameter, ""},
        {'H', "801", Result::ok, "10N12NNNN0"},
        {'H', "8", Result::ok, "10N1NNNNNN"},
        {'H', "8011", Result::unusedParameter, ""},
        {'E', "1", Result::ok, "1NN1NNNNNNNNNN"},
        {'E', "0101111", Result::ok, "01001001111111"},
        {'E', "2x", Result::unusedParameter, ""},
        {'B', "2", Result::ok, "1NNN1N"},
        {'B', "312", Result::ok, "12NN41"},
        {'C', "105", Result::ok, "11NN005"},
        {'C', "10", Result::ok, "01NNNNN"},
        {'C', "133", Result::unusedParameter, ""},
        {'D', "0", Result::ok, "0NNNNNNN"},
        {'D', "32", Result::ok, "12NNNNN2"},
        {'D', "13", Result::unusedParameter, ""},
        {'I', "0", Result::ok, "0N"},
        {'I', "31", Result::ok, "10"},
        {'I', "3", Result::unusedParameter, ""},
        {'N', "21", Result::ok, "111"},
        {'G', "2", Result::ok, "12"},
        {'G', std::string(41, '0'), Result::unusedParameter, ""},
        {'G', std::string("\0", 1), Result::unusedParameter, ""},
        {'G', "\xff", Result::unusedParameter, ""},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(std::string("C") + c.second + c.param);
        std::string ns = "untouched";
        EXPECT_EQ(toNString(table(c.second), c.param, ns), c.result);
        if (c.result == Result::ok) EXPECT_EQ(ns, c.nstring);
        else EXPECT_EQ(ns, "untouched");
    }
}

struct QueryCase {
    char second;
    std::string nstring;
    Result result;
    std::string param;
};

TEST(KwalConversion, Queries) {
    const QueryCase cases[] = {
        {'A', "1NNN002NNNNNN1", Result::ok, "02"},
        {'A', "0NNNNNNNNNNNNN", Result::ok, "00"},
        {'A', "0", Result::ok, "00"},
        {'B', "1NNN1N", Result::ok, "2"},
        {'B', "1NNN1N1", Result::ok, "2"},
        {'H', "10N12NNNN0", Result::ok, "801"},
        // Characters for parameter positions 1 and 3 but not 2.
        {'B', "11NN4N", Result::invalidOrIncomplete, ""},
        {'B', "N1NNNN", Result::invalidOrIncomplete, ""},
        {'A', "", Result::emptyValue, ""},
        {'A', "NNNNNNNNNNNNNN", Result::onlyNoChange, ""},
        {'A', "1NNN003NNNNNN1", Result::invalidOrIncomplete, ""},
        {'A', "\xfe\xff\x00", Result::invalidOrIncomplete, ""},
        {'A', "1NN", Result::invalidOrIncomplete, ""},
        {'E', std::string(60, '1'), Result::ok, "1112111"},
        {'C', "x", Result::invalidOrIncomplete, ""},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(std::string("C") + c.second + " " + c.nstring);
        std::string param = "untouched";
        EXPECT_EQ(fromNString(table(c.second), c.nstring, param), c.result);
        if (c.result == Result::ok) EXPECT_EQ(param, c.param);
        else EXPECT_EQ(param, "untouched");
    }
}

// Every text over the characters a table tests (and one it never tests) of
// up to one character more than its highest tested position: an accepted
// text round-trips to the same N-string; a refused one leaves the output.
TEST(KwalConversion, RoundTripEveryShortText) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(std::string("C") + s.second);
        const Table& t = table(s.second);
        std::set<char> alphabet = {'x'};
        std::size_t highest = 0;
        for (std::size_t c = 0; c < t.setRules; ++c)
            for (std::size_t r = 0; r + 1 < t.parameterRows; r += 2) {
                if (t.cell(r, c) == kEndOfPairs) break;
                highest = std::max<std::size_t>(highest, t.cell(r, c));
                if (t.cell(r + 1, c) != kAbsentChar) alphabet.insert(static_cast<char>(t.cell(r + 1, c)));
            }
        const std::string letters(alphabet.begin(), alphabet.end());
        const std::size_t longest = std::min(s.maxParam, highest + 1);
        std::size_t accepted = 0;
        std::vector<std::size_t> digits;
        for (std::size_t length = 1; length <= longest; ++length) {
            digits.assign(length, 0);
            for (;;) {
                std::string param;
                for (std::size_t d : digits) param += letters[d];
                std::string ns = "untouched";
                const Result set = toNString(t, param, ns);
                if (set == Result::ok) {
                    ++accepted;
                    std::string answer;
                    ASSERT_EQ(fromNString(t, ns, answer), Result::ok) << param << " -> " << ns;
                    std::string again;
                    ASSERT_EQ(toNString(t, answer, again), Result::ok) << param << " -> " << answer;
                    EXPECT_EQ(again, ns) << param << " answered " << answer;
                } else {
                    EXPECT_EQ(set, Result::unusedParameter) << param;
                    EXPECT_EQ(ns, "untouched");
                }
                std::size_t i = 0;
                while (i < length && ++digits[i] == letters.size()) digits[i++] = 0;
                if (i == length) break;
            }
        }
        EXPECT_GT(accepted, 0u);
    }
}

// A table whose condition side has more rows than the conversion takes.
TEST(KwalConversion, TooManyInputRows) {
    std::vector<std::uint8_t> grid((22 + 2) * 1, kEndOfPairs);
    const Table wide{22, 2, 1, 1, grid};
    std::string out = "untouched";
    EXPECT_EQ(toNString(wide, "0", out), Result::tooManyInputRows);
    const Table tall{2, 22, 1, 1, grid};
    EXPECT_EQ(fromNString(tall, "0", out), Result::tooManyInputRows);
    EXPECT_EQ(out, "untouched");
    // A grid shorter than its header says is refused, not read past.
    const Table shortGrid{4, 10, 27, 22, std::span<const std::uint8_t>(grid.data(), 3)};
    EXPECT_EQ(toNString(shortGrid, "0", out), Result::tooManyInputRows);
}

}  // namespace
}  // namespace tvrcom::kwal
