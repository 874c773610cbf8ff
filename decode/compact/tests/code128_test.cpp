// Code 128 over zint symbols and symbols made of chosen values: code sets
// and shifts, FNC1 to FNC4, GS1-128, ISBT 128 pairs, identifiers.
#include "decoders.h"
#include "symbol_sweep.h"

#include <zint.h>

namespace zel::testing {
namespace {

// Runs of a symbol of the given values (start first, no check, no stop).
scanline::ModuleRuns ValueRuns(const std::vector<int>& values, int checkOffset = 0) {
    scanline::ModuleRuns runs;
    int sum = values[0];
    for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<int>(i) * values[i];
    std::vector<int> all = values;
    all.push_back((sum + checkOffset) % 103);
    all.push_back(106);
    for (int v : all)
        for (char c : Code128Pattern(static_cast<std::uint8_t>(v))) runs.push_back(c - '0');
    return runs;
}

class Code128Test : public ZelTest {
protected:
    void SetUp() override {
        ZelTest::SetUp();
        Configure({0x43, 0x40, 1});
    }
};

void ExpectCode128Everywhere(const scanline::ModuleRuns& runs, const Decoded& expected) {
    SweepRange mid;
    mid.moduleWidths = {5, 7, 10, 14, 20};
    mid.inkSpreads = {-0.3, 0, 0.3};
    mid.jitters = {0, 0.15};
    EXPECT_SWEEP_DECODES(runs, expected, mid);
    SweepRange spread;
    spread.moduleWidths = {5, 10, 20};
    spread.inkSpreads = {-0.4, 0.4};
    spread.jitters = {0};
    EXPECT_SWEEP_DECODES(runs, expected, spread);
    SweepRange low;
    low.moduleWidths = {3, 4};
    low.inkSpreads = {-0.3, 0, 0.3};
    low.jitters = {0};
    EXPECT_SWEEP_DECODES(runs, expected, low);
}

TEST_F(Code128Test, CodeSetsAndShiftsDecodeAtEveryScale) {
    const std::string texts[] = {
        "Hello World 128",          // set B
        "123456789012",             // set C
        std::string("\x01\x02" "ABC\x1F", 6),  // set A
        "ab\x01" "cd",               // a shift from B to A
        "Mixed 1234567890 text",    // B, C, B
        "\xC4\xD6\xDC abc\xE9",     // FNC4
        "\xC4\xD6\xDC\xC0\xC1\xC2\xC3\xC5",  // FNC4 latched
    };
    for (const std::string& text : texts) ExpectCode128Everywhere(Runs(BARCODE_CODE128, text), Label(7, text));
}

TEST_F(Code128Test, ValuesBeyondWhatZintDraws) {
    struct Case {
        std::vector<int> values;
        std::string text;  // with the AIM prefix
    };
    const Case cases[] = {
        {{105, 12, 34}, "]C01234"},
        {{104, 33, 102, 34}, "]C2AB"},                  // FNC1 second: modifier 2
        {{104, 102, 33, 34}, "]C1AB"},                  // FNC1 first: modifier 1
        {{104, 33, 34, 102, 35}, "]C0AB\x1D" "C"},      // FNC1 elsewhere
        {{104, 33, 97, 34, 96, 35}, "]C0ABC"},          // FNC2, FNC3 not sent
        {{103, 33, 104, 65, 66, 35}, "]C0Aab" "C"},     // A: 104 shifts to B for two
        {{103, 33, 105, 12, 34, 35}, "]C0A1234C"},      // A: 105 to C for two
        {{105, 12, 104, 65, 12}, "]C012a12"},           // C: 104 to B for one
        {{105, 12, 105, 65, 66, 12}, "]C012ab12"},      // C: 105 to B for two
        {{104, 100, 33, 34}, "]C0\xC1" "B"},            // one FNC4
        {{104, 100, 100, 33, 34, 100, 100, 35}, "]C0\xC1\xC2" "C"},  // latched, then back
        {{104, 100, 100, 33, 100, 34, 35}, "]C0\xC1" "B\xC3"},      // a single FNC4 inside the latch
    };
    Configure({0xFF, 0x46, 1});
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeLine(scanline::MakeLine(ValueRuns(c.values), {})), Label(7, c.text))
            << ::testing::PrintToString(c.values);
    }
    // A wrong check character, and a symbol of no data.
    EXPECT_EQ(DecodeWith(Code128Decode, scanline::MakeLine(ValueRuns({104, 33, 34}, 1), {})).status, kCheckFailed);
    // Lines this short are searched at their first element and centre
    // only: the start comes first.
    auto from1 = [](const scanline::ModuleRuns& runs) {
        const auto line = scanline::MakeLine(runs, {});
        return scanline::PartialLine(line, 1, line.size());
    };
    EXPECT_EQ(DecodeWith(Code128Decode, from1(ValueRuns({104}))).status, kNoLabel);
    // A character the table does not hold: all four distances 2 modules.
    auto runs = ValueRuns({104, 33, 34});
    std::copy_n(std::begin({1, 1, 1, 1, 1, 6}), 6, runs.begin() + 6);
    EXPECT_EQ(DecodeWith(Code128Decode, from1(runs)).status, kNoCharacter);
    // Cut off inside a character.
    EXPECT_EQ(DecodeWith(Code128Decode, scanline::PartialLine(from1(ValueRuns({104, 33, 34, 35})), 0, 21)).status,
              kLineEnded);
}

