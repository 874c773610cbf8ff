// Code 128 and UCC/EAN-128 from zint symbols in both directions, with
// their AIM identifiers; symbols built from symbol values for the function
// characters that zint does not write; reader-programming labels.
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "linear/code128.h"
#include "symbol_scans.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

namespace qdx::testing {
namespace {

// Code128 option words: Code 128 on, FNC1 sent as GS (0x1D) or '#', and
// "]C1" kept in the data or not; the second word enables UCC/EAN-128.
constexpr std::uint16_t kFnc1AsGs = 0x1D;
constexpr std::uint16_t kOptionsOn = code128::kEnable | code128::kC1InData | kFnc1AsGs;
constexpr std::uint16_t kOptionsOnWithoutC1 = code128::kEnable | kFnc1AsGs;
constexpr std::uint16_t kOptionsOnFnc1AsHash = code128::kEnable | '#';
// The enable bit is left out while the FNC1 character stays set, so this word differs from the
// first one above only by what switches Code 128 and "]C1" on.
constexpr std::uint16_t kOptionsOff = kFnc1AsGs;

using scanline::LineOptions;
using scanline::ModuleRuns;

// Runs of a symbol made of the given start and data values, with its check
// character and the stop character (whose last bar the table leaves out).
ModuleRuns Code128Runs(const std::vector<int>& values) {
    // The runs alternate bar and space, starting with a bar, and each value adds six of them.
    // Value number i therefore begins at run 6 * i, with the start character at 0, and tests that
    // damage a character rely on this. The values are not checked: one outside the pattern table
    // would read past it.
    ModuleRuns runs;
    int sum = 0, i = 0;
    auto add = [&runs](int v) {
        for (std::uint8_t m : code128::kPatterns[static_cast<std::size_t>(v)]) runs.push_back(m);
    };
    for (int v : values) {
        // The start value and the first data value both have weight 1, and the weight then rises
        // by one per value. For start B (104), 33, 34, 35 the sum is 104 + 33 + 68 + 105 = 310,
        // and 310 % 103 gives the check value 1.
        sum += (i == 0 ? 1 : i) * v;
        ++i;
        add(v);
    }
    add(sum % 103);
    add(code128::kStop);
    // The stop character's closing bar is two modules wide. With it the symbol has an odd number
    // of runs and ends on a bar, so another symbol can follow after a single space run.
    runs.push_back(2);
    return runs;
}

class Code128Test : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
    }
    // All three settings are written on every call, so a second call in one test takes nothing
    // over from the first: an argument left out goes back to UCC/EAN-128 on and no minimum length.
    // The reset comes last, after the new words are in place.
    static void Configure(std::uint16_t options, std::uint16_t options2 = code128::kUccEnable, std::uint8_t minLength = 0) {
        SetBlockWord(BlockId::Code128, code128::kOptions, options);
        SetBlockWord(BlockId::Code128, code128::kOptions2, options2);
        SetBlockByte(BlockId::Code128, code128::kMinLength, minLength);
        ResetDecoders();
    }
};

TEST(Code128Patterns, MatchTheGenerator) {
    // zint's symbol of "\x01" + "a" in sets A and B with a shift: values
    // 103 65 98 65 check 106; every table entry takes part in one of the
    // zint symbols of the cases below, this one checks the builder itself.
    const ModuleRuns built = Code128Runs({code128::kStartB, 33, 34, 35});
    // Set B values are the character code less 32, so "ABC" (65, 66, 67) must come out as 33, 34,
    // 35 behind start B. Equal runs show that the weights, the modulus and the closing bar of the
    // builder agree with zint, which the tests on hand-built symbols depend on.
    EXPECT_EQ(Zint(BARCODE_CODE128, "ABC").runs, built);
    for (const auto& p : code128::kPatterns) {
        int modules = 0;
        for (auto m : p) modules += m;
        // The stop pattern passes this too, because the table holds it without its last bar: 11
        // modules here, 13 once the builder has added the bar.
        EXPECT_EQ(modules, 11);
    }
}

// One symbol drawn by zint with the options to read it under. The same rows feed both the full
// scans and the partial scans, so a row has to give a label when scanned whole and none when cut.
struct ZintCase {
    const char* name;
    int symbology;
    std::string data;
    std::uint16_t options;
    std::uint16_t expectedSymbology;
    std::string expected;  // AIM identifier and label
};

class Code128ZintTest : public Code128Test, public ::testing::WithParamInterface<ZintCase> {};

