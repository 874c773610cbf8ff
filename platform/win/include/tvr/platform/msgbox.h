// Message boxes: a modal dialog the windowing stand-in builds itself from a
// template in memory (caption, the text wrapped to the screen's width, the
// mark of its kind, one row of buttons), run on the calling thread with or
// without an owner, also on a thread of a process that has no window of its
// own. It is answered by keys like any dialog: Enter gives the default
// button, Esc gives Cancel where the box has one (a lone OK takes Esc as OK;
// Yes/No and the other sets without Cancel ignore it). Each box writes one
// line to the device's "ui" journal when it shows and one with its answer,
// and its caption and text to the debug output.
//
// A null text shows an empty box; a null caption shows "Error", as the
// platform's boxes do. A type beyond the five button sets (or an icon kind
// beyond the four) fails: 0 with ERROR_INVALID_PARAMETER, nothing shown.
#pragma once

#include "tvr/platform/window.h"

// Button sets (MB_OK and the MB_ICON* kinds are in window.h, for MessageBeep).
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONMASK = 0x000000F0;
// The default button: the first, second or third of the row (one past the
// row's end: the first).
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFMASK = 0x00000F00;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;

// IDOK, IDCANCEL, IDRETRY, IDYES or IDNO; 0 with the last error set when
// the box could not be shown.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
