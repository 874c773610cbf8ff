// Scroll bars: the SCROLLBAR class and the bars of windows made with
// WS_VSCROLL or WS_HSCROLL (drawn in their non-client area), their numbers
// (SetScrollInfo and the rest), and taps on them turned into WM_VSCROLL and
// WM_HSCROLL with SB_ codes.
#include "ctl_common.h"
#include "ctl_scrollbar.h"
#include "std_controls.h"
#include "win_internal.h"

#include "tvr/platform/paint.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace tvr::win::detail {
namespace {

// Keeps the numbers of each bar, derives the place of arrows and thumb from them, draws them and
// turns presses into scroll messages. One WindowBars per window serves both kinds of bar, and
// pickBar chooses among its three sets of numbers. Drawing and hit testing both use barLayoutOf,
// so they agree on where each part is. A press or drag leaves pos alone: it sends a message, and
// the receiver moves the thumb by calling SetScrollInfo or SetScrollPos. Such messages are sent
// with no mutex held, since their handlers call back into these functions.
constexpr int kBarThickness = 13;  // GetSystemMetrics(SM_CXVSCROLL)
constexpr int kMinBarThumb = 6;

// The defaults apply to a window's own bars. The setters keep min <= max, page between 0 and the
// number of values, and pos within min..barTopPos; the layout arithmetic relies on this.
struct BarNumbers {
    int min = 0, max = 100;
    int page = 0;
    int pos = 0;
    // The thumb's position during a drag, read through SIF_TRACKPOS; pos does not follow until the
    // receiver sets it.
    int track = 0;
    UINT disabled = ESB_ENABLE_BOTH;  // ESB_DISABLE_LTUP / ESB_DISABLE_RTDN
    bool noScrollDisabled = false;    // disabled by SIF_DISABLENOSCROLL, not by EnableScrollBar
};

// On a horizontal bar Up and PageUp are the parts towards the left, Down and PageDown those
// towards the right.
enum class BarPart { None, Up, PageUp, Thumb, PageDown, Down };

struct WindowBars {
    std::mutex mutex;
    BarNumbers horz, vert;
    BarNumbers control;  // of a SCROLLBAR control
    bool isControl = false;
    // The bar and part a tap went down on, until its button comes up.
    int pressedBar = -1;
    BarPart pressed = BarPart::None;
};

ctl::Registry<WindowBars>& barRegistry() {
    static ctl::Registry<WindowBars> r;
    return r;
}

// Makes the entry on first use, for callers that change it. Readers call get instead and fall back
// on default numbers, so asking about a window adds nothing to the registry.
std::shared_ptr<WindowBars> barsOfWindow(HWND window) {
    auto& r = barRegistry();
    if (auto b = r.get(window)) return b;
    return r.make(window);
}

// Anything but SB_CTL and SB_HORZ picks the vertical bar, so `bar` has to be checked beforehand.
// The reference may be used only while b.mutex is held.
BarNumbers& pickBar(WindowBars& b, int bar) { return bar == SB_CTL ? b.control : bar == SB_HORZ ? b.horz : b.vert; }

// Positions a bar can take: min..max with a page of 0, else min..max - page + 1.
int barTopPos(const BarNumbers& b) { return std::max(b.min, b.max - std::max(b.page - 1, 0)); }
bool barScrollable(const BarNumbers& b) {
    // In 64 bits, because 0..0x7FFFFFFF already has 0x80000000 values. Range 0..9 with a page of
    // 10 shows everything and cannot scroll; a page of 9 leaves positions 0 and 1.
    const std::int64_t span = static_cast<std::int64_t>(b.max) - b.min + 1;
    return b.page == 0 ? b.max > b.min : span > b.page;
}

struct BarTarget {
    bool ok = false;
    bool isControl = false;  // a SCROLLBAR control
    DWORD style = 0;
};

// The window as a holder of the bar asked for: this process's, and a
// SCROLLBAR control for SB_CTL.
BarTarget barTarget(HWND window, int bar) {
    BarTarget t;
    {
        std::lock_guard lock(process().mutex);
        Window* w = find(window);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return t;
        }
        t.style = w->style;
        t.isControl = str::equalsIgnoreCase(w->cls->name, u"SCROLLBAR");
    }
    // SB_BOTH lies above SB_CTL and is refused here, so callers that accept it pass SB_VERT for
    // this check.
    if (bar < SB_HORZ || bar > SB_CTL || (bar == SB_CTL && !t.isControl)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return t;
    }
    t.ok = true;
    return t;
}

