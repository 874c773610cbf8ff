// The audio driver's beep functions (WAVEDEV). Every call returns 0 or a
// system error. The simulated device implements them (tvr/sim/wavedev.h).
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
