// Interleaved, Standard (three-bar and IATA) and Matrix 2 of 5 from zint
// symbols scanned under the flaws of a real scan, with their length, check
// and start/stop settings.
#include "decoder_fixture.h"
#include "engine/linear_core.h"
#include "linear/code25.h"
#include "linear_scans.h"

#include "tvr/platform/testing/outside_peers.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using namespace code25;

// The check mode goes in from bit 1 and the first length from bit 5: IntOptions(1, 6) is the
// enable bit with 0x02 and 0xC0. Nothing is masked, so a check mode of 16 or more would run into
// the length. The word 0x00C0 used further down is length 6 with the module off.
std::uint16_t IntOptions(unsigned checkMode, unsigned length1, std::uint16_t extra = 0) {
    return static_cast<std::uint16_t>(kIntEnable | (checkMode << 1) | (length1 << 5) | extra);
}
std::uint16_t StdOptions(unsigned length1, std::uint16_t extra = 0) {
    return static_cast<std::uint16_t>(kStdEnable | (length1 << 5) | extra);
}
// The minimum starts at bit 3 here, not at bit 5 as in the other two words: a minimum of 6 gives
// 0x31, and 0x0030 is the same setting with the module off.
std::uint16_t MatrixOptions(unsigned minimum) { return static_cast<std::uint16_t>(1 | (minimum << 3)); }

// Which module a case sets up; the others stay disabled.
enum class Module { Interleaved, Standard, Matrix };

// The option2 value is handed to zint, where 1 makes it add a check digit to the data. The two
// extra lengths are used for Interleaved and Standard and ignored for Matrix.
struct Case {
    const char* name;
    Module module;
    int symbology;
    std::string data;
    int option2;
    std::uint16_t options;
    std::uint8_t length2, length3;
    std::uint16_t symbologyId;
    std::string expected;  // AIM identifier and label; empty: no label
};

