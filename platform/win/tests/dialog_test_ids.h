// Ids of the dialog manager tests' resources (dialog_test.rc).
#pragma once

#define IDD_PLAIN 200
#define IDC_LABEL 201
#define IDC_GO 202

#ifdef RC_INVOKED
// The styles the templates use (the C++ side has them in the headers).
#define IDOK 1
#define IDCANCEL 2
#define WS_POPUP 0x80000000
#define WS_CAPTION 0x00C00000
#define WS_SYSMENU 0x00080000
#define WS_TABSTOP 0x00010000
#define DS_SETFONT 0x40
#define DS_MODALFRAME 0x80
#define DS_CENTER 0x0800
#define BS_DEFPUSHBUTTON 0x1
#endif
