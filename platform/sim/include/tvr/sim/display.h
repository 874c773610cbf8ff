// The display driver of the simulated device, behind the GDI's screen DC
// (tvr/platform/display.h): its colour depth (BitsPerPixel of the device
// description, default 16) and the driver escapes for the backlight and
// contrast, which ExtEscape on a screen DC hands here. Every escape is written to
// the "display" journal ("escape 100006", "escape 6149 set 50",
// "escape 100007 refused", "escape 100043 level 1"); the backlight, the
// colour level and the contrast persist in the device state.
#pragma once

#include "tvr/platform/display.h"

namespace tvr::sim {

using plat::kEscBacklightOn;
using plat::kEscBacklightOff;
using plat::kEscBacklightLevel2;
using plat::kEscBacklightLevel1;
using plat::kEscBacklightExtEnable;
using plat::kEscBacklightExtDisable;
using plat::kEscBacklightState;
using plat::kEscBacklightLevel;
using plat::kEscContrast;
using plat::kEscSetBacklightLevel;

struct DisplayState {
    DWORD backlightOn;     // 1 on, 0 off
    DWORD backlightLevel;  // raw: 0 level 1, 1 level 2
    DWORD externalControl; // 1 enabled
    DWORD contrastRaw;
    int bitsPerPixel;
};
DisplayState displayState();
// The driver's answer to an escape (ExtEscape's contract).
int displayEscape(int escape, int inSize, const char* in, int outSize, char* out);

}  // namespace tvr::sim
