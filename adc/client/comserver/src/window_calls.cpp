#include "window_calls.h"

#include "tvr/platform/errors.h"

namespace tvrcom {

WindowHandle foregroundWindow() {
    SetLastError(kErrorCallNotImplemented);
    return nullptr;
}

void sendWindowMessage(WindowHandle, UINT) {}

}  // namespace tvrcom
