// The boot-time registry load and the scan-manager driver: a new device
// runs the registry loader once, later boots skip it by the checksum, and
// SCM1: is started at every boot; the hardware trigger it holds is seen by
// every process.
#include "pal_fixture.h"

#include "tvr/sim/scm.h"
#include "tvr/platform/clock.h"
#include "tvr/platform/device_root.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/sim/rom.h"

#include <fstream>

namespace tvr::pal::test {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kRum[] = u"Software\\Travenor\\RUM";
constexpr char16_t kFake[] = u"Software\\Travenor\\FakeRegLoader";
constexpr char16_t kAutoLaunch[] = u"Software\\Travenor\\SRAutoLaunch";

class Boot : public PalTest {
protected:
    void SetUp() override {
        PalTest::SetUp();
        ASSERT_EQ(tvr::sim::installRomFiles(), 1);  // KVZ.REG
        install_.replaceProgram("TVRRegLoader", "pal_fake_regloader");
    }

    // A reboot: the device host and its drivers are gone, the registry stays.
    std::string boot() {
        stopDeviceHost();
        return install_.runProbe({"boot"});
    }

    static DWORD loaderRuns() {
        DWORD runs = 0;
        readDword(HKEY_LOCAL_MACHINE, kFake, u"Runs", runs);
        return runs;
    }

