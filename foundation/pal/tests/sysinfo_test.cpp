// System information, the internal scanner type and the hardware trigger
// in this process.
#include "pal_fixture.h"

#include "tvr/sim/hal.h"

#include <cstring>

namespace tvr::pal::test {
namespace {

using SysInfo = PalTest;
using WideOut = HRESULT(WCHAR*);
using NarrowOut = HRESULT(char*);

// Creates the key or opens the existing one, so a second call replaces the text. The assertions
// leave this helper only; the calling test goes on.
void setFirmware(const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\OSBuildInfo", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    // The size is in bytes and counts the NUL: the 12 characters of MR42 4.20.17 take 26 bytes.
    ASSERT_EQ(RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2)),
              0);
    RegCloseKey(key);
}

TEST_F(SysInfo, TextsFromTheDeviceAndRegistry) {
    // The serial number is 17 characters long on purpose, to show the cut to 12.
    tvr::sim::writeDeviceDescription(
        {{"SerialNumber", "SN0123456789EXTRA"}, {"HardwareConfiguration", "IMG+WLAN"}, {"OSVersion", "4.20"}});
    // Serves two getters: the firmware version is the whole text, and the model is expected to be
    // its first word.
    setFirmware(u"MR42 4.20.17");
    struct Case {
        const char16_t* wide;
        const char16_t* narrow;
        std::u16string text;
    };
    const Case cases[] = {
        {u"PALSysinfo_GetSerialNumberW", u"PALSysinfo_GetSerialNumberA", u"SN0123456789"},  // 12 bytes at most
        {u"PALSysinfo_GetModelW", u"PALSysinfo_GetModelA", u"MR42"},
        {u"PALSysinfo_GetFirmwareVersionW", u"PALSysinfo_GetFirmwareVersionA", u"MR42 4.20.17"},
        {u"PALSysinfo_GetHardwareConfigurationW", u"PALSysinfo_GetHardwareConfigurationA", u"IMG+WLAN"},
    };
    // The wide and narrow forms must agree on each text, and both must refuse a null buffer.
    for (const Case& c : cases) {
        WCHAR wide[130] = {};
        char narrow[64] = {};
        EXPECT_EQ(pal<WideOut>(c.wide)(wide), 0);
        EXPECT_EQ(std::u16string(wide), c.text);
        EXPECT_EQ(pal<NarrowOut>(c.narrow)(narrow), 0);
        EXPECT_EQ(tvr::str::fromCp1252(narrow), c.text);
        EXPECT_EQ(pal<WideOut>(c.wide)(nullptr), E_FAIL);
        EXPECT_EQ(pal<NarrowOut>(c.narrow)(nullptr), E_FAIL);
    }
    // Either output may be null when only the other is wanted, but a call with both null fails.
    auto* os = pal<HRESULT(WCHAR*, WCHAR*)>(u"PALSysinfo_GetOperatingSystemW");
    WCHAR platform[16] = {}, version[16] = {};
    EXPECT_EQ(os(nullptr, version), 0);
    EXPECT_EQ(std::u16string(version), u"4.20");
    EXPECT_EQ(os(platform, nullptr), 0);
    EXPECT_EQ(std::u16string(platform), u"WINCE");
    EXPECT_EQ(os(nullptr, nullptr), E_FAIL);
    // OSVersion must look like a version number. With "four" the call fails and the version text
    // from the earlier call is emptied.
    tvr::sim::writeDeviceDescription({{"OSVersion", "four"}});
    EXPECT_EQ(os(platform, version), E_FAIL);
    EXPECT_EQ(std::u16string(version), u"");
    for (const char16_t* name : {u"PALSysinfo_GetSystemInfo", u"PALSysinfo_GetEtherMACAddressW", u"PALSysinfo_Reboot",
                                 u"PALSysinfo_Shutdown"}) {
        EXPECT_EQ(pal<Call0>(name)(), E_FAIL);
    }
}

