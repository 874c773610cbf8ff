// Code 39 over zint symbols: plain, with its check character, full ASCII,
// control labels, identifiers, and the start's ink-spread rule.
#include "decoders.h"
#include "symbol_sweep.h"

#include <zint.h>

namespace zel::testing {
namespace {

// Both ratios over 3 to 20 units per module. The start's rule refuses an
// ink spread of a third of the narrow bar or more, and at the 2:1 ratio
// the thresholds leave no room for edge jitter.
void ExpectCode39Everywhere(const scanline::ModuleRuns& runs, const Decoded& expected) {
    SweepRange wide3;
    wide3.moduleWidths = {7, 10, 14, 20};
    wide3.inkSpreads = {-0.2, 0, 0.2, 0.4};
    wide3.jitters = {0, 0.15};
    EXPECT_SWEEP_DECODES(Ratio3(runs), expected, wide3);
    SweepRange low;
    low.moduleWidths = {3, 4, 5};
    low.inkSpreads = {-0.2, 0, 0.2, 0.4};
    low.jitters = {0};
    EXPECT_SWEEP_DECODES(Ratio3(runs), expected, low);
    SweepRange wide2;
    wide2.moduleWidths = {5, 7, 10, 14, 20};
    wide2.inkSpreads = {-0.2, 0, 0.2, 0.4};
    wide2.jitters = {0};
    EXPECT_SWEEP_DECODES(runs, expected, wide2);
    SweepRange fine;
    fine.moduleWidths = {3};
    fine.inkSpreads = {0};
    EXPECT_SWEEP_DECODES(runs, expected, fine);
}

TEST_F(ZelTest, Code39SymbolsDecodeAtEveryScale) {
    ExpectCode39Everywhere(Runs(BARCODE_CODE39, "CODE 39-0.9"), Label(1, "CODE 39-0.9"));
    ExpectCode39Everywhere(Runs(BARCODE_CODE39, "A"), Label(1, "A"));
    ExpectCode39Everywhere(Runs(BARCODE_CODE39, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), Label(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
}

TEST_F(ZelTest, Code39CheckCharacter) {
    // zint's modulo 43 check character after "CODE39": "W".
    const auto runs = Runs(BARCODE_CODE39, "CODE39", 1);
    EXPECT_EQ(DecodeLine(scanline::MakeLine(runs, {})), Label(1, "CODE39W"));
    Configure({0x42, 0x4C, 1});
    ExpectCode39Everywhere(runs, Label(1, "CODE39"));
    Configure({0x42, 0x54, 1});
    EXPECT_EQ(DecodeLine(scanline::MakeLine(runs, {})), Label(1, "CODE39W"));
    // A wrong check character: not a control label, no label.
    Configure({0x42, 0x54, 0});
    EXPECT_EQ(DecodeWith(Code39Decode, scanline::MakeLine(Runs(BARCODE_CODE39, "CODE39X"), {})).status, kNoLabel);
    // Weighted: weights 1, 2, 3 ... from the character before the check.
    // For "AB": 1 x 11 + 2 x 10 = 31, the character "V".
    Configure({0x42, 0x4C, 5});
    EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_CODE39, "ABV"), {})), Label(1, "AB"));
    EXPECT_EQ(DecodeWith(Code39Decode, scanline::MakeLine(Runs(BARCODE_CODE39, "ABW"), {})).status, kNoLabel);
}

TEST_F(ZelTest, Code39FullAscii) {
    const std::string text = "Hello, World! ~{}";
    const auto runs = Runs(BARCODE_EXCODE39, text);
    ExpectCode39Everywhere(runs, Label(1, text));
    // Off: the pairs as they are printed.
    Configure({0x42, 0x5A, 0});
    EXPECT_EQ(DecodeLine(scanline::MakeLine(runs, {})).text.substr(0, 4), "H+E+");

    struct Case {
        const char* printed;
        std::uint8_t mode;  // 0x42 0x5A value
        std::string text;
        ZelStatus status;
    };
    const Case cases[] = {
        {"+A", 1, "a", kDecoded},
        {"X%UY", 1, std::string("X\0Y", 3), kDecoded},
        {"$A$Z/A/Z", 1, "\x01\x1A!:", kDecoded},
        {"%A%V%W%Z", 1, "\x1B@`\x7F", kDecoded},
        {"AB$", 1, "AB$", kLabelUnconverted},  // a lone shift stays unconverted
        {"AB$", 2, "AB$", kDecoded},          // lenient: a lone last character
        {"A$1B", 2, "A$1B", kLabelUnconverted},
        {"+A", 0, "+A", kDecoded},
    };
    for (const Case& c : cases) {
        ZelLoadDefaults();
        Configure({0x42, 0x5A, c.mode});
        const Decoded d = DecodeWith(Code39Decode, scanline::MakeLine(Runs(BARCODE_CODE39, c.printed), {}));
        EXPECT_EQ(d.status, c.status) << c.printed;
        EXPECT_EQ(d.text, c.text) << c.printed;
    }
}

