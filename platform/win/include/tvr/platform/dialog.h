// Dialogs from a template of numbered controls (static, list box, button,
// bitmap) over the windowing stand-in: control texts, fonts, positions,
// colours and visibility are recorded, keys go to the focused control
// (Enter is the dialog's OK, Esc its Cancel), a control's procedure can be
// replaced, and the window tree is dumped as text, the screenshot of a
// headless device.
#pragma once

#include "tvr/platform/window.h"

#include <string>
#include <vector>

using INT_PTR = std::intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

enum class ControlKind { Static, ListBox, Button, Bitmap };

struct DialogControl {
    int id;
    ControlKind kind;
    const char16_t* text;
    int x, y, width, height;
};

struct DialogTemplate {
    int id;  // resource number
    const char16_t* title;
    int width, height;
    std::vector<DialogControl> controls;
};

struct LOGFONTW {
    LONG lfHeight;
    LONG lfWeight;
    char16_t lfFaceName[32];
};
using HFONT = const LOGFONTW*;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
HFONT CreateFontIndirectW(const LOGFONTW* font);
BOOL DeleteObject(HFONT font);

inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT DLGC_WANTARROWS = 1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_LEFT = 0x25;
inline constexpr WPARAM VK_UP = 0x26;
inline constexpr WPARAM VK_RIGHT = 0x27;
inline constexpr WPARAM VK_DOWN = 0x28;
inline constexpr WPARAM VK_F2 = 0x71;
inline constexpr int SW_HIDE_WINDOW = 0;
inline constexpr int SW_SHOW_WINDOW = 5;
inline constexpr int GWLP_WNDPROC = -4;

// Runs the dialog's own message loop on the calling thread until
// EndDialog; returns EndDialog's result (-1 when the template is bad).
// showCommand is recorded.
INT_PTR DialogBoxIndirectParamW(const DialogTemplate& dialog, DLGPROC procedure, LPARAM param, int showCommand = 5);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
HWND GetParent(HWND control);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
std::u16string GetWindowTextString(HWND window);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
HWND SetFocus(HWND window);
HWND GetFocus();
BOOL UpdateWindow(HWND window);
// GWLP_WNDPROC only: replaces a control's procedure, returns the old one.
std::intptr_t SetWindowLongPtrW(HWND window, int index, std::intptr_t value);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Colours a static control is drawn in, for the dump (0xRRGGBB).
void SetControlColours(HWND control, DWORD text, DWORD background);
// The wait cursor (shown or not), for the dump.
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
// The text dump of a dialog and its controls: title, each control's id,
// kind, position, visibility, focus, font, colours, text and list rows.
std::string dumpWindowTree(HWND dialog);
// Keys the process's first dialog gets as soon as it is up, one a message,
// from the environment variable TVR_WIN_KEYS (names: UP DOWN LEFT RIGHT
// ENTER ESC F2, separated by blanks) - how a test scripts a program that
// another program starts.
std::vector<WPARAM> scriptedKeys();

}  // namespace tvr::win
