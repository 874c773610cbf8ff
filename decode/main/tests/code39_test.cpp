// Code 39 and its forms, from symbols made by zint and scanned under the
// flaws of a real scan.
#include "decoder_fixture.h"
#include "engine/linear_core.h"
#include "scanline_bench.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using scanline::LineOptions;
using scanline::ModuleRuns;

// A failed encode is recorded as a non-fatal test failure and returns an empty symbol, so the
// caller carries on. A test that depends on the runs asserts that they are not empty, as
// DecodesUnderScanFlaws does.
scanline::ZintSymbol Zint(int symbology, const std::string& data, int option2 = 0) {
    std::string error;
    auto symbol = scanline::ZintEncode(symbology, data, option2, &error);
    EXPECT_TRUE(symbol.has_value()) << data << ": " << error;
    return symbol.value_or(scanline::ZintSymbol{});
}

// Runs of one Code 39 character as zint draws it (its nine elements).
ModuleRuns CharRuns(char c) {
    // zint adds the start and stop characters around the single data character, so the wanted
    // pattern lies in the middle of the symbol.
    const ModuleRuns runs = Zint(BARCODE_CODE39, std::string(1, c)).runs;
    // Runs 0 to 8 are the start character and run 9 is the gap after it, which puts the data
    // character at runs 10 to 18.
    return ModuleRuns(runs.begin() + 10, runs.begin() + 19);
}

// A symbol of the given characters (start and stop included), one narrow
// gap between characters, made of zint's character patterns.
ModuleRuns Compose(const std::string& chars) {
    // No check character is added here: a test that needs one writes it into the string. For n
    // characters the result has 10n - 1 runs, so "*ABC*" gives 49.
    ModuleRuns out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const ModuleRuns star = Zint(BARCODE_CODE39, "A").runs;
        // The star is the start and stop character and not data, so CharRuns cannot supply it. It
        // is cut from the first nine runs of an ordinary symbol instead.
        const ModuleRuns c = chars[i] == '*' ? ModuleRuns(star.begin(), star.begin() + 9) : CharRuns(chars[i]);
        // The gap goes in front of each character but the first, so the symbol begins and ends
        // with a bar. The margins are not part of these runs.
        if (i) out.push_back(1);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

class Code39Test : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        // With this prefix the expected strings start with an AIM identifier such as "]A0", so a
        // comparison of the data also checks how the decoder classed the symbol.
        UseAimPrefix();
    }
};

// One zint symbol, the decoder settings, and what must come out.
struct FormCase {
    const char* name;
    int symbology;
    std::string data;
    // Passed on to zint, where 1 adds a check character. It changes the symbol only; whether the
    // decoder verifies that character is set by options.
    int option2;
    std::uint16_t options;
    // The symbology the decoder has to report, which can differ from the one encoded: a Code 32
    // symbol read with check mode 0 comes out as Code 39.
    std::uint16_t symbologyId;
    std::string expected;  // AIM identifier and label
};

// The check characters can be worked out by hand. For CODE39 the values 12+24+13+14+3+9 make 75,
// and 75 modulo 43 is 32, the letter W. For Code 32, 12345678 gives 1+3+5+7 plus the doubled
// digits 4+8+3+7, together 38, so the check digit is 8. Read as plain Code 39, the same symbol
// shows 3PRM8N, which is 123456788 in the base 32 alphabet of Code 32.
std::vector<FormCase> FormCases() {
    const std::uint16_t sendCheck = code39::kSendCheck;
    const std::uint16_t fullAscii = code39::kFullAscii;
    return {
        {"plain", BARCODE_CODE39, "ABC-123. $/+%", 0, Code39Options(0), kSymCode39, "]A0ABC-123. $/+%"},
        {"check stripped", BARCODE_CODE39, "CODE39", 1, Code39Options(1), kSymCode39, "]A3CODE39"},
        {"check sent", BARCODE_CODE39, "CODE39", 1, Code39Options(1, sendCheck), kSymCode39, "]A1CODE39W"},
        {"full ascii", BARCODE_EXCODE39, "Hello, World!", 0, Code39Options(0, fullAscii), kSymCode39,
         "]A4Hello, World!"},
        {"full ascii with check", BARCODE_EXCODE39, "abc*def", 1, Code39Options(1, fullAscii), kSymCode39,
         "]A7abc*def"},
        {"full ascii off", BARCODE_EXCODE39, "ab", 0, Code39Options(0), kSymCode39, "]A0+A+B"},
        {"code 32", BARCODE_CODE32, "12345678", 0, Code39Options(3), kSymCode32, "]X012345678"},
        {"code 32 with check", BARCODE_CODE32, "12345678", 0, Code39Options(3, sendCheck), kSymCode32,
         "]X0123456788"},
        {"code 32 leading zeros", BARCODE_CODE32, "00001234", 0, Code39Options(3, sendCheck), kSymCode32,
         "]X0000012346"},
        {"code 32 read as code 39", BARCODE_CODE32, "12345678", 0, Code39Options(0), kSymCode39, "]A03PRM8N"},
        {"logmars", BARCODE_LOGMARS, "LOGMARS-1", 0, Code39Options(0), kSymCode39, "]A0LOGMARS-1"},
        {"logmars with check", BARCODE_LOGMARS, "NSN 1234", 1, Code39Options(1), kSymCode39, "]A3NSN 1234"},
    };
}