class Code25Test : public DecoderTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
        // EAN/UPC off, so that only the 2 of 5 module under test reads.
        SetBlockWord(BlockId::CodeEan, 0, 0);
    }
    // Writes the settings of the case's own module and leaves the other two as SetUp left them.
    // Matrix skips the length bytes, since its minimum is part of the option word. The reset
    // follows the last write.
    static void Apply(const Case& c) {
        const BlockId block = c.module == Module::Interleaved ? BlockId::Code25Int
                              : c.module == Module::Standard  ? BlockId::Code25S
                                                              : BlockId::Code25M;
        SetBlockWord(block, kOptions, c.options);
        if (c.module != Module::Matrix) {
            SetBlockByte(block, kLength2, c.length2);
            SetBlockByte(block, kLength3, c.length3);
        }
        ResetDecoders();
    }
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Case. Without it
// a failing case would be printed as raw bytes and not by name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The digits 1234567 have the check digit 0: weighted 3 and 1 in turn from the right they give 21
// + 6 + 15 + 4 + 9 + 2 + 3 = 60. So 12345670 passes and 12345678 fails. Whether the check digit is
// sent or stripped changes the identifier too, as with "]I1" and "]I3". Lengths equal to the
// minimum are accepted, while the fixed-length rows list 10 and 14 and refuse the 12 between them.
std::vector<Case> Cases() {
    const auto I = Module::Interleaved;
    const auto S = Module::Standard;
    const auto M = Module::Matrix;
    return {
        {"itf", I, BARCODE_C25INTER, "12345670", 0, IntOptions(0, 6), 0, 0, kSymInterleaved25, "]I012345670"},
        {"itf 14 digits", I, BARCODE_C25INTER, "12345678901231", 0, IntOptions(0, 6), 0, 0, kSymInterleaved25,
         "]I012345678901231"},
        {"itf check stripped", I, BARCODE_C25INTER, "12345670", 0, IntOptions(1, 6), 0, 0, kSymInterleaved25,
         "]I31234567"},
        {"itf check sent", I, BARCODE_C25INTER, "12345670", 0, IntOptions(1, 6, kIntSendCheck), 0, 0,
         kSymInterleaved25, "]I112345670"},
        {"itf wrong check", I, BARCODE_C25INTER, "12345678", 0, IntOptions(1, 6), 0, 0, 0, ""},
        {"itf four digits under length 6", I, BARCODE_C25INTER, "1234", 0, IntOptions(0, 6), 0, 0, 0, ""},
        {"itf six digits at length 6", I, BARCODE_C25INTER, "123456", 0, IntOptions(0, 6), 0, 0, kSymInterleaved25,
         "]I0123456"},
        {"itf fixed lengths refuse 12", I, BARCODE_C25INTER, "123456789012", 0, IntOptions(0, 10, kIntFixed), 14, 0,
         0, ""},
        {"itf fixed lengths take 14", I, BARCODE_C25INTER, "12345678901234", 0, IntOptions(0, 10, kIntFixed), 14, 0,
         kSymInterleaved25, "]I012345678901234"},
        {"itf disabled", I, BARCODE_C25INTER, "12345670", 0, 0x00C0, 0, 0, 0, ""},
        {"standard", S, BARCODE_C25IND, "1234567", 0, StdOptions(6), 0, 0, kSymStandard25, "]S01234567"},
        {"standard check stripped", S, BARCODE_C25IND, "1234567", 1, StdOptions(6, kStdCheck), 0, 0,
         kSymStandard25, "]X01234567"},
        {"standard check sent", S, BARCODE_C25IND, "1234567", 1, StdOptions(6, kStdCheck | kStdSendCheck), 0, 0,
         kSymStandard25, "]S012345670"},
        {"standard wrong check", S, BARCODE_C25IND, "1234567", 0, StdOptions(6, kStdCheck), 0, 0, 0, ""},
        {"standard under length", S, BARCODE_C25IND, "12345", 0, StdOptions(6), 0, 0, 0, ""},
        {"iata", S, BARCODE_C25IATA, "1234567", 0, StdOptions(6, kStdTwoBar), 0, 0, kSymStandard25, "]R01234567"},
        {"iata check stripped", S, BARCODE_C25IATA, "1234567", 1, StdOptions(6, kStdTwoBar | kStdCheck), 0, 0,
         kSymStandard25, "]R31234567"},
        {"iata check sent", S, BARCODE_C25IATA, "1234567", 1,
         StdOptions(6, kStdTwoBar | kStdCheck | kStdSendCheck), 0, 0, kSymStandard25, "]R112345670"},
        {"iata while three-bar set", S, BARCODE_C25IATA, "1234567", 0, StdOptions(6), 0, 0, 0, ""},
        {"three-bar while iata set", S, BARCODE_C25IND, "1234567", 0, StdOptions(6, kStdTwoBar), 0, 0, 0, ""},
        {"matrix", M, BARCODE_C25MATRIX, "1234567", 0, MatrixOptions(6), 0, 0, kSymMatrix25, "]X01234567"},
        {"matrix long", M, BARCODE_C25MATRIX, "9081726354453627", 0, MatrixOptions(6), 0, 0, kSymMatrix25,
         "]X09081726354453627"},
        {"matrix under minimum", M, BARCODE_C25MATRIX, "12345", 0, MatrixOptions(6), 0, 0, 0, ""},
        {"matrix no minimum", M, BARCODE_C25MATRIX, "123", 0, MatrixOptions(0), 0, 0, kSymMatrix25, "]X0123"},
    };
}

TEST_P(Code25Test, DecodesInBothDirectionsUnderScanFlaws) {
    const Case& c = GetParam();
    Apply(c);
    const auto runs = ZintSymbolOf(c.symbology, c.data, c.option2).runs;
    // A row without an expected label is scanned here in both directions on plain lines and must
    // stay silent. It returns before the helper below, which looks for a label.
    if (c.expected.empty()) {
        for (bool reversed : {false, true}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            const Decoded d = DecodeLine(scanline::MakeLine(runs, o));
            EXPECT_EQ(d.status, 0u) << c.name << (reversed ? " reversed: " : ": ") << d.data;
        }
        return;
    }
    ExpectScansDecode(runs, c.symbologyId, c.expected, c.name);
}

TEST_P(Code25Test, PartialScansGiveNoLabel) {
    const Case& c = GetParam();
    Apply(c);
    ExpectPartialScansGiveNothing(ZintSymbolOf(c.symbology, c.data, c.option2).runs, c.name);
}

// Parameter names may not hold spaces or hyphens, so "three-bar while iata set" becomes
// "three_bar_while_iata_set". Two row names that differ only in these characters would collide.
INSTANTIATE_TEST_SUITE_P(Forms, Code25Test, ::testing::ValuesIn(Cases()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n) if (ch == ' ' || ch == '-') ch = '_';
    return n;
});

// Unlike the fixture above, this one does not ask for the AIM prefix. Tests that compare a label
// with its identifier switch it on themselves, and the comparison with zbar needs it off.
class Code25MisreadTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        SetBlockWord(BlockId::CodeEan, 0, 0);
    }
};

