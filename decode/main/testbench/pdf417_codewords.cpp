/*
 * Builds PDF417 symbols from codewords and reads cell widths back from a module matrix. Pdf417Grid
 * puts the length, data, padding and error correction in order and frames each row with its two
 * indicators; Pdf417DrawGrid then turns such a grid into modules through a pattern function
 * supplied by the caller. Error correction is arithmetic modulo 929, with values kept from 0 to
 * 928 so that products fit an int.
 */
#include "pdf417_codewords.h"

namespace scanline {

namespace {

constexpr int kPrime = 929;

// Coefficients g[0..k-1] of the generator polynomial prod (x - 3^i), i = 1..k,
// without the leading 1: g(x) = x^k + g[k-1] x^(k-1) + ... + g[0].
std::vector<int> generator(int k) {
    // Multiplies in one factor at a time. For k = 2, (x - 3)(x - 9) gives 27, 917, 1, where 917 is
    // -12 modulo 929.
    std::vector<int> g(static_cast<std::size_t>(k) + 1, 0);
    g[0] = 1;
    int root = 1;
    for (int i = 1; i <= k; ++i) {
        root = root * 3 % kPrime;
        // Multiply by (x - root).
        for (int j = i; j >= 1; --j) g[j] = (g[j - 1] + (kPrime - root) * g[j] % kPrime) % kPrime;
        g[0] = (kPrime - root) * g[0] % kPrime;
    }
    return g;  // g[k] == 1
}

}  // namespace

// The data must already include the length codeword and padding, as Pdf417Grid arranges. Level 0
// gives 2 codewords and each further level doubles that.
std::vector<std::uint16_t> Pdf417EcCodewords(std::span<const std::uint16_t> data, int level) {
    const int k = 1 << (level + 1);
    const std::vector<int> g = generator(k);
    // Remainder of data(x) * x^k divided by g(x); the codewords are its negation.
    std::vector<int> rem(static_cast<std::size_t>(k), 0);  // rem[k-1] is the highest term
    for (std::uint16_t d : data) {
        // One step of long division: t is the term that leaves at the top, and t times the
        // generator is subtracted from the shifted remainder.
        const int t = (d + rem[k - 1]) % kPrime;
        for (int j = k - 1; j >= 1; --j) rem[j] = (rem[j - 1] + kPrime - t * g[j] % kPrime) % kPrime;
        rem[0] = (kPrime - t * g[0] % kPrime) % kPrime;
    }
    std::vector<std::uint16_t> ec;
    // Highest term first. The outer modulo turns 929 back into 0. Data of a single 1 at level 0
    // yields 917, 27.
    for (int j = k - 1; j >= 0; --j) ec.push_back(static_cast<std::uint16_t>((kPrime - rem[j]) % kPrime));
    return ec;
}

// Takes capital letters and spaces only; other characters are not checked. Two values share a
// codeword and an odd count is filled up with 29, so "ABC" gives 1 and 2 * 30 + 29 = 89.
std::vector<std::uint16_t> Pdf417UpperTextCodewords(std::string_view text) {
    std::vector<int> values;
    for (char c : text) values.push_back(c == ' ' ? 26 : c - 'A');
    if (values.size() % 2) values.push_back(29);
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < values.size(); i += 2) out.push_back(static_cast<std::uint16_t>(values[i] * 30 + values[i + 1]));
    return out;
}

// Rows count from 0. Three successive rows carry the row count, the level and the column count in
// turn: with 10 rows and level 2, row 4 gives 30 + 6 + 0 = 36.
std::uint16_t Pdf417LeftIndicator(const Pdf417Layout& l, int row) {
    const int base = 30 * (row / 3);
    switch (row % 3) {
    case 0: return static_cast<std::uint16_t>(base + (l.rows - 1) / 3);
    case 1: return static_cast<std::uint16_t>(base + 3 * l.level + (l.rows - 1) % 3);
    default: return static_cast<std::uint16_t>(base + l.columns - 1);
    }
}

// Carries the same three values as the left side in another order, so the two ends of a row tell
// different things.
std::uint16_t Pdf417RightIndicator(const Pdf417Layout& l, int row) {
    const int base = 30 * (row / 3);
    switch (row % 3) {
    case 0: return static_cast<std::uint16_t>(base + l.columns - 1);
    case 1: return static_cast<std::uint16_t>(base + (l.rows - 1) / 3);
    default: return static_cast<std::uint16_t>(base + 3 * l.level + (l.rows - 1) % 3);
    }
}

