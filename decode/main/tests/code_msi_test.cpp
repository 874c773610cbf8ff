// MSI from zint symbols: its check modes with their identifiers, leading
// zeros, lengths and margins.
#include "engine/linear_core.h"
#include "linear/code_msi.h"
#include "symbol_scans.h"

#include <zint.h>

#include <gtest/gtest.h>

namespace qdx::testing {
namespace {

using scanline::LineOptions;

// zint option_2 of MSI: 0 no check digit, 1 modulo 10, 2 modulo 10 twice,
// 3 modulo 11.
enum ZintChecks { kZintNone = 0, kZintMod10 = 1, kZintMod10Twice = 2, kZintMod11 = 3 };

// Packs the option word: the check mode starts at bit 1 and the minimum length at bit 4.
// Options(1, true, 6) gives 0x02 for the mode and 0x60 for the length, plus the enable and send
// bits: the factory word 0x006B.
std::uint16_t Options(unsigned checkMode, bool sendCheck, std::uint8_t minLength = 0) {
    return static_cast<std::uint16_t>(code_msi::kEnable | (checkMode << 1) | (sendCheck ? code_msi::kSendCheck : 0) |
                                      (minLength << 4));
}

class MsiTest : public DecoderTest {
protected:
    // The base set-up has to be called explicitly because this override replaces it. The AIM
    // prefix is chosen here because the expected labels start with identifiers such as "]M0".
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
    }
    // Replaces the whole option word, so a caller must pass every field it needs, the enable bit
    // included. The word is written before the reset.
    static void Configure(std::uint16_t options) {
        SetBlockWord(BlockId::CodeMsi, code_msi::kOptions, options);
        ResetDecoders();
    }
};

// What zint draws and what the decoder expects are set separately, so a row can make them differ:
// the modulo 11 row is read in check mode 0, and its check digit comes out as data.
struct FormCase {
    const char* name;
    std::string data;
    int zintChecks;
    std::uint16_t options;
    std::string aim;
    bool checkDigitsSent;  // the label is zint's text with its check digits, else the data
};

// MsiTest already brings the test base class, so only the parameter interface is added.
class MsiFormTest : public MsiTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(MsiFormTest, DecodesBothWaysUnderScanFlaws) {
    const FormCase& c = GetParam();
    Configure(c.options);
    const scanline::ZintSymbol symbol = Zint(BARCODE_MSI_PLESSEY, c.data, c.zintChecks);
    // For "123456" with modulo 10, zint's text is "1234566": the label is "]M01234566" when the
    // digit is sent and "]M1123456" when it is stripped.
    ExpectScansDecode(symbol.runs, kSymMsi, c.aim + (c.checkDigitsSent ? symbol.text : c.data));
}

TEST_P(MsiFormTest, PartialScansGiveNoLabel) {
    const FormCase& c = GetParam();
    Configure(c.options);
    // The rows leave the minimum length at 0, so that setting cannot be what rejects a cut line;
    // in check modes 0 and 3 no check digit helps either.
    ExpectPartialScansGiveNothing(Zint(BARCODE_MSI_PLESSEY, c.data, c.zintChecks).runs);
}

// Only check mode 1 changes its identifier with the send bit, "]M0" sent and "]M1" stripped; modes
// 0, 2 and 3 give "]X0".
INSTANTIATE_TEST_SUITE_P(
    Forms, MsiFormTest,
    ::testing::Values(FormCase{"modulo 10 sent", "123456", kZintMod10, Options(1, true), "]M0", true},
                      FormCase{"modulo 10 stripped", "123456", kZintMod10, Options(1, false), "]M1", false},
                      FormCase{"modulo 10 twice sent", "123456", kZintMod10Twice, Options(2, true), "]X0", true},
                      FormCase{"modulo 10 twice stripped", "123456", kZintMod10Twice, Options(2, false), "]X0",
                               false},
                      FormCase{"no check digit", "9876543210", kZintNone, Options(0, true), "]X0", false},
                      FormCase{"check mode 3 checks nothing", "9876543210", kZintNone, Options(3, false), "]X0",
                               false},
                      FormCase{"modulo 11 read as digits", "1234567", kZintMod11, Options(0, true), "]X0", true},
                      FormCase{"leading zero", "0123456", kZintMod10, Options(1, false), "]M1", false},
                      FormCase{"leading zeros", "0012345", kZintMod10, Options(1, true), "]M0", true},
                      FormCase{"zeros inside", "1000001", kZintMod10, Options(1, true), "]M0", true},
                      FormCase{"zeros up to the last digit", "0000005", kZintMod10, Options(1, true), "]M0", true},
                      FormCase{"long", "31415926535897932384626433", kZintMod10Twice, Options(2, true), "]X0",
                               true}),
    [](const auto& info) { return CaseName(info); });

struct SettingCase {
    const char* name;
    std::string digits;  // all digits of the symbol, check digits included
    std::uint16_t options;
    std::string expected;  // empty: nothing decodes
};

class MsiSettingTest : public MsiTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(MsiSettingTest, Applies) {
    const SettingCase& c = GetParam();
    Configure(c.options);
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "forward");
        LineOptions o;
        o.reversed = reversed;
        // Zint adds no check digit here, so the digits are drawn exactly as listed. That is how a
        // symbol with a wrong check digit can be made.
        const Decoded d = DecodeEach(scanline::MakeLine(Zint(BARCODE_MSI_PLESSEY, c.digits, kZintNone).runs, o));
        if (c.expected.empty()) {
            EXPECT_EQ(d.status, 0u) << d.data;
            continue;
        }
        ASSERT_EQ(d.status, 1u);
        EXPECT_EQ(d.data, c.expected);
    }
}

