// The beeper objects against the platform beeper, the trigger, the
// placeholders and index columns, and the device-name look-ups in the ADC
// device registry.
#include "access_fixture.h"

#include "KwalDeviceObjects.h"

#include "LoadKVZPAL.h"

#include "tvr/platform/device.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"

#include <signal.h>

namespace kwal::test {
namespace {

using GetBeep = HRESULT(DWORD, WORD*);

class DeviceObjects : public AccessFixture {
protected:
    // The device host is a separate process and would outlive the test. It is killed and waited
    // for here, before the fixture's members, the device root among them, are destroyed. The pid
    // test matters: kill with 0 would signal the test's own process group.
    void TearDown() override {
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
    }
    // Reads the beeper directly, around the agent. EXPECT does not stop the function, hence the
    // null check; a failed look-up gives 0.
    static WORD beep(const char16_t* function, DWORD type) {
        GetBeep* get = nullptr;
        EXPECT_EQ(LoadKVZPAL(function, &get), 0);
        WORD v = 0;
        if (get != nullptr) {
            EXPECT_EQ(get(type, &v), 0);
        }
        return v;
    }
};

TEST_F(DeviceObjects, BeeperRangesAndTypes) {
    struct Case {
        const char* oid;
        const char16_t* getter;
        DWORD type;
        LONG value;
        tvr_SnmpStatus status;
    };
    // Both sides of each limit are tried: durations 19 and 2001 are refused while 20 and 2000
    // pass, and frequencies 114 and 11521 are refused while 115 and 11520 pass. Status 10 is
    // SNMP's wrongValue. The last OID number is the port, and the type tells which beep the column
    // must change.
    const Case cases[] = {
        {"1.4.1.2.1", u"PALBEEPGetDuration", 7, 19, 10},   {"1.4.1.2.1", u"PALBEEPGetDuration", 7, 2001, 10},
        {"1.4.1.2.1", u"PALBEEPGetDuration", 7, -1, 10},   {"1.4.1.2.1", u"PALBEEPGetDuration", 7, 20, 0},
        {"1.4.1.2.1", u"PALBEEPGetDuration", 7, 2000, 0},  {"1.4.1.3.1", u"PALBEEPGetDuration", 6, 300, 0},
        {"1.4.1.9.3", u"PALBEEPGetDuration", 1, 45, 0},    {"1.4.1.5.1", u"PALBEEPGetFrequency", 6, 114, 10},
        {"1.4.1.5.1", u"PALBEEPGetFrequency", 6, 11520, 0}, {"1.4.1.5.1", u"PALBEEPGetFrequency", 6, 115, 0},
        {"1.4.1.5.1", u"PALBEEPGetFrequency", 6, 11521, 10}, {"1.4.1.4.1", u"PALBEEPGetFrequency", 7, 900, 0},
        {"1.4.1.7.3", u"PALBEEPGetFrequency", 1, 2500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.oid) + " " + std::to_string(c.value));
        // Read afresh for each case, since earlier cases change the same beep. After 115 is
        // stored, the refused 11521 must leave 115 in place.
        const WORD before = beep(c.getter, c.type);
        EXPECT_EQ(set(c.oid, integer(c.value)), c.status);
        const WORD after = beep(c.getter, c.type);
        EXPECT_EQ(after, c.status == 0 ? static_cast<WORD>(c.value) : before);
        EXPECT_EQ(get(c.oid).value(), std::to_string(after));
    }
    EXPECT_EQ(set("1.4.1.2.1", octets("100")), 7);
    // Neither a refused nor a completed set may leave an undo record behind.
    EXPECT_EQ(access.pendingCount(), 0);
}

TEST_F(DeviceObjects, BeeperUndoRestoresTheOldValue) {
    const WORD before = beep(u"PALBEEPGetDuration", 7);
    // Picks a value that differs from the present one, 600 if it is already 500, as otherwise the
    // undo would have nothing to prove.
    ASSERT_EQ(commit("1.4.1.2.1", integer(before == 500 ? 600 : 500)), 0);
    EXPECT_NE(beep(u"PALBEEPGetDuration", 7), before);
    ASSERT_EQ(undo("1.4.1.2.1"), 0);
    EXPECT_EQ(beep(u"PALBEEPGetDuration", 7), before);
    // paltool shows the undo's write as the last beeper call.
    tvr::plat::testing::PeerProcess tool((tvr::plat::installDir() / "bin" / "paltool").string(), {"state"});
    const std::string out = tool.readAll(20000);
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_NE(out.find("[SetBeepDuration 7 " + std::to_string(before) + "]\n"), std::string::npos) << out;
}

// Port 3 is still a row and its cell was built in SetUp, so the answer is 129, noSuchInstance, and
// not 128, noSuchObject.
TEST_F(DeviceObjects, BeeperWithoutAReaderHasNoInstance) {
    access.AdoptRows({1, 3}, {&reader1, nullptr}, {&reader1, nullptr}, nullptr);
    EXPECT_EQ(get("1.4.1.2.3").status, 129);
    EXPECT_EQ(set("1.4.1.2.3", integer(100)), 129);
}

TEST_F(DeviceObjects, TheBeamTriggersOnlyForZeroAndOne) {
    // A get leaves the binding as it came (no value).
    const Answer a = call(SNMP_OP_GET, "3.3.1.1.4.1");
    // The -2 comes from the call helper, which uses it for a get that returned 0 but left no valid
    // value.
    EXPECT_EQ(a.status, -2);
    EXPECT_EQ(a.vb->getVar(), nullptr);
    // The test phase lets 2 through; the value is only refused at the commit, with 5, genErr.
    EXPECT_EQ(call(SNMP_OP_QUERY, "3.3.1.1.4.1", integer(2)).status, 0);
    EXPECT_EQ(call(SNMP_OP_SET, "3.3.1.1.4.1", integer(2)).status, 5);
    EXPECT_EQ(call(SNMP_OP_SET, "3.3.1.1.4.1", octets("1")).status, 5);
    EXPECT_TRUE(reader1.triggers.empty());
    EXPECT_EQ(set("3.3.1.1.4.1", integer(1)), 0);
    EXPECT_EQ(set("3.3.1.1.4.3", integer(0)), 0);
    EXPECT_EQ(reader1.triggers, std::vector<BOOL>{1});
    EXPECT_EQ(reader3.triggers, std::vector<BOOL>{0});
    reader1.triggerResult = E_FAIL;
    EXPECT_EQ(set("3.3.1.1.4.1", integer(0)), 5);
    // The trigger leaves no undo record, even when the reader fails and the set helper therefore
    // sends no cleanup.
    EXPECT_EQ(access.pendingCount(), 0);
}

TEST_F(DeviceObjects, PlaceholdersAndIndexColumns) {
    struct Case {
        const char* oid;
        std::string shown;
    };
    const Case cases[] = {
        {"1.4.1.8.1", "tvrNumGoodReadBeeps - Not implemented"},
        {"1.4.1.10.1", "tvrGoodReadLedDuration - Not implemented"},
        {"1.4.1.11.1", "tvrPDF417Crackle - Not implemented"},
        {"1.4.1.12.1", "tvrErrorBeep - Not implemented"},
        {"1.4.1.13.3", "tvrSetupBeep - Not implemented"},
        {"1.4.1.14.1", "tvrGoodReadEventsTiming - Not implemented"},
        {"3.3.1.1.15.1", "tvrScannerSpotterBeamMode - Not implemented"},
        {"3.4.1.14.1", "tvrSymIDStraight2of52BarSS - Not implemented"},
        {"3.4.1.15.1", "tvrSymIDStraight2of53BarSS - Not implemented"},
        {"3.4.1.37.3", "tvrSymIDUCCComposite - Not implemented"},
        {"1.4.1.1.3", "3"},
        {"3.1.1.1.1", "1"},
        {"3.3.1.1.1.3", "3"},
        {"3.4.1.1.3", "3"},
    };
    // Placeholders answer with a fixed text, index columns with the port from the end of the OID,
    // so 1.4.1.1.3 reads "3".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        const Answer a = get(c.oid);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.value(), c.shown);
    }
    // A write to a placeholder is accepted and dropped: the next get still shows the fixed text.
    // An index column refuses with 17, notWritable.
    EXPECT_EQ(set("1.4.1.12.1", octets("x")), 0);
    EXPECT_EQ(get("1.4.1.12.1").value(), "tvrErrorBeep - Not implemented");
    EXPECT_EQ(set("3.1.1.1.1", integer(5)), 17);
    // The scanner-port table has no index column: no such object.
    EXPECT_EQ(get("3.5.1.1.1").status, 128);
    EXPECT_TRUE(reader1.writes.empty());
}

