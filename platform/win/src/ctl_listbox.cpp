// The LISTBOX class: rows of text with a value each, one selected row,
// the keys and taps that move the selection (never wrapping at the ends),
// the notices of LBS_NOTIFY, and a vertical bar of its own with WS_VSCROLL.
#include "ctl_common.h"
#include "std_controls.h"
#include "win_internal.h"

#include "tvr/platform/keyboard.h"
#include "tvr/platform/paint.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tvr::win::detail {
namespace {

// Implements a list control whose rows, selection and scroll place live in one ListState per
// window, found by handle in a registry. listBoxProc makes that state at WM_CREATE, handles
// painting, input and scrolling itself and passes the remaining messages to listBoxMessage.
// Changes are made under the state's mutex, which is released before the bar is updated or the
// parent notified, because messages sent from there can re-enter listBoxProc and the mutex is not
// recursive. Painting works from a copy of the rows in view, and the scroll bar mirrors top and
// the row count.
constexpr int kMaxListItemHeight = 255;
constexpr int kListTextIndent = 2;

// data belongs to the caller: LB_SETITEMDATA stores it and LB_GETITEMDATA hands it back, with no
// effect on order or drawing. New rows start with 0.
struct ListRow {
    std::u16string text;
    LPARAM data = 0;
};

// All fields are guarded by mutex. Between messages selected is -1 or a valid row, caret is a
// valid row (0 in an empty list) and top lies within 0..max(0, rows - rows in view). Code that
// removes rows or changes the height has to bring all three back into range.
struct ListState {
    std::mutex mutex;
    std::vector<ListRow> rows;
    int selected = -1;
    int caret = 0;  // the row with the focus rectangle
    int top = 0;
    // Stays within 1..kMaxListItemHeight, since fitListHeight, paintListBox and listRowAt divide
    // by it.
    int itemHeight = 1;
    bool focused = false;
    bool wantsBar = false;   // made with WS_VSCROLL: the bar comes and goes with the rows
    bool fitting = false;    // cutting the height to whole rows
};

ctl::Registry<ListState>& listRegistry() {
    static ctl::Registry<ListState> r;
    return r;
}

int rowCount(const ListState& s) { return static_cast<int>(s.rows.size()); }
// WPARAM is unsigned, so an index of -1 arrives as a huge number and fails this one comparison.
bool validRow(const ListState& s, WPARAM index) { return index < s.rows.size(); }

// Whole rows that fit in the client area (at least one).
int listRowsInView(HWND list, const ListState& s) {
    const RECT c = ctl::clientOf(list);
    // Reads itemHeight, so the caller holds the mutex. A client height of 100 with rows of 16
    // gives 6; the cut-off seventh row does not count.
    return std::max(1, static_cast<int>(c.bottom - c.top) / std::max(1, s.itemHeight));
}

// Ten rows with four in view let top reach 6, which keeps the last page full. When all rows fit,
// the upper bound is 0 and the list returns to its first row.
void clampListTop(ListState& s, int view) { s.top = std::clamp(s.top, 0, std::max(0, rowCount(s) - view)); }

// Scrolls by the least that brings the row into view: a row above becomes the top one, a row below
// the last whole one. With 4 in view and top 2, row 7 gives 7 - 4 + 1 = 4, so rows 4 to 7 show.
void showListRow(ListState& s, int index, int view) {
    if (index < 0) return;
    if (index < s.top) s.top = index;
    else if (index >= s.top + view) s.top = index - view + 1;
    clampListTop(s, view);
}

// Measured on a screen DC, so it works outside WM_PAINT. tm starts zeroed and the result is at
// least 1, which keeps it usable as a divisor even when no metrics come back.
int listFontHeight(HWND list) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, ctl::fontOf(list));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return std::clamp(static_cast<int>(tm.tmHeight), 1, kMaxListItemHeight);
}

