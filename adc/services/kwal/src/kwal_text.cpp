// The value side of the KWAL setting objects: the record walk of an
// answer, the get text, the records of a set and the escaping of texts.
#include "KwalObjects.h"

#include "TVREventLog.h"

#include <cstdio>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The range test comes before the narrowing cast; without it U+0141 would be cut to 0x41 and pass
// as the digit A.
int hexDigit16(char16_t c) { return c < 0x80 ? hexDigit(static_cast<char>(c)) : -1; }

// The record's length from its function, or 0 when it does not fit in the
// bytes left (the walk ends there).
std::size_t recordLength(std::span<const std::uint8_t> rest) {
    // Group and function must both be there before the function can be looked at.
    if (rest.size() < 2) return 0;
    std::size_t length = 2;
    switch (KwalKindOf(rest[1])) {
    case KwalValueKind::None: break;
    case KwalValueKind::Byte: length = 3; break;
    case KwalValueKind::Word: length = 4; break;
    case KwalValueKind::String:
        if (rest.size() < 4) return 0;
        // The length of a string is stored high byte first after the function: 01 02 means 258
        // bytes of text, so the whole record takes 262. The two length bytes are checked for just
        // above.
        length = 4 + (std::size_t(rest[2]) << 8 | rest[3]);
        break;
    }
    return length <= rest.size() ? length : 0;
}

// Decimal, right-aligned and zero-padded to the width; wider values whole.
void appendDecimal(std::u16string& text, unsigned value, int width) {
    char digits[16];
    // The value 7 at width 3 gives 007, while 1234 at width 3 gives all four digits and moves the
    // fields after it. Widths from the table are single digits, so the buffer is large enough.
    std::snprintf(digits, sizeof digits, "%0*u", width, value);
    for (const char* p = digits; *p != 0; ++p) text.push_back(static_cast<char16_t>(*p));
}

// A decimal value read as _wtol reads it: leading white space, an optional
// sign, then digits up to the first other character (clamped to 32 bits).
long decimalValue(std::u16string_view field) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == u' ' || (field[i] >= u'\t' && field[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == u'+' || field[i] == u'-')) negative = field[i++] == u'-';
    long long value = 0;
    for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i) {
        value = value * 10 + (field[i] - u'0');
        // Clamping inside the loop keeps a long run of digits from overflowing. The limit is one
        // above the largest positive value so that -2147483648 still comes out exactly; a positive
        // 2147483648 is cut to 2147483647 below.
        if (value > 0x80000000LL) value = 0x80000000LL;
    }
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    return static_cast<long>(value);
}

}  // namespace

int KwalFormat::widthSum() const {
    int sum = 0;
    for (int w : widths) sum += w;
    return sum;
}

// With widths 2, 2 and 3 the lengths 0, 2, 4 and 7 pass, and 3 or 5 fail. Anything longer than the
// sum passes as well, which leaves room for a string item that takes the rest of the text.
bool KwalFormat::endsOnField(std::size_t length) const {
    std::size_t end = 0;
    for (int w : widths) {
        if (length == end) return true;
        end += static_cast<std::size_t>(w);
    }
    return length >= end;
}

// Turns a table row's two strings into items and widths. Each item must be exactly two hex digits,
// one separator and two hex digits, because the digits are not checked and the pointer moves on by
// five: 1A/40 gives group 0x1A and function 0x40.
KwalFormat ParseKwalFormat(const KwalObject& object) {
    KwalFormat format;
    for (const char* p = object.items; *p != 0;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // "GG/FF"
        const auto group = static_cast<std::uint8_t>(hexDigit(p[0]) << 4 | hexDigit(p[1]));
        const auto function = static_cast<std::uint8_t>(hexDigit(p[3]) << 4 | hexDigit(p[4]));
        format.items.push_back({group, function});
        p += 5;
    }
    // Each character is one width, so the string 23 means the widths 2 and 3, and no field can be
    // wider than 9.
    for (const char* p = object.widths; *p != 0; ++p) format.widths.push_back(*p - '0');
    return format;
}

// Walks the answer record by record; the first match wins. The value in the result is a view into
// the answer, so it may be used only while the caller's buffer lives.
std::optional<KwalRecord> FindKwalRecord(std::span<const std::uint8_t> answer, KwalItem item) {
    while (!answer.empty()) {
        const std::size_t length = recordLength(answer);
        // Without a valid length the next record cannot be found, so the search ends here even if
        // more bytes follow. Other lengths are at least 2, so the walk always moves forward.
        if (length == 0) return std::nullopt;
        if (answer[0] == item.group && answer[1] == item.function) {
            // The value of a string starts after its two length bytes, that of other kinds right
            // after the function.
            const std::size_t start = KwalKindOf(answer[1]) == KwalValueKind::String ? 4 : 2;
            return KwalRecord{answer[0], answer[1], answer.subspan(start, length - start)};
        }
        answer = answer.subspan(length);
    }
    return std::nullopt;
}

