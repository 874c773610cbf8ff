// PDF417 symbols made by zint, read by the decoder from sweeps of tilted
// scan lines in both directions: every column count, every error-correction
// level, the compaction modes and Macro PDF417; damaged cells up to the
// correction capacity and beyond; symbols in turn; bad lines.
#include "pdf417_codewords.h"
#include "pdf417_scans.h"
#include "scanline_bench.h"

#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "stacked/pdf417_matrix.h"
#include "stacked/pdf417_patterns.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

namespace qdx::testing {
namespace {

enum class Data { Text, Bytes, Numeric, Mixed };

std::string MakeData(Data kind, int length, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s;
    static const char kText[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz0123456789&,.:#-/+%*=^!?";
    for (int i = 0; i < length; ++i) {
        switch (kind) {
        case Data::Text: s.push_back(kText[gen() % (sizeof kText - 1)]); break;
        case Data::Bytes: s.push_back(static_cast<char>(gen() & 0xFF)); break;
        case Data::Numeric: s.push_back(static_cast<char>('0' + gen() % 10)); break;
        case Data::Mixed:
            s.push_back(i % 16 < 8 ? static_cast<char>('0' + gen() % 10) : kText[gen() % 26]);
            break;
        }
    }
    return s;
}

const char* KindName(Data k) {
    switch (k) {
    case Data::Text: return "text";
    case Data::Bytes: return "byte";
    case Data::Numeric: return "numeric";
    default: return "mixed";
    }
}

class Pdf417DecodeTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        // PDF417 on (the default), everything else off so that no other
        // decoder claims a row.
        SetBlockWord(BlockId::CodePdf, 0, 0x0001);
        ResetDecoders();
        // A setup change leaves skipping over unreadable codewords off until
        // the next fresh start.
        ResetMultiScanState();
    }
};

struct SymbolCase {
    int columns;
    int level;
    Data kind;
    int length;
};

// Every column count 1..30 once, the levels 0..8 in turn (as far as the
// symbol holds them), text, byte, numeric and mixed data.
std::vector<SymbolCase> AllColumns() {
    std::vector<SymbolCase> cases;
    const Data kinds[] = {Data::Text, Data::Bytes, Data::Numeric, Data::Mixed};
    for (int c = 1; c <= 30; ++c) {
        int level = (c - 1) % 9;
        // A symbol holds at most 90 rows: the error correction must fit.
        while (level > 0 && (2 << level) + 8 > 90 * c) --level;
        const int length = 4 + (c * 7) % 60;
        cases.push_back({c, level, kinds[c % 4], length});
    }
    return cases;
}

TEST_F(Pdf417DecodeTest, EveryColumnCountAndLevelFromTiltedLinesBothWays) {
    const Sweep sweeps[] = {
        {0.0, true, 0.5},   // level lines
        {2.0, true, 0.5},   // crossing two rows
        {-3.0, true, 0.7},  // crossing three rows, climbing the other way
    };
    for (const auto& c : AllColumns()) {
        const std::string data = MakeData(c.kind, c.length, 100u + c.columns);
        scanline::ZintStackedOptions o;
        o.option1 = c.level;
        o.option2 = c.columns;
        const auto m = ZintPdf(data, o);
        ASSERT_EQ(scanline::Pdf417MatrixColumns(m), c.columns);
        for (Sweep s : sweeps) {
            // At the same tilt a narrow symbol is crossed by fewer rows.
            s.rowsCrossed *= std::min(1.0, (c.columns + 2) / 5.0);
            ResetMultiScanState();
            const auto r = FeedUntilLabel(SweepLines(m, s), 3000);
            ASSERT_TRUE(r.decoded) << c.columns << " columns, level " << c.level << ", " << KindName(c.kind)
                                   << ", rows crossed " << s.rowsCrossed << ", rows " << m.rows;
            EXPECT_EQ(r.symbology, kSymPdf417);
            EXPECT_EQ(r.data, data) << c.columns << " columns";
            // Lines needed, per symbol and tilt: printed and in the test report.
            std::printf("PDF417 %2d x %2d level %d %-7s rows crossed %+.1f: %4d lines\n", c.columns, m.rows,
                        c.level, KindName(c.kind), s.rowsCrossed, r.lines);
            char key[48];
            std::snprintf(key, sizeof key, "lines_%dx%d_level%d_tilt%+.1f", c.columns, m.rows, c.level, s.rowsCrossed);
            RecordProperty(key, r.lines);
        }
    }
}


// Large symbols (up to 90 rows and 928 codewords) and messages far longer
// than the decoded-character buffer of the linear codes.
TEST_F(Pdf417DecodeTest, LargeSymbolsAndLongMessages) {
    const SymbolCase cases[] = {
        {30, 8, Data::Text, 400}, {16, 6, Data::Bytes, 600}, {8, 5, Data::Numeric, 900}, {3, 3, Data::Mixed, 200},
    };
    for (const auto& c : cases) {
        const std::string data = MakeData(c.kind, c.length, 7u + c.columns);
        scanline::ZintStackedOptions o;
        o.option1 = c.level;
        o.option2 = c.columns;
        const auto m = ZintPdf(data, o);
        ResetMultiScanState();
        const auto r = FeedUntilLabel(SweepLines(m, Sweep{1.5, true, 0.5}), 4000);
        ASSERT_TRUE(r.decoded) << c.columns << " columns, " << KindName(c.kind);
        EXPECT_EQ(r.data, data);
        std::printf("PDF417 %2d x %2d level %d %-7s %4d bytes: %4d lines\n", c.columns, m.rows, c.level,
                    KindName(c.kind), c.length, r.lines);
    }
}

// Macro PDF417 (structured append): the control block follows the data as
// backslash sequences; the optional fields are left out unless enabled.
TEST_F(Pdf417DecodeTest, MacroSegmentsWithStructuredAppend) {
    const struct {
        int index, count;
        const char* id;
        const char* expected;
    } cases[] = {
        {1, 3, "001002", "SEGMENT ONE\\92800000\\001\\002"},
        {2, 3, "001002", "SEGMENT ONE\\92800001\\001\\002"},
        {3, 3, "001002", "SEGMENT ONE\\92800002\\001\\002\\922"},
        {1, 2, "123", "SEGMENT ONE\\92800000\\123"},
    };
    for (const auto& c : cases) {
        scanline::ZintStackedOptions o;
        o.option1 = 3;
        o.option2 = 5;
        o.appendIndex = c.index;
        o.appendCount = c.count;
        o.appendId = c.id;
        const auto m = ZintPdf("SEGMENT ONE", o);
        ResetMultiScanState();
        const auto r = FeedUntilLabel(SweepLines(m, Sweep{2.0, true, 0.5}), 2000);
        ASSERT_TRUE(r.decoded) << c.index << "/" << c.count;
        EXPECT_EQ(r.data, c.expected) << c.index << "/" << c.count;
    }
}

// No line crosses the whole symbol: halves from the start side and from the
// stop side, tilted, in both directions.
TEST_F(Pdf417DecodeTest, PartialLinesFromEitherEnd) {
    const std::string data = "PARTIAL LINES 0123456789 partial lines";
    const struct {
        int columns;
        double rowsCrossed;
        double cut;  // each line covers this fraction of the width
    } cases[] = {{6, 0.0, 0.6}, {6, 1.5, 0.6}, {12, -2.0, 0.55}, {20, 2.0, 0.7}};
    for (const auto& c : cases) {
        scanline::ZintStackedOptions o;
        o.option1 = 4;
        o.option2 = c.columns;
        const auto m = ZintPdf(data, o);
        Sweep left{c.rowsCrossed, true, 0.5, 0.0, c.cut};
        Sweep right{c.rowsCrossed, true, 0.5, 1.0 - c.cut, 1.0};
        right.seed = 99;
        auto lines = SweepLines(m, left);
        const auto rightLines = SweepLines(m, right);
        // Interleaved, as a waving scanner would meet them.
        std::vector<scanline::StackedLine> mixed;
        for (std::size_t i = 0; i < std::max(lines.size(), rightLines.size()); ++i) {
            if (i < lines.size()) mixed.push_back(lines[i]);
            if (i < rightLines.size()) mixed.push_back(rightLines[i]);
        }
        ResetMultiScanState();
        const auto r = FeedUntilLabel(mixed, 3000);
        ASSERT_TRUE(r.decoded) << c.columns << " columns, cut " << c.cut;
        EXPECT_EQ(r.data, data);
        std::printf("PDF417 %2d columns, lines over %.0f%% of the width, rows crossed %+.1f: %4d lines\n",
                    c.columns, c.cut * 100, c.rowsCrossed, r.lines);
    }
}

// Cells replaced by the pattern of another codeword of their cluster: each
// is an error that the matrix takes for the truth. Up to the correction
// capacity the symbol decodes; beyond it nothing is reported, and never a
// wrong message.
void ReplaceCell(scanline::ModuleMatrix& m, int row, int column, std::uint16_t value) {
    const auto w = PdfCodewordWidths(row % 3, value);
    ASSERT_TRUE(w);
    int at = scanline::Pdf417ColumnModule(column);
    bool bar = true;
    for (std::uint8_t n : *w) {
        for (int i = 0; i < n; ++i) m.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(at++)] = bar;
        bar = !bar;
    }
}

