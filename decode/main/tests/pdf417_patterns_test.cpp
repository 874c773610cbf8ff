// The PDF417 codeword pattern table: its structure (929 distinct patterns
// per cluster with the right cluster number, keys unique) and a round trip
// over a corpus of zint symbols in which every (cluster, codeword) occurs.
#include "pdf417_codewords.h"
#include "stacked/pdf417_patterns.h"
#include "stacked_lines.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>

namespace qdx::testing {
namespace {

TEST(Pdf417PatternTable, EachClusterHoldsDistinctPatternsOfItsClusterNumber) {
    std::set<std::uint32_t> allKeys;
    for (int c = 0; c < kPdfClusterCount; ++c) {
        std::set<PdfWidths> patterns;
        for (std::uint16_t v = 0; v < kPdfCodewordValues; ++v) {
            const auto w = PdfCodewordWidths(c, v);
            ASSERT_TRUE(w) << c << "/" << v;
            int total = 0;
            for (std::uint8_t e : *w) {
                EXPECT_GE(e, 1);
                EXPECT_LE(e, 6);
                total += e;
            }
            EXPECT_EQ(total, kPdfPatternModules) << c << "/" << v;
            EXPECT_EQ(PdfClusterNumber(*w), 3 * c) << c << "/" << v;
            patterns.insert(*w);
            allKeys.insert(PdfPatternKey(*w));
            const auto back = PdfLookupWidths(*w);
            ASSERT_TRUE(back) << c << "/" << v;
            EXPECT_EQ(back->value, v);
            EXPECT_EQ(back->cluster, c);
        }
        EXPECT_EQ(patterns.size(), static_cast<std::size_t>(kPdfCodewordValues)) << "cluster " << c;
    }
    // The reader finds a codeword by its pair sums alone, so they must be
    // unique over all three clusters, and the table sorted for FindKey.
    EXPECT_EQ(allKeys.size(), static_cast<std::size_t>(kPdfPatternCount));
    const auto keys = PdfCodewordKeys();
    for (std::size_t i = 1; i < keys.size(); ++i) ASSERT_LT(keys[i - 1], keys[i]) << i;
    const auto values = PdfCodewordKeyValues();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto w = PdfCodewordWidths(PdfClusterOf(values[i]), PdfCodewordOf(values[i]));
        ASSERT_TRUE(w);
        EXPECT_EQ(PdfPatternKey(*w), keys[i]);
    }
}

TEST(Pdf417PatternTable, RefusesWhatIsNoCodeword) {
    const struct {
        int cluster;
        int value;
    } outOfRange[] = {{-1, 0}, {3, 0}, {0, 929}, {2, 1023}, {1, 4095}};
    for (const auto& c : outOfRange) {
        EXPECT_FALSE(PdfCodewordWidths(c.cluster, static_cast<std::uint16_t>(c.value))) << c.cluster << "/" << c.value;
    }
    const PdfWidths notPatterns[] = {
        kPdfStartWidths, kPdfStopWidths,  // 17 modules but guard patterns
        {1, 1, 1, 1, 1, 1, 1, 1},         // too short
        {0, 2, 2, 2, 2, 2, 2, 5},         // a zero element
        {7, 1, 1, 1, 1, 1, 1, 4},         // an element wider than six modules
    };
    for (const auto& w : notPatterns) EXPECT_FALSE(PdfLookupWidths(w));
    // Every 17-module pattern of 4 bars and 4 spaces of widths 1..6 that is
    // not in a cluster of its own cluster number is refused; those of
    // clusters 0, 3, 6 are all found.
    int found = 0;
    PdfWidths w{};
    std::function<void(int, int)> walk = [&](int at, int left) {
        if (at == 7) {
            if (left < 1 || left > 6) return;
            w[7] = static_cast<std::uint8_t>(left);
            const auto hit = PdfLookupWidths(w);
            const int k = PdfClusterNumber(w);
            if (hit) {
                ++found;
                EXPECT_EQ(3 * hit->cluster, k);
            }
            return;
        }
        for (int e = 1; e <= 6 && e < left; ++e) {
            w[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(e);
            walk(at + 1, left - e);
        }
    };
    walk(0, kPdfPatternModules);
    EXPECT_EQ(found, kPdfPatternCount);
    EXPECT_FALSE(PdfLookupKey(0));
    EXPECT_FALSE(PdfLookupKey(0xFFFFFFFu));
}

// zint symbols of upper-case text at several sizes and levels; the codewords
// of each cell are known from the layout, the text and the error correction.
TEST(Pdf417PatternTable, EveryPatternReadsBackFromZintSymbols) {
    std::set<std::pair<int, int>> covered;
    std::mt19937 gen(4711);
    const struct {
        int columns;
        int level;
        int letters;
    } shapes[] = {{1, 0, 3}, {2, 2, 20}, {5, 4, 60}, {9, 5, 90}, {13, 6, 200}, {17, 7, 300}, {30, 8, 600}};
    int symbols = 0;
    for (int round = 0; round < 60 && covered.size() < static_cast<std::size_t>(kPdfPatternCount); ++round) {
        for (const auto& s : shapes) {
            std::string text;
            for (int i = 0; i < s.letters; ++i) {
                const unsigned r = gen() % 27;
                text.push_back(r == 26 ? ' ' : static_cast<char>('A' + r));
            }
            scanline::ZintStackedOptions options;
            options.option1 = s.level;
            options.option2 = s.columns;
            std::string error;
            const auto m = scanline::ZintStackedMatrix(BARCODE_PDF417, text, options, &error);
            ASSERT_TRUE(m) << error;
            ++symbols;
            const scanline::Pdf417Layout layout{m->rows, scanline::Pdf417MatrixColumns(*m), s.level};
            ASSERT_EQ(layout.columns, s.columns);
            const auto grid = scanline::Pdf417Grid(scanline::Pdf417UpperTextCodewords(text), layout);
            ASSERT_TRUE(grid);
            for (int r = 0; r < layout.rows; ++r) {
                for (int c = 0; c < layout.columns + 2; ++c) {
                    const auto w = scanline::Pdf417CellWidths(*m, r, scanline::Pdf417ColumnModule(c));
                    ASSERT_TRUE(w) << r << "," << c;
                    const auto hit = PdfLookupWidths(*w);
                    ASSERT_TRUE(hit) << r << "," << c;
                    ASSERT_EQ(hit->cluster, r % 3) << r << "," << c;
                    ASSERT_EQ(hit->value, (*grid)[r][c]) << "symbol " << symbols << " cell " << r << "," << c;
                    covered.emplace(hit->cluster, hit->value);
                }
            }
        }
    }
    EXPECT_EQ(covered.size(), static_cast<std::size_t>(kPdfPatternCount)) << "after " << symbols << " symbols";
    RecordProperty("symbols", symbols);
}

}  // namespace
}  // namespace qdx::testing