TEST_F(SysInfo, NarrowFormsNeverWritePastSixtyFourBytes) {
    // 128 characters is the longest text the wide form accepts. The narrow form succeeds too but
    // cuts it to 63 characters and a NUL.
    setFirmware(std::u16string(128, u'7'));
    WCHAR wide[PALSYSINFO_FIRMWARE_MAX + 1] = {};
    EXPECT_EQ(pal<WideOut>(u"PALSysinfo_GetFirmwareVersionW")(wide), 0);
    EXPECT_EQ(std::u16string(wide).size(), 128u);
    char narrow[80];
    // The filler is longer than the 64-byte bound, so a write past it would change narrow[64].
    std::memset(narrow, 'x', sizeof narrow);
    EXPECT_EQ(pal<NarrowOut>(u"PALSysinfo_GetFirmwareVersionA")(narrow), 0);
    EXPECT_EQ(std::strlen(narrow), 63u);
    EXPECT_EQ(narrow[64], 'x');  // untouched past the bound
    // 129 is the first length that is refused, and the marks set below show that the buffers are
    // left alone.
    for (std::size_t n : {129u, 300u}) {  // longer than the device keeps: refused, nothing written
        setFirmware(std::u16string(n, u'8'));
        wide[0] = u'?';
        EXPECT_EQ(pal<WideOut>(u"PALSysinfo_GetFirmwareVersionW")(wide), E_FAIL);
        EXPECT_EQ(wide[0], u'?');
        narrow[0] = '?';
        EXPECT_EQ(pal<NarrowOut>(u"PALSysinfo_GetFirmwareVersionA")(narrow), E_FAIL);
        EXPECT_EQ(narrow[0], '?');
    }
}

TEST_F(SysInfo, MissingDeviceDescriptionOrFirmwareKey) {
    tvr::sim::removeDeviceDescription();
    WCHAR wide[130] = {};
    EXPECT_EQ(pal<WideOut>(u"PALSysinfo_GetSerialNumberW")(wide), E_FAIL);
    EXPECT_EQ(pal<WideOut>(u"PALSysinfo_GetHardwareConfigurationW")(wide), E_FAIL);
    // This test stores no firmware text, so the registry lookup fails on its own account.
    EXPECT_EQ(pal<WideOut>(u"PALSysinfo_GetFirmwareVersionW")(wide), E_FAIL);
    DWORD type = 5, reserved = 5;
    // The two outputs differ on failure: reserved is cleared first, while type keeps its 5.
    EXPECT_EQ(pal<HRESULT(DWORD*, DWORD*)>(u"PALMFGOpt_InternalDeviceType")(&type, &reserved), -1);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(type, 5u);
}

TEST_F(SysInfo, InternalDeviceTypeByDigit) {
    // 0 to 4 have their own types. Another digit, a letter or an empty text gives 254, and the
    // call still succeeds.
    const std::pair<const char*, DWORD> cases[] = {{"0", 255}, {"1", 10}, {"2", 13}, {"3", 9},
                                                   {"4", 11},  {"5", 254}, {"x", 254}, {"", 254}};
    auto* fn = pal<HRESULT(DWORD*, DWORD*)>(u"PALMFGOpt_InternalDeviceType");
    for (const auto& [digit, type] : cases) {
        tvr::sim::writeDeviceDescription({{"InternalDeviceType", digit}});
        // Starting reserved at 9 shows that the call clears it on success as well.
        DWORD t = 0, reserved = 9;
        EXPECT_EQ(fn(&t, &reserved), 0);
        EXPECT_EQ(t, type) << digit;
        EXPECT_EQ(reserved, 0u);
    }
    EXPECT_EQ(fn(nullptr, nullptr), E_POINTER);
}

TEST_F(SysInfo, HardwareTriggerWithoutTheScanManager) {
    const HwTriggerRecord on{1, 3};
    // 0x80070037 carries system error 55 in its low 16 bits.
    EXPECT_EQ(pal<HRESULT(LPCWSTR, const HwTriggerRecord*)>(u"PALCOMxPwr_SetHwTrigger")(u"COM3:", &on),
              static_cast<HRESULT>(0x80070037));  // no such device
    // The 7 in fEnable must be gone after the failed read, so a caller cannot take stale data for
    // a state.
    HwTriggerRecord r{7, 7};
    EXPECT_EQ(pal<HRESULT(LPCWSTR, HwTriggerRecord*)>(u"PALCOMxPwr_GetHwTrigger")(u"COM3:", &r),
              static_cast<HRESULT>(0x80070037));
    EXPECT_EQ(r.fEnable, 0u);
    // COM3: is just as absent here, so E_POINTER shows that the record is checked before the
    // device.
    EXPECT_EQ(pal<HRESULT(LPCWSTR, const HwTriggerRecord*)>(u"PALCOMxPwr_SetHwTrigger")(u"COM3:", nullptr), E_POINTER);
}

}  // namespace
}  // namespace tvr::pal::test
