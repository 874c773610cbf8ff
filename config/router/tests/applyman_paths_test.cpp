// The plug-in and registry roads of ApplyMan: the loader against test
// plug-ins, the refused plug-in ids, and registry paths read and written
// through the router.
#include "router_fixture.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/module.h"

#include <filesystem>

namespace tvr::router::test {
namespace {

// The value of E_FAIL. The tests expect it both for ids that are refused and for plug-ins that
// cannot be brought into use.
constexpr HRESULT kBadConfiglet = static_cast<HRESULT>(0x80004005);

// Keeps one router object for the whole test, so a plug-in loaded by one call is still loaded,
// with its journal, when the next call or check runs.
class ApplyManPaths : public RouterFixture {
protected:
    // The router goes first, because releasing it unloads the plug-ins and that should happen
    // while the base fixture's set-up still stands.
    void TearDown() override {
        if (router_ != nullptr) router_->Release();
        router_ = nullptr;
        RouterFixture::TearDown();
    }
    // Creates the object on first use. A test that releases it must also set router_ to null, or
    // TearDown would release it a second time.
    IApplyMan* router() {
        if (router_ == nullptr) router_ = create();
        return router_;
    }
    HRESULT set(const char16_t* path, const char16_t* type, const char16_t* value) {
        Bstr p(path), t(type), v(value);
        return router()->SnmpSet(p.p, t.p, v.p);
    }
    // Returns the status together with the value as text; a value left null reads "<null>", as the
    // registry cases below expect.
    std::pair<HRESULT, std::string> get(const char16_t* path, const char16_t* type = u"String") {
        Bstr p(path), t(type), v;
        const HRESULT r = router()->SnmpGet(p.p, t.p, &v.p);
        return {r, v.text()};
    }
    // The calls a loaded test plug-in saw (it stays loaded while the
    // router holds it, so this reaches the same module).
    static std::string journal(const char16_t* module) {
        // GetModuleHandleW takes no reference, so looking at a plug-in here or in loaded does not
        // keep it in memory and cannot spoil the unload checks.
        HMODULE m = GetModuleHandleW(module);
        if (m == nullptr) return "<not loaded>";
        auto fn = reinterpret_cast<const char16_t* (*)()>(GetProcAddress(m, "CfgTestJournal"));
        return fn != nullptr ? tvr::str::toUtf8(fn()) : "<no journal>";
    }
    static bool loaded(const char16_t* module) { return GetModuleHandleW(module) != nullptr; }

