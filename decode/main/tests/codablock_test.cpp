// Codablock F from zint symbols fed to the decoder one row per line: rows
// out of order and repeated, progress, the message with its AIM identifier,
// and wrong check characters.
#include "engine/linear_core.h"
#include "linear/code128.h"
#include "stacked/codablock.h"
#include "symbol_scans.h"

#include "tvr/platform/clock.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

using scanline::ModuleRuns;

// Module runs of every row of a zint symbol.
std::vector<ModuleRuns> ZintRows(int symbology, const std::string& data) {
    std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> s(ZBarcode_Create(), ZBarcode_Delete);
    s->symbology = symbology;
    EXPECT_LT(ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<int>(data.size())),
              ZINT_ERROR)
        << s->errtxt;
    std::vector<ModuleRuns> rows;
    for (int r = 0; r < s->rows; ++r) {
        ModuleRuns runs;
        bool bar = true;
        int run = 0;
        for (int col = 0; col < s->width; ++col) {
            const bool set = (s->encoded_data[r][col >> 3] >> (col & 7)) & 1;
            if (set == bar) {
                ++run;
            } else {
                runs.push_back(run);
                run = 1;
                bar = set;
            }
        }
        if (run) runs.push_back(run);
        rows.push_back(runs);
    }
    return rows;
}

class CodablockTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
        SetBlockWord(BlockId::CodeCdb, 0, 2);  // Codablock F on
        ResetDecoders();
    }
    static Decoded Row(const ModuleRuns& runs, bool reversed = false) {
        scanline::LineOptions o;
        o.reversed = reversed;
        o.jitter = 0.1;
        return DecodeEach(scanline::MakeLine(runs, o));
    }
    // The restriction and the row store's time limits stand still.
    tvr::plat::TestClock clock_{1000};
};

const std::string kMessage = "Codablock F test 12345 abc";

TEST_F(CodablockTest, RowsOutOfOrderWithRepeats) {
    const auto rows = ZintRows(BARCODE_CODABLOCKF, kMessage);
    ASSERT_EQ(rows.size(), 6u);
    // Status 3 for a new row, 2 for a repeat, then the message.
    const std::vector<std::pair<int, std::uint32_t>> order{{3, 3}, {0, 3}, {3, 2}, {5, 3}, {1, 3}, {1, 2}, {4, 3}};
    bool reversed = false;
    for (const auto& [row, status] : order) {
        const Decoded d = Row(rows[static_cast<std::size_t>(row)], reversed = !reversed);
        EXPECT_EQ(d.status, status) << "row " << row;
        EXPECT_EQ(d.nLabels, 0u);
    }
    const Decoded d = Row(rows[2]);
    EXPECT_EQ(d.status, kStatusLabel);
    EXPECT_EQ(d.symbology, kSymCodablockF);
    EXPECT_EQ(d.data, "]O4" + kMessage);
    // The collection is forgotten: the next row starts again.
    EXPECT_EQ(Row(rows[2]).status, kStatusPartialProgress);
}

TEST_F(CodablockTest, MessagesOfOtherShapes) {
    // The last four end in code set B with check characters 83 and 39,
    // 43 and 46, 42 and 57, 47 and 64: a check of 32 to 47 is written as
    // the characters space to '/'.
    for (const std::string& message :
         {std::string("12345678901234567890ABCDEFGHIJ"), std::string("Hello World"), std::string("AB"),
          std::string("ABCDEFGHIJKLMNOPQRSTUVW"), std::string("TVR CODABLOCK F 42"), std::string("TVR WFET PJTMX"),
          std::string("TVR GHMTRY"), std::string("TVR ZWWZIATIWQ")}) {
        CodeCdbReset();
        const auto rows = ZintRows(BARCODE_CODABLOCKF, message);
        ASSERT_GE(rows.size(), 2u) << message;
        Decoded d;
        for (std::size_t i = rows.size(); i-- > 0;) d = Row(rows[i], i % 2 == 0);
        EXPECT_EQ(d.status, kStatusLabel) << message;
        EXPECT_EQ(d.data, "]O4" + message);
    }
}

// Module runs of a Code 128 line of these values (start first), with its
// check character, stop and closing bar.
ModuleRuns Code128Runs(const std::vector<int>& values) {
    ModuleRuns runs;
    int sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        sum += static_cast<int>(i == 0 ? 1 : i) * values[i];
        for (auto m : code128::kPatterns[static_cast<std::size_t>(values[i])]) runs.push_back(m);
    }
    for (int v : {sum % 103, int{code128::kStop}}) {
        for (auto m : code128::kPatterns[static_cast<std::size_t>(v)]) runs.push_back(m);
    }
    runs.push_back(2);
    return runs;
}

