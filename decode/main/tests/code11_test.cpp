// Code 11 from zint symbols: check-digit modes, transmission of the check
// digits with their AIM identifiers, lengths and margins.
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "linear/code11.h"
#include "symbol_scans.h"

#include <zint.h>

#include <gtest/gtest.h>

namespace qdx::testing {
namespace {

using scanline::LineOptions;

// zint option_2 of Code 11: 0 two check digits, 1 one, 2 none.
enum ZintChecks { kZintTwo = 0, kZintOne = 1, kZintNone = 2 };

std::uint16_t Options(unsigned checkMode, bool sendCheck, std::uint8_t minLength = 0) {
    return static_cast<std::uint16_t>(code11::kEnable | (checkMode << 1) | (sendCheck ? code11::kSendCheck : 0) |
                                      (minLength << 4));
}

class Code11Test : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
    }
    static void Configure(std::uint16_t options) {
        SetBlockWord(BlockId::Code11, code11::kOptions, options);
        ResetDecoders();
    }
};

struct FormCase {
    const char* name;
    std::string data;
    int zintChecks;
    std::uint16_t options;
    std::string expected;  // AIM identifier and label
};

class Code11FormTest : public Code11Test, public ::testing::WithParamInterface<FormCase> {};

TEST_P(Code11FormTest, DecodesBothWaysUnderScanFlaws) {
    const FormCase& c = GetParam();
    Configure(c.options);
    ExpectScansDecode(Zint(BARCODE_CODE11, c.data, c.zintChecks).runs, kSymCode11, c.expected);
}

TEST_P(Code11FormTest, PartialScansGiveNoLabel) {
    const FormCase& c = GetParam();
    Configure(c.options);
    ExpectPartialScansGiveNothing(Zint(BARCODE_CODE11, c.data, c.zintChecks).runs);
}

// zint writes "123-45" with C digit 5 and then K digit 2.
INSTANTIATE_TEST_SUITE_P(
    Forms, Code11FormTest,
    ::testing::Values(FormCase{"one check digit sent", "123-45", kZintOne, Options(1, true), "]H0123-455"},
                      FormCase{"one check digit stripped", "123-45", kZintOne, Options(1, false), "]H3123-45"},
                      FormCase{"two check digits sent", "123-45", kZintTwo, Options(2, true), "]H1123-4552"},
                      FormCase{"two check digits stripped", "123-45", kZintTwo, Options(2, false), "]H3123-45"},
                      FormCase{"long with two check digits", "0123456789-0123456789", kZintTwo, Options(2, false),
                               "]H30123456789-0123456789"},
                      FormCase{"no check digit", "9-8-7", kZintNone, Options(0, true), "]H09-8-7"},
                      FormCase{"check mode 3 checks nothing", "9-8-7", kZintNone, Options(3, true), "]H09-8-7"},
                      FormCase{"two check digits read with one", "123-45", kZintTwo, Options(1, true),
                               "]H0123-4552"}),
    [](const auto& info) { return CaseName(info); });

struct SettingCase {
    const char* name;
    std::string symbolData;  // drawn without check digits: the digits here are all there is
    std::uint16_t options;
    bool decodes;
    std::string expected;
    std::uint16_t error = kErrRejected;  // of a symbol that does not decode
};

class Code11SettingTest : public Code11Test, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(Code11SettingTest, Applies) {
    const SettingCase& c = GetParam();
    Configure(c.options);
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "forward");
        LineOptions o;
        o.reversed = reversed;
        const Decoded d = DecodeEach(scanline::MakeLine(Zint(BARCODE_CODE11, c.symbolData, kZintNone).runs, o));
        if (!c.decodes) {
            EXPECT_EQ(d.status, 0u) << d.data;
            EXPECT_EQ(LinearDecodeError, c.error);
            continue;
        }
        ASSERT_EQ(d.status, 1u);
        EXPECT_EQ(d.data, c.expected);
    }
}

