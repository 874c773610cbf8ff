// Scan lines written as text: one scan per line, element widths separated
// by blanks, alternating space and bar, the first the leading quiet zone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qdxdecode {

struct ScanLine {
    int lineNumber = 0;
    std::vector<std::uint16_t> widths;  // in the decoder's unit
    std::vector<double> written;        // the widths as the file gives them
    unsigned scale = 1;                 // decoder units per written unit
};

// Parses one text line. Blank lines and lines starting with '#' give no
// scan (returns true with empty widths). Widths are decimal numbers,
// fractions allowed, each above 0; every width of the line is multiplied by
// the largest power of two up to 64 that keeps the widest below 65535, so
// that narrow elements written as 1 keep their ratios to the wide ones.
bool ParseScanLine(std::string_view text, int lineNumber, ScanLine& out, std::string& error);

}  // namespace qdxdecode
