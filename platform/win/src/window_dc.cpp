// GetDC, GetWindowDC and ReleaseDC: the screen's DC, and the DCs of
// windows, which draw into their top-level window's surface (paint.cpp).
#include "gdi_target.h"
#include "win_internal.h"

HDC GetDC(HWND window) {
    if (window == nullptr) return tvr::win::gdi::screenDc();
    return tvr::win::detail::openWindowDc(window, false);
}

HDC GetWindowDC(HWND window) {
    if (window == nullptr) return tvr::win::gdi::screenDc();
    return tvr::win::detail::openWindowDc(window, true);
}

int ReleaseDC(HWND, HDC dc) {
    if (tvr::win::gdi::releaseScreenDc(dc)) return 1;
    return tvr::win::detail::releaseWindowDc(dc) ? 1 : 0;
}
