// The display driver as its callers meet it: the screen's device context,
// its capabilities and the driver escapes (backlight, contrast). The
// simulated device implements them (tvr/sim/display.h).
#pragma once

#include "tvr/platform/types.h"
#include "tvr/platform/window.h"

using HDC = void*;

inline constexpr int BITSPIXEL = 12;

// GetDC(null) is the screen's context; ReleaseDC returns 1 for it.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);
// > 0 when the driver accepted the escape; 0 or below with the last error
// set when it refused (unknown escape, short buffers, a fault).
int ExtEscape(HDC dc, int escape, int inSize, const char* in, int outSize, char* out);

namespace tvr::plat {

// Driver escapes of the display (ExtEscape).
inline constexpr int kEscBacklightOn = 100006;
inline constexpr int kEscBacklightOff = 100007;
inline constexpr int kEscBacklightLevel2 = 100009;
inline constexpr int kEscBacklightLevel1 = 100010;
inline constexpr int kEscBacklightExtEnable = 100030;
inline constexpr int kEscBacklightExtDisable = 100031;
inline constexpr int kEscBacklightState = 100036;
inline constexpr int kEscBacklightLevel = 100037;
inline constexpr int kEscContrast = 6149;
// Sets the backlight level of a colour screen; the level travels as the
// escape's input size, without data.
inline constexpr int kEscSetBacklightLevel = 100043;

}  // namespace tvr::plat
