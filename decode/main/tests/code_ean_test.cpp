// EAN-13, EAN-8, UPC-A and UPC-E with add-ons, from zint symbols scanned
// under the flaws of a real scan, and the forms the settings ask for.
#include "decoder_fixture.h"
#include "engine/kwal.h"
#include "engine/linear_core.h"
#include "engine/output_stage.h"
#include "linear/code_ean.h"
#include "linear_scans.h"

#include "tvr/platform/testing/outside_peers.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using namespace ean;

constexpr std::uint16_t kDefaultFlags = 0xFC8F;

// The runs of a symbol as a scan line sees them: past each quiet zone the
// scan reaches a bar of whatever is printed beside the label. (A 5-digit
// add-on is read only when the line holds more than its quiet zone past
// it.)
scanline::ModuleRuns SeenRuns(int symbology, const std::string& data) {
    scanline::ModuleRuns runs{3, 12};
    const auto symbol = ZintSymbolOf(symbology, data).runs;
    runs.insert(runs.end(), symbol.begin(), symbol.end());
    runs.insert(runs.end(), {12, 3});
    return runs;
}

std::vector<std::uint16_t> SeenLine(int symbology, const std::string& data, bool reversed = false) {
    scanline::LineOptions o;
    o.reversed = reversed;
    return scanline::MakeLine(SeenRuns(symbology, data), o);
}

class CodeEanTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
    }
    static void SetFlags(std::uint16_t flags, std::uint8_t flags2 = 0) {
        SetBlockWord(BlockId::CodeEan, kFlags, flags);
        SetBlockByte(BlockId::CodeEan, kFlags2, flags2);
        ResetDecoders();
    }
};

struct FormCase {
    const char* name;
    int symbology;
    std::string data;
    std::uint16_t flags;
    std::uint8_t flags2;
    std::uint16_t symbologyId;
    std::string expected;  // AIM identifier and label
    std::string alone = "";  // the label read without its add-on
};

