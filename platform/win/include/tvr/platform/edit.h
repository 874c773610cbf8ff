// The EDIT control: single-line and multi-line text entry with selection,
// caret, one level of undo and the device clipboard. Class name u"EDIT",
// registered in every process the first time a window is made.
//
// Positions are character indexes into the text (UTF-16 units); a line of
// a multi-line edit is a line as wrapped on its formatting rectangle.
// Indexes past the end are taken as the end; -1 forms are as below.
#pragma once

#include "tvr/platform/window.h"

// Styles.
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_UPPERCASE = 0x0008;
inline constexpr DWORD ES_LOWERCASE = 0x0010;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_NOHIDESEL = 0x0100;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;

// Messages. EM_SCROLL takes SB_LINEUP 0, SB_LINEDOWN 1, SB_PAGEUP 2,
// SB_PAGEDOWN 3 and answers TRUE in the high word with the lines moved in
// the low word (FALSE for another code or a single-line edit).
inline constexpr UINT EM_GETSEL = 0x00B0;        // wParam/lParam DWORD* start/end (may be null) -> MAKELONG(start, end)
inline constexpr UINT EM_SETSEL = 0x00B1;        // start, end; start -1: no selection; end -1: to the end
inline constexpr UINT EM_GETRECT = 0x00B2;       // lParam RECT*
inline constexpr UINT EM_SETRECT = 0x00B3;       // lParam RECT* (null: the client area again)
inline constexpr UINT EM_SCROLL = 0x00B5;
inline constexpr UINT EM_LINESCROLL = 0x00B6;    // wParam characters, lParam lines
inline constexpr UINT EM_SCROLLCARET = 0x00B7;
inline constexpr UINT EM_GETMODIFY = 0x00B8;
inline constexpr UINT EM_SETMODIFY = 0x00B9;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_LINEINDEX = 0x00BB;     // wParam line (-1: the caret's) -> index, -1 past the last line
inline constexpr UINT EM_LINELENGTH = 0x00C1;    // wParam index (-1: unselected characters on the selection's lines)
inline constexpr UINT EM_REPLACESEL = 0x00C2;    // wParam can undo, lParam text
inline constexpr UINT EM_GETLINE = 0x00C4;       // wParam line, lParam buffer whose first WORD is its size in characters
inline constexpr UINT EM_LIMITTEXT = 0x00C5;     // wParam characters (0: the largest)
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_CANUNDO = 0x00C6;
inline constexpr UINT EM_UNDO = 0x00C7;
inline constexpr UINT EM_LINEFROMCHAR = 0x00C9;  // wParam index (-1: the caret's line) -> line
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;  // wParam character (0: shown as typed)
inline constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
inline constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;  // single line: the first visible character
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;

// Notices to the parent, through WM_COMMAND (MAKEWPARAM(id, code), lParam the edit).
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
inline constexpr WORD EN_UPDATE = 0x0400;
inline constexpr WORD EN_ERRSPACE = 0x0500;
inline constexpr WORD EN_MAXTEXT = 0x0501;
inline constexpr WORD EN_VSCROLL = 0x0602;  // the vertical bar was used, before the lines move

// The limit of the text a person types, pastes or EM_REPLACESEL inserts
// (WM_SETTEXT is not held to it): 30000 characters until EM_SETLIMITTEXT
// says otherwise; 0 asks for the largest, 0x7FFFFFFE for a single-line
// edit and 0xFFFFFFFF for a multi-line one. Beyond that no edit holds more
// than kEditMaxText characters (EN_ERRSPACE; WM_SETTEXT answers FALSE).
inline constexpr DWORD kEditDefaultLimit = 30000;
inline constexpr DWORD kEditMaxText = 16u << 20;