class Code39FormTest : public Code39Test, public ::testing::WithParamInterface<FormCase> {};

// Clean and noisy lines are held to different standards: a clean line must decode in both
// directions, a noisy one may be missed but may not give a wrong label.
TEST_P(Code39FormTest, DecodesUnderScanFlaws) {
    const FormCase& c = GetParam();
    SetCode39(c.options);
    const ModuleRuns runs = Zint(c.symbology, c.data, c.option2).runs;
    ASSERT_FALSE(runs.empty());
    struct Flaw {
        double jitter, inkSpread, acceleration, moduleWidth, widthJitter = 0;
    };
    // Rows with four values leave widthJitter at its default of 0. Only jitter and widthJitter
    // make a row noisy; ink spread and acceleration alone do not.
    const Flaw flaws[] = {
        {0, 0, 0, 8},     {0, 0, 0, 3},     {0.1, 0, 0, 10},   {0.2, 0, 0, 12},      {0, 0.3, 0, 10},
        {0, -0.3, 0, 10}, {0, 0, 0.3, 10},  {0.2, 0.2, 0, 12}, {0.15, -0.2, 0.2, 12}, {0, 0, 0, 12, 0.2},
        {0, 0.2, 0.2, 12, 0.1},
    };
    // Noisy scans of a real engine fail now and then and are scanned again;
    // they must never give another label.
    for (const Flaw& f : flaws) {
        const bool noisy = f.jitter > 0 || f.widthJitter > 0;
        // The seed matters only where there is random jitter, so a clean flaw needs one seed.
        // Counting both directions, that is 2 scans for a clean flaw and 24 for a noisy one.
        const std::uint32_t seeds = noisy ? 12u : 1u;
        unsigned decoded = 0, scans = 0;
        for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
            for (bool reversed : {false, true}) {
                LineOptions o;
                o.jitter = f.jitter;
                o.widthJitter = f.widthJitter;
                o.inkSpread = f.inkSpread;
                o.acceleration = f.acceleration;
                o.moduleWidth = f.moduleWidth;
                o.seed = seed;
                o.reversed = reversed;
                const Decoded d = DecodeLine(scanline::MakeLine(runs, o));
                SCOPED_TRACE(::testing::Message() << c.name << " jitter " << f.jitter << "/" << f.widthJitter
                                                  << " ink " << f.inkSpread
                                                  << " accel " << f.acceleration << " seed " << seed
                                                  << (reversed ? " reversed" : ""));
                ++scans;
                // A missed read still counts in scans and so lowers the rate checked below. The
                // label checks apply only to scans that gave a label.
                if (d.status != 1) continue;
                ++decoded;
                EXPECT_EQ(d.symbology, c.symbologyId);
                EXPECT_EQ(d.data, c.expected);
                // Holds for reversed lines too: the reported start and end follow the line, not
                // the reading direction of the symbol.
                EXPECT_LT(d.start, d.end);
            }
        }
        // A noisy flaw needs nine reads in ten, which for 24 scans means at least 22, since 21 *
        // 10 is below 24 * 9.
        if (!noisy) EXPECT_EQ(decoded, scans) << c.name << " ink " << f.inkSpread << " accel " << f.acceleration;
        else EXPECT_GE(decoded * 10, scans * 9) << c.name << " jitter " << f.jitter << "/" << f.widthJitter
                                                 << " ink " << f.inkSpread << ": " << decoded << "/" << scans;
    }
}

TEST_P(Code39FormTest, PartialScansGiveNoLabel) {
    const FormCase& c = GetParam();
    SetCode39(c.options);
    const ModuleRuns runs = Zint(c.symbology, c.data, c.option2).runs;
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.jitter = 0.1;
        o.reversed = reversed;
        const auto line = scanline::MakeLine(runs, o);
        // The cut runs from 1 to one less than the line's length, so both parts lack at least one
        // element. At the two extremes one part has lost only an outer margin, and even that must
        // prevent a label.
        for (std::size_t cut = 1; cut < line.size(); ++cut) {
            const Decoded head = DecodeLine(scanline::PartialLine(line, 0, cut));
            const Decoded tail = DecodeLine(scanline::PartialLine(line, cut, line.size()));
            EXPECT_EQ(head.status, 0u) << c.name << " first " << cut << " elements";
            EXPECT_EQ(tail.status, 0u) << c.name << " from element " << cut;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Code39FormTest, ::testing::ValuesIn(FormCases()),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameterized test names, so the spaces of the case names are
                             // replaced.
                             for (char& ch : n) if (ch == ' ') ch = '_';
                             return n;
                         });

