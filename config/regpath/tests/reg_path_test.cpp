// Registry paths and configuration values against the device registry of a
// fresh device root.
#include "RegPath.h"

#include "tvr/platform/strings.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tvr::str::toUtf8;

// Both constants must name the same key: set and stored use this one, read and write go through
// the full path below.
constexpr char16_t kKey[] = u"Software\\Travenor\\VirtualWedge";
constexpr char16_t kPathBase[] = u"HKEY_LOCAL_MACHINE\\Software\\Travenor\\VirtualWedge\\";

// Values are prepared and checked with direct registry calls, and only read and write go through
// ApplyRegPath, so a mistake there can't hide itself.
class RegPathTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the server stops while root_ still exists.
    void TearDown() override { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }

    // The size is in bytes. A failed ASSERT leaves only this helper, not the test that called it.
    static void set(const char16_t* name, DWORD type, const void* data, DWORD size, const char16_t* key = kKey) {
        HKEY opened = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(opened);
    }
    static void setText(const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) {
        set(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    }
    static void setDword(const char16_t* name, DWORD value) { set(name, REG_DWORD, &value, 4); }
    // The stored value: its type and bytes (type REG_NONE when missing).
    static std::pair<DWORD, std::vector<BYTE>> stored(const char16_t* name) {
        // Twice the 4096-byte read buffer of the code under test.
        std::vector<BYTE> data(8192);
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, name, RRF_RT_ANY, &type, data.data(), &size) != ERROR_SUCCESS)
            return {REG_NONE, {}};
        data.resize(size);
        return {type, data};
    }
    // The bytes as the registry holds them, terminator included: "7" gives four bytes, 37 00 00
    // 00.
    static std::vector<BYTE> textBytes(const std::u16string& text) {
        std::vector<BYTE> bytes((text.size() + 1) * 2);
        std::memcpy(bytes.data(), text.c_str(), bytes.size());
        return bytes;
    }
    static std::pair<bool, std::string> read(const std::u16string& path) {
        // Starts non-empty, so the empty text expected on failure shows that ApplyRegPath clears
        // the result.
        std::u16string result = u"left";
        const bool done = ApplyRegPath({RegPathRequest::Mode::Read, path, {}}, result);
        return {done, toUtf8(result)};
    }
    static bool write(const std::u16string& path, ConfigValue value) {
        std::u16string result;
        return ApplyRegPath({RegPathRequest::Mode::Write, path, std::move(value)}, result);
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
};

TEST_F(RegPathTest, ReadsTableOfPaths) {
    setDword(u"CodePage", 1252);
    setText(u"Prefix", u"ab");
    setText(u"Expand", u"%x%", REG_EXPAND_SZ);
    // The literal's own NUL ends the list, so the data are a, NUL, b, NUL, NUL. Reading drops the
    // two at the end and turns the one between into a space: "a b".
    const char16_t multi[] = u"a\0b\0";  // two strings and the list's end
    set(u"Lines", REG_MULTI_SZ, multi, sizeof multi);
    const BYTE binary[] = {1, 2};
    set(u"Blob", REG_BINARY, binary, 2);
    // The read buffer holds 4096 bytes: a text of 2047 characters with its
    // terminator fits, one of 2500 does not and is not found.
    const std::u16string full(2047, u'f');
    setText(u"Full", full.c_str());
    setText(u"Huge", std::u16string(2500, u'h').c_str());

    const std::u16string base = kPathBase;
    // The path with a NUL takes the longer way through ApplyRegPath. The query sees only
    // "CodePage" and succeeds, but the walk then compares all ten units of the name and finds no
    // match.
    struct Case {
        std::u16string path;
        bool done;
        std::string text;
    } cases[] = {
        {base + u"CodePage", true, "1252"},
        {base + u"codepage", true, "1252"},  // value names ignore case
        {u"hkey_local_machine\\Software\\Travenor\\VirtualWedge\\CodePage", false, ""},  // roots do not
        {u"HKEY_LOCAL_MACHINE\\software\\travenor\\virtualwedge\\CodePage", true, "1252"},
        {base + u"Prefix", true, "ab"},
        {base + u"Expand", true, "%x%"},
        {base + u"Lines", true, "a b"},
        {base + u"Blob", false, ""},  // neither string nor DWORD
        {base + u"Missing", false, ""},
        {base + u"Full", true, std::string(2047, 'f')},
        {base + u"Huge", false, ""},
        {base + std::u16string(u"CodePage\0x", 10), false, ""},  // a NUL in the name names no value
        {u"HKEY_LOCAL_MACHINE", false, ""},  // no "\": no value named
        {u"", false, ""},
        {u"\\CodePage", false, ""},
        {u"HKEY_USERS\\x\\y", false, ""},
        {u"HKEY_LOCAL_MACHINE\\Software\\Nowhere\\CodePage", false, ""},
    };
    for (const Case& c : cases) {
        const auto [done, text] = read(c.path);
        EXPECT_EQ(done, c.done) << toUtf8(c.path);
        EXPECT_EQ(text, c.text) << toUtf8(c.path);
    }
}

