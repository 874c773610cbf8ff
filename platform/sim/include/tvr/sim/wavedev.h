// The audio driver's beep functions (WAVEDEV) on the simulated device. Each
// call is written to the "beep" journal ("LowBeep", "SetBeepVolume 3",
// "LowBeep error=31" for a call that failed); settings persist in the
// device state. Every call returns 0 or a system error.
//
// Sound on request: with TVR_SIM_BEEP_WAV naming a file, every tone is also
// appended to that WAV file (16-bit mono, 8000 samples per second).
#pragma once

#include "tvr/platform/types.h"

DWORD WAV_SetBeepVolume(DWORD volume);  // 0..4
DWORD WAV_GetBeepVolume(WORD* volume);
DWORD WAV_SetBeepDuration(DWORD audioType, DWORD milliseconds);
DWORD WAV_GetBeepDuration(DWORD audioType, WORD* milliseconds);
DWORD WAV_SetBeepFrequency(DWORD audioType, DWORD hertz);
DWORD WAV_GetBeepFrequency(DWORD audioType, WORD* hertz);
DWORD WAV_StartPeriodicBeep(DWORD beepType, DWORD value);
DWORD WAV_StopPeriodicBeep();
DWORD WAV_LowBeep();
DWORD WAV_HiBeep();
DWORD WAV_ErrorBeep();
DWORD WAV_GoodReadBeep();
DWORD WAV_ConfigurationBeep();
DWORD WAV_Click();

namespace tvr::sim {

// Audio types the driver keeps a duration and frequency for.
inline constexpr DWORD kBeepAudioTypes = 16;
inline constexpr DWORD kBeepMaxVolume = 4;

}  // namespace tvr::sim
