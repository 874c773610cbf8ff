// RSS Expanded in the encodation forms that zint never chooses, drawn by
// the second encoder: every method, every latch between the three
// general-purpose modes, FNC1 in each mode and the closing forms, read in
// one row either way and as stacked rows in any order; zbarimg reads the
// same one-row symbols to the same text. A wrong check character or a
// symbol seen with fewer characters than its check character counts is
// never reported.
#include "engine/linear_core.h"
#include "rss_expanded_encoder.h"
#include "stacked/rss.h"
#include "peer_output.h"
#include "symbol_scans.h"

#include "tvr/platform/testing/outside_peers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using rssexp::Encoder;
using rssexp::Mode;
using scanline::LineOptions;
using scanline::ModuleRuns;

constexpr std::uint16_t kExpandedKind = 4;

class RssExpandedFormsTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
        SetBlockWord(BlockId::CodeRss, rss::kFlags, kExpandedKind);
        ResetDecoders();
        ResetMultiScanState();
    }
};

struct FormCase {
    const char* name;
    std::function<Encoder()> make;
};

const std::string kGtin12 = "001234567890";

const FormCase kForms[] = {
    // General-purpose data only, every path between the modes.
    {"numeric_pairs", [] { return Encoder::General().Num("1012345678"); }},
    {"numeric_closing_digit",
     // 5 header + 7 x 7 = 54 bits leave 6 of five characters: the last
     // digit takes four bits.
     [] { return Encoder::General().Num("21123456789012").NumLast('3'); }},
    {"numeric_fnc1_second_in_pair", [] { return Encoder::General().Num("10123#21").Num("98"); }},
    {"numeric_fnc1_first_in_pair", [] { return Encoder::General().Num("101234").Num("#2").Num("17"); }},
    {"numeric_alpha_numeric",
     [] { return Encoder::General().Num("1012").Latch(Mode::Alpha).Chars("A").Latch(Mode::Numeric).Num("34"); }},
    {"alpha_fnc1_then_numeric",
     [] { return Encoder::General().Num("1012").Latch(Mode::Alpha).Chars("A#").Num("422250").Num("21").Num("12"); }},
    {"alpha_digits_and_punctuation",
     [] { return Encoder::General().Num("21").Latch(Mode::Alpha).Chars("1*2,3-4.5/ZZ"); }},
    {"alpha_closing_digit_in_five_bits",
     // 5 + 7 + 4 + 6 x 3 + 5 = 39 bits: 9 bits of padding after.
     [] { return Encoder::General().Num("21").Latch(Mode::Alpha).Chars("ABC7"); }},
    {"alpha_iso_alpha_numeric",
     [] {
         return Encoder::General().Num("10").Latch(Mode::Alpha).Chars("AB").Latch(Mode::Iso).Chars("cd").Latch(
             Mode::Alpha).Chars("EF").Latch(Mode::Numeric).Num("12");
     }},
    {"iso_fnc1_then_numeric",
     [] {
         return Encoder::General().Num("10").Latch(Mode::Alpha).Latch(Mode::Iso).Chars("ab!#").Num("21").Num("55");
     }},
    {"iso_numeric_latch",
     [] { return Encoder::General().Num("10").Latch(Mode::Alpha).Latch(Mode::Iso).Chars("x+y").Latch(Mode::Numeric).Num("1234"); }},
    {"iso_digits_and_capitals",
     [] { return Encoder::General().Num("10").Latch(Mode::Alpha).Latch(Mode::Iso).Chars("A1b2 C3:_?"); }},
    {"iso_closing_letter_in_seven_bits",
     // 5 + 7 + 4 + 5 + 8 + 7 = 36 bits.
     [] { return Encoder::General().Num("10").Latch(Mode::Alpha).Latch(Mode::Iso).Chars("%Q"); }},
    {"long_alpha_fnc1_elements",
     [] {
         return Encoder::General().Num("1012").Latch(Mode::Alpha).Chars("A#").Num("422250").Num("#2").Num(
             "1123456789").Latch(Mode::Alpha).Chars("XY#").Num("42325040").Num("00");
     }},
    // The compressed methods.
    {"ai01_then_alpha",
     [] { return Encoder::Ai01("1" + kGtin12).Num("10").Latch(Mode::Alpha).Chars("LOT7"); }},
    {"ai01_only", [] { return Encoder::Ai01("0" + kGtin12); }},
    {"ai01_3103", [] { return Encoder::Weight(false, kGtin12, 32767); }},
    {"ai01_3202", [] { return Encoder::Weight(true, kGtin12, 9999); }},
    {"ai01_3203", [] { return Encoder::Weight(true, kGtin12, 12345); }},
    // 8 + 42 + 4 x 7 = 78 bits leave 6 of seven characters.
    {"ai01_392x", [] { return Encoder::Price(kGtin12, 2).Num("12345678").NumLast('9'); }},
    {"ai01_392x_then_element", [] { return Encoder::Price(kGtin12, 0).Num("12#1").Num("00").Latch(Mode::Alpha).Chars("B"); }},
    {"ai01_393x", [] { return Encoder::Price(kGtin12, 3, 978).Num("9876"); }},
    {"ai01_3100_date_11", [] { return Encoder::WeightDate(0, 0, kGtin12, 0, 12345, 26 * 384 + 4 * 32 + 17); }},
    {"ai01_3205_date_13", [] { return Encoder::WeightDate(1, 1, kGtin12, 5, 99999, 1); }},
    {"ai01_3102_date_15", [] { return Encoder::WeightDate(2, 0, kGtin12, 2, 1, 99 * 384 + 11 * 32 + 31); }},
    {"ai01_3209_date_17", [] { return Encoder::WeightDate(3, 1, kGtin12, 9, 500, 384); }},
    {"ai01_3201_no_date", [] { return Encoder::WeightDate(3, 1, kGtin12, 1, 777, 38400); }},
};

