// File searches with wildcards over the device file system.
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/find_file.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tvr::plat::testing::ScopedDeviceRoot;

// Fills \Scripts with four files of five bytes and one directory, sub.cfg, whose name matches the
// same patterns as the files.
class FindFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(tvr::plat::toHostPath(u"\\Scripts\\sub.cfg"));
        // The names are not in sorted order, so sorted results can't simply come from the order of
        // creation. Building the wide string from single chars works because the names are plain
        // ASCII.
        for (const char* name : {"b.cfg", "a.CFG", "c.txt", "ab.cfg.bak"})
            std::ofstream(tvr::plat::toHostPath(u"\\Scripts\\" + std::u16string(name, name + std::strlen(name)))) << "12345";
    }
    // FindFirstFileW already delivers the first match, hence the do loop, and a failed search
    // gives an empty list. The last error is read before FindClose, which could change it.
    static std::vector<std::u16string> names(const char16_t* pattern) {
        std::vector<std::u16string> out;
        WIN32_FIND_DATAW d{};
        HANDLE h = FindFirstFileW(pattern, &d);
        if (h == INVALID_HANDLE_VALUE) return out;
        do out.emplace_back(d.cFileName);
        while (FindNextFileW(h, &d));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return out;
    }
    ScopedDeviceRoot root_;
};

TEST_F(FindFileTest, WildcardsMatchWithoutCaseInNameOrder) {
    EXPECT_EQ(names(u"\\Scripts\\*.cfg"), (std::vector<std::u16string>{u"a.CFG", u"b.cfg", u"sub.cfg"}));
    // "?" takes exactly one character, so sub.cfg and ab.cfg.bak drop out: their first dot comes
    // later.
    EXPECT_EQ(names(u"\\scripts\\?.*"), (std::vector<std::u16string>{u"a.CFG", u"b.cfg", u"c.txt"}));
    EXPECT_EQ(names(u"\\Scripts\\*b*"), (std::vector<std::u16string>{u"ab.cfg.bak", u"b.cfg", u"sub.cfg"}));
    WIN32_FIND_DATAW d{};
    HANDLE h = FindFirstFileW(u"\\Scripts\\c.txt", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.nFileSizeLow, 5u);
    EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    FindClose(h);
}

TEST_F(FindFileTest, FailuresSayWhy) {
    WIN32_FIND_DATAW d{};
    // The folder exists and nothing in it matches, which is reported differently from a missing
    // folder below.
    EXPECT_EQ(FindFirstFileW(u"\\Scripts\\*.none", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"\\Missing\\*", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(FindNextFileW(reinterpret_cast<HANDLE>(0x1234), &d));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(reinterpret_cast<HANDLE>(0x1234)));
}

// A star may match nothing, as in "a*b" with "ab", while "?" needs a character. The dot in "*.*"
// is an ordinary character here, so "a" does not match. In "aXbYbc" the second star has to run
// over a further "b" to reach the "c".
TEST(Wildcard, MatchesStarsAndQuestionMarks) {
    struct Case {
        const char16_t* pattern;
        const char16_t* name;
        bool match;
    } cases[] = {
        {u"*", u"", true},        {u"*.*", u"a", false},     {u"a*b*c", u"aXbYbc", true}, {u"a*b", u"ab", true},
        {u"a?c", u"abc", true},   {u"a?c", u"ac", false},    {u"**x", u"yyx", true},      {u"A.TXT", u"a.txt", true},
        {u"*a", u"bbb", false},
    };
    for (const Case& c : cases) EXPECT_EQ(tvr::plat::matchesWildcard(c.pattern, c.name), c.match);
}

}  // namespace
