// GetDC, GetWindowDC and ReleaseDC: the screen's DC here; the DCs of
// windows come with their painting.
#include "gdi_target.h"

HDC GetDC(HWND window) {
    if (window == nullptr) return tvr::win::gdi::screenDc();
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

HDC GetWindowDC(HWND window) {
    if (window == nullptr) return tvr::win::gdi::screenDc();
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

int ReleaseDC(HWND, HDC dc) { return tvr::win::gdi::releaseScreenDc(dc) ? 1 : 0; }