TEST_P(Code128ZintTest, DecodesBothWaysUnderScanFlaws) {
    const ZintCase& c = GetParam();
    Configure(c.options);
    ExpectScansDecode(Zint(c.symbology, c.data).runs, c.expectedSymbology, c.expected);
}

TEST_P(Code128ZintTest, PartialScansGiveNoLabel) {
    const ZintCase& c = GetParam();
    Configure(c.options);
    ExpectPartialScansGiveNothing(Zint(c.symbology, c.data).runs);
}

// Codes 32 to 127 make 96 characters, the last being DEL. The cases split them at 60, giving
// symbols of 60 and 36 characters.
std::string AllPrintable() {
    std::string s;
    for (int c = 32; c < 128; ++c) s += static_cast<char>(c);
    return s;
}
// The string starts with a NUL, so it has to stay a std::string throughout; passing it on as a C
// string would leave it empty. The letters at the end are in set A as well and follow the controls
// without a change of set.
std::string AllControls() {
    std::string s;
    for (int c = 0; c < 32; ++c) s += static_cast<char>(c);
    return s + "ABC";
}
// The hundred pairs make 200 digits, of which the first 120 are kept, that is the pairs 00 to 59.
// The two cases that use them take 00 to 29 and 30 to 59. Tens and units are added separately so
// that 7 becomes "07".
std::string AllDigitPairs() {
    std::string s;
    for (int c = 0; c < 100; ++c) s += std::to_string(c / 10) + std::to_string(c % 10);
    return s.substr(0, 120);
}

// In the GS1 rows the brackets mark the field numbers and are not sent. Field 01 has a fixed
// length and needs no separator after it, while field 10 is variable, so an FNC1 stands before 21
// and arrives as GS or '#'. String literals are split after some hex escapes because a following
// hex digit would be taken into the escape: "\x1d" "2112" is GS and four digits.
INSTANTIATE_TEST_SUITE_P(
    Forms, Code128ZintTest,
    ::testing::Values(
        ZintCase{"set B text", BARCODE_CODE128, "Code 128", kOptionsOn, kSymCode128, "]C0Code 128"},
        ZintCase{"every set B character", BARCODE_CODE128, AllPrintable().substr(0, 60), kOptionsOn, kSymCode128,
                 "]C0" + AllPrintable().substr(0, 60)},
        ZintCase{"rest of set B", BARCODE_CODE128, AllPrintable().substr(60), kOptionsOn, kSymCode128,
                 "]C0" + AllPrintable().substr(60)},
        ZintCase{"set A controls", BARCODE_CODE128, AllControls(), kOptionsOn, kSymCode128, "]C0" + AllControls()},
        ZintCase{"set C digits", BARCODE_CODE128, "1234567890", kOptionsOn, kSymCode128, "]C01234567890"},
        ZintCase{"set C digit pairs", BARCODE_CODE128, AllDigitPairs().substr(0, 60), kOptionsOn, kSymCode128,
                 "]C0" + AllDigitPairs().substr(0, 60)},
        ZintCase{"more digit pairs", BARCODE_CODE128, AllDigitPairs().substr(60), kOptionsOn, kSymCode128,
                 "]C0" + AllDigitPairs().substr(60)},
        ZintCase{"set B to C", BARCODE_CODE128, "AB123456", kOptionsOn, kSymCode128, "]C0AB123456"},
        ZintCase{"shift between A and B", BARCODE_CODE128, "\x01" "a\x02", kOptionsOn, kSymCode128, "]C0\x01" "a\x02"},
        ZintCase{"FNC4 extended character", BARCODE_CODE128, "ab\xE9", kOptionsOn, kSymCode128, "]C0ab\xE9"},
        // zint latches the upper half with two FNC4 for a run of extended
        // characters and leaves it with one FNC4 per standard character or
        // two FNC4 for good.
        ZintCase{"double FNC4 latch", BARCODE_CODE128, "\xE9\xE8\xE7\xE6\xE5\xE4", kOptionsOn, kSymCode128,
                 "]C0\xE9\xE8\xE7\xE6\xE5\xE4"},
        ZintCase{"standard characters inside the latch", BARCODE_CODE128, "\xE9\xE8\xE7\xE6\xE5\xE4\xE3\xE2" "AB",
                 kOptionsOn, kSymCode128, "]C0\xE9\xE8\xE7\xE6\xE5\xE4\xE3\xE2" "AB"},
        ZintCase{"latch left for good", BARCODE_CODE128,
                 "A\xE9\xE8\xE7\xE6\xE5\xE4\xE3\xE2\xE1\xE0" "abcdefghij\x81\x82\x83\x84\x85\x86", kOptionsOn,
                 kSymCode128, "]C0A\xE9\xE8\xE7\xE6\xE5\xE4\xE3\xE2\xE1\xE0" "abcdefghij\x81\x82\x83\x84\x85\x86"},
        ZintCase{"GS1-128 with ]C1 in the data", BARCODE_GS1_128, "[01]09501101530003[10]AB1", kOptionsOn,
                 kSymUccEan128, "]C1010950110153000310AB1"},
        ZintCase{"GS1-128 with the AIM identifier", BARCODE_GS1_128, "[10]AB1[21]12", kOptionsOnWithoutC1, kSymUccEan128,
                 "]C110AB1\x1d" "2112"},
        ZintCase{"GS1-128 FNC1 sent as '#'", BARCODE_GS1_128, "[10]AB1[21]12", kOptionsOnFnc1AsHash, kSymUccEan128,
                 "]C110AB1#2112"},
        ZintCase{"GTIN only", BARCODE_GS1_128, "[01]09501101530003[10]AB1", 0x811D, kSymUccEan128,
                 "]X009501101530003"}),
    [](const auto& info) { return CaseName(info); });