// The bar's numbers follow the rows: the range is the rows, the page the
// rows in view, the position the top row.
void updateListBar(HWND list, ListState& s) {
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    {
        std::lock_guard lock(s.mutex);
        // SetScrollInfo adds the bar to a window that lacks it as soon as the rows outnumber the
        // view, so a list made without WS_VSCROLL must not get that far.
        if (!s.wantsBar) return;
        // An empty list gives -1, which applyScrollInfo treats as a bad range and turns into 0..0.
        // With a page of at least 1 that cannot scroll, so the bar is hidden.
        info.nMax = rowCount(s) - 1;
        info.nPage = static_cast<UINT>(listRowsInView(list, s));
        info.nPos = s.top;
    }
    // Called after the lock is gone: showing or hiding the bar sends WM_SIZE, which comes back
    // through relayoutList and takes the same mutex.
    SetScrollInfo(list, SB_VERT, &info, TRUE);
}

// Without LBS_NOINTEGRALHEIGHT the window is cut to show whole rows only.
void fitListHeight(HWND list, ListState& s) {
    if ((ctl::styleOf(list) & LBS_NOINTEGRALHEIGHT) != 0) return;
    int itemHeight = 0;
    {
        std::lock_guard lock(s.mutex);
        // SetWindowPos below can send WM_SIZE to this same list, and relayoutList then calls in
        // here again; the flag makes that inner call return at once.
        if (s.fitting) return;
        s.fitting = true;
        itemHeight = s.itemHeight;
    }
    const RECT c = ctl::clientOf(list);
    const int extra = static_cast<int>(c.bottom) % itemHeight;
    RECT w{};
    GetWindowRect(list, &w);
    // A client height of 100 with rows of 16 has 4 pixels to spare, so the window gets 4 shorter
    // and its frame keeps its size. A client area of one row or less is left alone, as the cut
    // could take it to nothing.
    if (extra != 0 && c.bottom > itemHeight)
        SetWindowPos(list, nullptr, 0, 0, w.right - w.left, w.bottom - w.top - extra,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    std::lock_guard lock(s.mutex);
    s.fitting = false;
}

// Follows a change of window size or row height. The height is cut first, because the rows in
// view, and from them the limit of top and the bar's page, depend on it.
void relayoutList(HWND list, ListState& s) {
    fitListHeight(list, s);
    {
        std::lock_guard lock(s.mutex);
        clampListTop(s, listRowsInView(list, s));
    }
    updateListBar(list, s);
    InvalidateRect(list, nullptr, TRUE);
}

bool listNotifies(HWND list) { return (ctl::styleOf(list) & LBS_NOTIFY) != 0; }

// Selects a row as the user does (keys, taps); LBN_SELCHANGE when it changed.
void chooseRow(HWND list, ListState& s, int index) {
    bool changed = false;
    {
        std::lock_guard lock(s.mutex);
        if (rowCount(s) == 0) return;
        // Callers may pass targets past either end, such as -1 for Up on the first row; the clamp
        // is what stops them at the end rows.
        index = std::clamp(index, 0, rowCount(s) - 1);
        changed = index != s.selected;
        s.selected = index;
        s.caret = index;
        showListRow(s, index, listRowsInView(list, s));
    }
    updateListBar(list, s);
    InvalidateRect(list, nullptr, TRUE);
    // The one place that sends LBN_SELCHANGE: LB_SETCURSEL and LB_SELECTSTRING change the
    // selection without it. The lock is released by now, so the parent can ask for LB_GETCURSEL
    // from its handler.
    if (changed && listNotifies(list)) ctl::notifyParent(list, LBN_SELCHANGE);
}

// Both sides go through the same fold, so sorting and LB_FINDSTRINGEXACT agree on which rows are
// equal.
int compareRowsFolded(std::u16string_view a, std::u16string_view b) { return fold(a).compare(fold(b)); }

// The length test keeps a text shorter than the prefix from matching. An empty prefix matches any
// row.
bool rowStartsFolded(std::u16string_view text, std::u16string_view prefix) {
    return prefix.size() <= text.size() && fold(text.substr(0, prefix.size())) == fold(prefix);
}

// The first row after `start` (all rows, wrapping; -1: from the first) that matches.
LRESULT findRow(const ListState& s, WPARAM start, LPCWSTR text, bool exact) {
    if (text == nullptr || s.rows.empty()) return LB_ERR;
    const std::u16string_view wanted(text);
    const int n = rowCount(s);
    int from = static_cast<int>(static_cast<std::intptr_t>(start));
    // A start outside the rows is not an error; the search then begins at the first row, as for
    // -1.
    if (from < -1 || from >= n) from = -1;
    for (int k = 1; k <= n; ++k) {
        // With 5 rows and from 3 the order is 4, 0, 1, 2, 3, so the starting row is tried last and
        // a lone match finds itself again. From -1 the order is 0 to 4.
        const int i = (from + k) % n;
        const std::u16string& row = s.rows[static_cast<std::size_t>(i)].text;
        if (exact ? compareRowsFolded(row, wanted) == 0 : rowStartsFolded(row, wanted)) return i;
    }
    return LB_ERR;
}

// Returns the index the row received, or LB_ERR for a null text. An `at` outside the rows means
// the end, and with `sorted` it is replaced by the place the order gives.
LRESULT insertRow(HWND list, ListState& s, int at, LPCWSTR text, bool sorted) {
    if (text == nullptr) return LB_ERR;
    {
        std::lock_guard lock(s.mutex);
        if (at < 0 || at > rowCount(s)) at = rowCount(s);
        ListRow row{text, 0};
        if (sorted) {
            // The search relies on the rows being in folded order already. upper_bound places a
            // new row after its equals: adding b to a, b, c gives index 2.
            const auto place = std::upper_bound(s.rows.begin(), s.rows.end(), row.text, [](const std::u16string& t, const ListRow& r) {
                return compareRowsFolded(t, r.text) < 0;
            });
            at = static_cast<int>(place - s.rows.begin());
        }
        s.rows.insert(s.rows.begin() + at, std::move(row));
        // Rows from `at` on have moved down one, and the selection follows its row: 3 becomes 4
        // after an insert at 1. No selection (-1) is below any `at` and stays.
        if (s.selected >= at) ++s.selected;
        // rowCount already includes the new row. In a list that was empty the caret therefore
        // stays on 0, the new row, and does not step past the end.
        if (s.caret > at || (s.caret == at && rowCount(s) > 1)) ++s.caret;
    }
    updateListBar(list, s);
    InvalidateRect(list, nullptr, TRUE);
    return at;
}

void paintListBox(HWND list, ListState& s) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(list, &ps);
    if (dc == nullptr) return;
    const DWORD style = ctl::styleOf(list);
    HBRUSH brush = ctl::controlBrush(list, dc, WM_CTLCOLORLISTBOX, COLOR_WINDOW, COLOR_WINDOWTEXT);
    const RECT client = ctl::clientOf(list);
    FillRect(dc, &client, brush);
    const bool disabled = (style & WS_DISABLED) != 0;
    // Read after controlBrush, because a handler of WM_CTLCOLORLISTBOX may set the text colour on
    // this DC.
    const COLORREF text = disabled ? GetSysColor(COLOR_GRAYTEXT) : GetTextColor(dc);
    HGDIOBJ oldFont = SelectObject(dc, ctl::fontOf(list));
    SetBkMode(dc, TRANSPARENT);
    std::vector<std::pair<int, std::u16string>> rows;
    int selected = -1, caret = -1, height = 1;
    {
        std::lock_guard lock(s.mutex);
        height = s.itemHeight;
        // One more than the whole rows, for a row cut off at the bottom. Client height 50, rows of
        // 16 and top 2 give 2 + 3 + 1 = 6, so rows 2 to 5 are drawn.
        const int last = std::min(rowCount(s), s.top + static_cast<int>(client.bottom) / height + 1);
        // The texts are copied so that the drawing below runs without the lock.
        for (int i = s.top; i < last; ++i) rows.emplace_back(i - s.top, s.rows[static_cast<std::size_t>(i)].text);
        // Counted from top, as `line` is. No selection and rows above the view come out negative
        // and match no line.
        selected = s.selected - s.top;
        caret = s.focused ? s.caret - s.top : -1;
    }
    for (const auto& [line, label] : rows) {
        RECT r{client.left, line * height, client.right, (line + 1) * height};
        if (line == selected) {
            FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(dc, disabled ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(COLOR_HIGHLIGHTTEXT));
        } else {
            SetTextColor(dc, text);
        }
        RECT t{r.left + kListTextIndent, r.top, r.right, r.bottom};
        DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (line == caret) DrawFocusRect(dc, &r);
    }
    SelectObject(dc, oldFont);
    EndPaint(list, &ps);
}

