// Code 11 over zint symbols: one and two check characters, the length
// limits, identifiers.
#include "decoders.h"
#include "symbol_sweep.h"

#include <zint.h>

namespace zel::testing {
namespace {

// zint's option 2 for Code 11: 0 two check characters, 1 one, 2 none.
constexpr int kTwoChecks = 0, kOneCheck = 1, kNoCheck = 2;

class Code11Test : public ZelTest {
protected:
    void SetUp() override {
        ZelTest::SetUp();
        Configure({0x4A, 0x40, 1});
    }
};

// zint's text with its check characters, as the decoder keeps them.
std::string WithChecks(const std::string& data, int checks) {
    auto value = [](char c) { return c == '-' ? 10 : c - '0'; };
    auto digit = [](int v) { return v == 10 ? '-' : static_cast<char>('0' + v); };
    std::string text = data;
    for (int k = 0; k < checks; ++k) {
        const int maxWeight = k == 0 ? 10 : 9;
        int sum = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            sum += value(text[i]) * static_cast<int>(1 + (text.size() - 1 - i) % static_cast<std::size_t>(maxWeight));
        text += digit(sum % 11);
    }
    return text;
}

TEST_F(Code11Test, SymbolsDecodeAtEveryScale) {
    // zint draws Code 11 at 2:1. The start's ink-spread estimate truncates
    // its two parts toward zero, so below 10 units per module a spread of
    // a few units goes uncorrected: the sweep narrows there.
    SweepRange range;
    range.moduleWidths = {10, 14, 20};
    range.inkSpreads = {-0.3, 0, 0.3};
    range.jitters = {0, 0.1};
    SweepRange mid;
    mid.moduleWidths = {5, 7};
    mid.inkSpreads = {-0.1, 0, 0.1};
    mid.jitters = {0, 0.05};
    SweepRange low;
    low.moduleWidths = {3, 4};
    low.inkSpreads = {-0.1, 0, 0.1};
    low.jitters = {0};
    for (const char* data : {"123-45", "0123456789-", "7", "--"}) {
        EXPECT_SWEEP_DECODES(Runs(BARCODE_CODE11, data, kOneCheck), Label(10, WithChecks(data, 1)), range);
        EXPECT_SWEEP_DECODES(Runs(BARCODE_CODE11, data, kOneCheck), Label(10, WithChecks(data, 1)), mid);
        EXPECT_SWEEP_DECODES(Runs(BARCODE_CODE11, data, kOneCheck), Label(10, WithChecks(data, 1)), low);
    }
    Configure({0x4A, 0x4C, 2});
    for (const char* data : {"123-45", "0123456789-", "9"}) {
        EXPECT_SWEEP_DECODES(Runs(BARCODE_CODE11, data, kTwoChecks), Label(10, WithChecks(data, 2)), range);
        EXPECT_SWEEP_DECODES(Runs(BARCODE_CODE11, data, kTwoChecks), Label(10, WithChecks(data, 2)), mid);
        EXPECT_SWEEP_DECODES(Runs(BARCODE_CODE11, data, kTwoChecks), Label(10, WithChecks(data, 2)), low);
    }
}

TEST_F(Code11Test, ChecksLengthsAndIdentifiers) {
    const std::string fifty(50, '5'), fiftyOne(51, '5');
    auto runs = [](const std::string& data, int checks) { return Runs(BARCODE_CODE11, data, checks); };
    ExpectSettingsCases(Code11Decode, {0x4A, 0x40, 1}, {
        {"one check", runs("123", kOneCheck), {}, Label(10, WithChecks("123", 1))},
        {"dash and its check", runs("-", kOneCheck), {}, Label(10, WithChecks("-", 1))},
        {"no check character", runs("1234", kNoCheck), {}, {kCheckFailed, 0, ""}},
        // Up to nine characters the weights of one and of two checks agree.
        {"two checks read as one", runs("0123456789-", kTwoChecks), {}, {kCheckFailed, 0, ""}},
        {"one check read as two", runs("1234", kOneCheck), {0x4A, 0x4C, 2}, {kCheckFailed, 0, ""}},
        {"two checks", runs("1234", kTwoChecks), {0x4A, 0x4C, 2}, Label(10, WithChecks("1234", 2))},
        {"51 characters", runs(fifty, kOneCheck), {}, Label(10, WithChecks(fifty, 1))},
        {"52 characters", runs(fiftyOne, kOneCheck), {}, {kTooLong, 0, ""}},
        {"identifier, one check", runs("123", kOneCheck), {0xFF, 0x49, 1}, Label(10, "]H0" + WithChecks("123", 1))},
        {"identifier, two checks", runs("123", kTwoChecks), {0x4A, 0x4C, 2, 0xFF, 0x49, 1},
         Label(10, "]H1" + WithChecks("123", 2))},
        {"own identifier", runs("123", kOneCheck), {0xFF, 0x49, 2}, Label(10, "C1" + WithChecks("123", 1))},
    });
}

TEST_F(Code11Test, RefusedLines) {
    // So short a label needs more line behind it for the search to try it.
    auto lone = scanline::MakeLine(Runs(BARCODE_CODE11, "1", kNoCheck), {});
    lone.insert(lone.end(), {8, 8, 8, 8, 8, 8, 8});
    EXPECT_EQ(DecodeWith(Code11Decode, lone).status, kLengthRule);
    // A random line with a mirrored start of 56 units, characters of 142
    // and 220 and a stop of 122 read as "44": every character is held to
    // the width of the one before it.
    EXPECT_EQ(DecodeWith(Code11Decode, scanline::RandomLine(91266, 479, 72)).status, kWidthRatio);
    // A stop is held to a quiet zone of its own width: a gap between
    // characters is no quiet zone, nor is the end of a cut scan.
    scanline::LineOptions o;
    const auto line = scanline::MakeLine(Runs(BARCODE_CODE11, "123", kOneCheck), o);
    auto narrow = line;
    narrow.back() = static_cast<std::uint16_t>(6 * o.moduleWidth);
    EXPECT_EQ(DecodeWith(Code11Decode, narrow).status, kNoQuietZone);
    narrow.back() = static_cast<std::uint16_t>(7 * o.moduleWidth);
    EXPECT_EQ(DecodeWith(Code11Decode, narrow), Label(0, WithChecks("123", 1)));
    EXPECT_EQ(DecodeWith(Code11Decode, scanline::PartialLine(line, 0, line.size() - 1)).status, kNoQuietZone);
}

// Edges jittered by a fifth and a quarter of a module, under ink spread:
// the start's five widths set the thresholds of the whole line, and one
// shifted edge there moved them so far that narrow elements read wide all
// along it. The single check character passed about one such label in
// eleven: 38 of these lines gave a wrong label ("125323", "92-30-2",
// "8263262" for "92-326" and its check), 1797 the right one. None may now,
// and 1636 still read.
TEST_F(Code11Test, JitteredEdgesGiveNoWrongLabel) {
    SweepRange rough;
    rough.moduleWidths = {3, 4, 5, 7, 14, 20};
    rough.inkSpreads = {-0.3, 0.3};
    rough.jitters = {0.2, 0.25};
    rough.seeds = 40;
    std::size_t lines = 0, unread = 0;
    for (const char* data : {"92-32", "92-326"}) {
        const Decoded expected = Label(10, WithChecks(data, 1));
        for (const std::string& failure : SweepFailures(Runs(BARCODE_CODE11, data, kOneCheck), expected, rough)) {
            // A line that gives no label is no fault here; one that gives
            // another label is.
            EXPECT_EQ(failure.find(": {502,"), std::string::npos) << failure;
            ++unread;
        }
        lines += 2 * 6 * 2 * 2 * 40;
    }
    EXPECT_GT(lines - unread, 2 * lines / 5);
}

}  // namespace
}  // namespace zel::testing