TEST_F(Code25MisreadTest, RandomAndTruncatedLinesGiveNoLabel) {
    struct Run {
        BlockId block;
        std::uint16_t options;
        int symbology;
        std::vector<std::string> data;
    };
    // The minimum lengths are set low on purpose for these runs: at 2 or 3 digits a short false
    // label is reported and fails the test, where a higher minimum would hide it.
    const Run runs[] = {
        {BlockId::Code25Int, IntOptions(0, 2), BARCODE_C25INTER, {"12345678901231", "0099887766"}},
        {BlockId::Code25S, StdOptions(3), BARCODE_C25IND, {"1234567", "90817263"}},
        {BlockId::Code25S, StdOptions(3, kStdTwoBar), BARCODE_C25IATA, {"1234567", "90817263"}},
        {BlockId::Code25M, MatrixOptions(3), BARCODE_C25MATRIX, {"1234567", "90817263"}},
    };
    for (const Run& r : runs) {
        // All three modules are switched off before the row's own is switched on, since the
        // settings of the row before would otherwise stay in force.
        SetBlockWord(BlockId::Code25Int, 0, 0x00C0);
        SetBlockWord(BlockId::Code25S, 0, 0x00C0);
        SetBlockWord(BlockId::Code25M, 0, 0x0030);
        SetBlockWord(r.block, 0, r.options);
        ResetDecoders();
        std::vector<CutSymbol> symbols;
        for (const std::string& d : r.data) symbols.push_back({ZintSymbolOf(r.symbology, d).runs, {}});
        SCOPED_TRACE(r.data.front());
        ExpectNoMisread(symbols, MisreadRunLines(10000));
    }
}

// A pair whose spaces are all narrow carries one digit: the symbol's last
// pair gives an odd-length label, any other pair no label.
TEST_F(Code25MisreadTest, AllNarrowLastColourGivesAnOddLength) {
    UseAimPrefix();
    SetBlockWord(BlockId::Code25Int, 0, IntOptions(0, 4));
    ResetDecoders();
    const auto runs = ZintSymbolOf(BARCODE_C25INTER, "123450").runs;
    auto narrowSpaces = [&runs](int pair) {
        auto r = runs;
        // The start pattern takes 4 elements and each pair 10, bars and spaces in turn, with the
        // pair's second digit in the spaces. For pair 2 the spaces are elements 25, 27, 29, 31 and
        // 33. Setting them to one module removes the 0 of "50" and leaves 12345.
        for (int i = 0; i < 5; ++i) r[static_cast<std::size_t>(4 + 10 * pair + 2 * i + 1)] = 1;
        return r;
    };
    // The five digits that remain are above the minimum of 4 set for this test, so length alone
    // does not refuse them.
    ExpectScansDecode(narrowSpaces(2), kSymInterleaved25, "]I012345", "odd length");
    for (bool reversed : {false, true}) {
        scanline::LineOptions o;
        o.reversed = reversed;
        EXPECT_EQ(DecodeLine(scanline::MakeLine(narrowSpaces(0), o)).status, 0u);
    }
}

// An inverted frame makes the symbol's spaces the dark elements: ink spread
// and blur then grow them and shrink the bars, the other way round from a
// normal frame. A wide space inside the symbol must never pass as a quiet
// zone: the read is the whole symbol or nothing, in either case.
TEST_F(Code25MisreadTest, SpreadEitherWayNeverGivesAShortInterleavedLabel) {
    UseAimPrefix();
    // With a minimum of 2, a label cut short at a wide space would be reported and then caught by
    // the comparison below, not dropped for its length.
    SetBlockWord(BlockId::Code25Int, 0, IntOptions(0, 2));
    ResetDecoders();
    int reads = 0, lines = 0;
    for (const char* data : {"12345670", "90817263", "55001122", "31415926", "1234567890"}) {
        const auto runs = ZintSymbolOf(BARCODE_C25INTER, data).runs;
        // Negative values shrink the bars and widen the spaces, which is what an inverted frame
        // does to the symbol; positive values are ordinary ink spread.
        for (double spread : {-0.45, -0.35, -0.25, -0.15, 0.0, 0.15, 0.25, 0.35, 0.45}) {
            for (double quiet : {10.0, 6.0}) {
                for (std::uint32_t seed = 1; seed <= 4; ++seed) {
                    for (bool reversed : {false, true}) {
                        scanline::LineOptions o;
                        o.inkSpread = spread;
                        o.quietZone = quiet;
                        o.jitter = 0.08;
                        o.seed = seed;
                        o.reversed = reversed;
                        const Decoded d = DecodeLine(scanline::MakeLine(runs, o));
                        ++lines;
                        // A line without a label is allowed, because only a wrong or shortened one
                        // breaks the rule. Such lines still count in the total.
                        if (d.nLabels == 0) continue;
                        ++reads;
                        EXPECT_EQ(d.data, std::string("]I0") + data)
                            << "spread " << spread << " quiet " << quiet << " seed " << seed
                            << (reversed ? " reversed" : "");
                    }
                }
            }
        }
    }
    // The loops make 5 * 9 * 2 * 4 * 2 = 720 lines, and more than 360 of them must be read.
    // Without this the test would also pass if no line gave a label at all.
    EXPECT_GT(reads * 2, lines);
}

