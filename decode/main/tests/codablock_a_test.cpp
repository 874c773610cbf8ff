// Codablock A from symbols of the test encoder fed to the decoder one row
// per line: rows in order, out of order and repeated, wrong check
// characters, over-long messages, and the plain Code 39 labels that look
// like rows or not.
#include "codablock_a_encoder.h"
#include "engine/linear_core.h"
#include "stacked/codablock.h"

#include "tvr/platform/clock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

class CodablockATest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
        EnableCodablockA(true);
    }
    static void EnableCodablockA(bool code39Too) {
        SetBlockWord(BlockId::CodeCdb, 0, 1);
        SetCode39(code39Too ? 0x0025 : 0x0024);
        ResetDecoders();
    }
    static Decoded Row(const scanline::ModuleRuns& runs, bool reversed = false) {
        scanline::LineOptions o;
        o.reversed = reversed;
        o.jitter = 0.1;
        return DecodeEach(scanline::MakeLine(runs, o));
    }
    // The restriction and the row store's time limits stand still.
    tvr::plat::TestClock clock_{1000};
};

struct FeedCase {
    const char* name;
    std::string data;
    int rowLength;
    std::vector<int> order;  // rows fed before the last missing one
    std::vector<std::uint32_t> statuses;
    int last;  // the row that completes the message
};

class CodablockAFeedTest : public CodablockATest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(CodablockAFeedTest, ReportsProgressThenTheMessage) {
    const FeedCase& c = GetParam();
    const CodablockA symbol = EncodeCodablockA(c.data, c.rowLength);
    std::set<int> fed(c.order.begin(), c.order.end());
    fed.insert(c.last);
    ASSERT_EQ(fed.size(), symbol.rows.size());
    ASSERT_EQ(c.order.size(), c.statuses.size());
    bool reversed = false;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
        const Decoded d = Row(symbol.rows.at(static_cast<std::size_t>(c.order[i])), reversed = !reversed);
        EXPECT_EQ(d.status, c.statuses[i]) << "step " << i << ", row " << c.order[i];
        EXPECT_EQ(d.nLabels, 0u);
    }
    const Decoded d = Row(symbol.rows.at(static_cast<std::size_t>(c.last)));
    ASSERT_EQ(d.status, kStatusLabel);
    EXPECT_EQ(d.symbology, kSymCodablockA);
    EXPECT_EQ(d.data, "]O6" + symbol.message);
    // The collection is forgotten once reported.
    if (symbol.rows.size() > 1) {
        EXPECT_EQ(Row(symbol.rows[0]).status, kStatusPartialProgress);
    }
}

constexpr std::uint32_t kNew = kStatusPartialProgress, kSeen = kStatusPartial;

INSTANTIATE_TEST_SUITE_P(
    Orders, CodablockAFeedTest,
    ::testing::Values(
        FeedCase{"three rows in order", "CODABLOCK A 12345", 7, {0, 1}, {kNew, kNew}, 2},
        FeedCase{"repeated row", "CODABLOCK A 12345", 7, {0, 0, 1}, {kNew, kSeen, kNew}, 2},
        FeedCase{"data rows before the first", "CODABLOCK A 12345", 7, {2, 1, 2}, {kNew, kNew, kSeen}, 0},
        FeedCase{"out of order with repeats", "ROWS -$/+%. 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ", 6,
                 {4, 0, 4, 7, 1, 3, 1, 2, 6, 8}, {kNew, kNew, kSeen, kNew, kNew, kNew, kSeen, kNew, kNew, kNew},
                 5},
        FeedCase{"one row", "ONE ROW", 9, {}, {}, 0},
        FeedCase{"twenty-two rows", "TWENTY TWO ROWS OF TWO CHARACTERS EACH 123", 2,
                 {21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
                 std::vector<std::uint32_t>(21, kNew), 0},
        FeedCase{"message of 148 characters", std::string(145, 'X') + "END", 50, {1, 0}, {kNew, kNew}, 2}),
    [](const auto& info) { return CaseName(info); });

TEST_F(CodablockATest, WrongCheckCharactersGiveNothingAndForgetTheRows) {
    const CodablockA good = EncodeCodablockA("CHECK CHARACTERS", 6);
    ASSERT_EQ(good.rows.size(), 3u);
    // The last row with its last check character changed.
    std::string text = good.rowText[2];
    char& k2 = text[text.size() - 2];
    k2 = k2 == 'A' ? 'B' : 'A';
    const auto bad = Zint(BARCODE_CODE39, text).runs;
    EXPECT_EQ(Row(good.rows[0]).status, kNew);
    EXPECT_EQ(Row(good.rows[1]).status, kNew);
    const Decoded d = Row(bad);
    EXPECT_EQ(d.status, 0u);
    EXPECT_EQ(d.nLabels, 0u);
    // The rows were forgotten: the good last row alone does not complete.
    EXPECT_EQ(Row(good.rows[2]).status, kNew);
    EXPECT_EQ(Row(good.rows[0]).status, kNew);
    EXPECT_EQ(Row(good.rows[1]).status, kStatusLabel);
}

TEST_F(CodablockATest, MessageBeyondTheBufferIsRefused) {
    // 2 rows of 76: 150 message characters, one more than a label holds.
    const CodablockA symbol = EncodeCodablockA(std::string(150, 'L'), 76);
    ASSERT_EQ(symbol.rows.size(), 2u);
    ASSERT_EQ(symbol.message.size(), 150u);
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& row : symbol.rows) {
            const Decoded d = Row(row);
            EXPECT_EQ(d.status, 0u);
            EXPECT_EQ(d.nLabels, 0u);
        }
    }
}