    IApplyMan* router_ = nullptr;
};

// Sets a field without an instance, with an empty one, with "2" and with one that itself holds a
// "#". The final read gives "b", the last value set for colour, although that set named instance 2
// and the read names none.
TEST_F(ApplyManPaths, PluginFieldsAndInstances) {
    EXPECT_EQ(set(u"cfg|cfgtest_echo|colour", u"String", u"red"), S_OK);
    EXPECT_EQ(get(u"cfg|cfgtest_echo|colour"), std::make_pair(S_OK, std::string("red")));
    EXPECT_EQ(set(u"cfg|cfgtest_echo|colour#", u"String", u"a"), S_OK);
    EXPECT_EQ(set(u"cfg|cfgtest_echo|colour#2", u"String", u"b"), S_OK);
    EXPECT_EQ(set(u"cfg|cfgtest_echo|a#b#c", u"String", u"c"), S_OK);
    // The same plug-in under another case of its id: no second load.
    EXPECT_EQ(get(u"cfg|CfgTest_ECHO|colour"), std::make_pair(S_OK, std::string("b")));
    // The version query and Initialize appear once, which shows that the other spelling of the id
    // reached the module already loaded. "colour#" arrives with a null instance, just like plain
    // "colour".
    EXPECT_EQ(journal(u"cfgtest_echo.dll"),
              "GetInterfaceVersion\nInitialize\n"
              "SetField colour <null> red\nGetField colour <null> 256\n"
              "SetField colour <null> a\nSetField colour 2 b\nSetField a b#c c\n"
              "GetField colour <null> 256\n");
}

// The value is 300 characters long, more than the 256 offered first, so the router asks again with
// 301. The journal must show the two calls directly after one another.
TEST_F(ApplyManPaths, GetFieldAskingForMoreIsAskedAgainWithRoom) {
    const auto [r, value] = get(u"cfg|cfgtest_echo|grow");
    EXPECT_EQ(r, S_OK);
    EXPECT_EQ(value, std::string(300, 'g'));
    const std::string calls = journal(u"cfgtest_echo.dll");
    EXPECT_NE(calls.find("GetField grow <null> 256\nGetField grow <null> 301\n"), std::string::npos) << calls;
}

// The cases fall into three groups: paths that do not split into id and field, ids with characters
// or a length that are not allowed, and plain ids whose plug-in is absent or does not start
// properly. All give the same status.
TEST_F(ApplyManPaths, RefusedPathsLoadNothing) {
    struct Case {
        std::u16string path;
        HRESULT status;
    } cases[] = {
        {u"cfg|cfgtest_echo|", kBadConfiglet},
        {u"cfg|cfgtest_echo", kBadConfiglet},
        {u"cfg|", kBadConfiglet},
        {u"cfg||field", kBadConfiglet},
        {u"cfg|../cfgtest_echo|f", kBadConfiglet},
        {u"cfg|/abs|f", kBadConfiglet},
        {u"cfg|a.b|f", kBadConfiglet},
        {u"cfg|\\Windows\\cfgtest_echo|f", kBadConfiglet},
        {u"cfg|" + std::u16string(300, u'a') + u"|f", kBadConfiglet},
        {u"cfg|missing_plugin|f", kBadConfiglet},
        {u"cfg|cfgtest_version0|f", kBadConfiglet},
        {u"cfg|cfgtest_partial|f", kBadConfiglet},
        {u"cfg|cfgtest_initfail|f", kBadConfiglet},
    };
    // Runs both directions for each path, since a set and a get must refuse alike.
    for (const Case& c : cases) {
        EXPECT_EQ(set(c.path.c_str(), u"String", u"v"), c.status) << tvr::str::toUtf8(c.path);
        EXPECT_EQ(get(c.path.c_str()).first, c.status) << tvr::str::toUtf8(c.path);
    }
    // Those that loaded were freed again.
    EXPECT_FALSE(loaded(u"cfgtest_echo.dll"));
    EXPECT_FALSE(loaded(u"cfgtest_version0.dll"));
    EXPECT_FALSE(loaded(u"cfgtest_partial.dll"));
    EXPECT_FALSE(loaded(u"cfgtest_initfail.dll"));
    // The refusals must also leave a text record in the event log, not just a status.
    EXPECT_EQ(tvr::evtlog::testing::lastTextRecord(0xC15A0000).empty(), false);
}

// A plug-in that raises gives status 1, and one that claims an impossible length gives
// E_OUTOFMEMORY with the caller's value still null. Neither unloads it, as the last check shows.
TEST_F(ApplyManPaths, HostilePluginNeitherCrashesNorHangs) {
    EXPECT_EQ(set(u"cfg|cfgtest_hostile|f", u"String", u"v"), 1);  // it raised
    Bstr p(u"cfg|cfgtest_hostile|f"), t(u"String"), v;
    EXPECT_EQ(router()->SnmpGet(p.p, t.p, &v.p), E_OUTOFMEMORY);  // it claimed 4 G characters
    EXPECT_EQ(v.p, nullptr);
    EXPECT_TRUE(loaded(u"cfgtest_hostile.dll"));
}

TEST_F(ApplyManPaths, PluginsAreUnloadedWithTheObject) {
    EXPECT_EQ(set(u"cfg|cfgtest_echo|x", u"String", u"1"), S_OK);
    EXPECT_TRUE(loaded(u"cfgtest_echo.dll"));
    // Clears the log so that the records read below come from the release alone and not from
    // loading the plug-in.
    TVRClearEventLog();
    router_->Release();
    // Stops TearDown from releasing the object again.
    router_ = nullptr;
    EXPECT_FALSE(loaded(u"cfgtest_echo.dll"));
    EXPECT_EQ(tvr::evtlog::testing::lastTextRecord(0x415A0000), "configlet cfgtest_echo.Uninitialize() returned 0x00000000");
    EXPECT_EQ(loggedCount(0x415A0000) >= 3, true);
}

// With the override in place an arbitrary plain id loads the named file. The key's value says
// override.dll while the copy on disk is override.so, so the platform layer has to map one suffix
// to the other.
TEST_F(ApplyManPaths, RegistryOverrideNamesTheLibrary) {
    // A copy of the echo plug-in in the device file system, named by the
    // SettingsBroker key for every id.
    const std::filesystem::path copy = tvr::plat::toHostPath(u"\\Flash File Store\\override.so");
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(tvr::plat::installDir() / "lib" / "cfgtest_echo.so", copy);
    const std::u16string path = u"\\Flash File Store\\override.dll";
    // The null name writes the key's default value. The size is in bytes and counts the
    // terminator, hence (length + 1) * 2.
    ASSERT_EQ(setValue(u"Software\\Travenor\\SettingsBroker", nullptr, REG_SZ, path.c_str(),
                       static_cast<DWORD>((path.size() + 1) * 2)),
              ERROR_SUCCESS);
    EXPECT_EQ(set(u"cfg|anything|f", u"String", u"v"), S_OK);
    EXPECT_EQ(get(u"cfg|anything|f"), std::make_pair(S_OK, std::string("v")));
    // The installed plug-in is not loaded, so the answer above came from the copy.
    EXPECT_FALSE(loaded(u"cfgtest_echo.dll"));
    // The override does not make an id that is no plain name acceptable.
    EXPECT_EQ(set(u"cfg|../x|f", u"String", u"v"), kBadConfiglet);
}

// Adds a DWORD, a string and a multi-string under one key, so that reads and writes meet each
// stored type.
class ApplyManRegistry : public ApplyManPaths {
protected:
    void SetUp() override {
        ApplyManPaths::SetUp();
        DWORD cp = 1252;
        ASSERT_EQ(setValue(kKey, u"CodePage", REG_DWORD, &cp, 4), ERROR_SUCCESS);
        setText(u"Prefix", u"old");
        // The literal's own terminator serves as the second closing zero: a, 0, b, 0, 0 makes 10
        // bytes, a complete list of two strings.
        const char16_t multi[] = u"a\0b\0";
        ASSERT_EQ(setValue(kKey, u"Lines", REG_MULTI_SZ, multi, sizeof multi), ERROR_SUCCESS);
    }
    static void setText(const char16_t* name, const std::u16string& text) {
        ASSERT_EQ(setValue(kKey, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2)), ERROR_SUCCESS);
    }
    // Reads the value straight from the registry, past the router, so a write is checked by what
    // is stored. A missing value gives REG_NONE and an empty text.
    static std::pair<DWORD, std::string> stored(const char16_t* name) {
        BYTE data[600] = {};
        // Holds back two bytes of the zeroed buffer, so the text is terminated even if the stored
        // data is not.
        DWORD size = sizeof data - 2;
        DWORD type = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
            return {REG_NONE, ""};
        if (type == REG_DWORD) {
            DWORD v = 0;
            std::memcpy(&v, data, 4);
            return {type, std::to_string(v)};
        }
        return {type, tvr::str::toUtf8(reinterpret_cast<const char16_t*>(data))};
    }
    static constexpr char16_t kKey[] = u"Software\\Travenor\\VirtualWedge";
};

// Value names match in any case but the root name does not, and the type passed to a read has no
// effect on a DWORD. The two strings of Lines come back joined by a space.
TEST_F(ApplyManRegistry, ReadsThroughTheRouter) {
    struct Case {
        const char16_t* path;
        const char16_t* type;
        std::pair<HRESULT, std::string> answer;
    } cases[] = {
        {u"HKEY_LOCAL_MACHINE\\Software\\Travenor\\VirtualWedge\\CodePage", u"Integer", {S_OK, "1252"}},
        {u"HKEY_LOCAL_MACHINE\\Software\\Travenor\\VirtualWedge\\codepage", u"whatever", {S_OK, "1252"}},
        {u"hkey_local_machine\\Software\\Travenor\\VirtualWedge\\CodePage", u"Integer", {1, "<null>"}},
        {u"HKEY_LOCAL_MACHINE\\Software\\Travenor\\VirtualWedge\\Lines", u"String", {S_OK, "a b"}},
        {u"HKEY_LOCAL_MACHINE\\Software\\Travenor\\VirtualWedge\\Missing", u"String", {1, "<null>"}},
        {u"CFG|x|y", u"String", {1, "<null>"}},  // a registry path, and no such root
        {u"", u"String", {1, "<null>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(get(c.path, c.type), c.answer) << tvr::str::toUtf8(c.path);
    const std::u16string huge(5000, u'x');
    EXPECT_EQ(get(huge.c_str()).first, 1);
}

TEST_F(ApplyManRegistry, WritesReportWhetherAValueWasWritten) {
    const std::u16string base = u"HKEY_LOCAL_MACHINE\\Software\\Travenor\\VirtualWedge\\";
    struct Case {
        const char16_t* name;
        const char16_t* type;
        const char16_t* value;
        HRESULT status;
        std::pair<DWORD, std::string> after;
    } cases[] = {
        {u"Prefix", u"Integer", u"7", S_OK, {REG_SZ, "7"}},
        {u"Prefix", u"INTEGER", u"-5", S_OK, {REG_SZ, "4294967291"}},
        {u"Prefix", u"Integer", u"12x", S_OK, {REG_SZ, "12"}},
        {u"Prefix", u"String", u"text", S_OK, {REG_SZ, "text"}},
        {u"CodePage", u"Integer", u"437", S_OK, {REG_DWORD, "437"}},
        {u"CodePage", u"String", u"850", 1, {REG_DWORD, "437"}},  // a text never replaces a DWORD
        {u"Lines", u"Hex", u"0a", S_OK, {REG_SZ, "0a"}},
        {u"Missing", u"String", u"x", 1, {REG_NONE, ""}},  // nothing is created
    };
    // The cases run in order on the same values: CodePage still reads 437 after the refused text
    // because the case before it wrote 437. Lines changes from a multi-string to a plain string.
    for (const Case& c : cases) {
        EXPECT_EQ(set((base + c.name).c_str(), c.type, c.value), c.status) << tvr::str::toUtf8(c.name);
        EXPECT_EQ(stored(c.name), c.after) << tvr::str::toUtf8(c.name) << " " << tvr::str::toUtf8(c.value);
    }
    EXPECT_EQ(set(u"HKEY_LOCAL_MACHINE\\Software\\New\\Key\\Value", u"String", u"x"), 1);
    HKEY key = nullptr;
    // The failed write must not have left even the first missing key behind.
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, KEY_READ, &key), ERROR_SUCCESS);
    Bstr nullPath;
    EXPECT_EQ(router()->SnmpSet(nullPath.p, nullPath.p, nullPath.p), 1);
}

}  // namespace
}  // namespace tvr::router::test
