// Code 93 forms that no outside generator makes, from the independent
// reference encoder: the modulo-53 check forms, the Reed-Solomon form with
// erasures and errors, and the data modes (shift runs, numeric, byte and
// 16-bit byte modes, ECI, FNC1, structured append), each with its AIM
// identifier, in both directions; wrong checks give no label.
#include "code93_reference_encoder.h"
#include "engine/linear_core.h"
#include "symbol_scans.h"

#include <zint.h>

#include <gtest/gtest.h>

namespace qdx::testing {
namespace {

namespace ref = code93ref;
using ref::Form;
using ref::Join;
using ref::Plain;
using ref::Values;

// Block fields: flags word (bit 0 enables) and the minimum label length.
constexpr std::size_t kCode93Flags = 0;
constexpr std::size_t kCode93MinLength = 2;

// Fixture for the decoder tests below. SetUp leaves Code 93 as the one enabled block of those
// listed in Configure, and ExpectLines turns one set of module runs into several scan lines and
// checks what comes back. The parameterized suites derive from it, so they run under the same
// settings.
class Code93FormsTest : public DecoderTest {
protected:
    // The base fixture is set up first, then the settings of this suite go on top. The expected
    // labels start with "]G", so the tests depend on the AIM prefix being switched on here.
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
        // A minimum of 1 lets the shortest cases through, such as bytes_single_left, whose label
        // has one character behind its identifier.
        Configure(1);
    }
    // Can be called again in the middle of a test, as the minimum length test does. It rewrites
    // just the enable words and the length byte and leaves the AIM prefix from SetUp as it was.
    static void Configure(std::uint8_t minLength) {
        // Code 93 alone: a decoder that runs before it may claim a Code 93
        // line, which is no matter of Code 93.
        for (BlockId other : {BlockId::Codabar, BlockId::Code39, BlockId::Code128, BlockId::CodeEan,
                              BlockId::Code25Int, BlockId::Code25M, BlockId::Code25S, BlockId::Code11,
                              BlockId::CodeMsi, BlockId::CodeTlp, BlockId::CodePls, BlockId::CodePdf,
                              BlockId::CodeRss}) {
            SetBlockWord(other, 0, 0);
        }
        SetBlockWord(BlockId::Code93, kCode93Flags, 1);
        SetBlockByte(BlockId::Code93, kCode93MinLength, minLength);
        // The reset comes after the block writes, so lines decoded after a second call do not meet
        // decoder state gathered under the earlier settings.
        ResetDecoders();
    }
    // One clean line and a few jittered ones each way: all must give the
    // expected label, or all nothing when expected is empty.
    static void ExpectLines(const scanline::ModuleRuns& runs, const std::string& expected, const std::string& what) {
        // Two directions by four seeds make eight lines for one call. The message names the
        // direction and seed, so that a failing line can be made again.
        for (bool reversed : {false, true}) {
            for (std::uint32_t seed = 0; seed <= 3; ++seed) {
                scanline::LineOptions o;
                o.reversed = reversed;
                o.seed = seed;
                // Seed 0 is the undistorted line; seeds 1 to 3 get a jitter of 0.08, each with its
                // own seed.
                o.jitter = seed == 0 ? 0.0 : 0.08;
                const Decoded d = DecodeEach(scanline::MakeLine(runs, o));
                const std::string where = what + (reversed ? " reversed" : "") + " seed " + std::to_string(seed);
                // An empty expected string stands for "no label", so this function cannot check
                // for a label that is itself empty. The continue skips the label checks but still
                // goes on to the remaining seeds and the other direction.
                if (expected.empty()) {
                    EXPECT_EQ(d.status, 0u) << where << ": " << d.data;
                    continue;
                }
                EXPECT_EQ(d.status, 1u) << where;
                EXPECT_EQ(d.symbology, kSymCode93) << where;
                EXPECT_EQ(d.data, expected) << where;
            }
        }
    }
};

// The encoder itself: its published form is zint's symbol, element for
// element, and its Reed-Solomon codewords have zero syndromes.
TEST(Code93ReferenceEncoder, PublishedFormMatchesZint) {
    // Together the strings need all four shift characters: "a" takes the plus shift, "\x01" the
    // dollar shift, the comma and "!" the slash shift, and "{" or "@" the percent shift. The
    // "$/+%" in the second string stay single values, because FullAsciiChar looks in the plain set
    // first.
    for (const std::string data : {"CODE 93", "TEST-93.$/+%", "Hello, World!", "a\x01{~\x7f@`[]", "0123456789"}) {
        std::string error;
        const auto zint = scanline::ZintModuleRuns(BARCODE_CODE93, data, 0, &error);
        // Has to be an ASSERT: the next line dereferences the optional, which is undefined when
        // zint gave no symbol.
        ASSERT_TRUE(zint.has_value()) << error;
        EXPECT_EQ(ref::Encode(Form::Published, ref::FullAscii(data)), *zint) << data;
    }
}

// Checks the reference encoder against itself: ReedSolomonChecks works by polynomial division,
// Syndrome by direct evaluation at the powers of 2, so a slip in one shows up against the other.
TEST(Code93ReferenceEncoder, ReedSolomonCodewordsHaveZeroSyndromes) {
    // Values(44, 52) with parentheses is 44 copies of the value 52; braces would make a list of
    // the two values 44 and 52. It comes close to the longest payload SymbolValues accepts, which
    // is 46 values.
    for (const Values& payload : {Values{52, 1, 7}, Values{52, 4, 0, 52, 51, 13}, Values(44, 52)}) {
        const auto checks = ref::ReedSolomonChecks(payload);
        // Codeword order puts the six checks at positions 0 to 5 and the payload from 6 up. Symbol
        // order differs: there SymbolValues splits the checks, three on either side of the
        // payload.
        Values codeword(checks.begin(), checks.end());
        codeword.insert(codeword.end(), payload.begin(), payload.end());
        for (int i = 1; i <= 6; ++i) EXPECT_EQ(ref::Syndrome(codeword, i), 0) << "S" << i;
        // Position 7 is the second payload value. Adding 1 modulo 53 moves syndrome 1 by 2^7 =
        // 128, which is 22 modulo 53, so it cannot stay zero. A 52 that wraps to 0 is the same
        // step in the field.
        codeword[7] = (codeword[7] + 1) % ref::kField;
        EXPECT_NE(ref::Syndrome(codeword, 1), 0);
    }
}

struct FormCase {
    const char* name;
    Form form;
    // Data values only, 0 to 52. Encode adds start, stop and checks, and in the Reed-Solomon form
    // also the 52 and the count in front; a value outside the range makes it throw.
    Values data;
    std::string expected;  // AIM identifier, its extra characters and the data
    // Only the 16-bit byte mode cases set another kind; the others rely on this default.
    std::uint32_t kind = kKindOrdinary;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of the raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to a fixture that already has a base class, so SetUp of
// Code93FormsTest still runs before each case.
class Code93FormTest : public Code93FormsTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(Code93FormTest, DecodesBothWaysUnderScanFlaws) {
    const FormCase& c = GetParam();
    const auto runs = ref::Encode(c.form, c.data);
    // Clean lines first, so that a disagreement shows what was read.
    for (bool reversed : {false, true}) {
        scanline::LineOptions o;
        o.reversed = reversed;
        const Decoded d = DecodeEach(scanline::MakeLine(runs, o));
        // ASSERT ends the test at the first clean line that reads wrong, so the flawed scans below
        // run only once both directions are right.
        ASSERT_EQ(d.data, c.expected) << (reversed ? "reversed" : "");
        EXPECT_EQ(d.kind, c.kind) << (reversed ? "reversed" : "");
    }
    // This call is given no kind, so the kind is compared on the clean lines above alone.
    ExpectScansDecode(runs, kSymCode93, c.expected);
}

// Expected data of a 16-bit label: a zero high byte before each character, so "AB" becomes the
// bytes 00 41 00 42. The callers put the AIM identifier in front unwidened, as the decoder is
// expected to give it.
std::string Wide(std::string_view narrow) {
    std::string w;
    for (char ch : narrow) {
        w.push_back('\0');
        w.push_back(ch);
    }
    return w;
}

// Values inside a plus shift run that carry shifts of their own. A plain A or C follows the run
// and gives "a" or "c"; slash with A gives "!" as it would outside the run; plus with B undoes the
// run's own shift and gives "B". These six values thus make the four characters "a!Bc".
const Values kShiftMixed{ref::Letter('A'), ref::kShiftSlash, ref::Letter('A'), ref::kShiftPlus, ref::Letter('B'),
                         ref::Letter('C')};

// Some expected labels come from values being read a second way. In bytes_triple_too_large the
// pair "Hi" is 72 * 256 + 105 = 18537, sent as 10, 1, 4; after the bad triple these read as "A14"
// and 41, 41, 41 as "+++", behind the "Hi" already written. In numeric_too_short "12" is sent as
// 0, 12, too few values for a group, so they read as "0C". In numeric_three_left_zero the rest
// "012" is sent as 1012 = 21 * 48 + 4, which keeps its leading zero. In eci_45 the number 152 is
// 96 + 1 * 52 + 4, sent as 45, 1, 4.
INSTANTIATE_TEST_SUITE_P(
    Forms, Code93FormTest,
    ::testing::Values(
        // The check forms and their identifiers; a trailing mode value is
        // set apart as the extra AIM value.
        FormCase{"mod53", Form::Mod53, Plain("CODE93"), "]G1CODE93"},
        FormCase{"mod53_plus1", Form::Mod53Plus1, Plain("CODE93"), "]GP(43)CODE93"},
        FormCase{"mod53_full_ascii", Form::Mod53, ref::FullAscii("Hello, World!"), "]G1Hello, World!"},
        FormCase{"mod53_trailing_eci", Form::Mod53, Join({Plain("AB"), {47}}), "]GP(47)AB"},
        FormCase{"plus1_trailing_numeric", Form::Mod53Plus1, Join({Plain("AB"), {48}}), "]GP(48)AB"},
        FormCase{"mod53_append", Form::Mod53, Join({ref::Append(9, 9, 0), Plain("AB")}), "]G2090900AB"},
        FormCase{"reed_solomon", Form::ReedSolomon, Plain("CODE93"), "]G1CODE93"},
        FormCase{"reed_solomon_long", Form::ReedSolomon, Plain("THE QUICK BROWN FOX 0123456789-$/+%."),
                 "]G1THE QUICK BROWN FOX 0123456789-$/+%."},
        FormCase{"rs_full_ascii", Form::ReedSolomon, ref::FullAscii("Hello, World!"), "]G1Hello, World!"},
        FormCase{"rs_trailing_shift", Form::ReedSolomon, Join({Plain("AB"), {43}}), "]GP(43)AB"},
        FormCase{"rs_trailing_fnc1", Form::ReedSolomon, Join({Plain("AB"), {51}}), "]GP(51)AB"},
        // Shift runs.
        FormCase{"shift_run_lower", Form::ReedSolomon, ref::ShiftRun(ref::kShiftPlus, Plain("HELLO WORLD")),
                 "]G1hello world"},
        FormCase{"shift_run_digits_plain", Form::ReedSolomon,
                 Join({ref::ShiftRun(ref::kShiftPlus, Plain("ABC123")), Plain("D")}), "]G1abc123D"},
        FormCase{"shift_run_long", Form::Published,
                 ref::ShiftRun(ref::kShiftPlus, Plain("ABCDEFGHIJKLMNOPQRSTU")), "]G0abcdefghijklmnopqrstu"},
        FormCase{"shift_run_other_and_same_shift", Form::Published, ref::ShiftRun(ref::kShiftPlus, kShiftMixed),
                 "]G0a!Bc"},
        FormCase{"shift_run_with_numeric", Form::Published,
                 ref::ShiftRun(ref::kShiftPlus, Join({Plain("A"), ref::Numeric("12345", true), Plain("B")})),
                 "]G0a12345b"},
        FormCase{"shift_run_with_fnc1", Form::Published, ref::ShiftRun(ref::kShiftPlus, Values{10, 51, 11}),
                 "]G8ab"},
        FormCase{"shift_single", Form::ReedSolomon,
                 Join({Plain("A"), {ref::kShiftDollar, ref::Letter('M')}, Plain("B")}), "]G1A\rB"},
        // Numeric mode.
        FormCase{"numeric_closed", Form::ReedSolomon,
                 Join({Plain("A"), ref::Numeric("1234567890", true), Plain("B")}), "]G1A1234567890B"},
        FormCase{"numeric_one_left", Form::Published, ref::Numeric("123456", false), "]G0123456"},
        FormCase{"numeric_two_left", Form::Published, ref::Numeric("1234567", false), "]G01234567"},
        FormCase{"numeric_three_left", Form::ReedSolomon, ref::Numeric("12345678", false), "]G112345678"},
        FormCase{"numeric_three_left_zero", Form::Published, ref::Numeric("12345012", false), "]G012345012"},
        FormCase{"numeric_group_of_four", Form::ReedSolomon, ref::Numeric("123456789", false), "]G1123456789"},
        FormCase{"numeric_leading_zeros", Form::Published, ref::Numeric("0000700001", false), "]G00000700001"},
        FormCase{"numeric_too_short", Form::Published, Join({Plain("X"), ref::Numeric("12", false)}), "]G0X0C"},
        FormCase{"numeric_fnc1_first", Form::Published, Join({{48, 51}, ref::ByteTriple(0)}), "]GG00000"},
        // Byte mode. A triple out of range ends the mode and its values are
        // read again as ordinary data behind what the mode wrote.
        FormCase{"bytes_closed", Form::ReedSolomon, Join({ref::Bytes(ref::kByte, "HiA", true), Plain("Z")}),
                 "]G1HiAZ"},
        FormCase{"bytes_binary", Form::ReedSolomon, ref::Bytes(ref::kByte, std::string("\x01\xff\x00\x80", 4), false),
                 std::string("]G1\x01\xff\x00\x80", 7)},
        FormCase{"bytes_digits", Form::Published,
                 Join({{ref::kByte}, ref::ByteTriple(68000), ref::ByteTriple(76598), ref::ByteTriple(75536 + 123)}),
                 "]G0246462123"},
        FormCase{"bytes_gs", Form::Published, Join({{ref::kByte}, ref::ByteTriple('A' * 256 + 'B'), {51}}),
                 "]G0AB\x1d"},
        FormCase{"bytes_single_left", Form::Published, Values{ref::kByte, ref::Letter('A')}, "]G0\xc1"},
        FormCase{"bytes_triple_too_large", Form::Published,
                 Join({{ref::kByte}, ref::ByteTriple('H' * 256 + 'i'), {41, 41, 41}}), "]G0HiA14+++"},
        FormCase{"bytes_then_numeric", Form::Published,
                 Join({ref::Bytes(ref::kByte, "Hi", false), ref::Numeric("12345", false)}), "]G0Hi12345"},
        FormCase{"bytes_two_left", Form::Published, Values{ref::kByte, 10, 11}, "]G0AB"},
        // 16-bit output: every character as two bytes, so the label is wide
        // also when the mode was closed before the end.
        FormCase{"bytes16_open", Form::Published, ref::Bytes(ref::kByte16, "AB", false), "]G4" + Wide("AB"),
                 kKindWide},
        FormCase{"bytes16_closed", Form::ReedSolomon, Join({ref::Bytes(ref::kByte16, "AB", true), Plain("C")}),
                 "]G5" + Wide("ABC"), kKindWide},
        // ECI.
        FormCase{"eci_one_value", Form::Published, Join({ref::Eci(12), Plain("AB")}), "]G2\\000012AB"},
        FormCase{"eci_backslash_doubled", Form::ReedSolomon, Join({ref::Eci(3), ref::FullAscii("a\\b")}),
                 "]G3\\000003a\\\\b"},
        FormCase{"eci_without_value", Form::Published, Values{47, 52, 5, 10}, "]G2\\A"},
        FormCase{"eci_44", Form::Published, Join({ref::Eci(54), Plain("A")}), "]G2\\000054A"},
        FormCase{"eci_45", Form::Published, Join({ref::Eci(152), Plain("A")}), "]G2\\000152A"},
        FormCase{"eci_46", Form::Published, Join({ref::Eci(2854), Plain("A")}), "]G2\\002854A"},
        // FNC1 in first and second position and elsewhere.
        FormCase{"fnc1_first", Form::Published, Join({{51}, Plain("AB")}), "]GGAB"},
        FormCase{"fnc1_first_rs", Form::ReedSolomon, Join({{51}, Plain("AB")}), "]GHAB"},
        FormCase{"fnc1_after_letter", Form::Published, Join({Plain("A"), {51}, Plain("BC")}), "]G8ABC"},
        FormCase{"fnc1_after_digit", Form::ReedSolomon, Join({Plain("7"), {51}, Plain("BC")}), "]G907BC"},
        FormCase{"fnc1_after_two_digits", Form::Published, Join({Plain("12"), {51}, Plain("3")}), "]G8123"},
        FormCase{"fnc1_elsewhere", Form::Published, Join({Plain("ABC"), {51}, Plain("D")}), "]G0ABC\x1d" "D"},
        // Structured append.
        FormCase{"append", Form::Published, Join({ref::Append(1, 3, 7), Plain("AB")}), "]G1010307AB"},
        FormCase{"append_rs", Form::ReedSolomon, Join({ref::Append(9, 9, 0), Plain("AB")}), "]G2090900AB"},
        FormCase{"append_walk", Form::Published, Join({{52, 45, 12, 7}, Plain("AB")}), "]G1031107AB"},
        FormCase{"append_walk_low", Form::Published, Join({{52, 45, 3, 7}, Plain("AB")}), "]G1041007AB"},
        FormCase{"append_not_first", Form::Published, Join({Plain("A"), {52, 5}, Plain("B")}), "]G0AB"}),
    [](const auto& info) { return CaseName(info); });

// Symbols whose check values do not match give no label.
struct CheckCase {
    // Goes into the failure messages of ExpectLines as well as into the printed parameter.
    const char* name;
    Values symbol;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class Code93CheckTest : public Code93FormsTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Code93CheckTest, WrongChecksGiveNothing) {
    // The symbol already holds start, checks and stop, so it goes straight to Runs; Encode would
    // compute fresh, matching checks. The empty label asks for no read on any of the eight lines.
    ExpectLines(ref::Runs(GetParam().symbol), "", GetParam().name);
}

// Works on its own copy and changes the start value alone, so the checks remain those of the form
// the symbol was made for. The symbol must not be empty.
Values WithStart(Values symbol, int start) {
    symbol.front() = start;
    return symbol;
}

// As WithStart, for the last value. Runs picks the termination bar from that value, so a symbol
// given stop 53 also gets the two-module bar, and the check values are the only thing left that
// does not fit.
Values WithStop(Values symbol, int stop) {
    symbol.back() = stop;
    return symbol;
}

// The last argument of SymbolValues shifts the second check: 1 moves it by one, while 52 in
// plus1_k is -1 modulo 53 and takes the addend back out. The data "ZZZZZZ" makes the moduli
// differ: six values of 35 with weights 1 to 6 sum to 735, which is 30 modulo 47 but 46 modulo 53,
// so the first check already fails under the stop 53.
INSTANTIATE_TEST_SUITE_P(
    Checks, Code93CheckTest,
    ::testing::Values(
        CheckCase{"published_k", ref::SymbolValues(Form::Published, Plain("CODE93"), 1)},
        CheckCase{"mod53_k", ref::SymbolValues(Form::Mod53, Plain("CODE93"), 1)},
        CheckCase{"plus1_k", ref::SymbolValues(Form::Mod53Plus1, Plain("CODE93"), 52)},
        // The right sums with the wrong start or stop: the addend or the
        // modulus does not match.
        CheckCase{"plus1_without_addend", WithStart(ref::SymbolValues(Form::Mod53, Plain("CODE93")), 53)},
        CheckCase{"mod53_with_addend", WithStart(ref::SymbolValues(Form::Mod53Plus1, Plain("CODE93")), 54)},
        CheckCase{"mod47_with_mod53_stop", WithStop(ref::SymbolValues(Form::Published, Plain("ZZZZZZ")), 53)}),
    [](const auto& info) { return CaseName(info); });

// The Reed-Solomon form with characters that cannot be read (erasures,
// stitched from the two margins) and characters printed wrong (errors).
struct RepairCase {
    // Names the case in the failure messages; the damage list beside it uses symbol indexes, with
    // 0 for the start character.
    const char* name;
    std::vector<ref::Damage> damage;
    bool reads;
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class Code93RepairTest : public Code93FormsTest, public ::testing::WithParamInterface<RepairCase> {};

// Start, three checks, 52, the length indicator, 15 data values (indexes 6
// to 20), three checks, stop (index 24).
const Values kRepairData = Plain("ERASURE TEST 93");

// Damage is applied when the runs are drawn, after the checks were computed from the undamaged
// data, so the decoder has to restore the original text or give nothing.
TEST_P(Code93RepairTest, CorrectsUpToFourErasuresOrTwoErrors) {
    const RepairCase& c = GetParam();
    const Values symbol = ref::SymbolValues(Form::ReedSolomon, kRepairData);
    // Guards the indexes in the cases below. Runs silently ignores a damage index past the end,
    // and a symbol of another length would put the damage on other characters than the case names
    // say.
    ASSERT_EQ(symbol.size(), 25u);
    ExpectLines(ref::Runs(symbol, c.damage), c.reads ? "]G1ERASURE TEST 93" : "", c.name);
}

// Runs takes a negative replacement as unreadable and draws it 6 modules wide, the next one 12, so
// two in a row keep the 18 modules of two characters. A replacement of 0 or more is printed as
// that value's normal pattern, and must differ from the true value to be an error at all.
constexpr int kX = -1;  // unreadable

// An error counts as much as two erasures, since its place is unknown. The cases that read have
// erasures plus twice the errors at 4 or less, as two erasures and one error do (2 + 2). Those
// that must give nothing come to 5 or 6: five erasures, three errors, or three erasures with one
// error. Indexes 4 and 5 are the 52 and the length indicator, which are covered by the checks like
// data and so can be restored; indexes 21 to 23 are the last three checks.
INSTANTIATE_TEST_SUITE_P(
    Repairs, Code93RepairTest,
    ::testing::Values(RepairCase{"one_erasure", {{8, kX}}, true},
                      RepairCase{"two_erasures", {{8, kX}, {9, kX}}, true},
                      RepairCase{"three_erasures", {{8, kX}, {9, kX}, {10, kX}}, true},
                      RepairCase{"four_erasures", {{8, kX}, {9, kX}, {10, kX}, {11, kX}}, true},
                      RepairCase{"five_erasures", {{8, kX}, {9, kX}, {10, kX}, {11, kX}, {12, kX}}, false},
                      RepairCase{"length_marker_lost", {{4, kX}}, true},
                      RepairCase{"length_indicator_lost", {{5, kX}}, true},
                      RepairCase{"marker_and_length_lost", {{4, kX}, {5, kX}}, true},
                      RepairCase{"marker_length_and_data_lost", {{4, kX}, {5, kX}, {6, kX}}, true},
                      RepairCase{"near_stop_one_part", {{22, kX}, {23, kX}}, true},
                      RepairCase{"near_start_one_part", {{1, kX}, {2, kX}}, true},
                      RepairCase{"near_stop_four_missing", {{20, kX}, {21, kX}, {22, kX}, {23, kX}}, true},
                      RepairCase{"one_error", {{8, 0}}, true},
                      RepairCase{"two_errors", {{7, 30}, {19, 1}}, true},
                      RepairCase{"one_erasure_one_error", {{9, kX}, {16, 2}}, true},
                      RepairCase{"two_erasures_one_error", {{9, kX}, {10, kX}, {16, 2}}, true},
                      RepairCase{"three_errors", {{7, 30}, {12, 1}, {19, 1}}, false},
                      RepairCase{"one_error_three_erasures", {{9, kX}, {10, kX}, {11, kX}, {16, 2}}, false}),
    [](const auto& info) { return CaseName(info); });

// Cut scans: a check form needs the whole symbol; a Reed-Solomon cut gives
// the right label (when it kept enough) or nothing, never another label.
TEST_F(Code93FormsTest, CutScansGiveNothingOrTheRightLabel) {
    struct Cut {
        Form form;
        std::string expected;
    };
    for (const Cut& cut : {Cut{Form::Mod53, "]G1CUT 93"}, Cut{Form::Mod53Plus1, "]GP(43)CUT 93"},
                           Cut{Form::ReedSolomon, "]G1CUT 93"}}) {
        const auto runs = ref::Encode(cut.form, Plain("CUT 93"));
        // The two check forms go to the shared helper, which takes no label, so their expected
        // strings are not compared here.
        if (cut.form != Form::ReedSolomon) {
            ExpectPartialScansGiveNothing(runs);
            continue;
        }
        for (bool reversed : {false, true}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            const auto line = scanline::MakeLine(runs, o);
            // Tries every cut position that leaves at least two elements on either side. Writing
            // at + 2 < size instead of at < size - 2 keeps the unsigned arithmetic from wrapping
            // on a very short line.
            for (std::size_t at = 2; at + 2 < line.size(); ++at) {
                for (const auto& part : {scanline::PartialLine(line, 0, at), scanline::PartialLine(line, at, line.size())}) {
                    const Decoded d = DecodeEach(part);
                    // Both outcomes count as right, so this loop does not show that any cut is
                    // actually read; what it rules out is a label with other data.
                    EXPECT_TRUE(d.status == 0 || d.data == cut.expected) << at << ": " << d.data;
                }
            }
        }
    }
}

// Uses digits in the plain set, one value to one character, so the length is the same however it
// is counted.
TEST_F(Code93FormsTest, MinimumLengthAppliesToEveryForm) {
    struct LengthCase {
        std::uint8_t minLength;
        std::string text;
        bool reads;
    };
    for (Form form : {Form::Published, Form::ReedSolomon}) {
        // The limit is inclusive: with a minimum of 10, nine digits give nothing and ten give a
        // label. A minimum of 0 lets two digits through.
        for (const LengthCase& c : {LengthCase{10, "123456789", false}, LengthCase{10, "1234567890", true},
                                    LengthCase{0, "12", true}}) {
            // Replaces the minimum of 1 from SetUp. It has to run before the lines of each case,
            // or they would be judged by the limit of the case before.
            Configure(c.minLength);
            const std::string aim = form == Form::Published ? "]G0" : "]G1";
            ExpectLines(ref::Encode(form, Plain(c.text)), c.reads ? aim + c.text : "",
                        "min " + std::to_string(c.minLength) + " " + c.text);
        }
    }
}

}  // namespace
}  // namespace qdx::testing
