// The one windowing call the reader commands need: the foreground window
// and a synchronous message to it, through the windowing stand-in. With no
// foreground window the last error is ERROR_INVALID_WINDOW_HANDLE.
#pragma once

#include "tvr/platform/types.h"

namespace tvrcom {

using WindowHandle = void*;
inline constexpr UINT kWmClose = 16;
inline constexpr DWORD kErrorInvalidWindowHandle = 1400;

WindowHandle foregroundWindow();
void sendWindowMessage(WindowHandle window, UINT message);

}  // namespace tvrcom
