// The power manager, backlight driver and keyboard driver of the simulated
// device as far as other code meets them: the battery status (settable by
// tests and tools, kept in the device state), and the named events these
// drivers create and listen on.
#pragma once

#include "tvr/platform/types.h"

inline constexpr BYTE BATTERY_FLAG_HIGH = 0x01;
inline constexpr BYTE BATTERY_FLAG_LOW = 0x02;
inline constexpr BYTE BATTERY_FLAG_CRITICAL = 0x04;
inline constexpr BYTE BATTERY_FLAG_CHARGING = 0x08;
inline constexpr BYTE BATTERY_FLAG_NO_BATTERY = 0x80;
inline constexpr BYTE BATTERY_FLAG_UNKNOWN = 0xFF;
inline constexpr BYTE BATTERY_PERCENTAGE_UNKNOWN = 0xFF;

struct SYSTEM_POWER_STATUS_EX2 {
    BYTE ACLineStatus;
    BYTE BatteryFlag;
    BYTE BatteryLifePercent;
    BYTE Reserved1;
    DWORD BatteryLifeTime;
    DWORD BatteryFullLifeTime;
    BYTE Reserved2;
    BYTE BackupBatteryFlag;
    BYTE BackupBatteryLifePercent;
    BYTE Reserved3;
    DWORD BackupBatteryLifeTime;
    DWORD BackupBatteryFullLifeTime;
    DWORD BatteryVoltage;
    DWORD BatteryCurrent;
    DWORD BatteryAverageCurrent;
    DWORD BatteryAverageInterval;
    DWORD BatterymAHourConsumed;
    DWORD BatteryTemperature;
    DWORD BackupBatteryVoltage;
    BYTE BatteryChemistry;
};

// Bytes copied, 0 on failure (last error set). `update` forces a fresh reading.
DWORD GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2* status, DWORD length, BOOL update);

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

inline constexpr char16_t kReloadTimeoutsEvent[] = u"PowerManager/ReloadActivityTimeouts";
inline constexpr char16_t kSystemActivityEvent[] = u"PowerManager/ActivityTimer/SystemActivity";
inline constexpr char16_t kBacklightChangeEvent[] = u"BackLightChangeEvent";
inline constexpr char16_t kKeypadTypeEvent[] = u"KeypadTypeEvent";

}  // namespace tvr::sim
