// unitcfglet and netcfglet through the settings router: the time zones the
// default registry script seeds, the clock key, the vibrator with and
// without a platform library (in a process of its own over a test install),
// and the DHCP class option on the simulated adapter table.
#include "router_fixture.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/sim/hal.h"

#include <filesystem>
#include <sstream>

namespace tvr::router::test {
namespace {

namespace fs = std::filesystem;
using tvr::plat::testing::PeerProcess;

// E_FAIL, which the plug-ins return when a key, a record or an adapter is not there.
constexpr HRESULT kFailure = static_cast<HRESULT>(0x80004005);
// The status for a value that the field itself refuses, such as a text too long or a mode out of
// range.
constexpr HRESULT kBadValue = static_cast<HRESULT>(0x822B0002);

// Drives the plug-ins as a client would, through paths of the form cfg|plug-in|field. Tests that
// work in other processes never create the router, so the pointer may stay null to the end.
class Configlets : public RouterFixture {
protected:
    void TearDown() override {
        // The router is released before the base fixture is torn down, so that no live object
        // outlasts the environment it was created in.
        if (router_ != nullptr) router_->Release();
        router_ = nullptr;
        RouterFixture::TearDown();
    }
    IApplyMan* router() {
        // Created on first use, so a test can seed the registry beforehand, and then kept: all
        // calls of one test go to the same router.
        if (router_ == nullptr) router_ = create();
        return router_;
    }
    HRESULT set(const std::u16string& path, const std::u16string& value) {
        Bstr p(path.c_str()), t(u"String"), v(value.c_str());
        return router()->SnmpSet(p.p, t.p, v.p);
    }
    std::pair<HRESULT, std::u16string> get(const std::u16string& path) {
        Bstr p(path.c_str()), t(u"String"), v;
        const HRESULT r = router()->SnmpGet(p.p, t.p, &v.p);
        // A null result is told apart from an empty string, since an unknown field reads as
        // success with empty text.
        return {r, v.p != nullptr ? std::u16string(v.p) : u"<null>"};
    }
    // Runs a program of the install (bin) with its output lines.
    static std::vector<std::string> run(const fs::path& program, const std::vector<std::string>& args,
                                        std::vector<std::string> env = {}) {
        PeerProcess peer(program.string(), args, std::move(env));
        // The output is read to its end before the wait; a child with a full pipe could otherwise
        // never exit.
        std::istringstream in(peer.readAll(60000));
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_EQ(peer.wait(), 0) << program;
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static void importDefaultScript() {
        // The import runs in a process of its own. Its lines are dropped; a failure shows through
        // the exit check in run.
        run(tvr::plat::installDir() / "bin" / "regtool",
            {"import", (tvr::plat::installDir() / "rom" / "KVZ.REG").string()});
    }
    static TIME_ZONE_INFORMATION zone() {
        TIME_ZONE_INFORMATION z{};
        GetTimeZoneInformation(&z);
        return z;
    }

    IApplyMan* router_ = nullptr;
};

TEST_F(Configlets, TimeZoneFromTheSeededKeys) {
    importDefaultScript();
    EXPECT_EQ(set(u"cfg|unitcfglet|timezone", u"Pacific Standard Time"), S_OK);
    EXPECT_EQ(get(u"cfg|unitcfglet|timezone"), std::make_pair(S_OK, std::u16string(u"Pacific Standard Time")));
    TIME_ZONE_INFORMATION z = zone();
    // Bias is the minutes to add to local time to get UTC: 480 is eight hours behind, and the
    // daylight bias of -60 makes it seven in summer.
    EXPECT_EQ(z.Bias, 480);
    EXPECT_EQ(z.DaylightBias, -60);
    EXPECT_EQ(z.DaylightDate.wMonth, 3);
    EXPECT_EQ(z.StandardDate.wMonth, 11);
    EXPECT_EQ(std::u16string(z.DaylightName), u"Pacific Daylight Time");

    // A zone without "Dlt" keeps the daylight name the plug-in had.
    EXPECT_EQ(set(u"cfg|unitcfglet|timezone", u"UTC"), S_OK);
    z = zone();
    EXPECT_EQ(std::u16string(z.StandardName), u"UTC");
    EXPECT_EQ(z.Bias, 0);
    EXPECT_EQ(std::u16string(z.DaylightName), u"Pacific Daylight Time");

    // A name that is no key, a broken record and another case of the field
    // change nothing.
    EXPECT_EQ(set(u"cfg|unitcfglet|timezone", u"Mars Standard Time"), kFailure);
    // A full TZI record is 44 bytes (three 32-bit biases and two 16-byte dates), so ten bytes
    // cannot be one.
    const BYTE shortTzi[10] = {};
    ASSERT_EQ(setValue(u"Time Zones\\Broken", u"TZI", REG_BINARY, shortTzi, sizeof shortTzi), ERROR_SUCCESS);
    EXPECT_EQ(set(u"cfg|unitcfglet|timezone", u"Broken"), kFailure);
    // Field names are matched by exact case. An unknown one still answers S_OK, so only the zone
    // read next proves that nothing was set.
    EXPECT_EQ(set(u"cfg|unitcfglet|Timezone", u"Eastern Standard Time"), S_OK);
    EXPECT_EQ(std::u16string(zone().StandardName), u"UTC");
    EXPECT_EQ(get(u"cfg|unitcfglet|TIMEZONE"), std::make_pair(S_OK, std::u16string()));
}

TEST_F(Configlets, DaylightSavingSwitchNeedsTheClockKey) {
    EXPECT_EQ(set(u"cfg|unitcfglet|daylightsavingstime", u"1"), kFailure);
    EXPECT_EQ(get(u"cfg|unitcfglet|daylightsavingstime").first, kFailure);
    HKEY key = nullptr;
    // The refused set must not have created the key as a side effect.
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Viridarov\\Clock", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD off = 0;
    // Writing the value creates the key, which is all the switch needs to start working.
    ASSERT_EQ(setValue(u"SOFTWARE\\Viridarov\\Clock", u"AutoDST", REG_DWORD, &off, 4), ERROR_SUCCESS);
    EXPECT_EQ(set(u"cfg|unitcfglet|daylightsavingstime", u"1"), S_OK);
    EXPECT_EQ(get(u"cfg|unitcfglet|daylightsavingstime"), std::make_pair(S_OK, std::u16string(u"1")));
    EXPECT_EQ(set(u"cfg|unitcfglet|daylightsavingstime", u"x"), S_OK);  // no digits: 0
    EXPECT_EQ(get(u"cfg|unitcfglet|daylightsavingstime"), std::make_pair(S_OK, std::u16string(u"0")));
}

// The vibrator in processes of their own over a test install that has no
// platform library, or the fake one with a vibrator.
class Vibrator : public Configlets {
protected:
    // Builds a second install out of links to the real one, leaving out the platform library and
    // the fake vibrator. Each test then decides whether a platform library is there.
    void SetUp() override {
        Configlets::SetUp();
        install_ = dir_.path() / "install";
        fs::create_directories(install_ / "lib");
        fs::create_directories(install_ / "bin");
        for (const auto& entry : fs::directory_iterator(tvr::plat::installDir() / "lib")) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 is a prefix test. TVRKVZPALdebug.so is skipped too, which
            // leaves that name free for withVibrator; linking over an existing name would throw.
            if (name.rfind("TVRKVZPAL", 0) == 0 || name.rfind("fake_vibrator", 0) == 0) continue;
            fs::create_symlink(entry.path(), install_ / "lib" / name);
        }
        for (const char* program : {"applyman_peer", "tvrplatd"})
            fs::create_symlink(tvr::plat::installDir() / "bin" / program, install_ / "bin" / program);
    }
    void withVibrator() {
        // The fake is found because it carries the platform library's name.
        fs::create_symlink(tvr::plat::installDir() / "lib" / "fake_vibrator.so", install_ / "lib" / "TVRKVZPALdebug.so");
    }
    // One call is one process: its operations run in order and share state, and each gives one
    // output line with the status in hex and the value.
    std::vector<std::string> peer(const std::vector<std::string>& args) {
        return run(install_ / "bin" / "applyman_peer", args, {"TVR_INSTALL_DIR=" + install_.string()});
    }