std::vector<FormCase> FormCases() {
    const std::uint16_t both = kAddOn2 | kAddOn5;
    return {
        {"ean13", BARCODE_EANX, "400638133393", kDefaultFlags, 0, kSymEan13, "]E04006381333931"},
        {"ean13 check not sent", BARCODE_EANX, "400638133393", kDefaultFlags & ~kSendEan13Check, 0, kSymEan13,
         "]X0400638133393"},
        {"ean13 add-on 2", BARCODE_EANX, "400638133393+12", kDefaultFlags | kAddOn2, 0, 5, "]E3400638133393112",
         "]E04006381333931"},
        {"ean13 add-on 5", BARCODE_EANX, "400638133393+52495", kDefaultFlags | both, 0, 9,
         "]E3400638133393152495", "]E04006381333931"},
        {"ean13 add-on ignored", BARCODE_EANX, "400638133393+52495", kDefaultFlags, 0, kSymEan13, "]E04006381333931",
         "]E04006381333931"},
        {"ean8", BARCODE_EANX, "9638507", kDefaultFlags, 0, kSymEan8, "]E496385074"},
        {"ean8 add-on 2", BARCODE_EANX, "9638507+07", kDefaultFlags | kAddOn2, 0, 6, "]X09638507407",
         "]E496385074"},
        {"ean8 as ean13", BARCODE_EANX, "9638507", kDefaultFlags | kEan8AsEan13, 0, kSymEan13, "]E00000096385074"},
        {"upca as ean13", BARCODE_UPCA, "03600029145", kDefaultFlags, 0, kSymEan13, "]E00036000291452"},
        {"upca", BARCODE_UPCA, "03600029145", kDefaultFlags & ~kUpcAAsEan13, 0, kSymUpcA, "]X0036000291452"},
        {"upca bare", BARCODE_UPCA, "03600029145",
         kDefaultFlags & ~(kUpcAAsEan13 | kSendUpcANumberSystem | kSendUpcACheck), 0, kSymUpcA, "]X03600029145"},
        {"upca add-on 5", BARCODE_UPCA, "03600029145+12345", (kDefaultFlags & ~kUpcAAsEan13) | kAddOn5, 0, 11,
         "]X003600029145212345", "]X0036000291452"},
        {"upce", BARCODE_UPCE, "0425261", kDefaultFlags, 0, kSymUpcE, "]X004252614"},
        {"upce add-on 2", BARCODE_UPCE, "0425261+12", kDefaultFlags | kAddOn2, 0, 8, "]X00425261412", "]X004252614"},
        {"upce expanded", BARCODE_UPCE, "0425261", kDefaultFlags | kUpcEExpanded, 0, kSymEan13, "]E00042100005264"},
        {"upce expanded as upca", BARCODE_UPCE, "0425261", (kDefaultFlags | kUpcEExpanded) & ~kUpcAAsEan13, 0,
         kSymUpcA, "]X0042100005264"},
        {"upce bare", BARCODE_UPCE, "0425261", kDefaultFlags & ~(kSendUpcENumberSystem | kSendUpcECheck), 0, kSymUpcE,
         "]X0425261"},
        {"upce last digit 3", BARCODE_UPCE, "0123453", kDefaultFlags | kUpcEExpanded, 0, kSymEan13, "]E00012300000451"},
        {"upce system 1", BARCODE_UPCE, "1425261", kDefaultFlags, kUpcENumberSystem1, kSymUpcE, "]X014252611"},
        {"isbn", BARCODE_EANX, "978030640615", kDefaultFlags, kIsbn, kSymIsbn, "]X00306406152"},
        {"isbn ending in X", BARCODE_EANX, "978080442957", kDefaultFlags, kIsbn, kSymIsbn, "]X0080442957X"},
        {"979 stays ean13", BARCODE_EANX, "979102000129", kDefaultFlags, kIsbn, kSymEan13, "]E09791020001290"},
        {"isbn with add-on stays ean13", BARCODE_EANX, "978030640615+52495", kDefaultFlags | kAddOn5, kIsbn, 9,
         "]E3978030640615752495", "]X00306406152"},
        {"fourteen digits ean13", BARCODE_EANX, "400638133393+12", kDefaultFlags | kAddOn2, kFourteenDigits,
         kSymEan13, "]X004006381333931", "]X004006381333931"},
        {"fourteen digits ean8", BARCODE_EANX, "9638507", kDefaultFlags, kFourteenDigits, kSymEan13,
         "]X000000096385074"},
        {"fourteen digits upce", BARCODE_UPCE, "0425261", kDefaultFlags, kFourteenDigits, kSymEan13,
         "]X000042100005264"},
        {"fourteen digits not isbn", BARCODE_EANX, "978030640615", kDefaultFlags, kFourteenDigits | kIsbn, kSymEan13,
         "]X009780306406157"},
    };
}

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class CodeEanFormTest : public CodeEanTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(CodeEanFormTest, DecodesInBothDirectionsUnderScanFlaws) {
    const FormCase& c = GetParam();
    SetFlags(c.flags, c.flags2);
    ExpectScansDecode(SeenRuns(c.symbology, c.data), c.symbologyId, c.expected, c.name, c.alone);
}

TEST_P(CodeEanFormTest, PartialScansGiveNoLabel) {
    const FormCase& c = GetParam();
    SetFlags(c.flags, c.flags2);
    // EAN-13 and UPC-A have no test of the guard at the end of the read:
    // a scan that lost that guard and its quiet zone but no digit reads.
    const bool thirteen = c.symbology == BARCODE_UPCA || (c.symbology == BARCODE_EANX && c.data.size() >= 12);
    ExpectPartialScansGiveNothing(ZintSymbolOf(c.symbology, c.data).runs, c.name, c.alone,
                                  c.expected, thirteen ? 4 : 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, CodeEanFormTest, ::testing::ValuesIn(FormCases()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n) if (ch == ' ' || ch == '-') ch = '_';
    return n;
});

