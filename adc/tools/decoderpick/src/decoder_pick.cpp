// The decoder-engine dialog: texts, layout, the list's keys and Finish.
#include "DecoderPick.h"

#include "TVRComServer.h"

#include "tvr/platform/com.h"
#include "tvr/platform/resources.h"
#include "tvr/platform/registry.h"

#include <cstring>
#include <iterator>
#include <string>

namespace decoderpick {
namespace {

// Runs a modal dialog in which the user picks one of two list rows, and stores the pick.
// WM_INITDIALOG leads to start, which fills and places the controls, selects the stored row and
// puts listProc in front of the list's own procedure. listProc keeps the arrow beside the selected
// row, and finish stores the row when OK arrives. g_state carries the first row, the old list
// procedure and the font between these steps.
constexpr char16_t kTitle[] = u"DecoderPick";
constexpr char16_t kFinish[] = u"Finish [Enter]";
constexpr char16_t kCancel[] = u"Cancel [Esc]";
constexpr DWORD kBlack = 0x000000;
constexpr DWORD kWhite = 0xFFFFFF;
constexpr int kShowCommand = 11;

// A text of the program's string table (empty when it is missing).
std::u16string text(UINT id) {
    // A text of more than 127 characters is cut to fit.
    char16_t buffer[128] = {};
    const int n = LoadStringW(nullptr, id, buffer, static_cast<int>(std::size(buffer)));
    return std::u16string(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

struct State {
    int initialRow = 1;
    WNDPROC listProc = nullptr;
    HFONT font = nullptr;
};
// Window procedures run on the thread that owns the window, so each thread that calls run() has
// its own state.
thread_local State g_state;

void placeArrow(HWND dialog, int row) {
    MoveWindow(GetDlgItem(dialog, kArrow), 5, row == 0 ? kArrowRow0Y : kArrowRow1Y, 12, 10, TRUE);
}

// Only 3 selects row 0; a missing value, another type or another number, such as 7, gives row 1.
int storedRow() {
    DWORD value = 0, size = sizeof(value), type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kDecodesKey, kSelectionValue, RRF_RT_REG_DWORD, &type, &value, &size) !=
        ERROR_SUCCESS)
        return 1;
    return value == 3 ? 0 : 1;
}

void writeSelection(int row) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDecodesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const DWORD value = row == 0 ? 3 : 4;
    RegSetValueExW(key, kSelectionValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    // Forces the value to storage now, since a warm boot is what makes it effective.
    RegFlushKey(key);
    RegCloseKey(key);
}

// Points the link at the chosen engine's properties. If the class is not registered or cannot be
// created, nothing is linked and finish still writes the selection.
void linkConfiguration(int row) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CLSID clsid{};
    IConfigProperty* config = nullptr;
    if (CLSIDFromProgID(u"Travenor.ConfigProperty", &clsid) == S_OK &&
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigProperty,
                         reinterpret_cast<void**>(&config)) == S_OK &&
        config != nullptr) {
        config->SetPropertyLink(row == 0 ? kSecondEngineTarget : kMainEngineTarget, kLinkKey);
        // Released before CoUninitialize, after which the object's server may be unloaded.
        config->Release();
    }
    CoUninitialize();
}

void finish(HWND dialog) {
    const LRESULT row = SendDlgItemMessageW(dialog, kList, LB_GETCURSEL, 0, 0);
    // An unchanged row writes nothing: a stored 7 shows as row 1, and Finish on row 1 leaves the 7
    // rather than writing 4.
    if (row != LB_ERR && row != g_state.initialRow) {
        SetWaitCursor(true);
        linkConfiguration(static_cast<int>(row));
        writeSelection(static_cast<int>(row));
        SetWaitCursor(false);
    }
    EndDialog(dialog, 1);
}

LRESULT listProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    // Without this the dialog manager would use the arrow keys to move the focus. Enter and Esc
    // stay with it and arrive as IDOK and IDCANCEL.
    if (message == WM_GETDLGCODE) return DLGC_WANTARROWS;
    if (message == WM_KEYDOWN) {
        HWND dialog = GetParent(list);
        // Read before the list handles the key, so this is the row the key starts from; the arrow
        // is moved ahead of the selection.
        const LRESULT selected = CallWindowProcW(g_state.listProc, list, LB_GETCURSEL, 0, 0);
        const LRESULT count = CallWindowProcW(g_state.listProc, list, LB_GETCOUNT, 0, 0);
        switch (wParam) {
        case VK_UP:
            if (selected > 0) placeArrow(dialog, 0);
            break;
        case VK_DOWN:
            if (selected != LB_ERR && selected < count) placeArrow(dialog, 1);
            break;
        // A list box treats Left and Right like Up and Down, which would move the selection
        // without the arrow.
        case VK_LEFT:
        case VK_RIGHT: return 0;
        case VK_F2: PostMessageW(dialog, WM_KEYDOWN, wParam, lParam); return 0;
        default: break;
        }
    }
    return CallWindowProcW(g_state.listProc, list, message, wParam, lParam);
}

