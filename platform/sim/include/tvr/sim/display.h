// The display driver of the simulated device: a screen device context, its
// colour depth (BitsPerPixel of the device description, default 16) and the
// driver escapes for the backlight and contrast. Every escape is written to
// the "display" journal ("escape 100006", "escape 6149 set 50",
// "escape 100007 refused"); the backlight and contrast persist in the device
// state.
#pragma once

#include "tvr/platform/types.h"

using HDC = void*;
using HWND = void*;

inline constexpr int BITSPIXEL = 12;

// GetDC(null) is the screen's context; ReleaseDC returns 1 for it.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);
// > 0 when the driver accepted the escape; 0 or below with the last error
// set when it refused (unknown escape, short buffers, a fault).
int ExtEscape(HDC dc, int escape, int inSize, const char* in, int outSize, char* out);

namespace tvr::sim {

inline constexpr int kEscBacklightOn = 100006;
inline constexpr int kEscBacklightOff = 100007;
inline constexpr int kEscBacklightLevel2 = 100009;
inline constexpr int kEscBacklightLevel1 = 100010;
inline constexpr int kEscBacklightExtEnable = 100030;
inline constexpr int kEscBacklightExtDisable = 100031;
inline constexpr int kEscBacklightState = 100036;
inline constexpr int kEscBacklightLevel = 100037;
inline constexpr int kEscContrast = 6149;

struct DisplayState {
    DWORD backlightOn;     // 1 on, 0 off
    DWORD backlightLevel;  // raw: 0 level 1, 1 level 2
    DWORD externalControl; // 1 enabled
    DWORD contrastRaw;
    int bitsPerPixel;
};
DisplayState displayState();

}  // namespace tvr::sim