// A window's own bar in its window coordinates (under the lock).
bool windowBarRect(const Window* w, int bar, RECT* out) {
    const DWORD flag = bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
    if ((w->style & flag) == 0) return false;
    const RECT whole = screenRect(w);
    const POINT origin = clientOrigin(w);
    const RECT client = clientRectOf(w);
    // The client area's corner in window coordinates; the bars lie just outside its right and
    // bottom edges. A corner of 1,1 and a client area of 100 by 80 put the vertical bar at x 101
    // to 114, y 1 to 81.
    const LONG left = origin.x - whole.left, top = origin.y - whole.top;
    if (bar == SB_VERT) *out = RECT{left + client.right, top, left + client.right + kBarThickness, top + client.bottom};
    else *out = RECT{left, top + client.bottom, left + client.right, top + client.bottom + kBarThickness};
    return true;
}

// The bar's place: a window's in its window coordinates, a control's its client area.
bool barRect(HWND window, int bar, RECT* out) {
    if (bar == SB_CTL) return GetClientRect(window, out) != FALSE;
    std::lock_guard lock(process().mutex);
    Window* w = find(window);
    return w != nullptr && windowBarRect(w, bar, out);
}

bool barIsVertical(HWND window, int bar) {
    if (bar != SB_CTL) return bar == SB_VERT;
    // SBS_HORZ is 0 and cannot be tested for, so a control without SBS_VERT is horizontal.
    return (ctl::styleOf(window) & SBS_VERT) != 0;
}

struct BarLayout {
    int length = 0;       // along the bar
    int arrow = 0;        // each arrow's length
    int thumbStart = 0;   // from the bar's start; thumbLength 0: no thumb
    int thumbLength = 0;
};

BarLayout barLayoutOf(const BarNumbers& b, int length, int thickness) {
    BarLayout l;
    l.length = length;
    // A short bar is shared between its arrows: length 20 and thickness 13 give two arrows of 10
    // and no track.
    l.arrow = std::min(thickness, length / 2);
    const int track = length - 2 * l.arrow;
    // Leaves thumbLength at 0, which the other functions read as no thumb. The last test also
    // protects the clamp below, whose upper bound must not be under its lower one.
    if (!barScrollable(b) || b.disabled == ESB_DISABLE_BOTH || track < kMinBarThumb) return l;
    const std::int64_t span = static_cast<std::int64_t>(b.max) - b.min + 1;
    // The thumb is to the track as the page is to the range. Length 100, thickness 13, range 0..9
    // and page 4 give a track of 74 and a thumb of 74 * 4 / 10 = 29.
    int thumb = b.page == 0 ? thickness : static_cast<int>(track * static_cast<std::int64_t>(b.page) / span);
    thumb = std::clamp(thumb, kMinBarThumb, track);
    const std::int64_t positions = static_cast<std::int64_t>(barTopPos(b)) - b.min;
    const int travel = track - thumb;
    // The thumb has less than the track to move in. Continuing the example with pos 3: travel 45,
    // 6 positions, start 13 + 45 * 3 / 6 = 35 in whole numbers.
    l.thumbStart = l.arrow + (positions > 0 ? static_cast<int>(travel * (static_cast<std::int64_t>(b.pos) - b.min) / positions) : 0);
    l.thumbLength = thumb;
    return l;
}

// Each part includes its first pixel but not its end. With length 100, arrows of 13 and a thumb of
// 29 at 35: 12 is Up, 13 PageUp, 35 Thumb, 64 PageDown and 87 Down. Without a thumb the track is
// no part at all.
BarPart barPartAt(const BarLayout& l, int at) {
    if (at < 0 || at >= l.length) return BarPart::None;
    if (at < l.arrow) return BarPart::Up;
    if (at >= l.length - l.arrow) return BarPart::Down;
    if (l.thumbLength == 0) return BarPart::None;
    if (at < l.thumbStart) return BarPart::PageUp;
    if (at >= l.thumbStart + l.thumbLength) return BarPart::PageDown;
    return BarPart::Thumb;
}

