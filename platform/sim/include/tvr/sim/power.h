// The power manager, backlight driver and keyboard driver of the simulated
// device (tvr/platform/power.h): the battery status, settable by tests and
// tools and kept in the device state, and a listener on the named events
// these drivers create.
#pragma once

#include "tvr/platform/power.h"

namespace tvr::sim {

struct BatteryStatus {
    BYTE mainFlag = BATTERY_FLAG_HIGH;
    BYTE mainPercent = 100;
    BYTE backupFlag = BATTERY_FLAG_HIGH;
    BYTE backupPercent = 100;
    BYTE acLine = 0;
};
void setBatteryStatus(const BatteryStatus& status);
BatteryStatus batteryStatus();

// A driver that listens on an auto-reset named event it creates, as the
// power manager ("PowerManager/ReloadActivityTimeouts",
// "PowerManager/ActivityTimer/SystemActivity"), the backlight driver
// ("BackLightChangeEvent") and the keyboard driver ("KeypadTypeEvent") do.
class DriverEvent {
public:
    explicit DriverEvent(const char16_t* name);
    ~DriverEvent();
    DriverEvent(const DriverEvent&) = delete;
    DriverEvent& operator=(const DriverEvent&) = delete;

    // True when the event was set within the time.
    bool wait(DWORD milliseconds) const;

private:
    HANDLE event_;
};

using plat::kBacklightChangeEvent;
using plat::kKeypadTypeEvent;
using plat::kReloadTimeoutsEvent;
using plat::kSystemActivityEvent;

}  // namespace tvr::sim