    TempDir dir_{"unitcfglet-install"};
    fs::path install_;
};

TEST_F(Vibrator, WithoutThePlatformLibrary) {
    // Without the library a read still succeeds, with 99, while a set answers 80004001, which is
    // E_NOTIMPL.
    EXPECT_EQ(peer({"get", "cfg|unitcfglet|vibratemode", "Integer", "set", "cfg|unitcfglet|vibratemode", "Integer", "1"}),
              (std::vector<std::string>{"00000000 99", "80004001 <null>"}));
}

TEST_F(Vibrator, WithAVibrator) {
    withVibrator();
    // Seven operations, seven lines. The mode starts at 0, reads 1 after the set, and both 2 and
    // the text "on" are refused as bad values before 0 is set and read back.
    EXPECT_EQ(peer({"get", "cfg|unitcfglet|vibratemode", "Integer",  //
                    "set", "cfg|unitcfglet|vibratemode", "Integer", "1",  //
                    "get", "cfg|unitcfglet|vibratemode", "Integer",  //
                    "set", "cfg|unitcfglet|vibratemode", "Integer", "2",  //
                    "set", "cfg|unitcfglet|vibratemode", "String", "on",  //
                    "set", "cfg|unitcfglet|vibratemode", "Integer", "0",  //
                    "get", "cfg|unitcfglet|vibratemode", "Integer"}),
              (std::vector<std::string>{"00000000 0", "00000000 <null>", "00000000 1", "822B0002 <null>",
                                        "822B0002 <null>", "00000000 <null>", "00000000 0"}));
}

// The device's platform library answers success for every vibrator call.
TEST_F(Configlets, TheDevicePlatformLibrarySucceedsForItsVibrator) {
    // This runs in the test's own process and install, and reads 1 before anything was set, where
    // the fake vibrator starts at 0.
    EXPECT_EQ(get(u"cfg|unitcfglet|vibratemode"), std::make_pair(S_OK, std::u16string(u"1")));
    EXPECT_EQ(set(u"cfg|unitcfglet|vibratemode", u"1"), S_OK);
    EXPECT_EQ(set(u"cfg|unitcfglet|vibratemode", u"on"), kBadValue);
}

class DhcpClass : public Configlets {
protected:
    void SetUp() override {
        Configlets::SetUp();
        // The USB adapter comes first on purpose: a plug-in that took the first entry without
        // looking at its name would fail here.
        tvr::sim::writeDeviceDescription({{"Adapter1", "USB\\RNDIS1"}, {"Adapter2", "PCI\\ENET1"}});
    }
    static std::string stored() {
        // The longest option is 257 bytes (code, length and 255 of text), so this buffer holds any
        // the plug-in writes.
        BYTE data[600];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, u"61", RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
            return "<none>";
        return hex(data, size);
    }
    // The adapter's name contains a backslash, so it spans two levels of the key path.
    static constexpr char16_t kKey[] = u"Comm\\PCI\\ENET1\\Parms\\TCPIP\\DhcpSendOptions";
    static constexpr char16_t kPath[] = u"cfg|netcfglet|DHCPClass";
};

TEST_F(DhcpClass, StoresTheOptionOnTheFirstPciAdapter) {
    EXPECT_EQ(set(kPath, u"ACME-7"), S_OK);
    // 3D is option 61, 06 the count of bytes, and the rest is ACME-7 in UTF-8.
    EXPECT_EQ(stored(), "3D 06 41 43 4D 45 2D 37");
    EXPECT_EQ(get(kPath), std::make_pair(S_OK, std::u16string(u"ACME-7")));
    // The instance suffix makes no difference: the same value is read.
    EXPECT_EQ(get(u"cfg|netcfglet|DHCPClass#2"), std::make_pair(S_OK, std::u16string(u"ACME-7")));
}

TEST_F(DhcpClass, TextsAndTheirLimits) {
    const std::u16string accented = u"Gr\u00fc\u00dfe-\u00e9";  // 7 characters, 10 UTF-8 bytes
    // The cases build on each other, as the registry is not reset between them: a refused text
    // must leave the option of the case before. The last one has only 128 characters but 256
    // bytes, one more than the length byte can count.
    struct Case {
        std::u16string field, value;
        HRESULT status;
        std::string after;
    } cases[] = {
        {u"DHCPClass", u"", kFailure, "<none>"},
        {u"dhcpclass", u"other", S_OK, "<none>"},  // another field: nothing written
        {u"DHCPClass", accented, S_OK, "3D 0A 47 72 C3 BC C3 9F 65 2D C3 A9"},
        {u"DHCPClass", std::u16string(256, u'x'), kBadValue, "3D 0A 47 72 C3 BC C3 9F 65 2D C3 A9"},
        {u"DHCPClass", std::u16string(128, u'\u00e9'), kBadValue, "3D 0A 47 72 C3 BC C3 9F 65 2D C3 A9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(u"cfg|netcfglet|" + c.field, c.value), c.status) << tvr::str::toUtf8(c.value);
        EXPECT_EQ(stored(), c.after) << tvr::str::toUtf8(c.value);
    }
    EXPECT_EQ(get(kPath), std::make_pair(S_OK, accented));
    // 255 bytes is the largest text accepted, and reading it back needs room for 256 characters
    // with the terminator.
    EXPECT_EQ(set(kPath, std::u16string(255, u'y')), S_OK);
    EXPECT_EQ(get(kPath), std::make_pair(S_OK, std::u16string(255, u'y')));
}

TEST_F(DhcpClass, MissingOrShortValuesReadEmpty) {
    EXPECT_EQ(get(kPath).first, kFailure);  // no key yet
    const BYTE none = 0;
    // Another value creates the key without "61" in it: the key now opens, and the absent value
    // reads as empty text instead of a failure.
    ASSERT_EQ(setValue(kKey, u"other", REG_BINARY, &none, 1), ERROR_SUCCESS);
    EXPECT_EQ(get(kPath), std::make_pair(S_OK, std::u16string()));
    // The length byte says 5 but no text follows. The plug-in goes by the size of the stored
    // value, and two bytes hold no text.
    const BYTE header[2] = {0x3D, 0x05};
    ASSERT_EQ(setValue(kKey, u"61", REG_BINARY, header, 2), ERROR_SUCCESS);
    EXPECT_EQ(get(kPath), std::make_pair(S_OK, std::u16string()));
}

TEST_F(DhcpClass, NoPciAdapterIsAFailure) {
    tvr::sim::writeDeviceDescription({{"Adapter1", "USB\\RNDIS1"}});
    EXPECT_EQ(set(kPath, u"ACME-7"), kFailure);
    EXPECT_EQ(get(kPath).first, kFailure);
    // With no device description at all, the set fails just as it does when only a USB adapter is
    // listed.
    tvr::sim::removeDeviceDescription();
    EXPECT_EQ(set(kPath, u"ACME-7"), kFailure);
}

}  // namespace
}  // namespace tvr::router::test
