// The registry API against a real server: keys, values of every type, the
// size protocol, enumeration, error answers, deletion and fault injection.
#include "registry_test_support.h"
#include "server_test_support.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/testing/registry_faults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

using namespace tvr::plat;
using namespace tvr::plat::test;

namespace {

// Gives each test an open key, Software\Travenor\Test under HKEY_LOCAL_MACHINE, to work below. The
// base class comes first in SetUp() and last in TearDown(), so that key_ is created and closed
// while the base's setup is in place.
class RegistryApiTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        key_ = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Test");
        ASSERT_NE(key_, nullptr);
    }
    void TearDown() override {
        RegCloseKey(key_);
        ServerTest::TearDown();
    }
    HKEY key_ = nullptr;
};

TEST_F(RegistryApiTest, CreateReportsDispositionAndOpenIgnoresCase) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    // The leading backslash here and the trailing one in the second call are ignored, as is the
    // case, so both paths name the same key and the second call reports it as existing.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Software\\Travenor\\MixedCase\\Deep", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\TRAVENOR\\mixedcase\\deep\\", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(k);

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\travenor\\MIXEDCASE", 0, KEY_READ, &k), ERROR_SUCCESS);
    // The spelling of the first creation is what enumeration shows.
    char16_t name[64];
    // On entry chars is the buffer's capacity with room for the terminator; on return it is the
    // length without it, hence 4 for "Deep".
    DWORD chars = 64;
    ASSERT_EQ(RegEnumKeyExW(k, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Deep");
    EXPECT_EQ(chars, 4u);
    RegCloseKey(k);

    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Missing", 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApiTest, ValuesOfEveryTypeRoundTripWithNamesIgnoringCase) {
    for (const auto& v : valuesOfEveryType()) ASSERT_EQ(setValue(key_, v), ERROR_SUCCESS) << "set";
    // Read back only after all have been set, so a value that overwrote or disturbed another one
    // would show.
    for (const auto& v : valuesOfEveryType()) {
        std::u16string upper = v.name;
        // Raises the ASCII letters only, which is enough to make the spelling differ from the
        // stored one.
        for (auto& c : upper) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
        // Starts at a number that the API refuses as a value type, so a call that did not write
        // the type is noticed.
        DWORD type = 99;
        Bytes data;
        ASSERT_EQ(readValue(key_, upper.c_str(), &type, data), ERROR_SUCCESS);
        EXPECT_EQ(type, v.type);
        EXPECT_EQ(data, v.data);
    }
    // A null name is the default value, like the empty one.
    DWORD type = 0;
    Bytes data;
    ASSERT_EQ(readValue(key_, nullptr, &type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, sz(u"the default value"));
    // Overwriting may change the type.
    const TypedValue replaced{u"number", REG_SZ, sz(u"now text")};
    ASSERT_EQ(setValue(key_, replaced), ERROR_SUCCESS);
    ASSERT_EQ(readValue(key_, u"Number", &type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, replaced.data);
}

TEST_F(RegistryApiTest, QueryReportsSizesAndMoreData) {
    // The text is stored with its terminator: 13 characters of 2 bytes, 26 bytes in all.
    const Bytes text = sz(u"twelve chars");
    ASSERT_EQ(RegSetValueExW(key_, u"Text", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // Without a buffer the call succeeds and reports the size needed. This is how a caller learns
    // what to allocate.
    ASSERT_EQ(RegQueryValueExW(key_, u"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(type, REG_SZ);

    Bytes small(4, 0xAA);
    size = 4;
    // Offering 4 bytes for 26 fails, but size still comes back as the 26 needed, so the caller can
    // retry without asking for the size first.
    EXPECT_EQ(RegQueryValueExW(key_, u"Text", nullptr, &type, small.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, text.size());

    Bytes exact(text.size());
    size = static_cast<DWORD>(exact.size());
    EXPECT_EQ(RegQueryValueExW(key_, u"Text", nullptr, nullptr, exact.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(exact, text);

    // A buffer without a size is refused, since the call could not know how much it may write.
    EXPECT_EQ(RegQueryValueExW(key_, u"Text", nullptr, nullptr, exact.data(), nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key_, u"Absent", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApiTest, GetValueChecksTheType) {
    const Bytes number = dword(10);
    ASSERT_EQ(RegSetValueExW(key_, u"N", 0, REG_DWORD, number.data(), 4), ERROR_SUCCESS);
    DWORD out = 0, size = 4, type = 0;
    // Goes from the root through a subkey path, while the next call passes a null subkey and reads
    // from key_ itself; both reach the same value.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Test", u"N", RRF_RT_REG_DWORD, &type, &out, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(out, 10u);
    char16_t text[8];
    size = sizeof text;
    // The value exists but is a DWORD, and it is neither converted nor copied when only a string
    // is accepted.
    EXPECT_EQ(RegGetValueW(key_, nullptr, u"N", RRF_RT_REG_SZ, nullptr, text, &size), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(RegGetValueW(key_, u"NoSuchKey", u"N", RRF_RT_ANY, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// Every answer of a typed read: with and without a subkey, the size
// protocol, a type not asked for, missing values and keys, stale handles.
TEST_F(RegistryApiTest, GetValueAnswers) {
    ASSERT_EQ(setValue(key_, {u"N", REG_DWORD, dword(10)}), ERROR_SUCCESS);
    const std::u16string abc = u"abc";
    // 8 bytes are the three letters and the terminator at 2 bytes each. The "too small" case below
    // expects this size.
    ASSERT_EQ(RegSetValueExW(key_, u"T", 0, REG_SZ, reinterpret_cast<const BYTE*>(abc.c_str()), 8), ERROR_SUCCESS);
    HKEY sub = createKey(key_, u"Sub");
    ASSERT_EQ(setValue(sub, {u"S", REG_DWORD, dword(5)}), ERROR_SUCCESS);
    // The handle is kept open while its key is deleted under it, which makes it stale rather than
    // invalid; the two have different error codes.
    HKEY stale = createKey(key_, u"Gone");
    ASSERT_EQ(setValue(stale, {u"v", REG_DWORD, dword(1)}), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(key_, u"Gone"), ERROR_SUCCESS);
    struct Case {
        const char* what;
        HKEY key;
        const char16_t* subKey;
        const char16_t* name;
        DWORD flags;
        int buffer;  // bytes offered; -1: no buffer
        LONG status;
        DWORD type;  // 0xEE: left as it was
        DWORD size;
        DWORD first;  // first DWORD of the data, for a DWORD read
    };
    // Type and size are written on success and for ERROR_MORE_DATA, where "too small" offers 2
    // bytes and learns that 8 are needed. After any other error here they stay as they went in,
    // 0xEE and 4. A stale handle answers ERROR_KEY_DELETED even when a subkey is named that was
    // not there before either, so the deletion outranks the missing path.
    const Case cases[] = {
        {"dword", key_, nullptr, u"N", RRF_RT_REG_DWORD, 4, ERROR_SUCCESS, REG_DWORD, 4, 10},
        {"full path", HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Test\\Sub", u"S", RRF_RT_ANY, 4, ERROR_SUCCESS,
         REG_DWORD, 4, 5},
        {"subkey, size only", key_, u"Sub", u"S", RRF_RT_REG_DWORD, -1, ERROR_SUCCESS, REG_DWORD, 4, 0},
        {"loose backslashes", key_, u"\\Sub\\", u"s", RRF_RT_REG_DWORD, 4, ERROR_SUCCESS, REG_DWORD, 4, 5},
        {"too small", key_, nullptr, u"T", RRF_RT_REG_SZ, 2, ERROR_MORE_DATA, REG_SZ, 8, 0},
        {"type not asked for", key_, nullptr, u"T", RRF_RT_REG_DWORD, 4, ERROR_UNSUPPORTED_TYPE, 0xEE, 4, 0},
        {"no value", key_, nullptr, u"Absent", RRF_RT_ANY, 4, ERROR_FILE_NOT_FOUND, 0xEE, 4, 0},
        {"no subkey", key_, u"NoSuchKey", u"N", RRF_RT_ANY, 4, ERROR_FILE_NOT_FOUND, 0xEE, 4, 0},
        {"stale handle", stale, nullptr, u"v", RRF_RT_ANY, 4, ERROR_KEY_DELETED, 0xEE, 4, 0},
        {"stale handle, subkey", stale, u"Deeper", u"v", RRF_RT_ANY, 4, ERROR_KEY_DELETED, 0xEE, 4, 0},
        {"bad handle", reinterpret_cast<HKEY>(std::uintptr_t{0x1234}), nullptr, u"N", RRF_RT_ANY, 4,
         ERROR_INVALID_HANDLE, 0xEE, 4, 0},
        {"no type asked", key_, nullptr, u"N", 0, 4, ERROR_INVALID_PARAMETER, 0xEE, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD data[4] = {0, 0, 0, 0};
        DWORD type = 0xEE;
        // The size starts at 4 even when no buffer is passed; the null pointer, not the size,
        // makes the call a size query.
        DWORD size = c.buffer < 0 ? 4 : static_cast<DWORD>(c.buffer);
        EXPECT_EQ(RegGetValueW(c.key, c.subKey, c.name, c.flags, &type, c.buffer < 0 ? nullptr : data, &size),
                  c.status);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        // Without a buffer or after an error nothing was delivered, so there is no data to
        // compare.
        if (c.status == ERROR_SUCCESS && c.buffer >= 0) {
            EXPECT_EQ(data[0], c.first);
        }
    }
    RegCloseKey(stale);
    RegCloseKey(sub);
}

// A typed read while another thread turns the value from one type to the
// other: the type checked is that of the data answered, so a DWORD read
// answers a DWORD or "not that type", never a string's bytes or size.
TEST_F(RegistryApiTest, GetValueTypeAndDataBelongTogether) {
    // Set before the writer starts, so that the reader finds a value in its first round already.
    ASSERT_EQ(setValue(key_, {u"V", REG_DWORD, dword(1)}), ERROR_SUCCESS);
    std::atomic<bool> stop{false};
    std::thread writer([this, &stop] {
        // 30 characters and the terminator make 62 bytes, far more than the 4 the reader offers. A
        // DWORD type paired with the string's size would therefore show as ERROR_MORE_DATA or a
        // wrong size.
        const std::u16string text(30, u'x');
        for (DWORD i = 0; !stop; ++i) {
            if (i % 2 == 0)
                setValue(key_, {u"V", REG_DWORD, dword(i)});
            else
                RegSetValueExW(key_, u"V", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), 62);
        }
    });
    // Counted instead of asserted in the loop: an assertion would return from the test with the
    // thread still joinable, and destroying such a std::thread ends the whole program.
    int wrong = 0;
    for (int i = 0; i < 400; ++i) {
        DWORD value = 0, size = 4, type = 0;
        const LONG r = RegGetValueW(key_, nullptr, u"V", RRF_RT_REG_DWORD, &type, &value, &size);
        if (!(r == ERROR_UNSUPPORTED_TYPE || (r == ERROR_SUCCESS && type == REG_DWORD && size == 4))) ++wrong;
    }
    // Must come before join(), because the writer loops until it sees the flag. The join in turn
    // must come before stop goes out of scope, since the writer holds a reference to it.
    stop = true;
    writer.join();
    EXPECT_EQ(wrong, 0);
}

// One call and the answer it must give. call is a plain function pointer, so the lambdas in the
// table cannot capture anything and get the test's key as their argument.
struct ErrorCase {
    const char* what;
    LONG (*call)(HKEY key);
    LONG expected;
};

// Sets a value of exactly size bytes, so a case can offer a length that does not suit the type,
// such as 3 bytes for a DWORD.
LONG setBytes(HKEY key, const char16_t* name, DWORD type, DWORD size) {
    const Bytes data(size, 0x41);
    return RegSetValueExW(key, name, 0, type, data.data(), size);
}

// Returns a name of n characters for the three lengths listed and an empty string for any other,
// so a case with a new length needs an entry in sizes and a larger array. The strings are static,
// which keeps the c_str() pointers valid throughout the calls.
const std::u16string& longName(std::size_t n) {
    static std::u16string names[3];
    static const std::size_t sizes[3] = {256, 16383, 16384};
    for (int i = 0; i < 3; ++i)
        if (sizes[i] == n) {
            // Built on first use and kept for later calls.
            if (names[i].empty()) names[i].assign(n, u'k');
            return names[i];
        }
    static std::u16string none;
    return none;
}

// A handle value that no call returned; it must be answered with ERROR_INVALID_HANDLE.
HKEY bogus() { return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x12345678)); }

// The cases share one key and run in this order. The limits are tested from both sides: a value
// name may have 16383 characters but not 16384, and data may have 131072 bytes but not one more.
// The two that succeed leave their values on the key, so the enumeration past the end uses index
// 50, far above them.
const ErrorCase kErrorCases[] = {
    {"key component of 256 characters", [](HKEY k) { HKEY r; return RegCreateKeyExW(k, (u"A\\" + longName(256)).c_str(), 0, nullptr, 0, 0, nullptr, &r, nullptr); }, ERROR_INVALID_PARAMETER},
    {"open with 256 characters", [](HKEY k) { HKEY r; return RegOpenKeyExW(k, longName(256).c_str(), 0, 0, &r); }, ERROR_INVALID_PARAMETER},
    {"value name of 16384 characters", [](HKEY k) { return setBytes(k, longName(16384).c_str(), REG_BINARY, 1); }, ERROR_INVALID_PARAMETER},
    {"query with a 16384-character name", [](HKEY k) { DWORD s = 0; return RegQueryValueExW(k, longName(16384).c_str(), nullptr, nullptr, nullptr, &s); }, ERROR_INVALID_PARAMETER},
    {"value name of 16383 characters", [](HKEY k) { return setBytes(k, longName(16383).c_str(), REG_BINARY, 1); }, ERROR_SUCCESS},
    {"unknown type", [](HKEY k) { return setBytes(k, u"T", 99, 4); }, ERROR_INVALID_PARAMETER},
    {"DWORD of 3 bytes", [](HKEY k) { return setBytes(k, u"T", REG_DWORD, 3); }, ERROR_INVALID_PARAMETER},
    {"string of odd size", [](HKEY k) { return setBytes(k, u"T", REG_SZ, 5); }, ERROR_INVALID_PARAMETER},
    {"data over 128 KiB", [](HKEY k) { return setBytes(k, u"T", REG_BINARY, 128 * 1024 + 1); }, ERROR_INVALID_PARAMETER},
    {"data of 128 KiB", [](HKEY k) { return setBytes(k, u"T", REG_BINARY, 128 * 1024); }, ERROR_SUCCESS},
    {"null data with a size", [](HKEY k) { return RegSetValueExW(k, u"T", 0, REG_BINARY, nullptr, 4); }, ERROR_INVALID_PARAMETER},
    {"delete missing value", [](HKEY k) { return RegDeleteValueW(k, u"Nope"); }, ERROR_FILE_NOT_FOUND},
    {"delete missing key", [](HKEY k) { return RegDeleteKeyW(k, u"Nope"); }, ERROR_FILE_NOT_FOUND},
    {"delete a root", [](HKEY) { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr); }, ERROR_ACCESS_DENIED},
    {"create without result", [](HKEY k) { return RegCreateKeyExW(k, u"X", 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
    {"enumerate past the end", [](HKEY k) { char16_t n[8]; DWORD c = 8; return RegEnumKeyExW(k, 5, n, &c, nullptr, nullptr, nullptr, nullptr); }, ERROR_NO_MORE_ITEMS},
    {"enumerate values past the end", [](HKEY k) { char16_t n[8]; DWORD c = 8; return RegEnumValueW(k, 50, n, &c, nullptr, nullptr, nullptr, nullptr); }, ERROR_NO_MORE_ITEMS},
    {"bogus handle query", [](HKEY) { DWORD s; return RegQueryValueExW(bogus(), u"x", nullptr, nullptr, nullptr, &s); }, ERROR_INVALID_HANDLE},
    {"bogus handle set", [](HKEY) { return setBytes(bogus(), u"x", REG_BINARY, 1); }, ERROR_INVALID_HANDLE},
    {"bogus handle close", [](HKEY) { return RegCloseKey(bogus()); }, ERROR_INVALID_HANDLE},
    {"null handle open", [](HKEY) { HKEY r; return RegOpenKeyExW(nullptr, u"x", 0, 0, &r); }, ERROR_INVALID_HANDLE},
    {"HKEY_USERS is not served", [](HKEY) { HKEY r; return RegOpenKeyExW(reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u}), u"x", 0, 0, &r); }, ERROR_INVALID_HANDLE},
};

TEST_F(RegistryApiTest, ErrorAnswers) {
    // Each case is labelled and does not stop the loop, so one run shows all the wrong answers.
    for (const auto& c : kErrorCases) EXPECT_EQ(c.call(key_), c.expected) << c.what;
    // A closed handle is a bad handle.
    HKEY k = createKey(key_, u"Closing");
    ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // Closing twice must fail instead of releasing something else; the query below shows that the
    // handle is dead for reading too.
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryApiTest, EnumeratesInOrderAndReportsKeyInfo) {
    // Created out of order and in mixed case to show that subkeys are listed alphabetically
    // without regard to case, while the values below come back in the order they were set.
    for (const char16_t* name : {u"beta", u"Alpha", u"GAMMA"}) RegCloseKey(createKey(key_, name));
    const std::vector<TypedValue> values = {{u"z-first", REG_DWORD, dword(1)},
                                            {u"a-second-longest", REG_SZ, sz(u"0123456789")},
                                            {u"m", REG_BINARY, Bytes{1, 2}}};
    for (const auto& v : values) ASSERT_EQ(setValue(key_, v), ERROR_SUCCESS);

    std::vector<std::u16string> keys;
    char16_t name[64];
    DWORD chars;
    for (DWORD i = 0;; ++i) {
        // Has to be set again each round: the call replaces the capacity with the length of the
        // name, so after "Alpha" only 5 would be left and longer names would fail.
        chars = 64;
        const LONG r = RegEnumKeyExW(key_, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        keys.emplace_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"GAMMA"}));

    for (DWORD i = 0; i < values.size(); ++i) {
        chars = 64;
        // The size also turns from capacity into length with each call, so it starts afresh for
        // every value.
        DWORD type = 0, size = 64;
        BYTE data[64];
        ASSERT_EQ(RegEnumValueW(key_, i, name, &chars, nullptr, &type, data, &size), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(name), values[i].name);
        EXPECT_EQ(type, values[i].type);
        EXPECT_EQ(Bytes(data, data + size), values[i].data);
    }
    // Buffers too small: the name, and the data with its needed size.
    chars = 3;
    // "Alpha" has 5 characters and needs 6 with the terminator; 3 are offered.
    EXPECT_EQ(RegEnumKeyExW(key_, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    chars = 64;
    DWORD size = 2;
    BYTE data[2];
    EXPECT_EQ(RegEnumValueW(key_, 1, name, &chars, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
    // Index 1 is the string of 10 digits, which with its terminator takes 11 times 2 bytes.
    EXPECT_EQ(size, 22u);

    DWORD subKeys = 0, maxSubKey = 0, count = 0, maxName = 0, maxData = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &count, &maxName,
                               &maxData, nullptr, &written),
              ERROR_SUCCESS);
    // The maxima need not come from the same entry. The longest subkey names are "Alpha" and
    // "GAMMA" with 5 characters, the longest value name is "a-second-longest" with 16, and the
    // largest data is its string of 22 bytes. Name lengths are in characters without the
    // terminator, data in bytes.
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(maxSubKey, 5u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(maxName, 16u);
    EXPECT_EQ(maxData, 22u);
    // The upper half of the time is 0 only for a time that was not filled in or lies within
    // minutes of the epoch of FILETIME.
    EXPECT_NE(written.dwHighDateTime, 0u);
}

TEST_F(RegistryApiTest, DeletingKeysTakesTheirSubtreeAndStaleHandlesSaySo) {
    // One call creates all three levels, and the handle belongs to the deepest, two levels below
    // the key that is deleted next.
    HKEY branch = createKey(key_, u"Branch\\Leaf\\Deeper");
    ASSERT_NE(branch, nullptr);
    ASSERT_EQ(setValue(branch, {u"v", REG_DWORD, dword(7)}), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(key_, u"branch"), ERROR_SUCCESS);
    HKEY k;
    EXPECT_EQ(RegOpenKeyExW(key_, u"Branch\\Leaf", 0, 0, &k), ERROR_FILE_NOT_FOUND);
    DWORD size = 0;
    // Deleting an ancestor makes the handle stale, for reading and for writing alike. A write must
    // not bring the deleted key back.
    EXPECT_EQ(RegQueryValueExW(branch, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(setValue(branch, {u"v", REG_DWORD, dword(8)}), ERROR_KEY_DELETED);
    RegCloseKey(branch);

    // A tree delete without a subkey empties the key and keeps it.
    RegCloseKey(createKey(key_, u"Child\\Grandchild"));
    ASSERT_EQ(setValue(key_, {u"v", REG_DWORD, dword(1)}), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(key_, nullptr), ERROR_SUCCESS);
    // Start at 9, so that the zeros below prove the call wrote them.
    DWORD subKeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);

    // The key still takes new values after being emptied, which shows that the tree delete left it
    // and its handle in place.
    ASSERT_EQ(setValue(key_, {u"gone", REG_DWORD, dword(1)}), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key_, u"GONE"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key_, u"gone", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApiTest, RootsAreSeparate) {
    const TypedValue v{u"Where", REG_SZ, sz(u"machine")};
    ASSERT_EQ(setValue(key_, v), ERROR_SUCCESS);
    // The path exists under HKEY_LOCAL_MACHINE only. Creating the same path under the current
    // user, as done below, gives an empty key and no second view of the first one.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_CLASSES_ROOT}) {
        HKEY k;
        EXPECT_EQ(RegOpenKeyExW(root, u"Software\\Travenor\\Test", 0, 0, &k), ERROR_FILE_NOT_FOUND);
    }
    HKEY user = createKey(HKEY_CURRENT_USER, u"Software\\Travenor\\Test");
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(user, u"Where", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(user);
}

TEST_F(RegistryApiTest, FlushWritesTheHive) {
    ASSERT_EQ(setValue(key_, {u"kept", REG_DWORD, dword(3)}), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key_), ERROR_SUCCESS);
    // The flush brings the data into hive.dat and leaves journal.dat empty, so both files are
    // checked: the one has grown past 20 bytes, the other is back at 0.
    EXPECT_GT(std::filesystem::file_size(root_.path() / "registry" / "hive.dat"), 20u);
    EXPECT_EQ(std::filesystem::file_size(root_.path() / "registry" / "journal.dat"), 0u);
    EXPECT_EQ(RegFlushKey(bogus()), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryApiTest, InjectedFaultsFailRequestsAndChangeNothing) {
    using tvr::plat::testing::injectRegistryFault;
    const TypedValue v{u"f", REG_DWORD, dword(1)};
    // The arguments are the error to answer, how many requests it hits and whether only writes
    // count. Here the next request fails, whatever it is.
    ASSERT_EQ(injectRegistryFault(ERROR_OUTOFMEMORY, 1, false), ERROR_SUCCESS);
    EXPECT_EQ(setValue(key_, v), ERROR_OUTOFMEMORY);
    DWORD size = 0;
    // Shows two things: the failed write stored nothing, and the single fault is used up, since
    // this query gets a genuine answer.
    EXPECT_EQ(RegQueryValueExW(key_, u"f", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // Two faults for writes only. The create takes the first, the open passes without using one
    // up, the first setValue takes the second, and the next one succeeds.
    ASSERT_EQ(injectRegistryFault(ERROR_ACCESS_DENIED, 2, true), ERROR_SUCCESS);
    HKEY k;
    EXPECT_EQ(RegCreateKeyExW(key_, u"Denied", 0, nullptr, 0, 0, nullptr, &k, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExW(key_, u"Denied", 0, 0, &k), ERROR_FILE_NOT_FOUND);  // reads pass
    EXPECT_EQ(setValue(key_, v), ERROR_ACCESS_DENIED);
    EXPECT_EQ(setValue(key_, v), ERROR_SUCCESS);  // the count is used up

    // Not every error code can be injected; this one is refused and leaves no fault pending.
    EXPECT_EQ(injectRegistryFault(ERROR_FILE_NOT_FOUND, 1, false), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(injectRegistryFault(ERROR_OUTOFMEMORY, 5, false), ERROR_SUCCESS);
    // Five faults are pending and none has been used. The query after the clearing would fail if
    // even one were left; it finds the value stored further up.
    EXPECT_EQ(tvr::plat::testing::clearRegistryFaults(), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key_, u"f", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, LargestNamesAndValuesRoundTrip) {
    const std::u16string name(16383, u'n');
    Bytes data(128 * 1024);
    // 31 is odd, so any 256 bytes in a row are all different. A piece that is lost, doubled or
    // shifted by a few bytes would not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    DWORD type = 0;
    Bytes back;
    ASSERT_EQ(readValue(key_, name.c_str(), &type, back), ERROR_SUCCESS);
    EXPECT_EQ(back, data);
    // Enumeration carries the longest name and the largest data at once.
    std::u16string enumName(16384, u'\0');
    // 16384 leaves room for the terminator after the longest name of 16383 characters; the call
    // then reports the length without it.
    DWORD chars = static_cast<DWORD>(enumName.size());
    Bytes enumData(data.size());
    DWORD size = static_cast<DWORD>(enumData.size());
    ASSERT_EQ(RegEnumValueW(key_, 0, enumName.data(), &chars, nullptr, &type, enumData.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(chars, 16383u);
    EXPECT_EQ(enumData, data);
    // The longest key component allowed; 256 characters are refused in the table of error cases.
    const std::u16string deepest = std::u16string(255, u'k');
    HKEY deep = createKey(key_, deepest.c_str());
    ASSERT_NE(deep, nullptr);
    RegCloseKey(deep);
}

TEST_F(RegistryApiTest, ThreadsShareTheConnection) {
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::thread> threads;
    // One counter for each thread. They are separate objects and are read only after the joins, so
    // they need no lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &failures] {
            // Each thread writes its own value, so a difference on reading back cannot be the work
            // of another thread.
            const std::u16string name = u"thread" + std::u16string(1, static_cast<char16_t>(u'0' + t));
            for (DWORD i = 0; i < kRounds; ++i) {
                // The number tells thread and round apart: thread 2 in round 5 writes 200005. If a
                // reply reached the wrong thread over the shared connection, the comparison would
                // fail.
                const DWORD written = static_cast<DWORD>(t) * 100000 + i;
                DWORD read = 0, size = 4;
                // Sets and reads back at once, and any failure or mismatch counts as one.
                if (RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&written), 4) !=
                        ERROR_SUCCESS ||
                    RegQueryValueExW(key_, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size) !=
                        ERROR_SUCCESS ||
                    read != written)
                    ++failures[t];
            }
        });
    }
    // The threads refer to failures and to this fixture, so all must have ended before either is
    // used further or goes away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

TEST_F(RegistryApiTest, TwoDeviceRootsDoNotSeeEachOther) {
    ASSERT_EQ(setValue(key_, {u"Mine", REG_DWORD, dword(1)}), ERROR_SUCCESS);
    {
        // The second root is in force only within this block, where the same path must lead to a
        // different, empty registry.
        tvr::plat::testing::ScopedDeviceRoot other;
        HKEY k;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Test", 0, 0, &k), ERROR_FILE_NOT_FOUND);
        HKEY theirs = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Test");
        ASSERT_EQ(setValue(theirs, {u"Theirs", REG_DWORD, dword(2)}), ERROR_SUCCESS);
        RegCloseKey(theirs);
        // Done inside the block, while the second root still exists.
        stopServer();
    }
    DWORD size = 0;
    // key_ was opened under the first root and works again without being reopened. It finds its
    // own value and nothing of what was written under the other root.
    EXPECT_EQ(RegQueryValueExW(key_, u"Mine", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key_, u"Theirs", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

}  // namespace
