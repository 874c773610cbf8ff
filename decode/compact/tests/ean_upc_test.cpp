// EAN/UPC over zint symbols: EAN-13, EAN-8, UPC-A, UPC-E, add-ons, the
// transmissions, the regions and the refusals.
#include "decoders.h"
#include "symbol_sweep.h"

#include <zint.h>

namespace zel::testing {
namespace {

// zint's human-readable text of a symbol, the check digit included.
std::string ZintText(int symbology, const std::string& data) {
    auto symbol = scanline::ZintEncode(symbology, data);
    EXPECT_TRUE(symbol.has_value()) << data;
    std::string text = symbol ? symbol->text : "";
    text.erase(std::remove(text.begin(), text.end(), '+'), text.end());
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// A half-module ink spread is refused by the measurement, so the sweep
// stays below it; at 3 and 4 units per module rounding alone moves edges
// by a third of a module.
void ExpectEanEverywhere(const scanline::ModuleRuns& runs, const Decoded& expected) {
    SweepRange jittered;
    jittered.moduleWidths = {5, 7, 10, 14, 20};
    jittered.inkSpreads = {-0.2, 0, 0.2};
    jittered.jitters = {0, 0.1};
    EXPECT_SWEEP_DECODES(runs, expected, jittered);
    SweepRange spread;
    spread.moduleWidths = {5, 7, 10, 14, 20};
    spread.inkSpreads = {-0.4, -0.3, 0.3};
    spread.jitters = {0};
    EXPECT_SWEEP_DECODES(runs, expected, spread);
    SweepRange edges;
    edges.moduleWidths = {5, 10, 20};
    edges.inkSpreads = {0};
    edges.jitters = {0.15};
    edges.seeds = 4;
    EXPECT_SWEEP_DECODES(runs, expected, edges);
    SweepRange low;
    low.moduleWidths = {3, 4};
    low.inkSpreads = {0};
    low.jitters = {0};
    EXPECT_SWEEP_DECODES(runs, expected, low);
}

TEST_F(ZelTest, EanUpcSymbolsDecodeAtEveryScale) {
    struct Case {
        int symbology;
        const char* data;
        std::string text;
    };
    const Case cases[] = {
        {BARCODE_EANX, "5901234123457", "5901234123457"},
        {BARCODE_EANX, "9638507", "96385074"},
        {BARCODE_UPCA, "03600029145", "0036000291452"},
        {BARCODE_UPCE, "0123456", "01234565"},
        {BARCODE_UPCE, "0654323", ZintText(BARCODE_UPCE, "0654323")},
        {BARCODE_EANX, "5901234123457+12", "590123412345712"},
        {BARCODE_EANX, "5901234123457+86104", "590123412345786104"},
        {BARCODE_UPCA, "03600029145+07", "003600029145207"},
        {BARCODE_UPCE, "0123456+12345", "0123456512345"},
        {BARCODE_EANX, "9638507+55", "9638507455"},
    };
    for (const Case& c : cases) ExpectEanEverywhere(Runs(c.symbology, c.data), Label(6, c.text));
}

TEST_F(ZelTest, EanUpcTransmissions) {
    const auto ean13 = Runs(BARCODE_EANX, "5901234123457");
    const auto upca = Runs(BARCODE_UPCA, "03600029145");
    const auto upce = Runs(BARCODE_UPCE, "0123456");
    const auto upce3 = Runs(BARCODE_UPCE, "0123453");  // sixth digit 3
    const std::string upce3Check = ZintText(BARCODE_UPCE, "0123453").substr(7, 1);
    struct Case {
        const scanline::ModuleRuns* runs;
        std::vector<std::uint8_t> settings;
        std::string text;
    };
    const Case cases[] = {
        {&upca, {0xFF, 0x67, 0}, "036000291452"},
        {&ean13, {0x4B, 0x54, 0}, "590123412345"},
        {&ean13, {0x4B, 0x58, 0}, "01234123457"},
        {&upca, {0xFF, 0x67, 0, 0x4B, 0x58, 0}, "36000291452"},
        {&upca, {0x4B, 0x43, 0}, "036000291452"},  // UPC-A mode
        {&upce, {0x4B, 0x5B, 1}, "0012345000065"},
        {&upce, {0x4B, 0x5B, 1, 0xFF, 0x67, 0}, "012345000065"},
        {&upce3, {0x4B, 0x5B, 1, 0xFF, 0x67, 0}, "01230000045" + upce3Check},
        {&upce3, {}, "0123453" + upce3Check},
        {&upce, {0x4B, 0x54, 0, 0x4B, 0x58, 0}, "123456"},
        {&upce, {0x4B, 0x60, 1}, "00012345000065"},
        {&ean13, {0x4B, 0x60, 1}, "05901234123457"},
        {&ean13, {0xFF, 0x50, 1}, "]E05901234123457"},
        {&ean13, {0xFF, 0x50, 2}, "A05901234123457"},
    };
    for (const Case& c : cases) {
        ZelLoadDefaults();
        ASSERT_EQ(SetConfig(c.settings.data(), static_cast<std::uint32_t>(c.settings.size())), 1);
        for (bool reversed : {false, true}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            EXPECT_EQ(DecodeLine(scanline::MakeLine(*c.runs, o)), Label(6, c.text)) << c.text << " " << reversed;
        }
    }
}

TEST_F(ZelTest, EanUpcAddOnModes) {
    const auto two = scanline::MakeLine(Runs(BARCODE_EANX, "5901234123457+12"), {});
    const auto five = scanline::MakeLine(Runs(BARCODE_EANX, "5901234123457+12345"), {});
    const auto none = scanline::MakeLine(Runs(BARCODE_EANX, "5901234123457"), {});
    const auto ean8 = scanline::MakeLine(Runs(BARCODE_EANX, "9638507"), {});
    struct Case {
        std::vector<std::uint8_t> settings;
        const std::vector<std::uint16_t>* line;
        Decoded result;
    };
    const Case cases[] = {
        {{0xFF, 0x50, 1}, &two, Label(6, "]E3590123412345712")},
        {{0xFF, 0x50, 1}, &none, Label(6, "]E05901234123457")},
        {{0xFF, 0x50, 1}, &ean8, Label(6, "]E496385074")},
        {{0x4B, 0x5D, 0}, &two, Label(6, "5901234123457")},
        {{0x4B, 0x45, 1}, &two, Label(6, "590123412345712")},
        {{0x4B, 0x46, 1}, &two, {kNoLabel, 0, ""}},
        {{0x4B, 0x46, 1}, &five, Label(6, "590123412345712345")},
        {{0x4B, 0x45, 1}, &five, {kNoLabel, 0, ""}},
        {{0x4B, 0x45, 1, 0x4B, 0x46, 1}, &none, {kNoLabel, 0, ""}},
        {{0x4B, 0x45, 1, 0x4B, 0x46, 1}, &five, Label(6, "590123412345712345")},
        {{0x4B, 0x60, 1}, &two, Label(6, "05901234123457")},
    };
    for (const Case& c : cases) {
        ZelLoadDefaults();
        ASSERT_EQ(SetConfig(c.settings.data(), static_cast<std::uint32_t>(c.settings.size())), 1);
        const Decoded d = DecodeWith(EanUpcDecode, *c.line);
        EXPECT_EQ(d.status, c.result.status) << c.result.text;
        EXPECT_EQ(d.text, c.result.text);
    }
    // A five-digit add-on whose digits do not match its parity pattern
    // fails the whole label: two digits of 12345 exchanged.
    ZelLoadDefaults();
    auto runs = Runs(BARCODE_EANX, "5901234123457+12345");
    const std::size_t addOn = runs.size() - 31 + 3;  // first digit after the add-on guard
    std::swap_ranges(runs.begin() + static_cast<std::ptrdiff_t>(addOn), runs.begin() + static_cast<std::ptrdiff_t>(addOn + 4),
                     runs.begin() + static_cast<std::ptrdiff_t>(addOn + 6));
    const Decoded swapped = DecodeWith(EanUpcDecode, scanline::MakeLine(runs, {}));
    EXPECT_EQ(swapped.status, kCheckFailed) << swapped;
}

TEST_F(ZelTest, EanUpcRegions) {
    // A region of 59 elements is a long label, 58 an EAN-8 one: narrow
    // elements after the symbol stay in its region.
    const auto ean13 = scanline::MakeLine(Runs(BARCODE_EANX, "5901234123457"), {});
    const auto exact = scanline::PartialLine(ean13, 0, 60);  // quiet zone and 59 symbol elements
    EXPECT_EQ(DecodeWith(EanUpcDecode, exact).text, "5901234123457");
    auto ean8 = scanline::MakeLine(Runs(BARCODE_EANX, "9638507"), {});
    ean8.pop_back();  // narrow elements after the end guard, to 58 in the region
    while (ean8.size() < 59) ean8.push_back(8);
    EXPECT_EQ(DecodeWith(EanUpcDecode, ean8).text, "96385074");
    ean8.push_back(8);
    EXPECT_TRUE(IsNoLabel(DecodeWith(EanUpcDecode, ean8).status));  // tried as a long label

    // Modes off.
    Configure({0x4B, 0x43, 0, 0x4B, 0x40, 0});
    EXPECT_EQ(DecodeWith(EanUpcDecode, ean13).status, kNoLabel);
    Configure({0x4B, 0x41, 0});
    EXPECT_EQ(DecodeWith(EanUpcDecode, scanline::MakeLine(Runs(BARCODE_UPCE, "0123456"), {})).status, kNoLabel);
    // Too short a line, and a line of nothing.
    EXPECT_EQ(DecodeWith(EanUpcDecode, std::vector<std::uint16_t>(20, 5)).status, kRegionTooShort);
    EXPECT_EQ(DecodeWith(EanUpcDecode, {}).status, kNoStart);
}

TEST_F(ZelTest, EanUpcRefusals) {
    scanline::LineOptions o;
    o.moduleWidth = 20;
    auto runs = Runs(BARCODE_EANX, "5901234123457");
    // The space of the start guard four modules wide.
    runs[1] = 4;
    EXPECT_EQ(DecodeWith(EanUpcDecode, scanline::MakeLine(runs, o)).status, kGuardTooWide);
    // Ink spread of half a module.
    o.inkSpread = 0.45;
    EXPECT_EQ(DecodeWith(EanUpcDecode, scanline::MakeLine(Runs(BARCODE_EANX, "5901234123457"), o)).status, kInkSpread);
    // A wrong check digit.
    auto wrong = Runs(BARCODE_EANX, "5901234123457");
    // Replace the last right-hand digit (7) by the pattern of 8.
    const auto eight = Runs(BARCODE_EANX, "5901234123488");
    std::copy(eight.end() - 7, eight.end() - 3, wrong.end() - 7);
    EXPECT_EQ(DecodeWith(EanUpcDecode, scanline::MakeLine(wrong, {})).status, kCheckFailed);
}

}  // namespace
}  // namespace zel::testing