TEST_F(Code128Test, StartAtTheFirstElementWithAWideBar) {
    scanline::LineOptions o;
    auto line = scanline::MakeLine(Runs(BARCODE_CODE128, "EDGE"), o);
    line.erase(line.begin());  // no leading quiet zone
    line[0] = static_cast<std::uint16_t>(line[0] + 2 * o.moduleWidth);
    EXPECT_EQ(DecodeLine(line), Label(7, "EDGE"));
    // Elsewhere the same start is refused.
    line.insert(line.begin(), static_cast<std::uint16_t>(12 * o.moduleWidth));
    EXPECT_TRUE(IsNoLabel(DecodeLine(line).status));
}

TEST_F(Code128Test, Gs1_128) {
    const auto gtin = Runs(BARCODE_GS1_128, "[01]12345678901231");
    const auto variable = Runs(BARCODE_GS1_128, "[10]ABC[21]12");
    struct Case {
        const scanline::ModuleRuns* runs;
        std::vector<std::uint8_t> settings;
        std::string text;
    };
    const Case cases[] = {
        {&gtin, {}, "0112345678901231"},
        {&gtin, {0xFF, 0x46, 1}, "]C10112345678901231"},
        {&gtin, {0x43, 0x42, 1}, "]C10112345678901231"},
        {&gtin, {0x43, 0x42, 1, 0x43, 0x60, 1}, "]C112345678901231"},
        {&gtin, {0x43, 0x60, 1}, "0112345678901231"},
        {&variable, {}, "10ABC\x1D" "2112"},
        {&variable, {0x43, 0x42, 1}, "]C110ABC\x1D" "2112"},
        {&variable, {0x43, 0x42, 1, 0xFF, 0x42, 1}, "]C110ABC]C12112"},
    };
    for (const Case& c : cases) {
        ZelLoadDefaults();
        Configure({0x43, 0x40, 1});
        ASSERT_EQ(SetConfig(c.settings.data(), static_cast<std::uint32_t>(c.settings.size())), 1);
        EXPECT_EQ(DecodeLine(scanline::MakeLine(*c.runs, {})), Label(7, c.text)) << c.text;
        scanline::LineOptions reversed;
        reversed.reversed = true;
        EXPECT_EQ(DecodeLine(scanline::MakeLine(*c.runs, reversed)), Label(7, c.text)) << c.text;
    }
    ZelLoadDefaults();
    Configure({0x43, 0x40, 1});
    ExpectCode128Everywhere(gtin, Label(7, "0112345678901231"));
}

class IsbtTest : public Code128Test {
protected:
    void SetUp() override {
        Code128Test::SetUp();
        Configure({0x43, 0x41, 1, 0x43, 0x5A, 2, 0xFF, 0x44, 1});
    }
    std::vector<std::uint16_t> pair(bool reversed, int gap = 10) const {
        scanline::LineOptions o;
        o.reversed = reversed;
        return scanline::MakePairLine(Runs(BARCODE_CODE128, "=W1234567"), Runs(BARCODE_CODE128, "=%5100"), gap, o);
    }
};

