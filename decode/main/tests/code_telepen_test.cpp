// Telepen alpha and numeric from zint symbols: full ASCII, the numeric
// expansion and its bound, the check character, parity, lengths, and
// symbols longer than the generator makes, spliced from its patterns.
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "linear/code_telepen.h"
#include "symbol_scans.h"

#include <zint.h>

#include <gtest/gtest.h>

namespace qdx::testing {
namespace {

using scanline::LineOptions;
using scanline::ModuleRuns;

std::uint16_t Options(bool numeric, std::uint8_t minLength = 0) {
    return static_cast<std::uint16_t>(code_tlp::kEnable | (numeric ? code_tlp::kNumeric : 0) | (minLength << 2));
}

class TelepenTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
    }
    static void Configure(std::uint16_t options) {
        SetBlockWord(BlockId::CodeTlp, code_tlp::kOptions, options);
        ResetDecoders();
    }
};

// Runs of the start character and of the end character as the scanner
// sees it (its last space is part of the margin).
constexpr std::size_t kStartRuns = 12;
constexpr std::size_t kEndRuns = 11;
// The check character NUL: eight 0 bits, four wide bars.
const ModuleRuns kNulRuns{3, 1, 3, 1, 3, 1, 3, 1};

// A symbol of `blocks` copies of the data characters of a zint symbol whose
// data sum to a multiple of 127, so that every copy keeps the check NUL.
ModuleRuns Repeated(int symbology, const std::string& block, int blocks) {
    const ModuleRuns runs = Zint(symbology, block).runs;
    const auto dataEnd = runs.end() - static_cast<std::ptrdiff_t>(kEndRuns + kNulRuns.size());
    EXPECT_EQ(ModuleRuns(dataEnd, dataEnd + static_cast<std::ptrdiff_t>(kNulRuns.size())), kNulRuns);
    ModuleRuns out(runs.begin(), runs.begin() + kStartRuns);
    for (int i = 0; i < blocks; ++i) out.insert(out.end(), runs.begin() + kStartRuns, dataEnd);
    out.insert(out.end(), dataEnd, runs.end());
    return out;
}

struct FormCase {
    const char* name;
    int symbology;
    std::string data;
    std::uint16_t options;
    std::string expected;
};

class TelepenFormTest : public TelepenTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(TelepenFormTest, DecodesBothWaysUnderScanFlaws) {
    const FormCase& c = GetParam();
    Configure(c.options);
    ExpectScansDecode(Zint(c.symbology, c.data).runs, kSymTelepen, c.expected);
}

TEST_P(TelepenFormTest, PartialScansGiveNoLabel) {
    const FormCase& c = GetParam();
    Configure(c.options);
    ExpectPartialScansGiveNothing(Zint(c.symbology, c.data).runs);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TelepenFormTest,
    ::testing::Values(
        FormCase{"letters", BARCODE_TELEPEN, "ABC", Options(false), "]B0ABC"},
        FormCase{"mixed text", BARCODE_TELEPEN, "Hello, World!", Options(false), "]B0Hello, World!"},
        FormCase{"control characters", BARCODE_TELEPEN, std::string("\x01Tab\tDEL\x7f", 9), Options(false),
                 std::string("]B0\x01Tab\tDEL\x7f", 12)},
        FormCase{"start and end characters as data", BARCODE_TELEPEN, "_z_z", Options(false), "]B0_z_z"},
        FormCase{"thirty characters", BARCODE_TELEPEN, "THE QUICK BROWN FOX JUMPS OVER", Options(false),
                 "]B0THE QUICK BROWN FOX JUMPS OVER"},
        FormCase{"numeric", BARCODE_TELEPEN_NUM, "1234", Options(true), "]B11234"},
        FormCase{"numeric with X", BARCODE_TELEPEN_NUM, "123X", Options(true), "]B1123X"},
        FormCase{"numeric digits", BARCODE_TELEPEN_NUM, "00123456789987654321", Options(true),
                 "]B100123456789987654321"},
        // 39 - 27 = 12 and 20 - 17 = 3.
        FormCase{"numeric read as alpha", BARCODE_TELEPEN_NUM, "123X", Options(false), "]B0'\x14"}),
    [](const auto& info) { return CaseName(info); });

