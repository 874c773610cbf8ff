// Code 93 from zint symbols (published and full-ASCII) and from the small
// test encoder (check forms modulo 53, the error-correcting form and the
// data modes), in both directions under scan flaws; partial and random
// lines give no label.
#include "code93_reference_encoder.h"
#include "engine/linear_core.h"
#include "linear/code93.h"
#include "symbol_scans.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"

#include <zint.h>

#include <gtest/gtest.h>

namespace qdx::testing {
namespace {

// Common ground for the Code 93 tests: each starts with the flags word at 1, a minimum length of 0
// and AIM prefixes on, which is why expected texts begin with "]G". Derived fixtures add either a
// case parameter or the blotted lines of Code93JoinTest.
class Code93Test : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
        Configure(0);
    }
    // May be called again in the middle of a test to change the minimum length. The reset follows
    // both writes, so keep it last when adding another setting.
    static void Configure(std::uint8_t minLength) {
        SetBlockWord(BlockId::Code93, code93::kFlags, 1);
        SetBlockByte(BlockId::Code93, code93::kMinLength, minLength);
        ResetDecoders();
    }
};

// The name becomes part of the test name, data is what zint encodes, and expected is the whole
// label with its AIM identifier.
struct ZintCase {
    const char* name;
    std::string data;
    std::string expected;
};

class Code93ZintTest : public Code93Test, public ::testing::WithParamInterface<ZintCase> {};

TEST_P(Code93ZintTest, DecodesBothWaysUnderScanFlaws) {
    const ZintCase& c = GetParam();
    ExpectScansDecode(Zint(BARCODE_CODE93, c.data).runs, kSymCode93, c.expected);
}

TEST_P(Code93ZintTest, PartialScansGiveNoLabel) {
    ExpectPartialScansGiveNothing(Zint(BARCODE_CODE93, GetParam().data).runs);
}

// The full-ASCII case expects the lower case letters and the tab back as typed, so shift pairs
// must be resolved and not passed on as two characters. The long case carries 61 characters.
INSTANTIATE_TEST_SUITE_P(Symbols, Code93ZintTest,
                         ::testing::Values(ZintCase{"plain", "CODE 93", "]G0CODE 93"},
                                           ZintCase{"all_plain_chars", "0123456789-. $/+%ABCXYZ",
                                                    "]G00123456789-. $/+%ABCXYZ"},
                                           ZintCase{"short", "A1", "]G0A1"},
                                           ZintCase{"full_ascii", "Code93 a\tb!:@~", "]G0Code93 a\tb!:@~"},
                                           ZintCase{"long", std::string(60, 'Q') + "Z", "]G0" + std::string(60, 'Q') + "Z"}),
                         [](const auto& info) { return CaseName(info); });

