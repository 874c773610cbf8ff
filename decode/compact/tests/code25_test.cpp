// 2 of 5 over zint symbols: Interleaved 2 of 5 and ITF-14 with their
// length codes and check digit, Industrial and IATA Standard 2 of 5.
#include "decoders.h"
#include "symbol_sweep.h"

#include <zint.h>

namespace zel::testing {
namespace {

// The sweep runs in two parts because the tolerance asked for depends on scale: from 4 units per
// module up, an ink spread of 0.3 either way and a jitter of 0.1 must still decode, while at 3
// units only symbols without ink spread are required to.
void ExpectTwoOfFiveEverywhere(const scanline::ModuleRuns& runs, const Decoded& expected) {
    SweepRange range;
    range.moduleWidths = {4, 5, 7, 10, 14, 20};
    range.inkSpreads = {-0.3, 0, 0.3};
    range.jitters = {0, 0.1};
    EXPECT_SWEEP_DECODES(runs, expected, range);
    SweepRange low;
    low.moduleWidths = {3};
    low.inkSpreads = {0};
    EXPECT_SWEEP_DECODES(runs, expected, low);
}

// Interleaved 2 of 5 codes digits in pairs, so the data has an even number of digits; "00" is the
// shortest case, a single pair.
TEST_F(ZelTest, InterleavedTwoOfFive) {
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_C25INTER, "1234567890"), Label(4, "1234567890"));
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_C25INTER, "00"), Label(4, "00"));
    // zint gets 13 digits and appends the check digit: 3 x (1+3+5+7+9+1+3) + (2+4+6+8+0+2) = 109,
    // so 1 completes 110.
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_ITF14, "1234567890123"), Label(4, "12345678901231"));
    // The first character's width follows the Standard 2 of 5 form item.
    Configure({0x48, 0x58, 1, 0x44, 0x40, 1});
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_C25INTER, "1234567890"), Label(4, "1234567890"));
}

TEST_F(ZelTest, InterleavedLengthCodes) {
    const auto itf14 = Runs(BARCODE_ITF14, "1234567890123");  // check digit 1
    const auto twelve = Runs(BARCODE_C25INTER, "123456789012");
    // 3 x (1+3+5+7) + (2+4+6) = 60, already a multiple of 10, hence the 0. The next symbol ends in
    // 1 instead, so it must fail once checking is on.
    const auto checked = Runs(BARCODE_C25INTER, "1234567", 1);  // zint's check digit: 0
    const auto wrong = Runs(BARCODE_C25INTER, "12345671");
    std::string fifty(50, '1');
    // The rows point at the run vectors above, which therefore have to outlive the table.
    struct Case {
        const scanline::ModuleRuns* runs;
        std::vector<std::uint8_t> settings;
        Decoded result;
    };
    const auto longRuns = Runs(BARCODE_C25INTER, fifty);
    // 0x44 0x4C turns on the check and drops its digit from the text, 0x44 0x54 sends it after
    // all. The identifier follows: "]I0" unchecked, "]I1" checked and sent, "]I3" checked and
    // dropped. 0xFF 0x5F takes the 14-digit symbol without (1) or with (2) its check digit and
    // refuses twelve digits.
    const Case cases[] = {
        {&itf14, {0xFF, 0x5F, 1}, Label(4, "1234567890123")},
        {&itf14, {0xFF, 0x5F, 2}, Label(4, "12345678901231")},
        {&twelve, {0xFF, 0x5F, 1}, {kWrongLength, 0, ""}},
        {&twelve, {0xFF, 0x5F, 2}, {kWrongLength, 0, ""}},
        {&checked, {0x44, 0x4C, 1}, Label(4, "1234567")},
        {&checked, {0x44, 0x4C, 1, 0x44, 0x54, 1}, Label(4, "12345670")},
        {&wrong, {0x44, 0x4C, 1}, {kCheckFailed, 0, ""}},
        {&twelve, {0x44, 0x53, 1, 0x44, 0x50, 12}, Label(4, "123456789012")},
        {&itf14, {0x44, 0x53, 1, 0x44, 0x50, 12}, {kWrongLength, 0, ""}},
        {&longRuns, {}, {kTooLong, 0, ""}},
        {&checked, {0x44, 0x4C, 1, 0xFF, 0x4A, 1}, Label(4, "]I31234567")},
        {&checked, {0x44, 0x4C, 1, 0x44, 0x54, 1, 0xFF, 0x4A, 1}, Label(4, "]I112345670")},
        {&twelve, {0xFF, 0x4A, 1}, Label(4, "]I0123456789012")},
    };
    for (const Case& c : cases) {
        // Settings add up across calls, so without this reset a row would inherit, say, the fixed
        // length 12 of an earlier one.
        ZelLoadDefaults();
        ASSERT_EQ(SetConfig(c.settings.data(), static_cast<std::uint32_t>(c.settings.size())), 1);
        for (bool reversed : {false, true}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            const Decoded d = DecodeWith(TwoOfFiveDecode, scanline::MakeLine(*c.runs, o));
            // Status and text are compared, the label's number is not; a refused line must also
            // leave the text empty.
            EXPECT_EQ(d.status, c.result.status) << c.result.text << " " << reversed;
            EXPECT_EQ(d.text, c.result.text) << reversed;
        }
    }
}

