// printf-style formatting into UTF-16 and narrow text.
//
// The device's code passes 32-bit DWORD and LONG values with %ld/%lu/%lx,
// so "l" means 32 bits here as it does there; 64-bit values take ll or I64.
// Unknown conversions are printed as they stand and take no argument; there
// is no %n.
#include "tvr/platform/strings.h"

#include <cstdint>

namespace tvr::str {
namespace {

// Keeps a hostile width or precision from asking for gigabytes.
constexpr int kMaxField = 4096;

// Length prefix of a directive. It picks the argument type that readSigned and readUnsigned pull,
// and helps decide whether %c and %s take narrow or wide arguments. None, Long and Wide all read
// 32-bit integers.
enum class Length { None, Char, Short, Long, LongLong, Size, Pointer, Wide };

// One parsed directive. width stays within 0..kMaxField and precision within -1..kMaxField,
// whether they came as digits or through '*', so the int sums on field sizes cannot overflow. A
// negative '*' width also sets left.
struct Spec {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    int width = 0;
    int precision = -1;  // -1: none given
    Length length = Length::None;
};

// The two appendText overloads join narrow and wide text: characters of the output's own width are
// appended as they are, the others are converted first. The test must be if constexpr, because the
// branch not taken would not compile for that string type.
template <typename Out>
void appendText(Out& out, const char* s, std::size_t n) {
    if constexpr (sizeof(typename Out::value_type) == 1) {
        out.append(s, n);
    } else {
        out += fromCp1252(std::string_view(s, n));
    }
}

template <typename Out>
void appendText(Out& out, const char16_t* s, std::size_t n) {
    if constexpr (sizeof(typename Out::value_type) == 1) {
        out += toCp1252(std::u16string_view(s, n));
    } else {
        out.append(s, n);
    }
}

// A zero or negative count adds nothing, so callers may pass "width minus length" without checking
// it.
template <typename Out>
void pad(Out& out, int count, char c) {
    if (count > 0) out.append(static_cast<std::size_t>(count), static_cast<typename Out::value_type>(c));
}

// Puts body (already in output characters) into its field.
template <typename Out>
void appendField(Out& out, const Out& body, const Spec& spec) {
    // Measured after conversion, in output characters. Width 5 with body "42" leaves 3 spaces; a
    // body longer than the width gives a negative fill and is written whole.
    const int fill = spec.width - static_cast<int>(body.size());
    if (!spec.left) pad(out, fill, ' ');
    out += body;
    if (spec.left) pad(out, fill, ' ');
}

// Builds prefix, zeros and digits in a separate body, then lets appendField add the spaces. Sign
// and magnitude come apart so that one routine covers the full signed and unsigned 64-bit ranges;
// '+' and ' ' have no effect on unsigned conversions.
template <typename Out>
void appendInteger(Out& out, std::uint64_t magnitude, bool negative, bool isSigned, unsigned base,
                   bool upper, const Spec& spec) {
    const char* digitsOf = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The smallest base passed in is 8, where a 64-bit value needs 22 digits.
    char digits[72];
    int n = 0;
    // Digits come out lowest first: 42 is stored as '2', '4'. The last loop below reads them
    // backwards.
    for (std::uint64_t v = magnitude; v != 0; v /= base) digits[n++] = digitsOf[v % base];
    // Precision 0 with value 0 prints no digits, as in C.
    if (magnitude == 0 && spec.precision != 0) digits[n++] = '0';

    char prefix[3] = {};
    int prefixLen = 0;
    if (isSigned) {
        if (negative) prefix[prefixLen++] = '-';
        else if (spec.plus) prefix[prefixLen++] = '+';
        else if (spec.space) prefix[prefixLen++] = ' ';
    }
    // As in C, a zero value gets no 0x even with '#'.
    if (spec.alt && base == 16 && magnitude != 0) {
        prefix[prefixLen++] = '0';
        prefix[prefixLen++] = upper ? 'X' : 'x';
    }
    // Precision is the least number of digits: %.5d with 42 has n = 2, so 3 zeros give 00042.
    int zeros = spec.precision > n ? spec.precision - n : 0;
    // '#' with octal promises a leading 0, added only if none is there yet: 8 prints as 010. With
    // precision 0 and value 0 there are no digits at all, and this still prints 0.
    if (spec.alt && base == 8 && zeros == 0 && (n == 0 || digits[n - 1] != '0')) zeros = 1;
    // Zero fill belongs between prefix and digits, so it is counted here and not left to
    // appendField. %+05d with 42: 5 - 1 - 2 - 0 = 2 zeros, giving +0042. Left alignment or a given
    // precision turns the '0' flag off.
    if (spec.zero && !spec.left && spec.precision < 0) {
        const int room = spec.width - prefixLen - n - zeros;
        if (room > 0) zeros += room;
    }

    Out body;
    body.reserve(static_cast<std::size_t>(prefixLen + zeros + n));
    for (int i = 0; i < prefixLen; ++i) body.push_back(static_cast<typename Out::value_type>(prefix[i]));
    pad(body, zeros, '0');
    for (int i = n - 1; i >= 0; --i) body.push_back(static_cast<typename Out::value_type>(digits[i]));
    appendField(out, body, spec);
}

// Precision counts source characters, before any conversion to the output's type. It cuts the text
// shown for a null pointer too: %.3s then prints "(nu".
template <typename Out>
void appendNarrowString(Out& out, const char* s, const Spec& spec) {
    if (s == nullptr) s = "(null)";
    std::size_t n = 0;
    while (s[n] != 0 && (spec.precision < 0 || n < static_cast<std::size_t>(spec.precision))) ++n;
    Out body;
    appendText(body, s, n);
    appendField(out, body, spec);
}

// Same steps over 16-bit units. Precision counts units, not characters, so it can split a
// surrogate pair.
template <typename Out>
void appendWideString(Out& out, const char16_t* s, const Spec& spec) {
    if (s == nullptr) s = u"(null)";
    std::size_t n = 0;
    while (s[n] != 0 && (spec.precision < 0 || n < static_cast<std::size_t>(spec.precision))) ++n;
    Out body;
    appendText(body, s, n);
    appendField(out, body, spec);
}

// Reads a decimal field, saturating instead of overflowing.
template <typename Ch>
int readNumber(const Ch*& p) {
    int v = 0;
    while (*p >= '0' && *p <= '9') {
        // v stops growing at kMaxField, so it never passes 4095 * 10 + 9 = 40959. The remaining
        // digits are still consumed; otherwise they would be taken for the conversion character.
        if (v < kMaxField) v = v * 10 + static_cast<int>(*p - '0');
        ++p;
    }
    return v < kMaxField ? v : kMaxField;
}

// Walks the format once. Literal runs are copied whole; a directive is parsed as flags, width,
// precision, length and conversion, and its arguments are pulled in that order: '*' width, '*'
// precision, value. Nothing checks the argument types, so callers must match them to the
// directives. A null format gives an empty string.
template <typename Out, typename Ch>
Out formatImpl(const Ch* fmt, std::va_list args) {
    Out out;
    if (fmt == nullptr) return out;
    const Ch* p = fmt;
    while (*p != 0) {
        if (*p != '%') {
            const Ch* run = p;
            while (*p != 0 && *p != '%') ++p;
            appendText(out, run, static_cast<std::size_t>(p - run));
            continue;
        }
        // start stays on the '%' so that the default case can print the whole directive back.
        const Ch* start = p++;
        Spec spec;
        // Flags may come in any order and repeat. Leading zeros are taken here, so %05d is the '0'
        // flag with width 5.
        for (;; ++p) {
            if (*p == '-') spec.left = true;
            else if (*p == '0') spec.zero = true;
            else if (*p == '+') spec.plus = true;
            else if (*p == ' ') spec.space = true;
            else if (*p == '#') spec.alt = true;
            else break;
        }
        if (*p == '*') {
            ++p;
            int w = va_arg(args, int);
            if (w < 0) {
                spec.left = true;
                // INT32_MIN has no positive counterpart in int, so negating it would overflow.
                w = w == INT32_MIN ? kMaxField : -w;
            }
            spec.width = w < kMaxField ? w : kMaxField;
        } else {
            spec.width = readNumber(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                const int prec = va_arg(args, int);
                // A negative '*' precision counts as none given, as in C.
                spec.precision = prec < 0 ? -1 : (prec < kMaxField ? prec : kMaxField);
            } else {
                // A '.' with no digits after it reads as precision 0.
                spec.precision = readNumber(p);
            }
        }
        if (*p == 'h') {
            ++p;
            spec.length = Length::Short;
            if (*p == 'h') {
                ++p;
                spec.length = Length::Char;
            }
        } else if (*p == 'l') {
            ++p;
            spec.length = Length::Long;
            if (*p == 'l') {
                ++p;
                spec.length = Length::LongLong;
            }
        } else if (*p == 'I') {
            // The && chain stops at the first mismatch, so a format ending in "%I" is not read
            // past its terminator.
            if (p[1] == '6' && p[2] == '4') {
                p += 3;
                spec.length = Length::LongLong;
            } else if (p[1] == '3' && p[2] == '2') {
                p += 3;
                spec.length = Length::Long;
            } else {
                ++p;
                spec.length = Length::Pointer;
            }
        } else if (*p == 'z') {
            ++p;
            spec.length = Length::Size;
        } else if (*p == 'w') {
            ++p;
            spec.length = Length::Wide;
        }

        // Signed and unsigned integers of the requested width.
        auto readSigned = [&]() -> std::int64_t {
            switch (spec.length) {
                // Variadic arguments narrower than int arrive promoted, so they are read as int
                // and cut afterwards: %hhd with 300 prints 44.
                case Length::Char: return static_cast<signed char>(va_arg(args, int));
                case Length::Short: return static_cast<short>(va_arg(args, int));
                case Length::LongLong: return va_arg(args, long long);
                case Length::Size: return static_cast<std::int64_t>(va_arg(args, std::ptrdiff_t));
                case Length::Pointer: return static_cast<std::int64_t>(va_arg(args, std::intptr_t));
                // None, Long and Wide. Reading a host long here would take 64 bits on 64-bit
                // Linux, where callers pass 32.
                default: return va_arg(args, int);
            }
        };
        auto readUnsigned = [&]() -> std::uint64_t {
            switch (spec.length) {
                case Length::Char: return static_cast<unsigned char>(va_arg(args, unsigned));
                case Length::Short: return static_cast<unsigned short>(va_arg(args, unsigned));
                case Length::LongLong: return va_arg(args, unsigned long long);
                case Length::Size: return va_arg(args, std::size_t);
                case Length::Pointer: return va_arg(args, std::uintptr_t);
                default: return va_arg(args, unsigned);
            }
        };

        const Ch conv = *p;
        switch (conv) {
            case 'd':
            case 'i': {
                const std::int64_t v = readSigned();
                // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose
                // magnitude 2^63 does not fit std::int64_t.
                const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
                appendInteger(out, mag, v < 0, true, 10, false, spec);
                break;
            }
            case 'u': appendInteger(out, readUnsigned(), false, false, 10, false, spec); break;
            case 'x': appendInteger(out, readUnsigned(), false, false, 16, false, spec); break;
            case 'X': appendInteger(out, readUnsigned(), false, false, 16, true, spec); break;
            case 'o': appendInteger(out, readUnsigned(), false, false, 8, false, spec); break;
            case 'p': {
                // Fixed-width upper-case hex, as the device prints pointers.
                Spec ps = spec;
                // Precision supplies the leading zeros: with 8-byte pointers, 0x1000 prints as
                // 0000000000001000. A larger width can still add spaces around it.
                ps.precision = static_cast<int>(2 * sizeof(void*));
                ps.zero = false;
                appendInteger(out, reinterpret_cast<std::uintptr_t>(va_arg(args, void*)), false, false, 16,
                              true, ps);
                break;
            }
            case 'c':
            case 'C': {
                const auto v = static_cast<unsigned>(va_arg(args, int));
                Out body;
                // %C, %lc and %wc take a 16-bit character whichever type the output has.
                const bool wide = conv == 'C' || spec.length == Length::Long || spec.length == Length::Wide;
                if (wide || v > 0xFF) {
                    const char16_t c = static_cast<char16_t>(v);
                    appendText(body, &c, 1);
                } else {
                    const char c = static_cast<char>(v);
                    appendText(body, &c, 1);
                }
                appendField(out, body, spec);
                break;
            }
            case 's':
            case 'S': {
                // The rule is the same for wide and narrow output: plain %s takes a const char*
                // even in format(), while %S, %ls and %ws take UTF-16.
                const bool wide = conv == 'S' || spec.length == Length::Long || spec.length == Length::Wide;
                // An 'h' wins over the capital letter, so %hS reads a narrow string.
                if (wide && spec.length != Length::Short) appendWideString(out, va_arg(args, const char16_t*), spec);
                else appendNarrowString(out, va_arg(args, const char*), spec);
                break;
            }
            // Flags, width and precision parsed before it are dropped: "%5%" prints a single '%'.
            case '%': out.push_back('%'); break;
            default:
                // Unknown or cut short: print the directive itself. A trailing
                // '%' stops here without reading past the terminator.
                if (conv == 0) {
                    appendText(out, start, static_cast<std::size_t>(p - start));
                    return out;
                }
                // The text runs from the '%' through the unknown character, so "%5q" comes out as
                // "%5q" and formatting goes on after it.
                appendText(out, start, static_cast<std::size_t>(p + 1 - start));
                break;
        }
        ++p;
    }
    return out;
}

}  // namespace

// va_list can be an array type, and reading it here would then advance the caller's own list.
// Working on a copy leaves args usable after the call.
std::u16string vformat(const char16_t* fmt, std::va_list args) {
    std::va_list copy;
    va_copy(copy, args);
    std::u16string out = formatImpl<std::u16string>(fmt, copy);
    va_end(copy);
    return out;
}

std::u16string format(const char16_t* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    std::u16string out = formatImpl<std::u16string>(fmt, args);
    va_end(args);
    return out;
}

// Copies the list for the same reason as vformat; the caller still has to end its own args.
std::string vformatNarrow(const char* fmt, std::va_list args) {
    std::va_list copy;
    va_copy(copy, args);
    std::string out = formatImpl<std::string>(fmt, copy);
    va_end(copy);
    return out;
}

std::string formatNarrow(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    std::string out = formatImpl<std::string>(fmt, args);
    va_end(args);
    return out;
}

}  // namespace tvr::str