// A symbol given by its values, for sequences a generator would not choose. The expected text is
// compared only when the status is 1, so refused rows leave it empty. The second option word comes
// last with a default, and only the row that switches UCC/EAN-128 off has to name it.
struct ValueCase {
    const char* name;
    std::vector<int> values;
    std::uint16_t options;
    std::uint32_t status;
    std::string expected;
    std::uint16_t options2 = code128::kUccEnable;
};

class Code128ValueTest : public Code128Test, public ::testing::WithParamInterface<ValueCase> {};

// The builder adds a correct check character to every row, so a refusal here comes from the
// sequence of values and not from a bad sum.
TEST_P(Code128ValueTest, DecodesBothWays) {
    const ValueCase& c = GetParam();
    Configure(c.options, c.options2);
    const ModuleRuns runs = Code128Runs(c.values);
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.reversed = reversed;
        const Decoded d = DecodeEach(scanline::MakeLine(runs, o));
        EXPECT_EQ(d.status, c.status) << (reversed ? "reversed" : "forward");
        if (c.status == 1) {
            EXPECT_EQ(d.data, c.expected) << (reversed ? "reversed" : "forward");
        }
    }
}

// FNC4 is value 100 in set B and 101 in set A. Two in a row latch the upper half: 33 is 'A' (0x41)
// and is sent as 0xC1 until another pair ends the latch. A single one inside the latch turns the
// next character back to standard, so 100 100 33 100 34 35 gives 0xC1, 'B', 0xC3. The rows closing
// on a code change expect it to be withheld when it leaves the start set, but accepted when it
// leads back there, as in start B, 33, CODE C, 12, CODE B, read as "A12".
INSTANTIATE_TEST_SUITE_P(
    Values, Code128ValueTest,
    ::testing::Values(
        ValueCase{"set C 12 34", {code128::kStartC, 12, 34}, kOptionsOn, 1, "]C01234"},
        ValueCase{"FNC2 gives nothing", {code128::kStartB, 33, code128::kFnc2, 34}, kOptionsOn, 1, "]C0AB"},
        ValueCase{"FNC1 second is AIM C2", {code128::kStartB, 33, code128::kFnc1, 34, 35}, kOptionsOn, 1, "]C2ABC"},
        ValueCase{"FNC1 later is the FNC1 character", {code128::kStartB, 33, 34, code128::kFnc1, 35}, kOptionsOn, 1,
                  "]C0AB\x1d" "C"},
        ValueCase{"FNC3 inside refused", {code128::kStartB, 33, code128::kFnc3, 34}, kOptionsOn, 0, ""},
        ValueCase{"FNC1 first without UCC/EAN-128 refused", {code128::kStartC, code128::kFnc1, 12, 34}, kOptionsOn, 0,
                  "", 0},
        ValueCase{"FNC1 first with UCC/EAN-128", {code128::kStartC, code128::kFnc1, 10, 12}, kOptionsOn, 1,
                  "]C11012"},
        ValueCase{"FNC4 pairs latch and unlatch in set B",
                  {code128::kStartB, 100, 100, 33, 34, 100, 100, 35}, kOptionsOn, 1, "]C0\xC1\xC2" "C"},
        ValueCase{"one FNC4 inside the latch gives a standard character",
                  {code128::kStartB, 100, 100, 33, 100, 34, 35}, kOptionsOn, 1, "]C0\xC1" "B\xC3"},
        ValueCase{"FNC4 pair in set A", {code128::kStartA, 101, 101, 33, 65, code128::kShift, 65}, kOptionsOn, 1,
                  "]C0\xC1\x81\xE1"},
        ValueCase{"three FNC4: latch, then one shift", {code128::kStartB, 100, 100, 100, 33, 34}, kOptionsOn, 1,
                  "]C0" "A\xC2"},
        ValueCase{"latch spans a change to set C", {code128::kStartB, 100, 100, 33, code128::kCodeC, 12,
                  code128::kCodeB, 34}, kOptionsOn, 1, "]C0\xC1" "12\xC2"},
        ValueCase{"last value CODE A after start B withheld", {code128::kStartB, 33, 34, code128::kCodeA}, kOptionsOn,
                  0, ""},
        ValueCase{"last value CODE B after start A withheld", {code128::kStartA, 33, 34, code128::kCodeB}, kOptionsOn,
                  0, ""},
        ValueCase{"last value CODE C after start B withheld", {code128::kStartB, 33, 34, code128::kCodeC}, kOptionsOn,
                  0, ""},
        ValueCase{"last value CODE B in set C after start C withheld", {code128::kStartC, 12, code128::kCodeB},
                  kOptionsOn, 0, ""},
        ValueCase{"pair 99 closing set C after start A", {code128::kStartA, 33, code128::kCodeC, 12, 99}, kOptionsOn, 1,
                  "]C0A1299"},
        ValueCase{"pair 100 is CODE B in set C, back to start B", {code128::kStartB, 33, code128::kCodeC, 12,
                  code128::kCodeB}, kOptionsOn, 1, "]C0A12"},
        ValueCase{"shift before a change refused", {code128::kStartA, 33, code128::kShift, code128::kCodeC},
                  kOptionsOn, 0, ""}),
    [](const auto& info) { return CaseName(info); });