// Symbols from the reference encoder, as the byte values the decoder's
// correction and interpretation take.
std::vector<std::uint8_t> ToBytes(const code93ref::Values& v) { return {v.begin(), v.end()}; }
code93ref::Values ToValues(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

std::vector<std::uint8_t> Values(const std::string& text) { return ToBytes(code93ref::Plain(text)); }

// Form 0 (54 .. 54), 1 (54 .. 53) and 3 (53 .. 53) with their two checks.
std::vector<std::uint8_t> CheckedSymbol(const std::vector<std::uint8_t>& data, unsigned form) {
    // The result is framed: start, data, two checks, stop. HELLO93 in form 0 is therefore 11
    // values, with the data at 1 to 7 and the checks at 8 and 9; the positions given to Corrupt
    // count the same way.
    return ToBytes(code93ref::SymbolValues(static_cast<code93ref::Form>(form), ToValues(data)));
}
// Form 2: the length indicator, the data and the six Reed-Solomon checks.
std::vector<std::uint8_t> CorrectingSymbol(const std::vector<std::uint8_t>& payload) {
    return ToBytes(code93ref::SymbolValues(code93ref::Form::ReedSolomon, ToValues(payload)));
}
scanline::ModuleRuns SymbolRuns(const std::vector<std::uint8_t>& values) { return code93ref::Runs(ToValues(values)); }

// An empty expected text means the symbol must be refused, so a case cannot ask for an empty
// label.
struct FormCase {
    const char* name;
    std::vector<std::uint8_t> values;  // whole symbol
    std::string expected;              // "" for no label
    std::uint32_t kind = kKindOrdinary;
};

std::vector<std::uint8_t> Corrupt(std::vector<std::uint8_t> v, std::vector<std::size_t> at) {
    // Adding 7 modulo 47 changes every symbol value and keeps the result below 47, so damage never
    // turns into a mode value, a start or a stop. For example 45 becomes 52 mod 47 = 5.
    for (std::size_t i : at) v[i] = static_cast<std::uint8_t>((v[i] + 7) % 47);
    return v;
}

std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Must stay above kFormCases: both are initialised before the tests run, in order of definition,
// and the table reads this one.
const auto kHello = Values("HELLO93");
// Some expected labels by hand. In numeric_mode 5, 17, 9 is 5*48*48 + 17*48 + 9 = 12345. In
// byte_pairs 0, 1, 22 is 1*43 + 22 = 65, sent as the two bytes 00 41. In shift_run 46, 0 opens a
// run of lower case that the digit 1 ends, so the 12 and 10 after it are capitals. Strings holding
// a zero byte need their explicit length, or they would stop at that byte. In form1_mod47_checks
// only the stop is changed: the first check stays 485 mod 47 = 15, while modulo 53 the same sum
// gives 8.
const std::vector<FormCase> kFormCases{
    {"form0", CheckedSymbol(kHello, 0), "]G0HELLO93"},
    {"form0_wrong_k", Corrupt(CheckedSymbol(kHello, 0), {8}), ""},
    {"form1_mod53", CheckedSymbol(kHello, 1), "]G1HELLO93"},
    {"form1_mod47_checks", [] { auto v = CheckedSymbol(kHello, 0); v.back() = 53; return v; }(), ""},
    {"form3_addend", CheckedSymbol(kHello, 3), "]GP(43)HELLO93"},
    {"form3_without_addend", [] { auto v = CheckedSymbol(kHello, 1); v.front() = 53; return v; }(), ""},
    {"form1_trailing_mode_value", CheckedSymbol(Cat(kHello, {51}), 1), "]GP(51)HELLO93"},
    {"form2", CorrectingSymbol(kHello), "]G1HELLO93"},
    {"form2_one_error", Corrupt(CorrectingSymbol(kHello), {5}), "]G1HELLO93"},
    {"form2_two_errors", Corrupt(CorrectingSymbol(kHello), {2, 9}), "]G1HELLO93"},
    {"form2_three_errors", Corrupt(CorrectingSymbol(kHello), {2, 6, 9}), ""},
    {"shift_pairs", CheckedSymbol({46, 10, 46, 11, 43, 12, 45, 35}, 0), "]G0ab\x03:"},
    {"invalid_shift_pair", CheckedSymbol({45, 25, 10}, 0), ""},
    {"shift_run", CheckedSymbol({46, 0, 10, 11, 1, 12, 10}, 0), "]G0ab1CA"},
    {"numeric_mode", CheckedSymbol({48, 5, 17, 9, 48, 10}, 1), "]G112345A"},
    {"numeric_too_short", CheckedSymbol({48, 1, 2, 48, 10}, 1), "]G112A"},
    {"byte_four_digits", CheckedSymbol({49, 36, 33, 17}, 1), "]G12464"},
    {"byte_two_digits", CheckedSymbol({49, 41, 18, 15}, 1), "]G162"},
    {"byte_pairs", CheckedSymbol({49, 0, 1, 22, 0, 1, 23, 49, 10}, 1), std::string("]G1\0A\0BA", 8)},
    {"eci_doubles_backslash", CheckedSymbol({47, 12, 49, 43, 44, 49, 10}, 1), "]G3\\000012\\\\A"},
    {"wide_mode", CheckedSymbol({50, 0, 1, 22, 10}, 1), std::string("]G5\0A\0\xC1", 7), kKindWide},
    {"fnc1_first", CheckedSymbol({51, 1, 0}, 1), "]GH10"},
    {"structured_append", CheckedSymbol({52, 4, 7, 10, 11}, 1), "]G2020307AB"},
};

class Code93FormTest : public Code93Test, public ::testing::WithParamInterface<FormCase> {};

TEST_P(Code93FormTest, DecodesBothWays) {
    const FormCase& c = GetParam();
    const auto runs = SymbolRuns(c.values);
    for (bool reversed : {false, true}) {
        for (double jitter : {0.0, 0.1}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            o.jitter = jitter;
            o.moduleWidth = 10;
            const Decoded d = DecodeEach(scanline::MakeLine(runs, o));
            // A refused symbol has no symbology, text or kind to compare, but the loop goes on so
            // that all four combinations of direction and jitter are tried.
            if (c.expected.empty()) {
                EXPECT_EQ(d.status, 0u) << d.data;
                continue;
            }
            ASSERT_EQ(d.status, 1u) << (reversed ? "reversed" : "forward");
            EXPECT_EQ(d.symbology, kSymCode93);
            EXPECT_EQ(d.data, c.expected);
            EXPECT_EQ(d.kind, c.kind);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Code93FormTest, ::testing::ValuesIn(kFormCases),
                         [](const auto& info) { return CaseName(info); });

// The length counts data characters only. The nine letters make 13 values with start, checks and
// stop, yet a minimum of 10 refuses them and 9 accepts them.
TEST_F(Code93Test, MinimumLengthRefusesShorterLabels) {
    const auto runs = Zint(BARCODE_CODE93, "ABCDEFGHI").runs;
    Configure(10);
    EXPECT_EQ(DecodeEach(scanline::MakeLine(runs, {})).status, 0u);
    Configure(9);
    EXPECT_EQ(DecodeEach(scanline::MakeLine(runs, {})).data, "]G0ABCDEFGHI");
    Configure(0);
    EXPECT_EQ(DecodeEach(scanline::MakeLine(Zint(BARCODE_CODE93, "A").runs, {})).data, "]G0A");
}

// Up to 255 values fit a symbol, the character buffer holds 149 characters.
TEST_F(Code93Test, LabelsLongerThanTheCharacterBufferAreRefused) {
    // 149 is the last length that fits and 150 the first that does not. Even 200 data values make
    // a symbol of only 204, below the limit of 255, so the refusal comes from the character
    // buffer.
    for (const std::size_t n : {140u, 149u, 150u, 200u}) {
        const std::vector<std::uint8_t> data(n, 10);
        const Decoded d = DecodeLine(scanline::MakeLine(SymbolRuns(CheckedSymbol(data, 0)), {.moduleWidth = 4}), 1024);
        if (n <= 149) {
            EXPECT_EQ(d.data, "]G0" + std::string(n, 'A')) << n;
        } else {
            EXPECT_EQ(d.status, 0u) << n;
        }
    }
}

// Every complete read leaves its values, as read, on the debug output.
TEST_F(Code93Test, CompleteReadTracesItsValues) {
    // The traced values can be checked by hand: the data 10, 11 gives the first check 11*1 + 10*2
    // = 31 (1F) and the second 31*1 + 11*2 + 10*3 = 83, modulo 47 = 36 (24). The count of 6 takes
    // in start, checks and stop (36 is 54 in hexadecimal).
    const auto runs = SymbolRuns(CheckedSymbol({10, 11}, 0));
    for (const bool reversed : {false, true}) {
        // A new capture for each direction, so that the trace of the first cannot satisfy the
        // search in the second.
        tvr::plat::DebugCapture capture;
        ASSERT_EQ(DecodeEach(scanline::MakeLine(runs, {.reversed = reversed})).data, "]G0AB");
        // Passes read from the line end: the start comes first when the
        // symbol lies reversed.
        const std::u16string expected = reversed ? u"Taille: 06,  36 0A 0B 1F 24 36 \r\n" : u"Taille: 06,  36 24 1F 0B 0A 36 \r\n";
        EXPECT_NE(capture.text().find(expected), std::u16string::npos) << tvr::str::toUtf8(capture.text());
    }
}

TEST_F(Code93Test, RandomLinesGiveNoLabel) {
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        const Decoded d = DecodeEach(scanline::RandomLine(seed, 40 + seed % 80, 1 + seed % 40));
        // Only the symbology is tested, not the status: a label from another decoder would not
        // fail here. The seed in the message tells which line to build again.
        EXPECT_NE(d.symbology, kSymCode93) << seed << ": " << d.data;
    }
}

TEST_F(Code93Test, CorrectorRefusesOverlongCodewords) {
    // An all-zero word satisfies any linear check equations, so only its length of 53 can be the
    // reason to refuse it.
    std::vector<std::uint8_t> c(53, 0);
    EXPECT_FALSE(Code93RsCorrect(c));
    // This word is short, but 60 lies outside 0 to 52, the residues modulo 53.
    std::vector<std::uint8_t> bad(10, 60);
    EXPECT_FALSE(Code93RsCorrect(bad));
}


// A symbol whose middle cannot be read is joined from the two parts read
// from its margins and completed by erasure correction.
class Code93JoinTest : public Code93Test {
protected:
    // Used both to draw the line and to size the blots; the two must agree for a blot to keep its
    // proportions.
    static constexpr double kModule = 10;
    // The element line of the symbol with the given characters (0 = start)
    // blotted out: one element far too wide for any pattern.
    static std::vector<std::uint16_t> Blotted(const std::vector<std::uint8_t>& values, const std::vector<int>& chars,
                                              bool reversed) {
        const auto runs = SymbolRuns(values);
        auto line = scanline::MakeLine(runs, {.moduleWidth = kModule, .reversed = reversed});
        // The six widths add up to 9 modules, the width of a Code 93 character, so the characters
        // after the blot stay nearly in place. At 10 units a module the narrow ones are cut from
        // 2.5 to 2 units.
        static constexpr double kBlot[6] = {4.5, 3.5, 0.25, 0.25, 0.25, 0.25};
        for (const int c : chars) {
            for (int k = 0; k < 6; ++k) {
                const std::size_t j = static_cast<std::size_t>(6 * c + k);
                // Element 0 of the line is the quiet zone. Forward, character 9 covers j = 54 to
                // 59 and so line elements 55 to 60; reversed, the symbol's first element is at
                // runs.size() and the index falls as j grows.
                const std::size_t at = reversed ? runs.size() - j : 1 + j;
                line[at] = static_cast<std::uint16_t>(kBlot[k] * kModule);
            }
        }
        return line;
    }
};

// Blotted characters are counted over the whole symbol, checks included, and not over the payload.
// With reads false, the line must give no label in either direction.
struct JoinCase {
    const char* name;
    std::string payload;
    std::vector<int> blotted;  // characters, 0 = start
    bool reads;
};

class Code93JoinCaseTest : public Code93JoinTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(Code93JoinCaseTest, MiddleRestoredFromBothMargins) {
    const JoinCase& c = GetParam();
    const auto symbol = CorrectingSymbol(Values(c.payload));
    for (const bool reversed : {false, true}) {
        const Decoded d = DecodeEach(Blotted(symbol, c.blotted, reversed));
        if (!c.reads) {
            EXPECT_EQ(d.status, 0u) << d.data << (reversed ? " reversed" : "");
            continue;
        }
        ASSERT_EQ(d.status, 1u) << (reversed ? "reversed" : "forward");
        EXPECT_EQ(d.symbology, kSymCode93);
        EXPECT_EQ(d.data, "]G1" + c.payload);
        // The label's limits are in line order even when the symbol lies reversed.
        EXPECT_LT(d.start, d.end);
    }
}

// What counts is the span that neither margin reaches. Blots at 7 and 10 also cut off the sound
// characters 8 and 9, making four erasures, which is still correctable; blots at 7 and 12 leave
// six and fail, as do five blots in a row.
INSTANTIATE_TEST_SUITE_P(
    Blots, Code93JoinCaseTest,
    ::testing::Values(JoinCase{"one_missing", "JOINED HALVES", {9}, true},
                      JoinCase{"four_missing", "JOINED HALVES", {8, 9, 10, 11}, true},
                      JoinCase{"four_missing_near_the_start", "JOINED HALVES", {4, 5, 6, 7}, true},
                      JoinCase{"unread_span_of_four", "JOINED HALVES", {7, 10}, true},
                      JoinCase{"unread_span_of_six", "JOINED HALVES", {7, 12}, false},
                      JoinCase{"five_missing", "JOINED HALVES", {7, 8, 9, 10, 11}, false},
                      JoinCase{"length_indicator_unread", "HALF 93", {5}, true},
                      JoinCase{"long", "A LONGER SYMBOL OF THIRTY SIX VALUES", {20, 21}, true}),
    [](const auto& info) { return CaseName(info); });

// The published form has no correction: a blotted character loses it.
TEST_F(Code93JoinTest, PublishedFormIsNotJoined) {
    const auto symbol = CheckedSymbol(Values("NOT JOINED"), 0);
    for (const bool reversed : {false, true}) {
        EXPECT_EQ(DecodeEach(Blotted(symbol, {6}, reversed)).status, 0u);
    }
}

// Halves of two symbols of one length do not make a label.
TEST_F(Code93JoinTest, MismatchingHalvesGiveNothing) {
    const auto a = CorrectingSymbol(Values("FIRST SYMBOL"));
    const auto b = CorrectingSymbol(Values("OTHER VALUES"));
    // The copy below needs lines of equal element count, or it would run past the end of mixed.
    // Equal length also means that the length cannot give the mismatch away.
    ASSERT_EQ(a.size(), b.size());
    for (const bool reversed : {false, true}) {
        const auto lineA = Blotted(a, {8, 9}, reversed);
        const auto lineB = Blotted(b, {8, 9}, reversed);
        // Each blotted line reads by itself, so the refusal below can only come from mixing the
        // two.
        ASSERT_EQ(DecodeEach(lineA).data, "]G1FIRST SYMBOL");
        ASSERT_EQ(DecodeEach(lineB).data, "]G1OTHER VALUES");
        auto mixed = lineA;
        const std::size_t half = mixed.size() / 2;
        std::copy(lineB.begin() + static_cast<long>(half), lineB.end(), mixed.begin() + static_cast<long>(half));
        const Decoded d = DecodeEach(mixed);
        EXPECT_EQ(d.status, 0u) << d.data;
    }
}

// A line that holds only the symbol's start side: the values after the
// length indicator tell how many are missing.
TEST_F(Code93JoinTest, OnePartCompletedByItsLength) {
    const auto symbol = CorrectingSymbol(Values("CUT AT THE END"));
    for (const bool reversed : {false, true}) {
        const auto line = scanline::MakeLine(SymbolRuns(symbol), {.moduleWidth = kModule, .reversed = reversed});
        // The quiet zone, all values but the last four and the stop, and two
        // elements more: four erasures. One value less is too few.
        const std::size_t kept = 1 + 6 * (symbol.size() - 5) + 2;
        // The shorter part loses one more character of six elements. That makes five erasures, one
        // over the bound.
        for (const std::size_t keep : {kept, kept - 6}) {
            // In a reversed line the start side lies at the end, so the part is taken from the
            // tail.
            const auto part = reversed ? scanline::PartialLine(line, line.size() - keep, keep)
                                       : scanline::PartialLine(line, 0, keep);
            const Decoded d = DecodeEach(part);
            if (keep == kept) {
                EXPECT_EQ(d.data, "]G1CUT AT THE END") << (reversed ? "reversed" : "forward");
            } else {
                EXPECT_EQ(d.status, 0u) << d.data << " " << d.symbology << (reversed ? " reversed" : "");
            }
        }
    }
}

// The table walks the edge of the rule that erasures plus twice the errors may be at most 4. Two
// erased and one wrong make 4 and correct; three erased and one wrong make 5 and must be refused.
TEST(Code93Correction, ErasuresAndErrorsWithinTheBound) {
    const auto symbol = CorrectingSymbol(Values("ERASE"));
    // Codeword: the first three and last three values between start and
    // stop, then the data.
    std::vector<std::uint8_t> word(symbol.begin() + 1, symbol.begin() + 4);
    word.insert(word.end(), symbol.end() - 4, symbol.end() - 1);
    word.insert(word.end(), symbol.begin() + 4, symbol.end() - 4);
    // Positions index the rearranged word, not the symbol: 0 to 2 are the values after the start,
    // 3 to 5 those before the stop, and 6 is symbol value 4.
    struct Damage {
        std::vector<std::size_t> erased, wrong;
        bool corrects;
    };
    const std::vector<Damage> table{
        {{}, {}, true},         {{3}, {}, true},           {{0, 5, 7, 9}, {}, true},
        {{1, 8}, {4}, true},    {{}, {2, 6}, true},        {{0, 1, 2, 3, 4}, {}, false},
        {{2, 4, 6}, {8}, false}, {{1, 9}, {3, 5}, false},
    };
    for (const Damage& t : table) {
        auto c = word;
        // Zero is only a placeholder, since the position is passed to the corrector. Wrong values
        // are changed without telling it; adding 11 modulo 53 always gives a different value.
        for (const std::size_t e : t.erased) c[e] = 0;
        for (const std::size_t e : t.wrong) c[e] = static_cast<std::uint8_t>((c[e] + 11) % 53);
        const bool ok = Code93RsCorrect(c, t.erased);
        EXPECT_EQ(ok, t.corrects) << t.erased.size() << " erased, " << t.wrong.size() << " wrong";
        // The whole word is compared, so the values at both ends must be restored as well as the
        // data. After a refusal the contents of c are left untested.
        if (ok && t.corrects) {
            EXPECT_EQ(c, word);
        }
    }
}

}  // namespace
}  // namespace qdx::testing
