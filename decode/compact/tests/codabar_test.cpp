// Codabar over zint symbols: the start/stop transmissions, concatenation,
// minimum lengths and identifiers.
#include "decoders.h"
#include "symbol_sweep.h"

#include <zint.h>

namespace zel::testing {
namespace {

class CodabarTest : public ZelTest {
protected:
    void SetUp() override {
        ZelTest::SetUp();
        // The default block has Codabar off, so without this the decodes below would give no
        // label.
        Configure({0x40, 0x40, 1});
    }
};

TEST_F(CodabarTest, SymbolsDecodeAtEveryScale) {
    // At the 3:1 ratio over the whole range; at zint's 2:1 the two-pass
    // thresholds leave room for a tenth of a module of spread and a
    // twentieth of jitter.
    SweepRange wide3;
    wide3.moduleWidths = {4, 5, 7, 10, 14, 20};
    wide3.inkSpreads = {-0.3, 0, 0.3};
    wide3.jitters = {0, 0.15};
    SweepRange wide2;
    wide2.moduleWidths = {7, 10, 14, 20};
    wide2.inkSpreads = {-0.1, 0, 0.1};
    wide2.jitters = {0, 0.05};
    // A sweep combines every value in its range, so the two smallest widths need a range of their
    // own to go without jitter.
    SweepRange wide2Low;
    wide2Low.moduleWidths = {4, 5};
    wide2Low.inkSpreads = {-0.1, 0, 0.1};
    wide2Low.jitters = {0};
    // The second string holds all sixteen data characters, and the four strings together start
    // with each of A to D.
    for (const char* data : {"A40156B", "B0123456789-$:/.+C", "C1D", "D$:D"}) {
        EXPECT_SWEEP_DECODES(Ratio3(Runs(BARCODE_CODABAR, data)), Label(5, data), wide3);
        EXPECT_SWEEP_DECODES(Runs(BARCODE_CODABAR, data), Label(5, data), wide2);
        EXPECT_SWEEP_DECODES(Runs(BARCODE_CODABAR, data), Label(5, data), wide2Low);
    }
}

TEST_F(CodabarTest, StartStopTransmissions) {
    const auto line = scanline::MakeLine(Runs(BARCODE_CODABAR, "A47B"), {});
    struct Case {
        std::vector<std::uint8_t> settings;
        std::string text;
    };
    // The control-character literal is split because a hex escape takes every hex digit that
    // follows: unsplit, the 4 and 7 would become part of the \x11. The first case has no settings,
    // so SetConfig must also accept a length of 0.
    const Case cases[] = {
        {{}, "A47B"},
        {{0x40, 0x58, 4}, "\x11" "47\x12"},
        {{0x40, 0x58, 0}, "47"},
        {{0xFF, 0x47, 1}, "]F0A47B"},
        {{0xFF, 0x47, 2, 0x40, 0xC0, 0x00, 0x01, 'c'}, "cA47B"},
    };
    for (const Case& c : cases) {
        // Each case starts from the defaults, so an identifier or transmission set by one does not
        // reach the next. That also switches Codabar off again, hence the second Configure.
        ZelLoadDefaults();
        Configure({0x40, 0x40, 1});
        ASSERT_EQ(SetConfig(c.settings.data(), static_cast<std::uint32_t>(c.settings.size())), 1);
        EXPECT_EQ(DecodeLine(line), Label(5, c.text));
        scanline::LineOptions o;
        o.reversed = true;
        // A mirrored scan must give the text in printed order, "A47B" and not "B74A".
        EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_CODABAR, "A47B"), o)), Label(5, c.text));
    }
}