// Each row has a value name of its own, so no row sees what another one stored.
TEST_F(RegPathTest, WritesKeepTheStoredKind) {
    const std::u16string base = kPathBase;
    struct Case {
        const char16_t* name;
        bool dword;          // the existing value is a DWORD 10, else the text "old"
        ConfigValue value;
        bool done;
        DWORD type;          // what is stored afterwards
        std::vector<BYTE> bytes;
    };
    const DWORD seven = 7;
    // The number's bytes as they lie in memory, the same form in which stored returns them.
    const std::vector<BYTE> sevenBytes(reinterpret_cast<const BYTE*>(&seven), reinterpret_cast<const BYTE*>(&seven) + 4);
    const DWORD ten = 10;
    const std::vector<BYTE> tenBytes(reinterpret_cast<const BYTE*>(&ten), reinterpret_cast<const BYTE*>(&ten) + 4);
    // B turns -5 into 2^32 - 5 = 4294967291, as the text form is unsigned. F has a value of
    // neither kind, whose empty text is stored as a lone terminator of two bytes.
    const Case cases[] = {
        {u"A", false, ConfigValue(DWORD{7}), true, REG_SZ, textBytes(u"7")},
        {u"B", false, ConfigValue(static_cast<DWORD>(-5)), true, REG_SZ, textBytes(u"4294967291")},
        {u"C", false, ConfigValue(u"new"), true, REG_SZ, textBytes(u"new")},
        {u"D", true, ConfigValue(DWORD{7}), true, REG_DWORD, sevenBytes},
        {u"E", true, ConfigValue(u"7"), false, REG_DWORD, tenBytes},  // a text never replaces a DWORD
        {u"F", false, ConfigValue(), true, REG_SZ, textBytes(u"")},
    };
    for (const Case& c : cases) {
        if (c.dword) setDword(c.name, 10);
        else setText(c.name, u"old");
        EXPECT_EQ(write(base + c.name, c.value), c.done) << toUtf8(c.name);
        const auto [type, bytes] = stored(c.name);
        EXPECT_EQ(type, c.type) << toUtf8(c.name);
        // For row E this shows that the refused write left the old 10 in place.
        EXPECT_EQ(bytes, c.bytes) << toUtf8(c.name);
    }
}

// Only a DWORD keeps its type; binary data give way to REG_SZ.
TEST_F(RegPathTest, BinaryValueIsRewrittenAsText) {
    const BYTE binary[] = {1, 2};
    set(u"Blob", REG_BINARY, binary, 2);
    EXPECT_TRUE(write(std::u16string(kPathBase) + u"Blob", ConfigValue(u"x")));
    EXPECT_EQ(stored(u"Blob"), std::make_pair(REG_SZ, textBytes(u"x")));
}

// Covers a missing value in a key that may not exist yet, and a key that is missing altogether.
TEST_F(RegPathTest, WriteCreatesNothing) {
    EXPECT_FALSE(write(std::u16string(kPathBase) + u"Missing", ConfigValue(u"x")));
    EXPECT_EQ(stored(u"Missing").first, REG_NONE);
    EXPECT_FALSE(write(u"HKEY_LOCAL_MACHINE\\Software\\Nowhere\\Value", ConfigValue(u"x")));
    HKEY key = nullptr;
    // Not even the key may appear: ApplyRegPath opens it with create set to false.
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", 0, KEY_READ, &key), ERROR_SUCCESS);
}

