// PDF417 row reading and the codeword matrix, line by line, against the
// codewords a zint symbol of upper-case text is known to hold: whole rows
// from either side, halves, skipped and out-of-width codewords; indicator
// votes and the dimensions they give, symbols the field cannot hold, the
// restriction's time limit and the matrix dump of the monitor.
#include "pdf417_codewords.h"
#include "pdf417_scans.h"
#include "scanline_bench.h"

#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/output_stage.h"
#include "stacked/pdf417_matrix.h"
#include "stacked/pdf417_patterns.h"
#include "stacked/pdf417_rows.h"
#include "tvr/platform/clock.h"

#include <algorithm>
#include <string>

namespace qdx::testing {
namespace {

using Grid = std::vector<std::vector<std::uint16_t>>;

class Pdf417RowsTest : public DecoderTest {
protected:
    // Eleven rows of eight columns.
    static constexpr const char* kText =
        "PDF ROW READER TEST OF EIGHT COLUMNS PDF ROW READER TEST OF EIGHT COLUMNS "
        "PDF ROW READER TEST OF EIGHT COLUMNS PDF ROW READER TEST OF EIGHT COLUMNS";

    void SetUp() override {
        DecoderTest::SetUp();
        scanline::ZintStackedOptions o;
        o.option1 = 2;
        o.option2 = 8;
        matrix_ = ZintPdf(kText, o);
        const scanline::Pdf417Layout layout{matrix_.rows, 8, 2};
        grid_ = *scanline::Pdf417Grid(scanline::Pdf417UpperTextCodewords(kText), layout);
    }

    // Reads one line with the row reader alone.
    static std::uint16_t ReadRow(scanline::StackedLine line, std::uint16_t maxCodewords = 32) {
        line_ = std::move(line);
        ElementStreamBegin(line_.widths.data(), static_cast<std::uint16_t>(line_.widths.size()), line_.firstIsBar);
        PdfReaderBegin();
        return PdfReadRow(maxCodewords, true);
    }

    scanline::StackedLine Line(int row, double from = 0.0, double to = 1.0, bool reversed = false) const {
        scanline::TiltedLineOptions o;
        o.startRow = row + 0.5;
        o.from = from;
        o.to = to;
        o.reversed = reversed;
        return scanline::TiltedLine(matrix_, o);
    }

    // Codeword values of a part, 4095 for skipped ones.
    static std::vector<int> Part(bool second) {
        std::vector<int> v;
        const int n = second ? PdfLine.secondCount : PdfLine.firstCount;
        for (int i = 0; i < n; ++i) {
            const std::uint16_t s = second ? PdfLine.second(i) : PdfLine.first(i);
            v.push_back(s == kPdfSkippedCodeword ? 4095 : PdfCodewordOf(s));
        }
        return v;
    }

    std::vector<int> RowValues(int row, int first, int count, bool backwards = false) const {
        std::vector<int> v;
        const auto& r = grid_[static_cast<std::size_t>(row)];
        for (int i = 0; i < count; ++i) {
            const int at = backwards ? static_cast<int>(r.size()) - 1 - first - i : first + i;
            v.push_back(r[static_cast<std::size_t>(at)]);
        }
        return v;
    }

    void MakeUnreadable(int row, int column) {
        const int at = scanline::Pdf417ColumnModule(column);
        for (int i = 0; i < 17; ++i) matrix_.cells[row][at + i] = i < 7 ? (i % 2 == 0) : 0;
    }