// The position a point along the bar stands for while the thumb is dragged.
int barPositionAt(const BarNumbers& b, const BarLayout& l, int at) {
    const int travel = l.length - 2 * l.arrow - l.thumbLength;
    if (travel <= 0) return b.pos;
    // The point is taken as the thumb's middle and held within the travel, so a drag past either
    // end gives the first or last position. With travel 45 and 6 positions, point 50 gives offset
    // 50 - 13 - 14 = 23.
    const std::int64_t offset = std::clamp(at - l.arrow - l.thumbLength / 2, 0, travel);
    const std::int64_t positions = static_cast<std::int64_t>(barTopPos(b)) - b.min;
    // Adding half the travel rounds to the nearest position: (23 * 6 + 22) / 45 = 3.
    return b.min + static_cast<int>((offset * positions + travel / 2) / travel);
}

void redrawScrollBar(HWND window, int bar) {
    if (bar == SB_CTL) {
        InvalidateRect(window, nullptr, TRUE);
        return;
    }
    // The empty rectangle keeps the client area out of it; RDW_FRAME asks for the frame, where
    // both of the window's bars are drawn.
    RECT none{0, 0, 0, 0};
    RedrawWindow(window, &none, nullptr, RDW_INVALIDATE | RDW_FRAME);
}

// Shows or hides a window's own bar: its style bit, its frame and the
// client area with it (WM_SIZE).
void showWindowBar(HWND window, DWORD flags, bool show) {
    bool changed = false;
    {
        std::lock_guard lock(process().mutex);
        Window* w = find(window);
        if (w == nullptr) return;
        const DWORD style = show ? (w->style | flags) : (w->style & ~flags);
        // Also ends the recursion: a WM_SIZE handler may call SetScrollInfo and get here again,
        // and by then the style already matches.
        if (style == w->style) return;
        w->style = style;
        changed = true;
        if (shown(w)) windowShown(w);
        if (!w->child()) remote::windowPut(*w);
    }
    if (!changed) return;
    // From here on process().mutex is free, because repainting and WM_SIZE run code that takes it
    // again.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE);
    RECT client{};
    GetClientRect(window, &client);
    // The client area grew or shrank by the bar without a resize of the window, so the window is
    // told its new client size here.
    SendMessageW(window, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
}

void drawBarArrow(HDC dc, RECT r, bool vertical, bool towardsEnd, bool enabled) {
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    // A quarter of the shorter side. A 13 by 13 box at 0,0 gives s = 3 and centre 6,6, so the down
    // arrow has the corners 3,5 and 9,5 and its tip at 6,8.
    const int s = std::max<int>(1, std::min(r.right - r.left, r.bottom - r.top) / 4);
    POINT p[3];
    if (vertical) {
        const int d = towardsEnd ? 1 : -1;
        p[0] = {cx - s, cy - d * s / 2};
        p[1] = {cx + s, cy - d * s / 2};
        p[2] = {cx, cy + d * (s + 1) / 2};
    } else {
        const int d = towardsEnd ? 1 : -1;
        p[0] = {cx - d * s / 2, cy - s};
        p[1] = {cx - d * s / 2, cy + s};
        p[2] = {cx + d * (s + 1) / 2, cy};
    }
    const int colour = enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT;
    HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(colour));
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(colour));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    Polygon(dc, p, 3);
    // The pen must be out of the DC before DeleteObject. The brush belongs to the system and is
    // not deleted.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
}