void start(HWND dialog) {
    ShowWindow(dialog, kShowCommand);
    SetWindowTextW(dialog, kTitle);
    // Characters 11 pixels high: rows of 13 pixels, so that the list's two
    // rows fill its 28 pixels and the arrow's places (53, 66) sit beside them.
    LOGFONTW face{.lfHeight = -11, .lfWeight = FW_NORMAL, .lfFaceName = u"Viridarov Sans Serif"};
    // The controls do not own a font set with WM_SETFONT, so it is kept for run() to delete.
    g_state.font = CreateFontIndirectW(&face);
    for (int id : {kLabel, kNotice, kList, IDOK, IDCANCEL})
        SendDlgItemMessageW(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(g_state.font), TRUE);
    SetDlgItemTextW(dialog, kHeading, text(IDS_DP_HEADING).c_str());
    SetDlgItemTextW(dialog, kLabel, text(IDS_DP_LABEL).c_str());
    SetDlgItemTextW(dialog, kNotice, text(IDS_DP_NOTICE).c_str());
    SetDlgItemTextW(dialog, IDOK, kFinish);
    SetDlgItemTextW(dialog, IDCANCEL, kCancel);
    // The order of adding fixes the row numbers that storedRow, writeSelection and
    // linkConfiguration rely on.
    for (UINT row : {IDS_DP_SECOND_ENGINE, IDS_DP_MAIN_ENGINE})
        SendDlgItemMessageW(dialog, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text(row).c_str()));
    SetControlColours(GetDlgItem(dialog, kHeading), kWhite, kBlack);
    for (int id : {kLabel, kNotice}) SetControlColours(GetDlgItem(dialog, id), kBlack, kWhite);
    MoveWindow(GetDlgItem(dialog, kHeading), 5, 5, 143, 14, TRUE);
    MoveWindow(GetDlgItem(dialog, kList), 20, 50, 150, 28, TRUE);
    MoveWindow(GetDlgItem(dialog, IDOK), 75, 116, 70, 14, TRUE);
    MoveWindow(GetDlgItem(dialog, IDCANCEL), 5, 116, 70, 14, TRUE);
    g_state.initialRow = storedRow();
    // Needs the rows added above.
    SendDlgItemMessageW(dialog, kList, LB_SETCURSEL, static_cast<WPARAM>(g_state.initialRow), 0);
    placeArrow(dialog, g_state.initialRow);
    HWND list = GetDlgItem(dialog, kList);
    // The old procedure has to be stored before SetFocus, whose WM_SETFOCUS already passes through
    // listProc.
    g_state.listProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<std::intptr_t>(listProc)));
    SetFocus(list);
}

// The heading white on black, the label and the notice black on white
// (as the dialog's background).
INT_PTR staticColours(HWND control, HDC dc) {
    const int id = GetDlgCtrlID(control);
    // Zero makes dialogProc return FALSE, which leaves the control its default colours.
    if (id != kHeading && id != kLabel && id != kNotice) return 0;
    const bool heading = id == kHeading;
    SetTextColor(dc, heading ? kWhite : kBlack);
    SetBkColor(dc, heading ? kBlack : kWhite);
    return reinterpret_cast<INT_PTR>(GetStockObject(heading ? BLACK_BRUSH : WHITE_BRUSH));
}

INT_PTR dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: start(dialog); return FALSE;  // the list has the focus
    // For the colour messages a dialog procedure returns the brush itself as its result.
    case WM_CTLCOLORSTATIC: return staticColours(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORDLG: return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));  // the dialog's background
    case WM_COMMAND:
        // The whole wParam is compared, which works because a click has notification code 0 in the
        // high word.
        if (wParam == IDOK) {
            finish(dialog);
            return TRUE;
        }
        if (wParam == IDCANCEL) {
            // The same result as Finish, so a caller of run() cannot tell the two apart.
            EndDialog(dialog, 1);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

}  // namespace

INT_PTR run() {
    g_state = State{};
    const INT_PTR result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kDialogTemplate), nullptr, dialogProc, 0);
    // Deleted only after the modal call returns, when no control uses the font any more.
    DeleteObject(g_state.font);
    g_state.font = nullptr;
    return result;
}

}  // namespace decoderpick
