// unitcfglet: the configuration plug-in of three unit settings that have no
// SNMP object: "timezone" (the name of a key under HKLM "Time Zones"),
// "daylightsavingstime" (AutoDST under SOFTWARE\Viridarov\Clock) and
// "vibratemode" ("1" on, "0" off; "99" read when there is no vibrator).
// Field names match exactly; the instance is ignored.
#include "ConfigletInterface.h"

#include "LoadKVZPAL.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/module.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/strings.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr DWORD kLog = 0x43FC0000;
constexpr HRESULT kRegistryFailure = static_cast<HRESULT>(0x80004005);
// Comes back in two cases: callVibrator could not find the function, or PALVIBIsEnabled reports a
// vibrator that is off. GetField tells them apart by which call returned it.
constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001);
constexpr char16_t kTimeZones[] = u"Time Zones";
constexpr char16_t kClockKey[] = u"SOFTWARE\\Viridarov\\Clock";
// Three 4-byte numbers and two 16-byte SYSTEMTIME records: 3 * 4 + 2 * 16 = 44.
constexpr DWORD kTziBytes = 44;

// The zone record of the library: SetField fills it and hands it to the
// system, GetField reads the system's into it.
std::mutex g_zoneLock;
// Guarded by g_zoneLock, for reading through GetField as well, since that overwrites it.
TIME_ZONE_INFORMATION g_zone{};

// Little-endian, built from the top byte down so the result doesn't depend on alignment: C4 FF FF
// FF becomes 0xFFFFFFC4, which is -60.
LONG readLong(const BYTE* p) {
    DWORD v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return static_cast<LONG>(v);
}

// Takes 16 bytes as eight little-endian words, in the member order of SYSTEMTIME.
SYSTEMTIME readSystemTime(const BYTE* p) {
    WORD w[8];
    for (int i = 0; i < 8; ++i) w[i] = static_cast<WORD>(p[2 * i] | p[2 * i + 1] << 8);
    return SYSTEMTIME{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}

// The value into the caller's buffer, or the count it needs.
HRESULT answer(std::u16string_view text, DWORD capacity, LPWSTR buffer, DWORD* needed) {
    // Set before the size check, so a caller whose buffer is too small still learns the length.
    // The terminator is not counted: "99" reports 2, while the copy needs a capacity of 3.
    if (needed != nullptr) *needed = static_cast<DWORD>(text.size());
    if (buffer == nullptr || capacity < text.size() + 1) return CONFIGLET_E_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = u'\0';
    return S_OK;
}

// Closes the key on every return path; a failed open leaves it null and nothing is closed.
struct Key {
    HKEY key = nullptr;
    ~Key() {
        if (key != nullptr) RegCloseKey(key);
    }
};

// Builds the new record from the TZI and Dlt values of the zone's key, offers it to the system and
// keeps it only if accepted. The name must not be null; SetField passes an empty text instead.
HRESULT setTimeZone(const char16_t* name) {
    Key zone;
    const std::u16string path = tvr::str::format(u"%ls\\%ls", kTimeZones, name);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &zone.key) != ERROR_SUCCESS)
        return kRegistryFailure;
    BYTE tzi[kTziBytes] = {};
    DWORD size = kTziBytes;
    DWORD type = 0;
    // Any other size is refused, because the fixed offsets below need all 44 bytes.
    if (RegQueryValueExW(zone.key, u"TZI", nullptr, &type, tzi, &size) != ERROR_SUCCESS || size != kTziBytes)
        return kRegistryFailure;

    std::lock_guard hold(g_zoneLock);
    // Changes go into a copy, so a zone the system refuses leaves g_zone as it was.
    TIME_ZONE_INFORMATION next = g_zone;
    next.Bias = readLong(tzi);
    next.StandardBias = readLong(tzi + 4);
    next.DaylightBias = readLong(tzi + 8);
    // The dates follow the three numbers: 12 + 16 = 28 starts the second, and 28 + 16 = 44 ends
    // the data.
    next.StandardDate = readSystemTime(tzi + 12);
    next.DaylightDate = readSystemTime(tzi + 28);
    char16_t daylight[32] = {};
    DWORD daylightSize = sizeof daylight;
    // Dlt is optional. If it is missing, longer than 64 bytes, not a string or without a NUL in
    // its 32 units, the copy keeps the DaylightName it had.
    if (RegQueryValueExW(zone.key, u"Dlt", nullptr, &type, reinterpret_cast<BYTE*>(daylight), &daylightSize) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && std::u16string_view(daylight, 32).find(u'\0') != std::u16string_view::npos) {
        std::memcpy(next.DaylightName, daylight, sizeof daylight);
    }
    // The key's name becomes the standard name, the member GetField answers with. Clearing first
    // and copying at most 31 units keeps the last one NUL.
    std::memset(next.StandardName, 0, sizeof next.StandardName);
    const std::size_t n = std::min<std::size_t>(tvr::str::length(name), 31);
    std::memcpy(next.StandardName, name, n * sizeof(char16_t));
    // The system's refusal is the caller's answer too.
    if (!SetTimeZoneInformation(&next)) return kRegistryFailure;
    g_zone = next;
    return S_OK;
}

