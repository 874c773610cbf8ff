/*
 * Reads one DWORD setting from an open registry key and checks it against a range, so that callers
 * get a usable number whether the value is missing, of another type or out of bounds.
 */
#include "DriverSettings.h"

#include "TVREventLog.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"

namespace tvr::drv {

DWORD ReadRangedSetting(CRegistry& key, const char16_t* name, DWORD fallback, SettingRange range, DWORD logCode) {
    HKEY handle = key.GetKey();
    if (handle == nullptr) return fallback;
    DWORD type = 0, value = 0;
    // Larger than a DWORD, so that a value of another size shows in probeSize or in the status.
    BYTE probe[8] = {};
    DWORD probeSize = sizeof(probe);
    const LONG status = RegQueryValueExW(handle, name, nullptr, &type, probe, &probeSize);
    // A missing value is normal and is not logged.
    if (status == ERROR_FILE_NOT_FOUND) return fallback;
    if (status != ERROR_SUCCESS || type != REG_DWORD || probeSize != sizeof(value)) {
        TVRLogString(logCode, "setting %ls is not a DWORD (type %u, %u bytes): refused, %u used\n", name,
                     static_cast<unsigned>(type), static_cast<unsigned>(probeSize), static_cast<unsigned>(fallback));
        return fallback;
    }
    value = static_cast<DWORD>(probe[0]) | static_cast<DWORD>(probe[1]) << 8 | static_cast<DWORD>(probe[2]) << 16 |
            static_cast<DWORD>(probe[3]) << 24;
    if (value >= range.low && value <= range.high) return value;
    // With a range of 0 to 100, a stored 250 gives the fallback under Refuse and otherwise 100.
    const DWORD used = range.outside == OutOfRange::Refuse ? fallback : value < range.low ? range.low : range.high;
    TVRLogString(logCode, "setting %ls = %u is outside %u to %u: %s, %u used\n", name, static_cast<unsigned>(value),
                 static_cast<unsigned>(range.low), static_cast<unsigned>(range.high),
                 range.outside == OutOfRange::Refuse ? "refused" : "clamped", static_cast<unsigned>(used));
    return used;
}

}  // namespace tvr::drv
