// PALSysinfo: serial number, operating system, model, firmware version and
// hardware configuration.
#include "pal_log.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/hal.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace tvr::pal;

namespace {

constexpr DWORD kSysInfoFacility = PAL_FAC_SYSIO;

// There is no length check: the caller's buffer must hold the whole text plus the NUL.
void copyWide(const std::u16string& text, WCHAR* out) {
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
}

// The narrow forms write at most 64 bytes, NUL included: longer texts (the
// firmware version may hold 128 characters) are cut, never overrun.
void copyNarrow(const WCHAR* wide, char* out) {
    std::string narrow = tvr::str::toCp1252(std::u16string_view(wide, tvr::str::length(wide)));
    // One byte is kept back for the NUL, so a firmware version of 128 characters leaves 63 of them
    // in a 64-byte buffer.
    if (narrow.size() > PALSYSINFO_NARROW_MAX - 1) narrow.resize(PALSYSINFO_NARROW_MAX - 1);
    // c_str() ends in a NUL, so copying size() + 1 bytes terminates the output too.
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
}

// Big enough for every wide form, so the narrow forms can call them safely.
constexpr std::size_t kWideScratch = PALSYSINFO_FIRMWARE_MAX + 1;

// Runs the wide call into a zeroed scratch buffer and converts the text only on success, so after
// a failure the caller's buffer is unchanged.
template <class WideFn>
HRESULT narrowForm(char* out, WideFn wide) {
    if (out == nullptr) return E_FAIL;
    WCHAR buffer[kWideScratch] = {};
    const HRESULT hr = wide(buffer);
    if (hr == 0) copyNarrow(buffer, out);
    return hr;
}

// The HAL picks the parameter by id. got is cleared first, so a failed call cannot leave an old
// count behind; callers still limit it to their buffer before using it.
bool readParameter(WORD id, BYTE* out, DWORD size, DWORD& got) {
    got = 0;
    return KernelIoControl(IOCTL_HAL_TVR_READ_PARM, &id, sizeof id, out, size, &got) != FALSE;
}

}  // namespace

// Init and Term only log. They hold no state, and the getters below work without them.
TVR_PAL_API HRESULT PALSysinfo_Init() {
    PalLogMessage(false, palInfoCode(kSysInfoFacility), "PALSysinfo_Init");
    return 0;
}

TVR_PAL_API HRESULT PALSysinfo_Term() {
    PalLogMessage(false, palInfoCode(kSysInfoFacility), "PALSysinfo_Term");
    return 0;
}

TVR_PAL_API HRESULT PALSysinfo_GetSystemInfo() { return E_FAIL; }
TVR_PAL_API HRESULT PALSysinfo_GetSystemInfoW() { return E_FAIL; }
TVR_PAL_API HRESULT PALSysinfo_GetSystemInfoA() { return E_FAIL; }
TVR_PAL_API HRESULT PALSysinfo_GetEtherMACAddress() { return E_FAIL; }
TVR_PAL_API HRESULT PALSysinfo_GetEtherMACAddressW() { return E_FAIL; }
TVR_PAL_API HRESULT PALSysinfo_GetEtherMACAddressA() { return E_FAIL; }

// Nothing is restarted; the last error tells the caller that the operation is not supported, as in
// PALSysinfo_Shutdown.
TVR_PAL_API HRESULT PALSysinfo_Reboot() {
    SetLastError(ERROR_NOT_SUPPORTED);
    return E_FAIL;
}

TVR_PAL_API HRESULT PALSysinfo_Shutdown() {
    SetLastError(ERROR_NOT_SUPPORTED);
    return E_FAIL;
}

TVR_PAL_API HRESULT PALSysinfo_GetSerialNumberW(WCHAR* out) {
    if (out == nullptr) return E_FAIL;
    BYTE raw[12] = {};
    DWORD got = 0;
    if (!readParameter(2, raw, sizeof raw, got)) return E_FAIL;
    // The reported count is held to the 12 bytes of raw, so the search below cannot leave the
    // array.
    const std::size_t n = std::min<std::size_t>(got, sizeof raw);
    // The text ends at the first NUL or, without one, after the bytes received. Twelve bytes with
    // a NUL at index 9 give 9 characters; the longest result needs room for 12 and a NUL.
    const auto end = std::find(raw, raw + n, BYTE{0});
    copyWide(tvr::str::fromCp1252(std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(end - raw))), out);
    return 0;
}
TVR_PAL_API HRESULT PALSysinfo_GetSerialNumber(WCHAR* out) { return PALSysinfo_GetSerialNumberW(out); }
TVR_PAL_API HRESULT PALSysinfo_GetSerialNumberA(char* out) { return narrowForm(out, PALSysinfo_GetSerialNumberW); }