// "1234" has C digit 9 and then K digit 6; "123" has C digit "-".
INSTANTIATE_TEST_SUITE_P(
    Settings, Code11SettingTest,
    ::testing::Values(SettingCase{"right C digit", "12349", Options(1, false), true, "]H31234"},
                      SettingCase{"wrong C digit", "12345", Options(1, false), false, ""},
                      SettingCase{"C digit dash", "123-", Options(1, true), true, "]H0123-"},
                      SettingCase{"right K digit", "123496", Options(2, true), true, "]H1123496"},
                      SettingCase{"wrong K digit", "123495", Options(2, true), false, ""},
                      SettingCase{"right C digit but wrong K digit", "12349-", Options(2, true), false, ""},
                      SettingCase{"four digits and C at minimum 5", "12349", Options(1, true, 5), true,
                                  "]H012349"},
                      SettingCase{"three digits and C under minimum 5", "123-", Options(1, true, 5), false, "",
                                  kErrNoLabel},
                      SettingCase{"disabled", "12349", 0x000A, false, "", kErrNoLabel}),
    [](const auto& info) { return CaseName(info); });

TEST_F(Code11Test, FactoryValuesSendTheCheckDigitOnceEnabled) {
    const Decoded off = DecodeEach(scanline::MakeLine(Zint(BARCODE_CODE11, "123-45", kZintOne).runs, {}));
    EXPECT_EQ(off.status, 0u) << "disabled by default";
    Configure(static_cast<std::uint16_t>(BlockWord(BlockId::Code11, code11::kOptions) | code11::kEnable));
    const Decoded on = DecodeEach(scanline::MakeLine(Zint(BARCODE_CODE11, "123-45", kZintOne).runs, {}));
    ASSERT_EQ(on.status, 1u);
    EXPECT_EQ(on.data, "]H0123-455");
}

TEST_F(Code11Test, IdentifierStringPrefix) {
    Configure(Options(1, false));
    SetBlockWord(BlockId::MsgFmt, 0, 1);
    const Decoded d = DecodeEach(scanline::MakeLine(Zint(BARCODE_CODE11, "123-45", kZintOne).runs, {}));
    EXPECT_EQ(d.data, "C1123-45");
}

// Read from the line's end, the trailing margin is the line's first
// element; the symbol ends in a narrow bar of 10.
TEST_F(Code11Test, ReducedTrailingMargin) {
    Configure(Options(1, true));
    auto line = scanline::MakeLine(Zint(BARCODE_CODE11, "123-45", kZintOne).runs, LineOptions{.moduleWidth = 10});
    ASSERT_EQ(line[1], 10);
    line.front() = 30;
    const Decoded reduced = DecodeEach(line);
    EXPECT_EQ(reduced.status, 1u);
    EXPECT_EQ(LinearDecodeError, kErrReducedMargin);
    EXPECT_EQ(reduced.data, "]H0123-455");

    line.front() = 15;
    EXPECT_EQ(DecodeEach(line).status, 0u) << "below twice the last bar";
    line.front() = 40;
    EXPECT_EQ(DecodeEach(line).status, 1u);
    EXPECT_EQ(LinearDecodeError, kErrNone);
}

// A line must pass the margin test from the symbol's other end as well:
// the far margin as a pass from that end would take it (at least 3 times
// the narrower of the two elements beside it). Code 11's own
// reduced-margin rule (twice the last bar) alone is not enough.
TEST_F(Code11Test, TheFarEndPassesThePassMarginTestToo) {
    Configure(Options(1, true));
    const auto runs = Zint(BARCODE_CODE11, "123-45", kZintOne).runs;
    const auto full = scanline::MakeLine(runs, LineOptions{.moduleWidth = 10});
    ASSERT_EQ(full[1], 10);
    struct Case {
        std::uint16_t margin;
        bool label;
    };
    for (const Case& c : {Case{40, true}, Case{30, true}, Case{25, false}, Case{20, false}}) {
        auto line = full;
        line.front() = c.margin;
        EXPECT_EQ(DecodeEach(line).status, c.label ? 1u : 0u) << "far margin " << c.margin;
    }
}

TEST_F(Code11Test, LineTooShortForTheMinimumLengthGivesNothing) {
    // Eight digits and C: 59 elements; minimum length 10 asks for 72.
    const auto line = scanline::MakeLine(Zint(BARCODE_CODE11, "12345678", kZintOne).runs, {});
    Configure(Options(1, true, 10));
    EXPECT_EQ(DecodeEach(line).status, 0u);
    EXPECT_EQ(LinearDecodeError, kErrNoLabel);
    EXPECT_EQ(ScanPass.minElements, 28) << "the pass minimum is only ever lowered";
    Configure(Options(1, true, 9));
    EXPECT_EQ(DecodeEach(line).status, 1u);
}

}  // namespace
}  // namespace qdx::testing