    static bool scmActive() {
        HANDLE h = CreateFileW(u"SCM1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }

    static fs::path script() { return tvr::plat::toHostPath(u"\\Windows\\KVZ.REG"); }

    static DWORD sumOf(const std::string& bytes) {
        DWORD sum = 0;
        std::size_t i = 0;
        for (; i + 4 <= bytes.size(); i += 4) {
            sum += DWORD{static_cast<BYTE>(bytes[i])} | DWORD{static_cast<BYTE>(bytes[i + 1])} << 8 |
                   DWORD{static_cast<BYTE>(bytes[i + 2])} << 16 | DWORD{static_cast<BYTE>(bytes[i + 3])} << 24;
        }
        for (; i < bytes.size(); ++i) sum += static_cast<BYTE>(bytes[i]);
        return sum;
    }

    static std::string fileBytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    StagedInstall install_;
};

TEST_F(Boot, NewDeviceLoadsOnceAndStartsTheScanManagerEveryBoot) {
    EXPECT_FALSE(scmActive());
    EXPECT_EQ(boot(), "hr=0x00000000\n");
    EXPECT_EQ(loaderRuns(), 1u);
    DWORD sum = 0;
    ASSERT_TRUE(readDword(HKEY_LOCAL_MACHINE, kRum, u"RegCheckSumValue", sum));
    EXPECT_EQ(sum, sumOf(fileBytes(script())));
    DWORD type = 99;
    EXPECT_TRUE(readDword(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\KEYBD", u"Type", type));  // the script's defaults
    EXPECT_EQ(type, 0u);
    EXPECT_TRUE(scmActive());

    EXPECT_EQ(boot(), "hr=0x00000000\n");  // unchanged script: skipped
    EXPECT_EQ(loaderRuns(), 1u);
    EXPECT_TRUE(scmActive());

    {
        std::ofstream out(script(), std::ios::app | std::ios::binary);
        out << "\r\n[HKEY_LOCAL_MACHINE\\Software\\Travenor\\Added]\r\n\"On\"=dword:00000001\r\n";
    }
    EXPECT_EQ(boot(), "hr=0x00000000\n");  // a changed script loads again
    EXPECT_EQ(loaderRuns(), 2u);
    DWORD on = 0;
    EXPECT_TRUE(readDword(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Added", u"On", on));
    EXPECT_TRUE(scmActive());
}

TEST_F(Boot, ChecksumOfAnOddSizedScript) {
    {
        std::ofstream out(script(), std::ios::binary | std::ios::trunc);
        out.write("\x01\x00\x00\x00\x02\x03\x04", 7);
    }
    writeDword(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SRAutoLaunch", u"Old", 1);
    EXPECT_EQ(boot(), "hr=0x00000000\n");
    DWORD sum = 0;
    ASSERT_TRUE(readDword(HKEY_LOCAL_MACHINE, kRum, u"RegCheckSumValue", sum));
    EXPECT_EQ(sum, 10u);
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAutoLaunch, 0, KEY_READ, &key), 0);  // the lists were replaced
}

TEST_F(Boot, ListsSurviveWhenTheLoaderCannotStart) {
    fs::remove(install_.dir() / "bin" / "TVRRegLoader");
    writeDword(HKEY_LOCAL_MACHINE, kAutoLaunch, u"LabelBroker", 1);
    writeDword(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SRRegComComponents", u"x", 1);
    // The scan-manager key is there from an earlier load.
    ASSERT_TRUE(tvr::sim::scm::writeDriverKey());

    EXPECT_EQ(boot(), "hr=0xFFFFFFFF\n");
    DWORD v = 0;
    EXPECT_TRUE(readDword(HKEY_LOCAL_MACHINE, kAutoLaunch, u"LabelBroker", v));
    EXPECT_TRUE(readDword(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\SRRegComComponents", u"x", v));
    EXPECT_FALSE(readDword(HKEY_LOCAL_MACHINE, kRum, u"RegCheckSumValue", v));
    EXPECT_TRUE(scmActive());  // started after a failed load too

    fs::remove(script());
    EXPECT_EQ(boot(), "hr=0x80004005\n");  // no script anywhere
    EXPECT_TRUE(scmActive());
}

TEST_F(Boot, HardwareTriggerSetHereIsSeenByAnotherProcess) {
    EXPECT_EQ(boot(), "hr=0x00000000\n");
    auto* set = pal<HRESULT(LPCWSTR, const HwTriggerRecord*)>(u"PALCOMxPwr_SetHwTrigger");
    auto* get = pal<HRESULT(LPCWSTR, HwTriggerRecord*)>(u"PALCOMxPwr_GetHwTrigger");
    tvr::plat::TestClock clock;  // the settling wait passes at once
    const HwTriggerRecord on{1, 3};
    EXPECT_EQ(set(u"COM3:", &on), 0);
    EXPECT_EQ(install_.runProbe({"get-trigger"}), "fEnable=1 portId=3\nhr=0x00000000\n");
    EXPECT_EQ(install_.runProbe({"set-trigger", "0", "2"}), "hr=0x00000000\n");
    HwTriggerRecord r{9, 0};  // port 0 asks for the last record set
    EXPECT_EQ(get(u"COM2:", &r), 0);
    EXPECT_EQ(r.fEnable, 0u);
    EXPECT_EQ(r.portId, 2u);
    const HwTriggerRecord bad{7, 1};
    EXPECT_EQ(set(u"COM1:", &bad), 87);  // the driver's status word comes back as it is
}

// In this process: the real install has no registry loader of its own.
TEST_F(Boot, ScriptOnlyInTheRootIsFoundAfterThreeSearches) {
    fs::rename(script(), tvr::plat::toHostPath(u"\\KVZ.REG"));
    EXPECT_EQ(pal<Call0>(u"PALMFGOpt_LoadVQERegistry")(), -1);
    int searches = 0;
    bool found = false, failedToRun = false;
    for (const auto& r : logSince()) {
        searches += r.text.rfind("Searching in: ", 0) == 0 ? 1 : 0;
        found = found || (r.code == 0x03F00000 && r.text == "Found \\KVZ.REG");
        failedToRun = failedToRun || r.text == "LoadVQERegistry failed to run TVRRegLoader.exe, GetLastErr:0x2";
    }
    EXPECT_EQ(searches, 3);
    EXPECT_TRUE(found);
    EXPECT_TRUE(failedToRun);
}

}  // namespace
}  // namespace tvr::pal::test
