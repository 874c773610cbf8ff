// Code 93 over zint symbols: its check characters, full ASCII through the
// shift characters, short labels, identifiers.
#include "decoders.h"
#include "symbol_sweep.h"

#include <zint.h>

namespace zel::testing {
namespace {

class Code93Test : public ZelTest {
protected:
    void SetUp() override {
        ZelTest::SetUp();
        Configure({0x41, 0x40, 1});
    }
};

TEST_F(Code93Test, SymbolsDecodeAtEveryScale) {
    SweepRange range;
    range.moduleWidths = {5, 7, 10, 14, 20};
    range.inkSpreads = {-0.2, 0, 0.2};
    // The first distance class ends 0.39 modules above two: edge jitter
    // on both edges and on the width it is measured by soon crosses it.
    range.jitters = {0, 0.05};
    SweepRange low;
    low.moduleWidths = {3, 4};
    low.inkSpreads = {-0.2, 0, 0.2};
    low.jitters = {0};
    // "0ABC" and "PQRS" begin with 1 3 1 1 behind the start's 4-module bar,
    // which reads as a mirrored stop; "AAFG" has the K character "1",
    // whose stop holds a start; the widths of "%" reversed key as the
    // extended form's mirrored stop.
    const std::string texts[] = {"CODE93 TEST", "AB", "123456789", "Hello, World!", std::string("a\0b", 3),
                                 "0ABC", "PQRS", "AAFG", "P0P", "%4%A%"};
    SweepRange jittered;
    jittered.moduleWidths = {5, 10, 20};
    jittered.inkSpreads = {0};
    jittered.jitters = {0.1};
    for (const std::string& text : texts) {
        EXPECT_SWEEP_DECODES(Runs(BARCODE_CODE93, text), Label(2, text), range);
        EXPECT_SWEEP_DECODES(Runs(BARCODE_CODE93, text), Label(2, text), jittered);
        EXPECT_SWEEP_DECODES(Runs(BARCODE_CODE93, text), Label(2, text), low);
    }
}

// zint's Code 93 of data always carries C and K; the symbol without them
// gives a label of the characters as read.
scanline::ModuleRuns WithoutChecks(scanline::ModuleRuns runs) {
    runs.erase(runs.end() - 19, runs.end() - 7);
    return runs;
}

TEST_F(Code93Test, ChecksAndShortLabels) {
    // "AB" with C and K removed is two characters: taken as read. So short
    // a line is searched at its first element and centre only: the start
    // comes first.
    const auto ab = scanline::MakeLine(WithoutChecks(Runs(BARCODE_CODE93, "AB")), {});
    EXPECT_EQ(DecodeLine(scanline::PartialLine(ab, 1, ab.size())), Label(2, "AB"));
    // Three characters need their checks: "ABC" without them is refused.
    EXPECT_EQ(DecodeWith(Code93Decode, scanline::MakeLine(WithoutChecks(Runs(BARCODE_CODE93, "ABCDE")), {})).status,
              kCheckFailed);
    Configure({0xFF, 0x48, 1});
    EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_CODE93, "a"), {})), Label(2, "]G0a"));
    Configure({0xFF, 0x48, 2});
    EXPECT_EQ(DecodeLine(scanline::MakeLine(Runs(BARCODE_CODE93, "a"), {})), Label(2, "B6a"));
    Configure({0x41, 0x40, 0});
    EXPECT_EQ(DecodeWith(Code93Decode, scanline::MakeLine(Runs(BARCODE_CODE93, "a"), {})).status, kNoLabel);
}

TEST_F(Code93Test, RefusedLines) {
    scanline::LineOptions o;
    auto line = scanline::MakeLine(Runs(BARCODE_CODE93, "QUIET"), o);
    line.back() = static_cast<std::uint16_t>(4 * o.moduleWidth);
    EXPECT_EQ(DecodeWith(Code93Decode, line).status, kNoQuietZone);
    EXPECT_EQ(DecodeWith(Code93Decode, scanline::PartialLine(line, 0, line.size() - 10)).status, kLineEnded);
}

}  // namespace
}  // namespace zel::testing