void drawScrollBar(HDC dc, const RECT& r, const BarNumbers& b, bool vertical, bool enabledWindow) {
    const int length = vertical ? r.bottom - r.top : r.right - r.left;
    const int thickness = vertical ? r.right - r.left : r.bottom - r.top;
    if (length <= 0 || thickness <= 0) return;
    const BarLayout l = barLayoutOf(b, length, thickness);
    // Turns a stretch along the bar into a rectangle across its full thickness, so the rest of the
    // drawing is the same for both directions.
    auto span = [&](int from, int to) {
        return vertical ? RECT{r.left, r.top + from, r.right, r.top + to} : RECT{r.left + from, r.top, r.left + to, r.bottom};
    };
    RECT track = span(l.arrow, length - l.arrow);
    FillRect(dc, &track, GetSysColorBrush(COLOR_SCROLLBAR));
    // A disabled window or a bar with nowhere to go greys both arrows; otherwise each follows its
    // own ESB_ bit.
    const bool live = enabledWindow && barScrollable(b);
    drawBarArrow(dc, span(0, l.arrow), vertical, false, live && (b.disabled & ESB_DISABLE_LTUP) == 0);
    drawBarArrow(dc, span(length - l.arrow, length), vertical, true, live && (b.disabled & ESB_DISABLE_RTDN) == 0);
    if (l.thumbLength > 0) {
        RECT thumb = span(l.thumbStart, l.thumbStart + l.thumbLength);
        FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
        FrameRect(dc, &thumb, GetSysColorBrush(COLOR_WINDOWFRAME));
    }
}

// Horizontal bars use the same codes, as SB_LINELEFT and the others have the values of SB_LINEUP
// and its kin. The thumb has no code here; pressScrollBar chooses SB_THUMBTRACK for it.
WORD scrollCode(BarPart p) {
    switch (p) {
    case BarPart::Up: return SB_LINEUP;
    case BarPart::Down: return SB_LINEDOWN;
    case BarPart::PageUp: return SB_PAGEUP;
    case BarPart::PageDown: return SB_PAGEDOWN;
    default: return SB_ENDSCROLL;
    }
}

// Where the scroll messages of a bar go: a window's to itself, a control's to its parent.
void sendBarScroll(HWND window, int bar, WORD code, int pos) {
    const UINT message = barIsVertical(window, bar) ? WM_VSCROLL : WM_HSCROLL;
    // The message has room for only 16 bits of pos. A receiver with a longer range reads the full
    // number through SIF_TRACKPOS, as LISTBOX does.
    const WPARAM w = MAKEWPARAM(code, static_cast<WORD>(pos));
    if (bar == SB_CTL) {
        // lParam names the control, so a parent with several can tell them apart. A control
        // without a parent sends nothing.
        if (HWND parent = GetParent(window)) SendMessageW(parent, message, w, reinterpret_cast<LPARAM>(window));
    } else {
        SendMessageW(window, message, w, 0);
    }
}

// A tap went down at `at` (the bar's own coordinates).
void pressScrollBar(HWND window, int bar, POINT at) {
    RECT r{};
    if (!barRect(window, bar, &r)) return;
    const bool vertical = barIsVertical(window, bar);
    auto bars = barsOfWindow(window);
    BarPart part = BarPart::None;
    int pos = 0;
    {
        std::lock_guard lock(bars->mutex);
        BarNumbers& b = pickBar(*bars, bar);
        const BarLayout l = barLayoutOf(b, vertical ? r.bottom - r.top : r.right - r.left, vertical ? r.right - r.left : r.bottom - r.top);
        part = barPartAt(l, vertical ? at.y - r.top : at.x - r.left);
        // A bar that cannot scroll still has its arrows in the layout, so the press has to be
        // dropped here.
        if (!barScrollable(b)) part = BarPart::None;
        if ((part == BarPart::Up && (b.disabled & ESB_DISABLE_LTUP) != 0) ||
            (part == BarPart::Down && (b.disabled & ESB_DISABLE_RTDN) != 0))
            part = BarPart::None;
        // A press on the thumb starts tracking from the current position, which is then what
        // SIF_TRACKPOS gives until the first move.
        b.track = b.pos;
        pos = b.pos;
        // A press on nothing also clears an earlier one, so the release that follows sends no
        // SB_ENDSCROLL.
        bars->pressedBar = part == BarPart::None ? -1 : bar;
        bars->pressed = part;
    }
    if (part == BarPart::None) return;
    // Arrow and page presses act at once, not on release. The thumb reports its unchanged position
    // first.
    sendBarScroll(window, bar, part == BarPart::Thumb ? SB_THUMBTRACK : scrollCode(part), part == BarPart::Thumb ? pos : 0);
}

