/*
 * Shows the gallery and reports what is done to its controls. runGallery picks the template for
 * the screen and hands the module to the dialog as its parameter; galleryProc keeps it in
 * DWL_USER, fills the controls, and then answers commands and scroll messages. That handle is the
 * one thing the procedure stores itself; check marks, selection and scroll position live in the
 * controls and are read back when needed.
 */
#include "gallery.h"

#include "wingallery_ids.h"

#include "tvr/platform/controls.h"
#include "tvr/platform/edit.h"
#include "tvr/platform/msgbox.h"
#include "tvr/platform/resources.h"

#include <string>

namespace tvr::gallery {

namespace {

std::u16string rowName(int n) {
    std::u16string digits;
    for (char c : std::to_string(n)) digits += static_cast<char16_t>(c);
    return u"Row " + digits;
}

void showStatus(HWND dialog, const std::u16string& text) { SetDlgItemTextW(dialog, IDC_STATUS, text.c_str()); }

std::u16string windowText(HWND w) {
    char16_t buffer[128] = {};
    // A longer text is cut to 127 characters and the terminating null.
    GetWindowTextW(w, buffer, 128);
    return buffer;
}

std::u16string answerName(int answer) {
    switch (answer) {
    case IDOK: return u"OK";
    case IDCANCEL: return u"Cancel";
    case IDRETRY: return u"Retry";
    case IDYES: return u"Yes";
    case IDNO: return u"No";
    }
    return u"none";
}

void fill(HWND dialog) {
    SetDlgItemTextW(dialog, IDC_EDIT, u"Text");
    SetDlgItemInt(dialog, IDC_NUMBER, 42, FALSE);
    SetDlgItemTextW(dialog, IDC_PASSWORD, kPassword);
    SetDlgItemTextW(dialog, IDC_READONLY, u"Fixed");
    SetDlgItemTextW(dialog, IDC_UPPER, u"ABC");
    SetDlgItemTextW(dialog, IDC_LOWER, u"abc");
    SetDlgItemTextW(dialog, IDC_MULTI, kMultiText);
    for (int i = 1; i <= kListRows; ++i)
        SendDlgItemMessageW(dialog, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rowName(i).c_str()));
    HWND bar = GetDlgItem(dialog, IDC_SCROLL);
    // Range 0 to 100, page 20, position 30, so a first page left asks for 10 and a first page
    // right for 50.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 20, 30, 0};
    SetScrollInfo(bar, SB_CTL, &info, TRUE);
    CheckDlgButton(dialog, IDC_AUTOCHECK, BST_CHECKED);
    CheckRadioButton(dialog, IDC_ONE, IDC_THREE, IDC_ONE);
}

// A scroll bar control only reports what the user did; its thumb stays put until the position is
// set here. Codes without a movement, such as SB_ENDSCROLL, leave it alone.
void scroll(HWND bar, WORD code) {
    // SIF_ALL includes the track position, which the two thumb codes need.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(bar, SB_CTL, &info);
    int pos = info.nPos;
    switch (code) {
    case SB_LINELEFT: pos -= 1; break;
    case SB_LINERIGHT: pos += 1; break;
    case SB_PAGELEFT: pos -= static_cast<int>(info.nPage); break;
    case SB_PAGERIGHT: pos += static_cast<int>(info.nPage); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: pos = info.nTrackPos; break;
    case SB_LEFT: pos = info.nMin; break;
    case SB_RIGHT: pos = info.nMax; break;
    default: return;
    }
    SetScrollPos(bar, SB_CTL, pos, TRUE);
}

}  // namespace

int galleryDialogFor(int screenWidth) { return screenWidth < 240 ? IDD_GALLERY_160 : IDD_GALLERY_240; }

INT_PTR galleryProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        // Stored before any command can arrive, because the message box branch loads its strings
        // from this module.
        SetWindowLongPtrW(dialog, DWL_USER, lParam);
        fill(dialog);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const WORD notice = HIWORD(wParam);
        // Tested before the notification code, so that Enter, Esc and a posted WM_COMMAND end the
        // dialog as a click does. The id becomes DialogBoxParamW's result.
        if (id == IDOK || id == IDCANCEL) {
            EndDialog(dialog, id);
        } else if (id == IDC_MSGBOX && notice == BN_CLICKED) {
            char16_t text[128] = {}, caption[64] = {};
            auto module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, DWL_USER));
            LoadStringW(module, IDS_BOX_TEXT, text, 128);
            LoadStringW(module, IDS_BOX_CAPTION, caption, 64);
            // Runs its own modal loop with the gallery disabled as its owner, so the status line
            // changes only after the answer.
            const int answer = MessageBoxW(dialog, text, caption, MB_YESNOCANCEL | MB_ICONQUESTION);
            showStatus(dialog, u"Answer: " + answerName(answer));
        } else if (id == IDC_LIST && notice == LBN_SELCHANGE) {
            // The index counts from 0 and the row names from 1: index 2 is "Row 3".
            const auto row = SendDlgItemMessageW(dialog, IDC_LIST, LB_GETCURSEL, 0, 0);
            showStatus(dialog, u"Selected: " + rowName(static_cast<int>(row) + 1));
        } else if (notice == BN_CLICKED && id != IDC_BORDER) {
            // A manual box or radio button changes only when told to.
            if (id == IDC_CHECK) CheckDlgButton(dialog, id, IsDlgButtonChecked(dialog, id) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
            // Unlike the check box above, which toggles, a radio button clicked again stays
            // checked.
            if (id == IDC_RADIO) CheckDlgButton(dialog, id, BST_CHECKED);
            showStatus(dialog, u"Clicked: " + windowText(GetDlgItem(dialog, id)));
        } else if (id == IDC_BORDER && notice == STN_CLICKED) {
            // STN_CLICKED and BN_CLICKED are both 0, so the branch above has to leave out
            // IDC_BORDER; otherwise a tap on it would be reported as "Clicked".
            showStatus(dialog, u"Tapped: " + windowText(GetDlgItem(dialog, id)));
        }
        return TRUE;
    }
    case WM_HSCROLL:
        // Other scroll bars' messages are left to the dialog manager.
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_SCROLL)) {
            scroll(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

INT_PTR runGallery(HINSTANCE module, HWND owner) {
    const int id = galleryDialogFor(GetSystemMetrics(SM_CXSCREEN));
    // The module is passed twice: as the source of the template and as the parameter that
    // WM_INITDIALOG stores.
    return DialogBoxParamW(module, MAKEINTRESOURCEW(id), owner, galleryProc, reinterpret_cast<LPARAM>(module));
}

}  // namespace tvr::gallery