// A symbol that failed after eight digits (Interleaved) or six characters
// (Standard, Matrix) keeps the line from the other decoders; one that
// failed sooner leaves it to them. The line holds a Code 39 label beyond
// the symbol's start, and the scan meets the symbol's end first.
TEST_F(Code25MisreadTest, LateFailureClaimsTheLine) {
    UseAimPrefix();
    SetCode39(Code39Options(0));
    const auto code39 = ZintSymbolOf(BARCODE_CODE39, "AB12").runs;
    struct Case {
        const char* name;
        BlockId block;
        std::uint16_t options;
        int symbology;
        const char* data;
        std::vector<int> damaged;  // printed elements made nine modules wide
        std::uint32_t status;
    };
    // Interleaved: a bar and a space of a pair; Standard: a bar of a digit;
    // Matrix: a bar of a data character.
    const Case cases[] = {
        {"interleaved, next to last pair", BlockId::Code25Int, IntOptions(0, 6), BARCODE_C25INTER, "12345678901231",
         {4 + 50 + 2, 4 + 50 + 3}, 1},
        {"interleaved, first pair", BlockId::Code25Int, IntOptions(0, 6), BARCODE_C25INTER, "12345678901231",
         {4 + 2, 4 + 3}, 0},
        {"standard, next to last digit", BlockId::Code25S, StdOptions(6), BARCODE_C25IND, "12345678", {6 + 60 + 2}, 1},
        {"standard, first digit", BlockId::Code25S, StdOptions(6), BARCODE_C25IND, "12345678", {6 + 2}, 0},
        {"matrix, next to last digit", BlockId::Code25M, MatrixOptions(6), BARCODE_C25MATRIX, "12345678",
         {6 * 7 + 2}, 1},
        {"matrix, first digit", BlockId::Code25M, MatrixOptions(6), BARCODE_C25MATRIX, "12345678", {6 + 2}, 0},
    };
    for (const Case& c : cases) {
        SetBlockWord(BlockId::Code25Int, 0, 0x00C0);
        SetBlockWord(BlockId::Code25S, 0, 0x00C0);
        SetBlockWord(BlockId::Code25M, 0, 0x0030);
        SetBlockWord(c.block, 0, c.options);
        ResetDecoders();
        scanline::ModuleRuns runs = code39;
        runs.push_back(12);
        auto symbol = ZintSymbolOf(c.symbology, c.data).runs;
        // The element numbers count from the start of the 2 of 5 symbol, so the damage is done
        // before the symbol is appended behind the Code 39 label and the gap.
        for (int e : c.damaged) symbol[static_cast<std::size_t>(e)] = 9;
        runs.insert(runs.end(), symbol.begin(), symbol.end());
        const Decoded d = DecodeLine(scanline::MakeLine(runs, {}));
        EXPECT_EQ(d.status, c.status) << c.name;
        if (c.status == 1) {
            // The label has to come from Code 39, which shows that the damaged symbol itself gave
            // nothing.
            EXPECT_EQ(d.data, "]A0AB12") << c.name;
        }
    }
}

TEST_F(Code25MisreadTest, ZbarReadsTheSameInterleavedDigits) {
    TVR_REQUIRE_PROGRAMS("zint", "zbarimg");
    // zbar reads Interleaved 2 of 5 only; the other forms have no peer.
    SetBlockWord(BlockId::Code25Int, 0, IntOptions(0, 6));
    ResetDecoders();
    for (const char* data : {"12345670", "12345678901231"}) {
        const Decoded d = DecodeLine(scanline::MakeLine(ZintSymbolOf(BARCODE_C25INTER, data).runs, {}));
        ASSERT_EQ(d.status, 1u) << data;
        // The two texts can be compared directly because this test leaves the AIM prefix off, so
        // the label holds just the digits.
        EXPECT_EQ(ZbarReadsZintPng(BARCODE_C25INTER, data), d.data);
    }
}

}  // namespace
}  // namespace qdx::testing