std::optional<std::vector<std::vector<std::uint16_t>>> Pdf417Grid(std::span<const std::uint16_t> data,
                                                                  const Pdf417Layout& l) {
    const int total = l.rows * l.columns;
    const int ecCount = 1 << (l.level + 1);
    const int dataCount = total - ecCount;
    // One place is kept for the length codeword: 10 rows of 4 columns at level 2 leave 40 - 8 =
    // 32, so 31 data codewords fit.
    if (dataCount < 1 || static_cast<int>(data.size()) + 1 > dataCount) return std::nullopt;
    std::vector<std::uint16_t> words;
    // The length counts itself and the padding but not the error correction.
    words.push_back(static_cast<std::uint16_t>(dataCount));
    words.insert(words.end(), data.begin(), data.end());
    while (static_cast<int>(words.size()) < dataCount) words.push_back(900);
    const auto ec = Pdf417EcCodewords(words, l.level);
    words.insert(words.end(), ec.begin(), ec.end());
    std::vector<std::vector<std::uint16_t>> grid;
    for (int r = 0; r < l.rows; ++r) {
        std::vector<std::uint16_t> row;
        row.push_back(Pdf417LeftIndicator(l, r));
        for (int c = 0; c < l.columns; ++c) row.push_back(words[static_cast<std::size_t>(r * l.columns + c)]);
        row.push_back(Pdf417RightIndicator(l, r));
        grid.push_back(std::move(row));
    }
    return grid;
}

int Pdf417MatrixColumns(const ModuleMatrix& m) {
    // Takes off the start (17), the stop (18) and two indicators (34): a width of 137 leaves 68,
    // which is 4 columns. Widths that leave no whole column give 0.
    const int rest = m.width - 17 - 18 - 34;
    if (rest < 17 || rest % 17) return 0;
    return rest / 17;
}

std::optional<std::array<std::uint8_t, 8>> Pdf417CellWidths(const ModuleMatrix& m, int row, int firstModule) {
    if (row < 0 || row >= m.rows || firstModule < 0 || firstModule + 17 > m.width) return std::nullopt;
    if (!m.bar(row, firstModule)) return std::nullopt;
    std::array<std::uint8_t, 8> w{};
    int e = 0;
    for (int i = 0; i < 17; ++i) {
        if (i > 0 && m.bar(row, firstModule + i) != m.bar(row, firstModule + i - 1)) {
            // Leaves before a ninth run could write past the array.
            if (++e >= 8) return std::nullopt;
        }
        ++w[static_cast<std::size_t>(e)];
    }
    // Exactly eight runs, bar first, make a cell.
    if (e != 7) return std::nullopt;
    return w;
}

// All grid rows must be as long as the first, which sets the width.
ModuleMatrix Pdf417DrawGrid(const std::vector<std::vector<std::uint16_t>>& grid, Pdf417PatternFn patternOf) {
    ModuleMatrix m;
    m.rows = static_cast<int>(grid.size());
    const int cols = grid.empty() ? 0 : static_cast<int>(grid[0].size());
    m.width = 17 * (cols + 1) + 18;
    auto put = [](std::vector<std::uint8_t>& row, const std::array<std::uint8_t, 8>& w) {
        bool bar = true;
        for (std::uint8_t n : w) {
            for (int i = 0; i < n; ++i) row.push_back(bar ? 1 : 0);
            bar = !bar;
        }
    };
    for (int r = 0; r < m.rows; ++r) {
        std::vector<std::uint8_t> row;
        put(row, {8, 1, 1, 1, 1, 1, 1, 3});
        for (std::uint16_t v : grid[r]) {
            const auto w = patternOf(r % 3, v);
            // A value without a pattern gets a filler that is also 17 modules wide, so the cells
            // after it keep their place.
            put(row, w ? *w : std::array<std::uint8_t, 8>{1, 1, 1, 1, 1, 1, 1, 10});
        }
        put(row, {7, 1, 1, 3, 1, 1, 1, 2});
        // The stop pattern is 18 modules: the 17 above and this closing bar.
        row.push_back(1);
        m.cells.push_back(std::move(row));
    }
    return m;
}

}  // namespace scanline
