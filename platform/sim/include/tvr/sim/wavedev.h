// The audio driver's beep functions (WAVEDEV, tvr/platform/wavedev.h) on the
// simulated device. Each call is written to the "beep" journal ("LowBeep",
// "SetBeepVolume 3", "LowBeep error=31" for a call that failed); settings
// persist in the device state.
//
// Sound on request: with TVR_SIM_BEEP_WAV naming a file, every tone is also
// appended to that WAV file (16-bit mono, 8000 samples per second).
#pragma once

#include "tvr/platform/wavedev.h"

namespace tvr::sim {

// Audio types the driver keeps a duration and frequency for.
inline constexpr DWORD kBeepAudioTypes = 16;
inline constexpr DWORD kBeepMaxVolume = 4;

}  // namespace tvr::sim
