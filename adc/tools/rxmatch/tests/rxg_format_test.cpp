// The output language of FormatOutputString and its bounded buffer.
#include "rx_fixture.h"

namespace rxmatch::test {
namespace {

using RxgFormat = RxFixture;

// expected is a view with its own length so that a row can hold an embedded zero, as the bare \x
// row does.
struct FormatCase {
    const char16_t* pattern;
    const char16_t* subject;
    const char16_t* output;
    std::u16string_view expected;
};

// Each row compiles, matches and then formats, since the text is built from the registers of the
// last match. \x takes at most four hex digits: \x00414 gives U+0041 and a plain 4. & yields the
// subject from its start to the end of the match, so b+ on aabbc gives aabb and not bb.
TEST_F(RxgFormat, OutputPatternsBuildTheirTextFromTheLastMatch) {
    const FormatCase cases[] = {
        {u"([0-9]+)-([0-9]+)", u"12-345", u"\\2/\\1", u"345/12"},
        {u"x", u"x", u"\\x0041\\x0042C", u"ABC"},
        {u"x", u"x", u"\\x41-", u"A-"},
        {u"x", u"x", u"\\x00414", u"A4"},
        {u"x", u"x", u"\\x414-", u"\u0414-"},
        {u"x", u"x", u"\\x4g", u"\x04g"},
        {u"x", u"x", u"[\\x]", std::u16string_view(u"[\0]", 3)},
        {u"b+", u"aabbc", u"[&]", u"[aabb]"},
        {u"b+", u"aabbc", u"\\0|\\&|\\\\", u"bb|&|\\"},
        {u"(a)|(b)", u"b", u"<\\1><\\2>", u"<><b>"},
        {u"x", u"x", u"a\\nb\\rc\\td", u"a\nb\rc\td"},
        {u"x", u"x", u"end\\", u"end"},
        {u"x", u"x", u"hex\\xAbC", u"hex\u0abc"},
        {u"x", u"x", u"", u""},
        {u"(.)(.)(.)(.)(.)(.)(.)(.)(.)", u"123456789", u"\\9\\8\\1", u"981"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::u16string(c.output).size());
        ASSERT_EQ(rx_->Compile(c.pattern), S_OK);
        ASSERT_EQ(match(c.subject), S_OK);
        EXPECT_EQ(format(c.subject, c.output), c.expected) << tvr::str::toUtf8(c.output);
    }
}

TEST_F(RxgFormat, AnOutputThatExactlyFitsSucceedsAndOneLessIsOutOfMemory) {
    ASSERT_EQ(rx_->Compile(u"([0-9]+)-([0-9]+)"), S_OK);
    ASSERT_EQ(match(u"12-345"), S_OK);
    // "345/12" is six characters; the buffer holds size + 1.
    EXPECT_EQ(format(u"12-345", u"\\2/\\1", 6), u"345/12");
    EXPECT_EQ(format(u"12-345", u"\\2/\\1", 5), u"failed");
    // With size 0 even a single character fails, while an empty output still succeeds.
    EXPECT_EQ(format(u"12-345", u"\\x41", 0), u"failed");
    EXPECT_EQ(format(u"12-345", u"", 0), u"");

    // Called directly because the fixture's helper hides the status and the buffer. The 99 and the
    // # marks show what a failed call leaves untouched.
    char16_t out[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
    DWORD length = 99;
    EXPECT_EQ(rx_->FormatOutputString(u"12-345", u"\\2/\\1", out, 5, &length), E_OUTOFMEMORY);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(out[5], u'#') << "nothing is written past the size";
}

// After a failed match both & and \1 are empty; only the literal brackets come through.
TEST_F(RxgFormat, RegistersOfAFailedMatchAppendNothing) {
    ASSERT_EQ(rx_->Compile(u"(z+)"), S_OK);
    EXPECT_EQ(match(u"abc"), E_FAIL);
    EXPECT_EQ(format(u"abc", u"[&\\1]"), u"[]");
}

}  // namespace
}  // namespace rxmatch::test
