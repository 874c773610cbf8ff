// The seam between the GDI and the painting of windows: a device context
// that draws into pixels someone else owns (a window's surface), at an
// origin and inside a visible region the painting side decides. Internal
// to tvrwin.
#pragma once

#include "tvr/platform/gdi.h"
#include "tvr/win/pixels.h"  // Pixels: a view of 24-bit pixels, R, G, B

#include <vector>

namespace tvr::win::gdi {

// A DC drawing into `target` (not owned; it outlives the DC): the DC's
// logical (0,0) lies at `origin` in target coordinates, and drawing is
// clipped to `visible` (rectangles in target coordinates, disjoint; empty:
// nothing is drawn). `window` is the window the DC belongs to (WindowFromDC;
// may be null). The user-level clip calls (IntersectClipRect,
// ExcludeClipRect, SelectClipRgn, SaveDC/RestoreDC) apply inside `visible`.
HDC openTargetDc(const Pixels& target, POINT origin, const std::vector<RECT>& visible, HWND window);
// Moves a DC to a new origin and visible region (a window moved, a paint
// of another update region); selected objects and DC state stay.
void retargetDc(HDC dc, const Pixels& target, POINT origin, const std::vector<RECT>& visible);
// Frees a DC from openTargetDc; false for any other value.
bool closeTargetDc(HDC dc);

// GetDC(nullptr)'s DC, and its release (false for any other value); the
// window half of GetDC/GetWindowDC/ReleaseDC stands in window_dc.cpp.
HDC screenDc();
bool releaseScreenDc(HDC dc);

}  // namespace tvr::win::gdi