// The unwanted large value is stored first, so that a search in order would meet it before the
// wanted ones.
TEST_F(RegPathTest, LargeValueBeforeTheWantedOneDoesNotHideIt) {
    setText(u"Big", std::u16string(2500, u'x'));  // 5002 bytes, more than the read buffer
    setDword(u"BigFirst", 3);
    setText(u"Wanted", u"found");
    setDword(u"Number", 42);
    const std::u16string base = kPathBase;
    EXPECT_EQ(read(base + u"Wanted"), std::make_pair(true, std::string("found")));
    EXPECT_EQ(read(base + u"Number"), std::make_pair(true, std::string("42")));
    // The large value itself does not fit the buffer and is not found.
    EXPECT_FALSE(read(base + u"Big").first);
}

// A root alone has an empty subkey and opens the root itself. Asking for creation doesn't help a
// root that is unknown, as "HKLM" and the empty name are, nor HKEY_USERS.
TEST_F(RegPathTest, OpenRegPathKeyRootsAndCreation) {
    struct Case {
        const char16_t* path;
        bool create;
        bool opens;
    } cases[] = {
        {u"HKEY_LOCAL_MACHINE", false, true},
        {u"HKEY_CURRENT_USER\\Made\\Here", true, true},
        {u"HKEY_CLASSES_ROOT\\CLSID", true, true},
        {u"HKEY_LOCAL_MACHINE\\Not\\There", false, false},
        {u"HKEY_USERS\\Default", true, false},
        {u"HKLM\\Software", true, false},
        {u"\\Software", true, false},
        {u"", false, false},
    };
    for (const Case& c : cases) {
        const HKEY key = OpenRegPathKey(c.path, c.create, KEY_ALL_ACCESS);
        EXPECT_EQ(key != nullptr, c.opens) << toUtf8(c.path);
        // The key belongs to the caller, also when the path named just a root.
        if (key != nullptr) RegCloseKey(key);
    }
}

// Three causes of -1 appear in the table: an odd length ("abc"), an empty text, and a character
// that is no digit, such as the "x" of "0x" or a space.
TEST(HexText, ConvertsBothWays) {
    struct Case {
        const char16_t* text;
        int count;
        std::vector<BYTE> bytes;
    } cases[] = {
        {u"00ff", 2, {0x00, 0xFF}}, {u"0a1B", 2, {0x0A, 0x1B}}, {u"0G", -1, {}},  {u"abc", -1, {}},
        {u"", -1, {}},              {u" 0", -1, {}},            {u"0x", -1, {}},
    };
    for (const Case& c : cases) {
        BYTE buffer[8] = {};
        const int n = HexTextToBytes(c.text, buffer, sizeof buffer);
        EXPECT_EQ(n, c.count) << toUtf8(c.text);
        // Rows that expect -1 have no bytes to compare.
        if (n > 0) {
            EXPECT_EQ(std::vector<BYTE>(buffer, buffer + n), c.bytes);
        }
    }
    BYTE small[1];
    // Four digits need two bytes. The size is checked before anything is written, so the array can
    // stay uninitialized.
    EXPECT_EQ(HexTextToBytes(u"0011", small, 1), -1);

    const BYTE bytes[] = {0x00, 0x0A, 0xFF, 0x7b};
    // Leading zeros stay and letters come out in upper case: 0x0A gives "0A" and 0x7b gives "7B".
    EXPECT_EQ(toUtf8(*BytesToHexText(bytes, 4)), "000AFF7B");
    EXPECT_FALSE(BytesToHexText(bytes, 0).has_value());
}

TEST(ConfigValueText, FormsByKind) {
    EXPECT_EQ(toUtf8(ConfigValue().textForm()), "");
    // Above the signed 32-bit range, so a signed format would show -5 here.
    EXPECT_EQ(toUtf8(ConfigValue(DWORD{4294967291u}).textForm()), "4294967291");
    EXPECT_EQ(toUtf8(ConfigValue(static_cast<const char16_t*>(nullptr)).textForm()), "");
    // The text form is empty for None as well, so only the kind shows that a null text still
    // counts as Text.
    EXPECT_EQ(ConfigValue(static_cast<const char16_t*>(nullptr)).kind(), ConfigValue::Kind::Text);
}

}  // namespace