// Either output may be null when only the other is wanted, but not both. The platform is written
// first, so it is valid even when the version query fails.
TVR_PAL_API HRESULT PALSysinfo_GetOperatingSystemW(WCHAR* platform, WCHAR* version) {
    if (platform == nullptr && version == nullptr) return E_FAIL;
    if (platform != nullptr) copyWide(u"WINCE", platform);
    if (version == nullptr) return 0;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) {
        // Leaves an empty string, which the narrow form relies on as it copies both texts whatever
        // the result.
        version[0] = 0;
        return E_FAIL;
    }
    // The remainders bound the text to three digits, a point and two digits. Version 5.2 becomes
    // 5.02.
    copyWide(tvr::str::format(u"%d.%02d", info.dwMajorVersion % 1000, info.dwMinorVersion % 100), version);
    return 0;
}
TVR_PAL_API HRESULT PALSysinfo_GetOperatingSystem(WCHAR* platform, WCHAR* version) {
    return PALSysinfo_GetOperatingSystemW(platform, version);
}
// Two outputs do not fit narrowForm, so the same steps are done here. A null is passed on as null,
// and a failed version query still delivers the platform name next to an empty version.
TVR_PAL_API HRESULT PALSysinfo_GetOperatingSystemA(char* platform, char* version) {
    if (platform == nullptr && version == nullptr) return E_FAIL;
    WCHAR p[kWideScratch] = {}, v[kWideScratch] = {};
    const HRESULT hr = PALSysinfo_GetOperatingSystemW(platform ? p : nullptr, version ? v : nullptr);
    if (platform != nullptr) copyNarrow(p, platform);
    if (version != nullptr) copyNarrow(v, version);
    return hr;
}

TVR_PAL_API HRESULT PALSysinfo_GetModelW(WCHAR* out) {
    if (out == nullptr) return E_FAIL;
    copyWide(u"MR42", out);
    return 0;
}
TVR_PAL_API HRESULT PALSysinfo_GetModel(WCHAR* out) { return PALSysinfo_GetModelW(out); }
TVR_PAL_API HRESULT PALSysinfo_GetModelA(char* out) { return narrowForm(out, PALSysinfo_GetModelW); }

TVR_PAL_API HRESULT PALSysinfo_GetFirmwareVersionW(WCHAR* out) {
    if (out == nullptr) return E_FAIL;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\OSBuildInfo", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return E_FAIL;
    }
    // A registry string may be stored without its NUL. The zeroed element beyond the queried size
    // ends the text in that case, so measuring its length stays inside the array.
    WCHAR text[PALSYSINFO_FIRMWARE_MAX + 2] = {};
    DWORD type = 0, size = (PALSYSINFO_FIRMWARE_MAX + 1) * sizeof(WCHAR);  // one WCHAR beyond stays free for the NUL
    const LONG e = RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    // A value too big for the given size fails the query itself. One that exactly fills it without
    // a NUL gets through and is caught by the length test below.
    if (e != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return E_FAIL;
    // A version longer than the device keeps is refused rather than cut.
    if (tvr::str::length(text) > PALSYSINFO_FIRMWARE_MAX) return E_FAIL;
    copyWide(std::u16string(text), out);
    return 0;
}
TVR_PAL_API HRESULT PALSysinfo_GetFirmwareVersion(WCHAR* out) { return PALSysinfo_GetFirmwareVersionW(out); }
TVR_PAL_API HRESULT PALSysinfo_GetFirmwareVersionA(char* out) { return narrowForm(out, PALSysinfo_GetFirmwareVersionW); }

TVR_PAL_API HRESULT PALSysinfo_GetHardwareConfigurationW(WCHAR* out) {
    if (out == nullptr) return E_FAIL;
    BYTE raw[16] = {};
    DWORD got = 0;
    if (!readParameter(39, raw, sizeof raw, got)) return E_FAIL;
    const std::size_t n = std::min<std::size_t>(got, sizeof raw);
    // Unlike the serial number, this text is not cut at a zero byte: every byte received is
    // converted, so the caller needs room for 16 characters and the NUL.
    copyWide(tvr::str::fromCp1252(std::string(reinterpret_cast<const char*>(raw), n)), out);
    return 0;
}
TVR_PAL_API HRESULT PALSysinfo_GetHardwareConfiguration(WCHAR* out) { return PALSysinfo_GetHardwareConfigurationW(out); }
TVR_PAL_API HRESULT PALSysinfo_GetHardwareConfigurationA(char* out) {
    return narrowForm(out, PALSysinfo_GetHardwareConfigurationW);
}