// The thumb dragged to `at` (a control's client coordinates).
void dragScrollBar(HWND window, int bar, POINT at) {
    RECT r{};
    if (!barRect(window, bar, &r)) return;
    const bool vertical = barIsVertical(window, bar);
    auto bars = barsOfWindow(window);
    int pos = 0;
    {
        std::lock_guard lock(bars->mutex);
        // Only a press that began on this bar's thumb can be dragged; movement after an arrow or
        // page press does nothing.
        if (bars->pressedBar != bar || bars->pressed != BarPart::Thumb) return;
        BarNumbers& b = pickBar(*bars, bar);
        const BarLayout l = barLayoutOf(b, vertical ? r.bottom - r.top : r.right - r.left, vertical ? r.right - r.left : r.bottom - r.top);
        // The layout is built from the old pos, which does no harm: barPositionAt uses the arrow
        // and thumb lengths, and neither depends on pos.
        pos = barPositionAt(b, l, vertical ? at.y - r.top : at.x - r.left);
        // Several pixels can stand for one position, so a message goes out only when the position
        // changes.
        if (pos == b.track) return;
        b.track = pos;
    }
    sendBarScroll(window, bar, SB_THUMBTRACK, pos);
}

void releaseScrollBar(HWND window, int bar) {
    auto bars = barRegistry().get(window);
    if (!bars) return;
    BarPart part = BarPart::None;
    int track = 0;
    {
        std::lock_guard lock(bars->mutex);
        if (bars->pressedBar != bar) return;
        part = bars->pressed;
        track = pickBar(*bars, bar).track;
        // Cleared before the messages are sent, so a second release arriving from a handler finds
        // nothing pressed.
        bars->pressedBar = -1;
        bars->pressed = BarPart::None;
    }
    // A drag ends with its final position and then SB_ENDSCROLL; other presses end with
    // SB_ENDSCROLL alone.
    if (part == BarPart::Thumb) sendBarScroll(window, bar, SB_THUMBPOSITION, track);
    sendBarScroll(window, bar, SB_ENDSCROLL, 0);
}