// Labels whose last data pair, in code set C after a switch, is 99: the
// value that means "Code C" in sets A and B. zint's symbol values are
// checked first so that each row really ends that way.
struct ClosingPairCase {
    // The text serves as zint's input, as the expected label and as the source of the test name.
    const char* text;
    std::vector<int> values;  // start and data values as zint writes them
};

class Code128ClosingPairTest : public Code128Test, public ::testing::WithParamInterface<ClosingPairCase> {};

TEST_P(Code128ClosingPairTest, IsReadLikeAnyOtherPair) {
    const ClosingPairCase& c = GetParam();
    Configure(kOptionsOn);
    const ModuleRuns runs = Zint(BARCODE_CODE128, c.text).runs;
    // If zint chose another encoding, the label could still be read while the closing 99 was never
    // tried, so the test stops here. "TVR-00099" has five digits: the first stays in set B as 16,
    // and the other four become the pairs 0 and 99 after CODE C.
    ASSERT_EQ(runs, Code128Runs(c.values)) << "zint ends " << c.text << " otherwise";
    ExpectScansDecode(runs, kSymCode128, std::string("]C0") + c.text);
}

INSTANTIATE_TEST_SUITE_P(
    SetC, Code128ClosingPairTest,
    ::testing::Values(ClosingPairCase{"TVR-1299", {code128::kStartB, 52, 54, 50, 13, code128::kCodeC, 12, 99}},
                      ClosingPairCase{"TVR-00099", {code128::kStartB, 52, 54, 50, 13, 16, code128::kCodeC, 0, 99}},
                      ClosingPairCase{"A0099", {code128::kStartB, 33, code128::kCodeC, 0, 99}},
                      ClosingPairCase{"AB9999", {code128::kStartB, 33, 34, code128::kCodeC, 99, 99}}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter name, so "TVR-1299"
        // becomes "TVR_1299". The cast is needed because isalnum is undefined for a negative char.
        std::string n = info.param.text;
        for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(Code128Test, MinimumLengthAndBadCheck) {
    // The label "1234" has four characters. It is refused under a minimum of 6 and read under a
    // minimum of 4, so a label exactly as long as the minimum passes.
    Configure(kOptionsOn, code128::kUccEnable, 6);
    const ModuleRuns runs = Code128Runs({code128::kStartC, 12, 34});
    EXPECT_EQ(DecodeEach(scanline::MakeLine(runs, {})).status, 0u);
    Configure(kOptionsOn, code128::kUccEnable, 4);
    EXPECT_EQ(DecodeEach(scanline::MakeLine(runs, {})).data, "]C01234");

    // A wrong check character: the value 12 replaced by 13 after the check
    // was computed.
    ModuleRuns bad = runs;
    // The start character fills runs 0 to 5, so the first data value begins at run 6. The drawn
    // check belongs to 105 + 12 + 2 * 34 = 185, which leaves 82; with 13 in its place the sum is
    // 186 and leaves 83.
    const auto& p13 = code128::kPatterns[13];
    std::copy(p13.begin(), p13.end(), bad.begin() + 6);
    EXPECT_EQ(DecodeEach(scanline::MakeLine(bad, {})).status, 0u);
    // A line without any symbol would also have status 0. The error value shows that the decoder
    // came as far as refusing one, and it is read before another line is decoded.
    EXPECT_EQ(LinearDecodeError, kErrRejected);
}

TEST_F(Code128Test, ToleranceRefusesWrongBarWidths) {
    // Bars grown by more than half a module each: the edge distances still
    // key the characters, the bar widths are off by more than 6 quarters.
    const ModuleRuns runs = Zint(BARCODE_CODE128, "Tolerance").runs;
    LineOptions o;
    // Growth by the same amount moves all leading edges alike, so the distance from one bar's
    // start to the next stays as it was: a bar of 2 and a space of 1 become 2.6 and 0.4, still 3
    // together. The three bars of a character grow by 1.8 modules in all, which is 7.2 quarters.
    o.inkSpread = 0.6;
    for (std::uint16_t tolerance : {0, 1, 2}) {
        // The tolerance sits in the low bits of the second option word, beside the UCC/EAN-128
        // flag. Setting 0 lets the spread symbol through, while 1 and 2 must both refuse it.
        Configure(kOptionsOn, static_cast<std::uint16_t>(code128::kUccEnable | tolerance));
        const Decoded d = DecodeEach(scanline::MakeLine(runs, o));
        EXPECT_EQ(d.status, tolerance == 0 ? 1u : 0u) << tolerance;
    }
}

TEST_F(Code128Test, ReaderProgrammingLabelIsKind3EvenWhenDisabled) {
    // This is written before Configure so that the reset at the end of Configure comes after both
    // settings.
    SetBlockByte(BlockId::Configuration, 0, 1);  // delivered, not applied
    Configure(kOptionsOff);
    // With start, check and stop the five values given here become seven symbol values in the
    // delivered data; the four values of the next symbol become six.
    const ModuleRuns fnc3First = Code128Runs({code128::kStartB, code128::kFnc3, 33, 34, 35});
    const ModuleRuns fnc3Last = Code128Runs({code128::kStartB, 33, 34, code128::kFnc3});
    for (const ModuleRuns* runs : {&fnc3First, &fnc3Last}) {
        for (bool reversed : {false, true}) {
            LineOptions o;
            o.reversed = reversed;
            const auto line = scanline::MakeLine(*runs, o);
            // Code 128 runs on every 30th line while it is disabled.
            Decoded d;
            // Nothing resets the decoders between these passes, so the count of lines may stand
            // anywhere when a pass begins. Thirty-one lines cover a full round of thirty from any
            // position, and the loop ends at the first read so that the label is kept in d.
            for (int i = 0; i < 31 && d.status == 0; ++i) d = DecodeEach(line);
            ASSERT_EQ(d.status, 1u);
            EXPECT_EQ(d.kind, kKindProgramming);
            EXPECT_EQ(d.symbology, kSymCode128);
            // The raw symbol values, start through stop, and no identifier.
            ASSERT_EQ(d.data.size(), runs == &fnc3First ? 7u : 6u);
            EXPECT_EQ(static_cast<std::uint8_t>(d.data[0]), code128::kStartB);
            EXPECT_EQ(static_cast<std::uint8_t>(d.data.back()), code128::kStop);
        }
    }
    // A plain label is not reported while Code 128 is off.
    const auto plain = scanline::MakeLine(Code128Runs({code128::kStartB, 33, 34, 35}), {});
    // The same number of lines as above, so the line on which Code 128 does run is among them and
    // has to stay silent as well.
    for (int i = 0; i < 31; ++i) EXPECT_EQ(DecodeEach(plain).status, 0u);
}

// Two symbols on one line with a gap of `gap` modules between them.
ModuleRuns PairRuns(const std::string& first, const std::string& second, int gap) {
    // The first symbol ends on a bar and the second begins with one. The gap is therefore a single
    // space run between them; without it the bars and spaces of the second symbol would change
    // places.
    ModuleRuns runs = Zint(BARCODE_CODE128, first).runs;
    runs.push_back(gap);
    const ModuleRuns b = Zint(BARCODE_CODE128, second).runs;
    runs.insert(runs.end(), b.begin(), b.end());
    return runs;
}

// The mode is a number placed from bit 11 up, so mode 2 adds 0x1000 and mode 1 adds 0x0800. The
// tests below expect a label standing alone to be reported under mode 2 and held back under mode
// 1.
constexpr std::uint16_t kConcatMode2 = kOptionsOn | code128::kConcat | (2u << 11);  // concatenation mode 2
constexpr std::uint16_t kConcatMode1 = kOptionsOn | code128::kConcat | (1u << 11);  // concatenation mode 1

// An empty expected text in a row with status 1 means that the status and the symbology are
// checked and the text is left open.
struct PairCase {
    const char* name;
    std::string first, second;
    int gap;
    std::uint16_t options;
    std::uint32_t status;
    std::uint16_t symbology;
    std::string expected;
};

class Code128PairTest : public Code128Test, public ::testing::WithParamInterface<PairCase> {};

TEST_P(Code128PairTest, IsbtPairOnOneLine) {
    const PairCase& c = GetParam();
    Configure(c.options);
    const ModuleRuns runs = PairRuns(c.first, c.second, c.gap);
    for (bool reversed : {false, true}) {
        // The decoder remembers labels and joined pairs from one line to the next. Without this
        // reset the reversed pass could be answered from what the forward pass left behind.
        Code128ConcatReset();
        LineOptions o;
        o.reversed = reversed;
        o.jitter = 0.1;
        const Decoded d = DecodeEach(scanline::MakeLine(runs, o));
        EXPECT_EQ(d.status, c.status) << (reversed ? "reversed" : "forward");
        // The symbology field of a refused row is only a filler 0, so nothing beyond the status is
        // compared.
        if (c.status != 1) continue;
        EXPECT_EQ(d.symbology, c.symbology);
        if (!c.expected.empty()) {
            EXPECT_EQ(d.data, c.expected) << (reversed ? "reversed" : "forward");
        }
    }
}

// The joined text has a fixed order whatever the order on the line: the donation number (=A...)
// comes before the blood group (=%...) even when printed after it. A gap of 12 modules joins and
// one of 80 does not, and donation number with expiry date is refused at any gap unless the
// any-pair option is set.
INSTANTIATE_TEST_SUITE_P(
    Isbt, Code128PairTest,
    ::testing::Values(
        PairCase{"donation number and blood group joined", "=A9995112345600", "=%5100", 12, kConcatMode2, 1,
                 kSymCode128Joined, "]C4=A9995112345600=%5100"},
        PairCase{"blood group first on the line still follows", "=%5100", "=A9995112345600", 12, kConcatMode2, 1,
                 kSymCode128Joined, "]C4=A9995112345600=%5100"},
        PairCase{"product code and expiry joined", "=<E0001V00", "=>014032359", 12, kConcatMode2, 1,
                 kSymCode128Joined, "]C4=<E0001V00=>014032359"},
        PairCase{"gap too wide", "=A9995112345600", "=%5100", 80, kConcatMode1, 0, 0, ""},
        PairCase{"pair not allowed, mode 1", "=A9995112345600", "=>014032359", 12, kConcatMode1, 0, 0, ""},
        PairCase{"concatenation off reads one label", "=A9995112345600", "=%5100", 12, kOptionsOn, 1, kSymCode128,
                 ""},
        PairCase{"partner far along the line withheld, mode 2", "=A9995112345600", "=%5100", 80, kConcatMode2, 0, 0,
                 ""},
        PairCase{"any pair joined", "=A9995112345600", "&)123", 12, kConcatMode2 | code128::kConcatAnyPair, 1,
                 kSymCode128Joined, ""}),
    [](const auto& info) { return CaseName(info); });

// Lines of a sequence: one label, or two with a gap; first is the label the
// decoder reads first (nearest the line's end).
struct ConcatLine {
    ModuleRuns first;
    ModuleRuns second;  // empty: the first label alone
    int gap = 12;
    std::uint32_t status = 1;
    std::string expected;  // AIM identifier and label when reported
    ModuleRuns beyond{};   // a further symbol behind the second, the same gap away
};

ModuleRuns Label(const std::string& data) { return Zint(BARCODE_CODE128, data).runs; }

// The parts are laid down in reverse, so that the label to be read first ends up at the line's
// end: beyond, gap, second, gap, first. With no second label the line is the first alone, and
// beyond is ignored.
ModuleRuns LineOf(const ConcatLine& c) {
    if (c.second.empty()) return c.first;
    ModuleRuns runs = c.beyond;
    if (!runs.empty()) runs.push_back(c.gap);
    runs.insert(runs.end(), c.second.begin(), c.second.end());
    runs.push_back(c.gap);
    runs.insert(runs.end(), c.first.begin(), c.first.end());
    return runs;
}

struct ConcatCase {
    const char* name;
    std::uint16_t options;
    std::vector<ConcatLine> lines;
};

class Code128ConcatTest : public Code128Test, public ::testing::WithParamInterface<ConcatCase> {};

// The memory is cleared once, before the first line and not between lines, because the later lines
// of a case are expected to depend on what the earlier ones left. The order of a case's lines is
// therefore part of the case.
TEST_P(Code128ConcatTest, LinesInSequence) {
    const ConcatCase& c = GetParam();
    Configure(c.options);
    Code128ConcatReset();
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        const ConcatLine& line = c.lines[i];
        LineOptions o;
        o.jitter = 0.1;
        const Decoded d = DecodeEach(scanline::MakeLine(LineOf(line), o));
        EXPECT_EQ(d.status, line.status) << "line " << i;
        if (line.status == 1) {
            EXPECT_EQ(d.data, line.expected) << "line " << i;
        }
    }
}

// The cases count on the first two forming an allowed pair, and on the first and third not forming
// one.
const std::string kDin = "=A9995112345600", kGroup = "=%5100", kExpiry = "=>014032359";

// With reread suppression on and no redundancy set: a joined pair is whole
// and reported at once; a label reported alone under concatenation may be
// half of a pair and waits for three reads.
TEST_F(Code128Test, ConcatenatedLabelsNeedThreeReadsUnlessJoined) {
    static const DecodeOptions kFiltered{kModePlain, nullptr, 0, nullptr};
    Configure(kConcatMode2);
    Code128ConcatReset();
    const auto pair = scanline::MakeLine(LineOf({Label(kDin), Label(kGroup), 12, 1, ""}), {});
    const Decoded joined = DecodeLine(pair, 512, &kFiltered);
    ASSERT_EQ(joined.status, 1u) << "a joined pair on its first read";
    EXPECT_EQ(joined.data, "]C4" + kDin + kGroup);

    // The pair read just above would otherwise still be remembered, and a lone label can bring
    // back the whole joined pair, as the first sequence case shows. The three reads have to start
    // from nothing.
    Code128ConcatReset();
    const auto alone = scanline::MakeLine(Label(kDin), {});
    std::vector<std::uint32_t> statuses;
    for (int i = 0; i < 3; ++i) statuses.push_back(DecodeLine(alone, 512, &kFiltered).status);
    // The whole list is compared, so a label given too early fails as well as one that never
    // comes.
    EXPECT_EQ(statuses, (std::vector<std::uint32_t>{0, 0, 1}));
}

// A symbol whose check character no longer fits: its first data character
// replaced after the check was computed.
ModuleRuns Unreadable(const std::string& data) {
    // The replacement is value 33 ('A'), or 34 for a text that already begins with 'A', so it
    // always differs from what was there. For a text starting with '=' (value 29, weight 1) the
    // sum moves by 4, and the drawn check character cannot fit.
    ModuleRuns runs = Label(data);
    const auto& p = code128::kPatterns[static_cast<std::size_t>(data[0] == 'A' ? 34 : 33)];
    std::copy(p.begin(), p.end(), runs.begin() + 6);
    return runs;
}

// Rows of width-1 elements: bars, but no Code 128 character.
ModuleRuns Hatching(int elements) { return ModuleRuns(static_cast<std::size_t>(elements), 1); }

// Where both labels on a line are readable but may not be joined, the result depends on the
// earlier lines: the one not seen yet is reported, the first if neither was seen, and the stored
// output if both were. The hatching has 31 elements, an odd number, so it begins and ends on a bar
// and the gaps beside it remain spaces. In the row with the long text each label has 80
// characters, so joining would give 160.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Code128ConcatTest,
    ::testing::Values(
        ConcatCase{"joined pair replayed from either label alone",
                   kConcatMode2,
                   {{Label(kDin), Label(kGroup), 12, 1, "]C4" + kDin + kGroup},
                    {Label(kDin), {}, 12, 1, "]C4" + kDin + kGroup},
                    {Label(kGroup), {}, 12, 1, "]C4" + kDin + kGroup}}},
        ConcatCase{"pair not allowed, neither seen: the first alone",
                   kConcatMode2,
                   {{Label(kDin), Label(kExpiry), 12, 1, "]C0" + kDin}}},
        ConcatCase{"pair not allowed, only the first seen: the second alone",
                   kConcatMode2,
                   {{Label(kDin), {}, 12, 1, "]C0" + kDin},
                    {Label(kDin), Label(kExpiry), 12, 1, "]C0" + kExpiry}}},
        ConcatCase{"pair not allowed, only the second seen: the first alone",
                   kConcatMode2,
                   {{Label(kExpiry), {}, 12, 1, "]C0" + kExpiry},
                    {Label(kDin), Label(kExpiry), 12, 1, "]C0" + kDin}}},
        ConcatCase{"pair not allowed, both seen: the stored output again",
                   kConcatMode2,
                   {{Label(kDin), {}, 12, 1, "]C0" + kDin},
                    {Label(kExpiry), {}, 12, 1, "]C0" + kExpiry},
                    {Label(kDin), Label(kExpiry), 12, 1, "]C0" + kExpiry}}},
        ConcatCase{"unreadable partner close behind: withheld",
                   kConcatMode2,
                   {{Label(kDin), Unreadable(kGroup), 12, 0, ""}}},
        ConcatCase{"symbol behind unreadable bars: withheld",
                   kConcatMode2,
                   {{Label(kDin), Hatching(31), 12, 0, "", Label(kGroup)}}},
        ConcatCase{"no symbol close behind: the first alone",
                   kConcatMode2,
                   {{Label(kDin), Hatching(31), 12, 1, "]C0" + kDin}}},
        ConcatCase{"partner without an identifier keeps the first's hold mark",
                   kConcatMode2,
                   {{Label(kDin), Code128Runs({code128::kStartB, 33, 34, code128::kCodeA}), 12, 1, "]C0" + kDin}}},
        ConcatCase{"joined text too long for a label: the first alone",
                   kConcatMode2 | code128::kConcatAnyPair,
                   {{Label("=A" + std::string(78, '7')), Label("=%" + std::string(78, '5')), 12, 1,
                     "]C0=A" + std::string(78, '7')}}},
        ConcatCase{"label without an identifier withheld while Code 128 is off",
                   static_cast<std::uint16_t>(kConcatMode2 & ~code128::kEnable),
                   {{Label("PLAIN"), {}, 12, 0, ""}, {Label(kDin), {}, 12, 1, "]C0" + kDin}}},
        ConcatCase{"a label with the code 1 is never joined",
                   kConcatMode2,
                   {{Label("=)12345"), Label(kGroup), 12, 1, "]C0=)12345"}}}),
    [](const auto& info) { return CaseName(info); });

