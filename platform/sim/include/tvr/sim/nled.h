// The notification-LED driver of the simulated device: LEDs 1 to 4 (1 the
// scanner indicator, 2 and 3 the user LEDs, 4 the status lamp), their
// settings kept in the device state so every process sees one set of
// lamps. Each accepted setting is written to the "led" journal as
// "led <n> <off|on|blink> total=<us> on=<us> off=<us> metaOn=<n> metaOff=<n>".
#pragma once

#include "tvr/platform/types.h"

inline constexpr UINT NLED_SETTINGS_INFO_ID = 2;

struct NLED_SETTINGS_INFO {
    UINT LedNum;
    int OffOnBlink;  // 0 off, 1 on, 2 blink
    LONG TotalCycleTime;
    LONG OnTime;
    LONG OffTime;
    int MetaCycleOn;
    int MetaCycleOff;
};
static_assert(sizeof(NLED_SETTINGS_INFO) == 28);

// FALSE with the last error for an unknown info id or LED, a bad state or
// a fault.
BOOL NLedSetDevice(UINT infoId, void* input);
BOOL NLedGetDeviceInfo(UINT infoId, void* output);

namespace tvr::sim {
inline constexpr UINT kLedCount = 4;
}  // namespace tvr::sim
