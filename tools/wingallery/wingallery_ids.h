// Resource and control ids of the control gallery, shared by its .rc and
// its code. The .rc is compiled without the platform's headers, so the
// style bits it uses are spelt here for the resource compiler alone.
#pragma once

#define IDD_GALLERY_240 100
#define IDD_GALLERY_160 101
#define IDS_BOX_TEXT 200
#define IDS_BOX_CAPTION 201

#define IDC_LEFT 1001
#define IDC_CENTER 1002
#define IDC_RIGHT 1003
#define IDC_NOWRAP 1004
#define IDC_BORDER 1005
#define IDC_WRAP 1006
#define IDC_GROUP_BUTTONS 1010
#define IDC_PUSH 1011
#define IDC_DEFAULT 1012
#define IDC_CHECK 1013
#define IDC_AUTOCHECK 1014
#define IDC_OFF 1015
#define IDC_HIDDEN 1016
#define IDC_RADIO 1017
#define IDC_GROUP_RADIO 1018
#define IDC_ONE 1019
#define IDC_TWO 1020
#define IDC_THREE 1021
#define IDC_EDIT 1030
#define IDC_NUMBER 1031
#define IDC_PASSWORD 1032
#define IDC_READONLY 1033
#define IDC_UPPER 1034
#define IDC_LOWER 1035
#define IDC_MULTI 1036
#define IDC_LIST 1040
#define IDC_SCROLL 1041
#define IDC_MSGBOX 1050
#define IDC_STATUS 1051

#ifdef RC_INVOKED
#define IDOK 1
#define IDCANCEL 2
#define WS_POPUP 0x80000000
#define WS_CHILD 0x40000000
#define WS_VISIBLE 0x10000000
#define WS_DISABLED 0x08000000
#define WS_CAPTION 0x00C00000
#define WS_BORDER 0x00800000
#define WS_VSCROLL 0x00200000
#define WS_SYSMENU 0x00080000
#define WS_GROUP 0x00020000
#define WS_TABSTOP 0x00010000
#define DS_SETFONT 0x0040
#define DS_MODALFRAME 0x0080
#define SS_LEFT 0x0000
#define SS_CENTER 0x0001
#define SS_RIGHT 0x0002
#define SS_LEFTNOWORDWRAP 0x000C
#define SS_NOTIFY 0x0100
#define ES_CENTER 0x0001
#define ES_RIGHT 0x0002
#define ES_MULTILINE 0x0004
#define ES_UPPERCASE 0x0008
#define ES_LOWERCASE 0x0010
#define ES_PASSWORD 0x0020
#define ES_AUTOVSCROLL 0x0040
#define ES_AUTOHSCROLL 0x0080
#define ES_READONLY 0x0800
#define ES_WANTRETURN 0x1000
#define ES_NUMBER 0x2000
#define LBS_NOTIFY 0x0001
#define LBS_HASSTRINGS 0x0040
#define LBS_NOINTEGRALHEIGHT 0x0100
#define SBS_HORZ 0x0000
#endif