// Symbols that give no label under the settings given.
struct RefusalCase {
    const char* name;
    int symbology;
    std::string data;
    std::uint16_t flags;
    std::uint8_t flags2;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CodeEanRefusalTest : public CodeEanTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CodeEanRefusalTest, GivesNoLabel) {
    const RefusalCase& c = GetParam();
    SetFlags(c.flags, c.flags2);
    for (bool reversed : {false, true}) {
        scanline::LineOptions o;
        o.reversed = reversed;
        const Decoded d = DecodeLine(scanline::MakeLine(ZintSymbolOf(c.symbology, c.data).runs, o));
        EXPECT_EQ(d.status, 0u) << c.name << (reversed ? " reversed: " : ": ") << d.data;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CodeEanRefusalTest,
    ::testing::Values(
        RefusalCase{"ean13 disabled", BARCODE_EANX, "400638133393", kDefaultFlags & ~kEan13, 0},
        RefusalCase{"ean8 disabled", BARCODE_EANX, "9638507", kDefaultFlags & ~kEan8, 0},
        RefusalCase{"upca disabled", BARCODE_UPCA, "03600029145", kDefaultFlags & ~kUpcA, 0},
        RefusalCase{"upce disabled", BARCODE_UPCE, "0425261", kDefaultFlags & ~kUpcE, 0},
        RefusalCase{"upce system 1 not allowed", BARCODE_UPCE, "1425261", kDefaultFlags, 0},
        RefusalCase{"add-on required", BARCODE_EANX, "400638133393", kDefaultFlags | kAddOn2 | kAddOnRequired, 0},
        RefusalCase{"378 needs its add-on", BARCODE_EANX, "378123456789", kDefaultFlags | kAddOn5, 0},
        RefusalCase{"2-digit add-on while only 5 enabled", BARCODE_EANX, "400638133393+12", kDefaultFlags | kAddOn5, 0},
        RefusalCase{"5-digit add-on while only 2 enabled", BARCODE_EANX, "400638133393+52495", kDefaultFlags | kAddOn2,
                    0}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n) if (ch == ' ' || ch == '-') ch = '_';
        return n;
    });

// Lines built element by element, 10 width units a module. The decoders
// read from the line's end: FromStart puts the symbol's start guard there,
// FromEnd its end guard. scale(i) stretches printed element i (a change of
// scan speed); the quiet zones are given in width units.
using Scale = std::function<double(int)>;

std::vector<std::uint16_t> FromStart(const scanline::ModuleRuns& runs, const Scale& scale = {},
                                     std::uint16_t endQuiet = 120) {
    std::vector<std::uint16_t> line{endQuiet};
    for (int i = static_cast<int>(runs.size()) - 1; i >= 0; --i) {
        const double k = scale ? scale(i) : 1.0;
        line.push_back(static_cast<std::uint16_t>(std::lround(10.0 * runs[static_cast<std::size_t>(i)] * k)));
    }
    line.push_back(120);
    return line;
}

std::vector<std::uint16_t> FromEnd(const scanline::ModuleRuns& runs, std::uint16_t startQuiet) {
    std::vector<std::uint16_t> line{startQuiet};
    for (int r : runs) line.push_back(static_cast<std::uint16_t>(10 * r));
    line.push_back(120);
    return line;
}

// Printed elements of left-half digit k (0-based) of an EAN-13.
bool InLeftDigits(int element, int from, int to) { return element >= 3 + 4 * from && element < 3 + 4 * (to + 1); }

// The module width is measured on the first digit and kept while it reads;
// a digit that does not read is retried with its neighbour's width, and
// then with a width measured anew. Either gives a label that asks one more
// read of the reread filter (error 13); two new widths in one read are too
// many.
TEST_F(CodeEanTest, ModuleWidthRetriesAndReestimation) {
    SetFlags(kDefaultFlags);
    const auto runs = ZintSymbolOf(BARCODE_EANX, "400638133393").runs;
    struct Case {
        const char* name;
        Scale scale;
        std::uint32_t status;
        std::uint16_t error;
    };
    const Case cases[] = {
        {"even speed", {}, 1, 0},
        // Digits 2 and 3 a little wider, digit 4 (a 4-module bar) wider
        // still: it reads with digit 3's width.
        {"retried digit", [](int i) { return InLeftDigits(i, 1, 2) ? 1.1 : InLeftDigits(i, 3, 5) ? 1.2 : 1.0; }, 1, 13},
        // A jump of a fifth at digit 4 needs a width over digits 3 and 4.
        {"one new width", [](int i) { return i >= 3 + 4 * 3 ? 1.2 : 1.0; }, 1, 13},
        // A second jump in the right half needs another.
        {"two new widths", [](int i) { return i >= 32 + 4 * 3 ? 1.44 : i >= 3 + 4 * 3 ? 1.2 : 1.0; }, 0, 5},
    };
    for (const Case& c : cases) {
        const Decoded d = DecodeLine(FromStart(runs, c.scale));
        EXPECT_EQ(d.status, c.status) << c.name;
        EXPECT_EQ(LinearDecodeError, c.error) << c.name;
        if (c.status == 1) {
            EXPECT_EQ(d.data, "]E04006381333931") << c.name;
        }
    }
}