TEST_F(Code39Test, RandomLinesGiveNoLabel) {
    // Check mode 0 leaves no check character to reject a chance match, so the patterns, margins
    // and start and stop characters have to do it alone.
    SetCode39(Code39Options(0, code39::kStartDollar));
    for (std::uint32_t seed = 1; seed <= 20000; ++seed) {
        // Lengths run from 19 to 318 elements. Nineteen is the size of two characters with the gap
        // between them.
        const std::size_t count = 19 + seed % 300;
        const Decoded d = DecodeLine(scanline::RandomLine(seed, count, static_cast<std::uint16_t>(4 + seed % 97)));
        ASSERT_EQ(d.status, 0u) << "seed " << seed << ": " << d.data;
    }
}

// The settings of the symbology module, one symbol each.
struct SettingCase {
    const char* name;
    std::string chars;  // symbol characters, start and stop included
    std::uint16_t options;
    // The minimum counts the start and stop characters as well: "*ABC*" has five characters and
    // fails a minimum of 6, while "*ABCD*" has exactly six and passes.
    std::uint8_t minLength;
    // When false, the test only checks that no label is reported, and expected is not used.
    bool decodes;
    std::string expected;
};

class Code39SettingTest : public Code39Test, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(Code39SettingTest, Applies) {
    const SettingCase& c = GetParam();
    SetCode39(c.options, c.minLength);
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.reversed = reversed;
        // The symbol is composed from its characters rather than encoded as a whole, which allows
        // wrong check characters and dollar starts that zint would not produce.
        const Decoded d = DecodeLine(scanline::MakeLine(Compose(c.chars), o));
        SCOPED_TRACE(reversed ? "reversed" : "forward");
        if (!c.decodes) {
            EXPECT_EQ(d.status, 0u) << d.data;
            continue;
        }
        ASSERT_EQ(d.status, 1u);
        EXPECT_EQ(d.data, c.expected);
    }
}

const std::uint16_t kStartStop = code39::kSendStartStop;

// In the raw option words, 0x01 enables Code 39, 0x10 accepts the dollar start and 0x20 the star
// start. The right check for ABC is X, because 10+11+12 is 33. In check mode 3 a symbol that is no
// valid Code 32 falls back to Code 39: ABCDEF has letters outside that alphabet, and ZZZZZZ is
// 1073741823, one digit too long.
INSTANTIATE_TEST_SUITE_P(
    Settings, Code39SettingTest,
    ::testing::Values(
        SettingCase{"defaults", "*ABC*", 0x0025, 0, true, "]A0ABC"},
        SettingCase{"start and stop sent", "*ABC*", 0x0025 | kStartStop, 0, true, "]X0*ABC*"},
        SettingCase{"wrong check", "*ABCD*", Code39Options(1), 0, false, ""},
        SettingCase{"right check", "*ABCX*", Code39Options(1), 0, true, "]A3ABC"},
        SettingCase{"right check sent", "*ABCX*", Code39Options(1, code39::kSendCheck), 0, true, "]A1ABCX"},
        SettingCase{"check kept with start and stop", "*ABCX*", Code39Options(1, kStartStop), 0, true, "]X0*ABC*"},
        SettingCase{"full ascii pair", "*+A%X*", Code39Options(0, code39::kFullAscii), 0, true, "]A4a%X"},
        SettingCase{"full ascii without pairs", "*AB*", Code39Options(0, code39::kFullAscii), 0, true, "]A0AB"},
        SettingCase{"three data characters under minimum 6", "*ABC*", Code39Options(0), 6, false, ""},
        SettingCase{"four data characters at minimum 6", "*ABCD*", Code39Options(0), 6, true, "]A0ABCD"},
        SettingCase{"modulo 11 form", "*1234562*", Code39Options(2), 0, true, "]X0123456"},
        SettingCase{"modulo 11 form sent", "*1234562*", Code39Options(2, code39::kSendCheck), 0, true,
                    "]A01234562"},
        SettingCase{"modulo 11 form wrong", "*1234563*", Code39Options(2), 0, false, ""},
        SettingCase{"dollar start", "$ABC$", 0x0011, 0, true, "]X0ABC"},
        SettingCase{"dollar start not accepted", "$ABC$", 0x0021, 0, false, ""},
        SettingCase{"star start not accepted", "*ABC*", 0x0011, 0, false, ""},
        SettingCase{"dollar inside star symbol", "*A$B*", 0x0031, 0, true, "]A0A$B"},
        SettingCase{"code 32 shape but not code 32", "*ABCDEF*", Code39Options(3), 0, true, "]A0ABCDEF"},
        SettingCase{"code 32 beyond nine digits", "*ZZZZZZ*", Code39Options(3), 0, true, "]A0ZZZZZZ"},
        SettingCase{"disabled", "*ABC*", 0x0024, 0, false, ""}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n) if (ch == ' ') ch = '_';
        return n;
    });

