// UTF-16 conversions and case folding.
#include "tvr/platform/strings.h"
#include "tvr/platform/utf8.h"

#include <array>

namespace tvr::str {
namespace {

// Converts text between UTF-16, UTF-8 and Windows-1252, and folds or compares case for ASCII and
// Latin-1 letters. fromUtf8 and wellFormedUtf8 both step through decodeUtf8At, so they agree on
// what counts as malformed, and the append helpers encode one code point at a time. Bad input does
// not stop a conversion: it becomes U+FFFD between the Unicode forms and '?' on the way to
// Windows-1252. The functions share no mutable state.
constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 0x80..0x9F; 0 marks the five undefined positions, which map
// to the C1 control of the same value as the system's converter does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Does not check cp itself: toUtf8 has already replaced lone surrogates. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // U+1F600 leaves 0xF600 here; its top ten bits (0x3D) give D83D and its low ten (0x200)
        // give DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// The character that starts at s[i] and how many bytes it takes; 0 where
// they are not well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF).
std::size_t decodeUtf8At(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte (80..BF) or F8..FF cannot start a character.
        return 0;
    }
    // i + extra is the index of the last byte needed, so this must come before the loop reads s[i
    // + k]. A sequence cut off by the end of the text is malformed.
    if (i + extra >= s.size()) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // cp can hold a partial value when 0 is returned, so callers use it only after a non-zero
        // result.
        cp = (cp << 6) | (b & 0x3F);
    }
    // min catches overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte form must
    // reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

}  // namespace

// Counts UTF-16 units up to the terminating zero, so a surrogate pair counts as two. Null counts
// as empty.
std::size_t length(const char16_t* s) {
    if (s == nullptr) return 0;
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

std::string toUtf8(std::u16string_view s) {
    std::string out;
    // Only a starting size: one unit can grow to three bytes.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra ++i then skips the
                // low half, which would otherwise be replaced as a lone surrogate.
                c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string fromUtf8(std::string_view s) {
    std::u16string out;
    // Enough for the whole result, since no byte yields more than one unit: four bytes make at
    // most a pair, and a bad byte makes one replacement.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t used = decodeUtf8At(s, i, cp);
        if (used == 0) {
            out.push_back(kReplacement);
            // Moving on by one byte lets decoding pick up at the next valid start. A trailing E2
            // 82 therefore gives two replacements.
            ++i;
            continue;
        }
        appendUtf16(out, cp);
        i += used;
    }
    return out;
}

bool wellFormedUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t used = decodeUtf8At(s, i, cp);
        if (used == 0) return false;
        i += used;
    }
    return true;
}

std::string toCp1252(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) {
        // These ranges have the same values in both encodings; only 0x80..0x9F needs the table.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char mapped = '?';
        for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
            // An undefined position such as 0x81 matches U+0081, the same value fromCp1252
            // produces, so these bytes survive a round trip.
            const char16_t target = kCp1252High[k] != 0 ? kCp1252High[k] : static_cast<char16_t>(0x80 + k);
            if (target == c) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        }
        out.push_back(mapped);
    }
    return out;
}

std::u16string fromCp1252(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char ch : s) {
        // char may be signed; without the cast, bytes from 0x80 up could turn negative and miss
        // the table range.
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b < 0xA0) {
            const char16_t m = kCp1252High[b - 0x80];
            out.push_back(m != 0 ? m : static_cast<char16_t>(b));
        } else {
            out.push_back(static_cast<char16_t>(b));
        }
    }
    return out;
}

char16_t foldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    // 0xD7 is the multiplication sign; adding 32 would turn it into the division sign 0xF7.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

// Orders by folded unit value, not by locale. When one text is a prefix of the other the shorter
// comes first: "ABC" against "abcd" gives -1.
int compareIgnoreCase(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = foldCase(a[i]);
        const char16_t y = foldCase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool equalsIgnoreCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && compareIgnoreCase(a, b) == 0;
}

std::u16string toLower(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = foldCase(c);
    return out;
}

std::u16string toUpper(std::u16string_view s) {
    std::u16string out(s);
    // Reverses foldCase. 0xDF and 0xFF stay as they are, having no capital within Latin-1.
    for (auto& c : out) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c = static_cast<char16_t>(c - 32);
    }
    return out;
}

}  // namespace tvr::str