// A symbol that failed after six characters keeps the line from the other
// decoders; one that failed sooner leaves it to them. The line holds a
// Code 39 label beyond the EAN-13.
TEST_F(CodeEanTest, FailureAfterSixCharactersClaimsTheLine) {
    SetCode39(Code39Options(0));
    SetFlags(kDefaultFlags);
    const auto ean = ZintSymbolOf(BARCODE_EANX, "400638133393").runs;
    const auto code39 = ZintSymbolOf(BARCODE_CODE39, "AB12").runs;
    struct Case {
        const char* name;
        int damaged;  // printed element made 6 modules wide
        std::uint32_t status;
    };
    const Case cases[] = {
        {"damage in the third digit", 3 + 4 * 2 + 1, 1},
        {"damage in the right half", 32 + 4 * 2 + 1, 0},
    };
    for (const Case& c : cases) {
        auto runs = ean;
        runs[static_cast<std::size_t>(c.damaged)] = 6;
        // The Code 39 symbol lies past the EAN-13's end, after a quiet zone.
        scanline::ModuleRuns line = runs;
        line.push_back(12);
        line.insert(line.end(), code39.begin(), code39.end());
        const Decoded d = DecodeLine(FromStart(line));
        EXPECT_EQ(d.status, c.status) << c.name;
        if (c.status == 1) {
            EXPECT_EQ(d.data, "]A0AB12") << c.name;
        }
    }
}

// A UPC-E read from its end guard: the quiet zone beyond its start guard
// must be on the line; when it is narrower than four of the guard's bars
// the label asks one more read.
TEST_F(CodeEanTest, UpcEFromItsEndWithANarrowQuietZone) {
    SetFlags(kDefaultFlags);
    const auto runs = ZintSymbolOf(BARCODE_UPCE, "0425261").runs;
    struct Case {
        const char* name;
        std::uint16_t quiet;  // width units, 10 a module
        std::uint16_t error;
        int readsToReport;
    };
    const Case cases[] = {
        {"wide quiet zone", 90, 0, 1},
        {"four modules", 40, 0, 1},
        {"three modules", 30, 13, 2},
        {"one module", 10, 13, 2},
    };
    const DecodeOptions filtered{kModePlain, nullptr, 0, nullptr};
    for (const Case& c : cases) {
        const auto line = FromEnd(runs, c.quiet);
        const Decoded d = DecodeLine(line);
        ASSERT_EQ(d.status, 1u) << c.name;
        EXPECT_EQ(d.data, "]X004252614") << c.name;
        EXPECT_EQ(LinearDecodeError, c.error) << c.name;
        ResetRereadHistory();
        int reads = 0;
        for (Decoded r; reads < 3 && r.status != 1;) {
            r = DecodeLine(line, 512, &filtered);
            ++reads;
        }
        EXPECT_EQ(reads, c.readsToReport) << c.name;
    }
    // Without the quiet zone the start guard is not known to end there.
    auto cut = FromEnd(runs, 10);
    cut.erase(cut.begin());
    EXPECT_EQ(DecodeLine(cut).status, 0u);
}

