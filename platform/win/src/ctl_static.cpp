// The STATIC class: text left, centred or right, word-wrapped or not,
// '&' mnemonics unless SS_NOPREFIX, STN_CLICKED with SS_NOTIFY, and the
// resource id of an SS_BITMAP static kept for the bitmap's drawing.
#include "ctl_common.h"
#include "std_controls.h"
#include "win_internal.h"

#include "tvr/platform/paint.h"

#include <string>

namespace tvr::win::detail {
namespace {

// Window extra slot 0: the bitmap resource id of an SS_BITMAP static.
constexpr int kStaticBitmapSlot = 0;

UINT staticFormat(DWORD style) {
    UINT format = DT_EXPANDTABS;
    switch (style & SS_TYPEMASK) {
    case SS_CENTER: format |= DT_CENTER | DT_WORDBREAK; break;
    case SS_RIGHT: format |= DT_RIGHT | DT_WORDBREAK; break;
    case SS_LEFTNOWORDWRAP: format |= DT_LEFT; break;
    default: format |= DT_LEFT | DT_WORDBREAK; break;
    }
    if ((style & SS_NOPREFIX) != 0) format |= DT_NOPREFIX;
    return format;
}

void paintStatic(HWND window) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    if (dc == nullptr) return;
    const DWORD style = ctl::styleOf(window);
    HBRUSH brush = ctl::controlBrush(window, dc, WM_CTLCOLORSTATIC, COLOR_STATIC, COLOR_STATICTEXT);
    RECT client = ctl::clientOf(window);
    FillRect(dc, &client, brush);
    if ((style & SS_TYPEMASK) != SS_BITMAP) {
        if ((style & WS_DISABLED) != 0) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        const std::u16string text = ctl::textOf(window);
        HGDIOBJ old = SelectObject(dc, ctl::fontOf(window));
        // The text's cells take the background colour and mode the parent left on the DC.
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client, staticFormat(style));
        SelectObject(dc, old);
    }
    EndPaint(window, &ps);
}

LRESULT staticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        // A template names an SS_BITMAP static's bitmap as 0xFFFF and the id.
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if ((static_cast<DWORD>(cs->style) & SS_TYPEMASK) == SS_BITMAP) {
            const std::u16string text = ctl::textOf(window);
            if (text.size() >= 2 && text[0] == 0xFFFF) {
                SetWindowLongW(window, kStaticBitmapSlot, text[1]);
                DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u""));
            }
        }
        return 0;
    }
    case WM_PAINT: paintStatic(window); return 0;
    case WM_ERASEBKGND: return 1;  // WM_PAINT fills the whole client area
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_LBUTTONDOWN:
        if ((ctl::styleOf(window) & SS_NOTIFY) != 0) ctl::notifyParent(window, STN_CLICKED);
        return 0;
    default: break;
    }
    LRESULT result = 0;
    if (ctl::repaintOnChange(window, message, wParam, lParam, &result)) return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

std::string staticState(HWND window) {
    const DWORD style = ctl::styleOf(window);
    std::string out;
    switch (style & SS_TYPEMASK) {
    case SS_CENTER: out = "SS_CENTER"; break;
    case SS_RIGHT: out = "SS_RIGHT"; break;
    case SS_LEFTNOWORDWRAP: out = "SS_LEFTNOWORDWRAP"; break;
    case SS_BITMAP: out = "SS_BITMAP bitmap " + std::to_string(GetWindowLongW(window, kStaticBitmapSlot)); break;
    default: out = "SS_LEFT"; break;
    }
    if ((style & SS_NOPREFIX) != 0) out += " SS_NOPREFIX";
    if ((style & SS_NOTIFY) != 0) out += " SS_NOTIFY";
    return out;
}

}  // namespace

void registerStaticClass() { ctl::registerControlClass(u"STATIC", staticProc, 0, 4, staticState); }

}  // namespace tvr::win::detail
