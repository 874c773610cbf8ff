/*
 * Checks the device's printf-style formatting: format() builds UTF-16 text, formatNarrow() builds
 * single-byte text, and vformat() takes an argument list. Most tests are tables of finished
 * results beside the expected text, which expectAll() compares for the wide form. Plain integers
 * are also compared with the host's snprintf over many mixes of flags, width and precision. Where
 * the device differs from the host, as with the size of long, the expected text is written out.
 */
#include "tvr/platform/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>

namespace str = tvr::str;
using str::format;
using str::formatNarrow;

namespace {

struct WideCase {
    std::u16string got;
    std::u16string want;
};

struct NarrowCase {
    std::string got;
    std::string want;
};

// Compares as UTF-8 so that a failure prints readable text. The results are already formatted when
// they arrive, so the index is what identifies the failing row.
void expectAll(std::initializer_list<WideCase> cases) {
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(str::toUtf8(c.got), str::toUtf8(c.want)) << "case " << i;
        ++i;
    }
}

}  // namespace

TEST(Format, Integers) {
    // The h and hh sizes cut the value down: 70000 - 65536 is 4464, and 300 - 256 is 44. Precision
    // sets the least number of digits and width pads around them, so %6.3d turns 7 into three
    // spaces and 007. A zero with precision 0 prints no digits at all.
    expectAll({
        {format(u"%d", 42), u"42"},
        {format(u"%i", -7), u"-7"},
        {format(u"%d", INT_MIN), u"-2147483648"},
        {format(u"%u", 0xFFFFFFFFu), u"4294967295"},
        {format(u"%5d|%-5d|%05d", 42, 42, -42), u"   42|42   |-0042"},
        {format(u"%+d % d %+d", 5, 5, -5), u"+5  5 -5"},
        {format(u"%.3d|%6.3d|%-6.3d|", 7, 7, 7), u"007|   007|007   |"},
        {format(u"%.0d|%.0x", 0, 0), u"|"},
        {format(u"%05.2d", 3), u"   03"},  // precision cancels the 0 flag
        {format(u"%hd %hu %hhd %hhu", 70000, 70000, 300, 300), u"4464 4464 44 44"},
        {format(u"%lld %I64u", -5000000000LL, 18446744073709551615ULL), u"-5000000000 18446744073709551615"},
        {format(u"%zu", std::size_t{123456789}), u"123456789"},
        {format(u"%*d|%-*d|%.*d", 4, 1, 4, 2, 3, 3), u"   1|2   |003"},
        {format(u"%*d", -3, 1), u"1  "},  // negative width means left-justified
        {format(u"%.*d", -1, 5), u"5"},   // negative precision means none
    });
}

TEST(Format, LongIsThirtyTwoBitsAsOnTheDevice) {
    // The arguments are 32-bit types because a host's long may have 64 bits, while the formatter
    // takes 32 for the l size.
    const std::uint32_t dw = 0xC104001Bu;
    const std::int32_t lg = -1;
    expectAll({
        {format(u"%lu %lx %lX %ld", dw, dw, dw, lg), u"3238264859 c104001b C104001B -1"},
        {format(u"%08lX", std::uint32_t{0x1B}), u"0000001B"},
    });
}

TEST(Format, HexOctalAndPointers) {
    // The # prefix counts towards the width: %#010x gives 0x and eight digits. Zero gets no 0x,
    // and in %#.3o the precision already supplies the leading 0, so none is added. %p pads to the
    // full size of a pointer, 16 or 8 digits.
    expectAll({
        {format(u"%x %X %08X %8x", 0xBEEFu, 0xBEEFu, 0xC104001Bu, 0xABu), u"beef BEEF C104001B       ab"},
        {format(u"%#x %#X %#x", 255u, 255u, 0u), u"0xff 0XFF 0"},
        {format(u"%#010x", 255u), u"0x000000ff"},
        {format(u"%o %#o %#o %#.3o", 8u, 8u, 0u, 8u), u"10 010 0 010"},
        {format(u"%p", reinterpret_cast<void*>(0x1234)),
         sizeof(void*) == 8 ? u"0000000000001234" : u"00001234"},
    });
}

TEST(Format, StringsAndCharacters) {
    const char16_t* wide = u"\u00e9t\u00e9 \u20ac \u4e2d";
    // These are Windows-1252 bytes: 0xE9 becomes U+00E9 and 0x80 becomes the euro sign U+20AC, so
    // widening a byte by its value alone would get the second one wrong.
    const char* narrow1252 = "caf\xe9 \x80";
    // In wide formats too, %s takes a narrow string, while %ls and %S take a wide one. Precision
    // cuts the text before width pads it, so %-*.*s with 6 and 3 leaves "abc" and three spaces.
    expectAll({
        {format(u"%ls|%S", wide, wide), u"\u00e9t\u00e9 \u20ac \u4e2d|\u00e9t\u00e9 \u20ac \u4e2d"},
        {format(u"%s", narrow1252), u"caf\u00e9 \u20ac"},
        {format(u"[%6s][%-6s][%.2s][%6.2ls]", "ab", "ab", "abc", u"xyz"), u"[    ab][ab    ][ab][    xy]"},
        {format(u"%-*.*s|", 6, 3, "abcdef"), u"abc   |"},
        {format(u"%s %ls %S", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr),
                static_cast<const char16_t*>(nullptr)),
         u"(null) (null) (null)"},
        {format(u"%c%c%lc%C", 'A', 0xE9, u'\u20ac', u'\u4e2d'), u"A\u00e9\u20ac\u4e2d"},
        {format(u"%3c|%-3c|", 'x', 'y'), u"  x|y  |"},
        {format(u"100%% %s", "done"), u"100% done"},
    });
}