TEST_F(Code128Test, IsbtLabelAloneUnderModeTwo) {
    Configure(kConcatMode2);
    const Decoded d = DecodeEach(scanline::MakeLine(Zint(BARCODE_CODE128, "=A9995112345600").runs, {}));
    EXPECT_EQ(d.status, 1u);
    // A label alone under concatenation already carries the joined symbology, although its
    // identifier is still "]C0" and not "]C4".
    EXPECT_EQ(d.symbology, kSymCode128Joined);
    EXPECT_EQ(d.data, "]C0=A9995112345600");
    Configure(kConcatMode1);
    // Clears the label just read under mode 2, so that the silence expected under mode 1 does not
    // depend on it.
    Code128ConcatReset();
    EXPECT_EQ(DecodeEach(scanline::MakeLine(Zint(BARCODE_CODE128, "=A9995112345600").runs, {})).status, 0u);
}

TEST_F(Code128Test, RandomLinesGiveNothing) {
    Configure(kOptionsOn);
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        const Decoded d = DecodeEach(scanline::RandomLine(seed, 80, 40));
        // Only the symbology is checked, not the status, because this test does not switch the
        // other decoders off and their reads are not its concern.
        EXPECT_NE(d.symbology, kSymCode128) << seed;
    }
}

}  // namespace
}  // namespace qdx::testing
