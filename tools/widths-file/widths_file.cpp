/*
 * Turns a line of text into the decoder's 16-bit widths in two passes: the numbers are first
 * collected as doubles, then scaled and rounded once the widest is known. ReadBoundedLine takes a
 * line from a stream, and EscapeText makes rejected tokens printable in the parser's messages.
 * After an error the result holds just its line number, since widths and scale are set after the
 * last check.
 */
#include "widths_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qdxdecode {

namespace {

constexpr double kUnbounded = 65535.0;
constexpr std::size_t kMaxElements = 65535;  // the decoder counts elements in 16 bits
constexpr unsigned kMaxScale = 64;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool ParseScanLine(std::string_view text, int lineNumber, ScanLine& out, std::string& error) {
    out = ScanLine{};
    out.lineNumber = lineNumber;
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first])) ++first;
    if (first == text.size() || text[first] == '#') return true;

    std::vector<double> values;
    std::size_t pos = first;
    while (pos < text.size()) {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
        if (pos == text.size()) break;
        std::size_t end = pos;
        while (end < text.size() && !isBlank(text[end])) ++end;
        const std::string_view token = text.substr(pos, end - pos);
        double v = 0;
        const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
        // from_chars stops at the first character it can't use, so "12x" is caught by the pointer
        // check; it also accepts "inf" and "nan", hence isfinite.
        if (ec != std::errc{} || ptr != token.data() + token.size() || !std::isfinite(v)) {
            error = "'" + EscapeText(token) + "' is not a width";
            return false;
        }
        if (v <= 0) {
            error = "width " + EscapeText(token) + " is not above 0";
            return false;
        }
        if (values.size() == kMaxElements) {
            error = "more than 65535 widths";
            return false;
        }
        values.push_back(v);
        pos = end;
    }

    double widest = 0;
    for (double v : values) widest = std::max(widest, v);
    // A widest width of 3000 gives 192000 at 64, 96000 at 32 and 48000 at 16, so 16 is taken.
    unsigned scale = kMaxScale;
    while (scale > 1 && widest * scale >= kUnbounded) scale /= 2;
    if (widest * scale >= kUnbounded) {
        error = "a width of 65535 or more";
        return false;
    }
    out.scale = scale;
    out.written = values;
    out.widths.reserve(values.size());
    for (double v : values) {
        // At scale 64 a width of 0.005 would round to 0 and lose its element, so 1 is the floor.
        const double w = std::max(1.0, std::round(v * scale));
        out.widths.push_back(static_cast<std::uint16_t>(w));
    }
    return true;
}

bool ReadBoundedLine(std::istream& in, std::string& line, std::size_t limit, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf* buf = in.rdbuf();
    if (buf == nullptr || !in.good()) return false;
    for (;;) {
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            // Reading the buffer directly bypasses the stream's state; this bit makes the next
            // call return false after an unterminated last line.
            in.setstate(std::ios::eofbit);
            return !line.empty();
        }
        if (c == '\n') return true;
        // Tested after the newline, so a line of exactly `limit` bytes still passes.
        if (line.size() == limit) {
            tooLong = true;
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
}

std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // As a negative char, byte 0xE9 would print as FFFFFFE9.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace qdxdecode