// With a module width of 10 the margin values are tenths of a narrow width: 30 is three widths, 15
// is one and a half and 70 is seven.
TEST_F(Code39Test, TrailingMarginOfThreeNarrowWidths) {
    const ModuleRuns runs = Compose("*ABC*");
    LineOptions o;
    o.moduleWidth = 10;
    auto line = scanline::MakeLine(runs, o);
    // Read from the line's end, the margin after the closing character is
    // the line's first element.
    line.front() = 30;
    SetCode39(0x0025);
    const Decoded reduced = DecodeLine(line);
    EXPECT_EQ(reduced.status, 1u);
    // The reduced margin is reported through the error variable although the read succeeds, so a
    // nonzero value there does not by itself mean that no label was found.
    EXPECT_EQ(LinearDecodeError, kErrReducedMargin);
    EXPECT_EQ(reduced.data, "]A0ABC");

    line.front() = 15;
    EXPECT_EQ(DecodeLine(line).status, 0u) << "below two narrow widths";

    line.front() = 30;
    // The margin setting starts at bit 11 of the option word. The same margin of 30 that was just
    // accepted must now fail, and 70 meets the stricter limit exactly.
    SetCode39(0x0025 | (1u << 11));
    EXPECT_EQ(DecodeLine(line).status, 0u) << "margin setting 1 asks for seven";
    line.front() = 70;
    EXPECT_EQ(DecodeLine(line).status, 1u);
}

// The line is read from its end, so the last element is the leading margin. At module width 10, 35
// is refused and 40 accepted, which puts the limit above 3.5 and at most 4 narrow widths.
// SetCode39 is not called, so the settings from the fixture apply.
TEST_F(Code39Test, LeadingMarginBelowFactorIsRefused) {
    auto line = scanline::MakeLine(Compose("*ABC*"), LineOptions{.moduleWidth = 10});
    line.back() = 35;
    EXPECT_EQ(DecodeLine(line).status, 0u);
    line.back() = 40;
    EXPECT_EQ(DecodeLine(line).status, 1u);
}

TEST_F(Code39Test, DecodedCharacterBufferHolds149Characters) {
    // With the start and stop characters this makes 149, the most the buffer takes. One more data
    // character must lose the whole label rather than give a shortened one.
    const std::string data147(147, 'Z');
    const Decoded fits = DecodeLine(scanline::MakeLine(Compose("*" + data147 + "*"), LineOptions{.moduleWidth = 4}));
    ASSERT_EQ(fits.status, 1u);
    EXPECT_EQ(fits.data, "]A0" + data147);

    const std::string data148(148, 'Z');
    const Decoded full = DecodeLine(scanline::MakeLine(Compose("*" + data148 + "*"), LineOptions{.moduleWidth = 4}));
    EXPECT_EQ(full.status, 0u);
}

TEST_F(Code39Test, CodablockOnlyDecodesButDoesNotReport) {
    // Bit 0 is clear, so Code 39 itself is off and only the CodeCdb block asks for its characters.
    SetCode39(0x0024);
    SetBlockWord(BlockId::CodeCdb, 0, 0x0001);
    ResetDecoders();
    const Decoded d = DecodeLine(scanline::MakeLine(Compose("*ABC*"), LineOptions{}));
    EXPECT_EQ(d.status, 0u);
    // The result carries no label, so the current label is inspected directly to show that the
    // characters were decoded all the same.
    EXPECT_EQ(CurrentLabel.symbology, kSymCode39);
}

TEST_F(Code39Test, IdentifierStringPrefix) {
    // Overrides the AIM prefix chosen in SetUp, so the same symbol now comes out with "B1" in
    // place of "]A0".
    SetBlockWord(BlockId::MsgFmt, 0, 1);
    const Decoded d = DecodeLine(scanline::MakeLine(Compose("*ABC*"), LineOptions{}));
    EXPECT_EQ(d.data, "B1ABC");
}

}  // namespace
}  // namespace qdx::testing