// How many digits of a 5-digit add-on are tried depends on the elements
// left before the line start: past the third digit, one per six elements
// (a delineator and a digit), the last digit needing no delineator after
// it, so that a line that ends at the add-on's quiet zone (as a line across
// a camera frame does) reads all five.
TEST_F(CodeEanTest, AddOnDigitsTriedByTheElementsLeft) {
    SetFlags(kDefaultFlags | kAddOn2 | kAddOn5);
    SetBlockByte(BlockId::CodeEan, kExtraReads, 0);
    struct Case {
        const char* name;
        const char* data;
        scanline::ModuleRuns past;  // runs printed past the add-on's quiet zone
        std::uint32_t status;
        std::string expected;
    };
    const Case cases[] = {
        {"5 digits and only the quiet zone", "400638133393+52495", {}, 1, "]E3400638133393152495"},
        {"5 digits and one bar more", "400638133393+52495", {3}, 1, "]E3400638133393152495"},
        {"2 digits and only the quiet zone", "400638133393+12", {}, 1, "]E3400638133393112"},
    };
    for (const Case& c : cases) {
        auto runs = ZintSymbolOf(BARCODE_EANX, c.data).runs;
        if (!c.past.empty()) {
            runs.push_back(12);
            runs.insert(runs.end(), c.past.begin(), c.past.end());
        }
        const Decoded d = DecodeLine(FromStart(runs));
        EXPECT_EQ(d.status, c.status) << c.name;
        EXPECT_EQ(d.data, c.expected) << c.name;
    }
    // Three or four readable add-on digits claim the line without a label.
    const auto full = ZintSymbolOf(BARCODE_EANX, "400638133393+52495").runs;
    for (int digits : {3, 4}) {
        // Cut after the given digit (guard 3, then 4 elements and a
        // 2-element delineator a digit) and end the line there.
        const std::size_t addOn = full.size() - 31;
        scanline::ModuleRuns runs(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(addOn + 3 + 6 * digits - 2));
        runs.insert(runs.end(), {12, 3, 12, 3});
        EXPECT_EQ(DecodeLine(FromStart(runs)).status, 0u) << digits << " digits";
    }
}

TEST_F(CodeEanTest, LabelWithoutItsOptionalAddOnAsksForExtraReads) {
    SetFlags(kDefaultFlags | kAddOn5);
    const Decoded d = DecodeLine(SeenLine(BARCODE_EANX, "400638133393"));
    ASSERT_EQ(d.status, 1u);
    EXPECT_EQ(CurrentLabel.extraRedundancy, 10);
    const Decoded with = DecodeLine(SeenLine(BARCODE_EANX, "400638133393+52495"));
    ASSERT_EQ(with.status, 1u);
    EXPECT_EQ(CurrentLabel.extraRedundancy, 0);
}

TEST_F(CodeEanTest, IdentifierStrings) {
    SetBlockWord(BlockId::MsgFmt, 0, 1);
    SetFlags(kDefaultFlags & ~kUpcAAsEan13);
    struct Case {
        int symbology;
        const char* data;
        const char* expected;
    };
    for (const Case& c : {Case{BARCODE_EANX, "400638133393", "F4006381333931"},
                          Case{BARCODE_EANX, "9638507", "FF96385074"},
                          Case{BARCODE_UPCA, "03600029145", "A0036000291452"},
                          Case{BARCODE_UPCE, "0425261", "E004252614"}}) {
        const Decoded d = DecodeLine(scanline::MakeLine(ZintSymbolOf(c.symbology, c.data).runs, {}));
        EXPECT_EQ(d.data, c.expected);
    }
}

TEST_F(CodeEanTest, IsbnOnlyFrom978) {
    // Labels as the decoder holds them before formatting.
    struct Case {
        const char* label;
        std::uint16_t converted;
        const char* isbn;
    };
    for (const Case& c : {Case{"9780306406157", 1, "0306406152"}, Case{"9780804429573", 1, "080442957X"},
                          Case{"9791020001290", 0, "9791020001290"}, Case{"4006381333931", 0, "4006381333931"}}) {
        CurrentLabel = CurrentLabelRecord{};
        CurrentLabel.symbology = kSymEan13;
        const std::string text = c.label;
        LabelStore(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        EXPECT_EQ(CodeEanToIsbn(), c.converted) << c.label;
        std::array<std::uint8_t, kCharBufferSize> out{};
        const std::uint16_t n = LabelText(out);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), n), c.isbn);
        EXPECT_EQ(CurrentLabel.symbology, c.converted ? kSymIsbn : kSymEan13);
    }
}

