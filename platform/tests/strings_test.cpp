/*
 * Checks conversions between UTF-8, UTF-16 and Windows-1252 and the case-blind comparison, on
 * literals whose expected bytes are spelled out.
 */
#include "tvr/platform/strings.h"
#include "tvr/platform/utf8.h"

#include <gtest/gtest.h>

namespace str = tvr::str;

TEST(Utf16Conversion, RoundTripsThroughUtf8) {
    const std::u16string cases[] = {u"", u"abc", u"\u00e9t\u00e9", u"\u20ac 5", u"\U0001F600 smile"};
    for (const auto& s : cases) EXPECT_EQ(str::fromUtf8(str::toUtf8(s)), s);
    EXPECT_EQ(str::toUtf8(u"\u00e9"), "\xc3\xa9");
}

TEST(Utf16Conversion, BadInputBecomesReplacementCharacter) {
    // A lone high surrogate has no partner to form a code point with, so it comes out as U+FFFD.
    EXPECT_EQ(str::toUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
    // The literal is split because b is a hex digit and would otherwise join the escape before it.
    EXPECT_EQ(str::fromUtf8("a\xff" "b"), u"a\uFFFDb");
    EXPECT_EQ(str::fromUtf8("\xc3"), u"\uFFFD");             // truncated sequence
    EXPECT_EQ(str::fromUtf8("\xc0\x80"), u"\uFFFD\uFFFD");   // overlong NUL
}

TEST(Utf8Check, TakesWhatFromUtf8TakesWithoutAReplacement) {
    for (const char* good : {"", "abc", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"})
        EXPECT_TRUE(str::wellFormedUtf8(good)) << good;
    // Besides cut-off input, e0 80 af is an overlong slash, ed a0 80 is the surrogate U+D800, and
    // f4 90 80 80 is U+110000, one past the last code point.
    for (const char* bad : {"a\xff" "b", "\xc3", "\xc0\x80", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xe2\x82", "\x80"})
        EXPECT_FALSE(str::wellFormedUtf8(bad)) << bad;
}

TEST(Utf16Conversion, Windows1252) {
    EXPECT_EQ(str::fromCp1252("\x80\x9f\xe9"), u"\u20ac\u0178\u00e9");
    EXPECT_EQ(str::toCp1252(u"\u20ac\u0178\u00e9"), "\x80\x9f\xe9");
    EXPECT_EQ(str::toCp1252(u"\u4e2d"), "?");
    // Undefined 1252 positions survive a round trip as C1 controls.
    EXPECT_EQ(str::toCp1252(str::fromCp1252("\x81\x8d")), "\x81\x8d");
}

TEST(CaseFolding, MatchesAsciiAndLatin1) {
    EXPECT_TRUE(str::equalsIgnoreCase(u"Software\\Travenor", u"SOFTWARE\\travenor"));
    EXPECT_TRUE(str::equalsIgnoreCase(u"\u00c9t\u00e9", u"\u00e9T\u00c9"));
    EXPECT_FALSE(str::equalsIgnoreCase(u"abc", u"abd"));
    // Folded, ab is a prefix of abc, and the shorter string sorts first.
    EXPECT_LT(str::compareIgnoreCase(u"ab", u"ABC"), 0);
    EXPECT_EQ(str::toUpper(u"qdx.dll"), u"QDX.DLL");
}