TEST_F(Pdf417DecodeTest, DamageUpToCapacityDecodesBeyondIsRefused) {
    const std::string data = MakeData(Data::Text, 120, 5);
    const struct {
        int level;
        int errors;    // cells replaced by other codewords
        int erasures;  // cells made unreadable
        bool decodes;
    } cases[] = {
        // Level 4: 32 error-correction codewords, 30 used for correction; a
        // decode is tried with at most 30 - 30 / 16 = 29 unsettled cells.
        {4, 15, 0, true}, {4, 0, 29, true}, {4, 0, 31, false}, {4, 10, 10, true}, {4, 16, 0, false}, {4, 24, 0, false},
        {4, 12, 8, false},
        // Level 2: 8 codewords, 6 for correction.
        {2, 3, 0, true}, {2, 4, 0, false}, {2, 1, 4, true},
    };
    for (const auto& c : cases) {
        scanline::ZintStackedOptions o;
        o.option1 = c.level;
        o.option2 = 8;
        auto m = ZintPdf(data, o);
        const int columns = scanline::Pdf417MatrixColumns(m);
        // Distinct data cells spread over the symbol, never two within two
        // columns of each other in a row (a cell between two unreadable
        // neighbours has no weight and would be lost as well).
        std::mt19937 gen(1000u + static_cast<unsigned>(c.errors * 31 + c.erasures));
        std::set<std::pair<int, int>> cells;
        while (static_cast<int>(cells.size()) < c.errors + c.erasures) {
            const int row = static_cast<int>(gen() % static_cast<unsigned>(m.rows));
            const int column = 1 + static_cast<int>(gen() % static_cast<unsigned>(columns));
            bool near = false;
            for (int d = -2; d <= 2; ++d) near = near || cells.count({row, column + d});
            if (!near) cells.emplace(row, column);
        }
        int n = 0;
        for (const auto& [row, column] : cells) {
            if (n++ < c.errors) {
                const auto now = scanline::Pdf417CellWidths(m, row, scanline::Pdf417ColumnModule(column));
                ASSERT_TRUE(now);
                const auto hit = PdfLookupWidths(*now);
                ASSERT_TRUE(hit);
                ReplaceCell(m, row, column, static_cast<std::uint16_t>((hit->value + 1 + gen() % 900) % 929));
            } else {
                // Unreadable: no codeword has a space of ten modules; the
                // cell keeps its edges to the neighbours.
                int at = scanline::Pdf417ColumnModule(column);
                for (int i = 0; i < 17; ++i) m.cells[row][at + i] = i < 7 ? (i % 2 == 0) : 0;
            }
        }
        ResetMultiScanState();
        const auto r = FeedUntilLabel(SweepLines(m, Sweep{1.0, true, 0.5}), 1500);
        if (c.decodes) {
            ASSERT_TRUE(r.decoded) << "level " << c.level << ", " << c.errors << " errors, " << c.erasures
                                   << " erasures" << MatrixDump();
            EXPECT_EQ(r.data, data);
        } else {
            EXPECT_FALSE(r.decoded) << "level " << c.level << ", " << c.errors << " errors, " << c.erasures
                                    << " erasures: " << r.data;
        }
    }
}

