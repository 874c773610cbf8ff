// Code-page conversion: the pages, the glyph characters of control bytes,
// invalid bytes, buffer sizes and the list of pages.
#include "tvr/platform/codepage.h"
#include "tvr/platform/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Passes the length, so a zero inside the bytes is converted like the rest and no terminator is
// added. A failed call returns 0 and comes back as an empty string.
std::u16string toWide(UINT page, DWORD flags, const std::string& bytes) {
    char16_t out[64] = {};
    const int n = MultiByteToWideChar(page, flags, bytes.data(), static_cast<int>(bytes.size()), out, 64);
    return std::u16string(out, static_cast<std::size_t>(n < 0 ? 0 : n));
}

TEST(CodePage, ConvertsThePagesBytes) {
    // Pages 1252 and 437 map single bytes, 65001 is UTF-8, and in 932 the lead byte 0x82 and 0xA0
    // together make one character.
    EXPECT_EQ(toWide(1252, MB_PRECOMPOSED, "A\x80\xE9"), u"A\u20AC\u00E9");
    EXPECT_EQ(toWide(437, MB_PRECOMPOSED, "\x82"), u"\u00E9");
    EXPECT_EQ(toWide(65001, 0, "\xC3\xA9"), u"\u00E9");
    EXPECT_EQ(toWide(932, MB_PRECOMPOSED, "\x82\xA0"), u"\u3042");
    // Control bytes become glyphs only when asked; 0 stays 0.
    EXPECT_EQ(toWide(1252, MB_PRECOMPOSED, std::string("1\r\x1D\0", 4)), std::u16string(u"1\r\x1D\0", 4));
    // The length 4 keeps the final zero in the string, which would otherwise end before it.
    EXPECT_EQ(toWide(1252, MB_PRECOMPOSED | MB_USEGLYPHCHARS, std::string("1\r\x1D\0", 4)),
              std::u16string(u"1\u266A\u2194\0", 4));
}

TEST(CodePage, InvalidBytesAndBadArguments) {
    char16_t out[8];
    // 0x81 is not a character of page 1252; the cut-off lead byte of 932.
    EXPECT_EQ(MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, "a\x81", 2, out, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "\x82", 1, out, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // Without MB_ERR_INVALID_CHARS the bad byte does not fail the call but turns into U+FFFD.
    EXPECT_EQ(toWide(1252, 0, "a\x81"), u"a\uFFFD");
    EXPECT_EQ(MultiByteToWideChar(4242, 0, "a", 1, out, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The two flags exclude each other, so this fails over the flags before any question of the
    // bytes.
    EXPECT_EQ(MultiByteToWideChar(1252, MB_PRECOMPOSED | MB_COMPOSITE, "a", 1, out, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abcdefghij", 10, out, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // A size of 0 only asks for the length needed, so the buffer may be null.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abcdefghij", 10, nullptr, 0), 10);
    // A length of -1 reads up to the terminator and counts it: 3 + 1 = 4.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, out, 8), 4);
}

TEST(CodePage, BackToBytes) {
    char out[16] = {};
    // Starts as TRUE, so the FALSE checked below must come from the call.
    BOOL used = TRUE;
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u20AC\u00E9x", 3, out, 16, nullptr, &used), 3);
    EXPECT_EQ(std::string(out, 3), "\x80\xE9x");
    EXPECT_FALSE(used);
    // Page 1252 has no U+3042, so the default character stands in for it and used reports that.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a\u3042", 2, out, 16, nullptr, &used), 2);
    EXPECT_EQ(std::string(out, 2), "a?");
    EXPECT_TRUE(used);
}

// The callback takes no context argument, so the names are gathered here; a test clears the list
// before it enumerates.
std::vector<std::u16string> listed;
BOOL collect(LPWSTR page) {
    listed.emplace_back(page);
    return TRUE;
}

TEST(CodePage, ListsItsPages) {
    listed.clear();
    ASSERT_TRUE(EnumSystemCodePagesW(collect, CP_INSTALLED));
    EXPECT_NE(std::find(listed.begin(), listed.end(), u"1252"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), u"65001"), listed.end());
    EXPECT_FALSE(EnumSystemCodePagesW(nullptr, CP_INSTALLED));
    EXPECT_TRUE(IsValidCodePage(1252));
    EXPECT_FALSE(IsValidCodePage(4242));
}

}  // namespace
