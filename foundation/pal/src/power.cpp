// PALPWR and PALIdleTimer: automatic shut-off, backlight time-out and
// battery state through the power manager's registry values and events.
#include "pal_log.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/power.h"

#include <array>

using namespace tvr::pal;

namespace {

constexpr DWORD kPowerFacility = PAL_FAC_PWR;
constexpr char16_t kTimeoutsKey[] = u"System\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr char16_t kBacklightKey[] = u"ControlPanel\\BackLight";

// One registry triple, in the units the timeout values are stored in. Rows are told apart by
// total() alone when a setting is read back, so the sums must stay distinct.
struct ShutoffRow {
    DWORD systemIdle, userIdle, suspend;
    DWORD total() const { return systemIdle + userIdle + suspend; }
};
// The index is the setting number that callers pass and get back, so inserting or reordering rows
// changes the meaning of existing settings. The totals are 0, 48, 108, 168, 228, 288, 888, 1788
// and 3588; a new row must not repeat one, or PALPWRGetAutoShutoff would report the earlier row.
constexpr std::array<ShutoffRow, 9> kShutoff = {{{0, 0, 0},
                                                  {14, 15, 19},
                                                  {34, 35, 39},
                                                  {54, 55, 59},
                                                  {74, 75, 79},
                                                  {94, 95, 99},
                                                  {294, 295, 299},
                                                  {594, 595, 599},
                                                  {1194, 1195, 1199}}};
// The complete set of accepted values, compared exactly: 30 passes and 45 is refused, with no
// rounding to a neighbour.
constexpr std::array<DWORD, 8> kBacklightTimeouts = {0, 10, 30, 60, 120, 180, 240, 300};

// Null means not open, and the calls that signal test for it first. The reload and backlight
// events are opened by PALPWR initialisation and closed by termWork; the activity event belongs to
// the PALIdleTimer calls and is untouched by PALPWRTerm.
HANDLE g_reloadEvent = nullptr;
HANDLE g_backlightEvent = nullptr;
HANDLE g_activityEvent = nullptr;

// A fresh open of the value's key for each read or write.
LONG readDword(HKEY root, const char16_t* path, const char16_t* name, DWORD& value) {
    HKEY key = nullptr;
    LONG e = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
    if (e != ERROR_SUCCESS) return e;
    // The query reads size as the room available and overwrites it with the bytes stored. Reading
    // into v rather than value means that on failure the caller's variable keeps what it held.
    DWORD type = 0, size = sizeof value, v = 0;
    e = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS) return e;
    // A value of another type, or a REG_DWORD shorter than four bytes, can be read without an
    // error, so both are checked before v is trusted as a number.
    if (type != REG_DWORD || size != sizeof v) return ERROR_DATATYPE_MISMATCH;
    value = v;
    return ERROR_SUCCESS;
}

// Creating rather than opening the key lets the first write succeed on a device where the key does
// not exist yet; an existing key is simply opened and its other values are kept.
LONG writeDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    LONG e = RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS) return e;
    e = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return e;
}

// Resetting the handle makes a second call harmless and lets the null tests elsewhere see that the
// event is gone.
void closeEvent(HANDLE& h) {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
}

HRESULT termWork() {
    closeEvent(g_reloadEvent);
    closeEvent(g_backlightEvent);
    return 0;
}

// Opens both events, then reads the stored timeouts as the last condition for success. An open
// reload event is taken as proof that this work was done, which holds because initWork closes
// everything after a failure.
HRESULT createEventsAndRead() {
    if (g_reloadEvent != nullptr) return 0;
    // The event is auto-reset and starts unsignalled. Being named, it is shared: if another
    // process has created it already, this call returns a handle to that same event.
    g_reloadEvent = CreateEventW(nullptr, FALSE, FALSE, tvr::plat::kReloadTimeoutsEvent);
    if (g_reloadEvent == nullptr) {
        PalLogMessage(false, palErrorCode(kPowerFacility),
                      "PALPWR::Init - Cannot create all events. ev_autoshutoff: 0x%x, display: 0x%x\r\n", 0u, 0u);
        return PALPWR_E_RELOAD_EVENT_CREATE;
    }
    // The handle is narrowed to 32 bits only to fit the log's format; the event is used through
    // the full handle.
    PalLogMessage(false, palInfoCode(kPowerFacility), "PALPWR::Init - Autoshutoff event created. event: 0x%x\r\n",
                  static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(g_reloadEvent)));
    if (g_backlightEvent == nullptr) {
        g_backlightEvent = CreateEventW(nullptr, FALSE, FALSE, tvr::plat::kBacklightChangeEvent);
        if (g_backlightEvent == nullptr) {
            PalLogMessage(false, palErrorCode(kPowerFacility), "PALPWR::Init - Cannot create display change level event\r\n");
            return PALPWR_E_BACKLIGHT_EVENT_CREATE;
        }
        PalLogMessage(false, palInfoCode(kPowerFacility), "PALPWR::Init - Display event created. event: 0x%x\r\n",
                      static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(g_backlightEvent)));
    }
    DWORD user = 0, sys = 0;
    // The result of this read is ignored, so a missing BattUserIdle is logged as 0 and
    // initialisation goes on. Only the BattSystemIdle read below decides the returned status.
    readDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattUserIdle", user);
    const LONG e = readDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSystemIdle", sys);
    PalLogMessage(false, palInfoCode(kPowerFacility), "PALPWR::Init - battuseridle: %d, battsysidle: %d\r\n", user, sys);
    return fromSystemError(e);
}