TEST(Format, OddFormatsAreHarmless) {
    // What can't be read as a conversion is copied to the output as it stands. It must not use up
    // an argument, or the %d after it would print the wrong one.
    expectAll({
        {format(u"abc%"), u"abc%"},
        {format(u"abc%-08"), u"abc%-08"},
        {format(u"%l"), u"%l"},
        {format(u"%q %d", 5), u"%q 5"},   // unknown conversion takes no argument
        {format(u"%n%d", 3), u"%n3"},     // never writes through an argument
        {format(u"%5.2F %R", 1), u"%5.2F %R"},
        {format(u""), u""},
    });
    EXPECT_EQ(format(nullptr), u"");
    // A huge width is capped instead of exhausting memory or overflowing.
    const std::u16string wide = format(u"%99999999999999999999d", 1);
    EXPECT_LE(wide.size(), 5000u);
    // The padding is cut short but the value behind it survives.
    EXPECT_EQ(wide.back(), u'1');
    EXPECT_LE(format(u"%*d", INT_MAX, 1).size(), 5000u);
    // A negative width means left-justified with its absolute value, and INT_MIN has none that
    // fits an int.
    EXPECT_LE(format(u"%*d", INT_MIN, 1).size(), 5000u);
    // Precision is only an upper limit for a string, so the two characters of "ab" are all there
    // is to print.
    EXPECT_LE(format(u"%.*s", INT_MAX, "ab").size(), 2u);
}

TEST(Format, NarrowOutput) {
    // Wide arguments are turned into Windows-1252 bytes: the euro sign becomes 0x80, and U+4E2D,
    // which has no byte there, becomes "?".
    const NarrowCase cases[] = {
        {formatNarrow("%d-%05u-%x", -3, 12u, 0xABu), "-3-00012-ab"},
        {formatNarrow("%s|%ls", "caf\xe9", u"\u00e9\u20ac\u4e2d"), "caf\xe9|\xe9\x80?"},
        {formatNarrow("%S %lc", u"w", u'\u00fc'), "w \xfc"},
        {formatNarrow("%s", static_cast<const char*>(nullptr)), "(null)"},
        {formatNarrow("50%"), "50%"},
        {formatNarrow("%z"), "%z"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Where the device's printf and C's agree (int-sized integers), the host's
// snprintf is the reference for every mix of flags, width and precision.
TEST(Format, IntegersAgreeWithTheHostPrintf) {
    const char* flags[] = {"", "-", "0", "+", " ", "#", "-+", "0#", "+0", "- "};
    const char* widths[] = {"", "1", "8"};
    const char* precisions[] = {"", ".0", ".3", ".12"};
    const char conversions[] = {'d', 'i', 'u', 'x', 'X', 'o'};
    const int values[] = {0, 1, -1, 42, 0x7B, INT_MIN, INT_MAX};
    int checked = 0;
    for (const char* f : flags)
        for (const char* w : widths)
            for (const char* p : precisions)
                for (char c : conversions) {
                    // C leaves # undefined for d and i, so the host's result would be no
                    // reference.
                    if ((c == 'd' || c == 'i') && std::string(f).find('#') != std::string::npos) continue;
                    const std::string fmt = std::string("%") + f + w + p + c;
                    for (int v : values) {
                        char want[64];
                        std::snprintf(want, sizeof want, fmt.c_str(), v);
                        // The same int goes to the unsigned conversions as well, so -1 is printed
                        // by %x as ffffffff on both sides.
                        ASSERT_EQ(formatNarrow(fmt.c_str(), v), want) << fmt << " " << v;
                        ASSERT_EQ(str::toUtf8(format(str::fromUtf8(fmt).c_str(), v)), want) << fmt << " " << v;
                        ++checked;
                    }
                }
    // Guards against loops that skip nearly everything: 10 flags, 3 widths, 4 precisions, 6
    // conversions and 7 values make 5040 checks, less 336 skipped for #.
    EXPECT_GT(checked, 1000);
}

namespace {
// Formats twice from one va_list without restarting it. Had the first call used up the caller's
// list, the second would read beyond the arguments and the texts would differ.
std::u16string viaVformat(const char16_t* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    std::u16string first = str::vformat(fmt, args);
    // vformat leaves the caller's list untouched, so it can be used again.
    std::u16string second = str::vformat(fmt, args);
    va_end(args);
    EXPECT_EQ(first, second);
    return first;
}
}  // namespace

TEST(Format, VformatKeepsTheCallersList) { EXPECT_EQ(viaVformat(u"%s=%d", "n", 9), u"n=9"); }
