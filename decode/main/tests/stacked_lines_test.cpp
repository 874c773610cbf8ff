// The stacked-symbol line bench: a level line reproduces a row's modules,
// reversal and partial lines behave as a scan would, a tilted line changes
// rows where its height crosses a row boundary, and damage stays inside
// its cells.
#include "pdf417_scans.h"

#include <gtest/gtest.h>

namespace qdx::testing {
namespace {

// Module runs of a row between two module positions.
std::vector<int> Runs(const scanline::ModuleMatrix& m, int row, int from, int to) {
    std::vector<int> runs;
    for (int x = from; x < to; ++x) {
        if (x == from || m.bar(row, x) != m.bar(row, x - 1)) runs.push_back(0);
        ++runs.back();
    }
    return runs;
}

std::vector<int> Modules(const scanline::StackedLine& line, int unit) {
    std::vector<int> v;
    for (auto w : line.widths) v.push_back(w / unit);
    return v;
}

TEST(StackedLines, LinesFollowTheRowsTheyCross) {
    scanline::ZintStackedOptions zo;
    zo.option1 = 1;
    zo.option2 = 3;
    const auto m = ZintPdf("STACKED LINE BENCH", zo);
    ASSERT_GE(m.rows, 4);
    const int w = m.width;
    scanline::TiltedLineOptions o;
    o.moduleWidth = 5;
    o.quietZone = 10;

    // A level line: quiet zone, the row's runs, quiet zone.
    o.startRow = 1.5;
    auto level = scanline::TiltedLine(m, o);
    auto expected = Runs(m, 1, 0, w);
    expected.insert(expected.begin(), 10);
    expected.push_back(10);
    EXPECT_EQ(Modules(level, 5), expected);
    EXPECT_EQ(level.firstIsBar, 0);

    // Reversed: the same widths back to front.
    o.reversed = true;
    auto back = scanline::TiltedLine(m, o);
    std::reverse(back.widths.begin(), back.widths.end());
    EXPECT_EQ(back.widths, level.widths);
    o.reversed = false;

    // Cut at half the width: no quiet zone there, the line starts with a bar
    // when cut from the left inside one.
    o.from = 0.5;
    const auto half = scanline::TiltedLine(m, o);
    const int cut = w / 2;
    EXPECT_EQ(half.firstIsBar, m.bar(1, cut) ? 1 : 0);
    EXPECT_EQ(half.widths.back(), 50);
    o.from = 0.0;

    // Tilted: left of the crossing the line is in row 1, right of it in row 2.
    o.startRow = 1.5;
    o.slope = 1.0 / w;  // one row over the width: row 2 from the middle on
    const auto tilted = scanline::TiltedLine(m, o);
    int x = -10, i = 0;
    const std::vector<int> modules = Modules(tilted, 5);
    for (; i < static_cast<int>(modules.size()) && x + modules[i] <= w / 2 - 1; ++i) x += modules[i];
    const auto leftRuns = Runs(m, 1, 0, x);
    EXPECT_EQ(std::vector<int>(modules.begin() + 1, modules.begin() + i), leftRuns);
}

TEST(StackedLines, DamageStaysInItsCells) {
    scanline::ZintStackedOptions zo;
    zo.option2 = 2;
    const auto clean = ZintPdf("DAMAGE", zo);
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        auto m = clean;
        scanline::DamageModules(m, 1, 34, 17, seed);
        EXPECT_NE(m.cells[1], clean.cells[1]) << seed;
        for (int r = 0; r < m.rows; ++r) {
            for (int x = 0; x < m.width; ++x) {
                if (r == 1 && x >= 34 && x < 51) continue;
                ASSERT_EQ(m.cells[r][x], clean.cells[r][x]) << seed << ": " << r << "," << x;
            }
        }
    }
    // Out of range: nothing changes.
    auto m = clean;
    scanline::DamageModules(m, -1, 0, 10, 1);
    scanline::DamageModules(m, m.rows, 0, 10, 1);
    scanline::DamageModules(m, 0, m.width, 10, 1);
    scanline::DamageModules(m, 0, 5, 0, 1);
    EXPECT_EQ(m.cells, clean.cells);
}

}  // namespace
}  // namespace qdx::testing
