// The resource reader over the .res blobs windres compiled into this test
// (resources_test.rc) and into the test modules: finding by number, name,
// type name and language; the string tables; modules without resources;
// and blobs that lie about their sizes, refused whole and never read past.
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The length comes from SizeofResource and not from a terminator, so zero bytes inside or at the
// end of the data stay in the result. A resource that cannot be loaded gives "(none)", which
// matches no expected text.
std::string resourceText(HMODULE module, HRSRC found) {
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return data != nullptr ? std::string(data, SizeofResource(module, found)) : "(none)";
}

TEST(Resources, FindResourceFindsByNumberNameTypeNameAndLanguage) {
    struct Case {
        const char* what;
        LPCWSTR name;
        LPCWSTR type;
        std::string text;  // "" for the dialogs: found is enough
    };
    // The explicit lengths keep the trailing zero: "neutral" has 7 letters, and the resource holds
    // 8 bytes. Built from the plain literal, the string would stop at the zero and the comparison
    // would fail.
    const Case cases[] = {
        {"a dialog by number", MAKEINTRESOURCEW(100), RT_DIALOG, ""},
        {"a dialog by name, in another case", u"SETTINGS", RT_DIALOG, ""},
        {"a number as \"#300\"; neutral before English", u"#300", RT_RCDATA, std::string("neutral\0", 8)},
        {"by name", u"blob", RT_RCDATA, std::string("named blob\0", 11)},
        {"type and name by string", u"named", u"CustomType", std::string("custom\0", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        HRSRC found = FindResourceW(nullptr, c.name, c.type);
        ASSERT_NE(found, nullptr) << GetLastError();
        EXPECT_GT(SizeofResource(nullptr, found), 0u);
        if (!c.text.empty()) {
            EXPECT_EQ(resourceText(nullptr, found), c.text);
        }
    }
    // Number 300 exists in two languages. The search without a language above gave the neutral
    // one; naming a language must give exactly that entry.
    HRSRC english = FindResourceExW(nullptr, RT_RCDATA, MAKEINTRESOURCEW(300), kLanguageUsEnglish);
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(resourceText(nullptr, english), std::string("english\0", 8));
    HRSRC neutral = FindResourceExW(nullptr, RT_RCDATA, MAKEINTRESOURCEW(300), LANG_NEUTRAL);
    EXPECT_EQ(resourceText(nullptr, neutral), std::string("neutral\0", 8));
}

// The error tells how far the search got: no such type, then no such name within the type, then no
// such language for the name. Bad arguments and unknown modules have errors of their own.
TEST(Resources, MissingResourcesAndBadArgumentsGiveTheirErrors) {
    struct Case {
        const char* what;
        HMODULE module;
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    };
    // The address of this variable serves as a handle that neither the loader nor a resource
    // search ever gave out.
    int local = 0;
    // "#65836" is 65536 + 300. Cut to 16 bits it would become 300, which does exist as RT_RCDATA,
    // so the number must be refused and not wrapped.
    const Case cases[] = {
        {"a type the module lacks", nullptr, MAKEINTRESOURCEW(1), RT_MENU, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"a number the type lacks", nullptr, MAKEINTRESOURCEW(101), RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a name the type lacks", nullptr, u"Other", RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"\"#\" without a number", nullptr, u"#", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"\"#\" with letters", nullptr, u"#30a", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a number past 16 bits", nullptr, u"#65836", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"no name", nullptr, nullptr, RT_DIALOG, ERROR_INVALID_PARAMETER},
        {"no type", nullptr, MAKEINTRESOURCEW(100), nullptr, ERROR_INVALID_PARAMETER},
        {"a handle the loader does not know", reinterpret_cast<HMODULE>(&local), MAKEINTRESOURCEW(100), RT_DIALOG,
         ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    SetLastError(0);
    // Type and number both exist here, so the failure has to name the language.
    EXPECT_EQ(FindResourceExW(nullptr, RT_RCDATA, MAKEINTRESOURCEW(300), 0x0407), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
    // A handle that is not a found resource of the module.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(100), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    // Null, an address four bytes into a real entry, and an address outside the module: a handle
    // must match a found entry exactly, not merely point into the resources.
    for (HRSRC bad : {HRSRC{}, reinterpret_cast<HRSRC>(reinterpret_cast<char*>(found) + 4),
                      reinterpret_cast<HRSRC>(&local)}) {
        SetLastError(0);
        EXPECT_EQ(SizeofResource(nullptr, bad), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(LoadResource(nullptr, bad), nullptr);
    }
}

// String n lies in block n / 16 + 1 at place n % 16. So 17 is place 1 of block 2, 15 is the last
// place of block 1, and 40 would need block 3, which this program does not have.
TEST(Resources, LoadStringCopiesCutsAndPointsIntoTheTable) {
    struct Case {
        const char* what;
        UINT id;
        int size;
        // Characters copied, without the terminator.
        int result;
        std::u16string text;
        DWORD error;  // when nothing is found
    };
    const Case cases[] = {
        {"a whole string", 1, 16, 3, u"one", 0},
        {"a euro sign", 2, 16, 10, u"Price: 5 \u20AC", 0},
        {"cut, the terminator kept", 2, 4, 3, u"Pri", 0},
        {"only the terminator fits", 1, 1, 0, u"", 0},
        {"after a gap in the block", 5, 16, 4, u"five", 0},
        {"alone in its block", 17, 16, 9, u"seventeen", 0},
        {"a gap in the block", 3, 16, 0, u"", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"id 0 (never given)", 0, 16, 0, u"", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"after the block's last string", 15, 16, 0, u"", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a block that is missing", 40, 16, 0, u"", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"an id past 16 bits", 0x10001, 16, 0, u"", ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char16_t buffer[16];
        // Filled with a visible character, the buffer cannot pass for an empty string by chance;
        // the cases that find nothing must write a terminator too.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        SetLastError(0);
        EXPECT_EQ(LoadStringW(nullptr, c.id, buffer, c.size), c.result);
        EXPECT_EQ(std::u16string(buffer), c.text);
        if (c.error != 0) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // Size 0: the string's place in the module (not terminated) and its length.
    const char16_t* text = nullptr;
    // With size 0 the buffer argument is really the address of a pointer, hence the cast. The text
    // there has no terminator, so the returned 10 is the only sign of where it ends.
    EXPECT_EQ(LoadStringW(nullptr, 2, reinterpret_cast<LPWSTR>(&text), 0), 10);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, 10), u"Price: 5 \u20AC");
    const auto blob = tvr::plat::resourceBlob(nullptr);
    // The pointer has to lie inside the module's own blob, which shows that no copy was made.
    EXPECT_TRUE(reinterpret_cast<const std::uint8_t*>(text) >= blob.data() &&
                reinterpret_cast<const std::uint8_t*>(text) < blob.data() + blob.size());
    text = nullptr;
    // A gap gives length 0 and no pointer in this mode as well.
    EXPECT_EQ(LoadStringW(nullptr, 3, reinterpret_cast<LPWSTR>(&text), 0), 0);
    EXPECT_EQ(text, nullptr);
    char16_t buffer[4];
    SetLastError(0);
    // A null buffer is refused when the size is not 0, and so is a negative size, although string
    // 1 exists.
    EXPECT_EQ(LoadStringW(nullptr, 1, nullptr, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(LoadStringW(nullptr, 1, buffer, -1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Resources, TheEnumerationGivesEveryEntryWithItsHeader) {
    const auto entries = tvr::plat::resourceEntries(nullptr);
    // Two dialogs, two string blocks, three RCDATA, one custom.
    ASSERT_EQ(entries.size(), 8u);
    // Counts the neutral entries; the comparison adds 1 when it is true. Exactly one is expected,
    // the neutral version of number 300.
    int neutral = 0;
    for (const auto& e : entries) {
        EXPECT_TRUE(e.language == kLanguageUsEnglish || e.language == LANG_NEUTRAL);
        neutral += e.language == LANG_NEUTRAL;
        EXPECT_FALSE(e.data.empty());
        EXPECT_EQ(e.memoryFlags & 0x10, 0x10);  // moveable, as windres marks every resource
    }
    EXPECT_EQ(neutral, 1);
    // A ResourceName holds either a number (true, n, empty text) or a text (false, 0, text).
    // SETTINGS is a text name, while its type is the number 5, which is RT_DIALOG.
    const auto settings = std::find_if(entries.begin(), entries.end(), [](const tvr::plat::ResourceEntry& e) {
        return e.name == tvr::plat::ResourceName{false, 0, u"SETTINGS"};
    });
    ASSERT_NE(settings, entries.end());
    EXPECT_EQ(settings->type, (tvr::plat::ResourceName{true, 5, u""}));
    // The enumeration shows the stored name in capitals, while the search in the first test asked
    // for "CustomType": searching ignores case, but comparing ResourceName values here needs the
    // stored spelling.
    const auto custom = std::find_if(entries.begin(), entries.end(), [](const tvr::plat::ResourceEntry& e) {
        return e.type == tvr::plat::ResourceName{false, 0, u"CUSTOMTYPE"};
    });
    ASSERT_NE(custom, entries.end());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(custom->data.data()), custom->data.size()),
              std::string("custom\0", 7));
}

// A module with resources, and one that links it but has none of its own.
class ResourceModules : public ::testing::Test {
protected:
    // A failed assertion here skips the test body but not TearDown, so either handle may still be
    // null there.
    void SetUp() override {
        dependent_ = LoadLibraryW(u"TvrResDependent.dll");
        ASSERT_NE(dependent_, nullptr) << GetLastError();
        owner_ = LoadLibraryW(u"TvrResModule.dll");
        ASSERT_NE(owner_, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (owner_ != nullptr) FreeLibrary(owner_);
        if (dependent_ != nullptr) FreeLibrary(dependent_);
    }
    HMODULE dependent_ = nullptr;
    HMODULE owner_ = nullptr;
};

TEST_F(ResourceModules, AModuleSeesItsOwnResourcesAndNotItsDependencys) {
    char16_t buffer[32];
    EXPECT_EQ(LoadStringW(owner_, 1, buffer, 32), 13);
    EXPECT_EQ(std::u16string(buffer), u"module string");
    SetLastError(0);
    // The dependent module has no resources at all, so even the type is missing. A module with
    // strings but without this block would report a missing name instead.
    EXPECT_EQ(LoadStringW(dependent_, 1, buffer, 32), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(FindResourceW(dependent_, MAKEINTRESOURCEW(1), RT_STRING), nullptr);
    EXPECT_TRUE(tvr::plat::resourceEntries(dependent_).empty());
    EXPECT_TRUE(tvr::plat::resourceBlob(dependent_).empty());
    // The main program's strings are not the module's, nor the other way round.
    EXPECT_EQ(LoadStringW(owner_, 17, buffer, 32), 0);
    // Block 1 holds the strings 0 to 15 and so the module's string 1.
    HRSRC mine = FindResourceW(owner_, MAKEINTRESOURCEW(1), RT_STRING);
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(SizeofResource(owner_, mine), 0u);
    SetLastError(0);
    // The handle is genuine but belongs to owner_; null means the main program, where it must not
    // be accepted.
    EXPECT_EQ(SizeofResource(nullptr, mine), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ResourcePrograms, AProgramWithoutResourcesDoesNotSeeThoseOfAModuleItLinks) {
    // This needs a separate process because the test program has resources of its own and cannot
    // play a program without any.
    FILE* probe = ::popen(TVR_RES_PROBE, "r");
    ASSERT_NE(probe, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, probe), nullptr);
    // pclose also waits for the probe and returns its exit status, so a probe that printed its
    // line and then failed is noticed.
    EXPECT_EQ(::pclose(probe), 0);
    // Nothing found, the type missing; the module itself was linked (42).
    EXPECT_EQ(std::string(line), "0 1813 42\n");
}

// Blobs made from this test's own, with one field made to lie.
class BadBlobs : public ::testing::Test {
protected:
    // A copy, because the tests overwrite bytes and the original belongs to the running program.
    static std::vector<std::uint8_t> ownBlob() {
        const auto blob = tvr::plat::resourceBlob(nullptr);
        return {blob.begin(), blob.end()};
    }
    // Writes the value low byte first, as the format stores it: 34 becomes 22 00 00 00 in hex. The
    // caller must leave four bytes from at onwards inside the vector.
    static void putDword(std::vector<std::uint8_t>& b, std::size_t at, DWORD v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // An empty optional means the blob was refused. The data of each entry points into b, so b has
    // to outlive the entries.
    static std::optional<std::vector<tvr::plat::ResourceEntry>> parse(const std::vector<std::uint8_t>& b,
                                                                     std::string* error) {
        return tvr::plat::parseResources(b, error);
    }
};

TEST_F(BadBlobs, SizesAndNamesThatLieAreRefusedWithAReason) {
    const auto whole = ownBlob();
    ASSERT_GT(whole.size(), 64u);
    const auto entries = parse(whole, nullptr);
    ASSERT_TRUE(entries);
    const std::size_t first = (*entries)[0].headerOffset;  // after the empty entry
    ASSERT_EQ(first, 32u);
    // Two of the four size bytes are enough for a header shorter than 64 KB. The header size is
    // stored right after the data size, at offset 4 of the entry.
    const DWORD headerSize = whole[first + 4] | (whole[first + 5] << 8);
    struct Case {
        const char* what;
        std::size_t at;
        DWORD value;
        const char* reason;
    };
    // Each size is chosen to break one rule. In a blob of 1000 bytes with its first entry at 32
    // and a header of 32, 936 bytes remain, so 937 is the smallest data size that lies. 16 and 0
    // are multiples of 4 but too small for a header, while 34 is large enough but not a multiple
    // of 4.
    const Case cases[] = {
        {"data past the end", first, 0x7FFFFFF0, "data runs past"},
        {"data one byte past the end", first, DWORD(whole.size() - first - headerSize + 1), "data runs past"},
        {"a header past the end", first + 4, 0x7FFFFFF0, "header runs past"},
        {"a header smaller than a header", first + 4, 16, "smaller than a header"},
        {"a header size of zero", first + 4, 0, "smaller than a header"},
        {"a header size not of whole DWORDs", first + 4, 34, "multiple of 4"},
        {"a name without its terminator", first + 8, 0x00410041, "runs past its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = whole;
        putDword(bytes, c.at, c.value);
        // The DWORD written above makes just two letters, 00 41 00 41 read from the high byte
        // down. A zero further on in the header would still end the name, so the rest is
        // overwritten as well.
        if (std::string(c.what) == "a name without its terminator") {
            // The whole header after its sizes made letters: no terminator anywhere.
            for (std::size_t i = first + 8; i < first + headerSize; i += 2) bytes[i] = 'A', bytes[i + 1] = 0;
        }
        std::string error;
        EXPECT_FALSE(parse(bytes, &error));
        // Matching the reason makes sure the intended check refused the blob and not another one
        // that happened to fail first.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST_F(BadBlobs, EveryCutOfABlobIsReadWithinItsBytes) {
    const auto whole = ownBlob();
    const auto all = parse(whole, nullptr);
    ASSERT_TRUE(all);
    // Tries each length from 0 to one byte short of the whole, so cuts fall inside sizes, names,
    // data and padding alike.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // Exactly as long as the cut: ASan sees any read past it.
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        std::string error;
        const auto entries = parse(cut, &error);
        // A cut exactly where an entry begins leaves whole entries only and must be accepted. At
        // 32 just the empty leading entry remains, which is a valid blob without resources. Other
        // cuts may be accepted or refused, but a refusal must give a reason.
        const bool atEntry = n == 32 || std::any_of(all->begin(), all->end(), [n](const auto& e) {
                                 return e.headerOffset == n;
                             });
        if (atEntry) {
            EXPECT_TRUE(entries) << n << ": " << error;
        }
        if (!entries) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        // A cut that walks holds whole entries only: those before it, the
        // last of them cut at most by its padding.
        ASSERT_LE(entries->size(), all->size());
        // The entries that were read must be the first ones of the full list, with the same places
        // and data sizes; a shortened data size would mean a cut entry was passed off as whole.
        for (std::size_t i = 0; i < entries->size(); ++i) {
            EXPECT_EQ((*entries)[i].headerOffset, (*all)[i].headerOffset);
            EXPECT_EQ((*entries)[i].data.size(), (*all)[i].data.size());
        }
        if (!entries->empty()) {
            const auto& last = entries->back();
            EXPECT_LE(last.data.data() + last.data.size(), cut.data() + n);
        }
    }
}

TEST(StringBlocks, LengthsThatRunPastTheBlockAreRefusedAnd64KTextsRead) {
    // Entry 0 of 65535 characters, then 15 empty ones.
    std::vector<std::uint8_t> block{0xFF, 0xFF};
    // The block has a 2-byte length and 65535 characters of 2 bytes, 131072 bytes in all. The loop
    // below clears the high bytes, which start at index 3, and 15 zero lengths of 2 bytes complete
    // the 16 entries.
    block.resize(2 + 2 * 65535, 'x');
    for (std::size_t i = 3; i < block.size(); i += 2) block[i] = 0;
    block.resize(block.size() + 2 * 15, 0);
    const auto strings = tvr::plat::parseStringBlock(block);
    ASSERT_TRUE(strings);
    EXPECT_EQ((*strings)[0].size(), 65535u);
    EXPECT_EQ((*strings)[0][65534], u'x');
    // This leaves 131070 bytes while the length still claims 65535 characters, which need 131072
    // with the length itself.
    block.resize(block.size() - 2 * 15 - 2);  // the text one character short, no other entries
    EXPECT_FALSE(tvr::plat::parseStringBlock(block));
    // An empty block has no room even for the first length.
    EXPECT_FALSE(tvr::plat::parseStringBlock({}));
}

}  // namespace
