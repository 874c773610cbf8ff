// Compile and Match: the registers against glibc's POSIX engine, offsets
// in UTF-16 units, subpattern queries and patterns that must not compile.
#include "posix_oracle.h"
#include "rx_fixture.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"

namespace rxmatch::test {
namespace {

using RxgMatch = RxFixture;

// Runs each pattern through both engines. Where the reference finds no match, Match must fail as
// well and the registers are not looked at.
TEST_F(RxgMatch, RegistersAgreeWithAnIndependentPosixEngine) {
    struct Case {
        const char* pattern;
        const char* subject;
    };
    const Case cases[] = {
        {"([0-9]+)-([0-9]+)", "ab 12-345 cd"},
        {"(ab|cd)+", "xxabcdab"},
        {"^abc", "abcabc"},
        {"c$", "abcabc"},
        {"^$", ""},
        {"[[:digit:]]+", "abc123def"},
        {"[^a-c]+", "abcxyzabc"},
        {"[a-c]{2,3}", "xaaaab"},
        {"a{3}", "aaaa"},
        {"(a|b)*c", "ababcab"},
        {"x(y)?z", "xz"},
        {"(foo|foobar)x", "foobarx"},
        {"((a)(b))c", "zabc"},
        {"[[:alpha:]]+[[:space:]]", "123 abc def"},
        {"a.c", "a-c"},
        {"(1)(2)(3)(4)(5)(6)(7)(8)(9)", "0123456789"},
        {"q", "abc"},
        {"]A0", "x]A0y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
        const auto expected = posixMatch(c.pattern, c.subject);
        ASSERT_EQ(rx_->Compile(tvr::str::fromUtf8(c.pattern).c_str()), S_OK);
        // Starts at a value no case can produce, so a call that leaves it unset is noticed below.
        DWORD groups = 99;
        ASSERT_EQ(rx_->GetNumSubpatterns(&groups), S_OK);
        const HRESULT hr = match(tvr::str::fromUtf8(c.subject));
        ASSERT_EQ(hr == S_OK, expected.has_value());
        if (!expected) continue;
        EXPECT_EQ(groups, expected->groups);
        // GetSubpattern reaches indexes below the group count, the format
        // language every register.
        for (std::size_t i = 0; i < expected->registers.size(); ++i) {
            const auto [so, eo] = expected->registers[i];
            // Index 0 is the whole match, so with N groups GetSubpattern stops at register N - 1.
            // For ([0-9]+)-([0-9]+) it covers registers 0 and 1, and register 2 is checked through
            // format alone; a pattern without groups is checked through format only.
            if (i < groups) {
                LONG start = 0, length = 0;
                ASSERT_EQ(rx_->GetSubpattern(static_cast<DWORD>(i), &start, &length), S_OK);
                // The reference counts bytes and the engine UTF-16 units. They can be compared
                // directly because the subjects in the table are ASCII; a subject beyond ASCII
                // would need its offsets converted first.
                EXPECT_EQ(start, so) << "register " << i;
                EXPECT_EQ(length, eo - so) << "register " << i;
            }
            const std::u16string subject = tvr::str::fromUtf8(c.subject);
            // A group that took no part has -1 as its start and must format as empty text, as (y)
            // does in x(y)?z on xz. Testing so first also keeps -1 out of substr.
            const std::u16string reg = so < 0 ? u"" : subject.substr(so, eo - so);
            // Builds \0 to \9. One digit is enough because posixMatch returns ten registers at
            // most; the pattern with nine groups reaches \9.
            const char16_t escape[] = {u'\\', static_cast<char16_t>(u'0' + i), 0};
            EXPECT_EQ(format(subject, escape), reg) << "register " << i;
        }
    }
}

// In UTF-16 units the first emoji takes 0 and 1, the accented letter 2, the hyphen 3 and the
// opening bracket 4. The match is two brackets around two pairs, 1 + 4 + 1 = 6 units. Counted in
// engine characters it would start at 3 and have length 4.
TEST_F(RxgMatch, OffsetsOutsideTheBasicPlaneAreCountedInUtf16Units) {
    // U+1F600 is two UTF-16 units; U+00E9 one; the engine sees one
    // character for each.
    const std::u16string subject = u"\U0001F600\u00e9-(\U0001F600\U0001F600)-x";
    ASSERT_EQ(rx_->Compile(u"\\((.+)\\)"), S_OK);
    ASSERT_EQ(match(subject), S_OK);
    LONG start = 0, length = 0;
    ASSERT_EQ(rx_->GetSubpattern(0, &start, &length), S_OK);
    EXPECT_EQ(start, 4);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(format(subject, u"\\1"), u"\U0001F600\U0001F600");
    EXPECT_EQ(format(subject, u"&"), u"\U0001F600\u00e9-(\U0001F600\U0001F600)");

    // One character of the pattern stands for a whole pair.
    ASSERT_EQ(rx_->Compile(u"^.(.)"), S_OK);
    ASSERT_EQ(match(subject), S_OK);
    EXPECT_EQ(format(subject, u"\\1"), u"\u00e9");
    // A lone surrogate is a character of its own.
    const std::u16string lone = u"a\xD800z";
    // Still uses ^.(.) from above: a is the first character and the unpaired surrogate the
    // captured one.
    ASSERT_EQ(match(lone), S_OK);
    EXPECT_EQ(format(lone, u"\\1"), u"\xD800");
}

// With length 4 the text is a, b, zero, c: the dot takes the zero and $ holds at the given end
// although more c's follow in memory. With length 3 the c is out of range, so nothing matches. The
// array has no terminator, so reading up to one would run past it.
TEST_F(RxgMatch, TheRangeComesFromTheLengthSoZerosAndUnterminatedTextsMatch) {
    ASSERT_EQ(rx_->Compile(u"b.c$"), S_OK);
    const char16_t text[] = {u'a', u'b', 0, u'c', u'c', u'c'};
    EXPECT_EQ(rx_->Match(text, 4), S_OK);
    EXPECT_EQ(rx_->Match(text, 3), E_FAIL);
    EXPECT_EQ(rx_->Match(nullptr, 3), E_FAIL);
}

TEST_F(RxgMatch, SubpatternIndexesAreBoundedByTheGroupCount) {
    DWORD groups = 99;
    LONG start = 0, length = 0;
    EXPECT_EQ(rx_->GetNumSubpatterns(&groups), S_OK);
    EXPECT_EQ(groups, 0u) << "before any compilation";
    // Without a compiled pattern the group count is 0, so even index 0 is out of range.
    EXPECT_EQ(rx_->GetSubpattern(0, &start, &length), E_INVALIDARG);
    EXPECT_EQ(match(u"abc"), E_FAIL);

    ASSERT_EQ(rx_->Compile(u"([0-9]+)-([0-9]+)"), S_OK);
    ASSERT_EQ(match(u"12-345"), S_OK);
    ASSERT_EQ(rx_->GetNumSubpatterns(&groups), S_OK);
    EXPECT_EQ(groups, 2u);
    EXPECT_EQ(rx_->GetSubpattern(1, &start, &length), S_OK);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 2);
    // Two groups allow indexes 0 and 1 only, although the format language can still reach register
    // 2. The largest DWORD is tried too, since it would pass a signed comparison as -1.
    EXPECT_EQ(rx_->GetSubpattern(2, &start, &length), E_INVALIDARG);
    EXPECT_EQ(rx_->GetSubpattern(0xFFFFFFFF, &start, &length), E_INVALIDARG);
}

TEST_F(RxgMatch, BadPatternsFailWithTheEnginesTextAndNeverMatch) {
    // One character beyond the accepted pattern length.
    const std::u16string huge(kMaxRxPatternLength + 1, u'a');
    const std::u16string nested = std::u16string(300, u'(') + u"a";
    const std::u16string bad[] = {u"(ab", u"a)", u"[a-", u"a{2,1}", u"*a", u"\\", u"a{99999", u"[[:nope:]]", huge, nested};
    for (const auto& pattern : bad) {
        SCOPED_TRACE(tvr::str::toUtf8(pattern.substr(0, 20)));
        EXPECT_EQ(rx_->Compile(pattern.c_str()), E_FAIL);
        char16_t message[200] = {u'#'};
        DWORD length = 0;
        EXPECT_EQ(rx_->GetLastError(message, 200, &length), S_OK);
        EXPECT_GT(length, 1u);
        // The reported length includes the terminator, so the check above for more than 1 means
        // that there is some text.
        EXPECT_EQ(std::u16string(message).size() + 1, length);
        // A failed Compile leaves nothing to match with: Match fails and the group count is back
        // at 0.
        EXPECT_EQ(match(u"aaa"), E_FAIL);
        DWORD groups = 99;
        EXPECT_EQ(rx_->GetNumSubpatterns(&groups), S_OK);
        EXPECT_EQ(groups, 0u);
    }
    // A message too long for the buffer is not copied; its length is told.
    char16_t small[4] = {u'#', u'#', u'#', u'#'};
    DWORD length = 0;
    EXPECT_EQ(rx_->GetLastError(small, 4, &length), S_OK);
    EXPECT_GT(length, 4u);
    // Only a terminator is written, so the caller sees an empty string and the second unit keeps
    // its mark.
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[1], u'#');