class RssExpandedFormTest : public RssExpandedFormsTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(RssExpandedFormTest, OneRowEitherWayAndStackedRowsInAnyOrder) {
    const Encoder::Symbol s = GetParam().make().Finish();
    SCOPED_TRACE(s.bits);
    const auto row = Encoder::Rows(s);
    ASSERT_EQ(row.size(), 1u);
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.reversed = reversed;
        const Decoded d = DecodeEach(scanline::MakeLine(row[0], o));
        EXPECT_EQ(d.symbology, kSymRssExpanded);
        EXPECT_EQ(d.data, "]e0" + s.text) << (reversed ? "reversed" : "forward");
    }
    for (int pairs : {1, 2, 3}) {
        const auto rows = Encoder::Rows(s, pairs);
        // A line needs 23 elements: a last row of one character and its
        // finder is not a row of its own.
        if (rows.size() < 2 || rows.back().size() < 23) continue;
        for (bool backwards : {false, true}) {
            ResetMultiScanState();
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::size_t r = backwards ? rows.size() - 1 - i : i;
                LineOptions o;
                o.reversed = r % 2 == 1;
                const Decoded d = DecodeEach(scanline::MakeLine(rows[r], o));
                if (i + 1 < rows.size()) {
                    EXPECT_EQ(d.nLabels, 0u) << pairs << " pairs a row, row " << r;
                } else {
                    EXPECT_EQ(d.data, "]e0" + s.text) << pairs << " pairs a row";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RssExpandedFormTest, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Some encoders write a numeric latch after an FNC1 that already returned
// to numeric mode; the digits after it are read as digits, not as letters.
TEST_F(RssExpandedFormsTest, NumericLatchAfterAnImpliedOneIsSkipped) {
    for (Mode m : {Mode::Alpha, Mode::Iso}) {
        Encoder e = Encoder::General().Num("1012").Latch(Mode::Alpha);
        if (m == Mode::Iso) e.Latch(Mode::Iso);
        e.Chars("A#").Raw(0, 3).Num("422250").Num("#2").Num("1123");
        const Encoder::Symbol s = e.Finish();
        const Decoded d = DecodeEach(scanline::MakeLine(Encoder::Rows(s)[0], {}));
        EXPECT_EQ(d.data, "]e0" + s.text) << s.bits;
    }
}

// A check character that does not match, or one that counts more
// characters than any line shows, never gives a label.
TEST_F(RssExpandedFormsTest, WrongCheckOrMissingCharactersAreNeverReported) {
    const Encoder::Symbol good = Encoder::General().Num("1012").Latch(Mode::Alpha).Chars("ABCDEFGH").Finish();
    ASSERT_GE(good.values.size(), 6u);
    for (int delta : {1, 105, 210}) {
        Encoder::Symbol bad = good;
        bad.values[0] = static_cast<std::uint16_t>(211 * (bad.values[0] / 211) + (bad.values[0] % 211 + delta) % 211);
        for (int pairs : {0, 1, 2}) {
            ResetMultiScanState();
            for (const auto& row : Encoder::Rows(bad, pairs))
                EXPECT_EQ(DecodeEach(scanline::MakeLine(row, {})).nLabels, 0u) << delta << "/" << pairs;
        }
    }
    // The same characters under a check character that counts two more:
    // the symbol never completes, however often it is read.
    Encoder::Symbol longer = good;
    longer.values[0] = static_cast<std::uint16_t>(longer.values[0] + 2 * 211);
    ResetMultiScanState();
    for (int i = 0; i < 5; ++i)
        for (const auto& row : Encoder::Rows(longer, 1))
            EXPECT_EQ(DecodeEach(scanline::MakeLine(row, {})).nLabels, 0u);
}

// A symbol's characters read in slots that its check character does not
// count (a misread check character naming a shorter symbol) hold the label
// back: the data would be cut short.
TEST_F(RssExpandedFormsTest, ReadingsBeyondTheCountedCharactersHoldTheLabelBack) {
    const Encoder::Symbol full = Encoder::General().Num("1012").Latch(Mode::Alpha).Chars("ABCDEFGHIJ").Finish();
    const int n = static_cast<int>(full.values.size());
    ASSERT_GE(n, 8);
    // A symbol of the first four characters of the same sequence row...
    Encoder::Symbol cut = full;
    cut.values.resize(4);
    // ...whose check character happens to match them.
    unsigned sum = 0;
    {
        const auto& seq = Encoder::Sequence(4);
        for (int k = 1; k < 4; ++k) {
            const int slot = 2 * seq[static_cast<std::size_t>(k / 2)] + k % 2;
            const auto w = Encoder::CharWidths(cut.values[static_cast<std::size_t>(k)]);
            unsigned weight = 1;
            for (int e = 0; e < 8 * (slot - 1); ++e) weight = weight * 3 % 211;
            for (int e = 0; e < 8; ++e) sum += weight * w[static_cast<std::size_t>(e)], weight = weight * 3 % 211;
        }
    }
    cut.values[0] = static_cast<std::uint16_t>(sum % 211);
    const auto fullRows = Encoder::Rows(full, 1);
    const auto cutRows = Encoder::Rows(cut, 1);
    ResetMultiScanState();
    // The later pairs of the real symbol are seen first, then the first
    // two pairs with the misread check character.
    for (std::size_t r = 2; r < fullRows.size(); ++r)
        EXPECT_EQ(DecodeEach(scanline::MakeLine(fullRows[r], {})).nLabels, 0u);
    for (const auto& row : cutRows) EXPECT_EQ(DecodeEach(scanline::MakeLine(row, {})).nLabels, 0u);
    // Lines over the real symbol then outvote the misread check character;
    // the stale readings beside the shorter symbol's finders age out and
    // the real symbol completes. No other label comes before it.
    std::string label;
    for (int pass = 0; pass < 12 && label.empty(); ++pass) {
        for (const auto& row : fullRows) {
            const Decoded d = DecodeEach(scanline::MakeLine(row, {}));
            if (d.nLabels == 0) continue;
            label = d.data;
            break;
        }
    }
    EXPECT_EQ(label, "]e0" + full.text);
}

// --- zbarimg reads the same symbols -----------------------------------------

std::string ReaderText(const std::string& reader, const ModuleRuns& runs) {
    const auto dir = std::filesystem::temp_directory_path() / ("rssexp_zbar_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto pgm = dir / "symbol.pgm";
    constexpr int kScale = 3, kQuiet = 12, kHeight = 60;
    int modules = 0;
    for (int r : runs) modules += r;
    const int width = (modules + 2 * kQuiet) * kScale;
    std::string row(static_cast<std::size_t>(width), static_cast<char>(255));
    int x = kQuiet * kScale;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int w = runs[i] * kScale;
        if (i % 2 == 0) std::fill_n(row.begin() + x, w, '\0');
        x += w;
    }
    {
        std::ofstream f(pgm, std::ios::binary);
        f << "P5\n" << width << " " << kHeight << "\n255\n";
        for (int y = 0; y < kHeight; ++y) f << row;
    }
    const std::string out = PeerOutput(reader + " " + pgm.string());
    std::filesystem::remove_all(dir);
    return out;
}

TEST_F(RssExpandedFormsTest, ZbarimgReadsTheSameText) {
    TVR_REQUIRE_PROGRAMS("zbarimg", "ZXingReader");
    SetBlockWord(BlockId::MsgFmt, 0, 0);
    for (const FormCase& c : kForms) {
        const Encoder::Symbol s = c.make().Finish();
        const auto row = Encoder::Rows(s)[0];
        const Decoded d = DecodeEach(scanline::MakeLine(row, {}));
        EXPECT_EQ(d.data, s.text) << c.name;
        // zbar stays in alphanumeric or ISO/IEC 646 mode after an FNC1 (it
        // misreads zint's own symbols there); ZXingReader, which writes the
        // element string with its AIs in parentheses, reads those.
        if (!s.fnc1OutsideNumeric) {
            EXPECT_EQ(ReaderText("zbarimg -q --raw", row), s.text) << c.name;
        } else {
            std::string bare;
            for (char ch : s.text)
                if (ch != '\x1d') bare += ch;
            std::string zxing;
            for (char ch : ReaderText("ZXingReader -bytes -format DataBarExpanded", row))
                if (ch != '(' && ch != ')') zxing += ch;
            EXPECT_EQ(zxing, bare) << c.name;
        }
    }
}

}  // namespace
}  // namespace qdx::testing