    scanline::ModuleMatrix matrix_;
    Grid grid_;
    static scanline::StackedLine line_;
};
scanline::StackedLine Pdf417RowsTest::line_;

TEST_F(Pdf417RowsTest, WholeRowsAndHalvesFromEitherSide) {
    const int nc = 10;  // 8 data columns and the two indicators
    const struct {
        const char* name;
        double from, to;
        bool reversed;
        std::uint16_t flags;
        int count;
        bool backwards;  // read from the stop side
    } cases[] = {
        {"whole row from the start", 0.0, 1.0, false, kPdfFirstForward | kPdfFirstFromStart | kPdfEndToEnd, nc, false},
        // Scanned backwards, the start pattern is met one element before the
        // stop pattern's closing bar is passed.
        {"whole row scanned backwards", 0.0, 1.0, true, kPdfFirstFromStart | kPdfEndToEnd, nc, false},
        // 0.45 of 205 modules: start, indicator and three data codewords
        // and a cut one; from 0.55 on: the same from the stop side.
        {"start half", 0.0, 0.45, false, kPdfFirstForward | kPdfFirstFromStart | kPdfLineEnd, 4, false},
        {"start half scanned backwards", 0.0, 0.45, true, kPdfFirstFromStart | kPdfLineEnd, 4, false},
        {"stop half", 0.55, 1.0, false, kPdfLineEnd, 4, true},
        {"stop half scanned backwards", 0.55, 1.0, true, kPdfFirstForward | kPdfLineEnd, 4, true},
    };
    for (int row : {0, 4, 8}) {
        for (const auto& c : cases) {
            const std::uint16_t n = ReadRow(Line(row, c.from, c.to, c.reversed));
            EXPECT_EQ(n, c.count) << c.name << ", row " << row;
            EXPECT_EQ(PdfLine.flags, c.flags) << c.name << ", row " << row;
            EXPECT_EQ(Part(false), RowValues(row, 0, c.count, c.backwards)) << c.name << ", row " << row;
            EXPECT_EQ(PdfLine.secondCount, 0) << c.name;
            for (int i = 0; i < PdfLine.firstCount; ++i) EXPECT_EQ(PdfClusterOf(PdfLine.first(i)), row % 3);
        }
    }
    // The reader never takes more than it is allowed.
    EXPECT_EQ(ReadRow(Line(2), 4), 4);
    EXPECT_EQ(Part(false), RowValues(2, 0, 4));
    EXPECT_FALSE(PdfLine.flags & kPdfEndToEnd);
    // Allowed exactly the row's columns, the whole row still ends at the far
    // pattern, in either direction.
    for (const bool reversed : {false, true}) {
        EXPECT_EQ(ReadRow(Line(2, 0.0, 1.0, reversed), nc), nc) << reversed;
        EXPECT_TRUE(PdfLine.flags & kPdfEndToEnd) << reversed;
        EXPECT_EQ(Part(false), RowValues(2, 0, nc)) << reversed;
    }
}

TEST_F(Pdf417RowsTest, UnreadableCodewordsAreSkippedOrEndThePart) {
    // One unreadable cell: skipped as 4095, the row still read end to end.
    MakeUnreadable(3, 4);
    ReadRow(Line(3));
    auto expected = RowValues(3, 0, 10);
    expected[4] = 4095;
    EXPECT_EQ(Part(false), expected);
    EXPECT_TRUE(PdfLine.flags & kPdfEndToEnd);

    // Four in a row: the first part stops after three skips, and the rest
    // comes from the stop side as a second part.
    for (int c = 3; c <= 6; ++c) MakeUnreadable(5, c);
    ReadRow(Line(5));
    EXPECT_EQ(Part(false), RowValues(5, 0, 3));
    EXPECT_TRUE(PdfLine.flags & kPdfFirstFromStart);
    EXPECT_FALSE(PdfLine.flags & kPdfEndToEnd);
    const auto second = Part(true);
    ASSERT_GE(second.size(), 3u);
    EXPECT_EQ(std::vector<int>(second.begin(), second.begin() + 3), RowValues(5, 0, 3, true));
    for (std::size_t i = 3; i < second.size(); ++i) EXPECT_EQ(second[i], 4095);
    EXPECT_FALSE(PdfLine.flags & kPdfSecondFromStart);

    // A codeword of a valid pattern but 40% too wide is not read.
    auto line = Line(6);
    const int firstElement = 1 + 8 + 8 + 8;  // quiet zone, start, indicator, first data codeword
    for (int i = 0; i < 8; ++i) line.widths[firstElement + i] = static_cast<std::uint16_t>(line.widths[firstElement + i] * 7 / 5);
    ReadRow(line);
    const auto part = Part(false);
    ASSERT_GE(part.size(), 2u);
    EXPECT_EQ(std::vector<int>(part.begin(), part.begin() + 2), RowValues(6, 0, 2));
    if (part.size() > 2) {
        EXPECT_EQ(part[2], 4095);
    }
}

TEST_F(Pdf417RowsTest, LinesWithoutAPatternOrIndicatorGiveNothing) {
    // Fewer than 24 elements, however clean.
    auto shortLine = Line(1, 0.0, 0.16);
    ASSERT_LT(shortLine.widths.size(), 24u);
    EXPECT_EQ(ReadRow(shortLine), 0);
    // The middle of a row: no start or stop pattern.
    EXPECT_EQ(ReadRow(Line(1, 0.2, 0.8)), 0);
    // An unreadable row indicator ends the part before it begins.
    MakeUnreadable(7, 0);
    EXPECT_EQ(ReadRow(Line(7, 0.0, 0.6)), 0);
    EXPECT_EQ(ReadRow(Line(7, 0.45, 1.0)), 5);
}

// Votes: each line votes with at most two indicators, each cluster feeds two
// of the three slots; five lines from rows of all three clusters make the
// matrix.
TEST_F(Pdf417RowsTest, IndicatorVotesMakeTheMatrix) {
    const int rows[] = {0, 1, 2, 3, 4};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_FALSE(PdfState.stateWord & kPdfMatrixInitialised) << "after " << i << " lines";
        const auto line = Line(rows[i]);
        const Decoded d = DecodeLine(line.widths, 8192, nullptr, line.firstIsBar);
        // The line that makes the matrix is placed at once and settles cells.
        EXPECT_EQ(d.status, i + 1 < std::size(rows) ? kStatusPartial : kStatusPartialProgress) << i;
    }
    ASSERT_TRUE(PdfState.stateWord & kPdfMatrixInitialised);
    EXPECT_EQ(PdfState.nc, 10);
    EXPECT_EQ(PdfState.nl, 11);
    EXPECT_EQ(matrix_.rows, 11);
    EXPECT_EQ(PdfState.ecUsed, 6);
    EXPECT_EQ(PdfSymbolColumns, 10);
    // The fifth line was placed; the earlier ones wait as pending lines.
    EXPECT_EQ(PdfState.pendingCount, 4);
    // Lines of one cluster alone never make it.
    ResetMultiScanState();
    for (int i = 0; i < 10; ++i) {
        const auto line = Line(3 * (i % 3));
        DecodeLine(line.widths, 8192, nullptr, line.firstIsBar);
    }
    EXPECT_FALSE(PdfState.stateWord & kPdfMatrixInitialised);
    EXPECT_EQ(PdfCellWeight(PdfState.riz), 0);
}

// Indicators that describe no symbol a decoder can correct: more codewords
// than GF(929) has positions, or level 9 and above. The symbol is abandoned
// and nothing is placed.
TEST_F(Pdf417RowsTest, DimensionsBeyondTheFieldAreRefused) {
    const struct {
        int rows, columns, level;
    } cases[] = {{32, 30, 2}, {90, 11, 4}, {6, 4, 9}};
    for (const auto& c : cases) {
        const scanline::Pdf417Layout layout{c.rows, c.columns, c.level};
        Grid grid;
        for (int r = 0; r < c.rows; ++r) {
            std::vector<std::uint16_t> row{scanline::Pdf417LeftIndicator(layout, r)};
            for (int k = 0; k < c.columns; ++k) row.push_back(static_cast<std::uint16_t>((r * 31 + k * 7) % 900));
            row.push_back(scanline::Pdf417RightIndicator(layout, r));
            grid.push_back(row);
        }
        const auto m = scanline::Pdf417DrawGrid(grid, [](int cluster, std::uint16_t v) {
            return PdfCodewordWidths(cluster, v);
        });
        ResetMultiScanState();
        bool everInitialised = false;
        for (int i = 0; i < 60; ++i) {
            scanline::TiltedLineOptions o;
            o.startRow = (i % c.rows) + 0.5;
            const auto line = scanline::TiltedLine(m, o);
            const Decoded d = DecodeLine(line.widths, 8192, nullptr, line.firstIsBar);
            EXPECT_EQ(d.nLabels, 0u);
            everInitialised = everInitialised || (PdfState.stateWord & kPdfMatrixInitialised);
        }
        EXPECT_FALSE(everInitialised) << c.rows << " x " << c.columns << " level " << c.level;
    }
}

// Once the matrix exists, 1000 ms without a renewing line forget it; before
// that no time limit runs.
TEST_F(Pdf417RowsTest, AssemblyIsForgottenAfterASecondWithoutLines) {
    tvr::plat::TestClock clock(5000);
    const auto noSymbol = std::vector<std::uint16_t>(40, 30);
    for (int r : {0, 1}) {
        const auto line = Line(r);
        DecodeLine(line.widths, 8192, nullptr, line.firstIsBar);
    }
    clock.advance(5000);
    DecodeLine(noSymbol, 8192);
    EXPECT_EQ(PdfState.pendingCount, 2);
    for (int r : {2, 3, 4}) {
        const auto line = Line(r);
        DecodeLine(line.widths, 8192, nullptr, line.firstIsBar);
    }
    ASSERT_TRUE(PdfState.stateWord & kPdfMatrixInitialised);
    clock.advance(900);
    DecodeLine(noSymbol, 8192);
    EXPECT_TRUE(PdfState.stateWord & kPdfMatrixInitialised);
    clock.advance(1100);
    DecodeLine(noSymbol, 8192);
    EXPECT_FALSE(PdfState.stateWord & kPdfMatrixInitialised);
    EXPECT_EQ(PdfState.pendingCount, 0);
}

// Placement straight into the matrix: weights from the neighbours'
// clusters, rows followed across cluster changes, codewords without weight
// or outside the matrix left out.
TEST_F(Pdf417RowsTest, PlacementFollowsClustersAndWeighsNeighbours) {
    constexpr std::uint16_t kSkip = kPdfSkippedCodeword;
    auto cw = [](std::uint16_t v, int cluster) { return PdfTableValue(v, cluster); };
    struct Cell {
        int row, column, weight;
        std::uint16_t value;
    };
    const struct {
        const char* name;
        std::vector<std::uint16_t> items;  // items[0] is the anchor
        int row, column, step;
        std::uint16_t nextAtEnd;
        std::vector<Cell> cells;  // every cell that must change
    } cases[] = {
        {"same cluster throughout", {cw(90, 0), cw(11, 0), cw(12, 0), cw(13, 0)}, 3, 1, 1, kSkip,
         {{3, 1, 8, 11}, {3, 2, 8, 12}, {3, 3, 4, 13}}},
        {"down a row where the cluster rises", {cw(90, 0), cw(11, 0), cw(12, 1), cw(13, 1)}, 3, 1, 1, kSkip,
         {{3, 1, 2, 11}, {4, 2, 2, 12}, {4, 3, 4, 13}}},
        {"up a row where it falls, read from the right", {cw(91, 1), cw(21, 1), cw(22, 0), cw(23, 0)}, 4, 6, -1,
         cw(24, 0), {{4, 6, 2, 21}, {3, 5, 2, 22}, {3, 4, 8, 23}}},
        {"no neighbour on either side: no weight", {cw(90, 0), kSkip, cw(31, 0), kSkip, cw(33, 0)}, 3, 1, 1, kSkip,
         {}},
        {"out of the matrix: the rest is dropped", {cw(0, 0), cw(41, 0), cw(42, 2), cw(43, 2)}, 0, 1, 1, kSkip,
         {{0, 1, 2, 41}}},
    };
    for (const auto& c : cases) {
        PdfReInit();
        PdfState.nc = 8;
        PdfState.nl = 9;
        PdfState.unsettledCells = 9 * 6;
        PdfClearMatrix();
        PdfPlaceCodewords(c.items, c.row, PdfClusterOf(c.items[0]), c.column, c.step, c.nextAtEnd);
        int changed = 0;
        for (int r = 0; r < 9; ++r) {
            for (int k = 0; k < 8; ++k) {
                const std::uint16_t cell = PdfMatrix[r][k];
                if (PdfCellValue(cell) == kPdfEmptyCell) continue;
                ++changed;
                const auto it = std::find_if(c.cells.begin(), c.cells.end(),
                                             [&](const Cell& e) { return e.row == r && e.column == k; });
                ASSERT_NE(it, c.cells.end()) << c.name << ": cell " << r << "," << k;
                EXPECT_EQ(PdfCellValue(cell), it->value) << c.name;
                EXPECT_EQ(PdfCellWeight(cell), it->weight) << c.name << ": cell " << r << "," << k;
            }
        }
        EXPECT_EQ(changed, static_cast<int>(c.cells.size())) << c.name;
    }
    // A contradicting codeword lowers a cell's weight before it replaces it.
    PdfReInit();
    PdfState.nc = 8;
    PdfState.nl = 9;
    PdfState.unsettledCells = 54;
    PdfClearMatrix();
    const std::uint16_t first[] = {cw(90, 0), cw(11, 0), cw(12, 0)};
    const std::uint16_t other[] = {cw(90, 0), cw(99, 0), cw(12, 0)};
    PdfPlaceCodewords(first, 3, 0, 1, 1, kSkip);  // (3,1) = 11 weight 8
    EXPECT_EQ(PdfState.unsettledCells, 52);
    PdfPlaceCodewords(other, 3, 0, 1, 1, kSkip);  // 8 - 8: empty again
    EXPECT_EQ(PdfCellValue(PdfMatrix[3][1]), kPdfEmptyCell);
    EXPECT_EQ(PdfState.unsettledCells, 53);
    PdfPlaceCodewords(other, 3, 0, 1, 1, kSkip);
    EXPECT_EQ(PdfCellValue(PdfMatrix[3][1]), 99);
    EXPECT_EQ(PdfCellWeight(PdfMatrix[3][1]), 8);
    EXPECT_EQ(PdfState.unsettledCells, 52);
}

// While a symbol is assembled only PDF417 runs, for 500 ms after each of
// its lines; in-progress reports carry the row's positions, the finished
// label none.
TEST_F(Pdf417RowsTest, AssemblyKeepsTheLineForPdf417) {
    tvr::plat::TestClock clock(1000);
    SetCode39(Code39Options(0));
    ResetDecoders();
    ResetMultiScanState();
    const auto runs = scanline::ZintModuleRuns(BARCODE_CODE39, "CODE39");
    ASSERT_TRUE(runs);
    const auto code39 = scanline::MakeLine(*runs, scanline::LineOptions{});
    EXPECT_EQ(DecodeLine(code39).symbology, kSymCode39);
    for (int r : {0, 1, 2, 3, 4}) {
        const auto line = Line(r);
        const Decoded d = DecodeLine(line.widths, 8192, nullptr, line.firstIsBar);
        ASSERT_EQ(d.nLabels, 0u);
        // A whole row read end to end: its start and stop positions.
        EXPECT_EQ(CurrentLabel.multiLineId, kSymPdf417);
        EXPECT_GT(CurrentLabel.end, CurrentLabel.start) << r;
        EXPECT_GT(CurrentLabel.start, 0) << r;
    }
    ASSERT_TRUE(PdfState.stateWord & kPdfMatrixInitialised);
    EXPECT_EQ(DecodeLine(code39).nLabels, 0u);
    clock.advance(600);
    // Lines without codewords first replay the pending PDF417 lines, one a
    // line; then Code 39 has the line again.
    const std::uint16_t pending = PdfState.pendingCount;
    int linesUntilCode39 = 0;
    Decoded d;
    while (linesUntilCode39 < 10 && d.symbology != kSymCode39) {
        d = DecodeLine(code39);
        ++linesUntilCode39;
    }
    EXPECT_EQ(d.symbology, kSymCode39);
    EXPECT_EQ(linesUntilCode39, pending + 1);
    EXPECT_EQ(PdfState.pendingCount, 0);

    // The rest of the symbol: its label has no positions.
    ResetMultiScanState();
    const auto r = FeedUntilLabel(SweepLines(matrix_, Sweep{}), 500);
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.data, kText);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.end, 0);
}