// Gives a row in view even for a point outside, which LB_ITEMFROMPOINT reports along with the
// mark; the tap handler looks at *outside and ignores such a point.
int listRowAt(HWND list, ListState& s, LPARAM lParam, bool* outside) {
    const int x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
    const int y = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
    const RECT c = ctl::clientOf(list);
    std::lock_guard lock(s.mutex);
    *outside = x < 0 || x >= c.right || y < 0 || y >= c.bottom;
    if (s.rows.empty()) {
        *outside = true;
        return 0;
    }
    const int line = y < 0 ? -1 : y / s.itemHeight;
    const int index = s.top + line;
    // The blank space below the last row counts as outside although it is in the client area.
    if (index >= rowCount(s)) *outside = true;
    // With client height 48, rows of 16 and top 3 this is 3 + 47 / 16 = 5. Without the - 1 it
    // would be row 6, which starts just below the edge.
    const int lastShown = std::min(rowCount(s) - 1, s.top + std::max(0, static_cast<int>(c.bottom - 1) / s.itemHeight));
    return std::clamp(index, s.top, std::max(s.top, lastShown));
}

LRESULT listBoxMessage(HWND list, ListState& s, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case LB_ADDSTRING: return insertRow(list, s, -1, reinterpret_cast<LPCWSTR>(lParam), (ctl::styleOf(list) & LBS_SORT) != 0);
    case LB_INSERTSTRING: {
        const auto at = static_cast<std::intptr_t>(wParam);
        {
            std::lock_guard lock(s.mutex);
            // insertRow would take a number past the end as the end, so this message refuses it
            // beforehand; -1 passes and appends.
            if (at < -1 || at > rowCount(s)) return LB_ERR;
        }
        return insertRow(list, s, static_cast<int>(at), reinterpret_cast<LPCWSTR>(lParam), false);
    }
    case LB_DELETESTRING: {
        LRESULT left = 0;
        {
            std::lock_guard lock(s.mutex);
            if (!validRow(s, wParam)) return LB_ERR;
            const int at = static_cast<int>(wParam);
            s.rows.erase(s.rows.begin() + at);
            // Deleting the selected row leaves no selection. A selection further down follows its
            // row: 4 becomes 3 when row 1 goes.
            if (s.selected == at) s.selected = -1;
            else if (s.selected > at) --s.selected;
            if (s.caret > at) --s.caret;
            // A caret on a deleted last row steps back to the new last one, and an emptied list
            // leaves it at 0.
            s.caret = std::clamp(s.caret, 0, std::max(0, rowCount(s) - 1));
            clampListTop(s, listRowsInView(list, s));
            left = rowCount(s);
        }
        updateListBar(list, s);
        InvalidateRect(list, nullptr, TRUE);
        return left;
    }
    case LB_RESETCONTENT: {
        {
            std::lock_guard lock(s.mutex);
            s.rows.clear();
            s.selected = -1;
            s.caret = 0;
            s.top = 0;
        }
        updateListBar(list, s);
        InvalidateRect(list, nullptr, TRUE);
        return LB_OKAY;
    }
    case LB_GETCOUNT: {
        std::lock_guard lock(s.mutex);
        return rowCount(s);
    }
    case LB_GETTEXT: {
        auto* out = reinterpret_cast<char16_t*>(lParam);
        std::lock_guard lock(s.mutex);
        if (!validRow(s, wParam) || out == nullptr) return LB_ERR;
        const std::u16string& text = s.rows[wParam].text;
        // The terminating zero is copied too, so the caller's buffer must hold one unit more than
        // LB_GETTEXTLEN reports; its size cannot be checked here.
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        return static_cast<LRESULT>(text.size());
    }
    case LB_GETTEXTLEN: {
        std::lock_guard lock(s.mutex);
        return validRow(s, wParam) ? static_cast<LRESULT>(s.rows[wParam].text.size()) : LB_ERR;
    }
    case LB_SETITEMDATA: {
        std::lock_guard lock(s.mutex);
        if (!validRow(s, wParam)) return LB_ERR;
        s.rows[wParam].data = lParam;
        return LB_OKAY;
    }
    case LB_GETITEMDATA: {
        std::lock_guard lock(s.mutex);
        return validRow(s, wParam) ? s.rows[wParam].data : LB_ERR;
    }
    case LB_SETCURSEL: {
        LRESULT answer = LB_ERR;
        {
            std::lock_guard lock(s.mutex);
            // Clearing the selection also answers LB_ERR, but unlike a bad index it goes on to the
            // repaint.
            if (static_cast<std::intptr_t>(wParam) == -1) {
                s.selected = -1;
            } else {
                if (!validRow(s, wParam)) return LB_ERR;
                s.selected = s.caret = static_cast<int>(wParam);
                showListRow(s, s.selected, listRowsInView(list, s));
                answer = s.selected;
            }
        }
        updateListBar(list, s);
        InvalidateRect(list, nullptr, TRUE);
        return answer;
    }
    case LB_GETCURSEL: {
        std::lock_guard lock(s.mutex);
        return s.selected < 0 ? LB_ERR : s.selected;
    }
    case LB_SELECTSTRING: {
        LRESULT found = LB_ERR;
        {
            std::lock_guard lock(s.mutex);
            // Search and selection happen under one lock, so the index found cannot go stale in
            // between.
            found = findRow(s, wParam, reinterpret_cast<LPCWSTR>(lParam), false);
            if (found == LB_ERR) return LB_ERR;
            s.selected = s.caret = static_cast<int>(found);
            showListRow(s, s.selected, listRowsInView(list, s));
        }
        updateListBar(list, s);
        InvalidateRect(list, nullptr, TRUE);
        return found;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: {
        std::lock_guard lock(s.mutex);
        return findRow(s, wParam, reinterpret_cast<LPCWSTR>(lParam), message == LB_FINDSTRINGEXACT);
    }
    case LB_SETTOPINDEX: {
        {
            std::lock_guard lock(s.mutex);
            if (!validRow(s, wParam)) return LB_ERR;
            s.top = static_cast<int>(wParam);
            // An index in the last page is accepted and pulled back: with 10 rows and 4 in view, 8
            // gives top 6.
            clampListTop(s, listRowsInView(list, s));
        }
        updateListBar(list, s);
        InvalidateRect(list, nullptr, TRUE);
        return LB_OKAY;
    }
    case LB_GETTOPINDEX: {
        std::lock_guard lock(s.mutex);
        return s.top;
    }
    case LB_GETITEMHEIGHT: {
        std::lock_guard lock(s.mutex);
        return s.itemHeight;
    }
    case LB_SETITEMHEIGHT: {
        // wParam is not looked at, since all rows share one height.
        const int height = LOWORD(static_cast<std::uintptr_t>(lParam));
        if (height <= 0 || height > kMaxListItemHeight) return LB_ERR;
        {
            std::lock_guard lock(s.mutex);
            s.itemHeight = height;
        }
        relayoutList(list, s);
        return LB_OKAY;
    }
    case LB_GETITEMRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        const RECT c = ctl::clientOf(list);
        std::lock_guard lock(s.mutex);
        if (out == nullptr || !validRow(s, wParam)) return LB_ERR;
        // Rows outside the view get a rectangle as well: row 1 with top 3 and height 16 spans -32
        // to -16.
        const int line = static_cast<int>(wParam) - s.top;
        *out = RECT{0, line * s.itemHeight, c.right, (line + 1) * s.itemHeight};
        return 1;
    }
    case LB_ITEMFROMPOINT: {
        bool outside = false;
        const int index = listRowAt(list, s, lParam, &outside);
        return static_cast<LRESULT>(MAKELPARAM(static_cast<WORD>(index), outside ? 1 : 0));
    }
    default: return DefWindowProcW(list, message, wParam, lParam);
    }
}