// A failed initialisation keeps no events, so a later Init starts afresh.
HRESULT initWork() {
    const HRESULT hr = createEventsAndRead();
    if (hr < 0) termWork();
    return hr;
}

// Callers test for any non-zero result. The system error is merged into the low half of a negative
// status, so error 31 (0x1F) gives 0x83EF001F, and even a last error of 0 still reports a failure.
// The final TRUE asks for fresh data from the battery driver instead of the cached copy.
HRESULT readPowerStatus(SYSTEM_POWER_STATUS_EX2& status) {
    if (GetSystemPowerStatusEx2(&status, sizeof status, TRUE) == 0) {
        return static_cast<HRESULT>(GetLastError() | 0x83EF0000u);
    }
    return 0;
}

}  // namespace

TVR_PAL_API HRESULT PALPWRInit() { return pwrFacility().init(initWork); }
TVR_PAL_API HRESULT PALPWRTerm() { return pwrFacility().term(termWork); }

// Succeeds without changing any timeout; it still requires an initialised facility.
TVR_PAL_API HRESULT PALPWRSetDefaultAutoShutoff() {
    PAL_VERIFY_INIT(pwrFacility());
    PalLogMessage(true, palInfoCode(kPowerFacility), "PALPWR::PALPWRSetDefaultAutoShutoff - No impl for this platform\r\n");
    return 0;
}

// Turns a setting into three registry values and then signals the reload event. A failure returns
// at once with a code of its own for the step, and values written before it stay in the registry.
TVR_PAL_API HRESULT PALPWRSetAutoShutoff(DWORD setting) {
    PAL_VERIFY_INIT(pwrFacility());
    // The index is unsigned, so this one test covers every bad input; valid settings are 0 to 8.
    if (setting >= kShutoff.size()) {
        PalLogMessage(false, palErrorCode(kPowerFacility), "PALPWR::PALPWRSetAutoShutoff - ERROR invalid input: 0x%x\r\n", setting);
        return PALPWR_E_INVALID_SHUTOFF;
    }
    const ShutoffRow& row = kShutoff[setting];
    PalLogMessage(false, palInfoCode(kPowerFacility),
                  "PALPWR::SetAutoShutoff - Setting values. user_in: %d, battidletimesec: %d, battuseridle: %d, "
                  "battsysidle: %d \r\n",
                  setting, row.total(), row.userIdle, row.systemIdle);
    // These reads serve only the log line with the old values. Their results are ignored, and a
    // value that cannot be read shows as 0.
    DWORD user = 0, sys = 0, suspend = 0;
    readDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattUserIdle", user);
    readDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSystemIdle", sys);
    readDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSuspend", suspend);
    PalLogMessage(false, palInfoCode(kPowerFacility), "PALPWR::Current timeouts. user: %d, sys: %d, suspend: %d\r\n", user, sys,
                  suspend);
    PalLogMessage(false, palInfoCode(kPowerFacility), "PALPWR::Specified timeouts. user: %d, sys: %d, suspend: %d\r\n", row.userIdle,
                  row.systemIdle, row.suspend);
    // All three writes must come before SetEvent, otherwise a process woken by the event could
    // read a mixture of old and new timeouts.
    if (writeDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattUserIdle", row.userIdle) != ERROR_SUCCESS) {
        PalLogMessage(false, palErrorCode(kPowerFacility), "PALPWR::Registry set of battery user idle timeout failed\r\n");
        return PALPWR_E_SET_USER_IDLE;
    }
    if (writeDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSystemIdle", row.systemIdle) != ERROR_SUCCESS) {
        PalLogMessage(false, palErrorCode(kPowerFacility), "PALPWR::Registry set of battery system idle timeout failed\r\n");
        return PALPWR_E_SET_SYSTEM_IDLE;
    }
    if (writeDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSuspend", row.suspend) != ERROR_SUCCESS) {
        PalLogMessage(false, palErrorCode(kPowerFacility), "PALPWR::Registry set of battery suspend idle timeout failed\r\n");
        return PALPWR_E_SET_SUSPEND;
    }
    const auto event = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(g_reloadEvent));
    // The new timeouts are already stored here, so this error means that nobody was told of them,
    // not that they were refused.
    if (g_reloadEvent == nullptr) {
        PalLogMessage(false, palErrorCode(kPowerFacility), "PALPWR::SetAutoshutoff - ERROR Cannot signal driver of chg event: 0x%x\r\n",
                      event);
        return PALPWR_E_NO_RELOAD_EVENT;
    }
    PalLogMessage(false, palInfoCode(kPowerFacility),
                  "PALPWR::SetAutoShutoff - Autoshutoff event valid. Will signal driver event: 0x%x\r\n", event);
    if (!SetEvent(g_reloadEvent)) {
        PalLogMessage(false, palErrorCode(kPowerFacility), "PALPWR::SetAutoShutoff - SetEvent for Auto Shutoff failed in Set. event: 0x%x\r\n",
                      event);
        return PALPWR_E_SET_RELOAD_EVENT;
    }
    return 0;
}