    // Earlier failures do not stick: the next good pattern compiles and matches on the same
    // object.
    EXPECT_EQ(rx_->Compile(u"ok"), S_OK);
    EXPECT_EQ(rx_->GetLastError(small, 4, &length), S_OK);
    EXPECT_EQ(match(u"is ok"), S_OK);
}

TEST_F(RxgMatch, APatternWithRunawayBacktrackingEndsWithoutHanging) {
    // The subject has no c, so a backtracking matcher could try a huge number of ways to divide
    // the a's among the nested stars before giving up.
    ASSERT_EQ(rx_->Compile(u"(a*)*(b|a*)*c"), S_OK);
    const std::u16string subject(2000, u'a');
    // Either answer is acceptable; the engine's state limit ends the work.
    const HRESULT hr = match(subject);
    EXPECT_TRUE(hr == S_OK || hr == E_FAIL);
}

TEST_F(RxgMatch, CompilingAndReleasingWriteTheirDebugOutput) {
    // Must exist before the first Compile and outlive the Release, as text from both is looked
    // for.
    tvr::plat::DebugCapture capture;
    ASSERT_EQ(rx_->Compile(u"a"), S_OK);
    ASSERT_EQ(rx_->Compile(u"b"), S_OK);
    ASSERT_EQ(match(u"b"), S_OK);
    rx_->Release();
    // TearDown releases a pointer that is not null, so it is cleared here to avoid a second
    // Release.
    rx_ = nullptr;
    const std::string text = tvr::str::toUtf8(capture.text());
    EXPECT_NE(text.find("regex created @ "), std::string::npos);
    EXPECT_NE(text.find("regex deleted @ "), std::string::npos);
    EXPECT_NE(text.find("Match status: 0, &Regex_t: "), std::string::npos);
    EXPECT_NE(text.find("~CRxg\n"), std::string::npos);
}

}  // namespace
}  // namespace rxmatch::test
