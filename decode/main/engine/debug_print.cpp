// The decoder's own small formatter for diagnostic text. It sends every
// character on its own to the debug output, so it needs no buffer and
// cannot overrun one.
#include "engine/utilities.h"

#include "tvr/platform/debug.h"

#include <cstdarg>
#include <cstdint>

namespace qdx {
namespace {

// Digits of value in base, right-aligned in width places filled with pad.
void putNumber(std::uint32_t value, unsigned base, bool negative, unsigned width, char pad) {
    // Twelve places are enough for a 32-bit value in the bases used here, since base 8 needs at
    // most eleven digits. The digits come out lowest first, so the last loop prints them
    // backwards.
    char digits[12];
    unsigned n = 0;
    do {
        const unsigned d = value % base;
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        value /= base;
    } while (value != 0 && n < sizeof digits);
    const unsigned used = n + (negative ? 1 : 0);
    // A minus sign goes before zeros but after spaces, and it counts towards the width: -42 in
    // width 5 prints as -0042, or as two spaces and -42.
    if (negative && pad == '0') DebugPutChar(u'-');
    for (unsigned i = used; i < width; ++i) DebugPutChar(static_cast<char16_t>(pad));
    if (negative && pad != '0') DebugPutChar(u'-');
    while (n > 0) DebugPutChar(static_cast<char16_t>(digits[--n]));
}

}  // namespace

void DebugPutChar(char16_t c) {
    const char16_t text[2] = {c, 0};
    OutputDebugStringW(text);
}

void DebugPrint(const char* format, ...) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') {
            DebugPutChar(static_cast<unsigned char>(*p));
            continue;
        }
        ++p;
        char pad = ' ';
        if (*p == '0') {
            pad = '0';
            ++p;
        }
        unsigned width = 0;
        // At most two width digits are read, so %100d takes width 10 and then treats the second 0
        // as the conversion.
        for (int digits = 0; digits < 2 && *p >= '0' && *p <= '9'; ++digits, ++p) {
            width = width * 10 + static_cast<unsigned>(*p - '0');
        }
        // A format that ends inside a conversion stops here; otherwise the loop's own step would
        // move past the terminator.
        if (*p == 0) break;
        switch (*p) {
        case 'c': DebugPutChar(static_cast<unsigned char>(va_arg(args, int))); break;
        case 'w':
            DebugPutChar(static_cast<unsigned char>(va_arg(args, int)));
            DebugPutChar(0);
            break;
        case 's':
            for (const char* s = va_arg(args, const char*); s && *s; ++s) {
                DebugPutChar(static_cast<unsigned char>(*s));
            }
            break;
        case 'b':
            for (const char* s = va_arg(args, int) ? "On " : "Off"; *s; ++s) DebugPutChar(static_cast<char16_t>(*s));
            break;
        // The argument is cut to its low 16 bits, so 40000 comes out as -25536; %l prints the full
        // 32 bits.
        case 'd': {
            const auto v = static_cast<std::int16_t>(va_arg(args, int));
            putNumber(static_cast<std::uint32_t>(v < 0 ? -v : v), 10, v < 0, width, pad);
            break;
        }
        case 'u': putNumber(static_cast<std::uint16_t>(va_arg(args, int)), 10, false, width, pad); break;
        case 'l': {
            const auto v = static_cast<std::int32_t>(va_arg(args, int));
            // Negating in unsigned arithmetic keeps the lowest 32-bit value from overflowing; it
            // gives 2147483648.
            const std::uint32_t magnitude = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
            putNumber(magnitude, 10, v < 0, width, pad);
            break;
        }
        case 'o': putNumber(static_cast<std::uint16_t>(va_arg(args, int)), 8, false, width, pad); break;
        case 'x':
        case 'X': putNumber(static_cast<std::uint16_t>(va_arg(args, int)), 16, false, width, pad); break;
        // An unknown conversion prints its own character and takes no argument, which is also how
        // %% gives a percent sign.
        default: DebugPutChar(static_cast<unsigned char>(*p)); break;
        }
    }
    va_end(args);
}

}  // namespace qdx
