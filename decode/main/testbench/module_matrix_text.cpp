/*
 * Turns printed two-dimensional symbols into grids of dark and light modules. Each parser splits
 * the text into rows, has them turned into strings of '0' and '1' (QR art is converted on the
 * spot), and copies those into a ModuleGrid after checking the size. DtmMappingMatrix is a further
 * step on a parsed Data Matrix grid and keeps just its data modules. Failures return false with a
 * message in error, and the output grid should be used only after true.
 */
#include "module_matrix_text.h"

#include <algorithm>
#include <sstream>

namespace qdx::testbench {
namespace {

// Trailing blanks and carriage returns go, and so do empty rows. Leading spaces stay because the
// art form needs them to find its left edge.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Each row as a string of '0' and '1'.
bool rowBits(const std::vector<std::string>& rows, std::vector<std::string>& bits, std::string& error) {
    // The first row decides the form for the whole set, so rows must not be empty.
    const std::string& first = rows.front();
    const bool art = first.find('X') != std::string::npos;
    const bool binary = !art && first.find_first_not_of("01") == std::string::npos;
    std::size_t indent = std::string::npos;
    // The smallest indent of all rows is the symbol's left edge; a single row may start further
    // right because its first modules are light.
    if (art)
        for (const std::string& r : rows) indent = std::min(indent, r.find_first_not_of(' '));
    for (const std::string& r : rows) {
        std::string b;
        if (art) {
            // A module is two characters wide, so every second one is read: "XX  XX" gives 101.
            for (std::size_t i = indent; i < r.size(); i += 2) b += r[i] == 'X' ? '1' : '0';
        } else if (binary) {
            // Without this test a digit such as 7 would pass into the bit string and later count
            // as light.
            if (r.find_first_not_of("01") != std::string::npos) {
                error = "a row mixes 0 and 1 with other characters";
                return false;
            }
            b = r;
        } else {
            for (char c : r) {
                if (c == ' ') continue;
                if (!hexDigit(c)) {
                    error = "a row is neither 0/1, art nor hexadecimal";
                    return false;
                }
                // Setting bit 0x20 folds upper case into lower, so 'A' and 'a' both give 10,
                // written high bit first as 1010.
                const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
                for (int k = 3; k >= 0; --k) b += (v >> k & 1) ? '1' : '0';
            }
        }
        bits.push_back(b);
    }
    return true;
}

// Regions along a side of an ECC 200 symbol.
int regionsAlong(int side) { return side <= 26 ? 1 : side <= 52 ? 2 : side <= 104 ? 4 : 6; }

}  // namespace

// The symbol is written only once the rows and the bottom row have passed, so a failure leaves it
// as it was.
bool ParseSymbolText(std::string_view text, ModuleGrid& symbol, std::string& error) {
    const std::vector<std::string> rows = lines(text);
    if (rows.size() < 8) {
        error = "fewer than 8 rows";
        return false;
    }
    std::vector<std::string> bits;
    if (!rowBits(rows, bits, error)) return false;
    const std::string& bottom = bits.back();
    // The width is the run of dark modules that starts the bottom row. This also drops the padding
    // of hexadecimal rows: FFC is 1111 1111 1100, a width of 10.
    const std::size_t width = std::min(bottom.find('0'), bottom.size());
    if (width < 8) {
        error = "the bottom row is not a solid finder";
        return false;
    }
    symbol.rows = static_cast<int>(bits.size());
    symbol.columns = static_cast<int>(width);
    // Starting from all light fills in the modules of rows whose trailing spaces were trimmed.
    symbol.dark.assign(static_cast<std::size_t>(symbol.rows * symbol.columns), 0);
    for (int r = 0; r < symbol.rows; ++r)
        for (int c = 0; c < symbol.columns && static_cast<std::size_t>(c) < bits[static_cast<std::size_t>(r)].size(); ++c)
            symbol.dark[static_cast<std::size_t>(r * symbol.columns + c)] = bits[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == '1';
    return true;
}

// Splits the text itself instead of calling lines, which would drop blank rows inside the symbol
// and so change its side.
bool ParseQrSymbolText(std::string_view text, ModuleGrid& symbol, std::string& error) {
    std::vector<std::string> rows;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        rows.push_back(line);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    while (!rows.empty() && rows.front().empty()) rows.erase(rows.begin());
    const int n = static_cast<int>(rows.size());
    if (n < 21 || n > 177) {
        error = "not 21 to 177 rows";
        return false;
    }
    const bool art = std::any_of(rows.begin(), rows.end(), [](const std::string& r) {
        return r.find('#') != std::string::npos || r.find('X') != std::string::npos;
    });
    symbol.rows = symbol.columns = n;
    symbol.dark.assign(static_cast<std::size_t>(n * n), 0);
    for (int r = 0; r < n; ++r) {
        const std::string& row = rows[static_cast<std::size_t>(r)];
        std::string bits;
        if (art) {
            // Art is read from the first character on, with no indent removed.
            for (std::size_t i = 0; i < row.size(); i += 2) bits += row[i] == '#' || row[i] == 'X' ? '1' : '0';
        } else {
            // A blank row becomes n zeros, since it must pass both rowBits and the length test
            // below.
            std::vector<std::string> one{row.empty() ? std::string(static_cast<std::size_t>(n), '0') : row};
            std::vector<std::string> out;
            if (!rowBits(one, out, error)) return false;
            bits = out.front();
        }
        // Art rows are exempt because trimming may have shortened them; their missing modules stay
        // light.
        if (!art && static_cast<int>(bits.size()) < n) {
            error = "a row is shorter than the symbol is high";
            return false;
        }
        // Bits past the side are padding: 21 modules take six hexadecimal digits, and the last 3
        // of their 24 bits are ignored.
        for (int c = 0; c < n && static_cast<std::size_t>(c) < bits.size(); ++c)
            symbol.dark[static_cast<std::size_t>(r * n + c)] = bits[static_cast<std::size_t>(c)] == '1';
    }
    return true;
}

bool ParseMaxicodeText(std::string_view text, ModuleGrid& symbol, std::string& error) {
    const std::vector<std::string> rows = lines(text);
    if (rows.size() != 33) {
        error = "not 33 rows";
        return false;
    }
    std::vector<std::string> bits;
    if (!rowBits(rows, bits, error)) return false;
    symbol.rows = 33;
    symbol.columns = 30;
    symbol.dark.assign(33 * 30, 0);
    // Eight hexadecimal digits give 32 bits, of which the last two are ignored. A short row stops
    // the copy with the earlier rows already written.
    for (std::size_t r = 0; r < bits.size(); ++r) {
        if (bits[r].size() < 30) {
            error = "a row is shorter than 30 modules";
            return false;
        }
        for (std::size_t c = 0; c < 30; ++c) symbol.dark[r * 30 + c] = bits[r][c] == '1';
    }
    return true;
}

// The two grids must be different objects, because mapping is resized before symbol is read.
bool DtmMappingMatrix(const ModuleGrid& symbol, ModuleGrid& mapping, std::string& error) {
    const int vr = regionsAlong(symbol.rows), hr = regionsAlong(symbol.columns);
    if (symbol.rows % vr != 0 || symbol.columns % hr != 0 || symbol.rows / vr < 4 || symbol.columns / hr < 4) {
        error = "not an ECC 200 symbol size";
        return false;
    }
    // Each region loses one module on every side: 104 modules in 4 regions are 26 each, 24 of them
    // data, for a mapping side of 96.
    const int rh = symbol.rows / vr - 2, rw = symbol.columns / hr - 2;
    mapping.rows = vr * rh;
    mapping.columns = hr * rw;
    mapping.dark.assign(static_cast<std::size_t>(mapping.rows * mapping.columns), 0);
    for (int r = 0; r < mapping.rows; ++r) {
        for (int c = 0; c < mapping.columns; ++c) {
            // Steps over the borders of the regions passed so far: with rh = 24, row 23 comes from
            // symbol row 24 and row 24 from symbol row 27.
            const int sr = (r / rh) * (rh + 2) + 1 + r % rh;
            const int sc = (c / rw) * (rw + 2) + 1 + c % rw;
            mapping.dark[static_cast<std::size_t>(r * mapping.columns + c)] = symbol.at(sr, sc);
        }
    }
    return true;
}

}  // namespace qdx::testbench
