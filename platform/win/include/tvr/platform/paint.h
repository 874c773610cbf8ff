// Painting of windows: update regions, WM_PAINT, the erase and the frame,
// window device contexts and scrolling, as the device's windowing offers
// them.
//
// Each window keeps an update region (client coordinates). A thread's
// message loop hands out WM_PAINT for its windows whose regions are not
// empty once it has no sent, posted or input message left (a parent before
// its children, top-level windows in z-order). BeginPaint sends
// WM_NCPAINT when the frame is due, then WM_ERASEBKGND when an erase was
// asked for (DefWindowProcW fills the class brush), and empties the region.
//
// As on the device every window clips its children and its siblings: what
// a DC of a window draws lands on the window's visible part only - its
// rectangle within its parent's client area, less its shown children and
// the shown siblings above it (and so up the tree). A child that is hidden,
// moved or destroyed leaves an update region (with erase) in what it
// uncovers. Top-level windows keep their whole picture in a surface of
// their own (tvr/platform/screen.h), so uncovering one of them needs no
// paint.
#pragma once

#include "tvr/platform/gdi.h"
#include "tvr/platform/window.h"

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;   // TRUE: WM_ERASEBKGND did not erase; the painter must
    RECT rcPaint;  // the bounds of what was invalid, client coordinates
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

// RedrawWindow.
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_VALIDATE = 0x0008;
inline constexpr UINT RDW_NOINTERNALPAINT = 0x0010;
inline constexpr UINT RDW_NOERASE = 0x0020;
inline constexpr UINT RDW_NOCHILDREN = 0x0040;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ERASENOW = 0x0200;
inline constexpr UINT RDW_FRAME = 0x0400;
inline constexpr UINT RDW_NOFRAME = 0x0800;

// Null with ERROR_INVALID_WINDOW_HANDLE for a window that is not the
// calling thread's, ERROR_INVALID_PARAMETER for a null record.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// Null rect: the whole client area. Adds to the update region; `erase`
// asks for WM_ERASEBKGND at the next BeginPaint. Null window: every window
// of the calling thread.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
// Sends WM_PAINT now when the update region is not empty.
BOOL UpdateWindow(HWND window);
// The bounds of the update region (empty when there is none); `erase`
// asks for the erase to be done now. TRUE when the region is not empty.
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
// RDW_INVALIDATE / RDW_VALIDATE of `rect` (null: the client area) or of a
// region's box; RDW_ERASE; RDW_FRAME; RDW_ALLCHILDREN takes the
// descendants along; RDW_UPDATENOW paints (RDW_ERASENOW erases) before it
// returns, children included.
BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);
// Moves the client area's pixels (within `scroll`, null: all, clipped to
// `clip`) by (dx, dy); with SW_SCROLLCHILDREN the children inside `scroll`
// move along. The uncovered part goes to `update`/`updateRect` and, with
// SW_INVALIDATE, to the update region (SW_ERASE: with erase). The region
// type of the uncovered part (NULLREGION, SIMPLEREGION, COMPLEXREGION), or
// ERROR.
int ScrollWindowEx(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* updateRect,
                   UINT flags);