TEST_F(TelepenTest, NumericExpansionRules) {
    Configure(Options(true));
    // DLE takes the next character as it is; 17..26 a digit and "X";
    // 27..126 two digits; other values stay.
    const std::string data("\x10" "A\x11\x1a\x1b~\x7f\x05", 8);
    const Decoded d = DecodeEach(scanline::MakeLine(Zint(BARCODE_TELEPEN, data).runs, {}));
    ASSERT_EQ(d.status, 1u);
    EXPECT_EQ(d.data, std::string("]B1A0X9X0099\x7f\x05", 14));
}

TEST_F(TelepenTest, MinimumLengthCountsExpandedDigits) {
    const auto line = scanline::MakeLine(Zint(BARCODE_TELEPEN_NUM, "12").runs, {});
    Configure(Options(true, 4));
    EXPECT_EQ(DecodeEach(line).status, 0u);
    EXPECT_EQ(LinearDecodeError, kErrRejected);
    Configure(Options(true, 2));
    EXPECT_EQ(DecodeEach(line).data, "]B112");
    Configure(Options(false, 2));
    EXPECT_EQ(DecodeEach(line).status, 0u) << "one character read as alpha";
}

// Numeric symbols of 75 and 78 characters: 150 digits fill the decoded
// character buffer; 156 do not fit and the label is refused.
TEST_F(TelepenTest, NumericExpansionIsBoundedByTheCharacterBuffer) {
    Configure(Options(true));
    std::string digits;
    for (int i = 0; i < 25; ++i) digits += "995024";
    const Decoded fits = DecodeEach(scanline::MakeLine(Repeated(BARCODE_TELEPEN_NUM, "995024", 25), {.moduleWidth = 3}));
    ASSERT_EQ(fits.status, 1u);
    EXPECT_EQ(fits.data, "]B1" + digits);

    const Decoded over = DecodeEach(scanline::MakeLine(Repeated(BARCODE_TELEPEN_NUM, "995024", 26), {.moduleWidth = 3}));
    EXPECT_EQ(over.status, 0u);
    EXPECT_EQ(LinearDecodeError, kErrRejected);
}

TEST_F(TelepenTest, NumericExpansionLeavesALabelThatDoesNotFit) {
    for (const int n : {75, 76}) {
        DecodedChars.fill(126);
        CurrentLabel = CurrentLabelRecord{};
        CurrentLabel.data = 2 + n - 1;
        CurrentLabel.direction = -1;
        CurrentLabel.length = static_cast<std::uint16_t>(n);
        const bool fits = CodeTlpNumeric();
        EXPECT_EQ(fits, n == 75);
        if (fits) {
            EXPECT_EQ(CurrentLabel.length, 150);
            EXPECT_EQ(CurrentLabel.direction, 1);
            EXPECT_EQ(CurrentLabel.data, 0);
        } else {
            EXPECT_EQ(CurrentLabel.length, n);
            EXPECT_EQ(CurrentLabel.data, 2 + n - 1);
        }
    }
}

TEST_F(TelepenTest, LongerThanTheCharacterBufferGivesNothing) {
    Configure(Options(false));
    // "A" and ">" add up to 127. 146 data characters with start, check and
    // end fill the buffer's 149 characters.
    std::string text;
    for (int i = 0; i < 73; ++i) text += "A>";
    const Decoded fits = DecodeEach(scanline::MakeLine(Repeated(BARCODE_TELEPEN, "A>", 73), {.moduleWidth = 3}));
    ASSERT_EQ(fits.status, 1u);
    EXPECT_EQ(fits.data, "]B0" + text);
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.moduleWidth = 3;
        o.reversed = reversed;
        EXPECT_EQ(DecodeEach(scanline::MakeLine(Repeated(BARCODE_TELEPEN, "A>", 74), o)).status, 0u);
    }
}

