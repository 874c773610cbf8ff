/*
 * Parses REGEDIT4 text into an ordered list of registry operations and writes registry values back
 * as the same kind of text. parseRegedit4 makes two passes: it cuts the file into trimmed lines,
 * gluing continued hex lists together, then turns those lines into RegOps, carrying the key of the
 * last [key] line over to the value lines below it. Names and strings are unescaped as bytes first
 * and decoded afterwards. formatKey and formatValue go the other way and quote a string just when
 * the parser would rebuild the same bytes from it, with hex as the fallback.
 */
#include "regedit4.h"

#include "tvr/platform/registry_wire.h"
#include "tvr/platform/strings.h"

#include <cstdio>

namespace tvr::regtool {
namespace {

// A root key under its long and its short name. parseKeyName accepts either in any letter case but
// copies the long one to its result, so HKLM\Software comes out as HKEY_LOCAL_MACHINE\Software.
struct RootEntry {
    const char16_t* name;
    const char16_t* shortName;
    HKEY key;
};

// The roots a key name may start with. One that is not in this table, such as HKEY_USERS, makes
// parseKeyName fail.
const RootEntry kRoots[] = {
    {u"HKEY_LOCAL_MACHINE", u"HKLM", HKEY_LOCAL_MACHINE},
    {u"HKEY_CURRENT_USER", u"HKCU", HKEY_CURRENT_USER},
    {u"HKEY_CLASSES_ROOT", u"HKCR", HKEY_CLASSES_ROOT},
};

// Gives 0 to 15, or -1 for a character that is not a hex digit. Callers test for the -1 before
// they shift the result into a number.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strips a carriage return from the end, which is how files with CRLF and with LF line ends give
// the same lines. The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Low byte first, the order registry text is stored in: U+20AC becomes AC 20. No terminator is
// added, so the caller appends the two zero bytes.
std::vector<std::uint8_t> utf16Bytes(std::u16string_view s) {
    std::vector<std::uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// Reads a quoted string at the start of s (past the opening quote's
// position); returns false on a bad escape or a missing closing quote.
bool readQuoted(std::string_view& s, std::string& out, std::string& problem) {
    // s is advanced as characters are taken, so on success it starts just after the closing quote
    // and the caller goes on from there. out receives bytes in the encoding of the file, not yet
    // decoded.
    out.clear();
    if (s.empty() || s.front() != '"') {
        problem = "expected a quoted string";
        return false;
    }
    s.remove_prefix(1);
    while (!s.empty()) {
        const char c = s.front();
        s.remove_prefix(1);
        if (c == '"') return true;
        if (c == '\\') {
            // The size test comes first because s[1] and s[2] are read next. For \x0A the digits 0
            // and 10 give 0 << 4 | 10 = 10. Exactly two digits are taken, so in \x0A1 the 1 is an
            // ordinary character. An x without two hex digits falls through to the error below.
            if (s.size() >= 3 && s.front() == 'x' && hexDigit(s[1]) >= 0 && hexDigit(s[2]) >= 0) {
                out.push_back(static_cast<char>(hexDigit(s[1]) << 4 | hexDigit(s[2])));
                s.remove_prefix(3);
                continue;
            }
            if (s.empty() || (s.front() != '\\' && s.front() != '"')) {
                problem = "unknown escape in a quoted string (only \\\\, \\\" and \\xHH are allowed)";
                return false;
            }
            out.push_back(s.front());
            s.remove_prefix(1);
            continue;
        }
        out.push_back(c);
    }
    problem = "missing closing quote";
    return false;
}

// The types that hex(n) may name; another number, such as 5, is refused. REG_DWORD and the string
// types get a further length check in parseRegedit4.
bool typeAllowed(DWORD type) {
    return type == REG_NONE || type == REG_SZ || type == REG_EXPAND_SZ || type == REG_BINARY || type == REG_DWORD ||
           type == REG_MULTI_SZ;
}

// Covers 0x7F as well as the range below 0x20. The \xHH output and the key name check rest on this
// test, while quotable compares with 0x20 by itself.
bool isControl(char16_t c) { return c < 0x20 || c == 0x7F; }

void appendEscaped(std::string& out, std::u16string_view text) {
    out += '"';
    // Conversion comes before escaping, so that an escape describes a byte of the file. That is
    // also what readQuoted puts back before decoding.
    for (char c : str::toCp1252(text)) {
        if (isControl(static_cast<unsigned char>(c))) {
            // Line breaks and escape sequences stay on their line, inert.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
            out += buf;
            continue;
        }
        // Without the extra backslash a quote in the text would end the string early on reading,
        // and a backslash would start an escape.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// A REG_SZ that reads back unchanged from its quoted form: one terminating
// null, no other control characters, every character in Windows-1252.
bool quotable(const std::vector<std::uint8_t>& data, std::u16string& text) {
    // Two bytes are the least that can hold the terminator, and an odd count would lose its last
    // byte in the loop below. Passing this test also means that text is not empty when back() is
    // called.
    if (data.size() < 2 || data.size() % 2 != 0) return false;
    text.clear();
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    // The parser adds a terminator to a quoted string. Data without one, such as 41 00, would come
    // back as 41 00 00 00, so it has to go out as hex(1).
    if (text.back() != u'\0') return false;
    text.pop_back();
    // An inner null or a line break sends the value to hex. 0x7F passes here; appendEscaped writes
    // it as \x7F, which reads back.
    for (char16_t c : text)
        if (c < 0x20) return false;
    return str::fromCp1252(str::toCp1252(text)) == text;
}

}  // namespace

bool representable(std::u16string_view text) { return str::fromCp1252(str::toCp1252(text)) == text; }

// parseRegedit4 does not unescape key lines, so a key name, unlike a value name, has no \xHH form
// to fall back on.
bool keyNameExportable(std::u16string_view name) {
    for (char16_t c : name)
        if (isControl(c)) return false;
    return true;
}

namespace {

// UTF-8 text with control characters as \xHH and the backslash as given.
std::string escapedUtf8(std::u16string_view text, const char* backslash) {
    // The loop works on UTF-8 bytes. A character outside ASCII consists of bytes of 0x80 and up,
    // which match neither test, so it is copied whole.
    std::string out;
    for (char c : str::toUtf8(text)) {
        if (isControl(static_cast<unsigned char>(c))) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
            out += buf;
        } else if (c == '\\') {
            out += backslash;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Writing the backslash as \x5C keeps names apart on screen: a real line break shows as \x0A, but
// a name with those four characters in it shows as \x5Cx0A.
std::string displayText(std::u16string_view text) { return escapedUtf8(text, "\\x5C"); }

std::string valueText(std::u16string_view text) { return escapedUtf8(text, "\\\\"); }

// Cuts text at the first backslash into root and path, then checks the path component by component
// while rebuilding it in out. When false is returned out may already hold the root and part of the
// path, so use it only after true.
bool parseKeyName(std::u16string_view text, KeyName& out) {
    const std::size_t slash = text.find(u'\\');
    const std::u16string_view root = text.substr(0, slash);
    const RootEntry* entry = nullptr;
    for (const auto& r : kRoots)
        if (str::equalsIgnoreCase(root, r.name) || str::equalsIgnoreCase(root, r.shortName)) entry = &r;
    if (!entry) return false;
    out.root = entry->key;
    out.rootName = entry->name;
    out.path.clear();
    if (slash == std::u16string_view::npos) return true;
    std::u16string_view rest = text.substr(slash + 1);
    while (!rest.empty()) {
        const std::size_t next = rest.find(u'\\');
        const std::u16string_view part = rest.substr(0, next);
        if (part.empty() || part.size() > tvr::plat::regwire::kMaxKeyNameChars) {
            // A single trailing backslash is harmless.
            if (part.empty() && next == std::u16string_view::npos) break;
            return false;
        }
        if (!out.path.empty()) out.path += u'\\';
        out.path.append(part);
        if (next == std::u16string_view::npos) break;
        rest.remove_prefix(next + 1);
    }
    return true;
}

bool parseRegedit4(std::string_view file, std::vector<RegOp>& ops, ParseError& error) {
    ops.clear();
    bool utf8 = false;
    // The mark settles the encoding of the whole file. It has to be removed, or the first line
    // would not match the header.
    if (file.substr(0, 3) == "\xEF\xBB\xBF") {
        utf8 = true;
        file.remove_prefix(3);
    }
    // Applied to the bytes that readQuoted has already unescaped. In a file without the mark \x80
    // therefore becomes the euro sign, while in a UTF-8 file escaped bytes count as part of a
    // UTF-8 sequence.
    auto wide = [&](std::string_view s) { return utf8 ? str::fromUtf8(s) : str::fromCp1252(s); };
    // Empties ops on the way out, so that the caller cannot apply the first half of a file that
    // has an error further down.
    auto fail = [&](int line, std::string message) {
        error = {line, std::move(message)};
        ops.clear();
        return false;
    };

    // Split into logical lines, joining hex continuations.
    struct Line {
        int number;
        std::string text;
    };
    std::vector<Line> lines;
    int number = 0;
    bool continuing = false;
    std::size_t pos = 0;
    while (pos <= file.size()) {
        std::size_t end = file.find('\n', pos);
        if (end == std::string_view::npos) end = file.size();
        std::string_view raw = trim(file.substr(pos, end - pos));
        ++number;
        pos = end + 1;
        if (continuing) {
            if (raw.empty()) {
                error = {number, "hex list continued onto an empty line"};
                return false;
            }
            lines.back().text += std::string(raw);
        } else {
            lines.push_back({number, std::string(raw)});
        }
        continuing = !raw.empty() && raw.back() == '\\' && lines.back().text.find('=') != std::string::npos &&
                     lines.back().text.find("=hex") != std::string::npos;
        if (continuing) lines.back().text.pop_back();
        if (end == file.size()) break;
    }
    if (continuing) return fail(lines.back().number, "file ends inside a continued hex list");

    bool sawHeader = false;
    bool haveKey = false;
    KeyName current;
    for (const auto& [lineNo, text] : lines) {
        std::string_view s = text;
        // Comes before the header test, so blank lines and comments may stand above REGEDIT4.
        if (s.empty() || s.front() == ';') continue;
        if (!sawHeader) {
            if (s != kHeader) return fail(lineNo, "expected the header line \"REGEDIT4\"");
            sawHeader = true;
            continue;
        }
        if (s.front() == '[') {
            // A lone [ fails here because its last character is not ]. At least two characters are
            // left after this, so size() - 2 cannot wrap around.
            if (s.back() != ']') return fail(lineNo, "key line without a closing ']'");
            s = s.substr(1, s.size() - 2);
            const bool remove = !s.empty() && s.front() == '-';
            if (remove) s.remove_prefix(1);
            KeyName key;
            if (!parseKeyName(wide(s), key))
                return fail(lineNo, "bad key name (unknown root, empty component or one over 255 characters)");
            RegOp op;
            op.kind = remove ? RegOp::Kind::DeleteKey : RegOp::Kind::CreateKey;
            op.key = key;
            op.line = lineNo;
            if (remove && key.path.empty()) return fail(lineNo, "a root key cannot be deleted");
            ops.push_back(op);
            // A deleted key takes no values: a value line after [-key] is refused until another
            // [key] line comes.
            haveKey = !remove;
            current = key;
            continue;
        }
        if (s.front() != '"' && s.front() != '@') return fail(lineNo, "expected [key], \"name\"=value or @=value");
        if (!haveKey) return fail(lineNo, "value line outside a key");

        RegOp op;
        op.key = current;
        op.line = lineNo;
        std::string problem;
        if (s.front() == '@') {
            s.remove_prefix(1);
        } else {
            std::string name;
            if (!readQuoted(s, name, problem)) return fail(lineNo, "value name: " + problem);
            // Decoded before it is measured, because the limit counts UTF-16 units and not bytes
            // of the file.
            op.name = wide(name);
            if (op.name.size() > tvr::plat::regwire::kMaxValueNameChars)
                return fail(lineNo, "value name over 16383 characters");
        }
        s = trim(s);
        if (s.empty() || s.front() != '=') return fail(lineNo, "expected '=' after the value name");
        s = trim(s.substr(1));

        if (s == "-") {
            op.kind = RegOp::Kind::DeleteValue;
            ops.push_back(op);
            continue;
        }
        op.kind = RegOp::Kind::SetValue;
        if (!s.empty() && s.front() == '"') {
            std::string value;
            if (!readQuoted(s, value, problem)) return fail(lineNo, "string value: " + problem);
            if (!trim(s).empty()) return fail(lineNo, "text after the closing quote");
            op.type = REG_SZ;
            op.data = utf16Bytes(wide(value));
            // The terminator that the quoted form leaves out. quotable counts on it being added
            // here.
            op.data.push_back(0);
            op.data.push_back(0);
        } else if (s.substr(0, 6) == "dword:") {
            const std::string_view digits = s.substr(6);
            // Eight digits of four bits fill v exactly; a ninth would push the first one out
            // unnoticed. For 1f the loop gives 0 << 4 | 1 = 1, then 1 << 4 | 15 = 31, stored as 1f
            // 00 00 00.
            if (digits.empty() || digits.size() > 8) return fail(lineNo, "dword needs 1 to 8 hex digits");
            std::uint32_t v = 0;
            for (char c : digits) {
                const int d = hexDigit(c);
                if (d < 0) return fail(lineNo, "dword needs 1 to 8 hex digits");
                v = v << 4 | static_cast<std::uint32_t>(d);
            }
            op.type = REG_DWORD;
            op.data = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        } else if (s.substr(0, 3) == "hex") {
            s.remove_prefix(3);
            op.type = REG_BINARY;
            if (!s.empty() && s.front() == '(') {
                const std::size_t close = s.find(')');
                // s begins with the parenthesis, so close == 1 means nothing between the two and
                // close > 9 means more than eight digits. For (2) close is 2, and the one digit
                // gives type 2, REG_EXPAND_SZ.
                if (close == std::string_view::npos || close == 1 || close > 9)
                    return fail(lineNo, "bad hex(type) prefix");
                std::uint32_t t = 0;
                for (char c : s.substr(1, close - 1)) {
                    const int d = hexDigit(c);
                    if (d < 0) return fail(lineNo, "bad hex(type) prefix");
                    t = t << 4 | static_cast<std::uint32_t>(d);
                }
                op.type = t;
                s.remove_prefix(close + 1);
            }
            if (s.empty() || s.front() != ':') return fail(lineNo, "expected ':' after hex");
            s.remove_prefix(1);
            if (!typeAllowed(op.type))
                return fail(lineNo, "unsupported value type " + std::to_string(op.type));
            // Bytes of one or two hex digits separated by commas.
            while (!(s = trim(s)).empty()) {
                int digits = 0, byte = 0;
                // One digit is enough: 0g yields byte 0 and then fails at g for want of a comma.
                // In 01,,02 the gap has no digits and is a bad byte. A comma at the very end is
                // accepted, since the outer loop stops on empty text.
                while (!s.empty() && hexDigit(s.front()) >= 0 && digits < 2) {
                    byte = byte << 4 | hexDigit(s.front());
                    ++digits;
                    s.remove_prefix(1);
                }
                if (digits == 0) return fail(lineNo, "bad byte in hex list");
                op.data.push_back(static_cast<std::uint8_t>(byte));
                s = trim(s);
                if (s.empty()) break;
                if (s.front() != ',') return fail(lineNo, "bytes in a hex list must be separated by commas");
                s.remove_prefix(1);
            }
            if (op.data.size() > tvr::plat::regwire::kMaxValueBytes) return fail(lineNo, "value over 128 KiB");
            if (op.type == REG_DWORD && op.data.size() != 4) return fail(lineNo, "hex(4) needs exactly 4 bytes");
            if ((op.type == REG_SZ || op.type == REG_EXPAND_SZ || op.type == REG_MULTI_SZ) && op.data.size() % 2 != 0)
                return fail(lineNo, "string data must be whole UTF-16 units (an even number of bytes)");
        } else {
            return fail(lineNo, "unknown value form (expected \"text\", dword:, hex:, hex(n): or -)");
        }
        ops.push_back(std::move(op));
    }
    // Reached by a file of nothing but blank lines and comments; number is then its last line.
    if (!sawHeader) return fail(number, "expected the header line \"REGEDIT4\"");
    return true;
}

void formatValue(std::string& out, const ExportValue& value) {
    std::string line;
    if (value.name.empty()) {
        line = "@=";
    } else {
        appendEscaped(line, value.name);
        line += '=';
    }
    std::u16string text;
    if (value.type == REG_SZ && quotable(value.data, text)) {
        appendEscaped(line, text);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        char buf[16];
        // The low byte is stored first, so 0a 00 00 00 gives 0000000a. The top byte is made
        // unsigned before its shift, because 0xff << 24 does not fit a signed int.
        const std::uint32_t v = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                                static_cast<std::uint32_t>(value.data[3]) << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        line += buf;
    } else {
        if (value.type == REG_BINARY) {
            line += "hex:";
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
            line += buf;
        }
        // Wrapped as regedit does, near 80 columns.
        for (std::size_t i = 0; i < value.data.size(); ++i) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02x", value.data[i]);
            line += buf;
            // A break comes after a comma and with a byte still to write, so a continuation line
            // is never empty, which parseRegedit4 would refuse.
            if (i + 1 < value.data.size()) {
                line += ',';
                // A line of 76 characters takes one more byte and comma, making 79, and the
                // backslash makes 80. A long value name can push the first line past that. The two
                // leading blanks of the next line are trimmed on reading.
                if (line.size() > 76) {
                    out += line;
                    out += "\\";
                    out += kNewline;
                    line = "  ";
                }
            }
        }
    }
    out += line;
    out += kNewline;
}

// The closing blank line sets keys apart and is skipped by the parser. The REGEDIT4 header is not
// written here, so whoever builds a whole file has to put it first.
void formatKey(std::string& out, std::u16string_view fullName, const std::vector<ExportValue>& values) {
    out += '[';
    out += str::toCp1252(fullName);
    out += ']';
    out += kNewline;
    for (const auto& v : values) formatValue(out, v);
    out += kNewline;
}

}  // namespace tvr::regtool
