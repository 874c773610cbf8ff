// Scan lines written as text: one scan per line, element widths separated
// by blanks, alternating space and bar, the first the leading quiet zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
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

// Longest text line worth reading: a line of the most widths the decoder
// takes (65535), each of up to 31 characters and a blank, is shorter.
inline constexpr std::size_t kMaxWidthsLineBytes = 65535 * 32;

// Reads one line (without its '\n') of at most `limit` bytes. False at the
// end of the input, or with tooLong set once the line grows past the limit
// (the rest of it is not read).
bool ReadBoundedLine(std::istream& in, std::string& line, std::size_t limit, bool& tooLong);

// Text as written for a reader: printable ASCII stays, every other byte
// and the backslash itself become \xHH, so that output reads back
// unambiguously and never drives the terminal.
std::string EscapeText(std::string_view text);

}  // namespace qdxdecode
