// The standard controls STATIC, BUTTON, LISTBOX and SCROLLBAR, and the
// scroll bars of windows made with WS_VSCROLL or WS_HSCROLL, as the
// device's windowing offers them. The classes are registered in every
// process the first time a window is made or a class looked up.
//
// Each control paints itself with the GDI in the system colours and the
// font given by WM_SETFONT (the system font until then), asks its parent
// for its colours with WM_CTLCOLORSTATIC, WM_CTLCOLORBTN or
// WM_CTLCOLORLISTBOX (a parent that answers 0 leaves the defaults), and
// tells its parent what happened with WM_COMMAND (wParam: id and notice,
// lParam: the control). Its state is added to its line of the window-tree
// dump.
#pragma once

#include "tvr/platform/types.h"
#include "tvr/platform/window.h"

// ---- STATIC -------------------------------------------------------------------

// The kind of a static is the low five bits of its style.
inline constexpr DWORD SS_LEFT = 0x00000000;  // word-wrapped
inline constexpr DWORD SS_CENTER = 0x00000001;
inline constexpr DWORD SS_RIGHT = 0x00000002;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0x0000000C;
inline constexpr DWORD SS_BITMAP = 0x0000000E;  // its text is a bitmap resource id (drawn elsewhere)
inline constexpr DWORD SS_TYPEMASK = 0x0000001F;
inline constexpr DWORD SS_NOPREFIX = 0x00000080;  // '&' is drawn as it stands
inline constexpr DWORD SS_NOTIFY = 0x00000100;    // taps give STN_CLICKED
inline constexpr WORD STN_CLICKED = 0;

// ---- BUTTON -------------------------------------------------------------------

// The kind of a button is the low four bits of its style.
inline constexpr DWORD BS_PUSHBUTTON = 0x00000000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x00000001;
inline constexpr DWORD BS_CHECKBOX = 0x00000002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x00000003;
inline constexpr DWORD BS_RADIOBUTTON = 0x00000004;
inline constexpr DWORD BS_GROUPBOX = 0x00000007;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x00000009;
inline constexpr DWORD BS_TYPEMASK = 0x0000000F;

inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTYLE = 0x00F4;  // wParam the new kind, lParam TRUE to redraw
inline constexpr UINT BM_CLICK = 0x00F5;

inline constexpr LRESULT BST_UNCHECKED = 0x0000;
inline constexpr LRESULT BST_CHECKED = 0x0001;
inline constexpr LRESULT BST_PUSHED = 0x0004;
inline constexpr LRESULT BST_FOCUS = 0x0008;

inline constexpr WORD BN_CLICKED = 0;

// ---- LISTBOX ------------------------------------------------------------------

inline constexpr DWORD LBS_NOTIFY = 0x0001;  // LBN_SELCHANGE and LBN_DBLCLK to the parent
inline constexpr DWORD LBS_SORT = 0x0002;    // LB_ADDSTRING keeps the rows in order, without regard to case
inline constexpr DWORD LBS_HASSTRINGS = 0x0040;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;  // else the height is cut to whole rows
inline constexpr DWORD LBS_STANDARD = LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER;

inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;  // lParam: room for LB_GETTEXTLEN + 1 characters
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_SELECTSTRING = 0x018C;
inline constexpr UINT LB_GETTOPINDEX = 0x018E;
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_SETTOPINDEX = 0x0197;
inline constexpr UINT LB_GETITEMRECT = 0x0198;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
inline constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
inline constexpr UINT LB_ITEMFROMPOINT = 0x01A9;

inline constexpr LRESULT LB_OKAY = 0;
inline constexpr LRESULT LB_ERR = -1;

inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;
inline constexpr WORD LBN_SETFOCUS = 4;
inline constexpr WORD LBN_KILLFOCUS = 5;

// ---- Scroll bars --------------------------------------------------------------

inline constexpr DWORD ERROR_INVALID_SCROLLBAR_RANGE = 1448;

