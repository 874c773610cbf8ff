// The notification-LED driver: LEDs are set and read through an info id
// and a settings record. The simulated device implements it
// (tvr/sim/nled.h).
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
