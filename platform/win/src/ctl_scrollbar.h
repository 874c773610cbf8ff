// The scroll bars of windows made with WS_VSCROLL or WS_HSCROLL, as the
// rest of the library reaches them (ctl_scrollbar.cpp).
#pragma once

#include "win_internal.h"

#include <string>

namespace tvr::win::detail {

// Draws a window's bars into a DC of its whole window (WM_NCPAINT).
void paintWindowScrollBars(HWND window, HDC dc);
// HTVSCROLL or HTHSCROLL when a screen point lies on one of the window's
// bars, else 0 (under the lock).
int windowScrollBarAt(const Window* w, POINT screen);
// WM_NCLBUTTONDOWN, WM_NCLBUTTONDBLCLK and WM_NCLBUTTONUP on a bar
// (DefWindowProcW): WM_VSCROLL or WM_HSCROLL to the window.
LRESULT windowScrollBarMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window is gone (WM_NCDESTROY).
void forgetWindowScrollBars(HWND window);
// The numbers of a window's bars for its dump line (empty without bars).
std::string windowScrollBarsState(HWND window);

}  // namespace tvr::win::detail