TEST_F(ZelTest, StandardTwoOfFive) {
    // Industrial.
    Configure({0x48, 0x40, 1, 0x48, 0x50, 6});
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_C25IND, "123456"), Label(4, "123456"));
    // The length was set to 6 above, so five digits are refused although the symbol itself is
    // sound.
    EXPECT_EQ(DecodeWith(TwoOfFiveDecode, scanline::MakeLine(Runs(BARCODE_C25IND, "12345"), {})).status, kWrongLength);
    Configure({0xFF, 0x4E, 1});
    EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_C25IND, "123456"), {})), Label(4, "]S0123456"));
    // IATA.
    Configure({0x48, 0x58, 1});
    // Length 6 and the identifier option are still in force from the Industrial part, which is why
    // six digits are used and "]R0" is expected.
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_C25IATA, "987654"), Label(4, "]R0987654"));
    // The default length is 1.
    ZelLoadDefaults();
    Configure({0x48, 0x40, 1});
    EXPECT_EQ(DecodeWith(TwoOfFiveDecode, scanline::MakeLine(Runs(BARCODE_C25IND, "12"), {})).status, kWrongLength);
    EXPECT_EQ(DecodeWith(TwoOfFiveDecode, scanline::MakeLine(Runs(BARCODE_C25IND, "7"), {})).text, "7");
    // Interleaved is off now.
    EXPECT_TRUE(IsNoLabel(DecodeWith(TwoOfFiveDecode, scanline::MakeLine(Runs(BARCODE_C25INTER, "1234"), {})).status));
}

// A start (or mirrored stop) on the line's first two elements: the search
// takes the quiet zone there as unbounded, but 2 of 5 and Codabar patterns
// also occur inside the data, so the first element is measured.
TEST_F(ZelTest, PatternsAtTheLineStartNeedTheirQuietZone) {
    Configure({0x40, 0x40, 1});
    scanline::LineOptions o;
    const auto itf = scanline::MakeLine(Runs(BARCODE_C25INTER, "1234567890"), o);
    const auto codabar = scanline::MakeLine(Runs(BARCODE_CODABAR, "A40156B"), o);
    // The line is taken by value, so the shared symbol stays whole for the other rows; its first
    // element is the leading quiet zone, cut here to one module.
    auto narrowMargin = [&](std::vector<std::uint16_t> line) {
        line.front() = static_cast<std::uint16_t>(o.moduleWidth);
        return line;
    };
    auto noMargin = [](const std::vector<std::uint16_t>& line) { return scanline::PartialLine(line, 1, line.size()); };
    auto reversed = [](std::vector<std::uint16_t> line) {
        std::reverse(line.begin(), line.end() - 1);
        return line;
    };
    struct Case {
        const char* what;
        DecoderFn decoder;
        std::vector<std::uint16_t> line;
        bool decodes;
    };
    // The whole symbols show that a refusal comes from the margin and not from the settings. In
    // the cut row, the quiet zone, four start elements and two pairs of ten put the third pair at
    // elements 25 to 34, so element 30 is in its middle and the line opens with data.
    const Case cases[] = {
        {"ITF whole", TwoOfFiveDecode, itf, true},
        {"ITF cut inside its third pair", TwoOfFiveDecode, scanline::PartialLine(itf, 30, 29), false},
        {"ITF one-module margin", TwoOfFiveDecode, narrowMargin(itf), false},
        {"ITF starting with its first bar", TwoOfFiveDecode, noMargin(itf), false},
        {"ITF reversed, one-module margin", TwoOfFiveDecode, narrowMargin(reversed(itf)), false},
        {"Codabar whole", CodabarDecode, codabar, true},
        {"Codabar one-module margin", CodabarDecode, narrowMargin(codabar), false},
        {"Codabar starting with its first bar", CodabarDecode, noMargin(codabar), false},
        // A random line that read as "D8A" between the line's ends.
        {"random 24 elements", CodabarDecode, scanline::RandomLine(24072, 24, 73), false},
        // And one that read as "82" from its first element.
        {"random 380 elements", TwoOfFiveDecode, scanline::RandomLine(7823, 380, 120), false},
    };
    // Just label or no label is compared, so a row does not fix which status a refusal gives.
    for (const Case& c : cases) EXPECT_EQ(IsLabel(DecodeWith(c.decoder, c.line).status), c.decodes) << c.what;
}

}  // namespace
}  // namespace zel::testing