// Random damage of module runs (spots, scratches) within what the level
// corrects: the symbol still decodes, with the right data.
TEST_F(Pdf417DecodeTest, SpotsAndScratchesWithinCapacity) {
    const std::string data = MakeData(Data::Mixed, 150, 9);
    scanline::ZintStackedOptions o;
    o.option1 = 5;  // 64 codewords, 62 for correction
    o.option2 = 10;
    auto m = ZintPdf(data, o);
    std::mt19937 gen(77);
    for (int i = 0; i < 12; ++i) {
        const int row = static_cast<int>(gen() % static_cast<unsigned>(m.rows));
        const int column = 1 + static_cast<int>(gen() % 10u);
        scanline::DamageModules(m, row, scanline::Pdf417ColumnModule(column) + static_cast<int>(gen() % 8u), 9,
                                static_cast<std::uint32_t>(i));
    }
    const auto r = FeedUntilLabel(SweepLines(m, Sweep{2.0, true, 0.5, 0.0, 1.0, 0.08}), 3000);
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.data, data);
}

// A second symbol while the first is in assembly: its row indicators
// contradict the first symbol's until that is abandoned; the second one is
// then read on its own, never mixed with the first.
TEST_F(Pdf417DecodeTest, SecondSymbolReplacesTheFirst) {
    scanline::ZintStackedOptions a, b;
    a.option1 = 3;
    a.option2 = 6;
    b.option1 = 2;
    b.option2 = 9;
    const std::string firstData = MakeData(Data::Text, 150, 3);
    const auto first = SweepLines(ZintPdf(firstData, a), Sweep{});
    const auto second = SweepLines(ZintPdf("the second symbol", b), Sweep{1.0});
    // The top rows of the first: enough for its matrix, far from a decode.
    for (std::size_t i = 0; i < 8 && i < first.size(); ++i) {
        const Decoded d = DecodeLine(first[i].widths, 8192, nullptr, first[i].firstIsBar);
        ASSERT_EQ(d.nLabels, 0u);
    }
    EXPECT_TRUE(PdfState.stateWord & kPdfMatrixInitialised);
    const auto r = FeedUntilLabel(second, 3000);
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.data, "the second symbol");
}

