// UK Plessey from zint symbols: the CRC check characters, the claim of a
// line whose check fails, data "B" characters, lengths and margins, and the
// rethreshold of a symbol scanned with strong acceleration.
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "linear/code_plessey.h"
#include "symbol_scans.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <utility>

namespace qdx::testing {
namespace {

using scanline::LineOptions;
using scanline::ModuleRuns;

std::uint16_t Options(bool sendCheck, std::uint8_t minLength = 0) {
    return static_cast<std::uint16_t>(code_pls::kEnable | (sendCheck ? code_pls::kSendCheck : 0) | (minLength << 2));
}

class PlesseyTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
    }
    static void Configure(std::uint16_t options) {
        SetBlockWord(BlockId::CodePls, code_pls::kOptions, options);
        ResetDecoders();
    }
};

ModuleRuns Runs(const std::string& data) { return Zint(BARCODE_PLESSEY, data).runs; }

struct FormCase {
    const char* name;
    std::string data;
    std::string check;  // the two check characters zint draws
};

class PlesseyFormTest : public PlesseyTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(PlesseyFormTest, DecodesBothWaysUnderScanFlaws) {
    const FormCase& c = GetParam();
    Configure(Options(false));
    ExpectScansDecode(Runs(c.data), kSymPlessey, "]X0" + c.data);
}

TEST_P(PlesseyFormTest, CheckCharactersSent) {
    const FormCase& c = GetParam();
    Configure(Options(true));
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.reversed = reversed;
        const Decoded d = DecodeEach(scanline::MakeLine(Runs(c.data), o));
        ASSERT_EQ(d.status, 1u) << (reversed ? "reversed" : "forward");
        EXPECT_EQ(d.data, "]P0" + c.data + c.check);
    }
}

TEST_P(PlesseyFormTest, PartialScansGiveNoLabel) {
    Configure(Options(false));
    ExpectPartialScansGiveNothing(Runs(GetParam().data));
}

// A damaged check character: read from either end the line is claimed
// (the error stays after all passes) and yields nothing.
TEST_P(PlesseyFormTest, DamagedCheckClaimsTheLine) {
    Configure(Options(false));
    // Enabling the other decoders shows that none of them gets the line.
    SetBlockWord(BlockId::CodeMsi, 0, 0x0003);
    SetBlockWord(BlockId::CodeTlp, 0, 0x0001);
    SetBlockWord(BlockId::Code11, 0, 0x0001);
    ResetDecoders();
    ModuleRuns runs = Runs(GetParam().data);
    // The first bit of the last check character, wide bar for narrow.
    const std::size_t bit = runs.size() - 9 - 8;
    std::swap(runs[bit], runs[bit + 1]);
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.reversed = reversed;
        const Decoded d = DecodeEach(scanline::MakeLine(runs, o));
        EXPECT_EQ(d.status, 0u) << d.data;
        EXPECT_EQ(LinearDecodeError, kErrRejected) << (reversed ? "reversed" : "forward");
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PlesseyFormTest,
                         ::testing::Values(FormCase{"mixed", "12A34C", "98"},
                                           FormCase{"all but B", "0123456789ACDEF", "73"},
                                           FormCase{"one character", "1", "73"},
                                           FormCase{"check characters with B", "11", "1B"},
                                           FormCase{"zeros", "000000", "00"},
                                           FormCase{"long", "5555555555555555", "F0"}),
                         [](const auto& info) { return CaseName(info); });

struct SettingCase {
    const char* name;
    std::string data;
    std::uint16_t options;
    std::string forward;   // read from the symbol's end; empty: nothing
    std::string reversed;  // read from its start
};

class PlesseySettingTest : public PlesseyTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(PlesseySettingTest, Applies) {
    const SettingCase& c = GetParam();
    Configure(c.options);
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "forward");
        LineOptions o;
        o.reversed = reversed;
        const Decoded d = DecodeEach(scanline::MakeLine(Runs(c.data), o));
        const std::string& expected = reversed ? c.reversed : c.forward;
        EXPECT_EQ(d.status, expected.empty() ? 0u : 1u);
        EXPECT_EQ(d.data, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PlesseySettingTest,
    ::testing::Values(SettingCase{"four and two at minimum 6", "1234", Options(false, 6), "]X01234", "]X01234"},
                      SettingCase{"three and two under minimum 6", "123", Options(false, 6), "", ""},
                      SettingCase{"three and two at minimum 5", "123", Options(true, 5), "]P01230C", "]P01230C"},
                      // Read from its start a data "B" ends the data.
                      SettingCase{"B among the last data characters", "12B", Options(false), "]X012B", ""},
                      SettingCase{"B inside the data", "1B234", Options(false), "", ""},
                      SettingCase{"disabled", "1234", 0x0000, "", ""}),
    [](const auto& info) { return CaseName(info); });

TEST_F(PlesseyTest, IdentifierStringPrefix) {
    Configure(Options(false));
    SetBlockWord(BlockId::MsgFmt, 0, 1);
    EXPECT_EQ(DecodeEach(scanline::MakeLine(Runs("12A34C"), {})).data, "C212A34C");
}

// A margin of exactly 255 passes the leading-margin test whatever the
// elements after it; the scan passes would not offer it here, so the
// decoder is called at the margin.
TEST_F(PlesseyTest, MarginOf255PassesTheMarginTest) {
    Configure(Options(false));
    auto line = scanline::MakeLine(Runs("1234"), LineOptions{.moduleWidth = 90});
    const int cursor = static_cast<int>(line.size()) - 2;
    ASSERT_GT(3u * line[static_cast<std::size_t>(cursor - 1)], 255u);
    for (std::uint16_t margin : {255, 254}) {
        line.back() = margin;
        ElementStreamBegin(line.data(), static_cast<std::uint16_t>(line.size()), 0);
        Stream.cursor = cursor;
        const std::uint16_t result = CodePlsDecode(DecodedChars);
        if (margin == 255) {
            EXPECT_EQ(result, 1u);
            EXPECT_EQ(LinearDecodeError, kErrNone);
        } else {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(LinearDecodeError, 3u);
        }
    }
}

// Widths that double along the line defeat the thresholds of the first
// character; each failed character is read again with the thresholds of
// the "5" before it.
TEST_F(PlesseyTest, AcceleratedScanRethresholdsFromAnEarlierCharacter) {
    Configure(Options(true));
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.acceleration = 1.0;
        o.reversed = reversed;
        const Decoded d = DecodeEach(scanline::MakeLine(Runs("5555555555555555"), o));
        ASSERT_EQ(d.status, 1u) << (reversed ? "reversed" : "forward");
        EXPECT_EQ(d.data, "]P05555555555555555F0");
    }
}

TEST_F(PlesseyTest, TrailingMarginBelowThreeNarrowSpacesIsReduced) {
    Configure(Options(false));
    auto line = scanline::MakeLine(Runs("1234"), LineOptions{.moduleWidth = 10});
    // Read from the line's end the margin is the first element; two places
    // on lies the start pattern's first space.
    ASSERT_EQ(line[2], 10);
    line.front() = 25;
    EXPECT_EQ(DecodeEach(line).status, 1u);
    EXPECT_EQ(LinearDecodeError, kErrReducedMargin);
    line.front() = 30;
    EXPECT_EQ(DecodeEach(line).status, 1u);
    EXPECT_EQ(LinearDecodeError, kErrNone);
}

}  // namespace
}  // namespace qdx::testing
