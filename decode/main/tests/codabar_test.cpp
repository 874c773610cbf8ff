// Codabar from zint symbols: check character, lengths, the library form,
// the start/stop transmission forms with their AIM identifiers, and two
// symbols on one line joined; partial and random lines give no label.
#include "engine/linear_core.h"
#include "linear/codabar.h"
#include "symbol_scans.h"

#include <zint.h>

#include <gtest/gtest.h>

namespace qdx::testing {
namespace {

using namespace codabar;

// Builds Codabar symbols with zint, turns their module runs into scan lines and compares what the
// decoder reports with the expected label. A test first writes its settings through Configure,
// which also resets the decoders, and only then feeds lines. Two derived fixtures run tables of
// cases, where an empty expected string means that the symbol must be refused. The other tests
// loop over lengths, flaws or random lines themselves.
class CodabarTest : public DecoderTest {
protected:
    // The expected labels start with an AIM identifier (]F or ]X0), so the prefix has to be on
    // before a test decodes.
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
    }
    // kEnable is always added, so options of 0 mean Codabar on with nothing else set. The reset
    // follows the writes, so a test can call this repeatedly, as the discrete length test does.
    static void Configure(std::uint16_t options, std::uint8_t l1 = 6, std::uint8_t l2 = 0, std::uint8_t l3 = 0) {
        SetBlockWord(BlockId::Codabar, kOptions, static_cast<std::uint16_t>(options | kEnable));
        SetBlockByte(BlockId::Codabar, kLength1, l1);
        SetBlockByte(BlockId::Codabar, kLength2, l2);
        SetBlockByte(BlockId::Codabar, kLength3, l3);
        ResetDecoders();
    }
};

// The mode sits from bit 1 up, clear of the other fields: StartStop(4) is 8.
std::uint16_t StartStop(unsigned mode) { return static_cast<std::uint16_t>(mode << 1); }
// The mode starts at bit 8 and the rule at bit 10, so Concat(1, 2) is 0x900. Nothing is masked: a
// mode above 3 would run into the rule.
std::uint16_t Concat(unsigned mode, unsigned rule) { return static_cast<std::uint16_t>(mode << 8 | rule << 10); }

struct FormCase {
    const char* name;
    std::string data;
    // With 0 and kVerifyCheck on, the last data character is taken as the check: A1234568B sums to
    // 16 + 21 + 8 + 17 = 62, no multiple of 16, and is refused.
    int zintCheck;  // zint option_2: 1 adds the check character
    std::uint16_t options;
    // Lengths count the start and stop characters: A123B has five and fails a minimum of 6. 0
    // turns the minimum off.
    std::uint8_t length1;
    std::string expected;  // "" no label
};

class CodabarFormTest : public CodabarTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(CodabarFormTest, DecodesBothWaysUnderScanFlaws) {
    const FormCase& c = GetParam();
    Configure(c.options, c.length1);
    const auto runs = Zint(BARCODE_CODABAR, c.data, c.zintCheck).runs;
    // A refused symbol is tried on plain lines both ways, so the refusal comes from the settings
    // and not from a scan flaw.
    if (c.expected.empty()) {
        for (bool reversed : {false, true}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            EXPECT_EQ(DecodeEach(scanline::MakeLine(runs, o)).status, 0u);
        }
        return;
    }
    ExpectScansDecode(runs, kSymCodabar, c.expected);
}

TEST_P(CodabarFormTest, PartialScansGiveNoLabel) {
    const FormCase& c = GetParam();
    Configure(c.options, c.length1);
    ExpectPartialScansGiveNothing(Zint(BARCODE_CODABAR, c.data, c.zintCheck).runs);
}

// zint's check character of A1234567B is "-"? The sum must be a multiple of 16.
INSTANTIATE_TEST_SUITE_P(
    Forms, CodabarFormTest,
    ::testing::Values(
        FormCase{"defaults", "A1234567B", 0, 0, 6, "]F01234567"},
        FormCase{"all_one_wide_bar_chars", "C0123456789-$D", 0, 0, 6, "]F00123456789-$"},
        FormCase{"five_chars_refused", "A123B", 0, 0, 6, ""},
        FormCase{"min_length_off", "A12B", 0, 0, 0, "]F012"},
        FormCase{"check_removed", "A1234567B", 1, kVerifyCheck, 6, "]F41234567"},
        FormCase{"check_wrong", "A1234568B", 0, kVerifyCheck, 6, ""},
        FormCase{"as_read", "A1234567B", 0, StartStop(1), 6, "]X0a1234567b"},
        FormCase{"upper_case", "C1234567D", 0, StartStop(2), 6, "]X0C1234567D"},
        FormCase{"stop_as_letter", "A9870D", 0, StartStop(3), 6, "]X0a9870e"},
        FormCase{"control_characters", "B12D", 0, StartStop(4), 0, "]X0\x12" "12\x14"},
        FormCase{"discrete_match", "A12345B", 0, kDiscrete, 9, ""},
        FormCase{"library", "A12345678901234B", 0, kLibrary, 6, "]X01 2345 67890 1234"},
        FormCase{"library_wrong_length", "A1234567890123B", 0, kLibrary, 6, ""}),
    [](const auto& info) { return CaseName(info); });

// The identifier depends on what happens to the check character: ]F2 when it is verified and sent,
// ]F4 when it is verified and removed, as in the check_removed case.
TEST_F(CodabarTest, CheckCharacterTransmittedKeepsItsModifier) {
    Configure(kVerifyCheck | kSendCheck);
    // zint's check character of A1234567B is 3: 16 + 28 + 3 + 17 = 64.
    ExpectScansDecode(Zint(BARCODE_CODABAR, "A1234567B", 1).runs, kSymCodabar, "]F212345673");
}

// Characters with three wide bars have only narrow spaces, held to within a
// quarter of each other: clean and slightly flawed scans.
TEST_F(CodabarTest, ThreeWideBarCharactersDecode) {
    Configure(0);
    const auto runs = Zint(BARCODE_CODABAR, "A:/.+:/.+B").runs;
    for (const double jitter : {0.0, 0.05}) {
        for (bool reversed : {false, true}) {
            scanline::LineOptions o;
            o.jitter = jitter;
            o.reversed = reversed;
            // At 12 units to a module, a quarter of a narrow space is 3 units, which leaves room
            // for the jitter.
            o.moduleWidth = 12;
            EXPECT_EQ(DecodeEach(scanline::MakeLine(runs, o)).data, "]F0:/.+:/.+");
        }
    }
}

TEST_F(CodabarTest, DiscreteLengthsAcceptOnlyTheirLengths) {
    const auto runs = Zint(BARCODE_CODABAR, "A12345B").runs;  // 7 characters
    // The 7 may stand in any of the three places. In the last row 6 would let the symbol pass if
    // it were a minimum, so the refusal shows that discrete lengths must match exactly.
    for (const auto& [l1, l2, l3, ok] : std::vector<std::tuple<int, int, int, bool>>{
             {7, 0, 0, true}, {9, 7, 0, true}, {9, 10, 7, true}, {6, 8, 9, false}}) {
        Configure(kDiscrete, static_cast<std::uint8_t>(l1), static_cast<std::uint8_t>(l2),
                  static_cast<std::uint8_t>(l3));
        const Decoded d = DecodeEach(scanline::MakeLine(runs, {}));
        EXPECT_EQ(d.status, ok ? 1u : 0u) << l1 << " " << l2 << " " << l3;
        if (ok) {
            EXPECT_EQ(d.data, "]F012345");
        }
    }
}

// Two symbols on one line, ten modules apart.
scanline::ModuleRuns Pair(const std::string& left, const std::string& right) {
    auto runs = Zint(BARCODE_CODABAR, left).runs;
    const auto second = Zint(BARCODE_CODABAR, right).runs;
    // Runs alternate between bar and space, so this single run is the gap only if the left
    // symbol's runs end in a bar and the right one's begin with one.
    runs.push_back(12);
    runs.insert(runs.end(), second.begin(), second.end());
    return runs;
}

// An empty right means a single symbol. Rule 1 joins when the left stop and the right start are
// the same letter, rule 2 when both are D; the joined label drops both letters. Mode 1 refuses a
// single symbol, mode 2 lets it through.
struct ConcatCase {
    const char* name;
    std::string left, right;
    std::uint16_t options;
    std::string expected;
};

class CodabarConcatTest : public CodabarTest, public ::testing::WithParamInterface<ConcatCase> {};

TEST_P(CodabarConcatTest, JoinsTwoSymbolsInEitherDirection) {
    const ConcatCase& c = GetParam();
    // The minimum length is off because symbols such as A123D have only five characters; a refusal
    // then comes from the join or check rules.
    Configure(c.options, 0);
    const auto runs = c.right.empty() ? Zint(BARCODE_CODABAR, c.left).runs : Pair(c.left, c.right);
    // Reversed, the line meets the right symbol first, yet the expected data is the same: 123456,
    // not 456123.
    for (bool reversed : {false, true}) {
        scanline::LineOptions o;
        o.reversed = reversed;
        o.jitter = 0.05;
        const Decoded d = DecodeEach(scanline::MakeLine(runs, o));
        if (c.expected.empty()) {
            EXPECT_EQ(d.status, 0u) << d.data;
        } else {
            EXPECT_EQ(d.data, c.expected) << (reversed ? "reversed" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Joins, CodabarConcatTest,
    ::testing::Values(ConcatCase{"rule2_d", "A123D", "D456B", Concat(1, 2), "]F1123456"},
                      ConcatCase{"rule2_not_d", "A123C", "C456B", Concat(1, 2), ""},
                      ConcatCase{"rule1_equal", "A123C", "C456B", Concat(1, 1), "]X0123456"},
                      ConcatCase{"rule1_unequal", "A123C", "D456B", Concat(1, 1), ""},
                      ConcatCase{"required_single", "A123456B", "", Concat(1, 0), ""},
                      ConcatCase{"allowed_single", "A123456B", "", Concat(2, 0), "]F0123456"},
                      ConcatCase{"checked_single_wrong", "A123456B", "", static_cast<std::uint16_t>(Concat(2, 0) | kVerifyCheck), ""},
                      // 16 + 1 + 2 + 3 + 10 ("-") + 19 = 51 is no multiple of 16: A12-D is refused.
                      ConcatCase{"checked_pair_one_wrong", "A12-D", "D456B", static_cast<std::uint16_t>(Concat(1, 2) | kVerifyCheck), ""}),
    [](const auto& info) { return CaseName(info); });

TEST_F(CodabarTest, RandomLinesGiveNoLabel) {
    // With no minimum length, short chance matches are not filtered out by their length.
    Configure(0, 0);
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        // The second argument runs from 30 to 109 and the third from 1 to 30; seed 1 gives 31 and
        // 2. The seed is printed on failure so that the line can be made again.
        const Decoded d = DecodeEach(scanline::RandomLine(seed, 30 + seed % 80, 1 + seed % 30));
        // Only a Codabar label fails the test; the status is not looked at.
        EXPECT_NE(d.symbology, kSymCodabar) << seed << ": " << d.data;
    }
}

}  // namespace
}  // namespace qdx::testing
