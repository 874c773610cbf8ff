// Dialogs from a template of numbered controls (static, list box, button,
// bitmap) over the windowing stand-in: control texts, fonts, positions,
// colours and visibility are recorded, keys go to the focused control
// (Enter is the dialog's OK, Esc its Cancel), a control's procedure can be
// replaced, and the window tree is dumped as text, the screenshot of a
// headless device.
#pragma once

#include "tvr/platform/controls.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/keyboard.h"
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

// Runs the dialog's own message loop on the calling thread until
// EndDialog; returns EndDialog's result (-1 when the template is bad).
// showCommand is recorded.
INT_PTR DialogBoxIndirectParamW(const DialogTemplate& dialog, DLGPROC procedure, LPARAM param, int showCommand = 5);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
std::u16string GetWindowTextString(HWND window);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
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
// The text dump of a dialog and its controls: title, each control's id,
// kind, position, visibility, focus, font, colours, text and list rows.
std::string dumpWindowTree(HWND dialog);
// Keys the process's first dialog gets as soon as it is up, one a message,
// from the environment variable TVR_WIN_KEYS (key names, as in
// tvr/win/key_layout.h, separated by blanks; names that are not a plain key
// are left out) - how a test scripts a program that another program starts.
std::vector<WPARAM> scriptedKeys();

}  // namespace tvr::win