TEST_F(CodablockTest, WrongCheckCharactersGiveNothing) {
    auto rows = ZintRows(BARCODE_CODABLOCKF, kMessage);
    // Row 4 rebuilt with one data value changed and its own check
    // recomputed: the row reads, the message check fails.
    const ModuleRuns runs = Code128Runs({code128::kStartA, code128::kCodeB, 13, 84, 0, code128::kCodeC, 12, 35});
    ASSERT_EQ(runs.size(), rows[3].size());
    rows[3] = runs;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Decoded d = Row(rows[i]);
        EXPECT_EQ(d.nLabels, 0u) << i;
        EXPECT_NE(d.status, kStatusLabel) << i;
    }
}

TEST_F(CodablockTest, RowLengthChangeStartsAgain) {
    const auto a = ZintRows(BARCODE_CODABLOCKF, kMessage);
    const auto b = ZintRows(BARCODE_CODABLOCKF, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz!");
    ASSERT_NE(a[0].size(), b[0].size());
    for (std::size_t i = 0; i + 1 < a.size(); ++i) Row(a[i]);
    Row(b[0]);  // another symbol's row clears what was collected
    EXPECT_EQ(Row(a.back()).status, kStatusPartialProgress);
}

// With Codablock F on, no row read alone is a Code 128 label: every row
// of symbols of 2 to 20 rows waits for the others, either way round; with
// Codablock F off the same row is a Code 128 label.
TEST_F(CodablockTest, NoRowAloneIsACode128Label) {
    std::string message;
    for (int length = 4; length <= 220; length += 24) {
        message.clear();
        for (int i = 0; i < length; ++i) message += static_cast<char>(i % 3 == 0 ? '0' + i % 10 : 'A' + i % 26);
        const auto rows = ZintRows(BARCODE_CODABLOCKF, message);
        ASSERT_GE(rows.size(), 2u);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (bool reversed : {false, true}) {
                ResetMultiScanState();
                const Decoded d = Row(rows[r], reversed);
                EXPECT_EQ(d.nLabels, 0u) << length << " characters, row " << r << ": " << d.data;
            }
        }
    }
    SetBlockWord(BlockId::CodeCdb, 0, 0);
    ResetDecoders();
    const auto rows = ZintRows(BARCODE_CODABLOCKF, message);
    EXPECT_EQ(Row(rows[1]).symbology, kSymCode128);
}

// Misread rows, as lines across a blurred frame of the symbol gave them:
// lines whose Code 128 check holds but that are no row: one that opens as
// a row (Start A, code set B) and names no row, and, while rows of a
// symbol are being collected, a Start A line of their length whose code
// set character was lost. With Codablock F on neither is a Code 128
// label; with it off both are.
TEST_F(CodablockTest, MisreadRowsAreNoCode128Labels) {
    using namespace code128;
    const auto rows = ZintRows(BARCODE_CODABLOCKF, "CODABLOCK F TEST 12345");
    const ModuleRuns noRow = Code128Runs({kStartA, kCodeB, kCodeC, 43, 53, 2, 0});
    const ModuleRuns lostSet = Code128Runs({kStartA, 15, 32, 2, 8, 36, 33});
    ASSERT_EQ(lostSet.size(), rows[1].size());
    for (bool reversed : {false, true}) {
        ResetMultiScanState();
        EXPECT_EQ(Row(noRow, reversed).nLabels, 0u);
        EXPECT_EQ(Row(rows[1], reversed).status, kStatusPartialProgress);
        EXPECT_EQ(Row(lostSet, reversed).nLabels, 0u);
    }
    SetBlockWord(BlockId::CodeCdb, 0, 0);
    ResetDecoders();
    const Decoded a = Row(noRow);
    EXPECT_EQ(a.symbology, kSymCode128);
    EXPECT_EQ(a.data, "]C043530200");
    Row(rows[1]);
    const Decoded b = Row(lostSet);
    EXPECT_EQ(b.symbology, kSymCode128);
    EXPECT_EQ(b.data, "]C0/@\"(DA");
}

TEST_F(CodablockTest, PlainCode128WhileOnlyCodablockIsEnabled) {
    SetBlockWord(BlockId::Code128, 0, 0x001D);
    ResetDecoders();
    const Decoded d = DecodeEach(scanline::MakeLine(Zint(BARCODE_CODE128, "Plain").runs, {}));
    EXPECT_EQ(d.status, 0u);
}

}  // namespace
}  // namespace qdx::testing
