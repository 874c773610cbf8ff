/*
 * Converts UTF-16 text to and from its backslash form, in one pass from left to right each way and
 * with no state kept between calls. The reader moves its index past each escape it takes; the
 * writer looks one character ahead to choose the length of a number. Both ask hexValue what a
 * digit is, and the round trip depends on that agreement.
 */
#include "ControlText.h"

namespace {

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

constexpr char16_t kLetters[] = u"abtnvfr";  // 7 to 13

void appendHex(std::u16string& out, unsigned value, int digits) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    out += u"\\x";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::u16string UnescapeControlText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u'\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char16_t e = text[++i];
        switch (e) {
        case u'x':
        case u'X': {
            unsigned value = 0;
            // Four digits at most keep the value within one char16_t; a fifth is ordinary text, so
            // \x41424 gives 0x4142 and then '4'.
            for (int n = 0; n < 4 && i + 1 < text.size() && hexValue(text[i + 1]) >= 0; ++n)
                value = value * 16 + static_cast<unsigned>(hexValue(text[++i]));
            out += static_cast<char16_t>(value);
            break;
        }
        case u'a': out += u'\a'; break;
        case u'b': out += u'\b'; break;
        case u'f': out += u'\f'; break;
        case u'n': out += u'\n'; break;
        case u'r': out += u'\r'; break;
        case u't': out += u'\t'; break;
        case u'v': out += u'\v'; break;
        default: out += e; break;
        }
    }
    return out;
}

std::u16string EscapeControlText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\\') {
            out += u"\\\\";
        } else if (c >= 32 && c <= 126) {
            out += c;
        } else if (c >= 7 && c <= 13) {
            out += u'\\';
            out += kLetters[c - 7];
        } else {
            const bool hexFollows = i + 1 < text.size() && hexValue(text[i + 1]) >= 0;
            // Character 1 before 'A' is written \x0001A; with two digits, \x01A would read back as
            // the single character 0x1A.
            appendHex(out, c, c > 0xFF || hexFollows ? 4 : 2);
        }
    }
    return out;
}