// A key's new selection; the current one when the key does not move it.
int listKeyTarget(HWND list, ListState& s, WPARAM key, bool* moves) {
    std::lock_guard lock(s.mutex);
    const int n = rowCount(s), view = listRowsInView(list, s);
    *moves = n > 0;
    // Without a selection the moves start from the first row in view.
    const int from = s.selected >= 0 ? s.selected : -1;
    const int base = from >= 0 ? from : s.top;
    // The targets may lie outside the rows, as chooseRow clamps them. A page moves by view - 1:
    // with 5 rows in view, Page Down goes from 2 to 6.
    switch (key) {
    case VK_UP: return from >= 0 ? from - 1 : base;
    case VK_DOWN: return from >= 0 ? from + 1 : base;
    case VK_PRIOR: return from >= 0 ? from - (view - 1) : base;
    case VK_NEXT: return from >= 0 ? from + (view - 1) : base;
    case VK_HOME: return 0;
    case VK_END: return n - 1;
    default: *moves = false; return from;
    }
}

LRESULT listBoxProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        auto s = listRegistry().make(list);
        {
            std::lock_guard lock(s->mutex);
            // Remembered at creation, because showWindowBar clears WS_VSCROLL from the style while
            // all rows fit and the style then no longer tells what was asked for.
            s->wantsBar = (ctl::styleOf(list) & WS_VSCROLL) != 0;
        }
        const int height = listFontHeight(list);
        {
            std::lock_guard lock(s->mutex);
            s->itemHeight = height;
        }
        relayoutList(list, *s);
        return 0;
    }
    // Holding the shared pointer keeps the state alive for this call, even if a notice makes the
    // parent destroy the list and WM_NCDESTROY drops the entry.
    auto state = listRegistry().get(list);
    if (!state) return DefWindowProcW(list, message, wParam, lParam);
    ListState& s = *state;
    switch (message) {
    case WM_NCDESTROY:
        listRegistry().drop(list);
        return DefWindowProcW(list, message, wParam, lParam);
    case WM_PAINT: paintListBox(list, s); return 0;
    case WM_ERASEBKGND: return 1;  // WM_PAINT fills the whole client area
    // Without these flags a dialog would keep the arrow keys for moving between its controls and
    // the letters for its mnemonics.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFONT: {
        DefWindowProcW(list, message, wParam, 0);
        const int height = listFontHeight(list);
        {
            std::lock_guard lock(s.mutex);
            s.itemHeight = height;
        }
        relayoutList(list, s);
        return 0;
    }
    case WM_SIZE: relayoutList(list, s); return 0;
    case WM_ENABLE: {
        LRESULT result = 0;
        ctl::repaintOnChange(list, message, wParam, lParam, &result);
        return result;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        {
            std::lock_guard lock(s.mutex);
            s.focused = message == WM_SETFOCUS;
        }
        InvalidateRect(list, nullptr, TRUE);
        ctl::notifyParent(list, message == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
        return 0;
    }
    case WM_KEYDOWN: {
        bool moves = false;
        const int target = listKeyTarget(list, s, wParam, &moves);
        if (moves) chooseRow(list, s, target);
        return 0;
    }
    case WM_CHAR: {
        // A character selects the next row that begins with it.
        if (wParam < 0x20) return 0;
        const char16_t typed[2] = {static_cast<char16_t>(wParam), 0};
        LRESULT found = LB_ERR;
        {
            std::lock_guard lock(s.mutex);
            // Starting after the selected row makes a repeated letter step through the rows that
            // share it.
            found = findRow(s, static_cast<WPARAM>(static_cast<std::intptr_t>(s.selected)), typed, false);
        }
        if (found != LB_ERR) chooseRow(list, s, static_cast<int>(found));
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // Focus comes before the hit test, so a tap on blank space still focuses the list, and
        // LBN_SETFOCUS precedes LBN_SELCHANGE.
        if (GetFocus() != list) SetFocus(list);
        bool outside = false;
        const int index = listRowAt(list, s, lParam, &outside);
        if (outside) return 0;
        chooseRow(list, s, index);
        // chooseRow has run, so the parent finds the tapped row selected when LBN_DBLCLK arrives.
        if (message == WM_LBUTTONDBLCLK && listNotifies(list)) ctl::notifyParent(list, LBN_DBLCLK);
        return 0;
    }
    case WM_VSCROLL: {
        // The thumb's place in full (the message carries 16 bits of it).
        SCROLLINFO track{sizeof(SCROLLINFO), SIF_TRACKPOS, 0, 0, 0, 0, 0};
        if (!GetScrollInfo(list, SB_VERT, &track)) track.nTrackPos = HIWORD(wParam);
        {
            std::lock_guard lock(s.mutex);
            const int view = listRowsInView(list, s);
            // Steps may leave the range, as the clamp after the switch corrects them: SB_BOTTOM
            // sets top to the row count, and 10 rows with 4 in view end at 6.
            switch (LOWORD(wParam)) {
            case SB_LINEUP: --s.top; break;
            case SB_LINEDOWN: ++s.top; break;
            case SB_PAGEUP: s.top -= view; break;
            case SB_PAGEDOWN: s.top += view; break;
            case SB_THUMBTRACK:
            case SB_THUMBPOSITION: s.top = track.nTrackPos; break;
            case SB_TOP: s.top = 0; break;
            case SB_BOTTOM: s.top = rowCount(s); break;
            // SB_ENDSCROLL ends here; nothing has moved, so nothing is redrawn.
            default: return 0;
            }
            clampListTop(s, view);
        }
        updateListBar(list, s);
        InvalidateRect(list, nullptr, TRUE);
        return 0;
    }
    default: return listBoxMessage(list, s, message, wParam, lParam);
    }
}

// Describes the list as text, in the form: sel 1 top 0 rows 2 [first, second data 7], each text
// passed through dumpQuote. A value of 0 is left out.
std::string listState(HWND list) {
    auto state = listRegistry().get(list);
    if (!state) return {};
    std::lock_guard lock(state->mutex);
    std::string out = "sel " + std::to_string(state->selected) + " top " + std::to_string(state->top) + " rows " +
                      std::to_string(state->rows.size()) + " [";
    for (std::size_t i = 0; i < state->rows.size(); ++i) {
        if (i != 0) out += ", ";
        out += dumpQuote(state->rows[i].text);
        if (state->rows[i].data != 0) out += " data " + std::to_string(state->rows[i].data);
    }
    return out + "]";
}

}  // namespace

// Without CS_DBLCLKS no WM_LBUTTONDBLCLK would arrive, and LBN_DBLCLK would not be sent.
void registerListBoxClass() { ctl::registerControlClass(u"LISTBOX", listBoxProc, CS_DBLCLKS, 0, listState); }

}  // namespace tvr::win::detail
