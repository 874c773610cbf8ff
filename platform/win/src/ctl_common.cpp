// Helpers the standard controls share.
#include "ctl_common.h"

#include "tvr/platform/paint.h"

#include "win_internal.h"

#include <vector>

namespace tvr::win::detail::ctl {

// The defaults go in before the parent is asked, so its handler can replace them on the same DC.
// The brush is not the control's to delete.
HBRUSH controlBrush(HWND control, HDC dc, UINT message, int background, int text) {
    SetTextColor(dc, GetSysColor(text));
    SetBkColor(dc, GetSysColor(background));
    if (HWND parent = GetParent(control); parent != nullptr) {
        const LRESULT brush = SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
        if (brush != 0) return reinterpret_cast<HBRUSH>(brush);
    }
    return GetSysColorBrush(background);
}

// Sent, not posted: the parent has dealt with the notice when this returns. The id shares a
// parameter with the code and is cut to 16 bits, so 0x10005 arrives as 5.
void notifyParent(HWND control, WORD code) {
    HWND parent = GetParent(control);
    if (parent == nullptr) return;
    const WORD id = static_cast<WORD>(GetDlgCtrlID(control));
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

HGDIOBJ fontOf(HWND control) {
    const LRESULT font = SendMessageW(control, WM_GETFONT, 0, 0);
    return font != 0 ? reinterpret_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT);
}

DWORD styleOf(HWND control) { return static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE)); }

RECT clientOf(HWND control) {
    RECT r{};
    GetClientRect(control, &r);
    return r;
}

std::u16string textOf(HWND control) {
    const int n = GetWindowTextLengthW(control);
    if (n <= 0) return {};
    // One more than the length, for the terminating null.
    std::vector<char16_t> buffer(static_cast<std::size_t>(n) + 1);
    const int got = GetWindowTextW(control, buffer.data(), n + 1);
    // Uses the count actually copied, as the text may have become shorter since its length was
    // asked.
    return std::u16string(buffer.data(), static_cast<std::size_t>(got > 0 ? got : 0));
}

// Controls call this before DefWindowProcW. True means the message is finished and the result is
// to be returned.
bool repaintOnChange(HWND control, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (message) {
    case WM_SETTEXT: *result = DefWindowProcW(control, message, wParam, lParam); break;
    case WM_SETFONT:
        *result = DefWindowProcW(control, message, wParam, lParam);
        // The sender asked for no redraw; the message still counts as handled.
        if (lParam == 0) return true;
        break;
    case WM_ENABLE: *result = 0; break;
    default: return false;
    }
    InvalidateRect(control, nullptr, TRUE);
    return true;
}

// Fields not set here stay zero, so the class has no background brush and controls must fill their
// own background.
void registerControlClass(const char16_t* name, WNDPROC procedure, UINT classStyle, int windowExtra, ClassState state) {
    WNDCLASSW wc{};
    wc.style = classStyle;
    wc.lpfnWndProc = procedure;
    wc.cbWndExtra = windowExtra;
    wc.lpszClassName = name;
    RegisterClassW(&wc);
    setClassState(name, state);
}

}  // namespace tvr::win::detail::ctl
