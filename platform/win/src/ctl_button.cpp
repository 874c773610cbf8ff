// The BUTTON class: push and default push buttons, check boxes and radio
// buttons (plain and automatic) and group boxes. Space, a tap, BM_CLICK
// and Enter on a push button activate; the parent hears BN_CLICKED.
#include "ctl_common.h"
#include "std_controls.h"
#include "win_internal.h"

#include "tvr/platform/keyboard.h"
#include "tvr/platform/paint.h"

#include <algorithm>
#include <string>

namespace tvr::win::detail {
namespace {

// Window extra slot 0: BST_CHECKED, BST_PUSHED and BST_FOCUS.
constexpr int kButtonStateSlot = 0;
constexpr LRESULT kButtonCheckBits = BST_CHECKED;
constexpr int kButtonMarkSize = 11;  // the box of a check box, the circle of a radio button

// The kinds are numbers, not flags, so they must be compared whole after masking:
// BS_AUTORADIOBUTTON is 9, which shares bits with other kinds.
DWORD buttonKind(DWORD style) { return style & BS_TYPEMASK; }
bool isPushKind(DWORD kind) { return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON; }
bool isRadioKind(DWORD kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }
bool isCheckKind(DWORD kind) { return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX; }

// The state lives in the window's own extra bytes, so it needs no separate record to create or
// drop.
LRESULT buttonBits(HWND b) { return GetWindowLongW(b, kButtonStateSlot); }

// Sets or clears several bits at once. Nothing is repainted when they already stand that way,
// which matters for the stream of mouse moves and repeated key presses.
void setButtonBits(HWND b, LRESULT bits, bool on) {
    const LRESULT old = buttonBits(b);
    const LRESULT now = on ? (old | bits) : (old & ~bits);
    if (now == old) return;
    SetWindowLongW(b, kButtonStateSlot, now);
    InvalidateRect(b, nullptr, TRUE);
}

// Replaces only the check bit; a pressed or focused button stays so.
void setButtonCheck(HWND b, bool checked) {
    const LRESULT old = buttonBits(b);
    const LRESULT now = (old & ~kButtonCheckBits) | (checked ? BST_CHECKED : 0);
    if (now == old) return;
    SetWindowLongW(b, kButtonStateSlot, now);
    InvalidateRect(b, nullptr, TRUE);
}

// The other automatic radio buttons of b's group (the siblings from the
// last WS_GROUP at or before b to the next WS_GROUP, in z-order) are
// unchecked.
void uncheckGroupOthers(HWND b) {
    HWND parent = GetParent(b);
    if (parent == nullptr || (ctl::styleOf(b) & WS_CHILD) == 0) return;
    HWND first = b;
    // Goes back to the start of the group, or to the first sibling when none carries WS_GROUP. If
    // b carries it, b is itself the start.
    while ((ctl::styleOf(first) & WS_GROUP) == 0) {
        HWND prev = GetWindow(first, GW_HWNDPREV);
        if (prev == nullptr) break;
        first = prev;
    }
    for (HWND s = first; s != nullptr; s = GetWindow(s, GW_HWNDNEXT)) {
        // With siblings A (WS_GROUP), B, C and D (WS_GROUP), choosing C goes back to A, unchecks A
        // and B, and stops at D.
        if (s != first && (ctl::styleOf(s) & WS_GROUP) != 0) break;
        if (s == b) continue;
        // The window is asked what it is before its kind is read, because in other classes the low
        // style bits have other meanings.
        if (SendMessageW(s, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) {
            // Unchecking does not lead back into this function, so the messages do not recurse.
            if (buttonKind(ctl::styleOf(s)) == BS_AUTORADIOBUTTON) SendMessageW(s, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }
}

// Space, taps, BM_CLICK and Enter all end here. The check changes before the notice, so a parent
// that asks during BN_CLICKED gets the new value. Plain check boxes and radio buttons only notify
// and leave the check to the parent. The parent's handler runs inside this call, so callers settle
// their own state first.
void activateButton(HWND b) {
    switch (buttonKind(ctl::styleOf(b))) {
    case BS_AUTOCHECKBOX: setButtonCheck(b, (buttonBits(b) & BST_CHECKED) == 0); break;
    case BS_AUTORADIOBUTTON:
        setButtonCheck(b, true);
        uncheckGroupOthers(b);
        break;
    case BS_GROUPBOX: return;
    default: break;
    }
    ctl::notifyParent(b, BN_CLICKED);
}

HBRUSH buttonFrameBrush() { return GetSysColorBrush(COLOR_WINDOWFRAME); }

// Draws the whole control from its style and state bits: background first, then one of three
// layouts. Objects selected into the DC are put back before EndPaint.
void paintButton(HWND b) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(b, &ps);
    if (dc == nullptr) return;
    const DWORD style = ctl::styleOf(b);
    const DWORD kind = buttonKind(style);
    const LRESULT state = buttonBits(b);
    const bool disabled = (style & WS_DISABLED) != 0;
    const RECT client = ctl::clientOf(b);
    const int background = isPushKind(kind) ? COLOR_BTNFACE : COLOR_STATIC;
    HBRUSH brush = ctl::controlBrush(b, dc, WM_CTLCOLORBTN, background, COLOR_BTNTEXT);
    FillRect(dc, &client, brush);
    // Comes after controlBrush, so grey text wins over a colour the parent has set.
    if (disabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    HGDIOBJ oldFont = SelectObject(dc, ctl::fontOf(b));
    // Otherwise the label would paint its own background over the pressed face.
    SetBkMode(dc, TRANSPARENT);
    const std::u16string text = ctl::textOf(b);
    const int n = static_cast<int>(text.size());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);

    if (isPushKind(kind)) {
        const bool pushed = (state & BST_PUSHED) != 0;
        if (pushed) {
            RECT face{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
            FillRect(dc, &face, GetSysColorBrush(COLOR_BTNSHADOW));
        }
        RECT frame = client;
        // The default button gets a second frame one pixel further in: for 60 by 20, the first
        // spans 0,0 to 60,20 and the second 1,1 to 59,19.
        const int edges = kind == BS_DEFPUSHBUTTON ? 2 : 1;
        for (int i = 0; i < edges; ++i) {
            FrameRect(dc, &frame, buttonFrameBrush());
            frame = RECT{frame.left + 1, frame.top + 1, frame.right - 1, frame.bottom - 1};
        }
        RECT label = client;
        // The label moves one pixel right and down while pressed.
        if (pushed) label = RECT{label.left + 1, label.top + 1, label.right + 1, label.bottom + 1};
        DrawTextW(dc, text.c_str(), n, &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if ((state & BST_FOCUS) != 0) {
            RECT focus{client.left + 3, client.top + 3, client.right - 3, client.bottom - 3};
            DrawFocusRect(dc, &focus);
        }
    } else if (kind == BS_GROUPBOX) {
        SIZE extent{};
        GetTextExtentPoint32W(dc, text.c_str(), n, &extent);
        // The top line runs through the middle of the label: at a text height of 16 it lies 8
        // below the top.
        RECT frame{client.left, client.top + tm.tmHeight / 2, client.right, client.bottom};
        FrameRect(dc, &frame, buttonFrameBrush());
        if (n > 0) {
            RECT label{client.left + 6, client.top, client.left + 6 + extent.cx + 4, client.top + tm.tmHeight};
            // Wipes the frame line behind the label. Text 40 wide clears 6 to 50 and is drawn from
            // 8, leaving 2 pixels on either side.
            FillRect(dc, &label, brush);
            label.left += 2;
            DrawTextW(dc, text.c_str(), n, &label, DT_LEFT | DT_TOP | DT_SINGLELINE);
        }
    } else {
        // Centres the mark: in a height of 20, (20 - 11) / 2 gives 4, so it covers rows 4 to 14.
        const int top = (client.top + client.bottom - kButtonMarkSize) / 2;
        RECT mark{client.left, top, client.left + kButtonMarkSize, top + kButtonMarkSize};
        HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(disabled ? COLOR_BTNFACE : COLOR_WINDOW));
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
        if (isRadioKind(kind)) Ellipse(dc, mark.left, mark.top, mark.right, mark.bottom);
        else Rectangle(dc, mark.left, mark.top, mark.right, mark.bottom);
        if ((state & BST_CHECKED) != 0) {
            // The brush returned here is not kept, as oldBrush already holds the one to restore.
            SelectObject(dc, GetSysColorBrush(COLOR_WINDOWTEXT));
            if (isRadioKind(kind)) {
                Ellipse(dc, mark.left + 3, mark.top + 3, mark.right - 3, mark.bottom - 3);
            } else {
                const POINT tick[] = {{mark.left + 2, mark.top + 5}, {mark.left + 4, mark.top + 7}, {mark.left + 8, mark.top + 3}};
                Polyline(dc, tick, 3);
                // The same tick one row lower, which makes the stroke two pixels thick.
                const POINT tick2[] = {{mark.left + 2, mark.top + 6}, {mark.left + 4, mark.top + 8}, {mark.left + 8, mark.top + 4}};
                Polyline(dc, tick2, 3);
            }
        }
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        RECT label{client.left + kButtonMarkSize + 4, client.top, client.right, client.bottom};
        DrawTextW(dc, text.c_str(), n, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if ((state & BST_FOCUS) != 0 && n > 0) {
            SIZE extent{};
            GetTextExtentPoint32W(dc, text.c_str(), n, &extent);
            // Worked out separately to match the vertical centring of DT_VCENTER, since the focus
            // rectangle encloses the text and not the whole control.
            const int textTop = (client.top + client.bottom - tm.tmHeight) / 2;
            RECT focus{label.left - 1, textTop - 1, std::min<LONG>(client.right, label.left + extent.cx + 1),
                       std::min<LONG>(client.bottom, textTop + tm.tmHeight + 1)};
            DrawFocusRect(dc, &focus);
        }
    }
    SelectObject(dc, oldFont);
    EndPaint(b, &ps);
}

// Coordinates are signed: under capture the pointer can be left of or above the button. A low word
// of 0xFFFB must read as -5, not 65531.
bool insideButton(HWND b, LPARAM lParam) {
    const RECT r = ctl::clientOf(b);
    const int x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
    const int y = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A group box draws its frame and label and leaves its inside to what
// lies beneath it (the controls it frames, often below it in the z-order).
void keepGroupBoxOpen(HWND b) {
    // Stays empty for other kinds, so a button that stops being a group box passes an empty
    // interior.
    RECT inside{};
    if (buttonKind(ctl::styleOf(b)) == BS_GROUPBOX) {
        const RECT client = ctl::clientOf(b);
        int label = 0;
        // No paint is in progress here, so a memory DC serves to measure the font.
        if (HDC dc = CreateCompatibleDC(nullptr)) {
            HGDIOBJ old = SelectObject(dc, ctl::fontOf(b));
            TEXTMETRICW tm{};
            if (GetTextMetricsW(dc, &tm)) label = tm.tmHeight;
            if (old != nullptr) SelectObject(dc, old);
            DeleteDC(dc);
        }
        // Inside the frame's lines and below the label.
        inside = RECT{client.left + 1, client.top + std::max(label, label / 2 + 1), client.right - 1, client.bottom - 1};
    }
    setOpenInterior(b, inside);
}

LRESULT buttonMessage(HWND b, UINT message, WPARAM wParam, LPARAM lParam);

// The interior is worked out after the message has been handled, because the new size, font or
// style must be in force before it is measured.
LRESULT buttonProc(HWND b, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = buttonMessage(b, message, wParam, lParam);
    if (message == WM_CREATE || message == WM_SIZE || message == WM_SETFONT || message == BM_SETSTYLE) keepGroupBoxOpen(b);
    return result;
}

LRESULT buttonMessage(HWND b, UINT message, WPARAM wParam, LPARAM lParam) {
    const DWORD kind = buttonKind(ctl::styleOf(b));
    switch (message) {
    case WM_PAINT: paintButton(b); return 0;
    case WM_ERASEBKGND: return 1;  // WM_PAINT fills the whole client area
    case WM_GETDLGCODE:
        if (kind == BS_GROUPBOX) return DLGC_STATIC;
        if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (kind == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (isRadioKind(kind)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        return DLGC_BUTTON;
    // Push buttons and group boxes report unchecked whatever their bits are.
    case BM_GETCHECK: return isCheckKind(kind) || isRadioKind(kind) ? (buttonBits(b) & kButtonCheckBits) : BST_UNCHECKED;
    case BM_SETCHECK:
        if (isCheckKind(kind) || isRadioKind(kind)) {
            setButtonCheck(b, wParam == BST_CHECKED);
            // Only checking clears the rest of the group; unchecking a button may leave the group
            // with none chosen.
            if (kind == BS_AUTORADIOBUTTON && wParam == BST_CHECKED) uncheckGroupOthers(b);
        }
        return 0;
    case BM_GETSTATE: return buttonBits(b);
    case BM_SETSTYLE: {
        const DWORD style = ctl::styleOf(b);
        // Swaps the kind and keeps the other style bits, such as WS_VISIBLE and WS_GROUP.
        SetWindowLongW(b, GWL_STYLE, static_cast<LONG_PTR>((style & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK)));
        if (lParam != 0) InvalidateRect(b, nullptr, TRUE);
        return 0;
    }
    case BM_CLICK:
        if (IsWindowEnabled(b)) activateButton(b);
        return 0;
    case WM_KEYDOWN:
        // Space only presses here and activates on release, whereas Enter activates at once.
        if (wParam == VK_SPACE && kind != BS_GROUPBOX) setButtonBits(b, BST_PUSHED, true);
        else if (wParam == VK_RETURN && isPushKind(kind)) activateButton(b);
        return 0;
    case WM_KEYUP:
        // If the focus left while Space was down, WM_KILLFOCUS has cleared the bit and the release
        // does nothing.
        if (wParam == VK_SPACE && (buttonBits(b) & BST_PUSHED) != 0) {
            setButtonBits(b, BST_PUSHED, false);
            activateButton(b);
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // The second press of a quick pair arrives as a double click, and is treated like the
        // first so that both count.
        if (kind == BS_GROUPBOX) return 0;
        SetCapture(b);  // before the focus: a tapped radio button is chosen by the tap alone
        SetFocus(b);
        setButtonBits(b, BST_PUSHED, true);
        return 0;
    case WM_MOUSEMOVE:
        // While captured, the pressed look follows the pointer: sliding off lifts the button,
        // sliding back presses it again.
        if (GetCapture() == b) setButtonBits(b, BST_PUSHED, insideButton(b, lParam));
        return 0;
    case WM_LBUTTONUP: {
        if (GetCapture() != b) return 0;
        // Decided before the bit is cleared and the capture released, since WM_CAPTURECHANGED also
        // clears it. Letting go outside cancels the tap.
        const bool pushed = (buttonBits(b) & BST_PUSHED) != 0 && insideButton(b, lParam);
        setButtonBits(b, BST_PUSHED, false);
        ReleaseCapture();
        if (pushed) activateButton(b);
        return 0;
    }
    case WM_CAPTURECHANGED: setButtonBits(b, BST_PUSHED, false); return 0;
    case WM_SETFOCUS:
        setButtonBits(b, BST_FOCUS, true);
        // A radio button reached by the keyboard (not by a tap) is chosen.
        if (isRadioKind(kind) && GetCapture() != b && (buttonBits(b) & BST_CHECKED) == 0) {
            // Checked before the notice, as in activateButton. A plain radio button only notifies.
            if (kind == BS_AUTORADIOBUTTON) SendMessageW(b, BM_SETCHECK, BST_CHECKED, 0);
            ctl::notifyParent(b, BN_CLICKED);
        }
        return 0;
    case WM_KILLFOCUS:
        // Losing the focus also abandons a press in progress, by key or by tap.
        setButtonBits(b, BST_FOCUS | BST_PUSHED, false);
        if (GetCapture() == b) ReleaseCapture();
        return 0;
    default: break;
    }
    LRESULT result = 0;
    if (ctl::repaintOnChange(b, message, wParam, lParam, &result)) return result;
    return DefWindowProcW(b, message, wParam, lParam);
}

// Describes the button for the dump, for example "BS_AUTOCHECKBOX checked pushed".
std::string buttonState(HWND b) {
    static const char* const kinds[] = {"BS_PUSHBUTTON", "BS_DEFPUSHBUTTON", "BS_CHECKBOX",  "BS_AUTOCHECKBOX",
                                        "BS_RADIOBUTTON", "kind 5",          "kind 6",       "BS_GROUPBOX",
                                        "kind 8",         "BS_AUTORADIOBUTTON", "kind 10",   "kind 11",
                                        "kind 12",        "kind 13",         "kind 14",      "kind 15"};
    const DWORD kind = buttonKind(ctl::styleOf(b));
    const LRESULT state = buttonBits(b);
    // The masked kind lies between 0 and 15, and the table has 16 entries, so the index stays in
    // range.
    std::string out = kinds[kind];
    if (isCheckKind(kind) || isRadioKind(kind)) out += (state & BST_CHECKED) != 0 ? " checked" : " unchecked";
    if ((state & BST_PUSHED) != 0) out += " pushed";
    return out;
}

}  // namespace

// The 4 extra bytes hold the state at slot 0; without them there would be no room for the bits.
// CS_DBLCLKS makes the double click messages arrive.
void registerButtonClass() { ctl::registerControlClass(u"BUTTON", buttonProc, CS_DBLCLKS, 4, buttonState); }

}  // namespace tvr::win::detail