TEST_F(CodabarTest, Concatenation) {
    // Joining drops the D that stops the first label and the D that starts the second: A907D and
    // D802B give A907802B.
    const auto pair = scanline::MakePairLine(Runs(BARCODE_CODABAR, "A907D"), Runs(BARCODE_CODABAR, "D802B"), 10, {});
    scanline::LineOptions reversed;
    reversed.reversed = true;
    const auto pairReversed =
        scanline::MakePairLine(Runs(BARCODE_CODABAR, "A907D"), Runs(BARCODE_CODABAR, "D802B"), 10, reversed);
    const auto single = scanline::MakeLine(Runs(BARCODE_CODABAR, "A907D"), {});
    const auto shortPair = scanline::MakePairLine(Runs(BARCODE_CODABAR, "A907D"), Runs(BARCODE_CODABAR, "D8B"), 10, {});
    const auto notD = scanline::MakePairLine(Runs(BARCODE_CODABAR, "A907D"), Runs(BARCODE_CODABAR, "A802B"), 10, {});
    struct Case {
        std::vector<std::uint8_t> settings;
        const std::vector<std::uint16_t>* line;
        Decoded result;
    };
    // With 1 a lone label still passes, with 2 it fails the length rule. The short pair fails
    // although its first label alone would pass, so a pair that joins is judged as a whole.
    const Case cases[] = {
        {{0xFF, 0x61, 1}, &pair, Label(0, "A907802B")},
        {{0xFF, 0x61, 1}, &pairReversed, Label(0, "A907802B")},

        {{0xFF, 0x61, 1}, &single, Label(0, "A907D")},
        {{0xFF, 0x61, 1}, &shortPair, {kLengthRule, 0, ""}},
        {{0xFF, 0x61, 1}, &notD, Label(0, "A907D")},  // the second label fails: the first stands
        {{0xFF, 0x61, 1, 0xFF, 0x47, 1}, &pair, Label(0, "]F1A907802B")},
        {{0xFF, 0x61, 2}, &single, {kLengthRule, 0, ""}},
        {{0xFF, 0x61, 2}, &pair, Label(0, "A907802B")},
        {{}, &pair, Label(0, "A907D")},
    };
    for (const Case& c : cases) {
        ZelLoadDefaults();
        Configure({0x40, 0x40, 1});
        ASSERT_EQ(SetConfig(c.settings.data(), static_cast<std::uint32_t>(c.settings.size())), 1);
        const Decoded d = DecodeWith(CodabarDecode, *c.line);
        // Only status and text are compared; the decoder number 0 in the expected results is not
        // checked here.
        EXPECT_EQ(d.status, c.result.status) << c.result.text;
        EXPECT_EQ(d.text, c.result.text);
    }
    // Concatenation "1" turns a transmission "0" into "1" when it is set,
    // and refuses "0" afterwards; a block that holds both gives the digits.
    Configure({0xFF, 0x61, 1});
    // Written straight into the block, since the set operation would refuse this combination. It
    // has to be the saved block: a line starts by copying that over the working one, which would
    // undo a change made there. The last case above added no settings, so concatenation is the
    // only other change from the enabled defaults.
    SavedSettings()[field::kCodabarStartStop] = '0';
    EXPECT_EQ(DecodeWith(CodabarDecode, pair).text, "907802");
}

TEST_F(CodabarTest, MinimumLengthAndQuietZone) {
    // Start and stop alone: too short when they are sent, empty when not.
    EXPECT_EQ(DecodeWith(CodabarDecode, scanline::MakeLine(Runs(BARCODE_CODABAR, "A1B"), {})).text, "A1B");
    // Without its start and stop the label shrinks to a single character, which must still be
    // accepted.
    Configure({0x40, 0x58, 0});
    EXPECT_EQ(DecodeWith(CodabarDecode, scanline::MakeLine(Runs(BARCODE_CODABAR, "A1B"), {})).text, "1");
    // A narrow element after the stop.
    scanline::LineOptions o;
    auto line = scanline::MakeLine(Runs(BARCODE_CODABAR, "A123B"), o);
    // The last element is the quiet zone behind the stop. It shrinks to 3 modules, and a
    // one-module bar and a 12-module space follow, so the line still ends in a wide space but the
    // stop no longer has one next to it.
    line.back() = static_cast<std::uint16_t>(3 * o.moduleWidth);
    line.push_back(static_cast<std::uint16_t>(o.moduleWidth));
    line.push_back(static_cast<std::uint16_t>(12 * o.moduleWidth));
    EXPECT_EQ(DecodeWith(CodabarDecode, line).status, kNoQuietZone);
    // With the decoder switched off, a well-formed symbol must give kNoLabel and not a status from
    // the search.
    Configure({0x40, 0x40, 0});
    EXPECT_EQ(DecodeWith(CodabarDecode, scanline::MakeLine(Runs(BARCODE_CODABAR, "A123B"), {})).status, kNoLabel);
}

}  // namespace
}  // namespace zel::testing
