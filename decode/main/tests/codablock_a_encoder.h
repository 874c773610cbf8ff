// A small Codablock A encoder for the tests (zint makes no Codablock A):
// the message, padded with spaces, and its two modulo-43 check characters
// laid out in rows of Code 39 characters, each row between its row
// indicator and the indicator again. zint draws each row as Code 39.
#pragma once

#include "symbol_scans.h"

#include <zint.h>

#include <string>
#include <string_view>
#include <vector>

namespace qdx::testing {

inline constexpr std::string_view kCode39Set = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

struct CodablockA {
    std::string message;              // as the decoder reports it: padding included, checks left out
    std::vector<std::string> rowText;  // the Code 39 data of each row, start and stop left out
    std::vector<scanline::ModuleRuns> rows;
};

inline int Code39SetValue(char c) { return static_cast<int>(kCode39Set.find(c)); }

// The two check characters over the Code 39 values v of the message:
// sum of (i + 1) * v and sum of i * v, both modulo 43.
inline std::string CodablockAChecks(const std::string& message) {
    int k1 = 0, k2 = 0;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const int v = Code39SetValue(message[i]);
        k1 = (k1 + static_cast<int>(i + 1) * v) % 43;
        k2 = (k2 + static_cast<int>(i) * v) % 43;
    }
    return {kCode39Set[static_cast<std::size_t>(k1)], kCode39Set[static_cast<std::size_t>(k2)]};
}

// Rows of rowLength characters; the first row's indicator carries the row
// count (20 + count), row n >= 2 carries n - 2.
inline CodablockA EncodeCodablockA(const std::string& data, int rowLength) {
    CodablockA s;
    s.message = data;
    while ((s.message.size() + 2) % static_cast<std::size_t>(rowLength) != 0) s.message += ' ';
    const std::string matrix = s.message + CodablockAChecks(s.message);
    const int count = static_cast<int>(matrix.size()) / rowLength;
    for (int r = 0; r < count; ++r) {
        const char indicator = kCode39Set[static_cast<std::size_t>(r == 0 ? 20 + count : r - 1)];
        std::string text(1, indicator);
        text += matrix.substr(static_cast<std::size_t>(r * rowLength), static_cast<std::size_t>(rowLength));
        text += indicator;
        s.rowText.push_back(text);
        s.rows.push_back(Zint(BARCODE_CODE39, text).runs);
    }
    return s;
}

}  // namespace qdx::testing