// "A" is bits 1, 00, 00, 010: narrow pair, two wide bars, wide pair.
ModuleRuns WithSecondPairOfCharacter(int character, ModuleRuns pair) {
    ModuleRuns runs = Zint(BARCODE_TELEPEN, "AAA").runs;
    const auto at = runs.begin() + static_cast<std::ptrdiff_t>(kStartRuns + 8 * character + 2);
    runs.erase(at, at + 2);
    runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(kStartRuns + 8 * character + 2), pair.begin(), pair.end());
    return runs;
}

TEST_F(TelepenTest, WrongCheckCharacterLeavesTheLineToTheOthers) {
    Configure(Options(false));
    // Two narrow pairs for the first wide bar: "GAA" with the check of "AAA".
    const ModuleRuns runs = WithSecondPairOfCharacter(0, {1, 1, 1, 1});
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "forward");
        LineOptions o;
        o.reversed = reversed;
        auto line = scanline::MakeLine(runs, o);
        EXPECT_EQ(DecodeEach(line).status, 0u);
        EXPECT_EQ(LinearDecodeError, kErrNoLabel) << "not claimed";
        ElementStreamBegin(line.data(), static_cast<std::uint16_t>(line.size()), 0);
        Stream.cursor = static_cast<int>(line.size()) - 2;
        EXPECT_EQ(CodeTlpDecode(DecodedChars), 0u);
        EXPECT_EQ(LinearDecodeError, kErrRejected);
    }
    Configure(Options(false));
    const Decoded right = DecodeEach(scanline::MakeLine(Zint(BARCODE_TELEPEN, "GAA").runs, {}));
    EXPECT_EQ(right.data, "]B0GAA");
}

TEST_F(TelepenTest, OddParityEndsTheDecode) {
    Configure(Options(false));
    // Narrow bar and wide space for the first wide bar of the second "A":
    // bits 1, 01, 00, 010 hold three ones.
    const ModuleRuns runs = WithSecondPairOfCharacter(1, {1, 3});
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.reversed = reversed;
        auto line = scanline::MakeLine(runs, o);
        ElementStreamBegin(line.data(), static_cast<std::uint16_t>(line.size()), 0);
        Stream.cursor = static_cast<int>(line.size()) - 2;
        EXPECT_EQ(CodeTlpDecode(DecodedChars), 0u);
        EXPECT_EQ(LinearDecodeError, 5u);
        EXPECT_EQ(Stream.retries, 1u) << "read again once";
        EXPECT_EQ(DecodeEach(line).status, 0u);
    }
}

// Widths that double along the line: characters that the start
// character's thresholds fail are read again with thresholds from the 16
// elements before them.
TEST_F(TelepenTest, AcceleratedScanIsReadWithNewerThresholds) {
    Configure(Options(false));
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.acceleration = 1.0;
        o.reversed = reversed;
        const Decoded d = DecodeEach(scanline::MakeLine(Zint(BARCODE_TELEPEN, "THE QUICK BROWN FOX JUMPS OVER").runs, o));
        ASSERT_EQ(d.status, 1u) << (reversed ? "reversed" : "forward");
        EXPECT_EQ(d.data, "]B0THE QUICK BROWN FOX JUMPS OVER");
    }
}

TEST_F(TelepenTest, IdentifierStringPrefix) {
    Configure(Options(false));
    SetBlockWord(BlockId::MsgFmt, 0, 1);
    EXPECT_EQ(DecodeEach(scanline::MakeLine(Zint(BARCODE_TELEPEN, "ABC").runs, {})).data, "C6ABC");
}

TEST_F(TelepenTest, TrailingMarginOfFourNarrowWidths) {
    Configure(Options(false));
    auto line = scanline::MakeLine(Zint(BARCODE_TELEPEN, "ABC").runs, LineOptions{.moduleWidth = 10});
    ASSERT_EQ(line[1], 10);
    line.front() = 40;
    EXPECT_EQ(DecodeEach(line).status, 1u);
    line.front() = 39;
    EXPECT_EQ(DecodeEach(line).status, 0u);
}

}  // namespace
}  // namespace qdx::testing
