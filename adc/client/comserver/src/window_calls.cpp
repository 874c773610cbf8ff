/*
 * Finds the foreground window and sends it a message, returning only when the window has handled
 * that message.
 */
#include "window_calls.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/window.h"

namespace tvrcom {

WindowHandle foregroundWindow() {
    HWND window = GetForegroundWindow();
    // The last error is set here so that a caller given null has a definite reason to read.
    if (window == nullptr) SetLastError(kErrorInvalidWindowHandle);
    return window;
}

void sendWindowMessage(WindowHandle window, UINT message) {
    SendMessageW(static_cast<HWND>(window), message, 0, 0);
}

}  // namespace tvrcom