class DeviceNames : public ::testing::Test {
protected:
    // Without a number the key gets no Enum value, which is the case of Plain. The ASSERTs leave
    // only this helper, so the test itself would run on after one fails.
    static void device(const char16_t* key, std::optional<DWORD> number, std::vector<const char16_t*> aliases) {
        const std::u16string path = std::u16string(u"Software\\Travenor\\ADCDevices\\") + key;
        HKEY h = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0, nullptr, &h, &disposition), 0);
        if (number) RegSetValueExW(h, u"Enum", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*number), 4);
        RegCloseKey(h);
        for (const char16_t* alias : aliases) {
            HKEY n = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (path + u"\\Names").c_str(), 0, nullptr, 0, 0, nullptr, &n,
                                      &disposition),
                      0);
            // The alias is the name of the registry value, not its data. Creating the Names key
            // again for the next alias opens the existing one, so Laser ends up with both of its
            // aliases.
            RegSetValueExW(n, alias, 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), 2);
            RegCloseKey(n);
        }
    }
    tvr::plat::testing::ScopedDeviceRoot root;
};

TEST_F(DeviceNames, NamesAndNumbersBothWays) {
    device(u"Laser", 4, {u"Scanner", u"Lsr"});
    device(u"Imager", 9, {u"Camera"});
    device(u"Plain", std::nullopt, {u"Bare"});
    struct Case {
        const char16_t* name;
        DWORD status;
        DWORD number;
    };
    // Device names and aliases match in either case. Lsr-2 is no entry at all but begins with the
    // alias Lsr, and so gives Laser's number, 4.
    const Case cases[] = {
        {u"Laser", 0, 4},          {u"imager", 0, 9},
        {u"Scanner", 0, 4},        {u"CAMERA", 0, 9},  // an alias under another device's Names
        {u"Lsr-2", 0, 4},          // a name that begins with an alias
        {u"Nothing", KWAL_E_NO_SUCH_DEVICE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tvr::str::toUtf8(c.name));
        DWORD number = 0;
        EXPECT_EQ(DeviceNameToEnum(&number, c.name), c.status);
        // The number is compared only on success; a failed look-up is judged by its status alone.
        if (c.status == 0) {
            EXPECT_EQ(number, c.number);
        }
    }
    // A device key without Enum: the registry wrapper's error.
    DWORD number = 0;
    EXPECT_NE(DeviceNameToEnum(&number, u"Plain"), 0u);

    char16_t name[64] = {};
    EXPECT_EQ(EnumToDeviceName(name, 64, 9), 0u);
    EXPECT_EQ(std::u16string(name), u"Imager");
    // The two directions differ for a device without Enum: by name Plain is an error, but looking
    // up number 0 finds it.
    EXPECT_EQ(EnumToDeviceName(name, 64, 0), 0u);
    EXPECT_EQ(std::u16string(name), u"Plain");
    EXPECT_EQ(EnumToDeviceName(name, 64, 77), KWAL_E_NO_SUCH_DEVICE);
}

}  // namespace
}  // namespace kwal::test