POINT barPoint(LPARAM lParam) {
    // The casts to short keep the sign. A captured drag can leave the window to the left, where
    // the word 0xFFFF means -1 and not 65535.
    return POINT{static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                 static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
}

LRESULT scrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        auto bars = barRegistry().make(window);
        std::lock_guard lock(bars->mutex);
        // windowScrollBarsState skips entries with this mark, as scrollBarState describes
        // controls.
        bars->isControl = true;
        bars->control.max = 0;  // a control's range starts empty
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(window, &ps);
        if (dc == nullptr) return 0;
        // The numbers are copied under the lock and drawn after it, so painting does not hold up
        // the setters.
        BarNumbers copy;
        if (auto bars = barRegistry().get(window)) {
            std::lock_guard lock(bars->mutex);
            copy = bars->control;
        }
        drawScrollBar(dc, ctl::clientOf(window), copy, barIsVertical(window, SB_CTL), IsWindowEnabled(window) != FALSE);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_ENABLE: {
        LRESULT result = 0;
        ctl::repaintOnChange(window, message, wParam, lParam, &result);
        return result;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Capture keeps the moves and the release coming here when the pointer leaves the control,
        // which the drag and the final SB_ENDSCROLL depend on.
        SetCapture(window);
        pressScrollBar(window, SB_CTL, barPoint(lParam));
        return 0;
    case WM_MOUSEMOVE:
        if (GetCapture() == window) dragScrollBar(window, SB_CTL, barPoint(lParam));
        return 0;
    case WM_LBUTTONUP:
        // Given up before the closing messages, so the parent's handlers run with the mouse
        // already free.
        if (GetCapture() == window) ReleaseCapture();
        releaseScrollBar(window, SB_CTL);
        return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Gives text such as: vscroll 0..9 page 4 pos 3 disabled-up. An enabled bar has no last word.
std::string scrollBarText(const char* name, const BarNumbers& b) {
    std::string out = std::string(name) + " " + std::to_string(b.min) + ".." + std::to_string(b.max) + " page " +
                      std::to_string(b.page) + " pos " + std::to_string(b.pos);
    if (b.disabled == ESB_DISABLE_BOTH) out += " disabled";
    else if (b.disabled == ESB_DISABLE_LTUP) out += " disabled-up";
    else if (b.disabled == ESB_DISABLE_RTDN) out += " disabled-down";
    return out;
}

std::string scrollBarState(HWND window) {
    BarNumbers copy;
    if (auto bars = barRegistry().get(window)) {
        std::lock_guard lock(bars->mutex);
        copy = bars->control;
    } else {
        // The same empty range that WM_CREATE gives a control.
        copy.max = 0;
    }
    return scrollBarText((ctl::styleOf(window) & SBS_VERT) != 0 ? "SBS_VERT" : "SBS_HORZ", copy);
}

// Applies SetScrollInfo's fields; whether a window bar's visibility is to be looked at.
bool applyScrollInfo(BarNumbers& b, const SCROLLINFO& info) {
    // Range, page and position are applied in this order because each is limited by the one
    // before, whichever fields the mask names.
    if ((info.fMask & SIF_RANGE) != 0) {
        const std::int64_t span = static_cast<std::int64_t>(info.nMax) - info.nMin;
        if (span < 0 || span >= 0x80000000LL) b.min = b.max = 0;  // as the device does with a bad range
        else b.min = info.nMin, b.max = info.nMax;
    }
    // nPage is unsigned; capping it keeps a huge value from turning negative in the int.
    if ((info.fMask & SIF_PAGE) != 0) b.page = static_cast<int>(std::min<UINT>(info.nPage, 0x7FFFFFFF));
    const std::int64_t span = static_cast<std::int64_t>(b.max) - b.min + 1;
    if (b.page > span) b.page = static_cast<int>(span);
    if ((info.fMask & SIF_POS) != 0) b.pos = info.nPos;
    // Done even without SIF_POS, since a smaller range or larger page can leave the old position
    // behind: pos 6 in 0..9 with page 4 becomes 2 when the maximum drops to 5.
    b.pos = std::clamp(b.pos, b.min, barTopPos(b));
    return (info.fMask & (SIF_RANGE | SIF_PAGE)) != 0;
}

}  // namespace

void registerScrollBarClass() { ctl::registerControlClass(u"SCROLLBAR", scrollBarProc, CS_DBLCLKS, 0, scrollBarState); }

// Draws in window coordinates, so `dc` must have its origin at the window's corner and not the
// client area's. barRect fails for a bar the style lacks, which skips it. A window without an
// entry is drawn with the default numbers.
void paintWindowScrollBars(HWND window, HDC dc) {
    const DWORD style = ctl::styleOf(window);
    const bool enabled = (style & WS_DISABLED) == 0;
    BarNumbers horz, vert;
    if (auto bars = barRegistry().get(window)) {
        std::lock_guard lock(bars->mutex);
        horz = bars->horz;
        vert = bars->vert;
    }
    RECT r{};
    if (barRect(window, SB_VERT, &r)) drawScrollBar(dc, r, vert, true, enabled);
    if (barRect(window, SB_HORZ, &r)) drawScrollBar(dc, r, horz, false, enabled);
    if ((style & (WS_VSCROLL | WS_HSCROLL)) == (WS_VSCROLL | WS_HSCROLL)) {
        RECT v{}, h{};
        barRect(window, SB_VERT, &v);
        barRect(window, SB_HORZ, &h);
        // The square where the two bars meet belongs to neither: its columns come from the
        // vertical bar, its rows from the horizontal one.
        RECT corner{v.left, h.top, v.right, h.bottom};
        FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
    }
}

// Returns the hit-test code of the bar under a screen point, or 0 for none. It goes through
// windowBarRect, so the caller must hold process().mutex.
int windowScrollBarAt(const Window* w, POINT screen) {
    const RECT whole = screenRect(w);
    const POINT at{screen.x - whole.left, screen.y - whole.top};
    for (int bar : {SB_VERT, SB_HORZ}) {
        RECT r{};
        if (windowBarRect(w, bar, &r) && at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom)
            return bar == SB_VERT ? HTVSCROLL : HTHSCROLL;
    }
    return 0;
}

LRESULT windowScrollBarMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const int bar = wParam == HTVSCROLL ? SB_VERT : wParam == HTHSCROLL ? SB_HORZ : -1;
    if (bar < 0) return 0;
    RECT origin{};
    if (!GetWindowRect(window, &origin)) return 0;
    // Mouse messages of the non-client area carry screen coordinates; taking off the window's
    // corner gives those barRect uses.
    const POINT screen = barPoint(lParam);
    const POINT at{screen.x - origin.left, screen.y - origin.top};
    // A release counts wherever it happens, so it needs no point; releaseScrollBar checks that the
    // press was on this bar.
    if (message == WM_NCLBUTTONUP) releaseScrollBar(window, bar);
    else pressScrollBar(window, bar, at);
    return 0;
}

