// The power manager as drivers and libraries meet it: the battery status
// and the named events of the power, backlight and keyboard drivers. The
// simulated device implements it (tvr/sim/power.h).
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

namespace tvr::plat {

// Named auto-reset events that the power manager ("PowerManager/..."), the
// backlight driver and the keyboard driver create and listen on.
inline constexpr char16_t kReloadTimeoutsEvent[] = u"PowerManager/ReloadActivityTimeouts";
inline constexpr char16_t kSystemActivityEvent[] = u"PowerManager/ActivityTimer/SystemActivity";
inline constexpr char16_t kBacklightChangeEvent[] = u"BackLightChangeEvent";
inline constexpr char16_t kKeypadTypeEvent[] = u"KeypadTypeEvent";

}  // namespace tvr::plat
