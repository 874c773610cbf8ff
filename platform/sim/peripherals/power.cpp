/*
 * Simulates battery readings and named driver events. The battery is kept as one line of five
 * numbers in the shared device state: setBatteryStatus writes it, batteryStatus parses it, and
 * GetSystemPowerStatusEx2 turns it into the system structure. DriverEvent owns an event handle
 * from construction to destruction.
 */
#include "tvr/sim/power.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/sync.h"
#include "tvr/sim/device_state.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tvr::sim {

void setBatteryStatus(const BatteryStatus& s) {
    // Room enough: even five ten-digit numbers with four spaces take 54 characters and a
    // terminator.
    char text[64];
    std::snprintf(text, sizeof text, "%u %u %u %u %u", s.mainFlag, s.mainPercent, s.backupFlag, s.backupPercent,
                  s.acLine);
    setStateValue("power.battery", text);
}

BatteryStatus batteryStatus() {
    BatteryStatus s;
    if (const auto v = stateValue("power.battery")) {
        unsigned a = 0, b = 0, c = 0, d = 0, e = 0;
        // All five numbers must parse, otherwise the default-built status is returned instead of a
        // half-filled one.
        if (std::sscanf(v->c_str(), "%u %u %u %u %u", &a, &b, &c, &d, &e) == 5) {
            s = BatteryStatus{static_cast<BYTE>(a), static_cast<BYTE>(b), static_cast<BYTE>(c), static_cast<BYTE>(d),
                              static_cast<BYTE>(e)};
        }
    }
    return s;
}

// The first FALSE makes the event reset itself, so one signal releases one wait; the second starts
// it unsignalled.
DriverEvent::DriverEvent(const char16_t* name) : event_(CreateEventW(nullptr, FALSE, FALSE, name)) {}
DriverEvent::~DriverEvent() {
    if (event_ != nullptr) CloseHandle(event_);
}
bool DriverEvent::wait(DWORD milliseconds) const {
    // Without an event this returns false at once instead of waiting, so false does not prove that
    // the time has passed.
    return event_ != nullptr && WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace tvr::sim

DWORD GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2* status, DWORD length, BOOL) {
    if (status == nullptr || length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (const DWORD e = tvr::sim::faultFor("GetSystemPowerStatusEx2")) {
        SetLastError(e);
        return 0;
    }
    const tvr::sim::BatteryStatus b = tvr::sim::batteryStatus();
    SYSTEM_POWER_STATUS_EX2 s{};
    s.ACLineStatus = b.acLine;
    s.BatteryFlag = b.mainFlag;
    s.BatteryLifePercent = b.mainPercent;
    s.BatteryLifeTime = s.BatteryFullLifeTime = 0xFFFFFFFFu;
    s.BackupBatteryFlag = b.backupFlag;
    s.BackupBatteryLifePercent = b.backupPercent;
    s.BackupBatteryLifeTime = s.BackupBatteryFullLifeTime = 0xFFFFFFFFu;
    // A caller with a shorter structure gets just its leading part, and the return value is the
    // number of bytes copied: length 4 copies and returns 4.
    const DWORD n = length < sizeof s ? length : static_cast<DWORD>(sizeof s);
    std::memcpy(status, &s, n);
    return n;
}
