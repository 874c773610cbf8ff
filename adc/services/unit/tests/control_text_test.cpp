// The control-character text form: the written and read forms by example,
// and every text reading back to itself.
#include "ControlText.h"

#include "tvr/platform/strings.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::string narrow(const std::u16string& s) { return tvr::str::toUtf8(s); }

TEST(ControlText, ReadFormByExample) {
    struct Case {
        std::u16string in, out;
    };
    const Case cases[] = {
        {u"\\x02", u"\x02"},       {u"\\X1b", u"\x1b"},       {u"\\xFF", u"\xFF"},
        {u"\\x", std::u16string(1, u'\0')}, {u"\\xg", std::u16string(1, u'\0') + u"g"},
        {u"\\x12345", u"\x1234" u"5"},  // four digits at most
        {u"\\a\\b\\f\\n\\r\\t\\v", u"\a\b\f\n\r\t\v"},
        {u"\\\\", u"\\"},          {u"\\q", u"q"},            {u"abc", u"abc"},
        {u"end\\", u"end\\"},      {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(UnescapeControlText(c.in), c.out) << narrow(c.in);
}

TEST(ControlText, WrittenFormByExample) {
    struct Case {
        std::u16string in, out;
    };
    const Case cases[] = {
        {u"\x02", u"\\x02"},   {u"\x11", u"\\x11"},     {u"\xFF", u"\\xFF"},   {u"\\", u"\\\\"},
        {u"\r\n\t", u"\\r\\n\\t"}, {u"\a\b\v\f", u"\\a\\b\\v\\f"}, {u"A~ ", u"A~ "},
        {u"\x20AC", u"\\x20AC"}, {std::u16string(1, u'\0'), u"\\x00"},
        // A hexadecimal digit after the escape: the escape takes four digits.
        {u"\x02" u"A", u"\\x0002A"}, {u"\x7F" u"g", u"\\x7Fg"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeControlText(c.in), c.out) << narrow(c.in);
}

TEST(ControlText, EveryTextReadsBackToItself) {
    std::mt19937 rng(64);
    // Control characters, hexadecimal digits and backslashes are the hard
    // cases; any UTF-16 unit may appear.
    const std::u16string hard = u"\\xX0123456789abcdefABCDEF\x01\x07\x0d\x1f\x7f";
    for (int round = 0; round < 20000; ++round) {
        std::u16string s(rng() % 12, u' ');
        for (auto& c : s) {
            const unsigned pick = rng() % 4;
            c = pick == 0   ? hard[rng() % hard.size()]
                : pick == 1 ? static_cast<char16_t>(rng() % 0x100)
                            : static_cast<char16_t>(rng() % 0x10000);
        }
        ASSERT_EQ(UnescapeControlText(EscapeControlText(s)), s) << narrow(EscapeControlText(s));
    }
}

}  // namespace