// Controls keep their numbers in the same registry, and scrollBarProc does not drop them itself,
// so this serves both kinds.
void forgetWindowScrollBars(HWND window) { barRegistry().drop(window); }

std::string windowScrollBarsState(HWND window) {
    const DWORD style = ctl::styleOf(window);
    if ((style & (WS_VSCROLL | WS_HSCROLL)) == 0) return {};
    BarNumbers horz, vert;
    if (auto bars = barRegistry().get(window)) {
        std::lock_guard lock(bars->mutex);
        if (bars->isControl) return {};
        horz = bars->horz;
        vert = bars->vert;
    }
    std::string out;
    if ((style & WS_VSCROLL) != 0) out = scrollBarText("vscroll", vert);
    if ((style & WS_HSCROLL) != 0) out += (out.empty() ? "" : " ") + scrollBarText("hscroll", horz);
    return out;
}

}  // namespace tvr::win::detail

using namespace tvr::win::detail;

int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw) {
    const BarTarget t = barTarget(window, bar);
    if (!t.ok) return 0;
    if (info == nullptr || info->cbSize != sizeof(SCROLLINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Made only after the window and the arguments have passed their checks, so a refused call
    // leaves no entry.
    auto bars = barsOfWindow(window);
    int pos = 0;
    bool look = false, needs = false;
    {
        std::lock_guard lock(bars->mutex);
        BarNumbers& b = pickBar(*bars, bar);
        look = applyScrollInfo(b, *info);
        pos = b.pos;
        needs = barScrollable(b);
        if (look && bar != SB_CTL && (info->fMask & SIF_DISABLENOSCROLL) != 0) {
            // The flag records that the bar was disabled for lack of range, so only that is undone
            // when it can scroll again; arrows disabled through EnableScrollBar stay so.
            if (!needs) b.disabled = ESB_DISABLE_BOTH, b.noScrollDisabled = true;
            else if (b.noScrollDisabled) b.disabled = ESB_ENABLE_BOTH, b.noScrollDisabled = false;
        }
    }
    if (look && bar != SB_CTL) {
        // New range or page numbers decide whether the bar exists: one that cannot scroll is
        // hidden, unless SIF_DISABLENOSCROLL keeps it in view. A change of position alone never
        // gets here.
        const bool show = needs || (info->fMask & SIF_DISABLENOSCROLL) != 0;
        showWindowBar(window, bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL, show);
    }
    if (redraw) redrawScrollBar(window, bar);
    // The position after clamping, which may differ from the one asked for.
    return pos;
}

BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info) {
    const BarTarget t = barTarget(window, bar);
    if (!t.ok) return FALSE;
    if (info == nullptr || info->cbSize != sizeof(SCROLLINFO) || (info->fMask & SIF_ALL) == 0)
        return fail(ERROR_INVALID_PARAMETER);
    BarNumbers b;
    // Without an entry the answer is the default numbers: 0..100 for a window's bar, 0..0 for a
    // control.
    if (bar == SB_CTL) b.max = 0;
    if (auto bars = barRegistry().get(window)) {
        std::lock_guard lock(bars->mutex);
        b = pickBar(*bars, bar);
    }
    // Only the fields named in the mask are written; the others keep what the caller had in them.
    if ((info->fMask & SIF_RANGE) != 0) info->nMin = b.min, info->nMax = b.max;
    if ((info->fMask & SIF_PAGE) != 0) info->nPage = static_cast<UINT>(b.page);
    if ((info->fMask & SIF_POS) != 0) info->nPos = b.pos;
    if ((info->fMask & SIF_TRACKPOS) != 0) info->nTrackPos = b.track;
    return TRUE;
}

int SetScrollPos(HWND window, int bar, int position, BOOL redraw) {
    const BarTarget t = barTarget(window, bar);
    if (!t.ok) return 0;
    auto bars = barsOfWindow(window);
    int old = 0;
    {
        std::lock_guard lock(bars->mutex);
        BarNumbers& b = pickBar(*bars, bar);
        old = b.pos;
        // Held to the last full page, so range 0..9 with page 4 takes 8 as 6. Neither the range
        // nor the bar's visibility changes.
        b.pos = std::clamp(position, b.min, barTopPos(b));
    }
    if (redraw) redrawScrollBar(window, bar);
    return old;
}

int GetScrollPos(HWND window, int bar) {
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
    // A failure also gives 0, which can be a real position; only the last error tells them apart.
    return GetScrollInfo(window, bar, &info) ? info.nPos : 0;
}

BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw) {
    // The difference must fit in an int: 0..0x7FFFFFFF passes, -1..0x7FFFFFFF does not.
    // SetScrollInfo would quietly make such a range 0..0, so it is refused here.
    if (minimum > maximum || static_cast<std::int64_t>(maximum) - minimum >= 0x80000000LL)
        return fail(ERROR_INVALID_SCROLLBAR_RANGE);
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, minimum, maximum, 0, 0, 0};
    const BarTarget t = barTarget(window, bar);
    if (!t.ok) return FALSE;
    // Passing through SetScrollInfo also clamps the position and shows or hides a window's bar;
    // the page is kept unless it exceeds the new range.
    SetScrollInfo(window, bar, &info, redraw);
    return TRUE;
}