TEST_F(CodablockATest, AnotherSymbolsRowsStartAgain) {
    const CodablockA a = EncodeCodablockA("FIRST SYMBOL", 7);   // 2 rows of 7
    const CodablockA b = EncodeCodablockA("SECOND SYMBOL 1234", 5);  // 4 rows of 5
    const CodablockA c = EncodeCodablockA("THIRD 123456789", 7);  // 3 rows of 7
    ASSERT_EQ(a.rows.size(), 2u);
    ASSERT_EQ(b.rows.size(), 4u);
    ASSERT_EQ(c.rows.size(), 3u);
    // A row of another length clears what was collected.
    EXPECT_EQ(Row(a.rows[0]).status, kNew);
    EXPECT_EQ(Row(b.rows[1]).status, kNew);
    EXPECT_EQ(Row(a.rows[1]).status, kNew);
    EXPECT_EQ(Row(a.rows[0]).status, kStatusLabel);
    // A first row of two rows drops a third row read before it.
    EXPECT_EQ(Row(c.rows[2]).status, kNew);
    EXPECT_EQ(Row(a.rows[0]).status, kNew);
    const Decoded d = Row(a.rows[1]);
    EXPECT_EQ(d.status, kStatusLabel);
    EXPECT_EQ(d.data, "]O6" + a.message);
    // A data row beyond the known count starts again.
    EXPECT_EQ(Row(a.rows[0]).status, kNew);
    EXPECT_EQ(Row(c.rows[2]).status, kNew);
    EXPECT_EQ(Row(a.rows[1]).status, kNew);
    EXPECT_EQ(Row(a.rows[0]).status, kStatusLabel);
}

TEST_F(CodablockATest, OtherSymbologiesWaitAndRowsAreForgotten) {
    const CodablockA symbol = EncodeCodablockA("WAIT FOR ROWS", 5);
    ASSERT_EQ(symbol.rows.size(), 3u);
    const auto code128 = Zint(BARCODE_CODE128, "Other").runs;
    EXPECT_EQ(Row(symbol.rows[0]).status, kNew);
    EXPECT_EQ(Row(code128).status, 0u) << "only Code 39 runs while rows are collected";
    clock_.advance(600);
    EXPECT_EQ(Row(code128).data, "]C0Other");
    clock_.advance(500);
    // The collection was abandoned: the first row has to come again.
    EXPECT_EQ(Row(symbol.rows[1]).status, kNew);
    EXPECT_EQ(Row(symbol.rows[2]).status, kNew);
    EXPECT_EQ(Row(symbol.rows[0]).status, kStatusLabel);
}

TEST_F(CodablockATest, NoneOfCode39sFormattingApplies) {
    // Check character, full ASCII and start/stop transmission all on.
    SetCode39(Code39Options(1, 0x0002 | 0x0008 | 0x0100));
    ResetDecoders();
    const CodablockA symbol = EncodeCodablockA("+A+B %X", 4);
    ASSERT_EQ(symbol.rows.size(), 3u);
    Row(symbol.rows[1]);
    Row(symbol.rows[2]);
    const Decoded d = Row(symbol.rows[0]);
    EXPECT_EQ(d.status, kStatusLabel);
    EXPECT_EQ(d.data, "]O6" + symbol.message);
}

struct PlainCase {
    const char* name;
    std::string data;
    bool code39Enabled;
    std::uint32_t status;
    std::string expected;
};

class CodablockAPlainTest : public CodablockATest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(CodablockAPlainTest, PlainCode39Label) {
    const PlainCase& c = GetParam();
    EnableCodablockA(c.code39Enabled);
    const Decoded d = Row(Zint(BARCODE_CODE39, c.data).runs);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.data, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, CodablockAPlainTest,
    ::testing::Values(
        PlainCase{"indicators differ: Code 39", "A12B", true, kStatusLabel, "]A0A12B"},
        PlainCase{"equal ends: taken as a row", "A12A", true, kNew, ""},
        PlainCase{"too short for a row: Code 39", "AA", true, kStatusLabel, "]A0AA"},
        PlainCase{"Code 39 off: not reported", "A12B", false, 0, ""},
        PlainCase{"Code 39 off, a row: progress", "A12A", false, kNew, ""}),
    [](const auto& info) { return CaseName(info); });

}  // namespace
}  // namespace qdx::testing