// Appends one field per item in the order of the format, not of the answer. In Integer mode value
// holds the result, and with several items the last one decides.
KwalGetValue FormatKwalAnswer(std::span<const std::uint8_t> answer, const KwalFormat& format, KwalMode mode,
                              long marker) {
    KwalGetValue out;
    for (std::size_t i = 0; i < format.items.size(); ++i) {
        const int width = i < format.widths.size() ? format.widths[i] : 0;
        const std::optional<KwalRecord> record = FindKwalRecord(answer, format.items[i]);
        if (!record) {
            if (mode == KwalMode::Integer) out.value = marker;
            else out.text.append(static_cast<std::size_t>(width), static_cast<char16_t>(marker));
            continue;
        }
        switch (KwalKindOf(record->function)) {
        case KwalValueKind::None: break;
        case KwalValueKind::Byte:
            out.value = record->value[0];
            // Character mode takes the byte as a character code, so 65 gives the letter A; Text
            // mode at width 3 gives 065.
            if (mode == KwalMode::Character) out.text.push_back(record->value[0]);
            else if (mode == KwalMode::Text) appendDecimal(out.text, record->value[0], width);
            break;
        case KwalValueKind::Word:
            // Words are high byte first: 01 2C gives 300.
            out.value = long(record->value[0]) << 8 | record->value[1];
            if (mode == KwalMode::Text) appendDecimal(out.text, static_cast<unsigned>(out.value), width);
            break;
        case KwalValueKind::String:
            if (mode == KwalMode::Integer) break;
            for (std::uint8_t b : record->value) out.text.push_back(b);
            break;
        }
    }
    if (out.text.size() > KWAL_GET_TEXT_CHARS) out.text.resize(KWAL_GET_TEXT_CHARS);
    return out;
}

// The reverse of FormatKwalAnswer: cuts the text into fields and makes a record for each one to be
// changed. With widths 2 and 3, the marker '#' and the text ##120, the first item is skipped and
// the second, if a word, gets the value bytes 00 78. The result is empty when nothing changes.
std::vector<std::uint8_t> BuildKwalRecords(std::u16string_view text, const KwalFormat& format, KwalMode mode,
                                           long marker) {
    std::vector<std::uint8_t> records;
    std::size_t at = 0;
    for (std::size_t i = 0; i < format.items.size(); ++i) {
        const KwalItem item = format.items[i];
        const std::size_t width = mode == KwalMode::Integer ? text.size()
                                  : i < format.widths.size() ? static_cast<std::size_t>(format.widths[i])
                                                             : 0;
        // Only the first character of a field is compared with the marker;
        // a field past the end of the text stays as it is too.
        const bool unchanged = mode == KwalMode::Integer
                                   ? decimalValue(text) == marker
                                   : at >= text.size() || text[at] == static_cast<char16_t>(marker);
        if (unchanged) {
            // A skipped field still uses up its width; otherwise the next item would read this
            // field's characters.
            at = mode == KwalMode::Integer ? text.size() : at + width;
            continue;
        }
        const std::u16string_view field = at < text.size() ? text.substr(at, width) : std::u16string_view();
        records.push_back(item.group);
        records.push_back(item.function);
        switch (KwalKindOf(item.function)) {
        case KwalValueKind::None: at += width; break;
        case KwalValueKind::Byte:
            if (mode == KwalMode::Character) records.push_back(field.empty() ? 0 : static_cast<std::uint8_t>(field[0]));
            else records.push_back(static_cast<std::uint8_t>(decimalValue(field)));
            at += width;
            break;
        case KwalValueKind::Word: {
            const auto v = static_cast<std::uint16_t>(decimalValue(field));
            records.push_back(static_cast<std::uint8_t>(v >> 8));
            records.push_back(static_cast<std::uint8_t>(v));
            at += width;
            break;
        }
        case KwalValueKind::String: {
            // The rest of the text is the string.
            const std::u16string_view rest = at < text.size() ? text.substr(at) : std::u16string_view();
            // Same layout that recordLength reads: two length bytes, high byte first, then one
            // byte for each character.
            records.push_back(static_cast<std::uint8_t>(rest.size() >> 8));
            records.push_back(static_cast<std::uint8_t>(rest.size()));
            for (char16_t c : rest) records.push_back(static_cast<std::uint8_t>(c));
            // The string has used up the text, so items after it count as past the end and get no
            // record.
            at = text.size();
            break;
        }
        }
    }
    return records;
}

// Makes printable ASCII that UnescapeKwalText can turn back. The backslash is left out of the
// plain range and has no letter of its own, so it becomes \x5C; a newline becomes \n and the byte
// 200 becomes \xC8.
std::u16string EscapeKwalText(std::u16string_view text) {
    TVRLogEvent(0x41570055, 0, 0);
    static const char controls[] = "abtnvfr";  // 7 to 13
    std::u16string out;
    for (char16_t c : text) {
        if (c >= 32 && c <= 126 && c != u'\\') {
            out.push_back(c);
        } else if (c >= 7 && c <= 13) {
            out.push_back(u'\\');
            out.push_back(static_cast<char16_t>(controls[c - 7]));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned>(c));
            out.push_back(u'\\');
            for (const char* p = hex; *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
        }
    }
    return out;
}

// Undoes EscapeKwalText and also accepts forms it does not write: a backslash before any other
// character gives that character, so a doubled backslash gives one. A single backslash at the end
// is dropped.
std::u16string UnescapeKwalText(std::u16string_view text) {
    TVRLogEvent(0x41570054, 0, 0);
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\\') {
            if (++i == text.size()) break;
            c = text[i];
            switch (c) {
            case u'x':
            case u'X': {
                unsigned code = 0;
                // Takes two hex digits at most, so \x414 is the letter A followed by the digit 4.
                // With no digit the code stays 0, which ends the text below.
                for (int digits = 0; digits < 2 && i + 1 < text.size() && hexDigit16(text[i + 1]) >= 0; ++digits)
                    code = code << 4 | static_cast<unsigned>(hexDigit16(text[++i]));
                c = static_cast<char16_t>(code);
                break;
            }
            case u'a': c = 7; break;
            case u'b': c = 8; break;
            case u'f': c = 12; break;
            case u'n': c = 10; break;
            case u'r': c = 13; break;
            case u't': c = 9; break;
            case u'v': c = 11; break;
            default: break;
            }
        }
        // A zero character, plain or escaped as \x00, ends the text; what follows it is ignored.
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}
