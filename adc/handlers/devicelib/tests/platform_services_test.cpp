// The platform services against the real platform library and the
// simulated scan-manager driver in the device host, and in a process whose
// install has no platform library.
#include "DhPlatform.h"
#include "IADCDevice.h"
#include "KwalRegHelper.h"

#include "devicelib_fixture.h"

#include "CRegistry.h"

#include "tvr/platform/device.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/sim/device_state.h"
#include "tvr/sim/scm.h"

#include <signal.h>

#include <filesystem>

namespace devicelib::test {
namespace {

constexpr char16_t kPortKey[] = u"Software\\Travenor\\ADCPorts\\2";

// Runs the probe program in a process of its own and returns what it printed. Failures are
// recorded with EXPECT, so the caller still gets the output to compare.
std::string probe(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    tvr::plat::testing::PeerProcess p(DEVICELIB_PROBE, args, std::move(env));
    EXPECT_TRUE(p.started());
    std::string out = p.readAll(20000);
    EXPECT_EQ(p.wait(), 0) << out;
    return out;
}

class PlatformServices : public DeviceLibFixture {
protected:
    // The order matters: the event filter is set first so that the platform's records get through,
    // and the driver key is written before ActivateDeviceEx reads it. The last call drops the
    // records of the start-up, so that later counts begin at zero.
    void SetUp() override {
        DeviceLibFixture::SetUp();
        const EvtLogFilterPair pass[] = {{0x162, 15}, {0x12E, 15}, {PAL_FAC_COMXPWR, 15}};
        ASSERT_EQ(TVRSetEventFilter(1, pass, 3, 12, nullptr, 0), EVTLOG_S_FILTER);
        ASSERT_TRUE(tvr::sim::scm::writeDriverKey());
        activation_ = ActivateDeviceEx(u"\\Drivers\\Travenor\\SCM", nullptr, 0, reinterpret_cast<void*>(1));
        ASSERT_NE(activation_, nullptr) << GetLastError();
        logged();
    }
    void TearDown() override {
        if (activation_ != nullptr) DeactivateDevice(activation_);
        // The test for a positive pid is essential: kill with 0 or -1 would signal a whole group
        // of processes. Waiting for the host to go keeps it from running on while the base fixture
        // cleans up.
        if (const int pid = tvr::plat::deviceHostPid(); pid > 0) {
            ::kill(pid, SIGKILL);
            tvr::plat::testing::waitProcessGone(pid);
        }
        DeviceLibFixture::TearDown();
    }
    // Counts the trigger calls for COM2 since the log was last read. Reading takes the records
    // out, so each call starts a new count.
    int platformTriggerCalls() {
        int n = 0;
        for (const auto& r : logged())
            if (r.type == EVTLOG_RECORD_TEXT && text(r).rfind("SetHwTrigger: COM2:", 0) == 0) ++n;
        return n;
    }
    // Every port shares kPortKey here; only the port number and the COM name tell the triggers
    // apart.
    DecodedTethTrigger trigger(DWORD port, const char16_t* com) {
        return DecodedTethTrigger(nullptr, HwTriggerRecord{1, port}, com, kPortKey, nullptr);
    }
    HANDLE activation_ = nullptr;
};

TEST_F(PlatformServices, SwitchingOnTwiceCallsThePlatformOnce) {
    auto t = trigger(2, u"COM2:");
    // 9 is neither answer, so the 1 below must have been written by the call.
    DWORD changed = 9;
    EXPECT_EQ(t.SetHwTrigger(1, &changed), 0);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(t.SetHwTrigger(1, &changed), 0);
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(platformTriggerCalls(), 1);
    EXPECT_EQ(t.m_fPowerOn, 1u);
    // Switching off always reaches the platform.
    EXPECT_EQ(t.SetHwTrigger(0), 0);
    EXPECT_EQ(t.SetHwTrigger(0), 0);
    // Two, not three: the switching on was already taken out of the log by the count above.
    EXPECT_EQ(platformTriggerCalls(), 2);
    // Saved 0, then set-and-save 1 sends {1, port} and the setting ends at 1.
    t.SaveHwTrigger(0);
    EXPECT_EQ(t.hwTriggerEnabled, 0u);
    EXPECT_EQ(t.SetAndSaveHwTrigger(1), 0);
    EXPECT_EQ(t.hwTriggerEnabled, 1u);
    // A newly built trigger asks for the state in force, so it finds the 1 that was just sent.
    EXPECT_EQ(trigger(2, u"COM2:").m_fSystemPwrOn, 1u);
}

TEST_F(PlatformServices, TriggersOfTwoPortsReadBackApartInAnotherProcess) {
    auto one = trigger(1, u"COM1:"), three = trigger(3, u"COM3:");
    EXPECT_EQ(one.m_fSystemPwrOn, 0u);
    ASSERT_EQ(one.SetHwTrigger(1), 0);
    ASSERT_EQ(three.SetHwTrigger(0), 0);
    // Read from another process, the state cannot come from memory held by the objects here. The
    // two ports were set to opposite values so that a mix-up would show.
    EXPECT_EQ(probe({"found", "COM1:", "1"}), "found 1\n");
    EXPECT_EQ(probe({"found", "COM3:", "3"}), "found 0\n");
    // The state found is what the wedge handler restores.
    auto again = trigger(1, u"COM1:");
    ASSERT_EQ(again.m_fSystemPwrOn, 1u);
    // again was built while the port was on and remembers 1. Another object switches the port off,
    // and the restore must bring back the remembered state, not the latest one.
    ASSERT_EQ(one.SetHwTrigger(0), 0);
    EXPECT_EQ(again.RestoreSystemPowerState(), 0);
    EXPECT_EQ(probe({"found", "COM1:", "1"}), "found 1\n");
}

TEST_F(PlatformServices, TheUsersTriggerSettingComesFromTheStore) {
    char16_t path[kKwalPathChars];
    // Built from the same key and null argument that trigger() passes, so the item saved here is
    // the one its constructor reads.
    CKwalRegHelper::BuildDevConfigPath(path, kPortKey, nullptr);
    const struct {
        int stored;  // -1: none
        DWORD enabled;
    } cases[] = {{-1, 1}, {1, 1}, {0, 0}, {2, 0}};
    for (const auto& c : cases) {
        // Removes what the previous row stored; each row depends on its own item or on having
        // none.
        CRegistry::DeleteKeyTree(HKEY_LOCAL_MACHINE, path);
        if (c.stored >= 0) {
            const BYTE item[3] = {0x70, 0x41, BYTE(c.stored)};
            CKwalRegHelper::SaveOneByteItem(path, item);
        }
        EXPECT_EQ(trigger(2, u"COM2:").hwTriggerEnabled, c.enabled) << c.stored;
    }
}

TEST_F(PlatformServices, RegisterAndEnableOnTheScanManager) {
    ScanManagerPort scm;
    ASSERT_EQ(scm.Register(2, 7, u"COM2:"), 0);
    EXPECT_TRUE(scm.open());
    EXPECT_EQ(scm.Enable(1), 0);
    // A second handle asks the simulated driver itself for the port's state, so the result does
    // not rest on what the ScanManagerPort object believes.
    HANDLE h = CreateFileW(u"SCM1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const DWORD port = 2;
    BYTE state[tvr::sim::scm::kPortStateSize] = {};
    DWORD n = 0;
    // The port number is the input buffer. The cast is needed because DeviceIoControl takes a
    // non-const pointer.
    ASSERT_TRUE(DeviceIoControl(h, tvr::sim::scm::kSimGetPortState, const_cast<DWORD*>(&port), 4, state, sizeof state,
                                &n, nullptr));
    EXPECT_EQ(readLe32(state), 1u);      // registered
    EXPECT_EQ(readLe32(state + 4), 1u);  // enabled
    CloseHandle(h);
    // A port the driver refuses: its status word, and the handler goes on without it.
    ScanManagerPort bad;
    EXPECT_EQ(bad.Register(9, 7, u"COM9:"), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(bad.open());
    // Enable on a port that never opened returns 0, so a caller need not check open() first.
    EXPECT_EQ(bad.Enable(1), 0);
}

TEST_F(PlatformServices, BeepsReachTheAudioJournalAndTheVibrateEventExists) {
    tvr::sim::clearJournal("beep");
    {
        CReadIndicator indicator;
        ASSERT_NE(indicator.vibrateState(), nullptr);
        // A wait of zero only polls the event; the timeout means it exists but is not signalled.
        // Opening it by name then shows that others can reach it.
        EXPECT_EQ(WaitForSingleObject(indicator.vibrateState(), 0), WAIT_TIMEOUT);
        HANDLE other = OpenEventW(SYNCHRONIZE, FALSE, kVibrateStateEvent);
        EXPECT_NE(other, nullptr);
        if (other != nullptr) CloseHandle(other);
        EXPECT_EQ(indicator.BadReadBeep(), 0);
        EXPECT_EQ(indicator.ConfigChangeBeep(), 0);
    }
    EXPECT_EQ(tvr::sim::readJournal("beep"), (std::vector<std::string>{"ErrorBeep", "ConfigurationBeep"}));
}

TEST_F(PlatformServices, WithoutThePlatformLibraryEveryServiceCarriesOn) {
    // The install directory exists but its lib is empty. The variable is passed to the probe
    // alone, so this process keeps its own platform library.
    const auto empty = root_.path() / "empty-install";
    std::filesystem::create_directories(empty / "lib");
    const std::string out = probe({"services", "COM2:", "2"}, {"TVR_INSTALL_DIR=" + empty.string()});
    // 0x80004001 is E_NOTIMPL. Each call reports it and the probe still runs to its end with exit
    // code 0, which probe() checks.
    EXPECT_EQ(out, "set 0x80004001\nrestore 0x80004001\nbadread 0x80004001\nconfig 0x80004001\npowered 1\n");
}

TEST_F(PlatformServices, DwordSettingWithItsDefault) {
    constexpr char16_t key[] = u"Software\\Travenor\\DH\\K7PDeviceHandler";
    const DWORD allowed[] = {0, 50, 100};
    // Neither the key nor the value exists, so the setting takes its default of 50 and logs the
    // failed load.
    RegDwordSetting absent(allowed, 3, 50, key, u"K7PDelay");
    EXPECT_EQ(absent.value, 50u);
    EXPECT_TRUE(loggedCode(kStatusSettingLoad));
    // Set does not create the key. When the store fails, the value in memory stays at 50, in step
    // with what a new load would give.
    EXPECT_NE(absent.Set(100), 0u);  // no key yet: unchanged
    EXPECT_EQ(absent.value, 50u);
    EXPECT_TRUE(loggedCode(kStatusSettingStore));
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    // One character and its terminator take 4 bytes, the size of a DWORD, so only the type can
    // tell that this value is wrong.
    const char16_t wrong[] = u"5";
    RegSetValueExW(k, u"K7PMaxNumByte", 0, REG_SZ, reinterpret_cast<const BYTE*>(wrong), sizeof wrong);
    RegCloseKey(k);
    // The same object succeeds once the key exists, and a second one reads the 100 back.
    EXPECT_EQ(absent.Set(100), 0u);
    EXPECT_EQ(absent.value, 100u);
    RegDwordSetting reread(allowed, 3, 50, key, u"K7PDelay");
    EXPECT_EQ(reread.value, 100u);
    // The default of 7 is not among the allowed values, yet it is used as given.
    RegDwordSetting wrongType(allowed, 3, 7, key, u"K7PMaxNumByte");
    EXPECT_EQ(wrongType.value, 7u);
}

}  // namespace
}  // namespace devicelib::test