std::u16string Dump(std::uint32_t capacityBytes) {
    std::vector<std::uint8_t> reply(capacityBytes, 0xAA);
    const std::uint8_t command[] = {0x42};
    std::uint32_t bytes = 0;
    EXPECT_EQ(MonitorCommand(command, 1, reply.data(), capacityBytes, &bytes), 0);
    std::u16string text;
    for (std::size_t i = 0; i + 1 < reply.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(reply[i] | (reply[i + 1] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST_F(Pdf417RowsTest, MonitorDumpsTheMatrix) {
    for (int r : {0, 1, 2, 3, 4}) {
        const auto line = Line(r);
        DecodeLine(line.widths, 8192, nullptr, line.firstIsBar);
    }
    const std::u16string full = Dump(16384);
    const std::string rows = std::to_string(matrix_.rows);
    EXPECT_EQ(full.rfind(Utf16("\nMAT[" + rows + "][10]\n 0: xx-xxx "), 0), 0u) << std::string(full.begin(), full.end());
    // Row 4 was placed from both indicators; its data cells have weight 8.
    EXPECT_NE(full.find(Utf16("\n 4: xx-xxx 08-")), std::u16string::npos);
    const std::string state = "\nCWDMAT:\nNl: " + rows + ", Nc: 10\nRIv: ";
    EXPECT_NE(full.find(Utf16(state)), std::u16string::npos);
    EXPECT_NE(full.find(Utf16("\nslev: 6, MaxErr: 6, NbErr: ")), std::u16string::npos);
    EXPECT_NE(full.find(Utf16(", ErrWgt: 04, NbLgnEnAtt: 4\n")), std::u16string::npos);

    // Too small for the matrix: its place says so, the state follows.
    const std::u16string small = Dump(400);
    EXPECT_EQ(small.rfind(Utf16("Buffer too small to display all the matrix\nCWDMAT:\n"), 0), 0u);
    // Too small even for the state.
    EXPECT_EQ(Dump(100), Utf16("Buffer realy too small!"));
    EXPECT_EQ(Dump(10), Utf16("Buff"));
    EXPECT_EQ(Dump(1), u"");
}

}  // namespace
}  // namespace qdx::testing
