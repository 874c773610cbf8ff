// 2 of 5 over zint symbols: Interleaved 2 of 5 and ITF-14 with their
// length codes and check digit, Industrial and IATA Standard 2 of 5.
#include "decoders.h"
#include "symbol_sweep.h"

#include <zint.h>

namespace zel::testing {
namespace {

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

TEST_F(ZelTest, InterleavedTwoOfFive) {
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_C25INTER, "1234567890"), Label(4, "1234567890"));
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_C25INTER, "00"), Label(4, "00"));
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_ITF14, "1234567890123"), Label(4, "12345678901231"));
    // The first character's width follows the Standard 2 of 5 form item.
    Configure({0x48, 0x58, 1, 0x44, 0x40, 1});
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_C25INTER, "1234567890"), Label(4, "1234567890"));
}

TEST_F(ZelTest, InterleavedLengthCodes) {
    const auto itf14 = Runs(BARCODE_ITF14, "1234567890123");  // check digit 1
    const auto twelve = Runs(BARCODE_C25INTER, "123456789012");
    const auto checked = Runs(BARCODE_C25INTER, "1234567", 1);  // zint's check digit: 0
    const auto wrong = Runs(BARCODE_C25INTER, "12345671");
    std::string fifty(50, '1');
    struct Case {
        const scanline::ModuleRuns* runs;
        std::vector<std::uint8_t> settings;
        Decoded result;
    };
    const auto longRuns = Runs(BARCODE_C25INTER, fifty);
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
        ZelLoadDefaults();
        ASSERT_EQ(SetConfig(c.settings.data(), static_cast<std::uint32_t>(c.settings.size())), 1);
        for (bool reversed : {false, true}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            const Decoded d = DecodeWith(TwoOfFiveDecode, scanline::MakeLine(*c.runs, o));
            EXPECT_EQ(d.status, c.result.status) << c.result.text << " " << reversed;
            EXPECT_EQ(d.text, c.result.text) << reversed;
        }
    }
}

TEST_F(ZelTest, StandardTwoOfFive) {
    // Industrial.
    Configure({0x48, 0x40, 1, 0x48, 0x50, 6});
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_C25IND, "123456"), Label(4, "123456"));
    EXPECT_EQ(DecodeWith(TwoOfFiveDecode, scanline::MakeLine(Runs(BARCODE_C25IND, "12345"), {})).status, kWrongLength);
    Configure({0xFF, 0x4E, 1});
    EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_C25IND, "123456"), {})), Label(4, "]S0123456"));
    // IATA.
    Configure({0x48, 0x58, 1});
    ExpectTwoOfFiveEverywhere(Runs(BARCODE_C25IATA, "987654"), Label(4, "]R0987654"));
    // The default length is 1.
    ZelLoadDefaults();
    Configure({0x48, 0x40, 1});
    EXPECT_EQ(DecodeWith(TwoOfFiveDecode, scanline::MakeLine(Runs(BARCODE_C25IND, "12"), {})).status, kWrongLength);
    EXPECT_EQ(DecodeWith(TwoOfFiveDecode, scanline::MakeLine(Runs(BARCODE_C25IND, "7"), {})).text, "7");
    // Interleaved is off now.
    EXPECT_TRUE(IsNoLabel(DecodeWith(TwoOfFiveDecode, scanline::MakeLine(Runs(BARCODE_C25INTER, "1234"), {})).status));
}

}  // namespace
}  // namespace zel::testing