// SCROLLBAR controls.
inline constexpr DWORD SBS_HORZ = 0x0000;
inline constexpr DWORD SBS_VERT = 0x0001;

// Which bar: a window's own (SB_HORZ, SB_VERT), or the SCROLLBAR control itself (SB_CTL).
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr int SB_BOTH = 3;

// WM_VSCROLL / WM_HSCROLL: LOWORD(wParam) the code, HIWORD the position for
// SB_THUMBPOSITION and SB_THUMBTRACK, lParam the SCROLLBAR control (null for
// a window's own bar).
inline constexpr WORD SB_LINEUP = 0;
inline constexpr WORD SB_LINELEFT = 0;
inline constexpr WORD SB_LINEDOWN = 1;
inline constexpr WORD SB_LINERIGHT = 1;
inline constexpr WORD SB_PAGEUP = 2;
inline constexpr WORD SB_PAGELEFT = 2;
inline constexpr WORD SB_PAGEDOWN = 3;
inline constexpr WORD SB_PAGERIGHT = 3;
inline constexpr WORD SB_THUMBPOSITION = 4;
inline constexpr WORD SB_THUMBTRACK = 5;
inline constexpr WORD SB_TOP = 6;
inline constexpr WORD SB_LEFT = 6;
inline constexpr WORD SB_BOTTOM = 7;
inline constexpr WORD SB_RIGHT = 7;
inline constexpr WORD SB_ENDSCROLL = 8;

inline constexpr UINT SIF_RANGE = 0x0001;
inline constexpr UINT SIF_PAGE = 0x0002;
inline constexpr UINT SIF_POS = 0x0004;
inline constexpr UINT SIF_DISABLENOSCROLL = 0x0008;  // a bar with nothing to scroll is disabled, not hidden
inline constexpr UINT SIF_TRACKPOS = 0x0010;
inline constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};

// EnableScrollBar.
inline constexpr UINT ESB_ENABLE_BOTH = 0x0000;
inline constexpr UINT ESB_DISABLE_BOTH = 0x0003;
inline constexpr UINT ESB_DISABLE_LTUP = 0x0001;
inline constexpr UINT ESB_DISABLE_RTDN = 0x0002;
inline constexpr UINT ESB_DISABLE_LEFT = ESB_DISABLE_LTUP;
inline constexpr UINT ESB_DISABLE_UP = ESB_DISABLE_LTUP;
inline constexpr UINT ESB_DISABLE_RIGHT = ESB_DISABLE_RTDN;
inline constexpr UINT ESB_DISABLE_DOWN = ESB_DISABLE_RTDN;

// The bar's numbers: a backwards range (or one wider than 2^31 - 1)
// becomes 0..0, the page is clamped to 0..(max - min + 1), the position to
// min..(max - page + 1) (min..max with a page of 0). When the range or the
// page is set, a window's bar with nothing to scroll (max - min + 1 <= page;
// max == min with a page of 0) is hidden, or kept and disabled with
// SIF_DISABLENOSCROLL, and one with something to scroll is shown. The new
// position; 0 with the last error set for a bad window, bar or record.
int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
// The fields of fMask; FALSE with the last error set for a bad window, bar
// or record (cbSize other than sizeof(SCROLLINFO), nothing asked for).
// SIF_TRACKPOS: where a dragged thumb is.
BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info);
// The previous position.
int SetScrollPos(HWND window, int bar, int position, BOOL redraw);
int GetScrollPos(HWND window, int bar);
// FALSE with ERROR_INVALID_SCROLLBAR_RANGE when minimum > maximum.
BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw);
BOOL GetScrollRange(HWND window, int bar, int* minimum, int* maximum);
// A window's bars are shown or hidden (its client area changes with them);
// SB_CTL shows or hides the control.
BOOL ShowScrollBar(HWND window, int bar, BOOL show);
// FALSE when the arrows were already as asked.
BOOL EnableScrollBar(HWND window, UINT bar, UINT arrows);