TEST_F(ZelTest, Code39ControlLabelsAndEmptyLabels) {
    Configure({0x42, 0x40, 0});
    for (const char* control : {"+/AB", "-/1", "-+", "$+X", "--", ".+Z", "%.Q"}) {
        EXPECT_EQ(DecodeWith(Code39Decode, scanline::MakeLine(Runs(BARCODE_CODE39, control), {})).text, control)
            << control;
    }
    EXPECT_EQ(DecodeWith(Code39Decode, scanline::MakeLine(Runs(BARCODE_CODE39, "ORDINARY"), {})).status, kNoLabel);
    // Full ASCII leaves a control label as printed.
    EXPECT_EQ(DecodeWith(Code39Decode, scanline::MakeLine(Runs(BARCODE_CODE39, "-+A"), {})).text, "-+A");
    // A start and a stop alone: an empty label, its prefix only, also when
    // switched off. zint draws no empty symbol; "A" without its character.
    // So short a line is searched at its first element and its centre
    // only: the start comes first on it.
    auto runs = Runs(BARCODE_CODE39, "A");
    runs.erase(runs.begin() + 10, runs.begin() + 20);
    const auto line = scanline::PartialLine(scanline::MakeLine(runs, {}), 1, 30);
    Configure({0xFF, 0x45, 1});
    EXPECT_EQ(DecodeWith(Code39Decode, line), (Decoded{kDecoded, 0, "]A4"}));
    Configure({0x42, 0x40, 1});
    EXPECT_EQ(DecodeLine(line), Label(1, "]A4"));
    EXPECT_EQ(DecodeWith(Code39Decode, scanline::MakeLine(runs, {})).status, kStartFailed);
}

TEST_F(ZelTest, Code39Identifiers) {
    struct Case {
        std::vector<std::uint8_t> settings;
        std::string text;
    };
    const auto runs = Runs(BARCODE_CODE39, "AB", 1);  // check character 10 + 11 = 21, "L"
    const Case cases[] = {
        {{0xFF, 0x45, 1}, "]A4ABL"},
        {{0xFF, 0x45, 1, 0x42, 0x5A, 0}, "]A0ABL"},
        {{0xFF, 0x45, 1, 0x42, 0x5A, 0, 0x42, 0x4C, 1}, "]A3AB"},
        {{0xFF, 0x45, 1, 0x42, 0x5A, 0, 0x42, 0x4C, 1, 0x42, 0x54, 1}, "]A1ABL"},
        {{0xFF, 0x45, 1, 0x42, 0x4C, 1, 0x42, 0x54, 1}, "]A5ABL"},
        {{0xFF, 0x45, 2}, "B1ABL"},
        {{0xFF, 0x45, 2, 0x42, 0xC0, 0x00, 0x03, 'x', 'y', 'z'}, "xyzABL"},
        {{0x60, 0x40, 2}, "]A4ABL"},
    };
    for (const Case& c : cases) {
        ZelLoadDefaults();
        ASSERT_EQ(SetConfig(c.settings.data(), static_cast<std::uint32_t>(c.settings.size())), 1);
        EXPECT_EQ(DecodeLine(scanline::MakeLine(runs, {})), Label(1, c.text)) << c.text;
    }
}

TEST_F(ZelTest, Code39RefusedLines) {
    const auto runs = Ratio3(Runs(BARCODE_CODE39, "QUIET"));
    // The quiet zone after the stop narrower than half a character.
    scanline::LineOptions o;
    auto line = scanline::MakeLine(runs, o);
    line.back() = static_cast<std::uint16_t>(7 * o.moduleWidth);
    EXPECT_EQ(DecodeWith(Code39Decode, line).status, kNoQuietZone);
    line.back() = static_cast<std::uint16_t>(8 * o.moduleWidth);
    EXPECT_EQ(DecodeWith(Code39Decode, line).status, kDecoded);
    // The line ends inside the label.
    EXPECT_EQ(DecodeWith(Code39Decode, scanline::PartialLine(line, 0, line.size() - 8)).status, kLineEnded);
    // An ink spread of half the narrow bar: the start is refused.
    o.inkSpread = -0.45;
    EXPECT_EQ(DecodeWith(Code39Decode, scanline::MakeLine(runs, o)).status, kStartFailed);
    // Too short a line for a start.
    EXPECT_EQ(DecodeWith(Code39Decode, std::vector<std::uint16_t>(17, 8)).status, kNoStart);
    EXPECT_EQ(DecodeWith(Code39Decode, std::vector<std::uint16_t>(40, 8)).status, kStartFailed);
}

TEST_F(ZelTest, Code39ReadRightToLeft) {
    scanline::LineOptions o;
    o.reversed = true;
    EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_CODE39, "AB"), o)), Label(1, "AB"));
}

}  // namespace
}  // namespace zel::testing