TEST_F(IsbtTest, PairsOnOneLine) {
    for (bool reversed : {false, true}) {
        EXPECT_EQ(DecodeLine(pair(reversed)), Label(7, "]C4=W1234567=%5100")) << reversed;
        EXPECT_EQ(Code128LineCounter(), 0);
    }
    for (double module : {4.0, 10.0, 20.0}) {
        scanline::LineOptions o;
        o.moduleWidth = module;
        o.inkSpread = 0.2;
        o.jitter = 0.1;
        const auto line =
            scanline::MakePairLine(Runs(BARCODE_CODE128, "=W1234567"), Runs(BARCODE_CODE128, "=%5100"), 12, o);
        EXPECT_EQ(DecodeLine(line), Label(7, "]C4=W1234567=%5100")) << module;
    }
    // The configured pair decides, "TEST" takes any.
    const auto other =
        scanline::MakePairLine(Runs(BARCODE_CODE128, "=<E0123"), Runs(BARCODE_CODE128, "=%5100"), 10, {});
    EXPECT_EQ(DecodeLine(other).status, kNoLabel);
    std::copy_n("TEST", 4, SavedSettings().begin() + field::kIsbtPair);
    EXPECT_EQ(DecodeLine(other), Label(7, "]C4=<E0123=%5100"));
}

TEST_F(IsbtTest, ASingleLabelIsReleasedOnTheFourthLine) {
    const auto single = scanline::MakeLine(Runs(BARCODE_CODE128, "=W1234567"), {});
    for (int line = 1; line <= 3; ++line) EXPECT_EQ(DecodeLine(single).status, kNoLabel) << line;
    EXPECT_EQ(DecodeLine(single), Label(7, "]C0=W1234567"));
    EXPECT_EQ(DecodeLine(single).status, kNoLabel);  // counting again
    // A pair in between clears the count.
    EXPECT_EQ(DecodeLine(pair(false)).status, kDecoded);
    for (int line = 1; line <= 3; ++line) EXPECT_EQ(DecodeLine(single).status, kNoLabel) << line;
    EXPECT_EQ(DecodeLine(single).status, kDecoded);
    // Without concatenation at once, without the option without "]C0".
    Configure({0x43, 0x5A, 0, 0xFF, 0x44, 0});
    EXPECT_EQ(DecodeLine(single), Label(7, "=W1234567"));
    EXPECT_EQ(DecodeLine(pair(false)), Label(7, "=W1234567"));
}

TEST_F(IsbtTest, RefusedLabels) {
    Configure({0x43, 0x5A, 0});
    struct Case {
        std::vector<int> values;
        ZelStatus status;
    };
    const Case cases[] = {
        {{104, 29, 55, 17, 18}, kDecoded},         // "=W12"
        {{104, 33, 34, 17, 18}, kNoLabel},         // no data identifier
        {{104, 29, 0, 17, 18}, kNoLabel},          // "= ": not a second character
        {{104, 29, 55, 102, 17}, kNoLabel},        // FNC1 inside
        {{104, 29, 55, 96, 17}, kNoLabel},         // FNC3
        {{104, 29, 55, 97, 17}, kDecoded},         // FNC2
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeLine(scanline::MakeLine(ValueRuns(c.values), {})).status, c.status)
            << ::testing::PrintToString(c.values);
}

TEST_F(IsbtTest, GapRule) {
    // Rule "d": three gaps between 5 and F1 character widths (F2 either
    // side); a character is 11 modules.
    SavedSettings()[field::kGapRule] = 'd';
    SetSettingWord(SavedSettings(), field::kGapFactor, 6);
    SetSettingWord(SavedSettings(), field::kGapFactor2, 0);
    EXPECT_EQ(DecodeLine(pair(false, 22)).status, kDecoded);   // 3 x 22 = 6 characters
    EXPECT_EQ(DecodeLine(pair(false, 23)).status, kNoLabel);   // more than 6
    EXPECT_EQ(DecodeLine(pair(false, 18)).status, kNoLabel);   // 3 x 18 < 5 characters
    SetSettingWord(SavedSettings(), field::kGapFactor2, 1);
    EXPECT_EQ(DecodeLine(pair(false, 18)).status, kDecoded);
}

TEST_F(Code128Test, Identifiers) {
    const auto runs = Runs(BARCODE_CODE128, "ID128");
    Configure({0xFF, 0x46, 2, 0x43, 0xC0, 0x00, 0x02, 'c', 'x'});
    EXPECT_EQ(DecodeLine(scanline::MakeLine(runs, {})), Label(7, "cxID128"));
    Configure({0xFF, 0x46, 1});
    EXPECT_EQ(DecodeLine(scanline::MakeLine(runs, {})), Label(7, "]C0ID128"));
    Configure({0x43, 0x40, 0});
    EXPECT_EQ(DecodeWith(Code128Decode, scanline::MakeLine(runs, {})).status, kNoLabel);
}

}  // namespace
}  // namespace zel::testing
