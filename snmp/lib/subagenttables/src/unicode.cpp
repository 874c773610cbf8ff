/*
 * Converts text between UTF-16 units and UTF-8 in caller-supplied buffers, moving the caller's
 * source and target pointers to report progress; no terminator is added. The direction to UTF-8
 * writes as it goes, so after a failure the pointers mark the character that stopped it and the
 * output before it stands. The direction from UTF-8 decodes everything first and leaves both
 * pointers and the target untouched unless the whole input is valid and fits.
 */
#include "SubAgentUnicode.h"

#include "TVREventLog.h"

#include <string>

namespace {

constexpr char32_t kReplacementLimit = 0x10FFFF;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

ConversionResult ConvertUCS2toUTF8(const char16_t** sourceStart, const char16_t* sourceEnd, std::uint8_t** targetStart,
                                   std::uint8_t* targetEnd) {
    TVRLogEvent(0x41480017, 0, 0);
    const char16_t* s = *sourceStart;
    std::uint8_t* t = *targetStart;
    ConversionResult result = conversionOK;
    while (s < sourceEnd) {
        char32_t c = *s;
        const char16_t* next = s + 1;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A pair: the high half and the low half make one character.
            if (next >= sourceEnd) {
                // The input may simply be cut between the halves, so this is told apart from an
                // illegal unit, and s stays on the high half.
                result = sourceExhausted;
                break;
            }
            const char32_t low = *next;
            if (low < 0xDC00 || low > 0xDFFF) {
                result = sourceIllegal;
                break;
            }
            // Each half carries ten bits: 0xD83D 0xDE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600.
            c = ((c - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
            ++next;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            result = sourceIllegal;
            break;
        }
        const int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // Checked before the first byte is written, so the target never ends in part of a
        // character.
        if (targetEnd - t < n) {
            result = targetExhausted;
            break;
        }
        switch (n) {
        case 1: *t++ = static_cast<std::uint8_t>(c); break;
        case 2:
            *t++ = static_cast<std::uint8_t>(0xC0 | (c >> 6));
            *t++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
            break;
        // 0x20AC becomes E2 82 AC: four bits, then six, then six.
        case 3:
            *t++ = static_cast<std::uint8_t>(0xE0 | (c >> 12));
            *t++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *t++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
            break;
        default:
            *t++ = static_cast<std::uint8_t>(0xF0 | (c >> 18));
            *t++ = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
            *t++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *t++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
            break;
        }
        // Moves past a pair as one step, and not before its bytes are stored.
        s = next;
    }
    *sourceStart = result == conversionOK ? sourceEnd : s;
    *targetStart = t;
    return result;
}

ConversionResult ConvertUTF8toUCS2(const std::uint8_t** sourceStart, const std::uint8_t* sourceEnd, char16_t** targetStart,
                                   char16_t* targetEnd) {
    TVRLogEvent(0x41480018, 0, 0);
    // First the characters, then whether all their units fit.
    std::u32string chars;
    const std::uint8_t* s = *sourceStart;
    while (s < sourceEnd) {
        const std::uint8_t b = *s;
        int extra = 0;
        char32_t c = 0;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // Leads 0xC0 and 0xC1 are shut out above because they could encode nothing but values
            // below 0x80.
            extra = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            c = b & 0x07;
        } else {
            return sourceIllegal;
        }
        // Must precede the loop, which reads s[1] to s[extra]. E2 82 has two bytes left and needs
        // three, so it is exhausted.
        if (sourceEnd - s <= extra) return extra > 0 && sourceEnd - s < extra + 1 ? sourceExhausted : sourceIllegal;
        for (int k = 1; k <= extra; ++k) {
            if ((s[k] & 0xC0) != 0x80) return sourceIllegal;
            c = (c << 6) | (s[k] & 0x3F);
        }
        // Overlong forms, surrogates and values past the last character.
        const char32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : extra == 3 ? 0x10000 : 0;
        // E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must reach, and is refused.
        if (c < least || isSurrogate(c) || c > kReplacementLimit) return sourceIllegal;
        chars.push_back(c);
        s += extra + 1;
    }
    std::size_t units = 0;
    for (char32_t c : chars) units += c > 0xFFFF ? 2 : 1;
    // Counting units first makes the write all or nothing: 0x1F600 needs two, so room for one
    // writes neither half.
    if (static_cast<std::size_t>(targetEnd - *targetStart) < units) return targetExhausted;
    char16_t* t = *targetStart;
    for (char32_t c : chars) {
        if (c > 0xFFFF) {
            c -= 0x10000;
            *t++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *t++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *t++ = static_cast<char16_t>(c);
        }
    }
    *sourceStart = sourceEnd;
    *targetStart = t;
    return conversionOK;
}
