// Dialogs over the windowing stand-in: templates in the DLGTEMPLATE and
// DLGTEMPLATEEX forms (from a module's resources or from memory), the
// dialog class "#32770" and its default procedure, modal loops that nest
// and cross threads, the dialog keyboard (IsDialogMessageW), dialog units,
// the item calls, and the text dump of a dialog's window tree (the
// screenshot of a headless device).
#pragma once

#include "tvr/platform/controls.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/window.h"

#include <cstddef>
#include <string>
#include <vector>

inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

using INT_PTR = std::intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// The fixed heads of the plain template form (packed, WORD aligned, as
// windres writes them). The variable parts (menu, class, caption, font,
// the items' class, text and creation data) follow each head.
#pragma pack(push, 2)
struct DLGTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
};
struct DLGITEMTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
};
#pragma pack(pop)
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;

// Dialog styles.
inline constexpr DWORD DS_ABSALIGN = 0x0001;
inline constexpr DWORD DS_SYSMODAL = 0x0002;
inline constexpr DWORD DS_3DLOOK = 0x0004;
inline constexpr DWORD DS_FIXEDSYS = 0x0008;
inline constexpr DWORD DS_NOFAILCREATE = 0x0010;
inline constexpr DWORD DS_LOCALEDIT = 0x0020;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_NOIDLEMSG = 0x0100;
inline constexpr DWORD DS_SETFOREGROUND = 0x0200;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;
inline constexpr DWORD DS_CENTERMOUSE = 0x1000;
inline constexpr DWORD DS_CONTEXTHELP = 0x2000;
inline constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

// The window class of dialogs, and the extra bytes a dialog procedure's
// own class needs when it registers one over DefDlgProcW.
inline constexpr const char16_t* WC_DIALOG = u"#32770";
inline constexpr int DLGWINDOWEXTRA = 30;

// The size of a template the caller does not give: the template is walked
// as its own fields say (it must be whole). Give the size of the memory it
// lies in to have every read checked against it.
inline constexpr std::size_t kDialogTemplateUnbounded = 0;

// ---- Creating dialogs --------------------------------------------------------

// Modal: the owner (and its top-level window) is disabled while the loop
// runs; the result of EndDialog, or 0 when WM_QUIT ended the loop (posted
// again for the loops around it), or -1 with the last error set when the
// dialog could not be made (ERROR_RESOURCE_NAME_NOT_FOUND 1814 for a missing
// template, ERROR_INVALID_DATA 13 for a template that is cut short or
// malformed, ERROR_CANNOT_FIND_WND_CLASS 1407 for an item of an unknown
// class, ERROR_INVALID_PARAMETER 87 for a null template).
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC procedure, LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner, DLGPROC procedure,
                                LPARAM param, std::size_t templateSize = kDialogTemplateUnbounded);
// Modeless: the dialog, shown when its template has WS_VISIBLE; null with
// the last error set (as above). The caller's loop gives it its keys
// through IsDialogMessageW and destroys it with DestroyWindow.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC procedure, LPARAM param);
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner, DLGPROC procedure,
                                LPARAM param, std::size_t templateSize = kDialogTemplateUnbounded);

// Marks the dialog ended with its result and hides it at once; a modal
// dialog is destroyed when its loop returns. FALSE with
// ERROR_INVALID_WINDOW_HANDLE for a window that is not a dialog.
BOOL EndDialog(HWND dialog, INT_PTR result);
// The default procedure of dialogs: the dialog procedure (DWL_DLGPROC)
// first; what it leaves gets the dialog defaults (DM_GETDEFID,
// DM_SETDEFID, WM_NEXTDLGCTL, WM_CTLCOLORDLG, WM_CLOSE as IDCANCEL, the
// focus kept across activation). A procedure that handles a message
// returns TRUE and puts its result in DWL_MSGRESULT.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Dialog units ------------------------------------------------------------

// Dialog units to pixels in the dialog's font (FALSE for a window that is
// not a dialog): x * baseX / 4, y * baseY / 8, where baseX is the average
// width of "A".."Z""a".."z" and baseY the font's height.
BOOL MapDialogRect(HWND dialog, RECT* rect);
// The base units of the system font: baseX in the low word, baseY in the high.
LONG GetDialogBaseUnits();

// ---- Items -------------------------------------------------------------------

HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
// Copies at most count - 1 characters and the terminator; the length copied.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int count);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// The item's text as a number (blanks around it allowed); 0 with
// *translated FALSE when it is not one or does not fit.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
// 0 for a missing item.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// Through BM_SETCHECK and BM_GETCHECK.
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks `check` and clears every other button of first..last.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
// The next (previous) visible, enabled WS_TABSTOP item after `control`,
// wrapping around; null control: the first (last). Null when there is none.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// The next (previous) visible, enabled item of `control`'s group (from a
// WS_GROUP item to the item before the next), wrapping around within it.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

// The dialog keyboard for a message of the dialog or of one of its items:
// Tab and Shift+Tab, the arrows within a group, Enter (the default button,
// else IDOK) and Esc (IDCANCEL) unless the focus control claims them in
// WM_GETDLGCODE; characters without a taker are dropped. Every other
// message of the dialog is translated and dispatched here. FALSE (nothing
// done) for a message of another window.
BOOL IsDialogMessageW(HWND dialog, MSG* message);

// ---- The stand-in's own -------------------------------------------------------

std::u16string GetWindowTextString(HWND window);
BOOL UpdateWindow(HWND window);
// Colours a static control is drawn in, for the dump (0xRRGGBB).
void SetControlColours(HWND control, DWORD text, DWORD background);
// The wait cursor (shown or not): SetCursor with IDC_WAIT or IDC_ARROW.
void SetWaitCursor(bool shown);
bool WaitCursorShown();

namespace tvr::win {

// The dialogs this process runs, newest last.
std::vector<HWND> dialogs();
// Posts a key press to the window's thread, aimed at the focused control
// of that dialog (the dialog itself when none has focus).
bool sendKey(HWND dialog, WPARAM key);
// Waits (bounded by ms) until the dialog's loop handled every message
// posted to it before this call; false when it did not in time.
bool settle(HWND dialog, int ms = 10000);
// The text dump of a dialog and its items: the template, title, size and
// show command, then each item's id, kind, position, visibility, focus,
// font, colours, text and its class's own state.
std::string dumpWindowTree(HWND dialog);
// Keys the process's first dialog gets as soon as it is up, one a message,
// from the environment variable TVR_WIN_KEYS (key names, as in
// tvr/win/key_layout.h, separated by blanks; names that are not a plain key
// are left out) - how a test scripts a program that another program starts.
std::vector<WPARAM> scriptedKeys();

}  // namespace tvr::win