TEST_F(CodeEanTest, PassesTooNearTheLineStartAreNotTried) {
    const std::uint16_t flags[] = {kDefaultFlags, kDefaultFlags & ~kUpcE, kEan13, 0};
    const std::uint8_t expected[] = {34, 44, 57, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        SetFlags(flags[i]);
        EXPECT_EQ(CodeEanMinElements, expected[i]);
    }
}

// The settings reached through KWAL commands, as a host sends them.
TEST_F(CodeEanTest, SettingsByCommand) {
    const std::vector<std::uint8_t> commands{
        0x60, 0x40, 0x01,        // message format: identifier strings
        0x4B, 0x44, 0x01,        // Bookland EAN as ISBN
        0x44, 0x40, 0x01,        // Interleaved 2 of 5 on
        0x71, 0x80, 0x03, 0xE8,  // reread time 1000 ms
    };
    std::array<std::uint8_t, 32> reply{};
    std::uint32_t bytes = 0;
    ASSERT_EQ(ProcessKwalCommands(commands.data(), static_cast<std::uint32_t>(commands.size()), reply.data(),
                                  reply.size(), &bytes, KwalMode::SetupWrite),
              0);
    EXPECT_EQ(reply[0], 0x00);
    EXPECT_EQ(BlockWord(BlockId::DecSecurity, 0), 1000);
    EXPECT_EQ(DecodeLine(scanline::MakeLine(ZintSymbolOf(BARCODE_EANX, "978030640615").runs, {})).data,
              "F0306406152");
    EXPECT_EQ(DecodeLine(scanline::MakeLine(ZintSymbolOf(BARCODE_C25INTER, "123456").runs, {})).data, "B2123456");
}

TEST_F(CodeEanTest, ZbarReadsTheSameDigits) {
    TVR_REQUIRE_PROGRAMS("zint", "zbarimg");
    SetBlockWord(BlockId::MsgFmt, 0, 0);
    SetFlags(kDefaultFlags | kAddOn2 | kAddOn5);
    SetBlockByte(BlockId::CodeEan, kExtraReads, 0);
    struct Case {
        int symbology;
        const char* data;
    };
    for (const Case& c : {Case{BARCODE_EANX, "400638133393"}, Case{BARCODE_EANX, "9638507"},
                          Case{BARCODE_UPCA, "03600029145"}, Case{BARCODE_EANX, "400638133393+12"},
                          Case{BARCODE_EANX, "400638133393+52495"}}) {
        const std::string zbar = ZbarReadsZintPng(c.symbology, c.data, "-Sean2.enable -Sean5.enable");
        const Decoded d = DecodeLine(SeenLine(c.symbology, c.data));
        ASSERT_EQ(d.status, 1u) << c.data;
        // zbar gives an add-on as a label of its own, on the line before
        // the main symbol; the decoder joins them without a separator.
        std::vector<std::string> lines;
        std::stringstream in(zbar);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::string joined;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) joined += *it;
        EXPECT_EQ(joined, d.data)
            << c.data << ": zbar " << zbar;
    }
}

TEST_F(CodeEanTest, RandomAndTruncatedLinesGiveNoLabel) {
    SetFlags(kDefaultFlags | kAddOn2 | kAddOn5, kUpcENumberSystem1);
    // A cut may keep a whole symbol (EAN-13 and UPC-A need no end guard),
    // with or without its add-on.
    const std::vector<CutSymbol> symbols{
        {ZintSymbolOf(BARCODE_EANX, "400638133393+52495").runs, {"]E04006381333931", "]E3400638133393152495"}},
        {ZintSymbolOf(BARCODE_EANX, "9638507+07").runs, {"]E496385074", "]X09638507407"}},
        {ZintSymbolOf(BARCODE_UPCE, "0425261+12").runs, {"]X004252614", "]X00425261412"}},
        {ZintSymbolOf(BARCODE_UPCA, "03600029145").runs, {"]E00036000291452"}},
    };
    ExpectNoMisread(symbols, MisreadRunLines(20000));
}

}  // namespace
}  // namespace qdx::testing