// Works back from the three stored values to a setting number by comparing their sum with each
// row's total. The null test comes before the initialisation test, so a null pointer gets its own
// error even before Init.
TVR_PAL_API HRESULT PALPWRGetAutoShutoff(DWORD* setting) {
    if (setting == nullptr) return palStatus(kPowerFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(pwrFacility());
    DWORD suspend = 0, user = 0, sys = 0;
    // The first failed read ends the chain, and then all three values are replaced together, so a
    // default is never mixed with a stored value. The defaults add up to 54 + 55 + 59 = 168, the
    // total of row 3, so the call reports setting 3 and returns 0.
    if (readDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSuspend", suspend) != ERROR_SUCCESS ||
        readDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattUserIdle", user) != ERROR_SUCCESS ||
        readDword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSystemIdle", sys) != ERROR_SUCCESS) {
        PalLogMessage(false, palErrorCode(kPowerFacility), "PALPWR::GetAutoShutoff - ERROR reading timeout settings using defaults\r\n");
        user = 54;
        sys = 55;
        suspend = 59;
    }
    // 64-bit sum: stored values near the top of the range must not wrap onto a valid total.
    const unsigned long long total = 0ull + suspend + user + sys;
    PalLogMessage(false, palInfoCode(kPowerFacility),
                  "PALPWR::GetAutoShutoff - total: %d = battsuspend: %d + battuseridle: %d + battsysidle: %d\r\n",
                  static_cast<DWORD>(total), suspend, user, sys);
    for (DWORD i = 0; i < kShutoff.size(); ++i) {
        // Only the sum has to agree, not the separate values: 20 + 20 + 8 = 48 is reported as
        // setting 1 although its row holds 14, 15 and 19.
        if (kShutoff[i].total() == total) {
            *setting = i;
            PalLogMessage(false, palInfoCode(kPowerFacility),
                          "PALPWR::GetAutoShutoff - Get.  cur values. battidletimesec: %d, battsuspend: %d, battuser: "
                          "%d, battsys: %d, user: %d\r\n",
                          static_cast<DWORD>(total), suspend, user, sys, i);
            return 0;
        }
    }
    // The output is set to 0 here as well, which is also a valid setting, so a caller must look at
    // the result to tell an unknown total from a real 0.
    PalLogMessage(false, palErrorCode(kPowerFacility), "PALPWR::GetAutoShutoff - ERROR Get invalid sys setting.  Defaulting to: %d\r\n", 0);
    *setting = 0;
    return PALPWR_E_INVALID_SHUTOFF;
}

// Gives the driver's status flag for the battery, not a percentage. Battery 0 is the main one and
// 1 the backup.
TVR_PAL_API HRESULT PALPWRGetBatteryLevel(DWORD battery, DWORD* level) {
    if (level == nullptr) return palStatus(kPowerFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(pwrFacility());
    SYSTEM_POWER_STATUS_EX2 status{};
    if (const HRESULT hr = readPowerStatus(status); hr != 0) return hr;
    // The index is checked only after the status query, so a failing query hides a bad index. With
    // a bad index the output is left unwritten.
    if (battery == 0) *level = status.BatteryFlag;
    else if (battery == 1) *level = status.BackupBatteryFlag;
    else return PALPWR_E_INVALID_BATTERY;
    return 0;
}

// Same order of checks as PALPWRGetBatteryLevel. The figure is passed on as the system reports it,
// including 255, which stands for an unknown charge.
TVR_PAL_API HRESULT PALPWRGetBatteryPercentRemaining(DWORD battery, DWORD* percent) {
    if (percent == nullptr) return palStatus(kPowerFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(pwrFacility());
    SYSTEM_POWER_STATUS_EX2 status{};
    if (const HRESULT hr = readPowerStatus(status); hr != 0) return hr;
    if (battery == 0) *percent = status.BatteryLifePercent;
    else if (battery == 1) *percent = status.BackupBatteryLifePercent;
    else return PALPWR_E_INVALID_BATTERY;
    return 0;
}

// Returns the current user's stored value without comparing it with kBacklightTimeouts, so a
// number written by other software can come back that the setter would refuse. Every read failure
// becomes the same error, and the output is then left alone.
TVR_PAL_API HRESULT PALPWRGetBacklightTimeout(DWORD* seconds) {
    if (seconds == nullptr) return palStatus(kPowerFacility, PAL_E_NULL_OUTPUT);
    PAL_VERIFY_INIT(pwrFacility());
    DWORD value = 0;
    if (readDword(HKEY_CURRENT_USER, kBacklightKey, u"BatteryTimeout", value) != ERROR_SUCCESS) {
        return PALPWR_E_READ_BACKLIGHT_TIMEOUT;
    }
    *seconds = value;
    PalLogMessage(false, palInfoCode(kPowerFacility), "PALPWR::GetBacklightTimeout - sys_val=user_val: %d\r\n", value);
    return 0;
}

// Checks, stores, then signals, in that order: a refused value never reaches the registry, and the
// event is set only once the new value can be read.
TVR_PAL_API HRESULT PALPWRSetBacklightTimeout(DWORD seconds) {
    PAL_VERIFY_INIT(pwrFacility());
    bool accepted = false;
    for (DWORD v : kBacklightTimeouts) accepted = accepted || v == seconds;
    if (!accepted) {
        PalLogMessage(false, palErrorCode(kPowerFacility),
                      "PALPWR::SetBacklightTimeout - ERROR Invalid user selected backlight timeout value. val: %d\r\n",
                      seconds);
        return PALPWR_E_INVALID_BACKLIGHT_TIMEOUT;
    }
    PalLogMessage(true, palInfoCode(kPowerFacility), "PALPWR::SetBacklightTimeout - user_val=sys_val: %d\r\n", seconds);
    if (const LONG e = writeDword(HKEY_CURRENT_USER, kBacklightKey, u"BatteryTimeout", seconds); e != ERROR_SUCCESS) {
        const HRESULT hr = fromSystemError(e);
        PalLogMessage(false, palErrorCode(kPowerFacility),
                      "PALPWR::SetBacklightTimeout - ERROR cannot read backlight timeout from registry. hr: 0x%x\r\n", hr);
        return hr;
    }
    // From here on a failure concerns only the notification; the new timeout stays stored.
    if (g_backlightEvent == nullptr) {
        PalLogMessage(false, palErrorCode(kPowerFacility),
                      "PALPWR::SetBacklightTimeout - ERROR Backlight event invalid. Cannot signal driver of chg event: "
                      "0x%x\r\n",
                      0u);
        return PALPWR_E_NO_BACKLIGHT_EVENT;
    }
    if (!SetEvent(g_backlightEvent)) {
        // The last error is taken before logging, since the log call may make system calls that
        // replace it.
        const HRESULT hr = lastErrorStatus();
        PalLogMessage(false, palErrorCode(kPowerFacility),
                      "PALPWR::SetBacklightTimeout - SetEvent for BackLightChangeEvent failed in Set hr: 0x%x\r\n", hr);
        return PALPWR_E_SET_BACKLIGHT_EVENT;
    }
    return 0;
}

// Independent of PALPWRInit. It returns 0 even when the event could not be opened, and the reset
// call then does nothing.
TVR_PAL_API HRESULT PALIdleTimer_Init() {
    // Closing the earlier handle first lets Init be repeated without leaking one each time.
    if (g_activityEvent != nullptr) CloseHandle(g_activityEvent);
    g_activityEvent = CreateEventW(nullptr, FALSE, FALSE, tvr::plat::kSystemActivityEvent);
    if (g_activityEvent == nullptr) {
        debugOut("\n\r PALIdleTimer_Init::Failed CreateEvent:m_hSysTimerResetEvent,GetLastError:%X \r\n", GetLastError());
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        debugOut("\n\r PALIdleTimer_Init::Error!! PowerManager/ActivityTimer/SystemActivity Event does not exists \r\n");
    }
    return 0;
}

// Signals the shared activity event. Before Init or after Term there is no handle, and the call
// still returns 0.
TVR_PAL_API HRESULT PALIdleTimer_ResetSystemIdleTimer() {
    if (g_activityEvent != nullptr) SetEvent(g_activityEvent);
    return 0;
}

TVR_PAL_API HRESULT PALIdleTimer_Term() {
    closeEvent(g_activityEvent);
    return 0;
}