BOOL GetScrollRange(HWND window, int bar, int* minimum, int* maximum) {
    if (minimum == nullptr || maximum == nullptr) return fail(ERROR_INVALID_PARAMETER);
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
    // On failure the caller's two numbers are left untouched.
    if (!GetScrollInfo(window, bar, &info)) return FALSE;
    *minimum = info.nMin;
    *maximum = info.nMax;
    return TRUE;
}

BOOL ShowScrollBar(HWND window, int bar, BOOL show) {
    const BarTarget t = barTarget(window, bar == SB_BOTH ? SB_VERT : bar);
    if (!t.ok) return FALSE;
    if (bar == SB_CTL) {
        // A control is a window of its own, so it is shown or hidden as one; a window's bar is
        // only a style bit.
        ShowWindow(window, show ? SW_SHOW : SW_HIDE);
        return TRUE;
    }
    const DWORD flags = bar == SB_BOTH ? (WS_VSCROLL | WS_HSCROLL) : bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
    showWindowBar(window, flags, show != FALSE);
    return TRUE;
}

BOOL EnableScrollBar(HWND window, UINT bar, UINT arrows) {
    const int which = bar == SB_BOTH ? SB_VERT : static_cast<int>(bar);
    // barTarget refuses -1 and sets the error, which covers the values above SB_BOTH.
    const BarTarget t = barTarget(window, bar > SB_BOTH ? -1 : which);
    if (!t.ok) return FALSE;
    if (arrows > ESB_DISABLE_BOTH) return fail(ERROR_INVALID_PARAMETER);
    auto bars = barsOfWindow(window);
    bool changed = false;
    {
        std::lock_guard lock(bars->mutex);
        for (int b : {SB_HORZ, SB_VERT, SB_CTL}) {
            if (!(b == which || (bar == SB_BOTH && b != SB_CTL))) continue;
            BarNumbers& one = pickBar(*bars, b);
            changed = changed || one.disabled != arrows;
            one.disabled = arrows;
            // Cleared even when the arrows stay the same: the state is now the caller's choice,
            // and SetScrollInfo must not undo it.
            one.noScrollDisabled = false;
        }
    }
    // FALSE here means the arrows were already in that state, and the last error is not set.
    if (!changed) return FALSE;
    if (bar == SB_BOTH) {
        // One call is enough for both, as it redraws the whole frame.
        redrawScrollBar(window, SB_VERT);
    } else {
        redrawScrollBar(window, which);
    }
    return TRUE;
}
