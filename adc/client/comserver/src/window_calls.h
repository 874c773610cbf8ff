// The one windowing call the reader commands need: the foreground window
// and a synchronous message to it. The platform has no windowing yet, so
// until it does there is never a foreground window (last error
// ERROR_CALL_NOT_IMPLEMENTED).
#pragma once

#include "tvr/platform/types.h"

namespace tvrcom {

using WindowHandle = void*;
inline constexpr UINT kWmClose = 16;
// ERROR_CALL_NOT_IMPLEMENTED of the device platform.
inline constexpr DWORD kErrorCallNotImplemented = 120;

WindowHandle foregroundWindow();
void sendWindowMessage(WindowHandle window, UINT message);

}  // namespace tvrcom
