// The display driver as its callers meet it: the screen's device context
// (GetDC(nullptr)), its capabilities (GetDeviceCaps) and the driver escapes
// (ExtEscape: backlight, contrast), all declared with the GDI
// (tvr/platform/gdi.h). The simulated device's driver answers the escapes
// (tvr/sim/display.h).
#pragma once

#include "tvr/platform/gdi.h"
#include "tvr/platform/types.h"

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
