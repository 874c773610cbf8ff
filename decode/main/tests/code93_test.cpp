// Code 93 from zint symbols (published and full-ASCII) and from the small
// test encoder (check forms modulo 53, the error-correcting form and the
// data modes), in both directions under scan flaws; partial and random
// lines give no label.
#include "code93_encoder.h"
#include "engine/linear_core.h"
#include "linear/code93.h"
#include "symbol_scans.h"

#include <zint.h>

#include <gtest/gtest.h>

namespace qdx::testing {
namespace {

class Code93Test : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
        Configure(0);
    }
    static void Configure(std::uint8_t minLength) {
        SetBlockWord(BlockId::Code93, code93::kFlags, 1);
        SetBlockByte(BlockId::Code93, code93::kMinLength, minLength);
        ResetDecoders();
    }
};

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

INSTANTIATE_TEST_SUITE_P(Symbols, Code93ZintTest,
                         ::testing::Values(ZintCase{"plain", "CODE 93", "]G0CODE 93"},
                                           ZintCase{"all_plain_chars", "0123456789-. $/+%ABCXYZ",
                                                    "]G00123456789-. $/+%ABCXYZ"},
                                           ZintCase{"short", "A1", "]G0A1"},
                                           ZintCase{"full_ascii", "Code93 a\tb!:@~", "]G0Code93 a\tb!:@~"},
                                           ZintCase{"long", std::string(60, 'Q') + "Z", "]G0" + std::string(60, 'Q') + "Z"}),
                         [](const auto& info) { return CaseName(info); });

std::vector<std::uint8_t> Values(const std::string& text) {
    std::vector<std::uint8_t> v;
    for (const char ch : text) {
        for (std::uint8_t i = 0; i < 43; ++i) {
            if (Code93CharOf(i) == ch) v.push_back(i);
        }
    }
    return v;
}

struct FormCase {
    const char* name;
    std::vector<std::uint8_t> values;  // whole symbol
    std::string expected;              // "" for no label
    std::uint32_t kind = kKindOrdinary;
};

std::vector<std::uint8_t> Corrupt(std::vector<std::uint8_t> v, std::vector<std::size_t> at) {
    for (std::size_t i : at) v[i] = static_cast<std::uint8_t>((v[i] + 7) % 47);
    return v;
}

std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const auto kHello = Values("HELLO93");
const std::vector<FormCase> kFormCases{
    {"form0", Code93CheckedSymbol(kHello, 0), "]G0HELLO93"},
    {"form0_wrong_k", Corrupt(Code93CheckedSymbol(kHello, 0), {8}), ""},
    {"form1_mod53", Code93CheckedSymbol(kHello, 1), "]G1HELLO93"},
    {"form1_mod47_checks", [] { auto v = Code93CheckedSymbol(kHello, 0); v.back() = 53; return v; }(), ""},
    {"form3_addend", Code93CheckedSymbol(kHello, 3), "]GP(43)HELLO93"},
    {"form3_without_addend", [] { auto v = Code93CheckedSymbol(kHello, 1); v.front() = 53; return v; }(), ""},
    {"form1_trailing_mode_value", Code93CheckedSymbol(Cat(kHello, {51}), 1), "]GP(51)HELLO93"},
    {"form2", Code93CorrectingSymbol(kHello), "]G1HELLO93"},
    {"form2_one_error", Corrupt(Code93CorrectingSymbol(kHello), {5}), "]G1HELLO93"},
    {"form2_two_errors", Corrupt(Code93CorrectingSymbol(kHello), {2, 9}), "]G1HELLO93"},
    {"form2_three_errors", Corrupt(Code93CorrectingSymbol(kHello), {2, 6, 9}), ""},
    {"shift_pairs", Code93CheckedSymbol({46, 10, 46, 11, 43, 12, 45, 35}, 0), "]G0ab\x03:"},
    {"invalid_shift_pair", Code93CheckedSymbol({45, 25, 10}, 0), ""},
    {"shift_run", Code93CheckedSymbol({46, 0, 10, 11, 1, 12, 10}, 0), "]G0ab1CA"},
    {"numeric_mode", Code93CheckedSymbol({48, 5, 17, 9, 48, 10}, 1), "]G112345A"},
    {"numeric_too_short", Code93CheckedSymbol({48, 1, 2, 48, 10}, 1), "]G112A"},
    {"byte_four_digits", Code93CheckedSymbol({49, 36, 33, 17}, 1), "]G12464"},
    {"byte_two_digits", Code93CheckedSymbol({49, 41, 18, 15}, 1), "]G162"},
    {"byte_pairs", Code93CheckedSymbol({49, 0, 1, 22, 0, 1, 23, 49, 10}, 1), std::string("]G1\0A\0BA", 8)},
    {"eci_doubles_backslash", Code93CheckedSymbol({47, 12, 49, 43, 44, 49, 10}, 1), "]G3\\000012\\\\A"},
    {"wide_mode", Code93CheckedSymbol({50, 0, 1, 22, 10}, 1), std::string("]G5\0A\0\xC1", 7), kKindWide},
    {"fnc1_first", Code93CheckedSymbol({51, 1, 0}, 1), "]GH10"},
    {"structured_append", Code93CheckedSymbol({52, 4, 7, 10, 11}, 1), "]G2020307AB"},
};

class Code93FormTest : public Code93Test, public ::testing::WithParamInterface<FormCase> {};

TEST_P(Code93FormTest, DecodesBothWays) {
    const FormCase& c = GetParam();
    const auto runs = Code93Runs(c.values);
    for (bool reversed : {false, true}) {
        for (double jitter : {0.0, 0.1}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            o.jitter = jitter;
            o.moduleWidth = 10;
            const Decoded d = DecodeEach(scanline::MakeLine(runs, o));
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
    for (const std::size_t n : {140u, 149u, 150u, 200u}) {
        const std::vector<std::uint8_t> data(n, 10);
        const Decoded d = DecodeLine(scanline::MakeLine(Code93Runs(Code93CheckedSymbol(data, 0)), {.moduleWidth = 4}), 1024);
        if (n <= 149) {
            EXPECT_EQ(d.data, "]G0" + std::string(n, 'A')) << n;
        } else {
            EXPECT_EQ(d.status, 0u) << n;
        }
    }
}

TEST_F(Code93Test, RandomLinesGiveNoLabel) {
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        const Decoded d = DecodeEach(scanline::RandomLine(seed, 40 + seed % 80, 1 + seed % 40));
        EXPECT_NE(d.symbology, kSymCode93) << seed << ": " << d.data;
    }
}

TEST_F(Code93Test, CorrectorRefusesOverlongCodewords) {
    std::vector<std::uint8_t> c(53, 0);
    EXPECT_FALSE(Code93RsCorrect(c));
    std::vector<std::uint8_t> bad(10, 60);
    EXPECT_FALSE(Code93RsCorrect(bad));
}

}  // namespace
}  // namespace qdx::testing