using VibFunction = HRESULT (*)();

// A vibrator function of the platform library, looked up on every call.
HRESULT callVibrator(const char16_t* name) {
    VibFunction fn = nullptr;
    // A failed lookup and a null pointer give the same answer, so callers need only one test for a
    // missing function.
    if (LoadKVZPAL(name, &fn) != 0 || fn == nullptr) return kNotImplemented;
    return fn();
}

// Stops at the first other character: "12ab" gives 12, and "" or "x" gives 0. Larger numbers wrap
// at 32 bits.
DWORD leadingDigits(std::u16string_view text) {
    DWORD v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        v = v * 10u + static_cast<DWORD>(c - u'0');
    }
    return v;
}

}  // namespace

TVR_EXPORT DWORD GetInterfaceVersion() { return 1; }
TVR_EXPORT HRESULT Initialize() { return S_OK; }
TVR_EXPORT HRESULT Uninitialize() { return S_OK; }

// A null or unknown field changes nothing and still answers S_OK.
TVR_EXPORT HRESULT SetField(LPCWSTR field, LPCWSTR, LPCWSTR value) {
    TVRLogString(kLog, "%s", "unitcfglet - SetField: Function entry");
    if (field == nullptr) return S_OK;
    const std::u16string_view f(field);
    // A null value acts as an empty one: daylightsavingstime stores 0 and vibratemode answers
    // CONFIGLET_E_BAD_VALUE.
    const char16_t* v = value != nullptr ? value : u"";
    if (f == u"timezone") return setTimeZone(v);
    if (f == u"daylightsavingstime") {
        Key clock;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClockKey, 0, KEY_ALL_ACCESS, &clock.key) != ERROR_SUCCESS)
            return kRegistryFailure;
        const DWORD number = leadingDigits(v);
        return RegSetValueExW(clock.key, u"AutoDST", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                              sizeof number) == ERROR_SUCCESS
                   ? S_OK
                   : kRegistryFailure;
    }
    if (f == u"vibratemode") {
        const HRESULT installed = callVibrator(u"PALVIBIsInstalled");
        // Checked before the value, so without a vibrator even a bad value gets the platform's
        // answer.
        if (installed < 0) return installed;
        const std::u16string_view mode(v);
        if (mode == u"0") return callVibrator(u"PALVIBDisable");
        if (mode == u"1") return callVibrator(u"PALVIBEnable");
        return CONFIGLET_E_BAD_VALUE;
    }
    return S_OK;
}

// A null or unknown field answers S_OK and leaves both buffer and needed untouched.
TVR_EXPORT HRESULT GetField(LPCWSTR field, LPCWSTR, DWORD capacity, LPWSTR buffer, DWORD* needed) {
    TVRLogString(kLog, "%s", "unitcfglet - GetField: Function entry");
    if (field == nullptr) return S_OK;
    const std::u16string_view f(field);
    if (f == u"timezone") {
        std::lock_guard hold(g_zoneLock);
        GetTimeZoneInformation(&g_zone);
        g_zone.StandardName[31] = u'\0';
        // The view points into g_zone, so the copy has to finish while the lock is held.
        return answer(g_zone.StandardName, capacity, buffer, needed);
    }
    if (f == u"daylightsavingstime") {
        Key clock;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClockKey, 0, KEY_READ, &clock.key) != ERROR_SUCCESS)
            return kRegistryFailure;
        DWORD number = 0;
        DWORD size = sizeof number;
        DWORD type = 0;
        if (RegQueryValueExW(clock.key, u"AutoDST", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
                ERROR_SUCCESS ||
            size != sizeof number)
            return kRegistryFailure;
        // Shown as a signed number: a stored 0xFFFFFFFF reads as "-1".
        return answer(tvr::str::format(u"%d", static_cast<LONG>(number)), capacity, buffer, needed);
    }
    if (f == u"vibratemode") {
        const HRESULT installed = callVibrator(u"PALVIBIsInstalled");
        TVRLogString(kLog, "unitcfglet - GetField: Call to IsVibrateInstalled() returned 0x%08X",
                     static_cast<DWORD>(installed));
        // Has to come before the general failure test, since this code is negative too.
        if (installed == kNotImplemented) return answer(u"99", capacity, buffer, needed);
        if (installed < 0) return installed;
        const HRESULT enabled = callVibrator(u"PALVIBIsEnabled");
        TVRLogString(kLog, "unitcfglet - GetField: Call to IsVibrateEnabled() returned 0x%08X",
                     static_cast<DWORD>(enabled));
        if (enabled >= 0) {
            TVRLogString(kLog, "%s", "unitcfglet - GetField: Vibrate is enabled");
            const HRESULT r = answer(u"1", capacity, buffer, needed);
            // A failed copy wins; otherwise the platform's own success code is passed on.
            return r < 0 ? r : enabled;
        }
        // The vibrator is known to be installed here, so this code now means off.
        if (enabled == kNotImplemented) {
            TVRLogString(kLog, "%s", "unitcfglet - GetField: Vibrate is disabled");
            return answer(u"0", capacity, buffer, needed);
        }
        return enabled;
    }
    return S_OK;
}