// Lines that are no PDF417 at all, or are broken in every way a bad input
// can be: never a crash, never a label, and a symbol in assembly survives.
TEST_F(Pdf417DecodeTest, BadLinesGiveNothing) {
    scanline::ZintStackedOptions o;
    o.option1 = 2;
    o.option2 = 4;
    const auto m = ZintPdf("SURVIVES BAD LINES", o);
    const auto good = SweepLines(m, Sweep{});
    std::vector<std::vector<std::uint16_t>> bad;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        bad.push_back(scanline::RandomLine(seed, 20 + seed * 3 % 400, static_cast<std::uint16_t>(2 + seed * 37 % 200)));
    }
    bad.push_back(std::vector<std::uint16_t>(5000, 65535));
    bad.push_back(std::vector<std::uint16_t>(23, 6));
    bad.push_back(std::vector<std::uint16_t>(65535, 1));
    // A row with every width scaled out of range.
    auto wide = good[good.size() / 2].widths;
    for (auto& w : wide) w = static_cast<std::uint16_t>(std::min<unsigned>(65534u, w * 4000u));
    bad.push_back(wide);
    // Rows cut to pieces.
    for (std::size_t i = 0; i < good.size(); i += 3) {
        const auto& g = good[i].widths;
        for (std::size_t n : {std::size_t{1}, std::size_t{9}, std::size_t{24}, g.size() / 3}) {
            bad.push_back(std::vector<std::uint16_t>(g.begin(), g.begin() + std::min(n, g.size())));
        }
    }
    for (const auto& line : bad) {
        const Decoded d = DecodeLine(line, 8192);
        EXPECT_EQ(d.nLabels, 0u);
        EXPECT_NE(d.status, kStatusLabel);
    }
    // The good lines still make the symbol, bad lines between them.
    SymbolRead r;
    for (std::size_t i = 0; i < 3000 && !r.decoded; ++i) {
        const auto& g = good[i % good.size()];
        const Decoded d = DecodeLine(g.widths, 8192, nullptr, g.firstIsBar);
        DecodeLine(bad[i % bad.size()], 8192);
        if (d.nLabels) {
            r.decoded = true;
            r.data = d.data;
        }
    }
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.data, "SURVIVES BAD LINES");
}

}  // namespace
}  // namespace qdx::testing
