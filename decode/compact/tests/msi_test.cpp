// MSI over zint symbols: every check mode, lenient and strict element
// rules, check transmission, identifiers.
#include "decoders.h"
#include "symbol_sweep.h"

#include <zint.h>

namespace zel::testing {
namespace {

// zint's option 2 for MSI: 0 no check digit, 1 one modulo 10, 2 two.
constexpr int kNoCheck = 0, kOneCheck = 1, kTwoChecks = 2;

// The start search wants a quiet zone as wide as the start and the 14
// elements after it: 30 modules hold it for the two digits those are.
constexpr double kQuietZone = 30;

class MsiTest : public ZelTest {
protected:
    void SetUp() override {
        ZelTest::SetUp();
        Configure({0x46, 0x40, 1});
    }
};

// The modulo 10 check digit of MSI (the doubling rule).
char CheckDigit(const std::string& digits) {
    int sum = 0;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        int d = digits[digits.size() - 1 - k] - '0';
        if (k % 2 == 0) {
            d *= 2;
            if (d >= 10) d -= 9;
        }
        sum += d;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}
std::string WithChecks(std::string digits, int checks) {
    for (int i = 0; i < checks; ++i) digits += CheckDigit(digits);
    return digits;
}

TEST_F(MsiTest, SymbolsDecodeInEveryCheckMode) {
    SweepRange range;
    range.moduleWidths = {3, 4, 5, 7, 10, 14, 20};
    range.inkSpreads = {-0.2, 0, 0.2};
    range.jitters = {0, 0.1};
    range.quietZone = kQuietZone;
    SweepRange spread = range;
    spread.inkSpreads = {-0.3, 0.3};
    spread.jitters = {0};
    struct Mode {
        std::vector<std::uint8_t> settings;
        int zintChecks;
        int checksRead;  // of zint's, as the text shows them
        bool sent;
    };
    const Mode modes[] = {
        {{0x46, 0x4C, 0}, kNoCheck, 0, false},           // strict, no check
        {{}, kOneCheck, 1, false},                       // the default: one, removed
        {{0x46, 0x54, 1}, kOneCheck, 1, true},
        {{0x46, 0x4C, 2}, kTwoChecks, 2, false},
        {{0x46, 0x4C, 2, 0x46, 0x54, 1}, kTwoChecks, 2, true},
    };
    for (const Mode& m : modes) {
        ZelLoadDefaults();
        Configure({0x46, 0x40, 1});
        ASSERT_EQ(SetConfig(m.settings.data(), static_cast<std::uint32_t>(m.settings.size())), 1);
        // zint draws 2:1. The strict rules take a start bar below 1.5 times
        // its space (and a stop space below 1.5 times its bar) forward but
        // 2.5 times mirrored: such symbols are read from their stop only,
        // scanned right to left.
        const bool strict = m.zintChecks == kNoCheck;
        // Mirrored, the stop's space and the start's bar must stay below 2.5
        // times the element beside them: at 2:1, 0.1 modules of ink spread
        // either way reach that (2.33 times, rounded to 2.5 at 7 units per
        // module). The strict sweep is of unspread symbols.
        SweepRange strictRange = range;
        strictRange.inkSpreads = {0};
        strictRange.jitters = {0, 0.05};
        strictRange.reversed = {true};
        for (const std::string data : {"1234567", "80523", "90"}) {
            const std::string full = WithChecks(data, m.checksRead);
            const std::string text = m.sent ? full : data;
            const auto runs = Runs(BARCODE_MSI_PLESSEY, data, m.zintChecks);
            if (strict) {
                EXPECT_SWEEP_DECODES(runs, Label(11, text), strictRange);
                continue;
            }
            EXPECT_SWEEP_DECODES(runs, Label(11, text), range);
            EXPECT_SWEEP_DECODES(runs, Label(11, text), spread);
        }
    }
}

// A line with a leading quiet zone wide enough for a label of one digit:
// the search wants the start's 16-element sum, which reaches into the
// trailing quiet zone.
std::vector<std::uint16_t> WideLeadingQuietZone(std::vector<std::uint16_t> line) {
    line.front() = static_cast<std::uint16_t>(4 * line.front());
    return line;
}

TEST_F(MsiTest, ChecksAndIdentifiers) {
    auto runs = [](const std::string& data, int checks) { return Runs(BARCODE_MSI_PLESSEY, data, checks); };
    scanline::LineOptions o;
    o.quietZone = kQuietZone;
    ExpectSettingsCases(MsiDecode, {0x46, 0x40, 1}, {
        {"one digit with check 2", runs("7", kNoCheck), {}, {kCheckFailed, 0, ""}},
        {"wrong check digit", runs("12345", kNoCheck), {}, {kCheckFailed, 0, ""}},
        {"one check read as two", runs("12345", kOneCheck), {0x46, 0x4C, 2}, {kCheckFailed, 0, ""}},
        {"two checks removed", runs("12345", kTwoChecks), {0x46, 0x4C, 2}, Label(11, "12345")},
        {"identifier, check not sent", runs("12345", kOneCheck), {0xFF, 0x4C, 1}, Label(11, "]M112345")},
        {"identifier, check sent", runs("12345", kOneCheck), {0x46, 0x54, 1, 0xFF, 0x4C, 1},
         Label(11, "]M0" + WithChecks("12345", 1))},
        {"own identifier", runs("12345", kOneCheck), {0xFF, 0x4C, 2}, Label(11, "B812345")},
    }, o, WideLeadingQuietZone);
}

// Strict mode: zint's start bar of twice its space is no start forward
// (it must stay below 1.5 times its space, and the stop's space below 1.5
// times its first bar), but the same symbol scanned right to left is found
// from its stop (below 2.5 times). Narrowed to 1.4 times, the forward
// start and stop pass.
TEST_F(MsiTest, StrictStartsAndStops) {
    Configure({0x46, 0x4C, 0});
    const auto runs = Runs(BARCODE_MSI_PLESSEY, "4711", kNoCheck);
    ASSERT_EQ(runs[0], 2);
    ASSERT_EQ(runs[1], 1);
    scanline::LineOptions o;
    o.quietZone = kQuietZone;
    o.moduleWidth = 10;
    auto forward = scanline::MakeLine(runs, o);
    EXPECT_FALSE(IsLabel(DecodeWith(MsiDecode, forward).status));
    o.reversed = true;
    EXPECT_EQ(DecodeLine(scanline::MakeLine(runs, o)), Label(11, "4711"));
    // Elements: quiet zone, start bar and space, 32 of the digits, stop
    // bar, space, bar, quiet zone.
    ASSERT_EQ(forward.size(), 1u + 2 + 32 + 3 + 1);
    forward[1] = 14;
    forward[36] = 14;
    EXPECT_EQ(DecodeLine(forward), Label(11, "4711"));
}

}  // namespace
}  // namespace zel::testing