// The factory values: check mode 1, check digit sent, minimum length 6.
constexpr std::uint16_t kFactoryEnabled = 0x006B;

// The minimum length counts the check digit: "123455" has six digits and passes a minimum of 6,
// "12344" has five and fails. In mode 2 both check digits are stripped, so "12345666" yields
// "123456". The word 0x006A is the factory word with the enable bit cleared.
INSTANTIATE_TEST_SUITE_P(
    Settings, MsiSettingTest,
    ::testing::Values(SettingCase{"five digits and check digit", "123455", kFactoryEnabled, "]M0123455"},
                      SettingCase{"four digits and check digit", "12344", kFactoryEnabled, ""},
                      SettingCase{"four digits and check digit without minimum", "12344", Options(1, true),
                                  "]M012344"},
                      SettingCase{"wrong check digit", "123454", kFactoryEnabled, ""},
                      SettingCase{"wrong second check digit", "12345665", Options(2, true), ""},
                      SettingCase{"right second check digit", "12345666", Options(2, false), "]X0123456"},
                      SettingCase{"disabled", "123455", 0x006A, ""}),
    [](const auto& info) { return CaseName(info); });

TEST_F(MsiTest, WrongCheckDigitIsRejectedByFormat) {
    Configure(kFactoryEnabled);
    EXPECT_EQ(DecodeEach(scanline::MakeLine(Zint(BARCODE_MSI_PLESSEY, "123454", kZintNone).runs, {})).status, 0u);
    // An empty result alone could also mean that no decoder recognised the line; the error code
    // shows that it was read and then refused.
    EXPECT_EQ(LinearDecodeError, kErrRejected);
}

TEST_F(MsiTest, IdentifierStringPrefix) {
    Configure(kFactoryEnabled);
    // Overrides the AIM prefix chosen in SetUp, so the same label starts with "B8" instead of
    // "]M0".
    SetBlockWord(BlockId::MsgFmt, 0, 1);
    const Decoded d = DecodeEach(scanline::MakeLine(Zint(BARCODE_MSI_PLESSEY, "123455", kZintNone).runs, {}));
    EXPECT_EQ(d.data, "B8123455");
}

// Read from the line's end, the trailing margin is the line's first element
// and the end pattern's first element is the start pattern's narrow space.
TEST_F(MsiTest, ReducedTrailingMargin) {
    Configure(kFactoryEnabled);
    auto line = scanline::MakeLine(Zint(BARCODE_MSI_PLESSEY, "123455", kZintNone).runs, LineOptions{.moduleWidth = 10});
    // The margins below are multiples of this narrow space, so the test stops if it is not 10
    // wide.
    ASSERT_EQ(line[2], 10);
    // Three narrow widths, 3 x 10, still decode but leave the reduced-margin code.
    line.front() = 30;
    const Decoded reduced = DecodeEach(line);
    EXPECT_EQ(reduced.status, 1u);
    EXPECT_EQ(LinearDecodeError, kErrReducedMargin);
    EXPECT_EQ(reduced.data, "]M0123455");

    // Four narrow widths, 4 x 10, count as a full margin and leave no error.
    line.front() = 40;
    EXPECT_EQ(DecodeEach(line).status, 1u);
    EXPECT_EQ(LinearDecodeError, kErrNone);

    // An element under three narrow widths is part of a symbol, not a
    // margin: a line cut inside a symbol must not pass for a short one.
    line.front() = 20;
    EXPECT_EQ(DecodeEach(line).status, 0u);
    // Removes the margin element itself, so the line now begins with the start pattern's bar.
    line.erase(line.begin());
    EXPECT_EQ(DecodeEach(line).status, 0u) << "no margin at all";
}

}  // namespace
}  // namespace qdx::testing
