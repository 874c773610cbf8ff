// The EDIT control (tvr/platform/edit.h): the text, its selection and
// caret, the lines a multi-line edit wraps it into, one level of undo,
// the clipboard, the notices to the parent and the painting.
//
// An edit's state is touched only on its window's thread (messages from
// elsewhere are sent there); the dump reads a snapshot each message leaves
// behind. The window's own text field holds what the edit shows - a
// password as its password characters - so nothing that reads the window
// table sees a password.
#include "ctl_common.h"
#include "std_controls.h"
#include "win_internal.h"

#include "tvr/platform/clipboard.h"
#include "tvr/platform/controls.h"
#include "tvr/platform/dialog.h"
#include "tvr/platform/edit.h"
#include "tvr/platform/gdi.h"
#include "tvr/platform/keyboard.h"
#include "tvr/platform/paint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tvr::win::detail {

namespace {

// EM_LIMITTEXT stores one of these two when asked for a limit of 0. EM_GETLIMITTEXT gives the
// value back as it is, while replaceSelection still holds typed text to kEditMaxText, whichever is
// smaller.
constexpr DWORD kEditLargestSingle = 0x7FFFFFFE;
constexpr DWORD kEditLargestMulti = 0xFFFFFFFF;
constexpr int kEditMargin = 2;  // pixels left and right of the text

// A line as shown: `length` characters from `start`, then `breakLength`
// characters of line break ("\r\n" or "\n"; 0 for a wrapped line and the last).
struct EditLine {
    std::size_t start = 0, length = 0, breakLength = 0;
};

// One edit's whole state. Selection, undo and line positions are indexes in UTF-16 units into
// `text`. `lines` describes the text as last laid out and holds at least one line, so code may
// take the line of the caret without testing for an empty list; a change to the text must be
// followed by layout before the lines are used again.
struct EditState {
    HWND window = nullptr;
    DWORD style = 0;  // as of the message being handled
    std::u16string text;
    // Holds one password character for each unit of `text`, so an index into one is valid in the
    // other.
    std::u16string masked;  // a password edit's text as shown
    // Either end may be the larger one. Extending a selection moves the caret and leaves the
    // anchor; code that needs them in order asks selStart and selEnd.
    std::size_t anchor = 0, caret = 0;  // the selection runs from anchor to caret
    DWORD limit = kEditDefaultLimit;
    bool modified = false;
    char16_t passwordChar = 0;
    bool canUndo = false;
    // The text before the last undoable change. undo swaps it with the current text instead of
    // dropping it.
    std::u16string undoText;
    std::size_t undoAnchor = 0, undoCaret = 0;
    // The formatting rectangle in client coordinates: text is wrapped, aligned, scrolled and
    // clipped to it. With userFormat set by EM_SETRECT, WM_SIZE leaves it alone.
    RECT format{};
    bool userFormat = false;
    int firstLine = 0;
    int xOffset = 0;  // pixels scrolled to the left
    HFONT font = nullptr;
    std::vector<EditLine> lines{EditLine{}};
    int lineHeight = 13;
    int averageWidth = 6;
    bool focused = false;
    bool tracking = false;
    // In client pixels, with -1 for none. The first vertical move takes it from the caret; typing,
    // clicks and sideways moves clear it.
    int goalX = -1;  // Up and Down keep to this column
    // textChanged clears this and publish sets it again after copying, so messages that leave the
    // text alone skip the window table.
    bool textShown = true;  // the window's text field holds the text as shown
    // A cbSize of 0 means the bar was never set.
    SCROLLINFO barShown{};  // what the WS_VSCROLL bar was last given

    bool multiLine() const { return (style & ES_MULTILINE) != 0; }
    bool readOnly() const { return (style & ES_READONLY) != 0; }
    // Either style lets lines run past the right edge and scroll sideways, so only a multi-line
    // edit with neither of them wraps.
    bool wraps() const { return multiLine() && (style & (ES_AUTOHSCROLL | WS_HSCROLL)) == 0; }
    const std::u16string& shown() const { return passwordChar != 0 ? masked : text; }
    std::size_t selStart() const { return std::min(anchor, caret); }
    std::size_t selEnd() const { return std::max(anchor, caret); }
};

// The mutex guards the two maps, not the states they point to. Snapshots are kept as finished
// strings so that a dump from another thread need not read a live EditState.
struct EditRegistry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<EditState>> states;
    std::unordered_map<std::uintptr_t, std::string> snapshots;  // for the dump
};

// The registry is never deleted, so a call made while static objects are being destroyed still
// finds it whole.
EditRegistry& editRegistry() {
    static EditRegistry* r = new EditRegistry;
    return *r;
}

// Returns a shared reference, not a bare pointer: the caller's copy keeps the state alive even if
// the window is destroyed, and its entry erased, while a message is still being handled.
std::shared_ptr<EditState> editStateOf(HWND window) {
    EditRegistry& r = editRegistry();
    std::lock_guard lock(r.mutex);
    const auto it = r.states.find(value(window));
    return it != r.states.end() ? it->second : nullptr;
}

// A memory DC with the edit's font, for measuring.
class EditMeasure {
public:
    explicit EditMeasure(const EditState& st) : dc_(CreateCompatibleDC(nullptr)) {
        if (dc_ == nullptr) return;
        // A font handle that cannot be selected, such as one already deleted, makes SelectObject
        // return null; the system font then takes its place so that measuring still works.
        old_ = SelectObject(dc_, st.font != nullptr ? st.font : GetStockObject(SYSTEM_FONT));
        if (old_ == nullptr) old_ = SelectObject(dc_, GetStockObject(SYSTEM_FONT));
    }
    ~EditMeasure() {
        if (dc_ == nullptr) return;
        // The first font goes back in before the DC is deleted, so the edit's font is no longer
        // selected anywhere.
        if (old_ != nullptr) SelectObject(dc_, old_);
        DeleteDC(dc_);
    }
    EditMeasure(const EditMeasure&) = delete;
    EditMeasure& operator=(const EditMeasure&) = delete;

    HDC dc() const { return dc_; }
    int width(const char16_t* s, std::size_t n) const {
        if (dc_ == nullptr || n == 0) return 0;
        SIZE size{};
        GetTextExtentPoint32W(dc_, s, static_cast<int>(std::min<std::size_t>(n, 0x7FFFFFFF)), &size);
        return size.cx;
    }
    // How many of the n characters fit in `extent` pixels.
    std::size_t fit(const char16_t* s, std::size_t n, int extent) const {
        // Without a DC everything counts as fitting, so layout wraps nothing and its loop still
        // ends.
        if (dc_ == nullptr || n == 0) return n;
        // Measure a bounded run first: a character is at least a pixel wide,
        // so a line never needs more than its width in characters (and a
        // long text is not measured whole for every line).
        std::size_t run = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(extent, 1)) + 8);
        // Fewer fitting characters than the run is the final answer, and so is a run that already
        // covers all n. Otherwise the run doubles: for n = 1000 and extent = 100 it starts at 108,
        // then tries 216 if all 108 fitted.
        for (;;) {
            int fits = 0;
            SIZE size{};
            GetTextExtentExPointW(dc_, s, static_cast<int>(run), extent, &fits, nullptr, &size);
            if (static_cast<std::size_t>(fits) < run || run == n) return static_cast<std::size_t>(std::max(fits, 0));
            run = std::min(n, run * 2);
        }
    }

private:
    HDC dc_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Maps one unit to one unit, so the text keeps its length and positions stay valid. It covers
// ASCII, the Latin-1 letters and the basic Cyrillic ones: 0xE9 becomes 0xC9. 0xF7 is the division
// sign and has no capital; 0xFF has its capital outside Latin-1, at 0x178. Anything else is
// returned unchanged.
char16_t upperOf(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    return c;
}

// The inverse of upperOf over the same ranges; 0xD7, the multiplication sign, is left out here.
char16_t lowerOf(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 0x20);
    if (c == 0x178) return 0xFF;
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
    return c;
}

// With both styles set, ES_UPPERCASE wins.
std::u16string caseFolded(const EditState& st, std::u16string s) {
    if ((st.style & ES_UPPERCASE) != 0) std::transform(s.begin(), s.end(), s.begin(), upperOf);
    else if ((st.style & ES_LOWERCASE) != 0) std::transform(s.begin(), s.end(), s.begin(), lowerOf);
    return s;
}

// At least 1, so that wrapping and scrolling never work with an empty or negative width.
int formatWidth(const EditState& st) { return std::max<int>(1, st.format.right - st.format.left); }
// Counts whole lines only, and at least one: a rectangle 45 pixels high with 13-pixel lines shows
// 3. Paging, the scroll range and the overflow test all rest on this number.
int visibleLines(const EditState& st) {
    return std::max<int>(1, (st.format.bottom - st.format.top) / std::max(1, st.lineHeight));
}

// Takes the client area less the side margins, but keeps the rectangle one pixel wide in a very
// narrow window: a client 3 pixels wide gives left 2 and right 3.
void defaultFormat(EditState& st) {
    RECT client{};
    GetClientRect(st.window, &client);
    st.format = RECT{client.left + kEditMargin, client.top, std::max<LONG>(client.left + kEditMargin + 1, client.right - kEditMargin),
                     client.bottom};
}

// Rebuilds `lines` from the text as shown, along with the font's line height and average width. It
// does not touch the scroll position or the caret, so callers follow it with scrollToCaret,
// usually through refresh. A single-line edit gets one line holding the whole text. Text that ends
// in a line break gets an empty last line for the caret to stand on.
void layout(EditState& st, const EditMeasure& m) {
    TEXTMETRICW tm{};
    if (m.dc() != nullptr && GetTextMetricsW(m.dc(), &tm)) {
        st.lineHeight = std::max<int>(1, tm.tmHeight);
        st.averageWidth = std::max<int>(1, tm.tmAveCharWidth);
    }
    const std::u16string& s = st.shown();
    st.lines.clear();
    if (!st.multiLine()) {
        st.lines.push_back(EditLine{0, s.size(), 0});
        return;
    }
    const bool wrap = st.wraps();
    const int width = formatWidth(st);
    std::size_t p = 0;
    for (;;) {
        const std::size_t nl = s.find(u'\n', p);
        // A "\r" belongs to the break only when it lies on this line. For "ab\r\ncd", nl is 3, end
        // is 2 and breakLength is 2, which gives the lines {0, 2, 2} and {4, 2, 0}.
        const std::size_t end = nl == std::u16string::npos ? s.size() : (nl > p && s[nl - 1] == u'\r' ? nl - 1 : nl);
        const std::size_t breakLength = nl == std::u16string::npos ? 0 : nl + 1 - end;
        std::size_t q = p;
        while (wrap && q < end) {
            const std::size_t n = end - q;
            const std::size_t fits = m.fit(s.data() + q, n, width);
            // What is left fits on one line; it is added after the loop, where it also gets the
            // break length.
            if (fits >= n) break;
            // Break after the last blank that fits (the one just past the
            // edge too); a word wider than the line is cut.
            std::size_t cut = 0;
            // Searches backwards from the first character that did not fit. With "one two" and
            // room for 3 characters, position 3 is the blank, so cut is 4: the blank stays at the
            // end of this line and the next begins with "two". The bound n - 1 keeps the index
            // inside the paragraph.
            for (std::size_t i = std::min(fits, n - 1) + 1; i-- > 0;)
                if (s[q + i] == u' ' || s[q + i] == u'\t') {
                    cut = i + 1;
                    break;
                }
            // At least one character is taken, or both units of a leading surrogate pair, even
            // when nothing fits. Without that q would not advance and the loop would not end.
            if (cut == 0) cut = std::max<std::size_t>(fits, isHighSurrogate(s[q]) && n > 1 ? 2 : 1);
            st.lines.push_back(EditLine{q, cut, 0});
            q += cut;
        }
        st.lines.push_back(EditLine{q, end - q, breakLength});
        if (nl == std::u16string::npos) break;
        p = nl + 1;
    }
}

int lineOf(const EditState& st, std::size_t index) {
    const auto it = std::upper_bound(st.lines.begin(), st.lines.end(), index,
                                     [](std::size_t i, const EditLine& l) { return i < l.start; });
    return static_cast<int>(std::max<std::ptrdiff_t>(0, (it - st.lines.begin()) - 1));
}

int lineWidth(const EditState& st, const EditMeasure& m, int line) {
    const EditLine& l = st.lines[static_cast<std::size_t>(line)];
    return m.width(st.shown().data() + l.start, l.length);
}

// Where a line's first character is drawn (client x).
int lineLeft(const EditState& st, const EditMeasure& m, int line) {
    int x = st.format.left - st.xOffset;
    if ((st.style & (ES_CENTER | ES_RIGHT)) != 0) {
        const int room = formatWidth(st) - lineWidth(st, m, line);
        // Alignment applies only to a line narrower than the rectangle; a wider one starts at the
        // left edge. A 40-pixel line in 100 pixels is moved by 30 when centred and by 60 when
        // right-aligned.
        if (room > 0) x += (st.style & ES_CENTER) != 0 ? room / 2 : room;
    }
    return x;
}

// Gives the client position of the top left of a character. The column is held to the line's
// length, so an index inside the break lies at the line's end. The result can lie outside the
// rectangle when that line is scrolled out of view.
POINT posOf(const EditState& st, const EditMeasure& m, std::size_t index) {
    const int line = lineOf(st, index);
    const EditLine& l = st.lines[static_cast<std::size_t>(line)];
    const std::size_t column = std::min(index - l.start, l.length);
    return POINT{lineLeft(st, m, line) + m.width(st.shown().data() + l.start, column),
                 st.format.top + (line - st.firstLine) * st.lineHeight};
}

// The character boundary of a line nearest to a client x.
std::size_t indexAtX(const EditState& st, const EditMeasure& m, int line, int x) {
    const EditLine& l = st.lines[static_cast<std::size_t>(line)];
    const int rel = x - lineLeft(st, m, line);
    if (rel <= 0 || l.length == 0) return l.start;
    const char16_t* s = st.shown().data() + l.start;
    // fit gives the characters wholly to the left of x; the test below then picks the nearer edge
    // of the character that x falls in. For one spanning 10 to 16, x = 14 goes to its right edge
    // and x = 13, an even split, stays on the left. A surrogate pair counts as one character.
    std::size_t i = m.fit(s, l.length, rel);
    if (i < l.length) {
        const int left = m.width(s, i);
        const std::size_t next = i + (isHighSurrogate(s[i]) && i + 1 < l.length ? 2 : 1);
        if (rel - left > m.width(s, next) - rel) i = next;
    }
    return l.start + i;
}

std::size_t indexAtPoint(const EditState& st, const EditMeasure& m, int x, int y) {
    int line = st.firstLine + (y - st.format.top) / std::max(1, st.lineHeight);
    // Division rounds towards zero, so a point just above the rectangle would otherwise land on
    // the first line shown. Taking the line before it lets a drag above the edit scroll up as
    // setSelection follows the caret.
    if (y < st.format.top) line = st.firstLine - 1;
    line = std::clamp(line, 0, static_cast<int>(st.lines.size()) - 1);
    return indexAtX(st, m, line, x);
}

// Keeps the caret inside the formatting rectangle: lines for a multi-line
// edit, pixels (to a character boundary on a single line) across.
void scrollToCaret(EditState& st, const EditMeasure& m) {
    const int count = static_cast<int>(st.lines.size());
    const int visible = visibleLines(st);
    if (st.multiLine()) {
        const int line = lineOf(st, st.caret);
        if (line < st.firstLine) st.firstLine = line;
        if (line >= st.firstLine + visible) st.firstLine = line - visible + 1;
        // Also pulls the view back after lines were removed, so no empty space is left below the
        // text: with 10 lines and 4 visible, firstLine is at most 6.
        st.firstLine = std::clamp(st.firstLine, 0, std::max(0, count - visible));
    }
    // A wrapped edit, or a single line without ES_AUTOHSCROLL, never scrolls sideways, so any
    // offset left from before is dropped.
    const bool scrollsAcross = st.multiLine() ? !st.wraps() : (st.style & ES_AUTOHSCROLL) != 0;
    if (!scrollsAcross) {
        st.xOffset = 0;
        return;
    }
    const int line = lineOf(st, st.caret);
    const EditLine& l = st.lines[static_cast<std::size_t>(line)];
    const char16_t* s = st.shown().data() + l.start;
    const int caretX = m.width(s, std::min(st.caret - l.start, l.length));
    const int total = m.width(s, l.length);
    const int w = formatWidth(st);
    int x = st.xOffset;
    if (caretX < x) x = caretX;
    // One pixel of the width is kept for the caret, which is 1 pixel wide. With w = 100 and the
    // caret at 150, x becomes 51 and the caret is drawn in the last column, 99.
    if (caretX - x > w - 1) x = caretX - (w - 1);
    // When the text ends short of the right edge, the view moves back to fill it: total 120, w 100
    // and x 50 give x = 21.
    if (total - x < w - 1) x = std::max(0, std::min(x, total - (w - 1)));
    if (!st.multiLine() && x > 0) {
        // The first character shown is shown whole.
        std::size_t b = m.fit(s, l.length, x);
        // If the offset falls within a character, it moves on to that character's end, but never
        // past the caret, which would otherwise be scrolled out of view.
        int at = m.width(s, b);
        if (at < x && b < l.length) at = m.width(s, b + (isHighSurrogate(s[b]) && b + 1 < l.length ? 2 : 1));
        x = std::min(at, caretX);
    }
    st.xOffset = std::max(0, x);
}

// A thread has a single caret, created here on WM_SETFOCUS and destroyed on WM_KILLFOCUS. Setting
// its position without the focus could move one that belongs to another window.
void placeCaret(EditState& st, const EditMeasure& m) {
    if (!st.focused) return;
    const POINT p = posOf(st, m, st.caret);
    SetCaretPos(p.x, p.y);
}

// Brings the view up to date after a change of text, font or rectangle. The order matters:
// scrollToCaret needs the new lines, and placeCaret needs the scroll position it settles on. The
// painting itself comes later, with WM_PAINT.
void refresh(EditState& st) {
    EditMeasure m(st);
    layout(st, m);
    scrollToCaret(st, m);
    placeCaret(st, m);
    InvalidateRect(st.window, nullptr, TRUE);
}

// An item of a dialog: the child of a window of the dialog class.
bool isDialogItem(const EditState& st) {
    if ((st.style & WS_CHILD) == 0) return false;
    HWND parent = GetParent(st.window);
    Process& p = process();
    // The entry belongs to the window table, so its flag is read while the lock is still held.
    std::lock_guard lock(p.mutex);
    const Window* w = find(parent);
    return w != nullptr && w->dialog;
}

// A top-level edit has no parent to tell (GetParent gives its owner).
void notifyParent(const EditState& st, WORD code) {
    if ((st.style & WS_CHILD) != 0) ctl::notifyParent(st.window, code);
}

// Must follow each change to `text` or `passwordChar`, and come before layout, which measures the
// masked text. It marks the window's text field as stale but does not copy it; publish does that
// once the message is done.
void textChanged(EditState& st) {
    if (st.passwordChar != 0) st.masked.assign(st.text.size(), st.passwordChar);
    st.textShown = false;
}

// The edit would show more than it may: a single line without
// ES_AUTOHSCROLL wider than its rectangle, a multi-line one without
// ES_AUTOVSCROLL with more lines than it shows.
bool overflows(const EditState& st, const EditMeasure& m) {
    if (!st.multiLine()) return (st.style & ES_AUTOHSCROLL) == 0 && lineWidth(st, m, 0) > formatWidth(st);
    return (st.style & ES_AUTOVSCROLL) == 0 && static_cast<int>(st.lines.size()) > visibleLines(st);
}

// Replaces the selection with `insert`. `typed`: what a person types,
// pastes or EM_REPLACESEL gives, held to the limit and the rectangle (the
// rest is refused with EN_MAXTEXT). False when nothing changed.
bool replaceSelection(EditState& st, std::u16string insert, bool typed, bool undoable) {
    const std::size_t a = st.selStart(), b = st.selEnd();
    insert = caseFolded(st, std::move(insert));
    // The number of characters that survive the replacement. With 10 characters, 4 of them
    // selected and a limit of 8, kept is 6 and there is room for 2 new ones.
    const std::size_t kept = st.text.size() - (b - a);
    const std::size_t limit = typed ? std::min<std::size_t>(st.limit, kEditMaxText) : kEditMaxText;
    bool refused = false, noSpace = false;
    if (kept + insert.size() > limit) {
        std::size_t room = limit > kept ? limit - kept : 0;
        // Neither a surrogate pair nor a "\r\n" may be cut in half by the limit. Inserting
        // "a\r\nb" with room for 2 would keep the "\r" alone, so room drops to 1 and only "a" goes
        // in.
        if (room > 0 && room < insert.size() && isLowSurrogate(insert[room])) --room;
        if (room > 0 && room < insert.size() && insert[room] == u'\n' && insert[room - 1] == u'\r') --room;
        insert.resize(room);
        refused = true;
        noSpace = limit == kEditMaxText && !typed;
    }
    // Nothing to insert and nothing selected means no change, so the undo record and the modified
    // flag stay as they are. With a selection the call goes on even when `insert` is empty,
    // because deleting is a change too.
    if (insert.empty() && a == b) {
        if (refused) notifyParent(st, noSpace ? EN_ERRSPACE : EN_MAXTEXT);
        return false;
    }
    // This copy serves twice: to take the change back if it overflows, and as the undo text if it
    // stays.
    const std::u16string before = st.text;
    const std::size_t beforeAnchor = st.anchor, beforeCaret = st.caret;
    st.text.replace(a, b - a, insert);
    st.anchor = st.caret = a + insert.size();
    textChanged(st);
    {
        EditMeasure m(st);
        layout(st, m);
        // Whether the text fits is known only after laying it out, so the change is made first and
        // taken back whole if it does not. Restoring runs textChanged and layout again, or the
        // mask and the lines would still describe the refused text. Deletions pass typed as false
        // and skip this test, so text that is already too large can still be shortened.
        if (typed && overflows(st, m)) {
            st.text = before;
            st.anchor = beforeAnchor;
            st.caret = beforeCaret;
            textChanged(st);
            layout(st, m);
            notifyParent(st, EN_MAXTEXT);
            return false;
        }
    }
    if (undoable) {
        st.undoText = before;
        st.undoAnchor = beforeAnchor;
        st.undoCaret = beforeCaret;
        st.canUndo = true;
    }
    st.modified = true;
    st.goalX = -1;
    // Lines, scroll position and caret are settled before the notices go out, since the parent may
    // send messages back to the edit, such as WM_GETTEXT, while handling them.
    refresh(st);
    notifyParent(st, EN_UPDATE);
    notifyParent(st, EN_CHANGE);
    if (refused) notifyParent(st, noSpace ? EN_ERRSPACE : EN_MAXTEXT);
    return true;
}

// Swaps the current text and selection with the saved ones, so calling it a second time brings the
// undone change back. canUndo stays set for that reason. A read-only edit undoes nothing.
void undo(EditState& st) {
    if (!st.canUndo || st.readOnly()) return;
    std::swap(st.text, st.undoText);
    std::swap(st.anchor, st.undoAnchor);
    std::swap(st.caret, st.undoCaret);
    st.anchor = std::min(st.anchor, st.text.size());
    st.caret = std::min(st.caret, st.text.size());
    textChanged(st);
    st.modified = true;
    refresh(st);
    notifyParent(st, EN_UPDATE);
    notifyParent(st, EN_CHANGE);
}

// The common way to move the caret or select; both ends may be given in either order and beyond
// the text. It scrolls to the caret and repaints but does not lay out, so the lines must already
// match the text.
void setSelection(EditState& st, std::size_t anchor, std::size_t caret) {
    const std::size_t n = st.text.size();
    auto boundary = [&](std::size_t i) {
        i = std::min(i, n);
        // Never inside a line break or a surrogate pair.
        if (i > 0 && i < n && st.text[i] == u'\n' && st.text[i - 1] == u'\r') --i;
        if (i > 0 && i < n && isLowSurrogate(st.text[i]) && isHighSurrogate(st.text[i - 1])) --i;
        return i;
    };
    st.anchor = boundary(anchor);
    st.caret = boundary(caret);
    EditMeasure m(st);
    scrollToCaret(st, m);
    placeCaret(st, m);
    InvalidateRect(st.window, nullptr, TRUE);
}

// Steps over a "\r\n" or a surrogate pair as one character: in "a\r\nb", 3 goes to 1. At the start
// it stays at 0. stepRight mirrors this and stays at the end of the text.
std::size_t stepLeft(const EditState& st, std::size_t i) {
    if (i == 0) return 0;
    if (i >= 2 && st.text[i - 1] == u'\n' && st.text[i - 2] == u'\r') return i - 2;
    if (i >= 2 && isLowSurrogate(st.text[i - 1]) && isHighSurrogate(st.text[i - 2])) return i - 2;
    return i - 1;
}

std::size_t stepRight(const EditState& st, std::size_t i) {
    const std::size_t n = st.text.size();
    if (i >= n) return n;
    if (i + 1 < n && st.text[i] == u'\r' && st.text[i + 1] == u'\n') return i + 2;
    if (i + 1 < n && isHighSurrogate(st.text[i]) && isLowSurrogate(st.text[i + 1])) return i + 2;
    return i + 1;
}

std::u16string selectedText(const EditState& st) { return st.text.substr(st.selStart(), st.selEnd() - st.selStart()); }

// Returns true only when the clipboard has taken the text; cut relies on that, so a failed copy
// deletes nothing. A password edit always returns false.
bool copyToClipboard(const EditState& st) {
    if (st.passwordChar != 0 || st.selStart() == st.selEnd()) return false;
    const std::u16string s = selectedText(st);
    // One unit more than the text, for the zero that must end CF_UNICODETEXT data.
    HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, (s.size() + 1) * sizeof(char16_t));
    if (m == nullptr) return false;
    auto* p = static_cast<char16_t*>(GlobalLock(m));
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    p[s.size()] = 0;
    GlobalUnlock(m);
    if (!OpenClipboard(st.window)) {
        GlobalFree(m);
        return false;
    }
    EmptyClipboard();
    // On success the system owns the memory and it must not be freed here; on failure it is still
    // ours and is released.
    const bool ok = SetClipboardData(CF_UNICODETEXT, m) != nullptr;
    if (!ok) GlobalFree(m);
    CloseClipboard();
    return ok;
}

void paste(EditState& st) {
    if (st.readOnly() || !OpenClipboard(st.window)) return;
    std::u16string s;
    if (HANDLE m = GetClipboardData(CF_UNICODETEXT)) {
        const auto* p = static_cast<const char16_t*>(GlobalLock(m));
        // The block may be larger than its text, or lack an ending zero, so the search for the
        // zero stops at the block's size.
        const std::size_t units = GlobalSize(m) / sizeof(char16_t);
        if (p != nullptr) s.assign(p, std::find(p, p + units, u'\0'));
        GlobalUnlock(m);
    }
    // The text was copied into `s` above because the handle belongs to the clipboard and may go
    // away once it is closed.
    CloseClipboard();
    // A single line takes the first line of the text.
    if (!st.multiLine()) s.resize(std::min(s.size(), s.find_first_of(u"\r\n")));
    if (!s.empty()) replaceSelection(st, std::move(s), true, true);
}

// Goes through replaceSelection as a change that is not typed but can be undone, so the limit and
// the rectangle do not stand in its way.
void clearSelection(EditState& st) {
    if (st.readOnly() || st.selStart() == st.selEnd()) return;
    replaceSelection(st, u"", false, true);
}

// A password edit cuts nothing: what it would cut it could not copy.
void cut(EditState& st) {
    if (!st.readOnly() && copyToClipboard(st)) clearSelection(st);
}

// Handles characters that WM_KEYDOWN has already been translated into. The clipboard and undo
// characters come before the read-only test, since copying is allowed in a read-only edit; the
// other three check for themselves.
void typeCharacter(EditState& st, char16_t c) {
    switch (c) {
    case 3: copyToClipboard(st); return;  // Ctrl+C
    case 22: paste(st); return;           // Ctrl+V
    case 24: cut(st); return;             // Ctrl+X
    case 26: undo(st); return;  // Ctrl+Z
    default: break;
    }
    if (st.readOnly()) return;
    if (c == 8) {
        // Backspace without a selection first selects the character to the left, then deletes it
        // like any selection. At the start of the text nothing becomes selected and
        // replaceSelection changes nothing.
        if (st.selStart() == st.selEnd()) st.anchor = stepLeft(st, st.caret);
        replaceSelection(st, u"", false, true);
        return;
    }
    std::u16string insert;
    // On a dialog, Tab and Enter (without ES_WANTRETURN) went to the dialog
    // with their key; Ctrl+Enter (a line feed) and Ctrl+Tab stay here.
    const bool control = GetKeyState(static_cast<int>(VK_CONTROL)) < 0;
    const bool dialogTakes = st.multiLine() && !control && isDialogItem(st);
    if (c == 13 || c == 10) {
        if (!st.multiLine() || (c == 13 && dialogTakes && (st.style & ES_WANTRETURN) == 0)) return;
        // Enter and Ctrl+Enter both insert "\r\n", the break that stepping, selecting and the
        // limit treat as one unit.
        insert = u"\r\n";
    } else if (c == 9) {
        if (!st.multiLine() || dialogTakes) return;
        insert = u"\t";
    } else if (c < 0x20 || c == 0x7F) {
        return;
    } else {
        // Checks typed characters only: paste and EM_REPLACESEL go straight to replaceSelection
        // and may bring in other characters.
        if ((st.style & ES_NUMBER) != 0 && (c < u'0' || c > u'9')) {
            MessageBeep(MB_OK);
            return;
        }
        insert.assign(1, c);
    }
    replaceSelection(st, std::move(insert), true, true);
}

// A multi-line edit on a dialog gives the dialog Tab, Esc and (without
// ES_WANTRETURN) Enter, though it claims every key: Tab and Shift+Tab move
// the focus on, Esc closes the dialog, Enter goes to the default button.
// Ctrl+Tab and Ctrl+Enter stay with the edit. True when the key was given.
bool dialogKey(EditState& st, UINT vk, bool shift, bool control) {
    if (!st.multiLine() || control || !isDialogItem(st)) return false;
    HWND dialog = GetParent(st.window);
    switch (vk) {
    case VK_TAB: SendMessageW(dialog, WM_NEXTDLGCTL, shift ? 1 : 0, 0); return true;
    // Posted, not sent, so the dialog closes only after this key message has been handled.
    case VK_ESCAPE: PostMessageW(dialog, WM_CLOSE, 0, 0); return true;
    case VK_RETURN: {
        if ((st.style & ES_WANTRETURN) != 0) return false;
        // The low word of the answer is the button's id and the high word says whether there is
        // one. Without a default button Enter counts as given and does nothing.
        const auto def = static_cast<std::uintptr_t>(SendMessageW(dialog, DM_GETDEFID, 0, 0));
        if (HIWORD(def) != DC_HASDEFID) return true;
        HWND button = GetDlgItem(dialog, LOWORD(def));
        if (button == nullptr) return true;
        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
        // The dialog's keyboard then gives the button's command.
        if (!st.focused) PostMessageW(button, WM_KEYDOWN, VK_RETURN, 0);
        return true;
    }
    default: return false;
    }
}

// Works out where a key moves the caret and hands that to setSelection at the end; keys that edit
// or use the clipboard return early. The dialog is offered the key first, since a multi-line edit
// claims every key.
void keyDown(EditState& st, UINT vk) {
    const bool shift = GetKeyState(static_cast<int>(VK_SHIFT)) < 0;
    const bool control = GetKeyState(static_cast<int>(VK_CONTROL)) < 0;
    if (dialogKey(st, vk, shift, control)) return;
    std::size_t to = st.caret;
    // Left or Right without Shift ends a selection at its edge instead of moving on from the
    // caret: with anchor 2 and caret 5, Left goes to 2 and Right stays at 5.
    const bool collapsing = !shift && st.anchor != st.caret;
    const int line = lineOf(st, st.caret);
    const EditLine& l = st.lines[static_cast<std::size_t>(line)];
    bool vertical = false;
    // Moves to another line near goalX and sets `vertical`, so that the goal outlives this key.
    // The caret can thus pass through a short line and return to its old column on the next long
    // one. The target is clamped, so paging past either end stops at the first or last line.
    auto toLine = [&](int target) {
        EditMeasure m(st);
        if (st.goalX < 0) st.goalX = posOf(st, m, st.caret).x;
        target = std::clamp(target, 0, static_cast<int>(st.lines.size()) - 1);
        vertical = true;
        return indexAtX(st, m, target, st.goalX);
    };
    switch (vk) {
    case VK_LEFT: to = collapsing ? st.selStart() : stepLeft(st, st.caret); break;
    case VK_RIGHT: to = collapsing ? st.selEnd() : stepRight(st, st.caret); break;
    case VK_HOME: to = control ? 0 : l.start; break;
    case VK_END: to = control ? st.text.size() : l.start + l.length; break;
    case VK_UP:
        if (!st.multiLine()) to = collapsing ? st.selStart() : stepLeft(st, st.caret);
        else to = line > 0 ? toLine(line - 1) : st.caret;
        break;
    case VK_DOWN:
        if (!st.multiLine()) to = collapsing ? st.selEnd() : stepRight(st, st.caret);
        else to = line + 1 < static_cast<int>(st.lines.size()) ? toLine(line + 1) : st.caret;
        break;
    case VK_PRIOR:
        if (!st.multiLine()) return;
        to = toLine(line - visibleLines(st));
        break;
    case VK_NEXT:
        if (!st.multiLine()) return;
        to = toLine(line + visibleLines(st));
        break;
    case VK_DELETE:
        if (shift) {
            cut(st);
            return;
        }
        if (st.readOnly()) return;
        // The same approach as Backspace, to the right: the next character is selected and then
        // deleted, and at the end of the text nothing happens.
        if (st.selStart() == st.selEnd()) st.anchor = stepRight(st, st.caret);
        replaceSelection(st, u"", false, true);
        return;
    case VK_INSERT:
        if (shift) paste(st);
        else if (control) copyToClipboard(st);
        return;
    default: return;
    }
    if (!vertical) st.goalX = -1;
    // With Shift the anchor stays and the selection grows or shrinks; without it both ends move
    // and nothing is selected.
    setSelection(st, shift ? st.anchor : to, to);
}

// Paints background, text and selection in one pass from the lines layout left; it changes neither
// the scroll position nor the lines.
void paintEdit(EditState& st) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(st.window, &ps);
    if (dc == nullptr) return;
    const bool disabled = (st.style & WS_DISABLED) != 0;
    const bool grey = st.readOnly() || disabled;
    const int text = disabled ? COLOR_GRAYTEXT : grey ? COLOR_STATICTEXT : COLOR_WINDOWTEXT;
    const int background = grey ? COLOR_STATIC : COLOR_WINDOW;
    HBRUSH brush = nullptr;
    if ((st.style & WS_CHILD) != 0) {
        // A read-only or disabled child edit asks for its colours as a static control does, others
        // as an edit. A top-level edit uses the system colours directly.
        brush = ctl::controlBrush(st.window, dc, grey ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, background, text);
    } else {
        SetTextColor(dc, GetSysColor(text));
        SetBkColor(dc, GetSysColor(background));
        brush = GetSysColorBrush(background);
    }
    RECT client{};
    GetClientRect(st.window, &client);
    FillRect(dc, &client, brush);
    // Kept because drawing selected text changes the DC's colour, and the plain text after it
    // needs this one back.
    const COLORREF textColour = GetTextColor(dc);
    const HGDIOBJ oldFont = SelectObject(dc, st.font != nullptr ? st.font : GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    // Cuts off characters that stick out at the sides and the partly visible line at the bottom.
    IntersectClipRect(dc, st.format.left, st.format.top, st.format.right, st.format.bottom);
    EditMeasure m(st);
    const std::u16string& s = st.shown();
    const bool showSelection = (st.focused || (st.style & ES_NOHIDESEL) != 0) && st.selStart() != st.selEnd();
    HBRUSH highlight = GetSysColorBrush(COLOR_HIGHLIGHT);
    // One more than the whole lines that fit, for the one cut off at the bottom: 45 pixels with
    // 13-pixel lines draw up to 4.
    const int last = std::min(static_cast<int>(st.lines.size()), st.firstLine + visibleLines(st) + 1);
    for (int i = std::max(0, st.firstLine); i < last; ++i) {
        const EditLine& l = st.lines[static_cast<std::size_t>(i)];
        const int left = lineLeft(st, m, i);
        const int y = st.format.top + (i - st.firstLine) * st.lineHeight;
        // Only what lies across the rectangle is drawn (a line may be long).
        const std::size_t from = left < st.format.left ? m.fit(s.data() + l.start, l.length, st.format.left - left) : 0;
        const int fromX = left + m.width(s.data() + l.start, from);
        // Takes what fits up to the right edge and two units more, enough to cover a character cut
        // by the edge even if it is a surrogate pair, but never more than the line has. With from
        // = 3, a line of 50 and 10 fitting, it is 15.
        const std::size_t to =
            from + std::min(l.length - from, m.fit(s.data() + l.start + from, l.length - from, st.format.right - fromX) + 2);
        // Draws the columns a to b of the line, with a highlight behind them if selected. An empty
        // range draws nothing, so the three calls below need no tests of their own.
        auto draw = [&](std::size_t a, std::size_t b, bool selected) {
            if (a >= b) return;
            const int x = fromX + m.width(s.data() + l.start + from, a - from);
            if (selected) {
                const RECT r{x, y, x + m.width(s.data() + l.start + a, b - a), y + st.lineHeight};
                FillRect(dc, &r, highlight);
                SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            } else {
                SetTextColor(dc, textColour);
            }
            TextOutW(dc, x, y, s.data() + l.start + a, static_cast<int>(b - a));
        };
        // Without a selection both ends lie at `to` and the first call draws everything. Otherwise
        // they are clamped to the part drawn: a line before the selection falls wholly to the
        // first call, a line after it to the last.
        std::size_t selA = to, selB = to;
        if (showSelection) {
            selA = std::clamp(st.selStart(), l.start + from, l.start + to) - l.start;
            selB = std::clamp(st.selEnd(), l.start + from, l.start + to) - l.start;
        }
        draw(from, selA, false);
        draw(selA, selB, true);
        draw(selB, to, false);
    }
    SelectObject(dc, oldFont);
    EndPaint(st.window, &ps);
}

// A multi-line edit's WS_VSCROLL bar shows its lines: the range of them,
// a page of the lines it shows, the first shown. The bar stays (disabled
// when all lines show), so the text's width does not change with it.
void syncScrollBar(EditState& st) {
    if (!st.multiLine() || (st.style & WS_VSCROLL) == 0) return;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    // The range runs to the last line's index, not to the number of lines.
    info.nMax = std::max(0, static_cast<int>(st.lines.size()) - 1);
    info.nPage = static_cast<UINT>(visibleLines(st));
    info.nPos = st.firstLine;
    if (st.barShown.cbSize != 0 && st.barShown.nMax == info.nMax && st.barShown.nPage == info.nPage &&
        st.barShown.nPos == info.nPos)
        return;
    // Noted before the call, so if SetScrollInfo leads to another message to this window, the
    // publish after that one finds nothing new and does not set the bar again.
    st.barShown = info;
    SetScrollInfo(st.window, SB_VERT, &info, TRUE);
}

// The window's text field, its scroll bar and the dump's line follow the edit.
void publish(EditState& st) {
    // Runs after each message that may have changed something, at the end of editProc. The
    // snapshot holds positions, counts and flags but none of the text.
    syncScrollBar(st);
    std::size_t first = static_cast<std::size_t>(st.firstLine);
    // A single line has no first line to report, so this is the index of its first character
    // shown; measuring is skipped when nothing is scrolled.
    if (!st.multiLine()) first = st.xOffset > 0 ? EditMeasure(st).fit(st.shown().data(), st.shown().size(), st.xOffset) : 0;
    char line[160];
    std::snprintf(line, sizeof line, "sel %zu-%zu caret %zu limit %lu first %zu", st.selStart(), st.selEnd(), st.caret,
                  static_cast<unsigned long>(st.limit), first);
    std::string snapshot = line;
    if (st.multiLine()) snapshot += " lines " + std::to_string(st.lines.size());
    if (st.passwordChar != 0) snapshot += " password";
    if (st.readOnly()) snapshot += " readonly";
    {
        // This lock is released before the process mutex is taken below, so publish never holds
        // both.
        EditRegistry& r = editRegistry();
        std::lock_guard lock(r.mutex);
        r.snapshots[value(st.window)] = std::move(snapshot);
    }
    if (st.textShown) return;
    st.textShown = true;
    Process& p = process();
    std::lock_guard lock(p.mutex);
    if (Window* w = find(st.window)) {
        const std::u16string& s = st.shown();
        // Copies the text as shown, so a password goes in masked, and no more than kMaxTitle
        // characters of it.
        w->text.assign(s, 0, std::min(s.size(), tvr::win::wire::kMaxTitle));
        if (!w->child()) remote::windowPut(*w);
    }
}

// Returns a copy made under the lock, so it can run on any thread; a window without a snapshot
// gives an empty string.
std::string editDumpState(HWND window) {
    EditRegistry& r = editRegistry();
    std::lock_guard lock(r.mutex);
    const auto it = r.snapshots.find(value(window));
    return it != r.snapshots.end() ? it->second : std::string();
}

// A line number of -1 means the line with the caret; one out of range gives -1. The cast to int
// accepts -1 whether or not it was widened to 64 bits.
LRESULT lineIndex(const EditState& st, WPARAM wParam) {
    const int line = static_cast<int>(wParam) == -1 ? lineOf(st, st.caret) : static_cast<int>(wParam);
    if (line < 0 || line >= static_cast<int>(st.lines.size())) return -1;
    return static_cast<LRESULT>(st.lines[static_cast<std::size_t>(line)].start);
}

LRESULT lineLength(const EditState& st, WPARAM wParam) {
    if (static_cast<int>(wParam) == -1) {
        // The characters of the selection's lines that are not selected.
        const EditLine& first = st.lines[static_cast<std::size_t>(lineOf(st, st.selStart()))];
        const EditLine& last = st.lines[static_cast<std::size_t>(lineOf(st, st.selEnd()))];
        // Counts what lies before the selection on its first line and after it on its last. In
        // "hello world" with 3 to 5 selected that is 3 + 6 = 9. An end inside a line break counts
        // as the end of its line.
        return static_cast<LRESULT>((st.selStart() - first.start) +
                                    (last.start + last.length - std::min(st.selEnd(), last.start + last.length)));
    }
    // Here wParam is the index of a character, not a line number; the result is the length of the
    // line holding it, without its break.
    if (wParam > st.text.size()) return 0;
    return static_cast<LRESULT>(st.lines[static_cast<std::size_t>(lineOf(st, wParam))].length);
}

LRESULT getLine(const EditState& st, WPARAM wParam, LPARAM lParam) {
    auto* buffer = reinterpret_cast<char16_t*>(lParam);
    if (buffer == nullptr) return 0;
    // The caller puts the buffer's size in characters in its first word, so it must be read before
    // the text overwrites it. No ending zero is written: a size of 4 and a line of 10 copy 4
    // characters and return 4.
    WORD size = 0;
    std::memcpy(&size, buffer, sizeof size);
    const std::size_t line = st.multiLine() ? wParam : 0;
    if (size == 0 || line >= st.lines.size()) return 0;
    const EditLine& l = st.lines[line];
    const std::size_t n = std::min<std::size_t>(size, l.length);
    std::memcpy(buffer, st.text.data() + l.start, n * sizeof(char16_t));
    return static_cast<LRESULT>(n);
}

LRESULT scrollLines(EditState& st, int lines) {
    const int count = static_cast<int>(st.lines.size());
    const int before = st.firstLine;
    st.firstLine = std::clamp(st.firstLine + lines, 0, std::max(0, count - visibleLines(st)));
    if (st.firstLine != before) {
        EditMeasure m(st);
        placeCaret(st, m);
        InvalidateRect(st.window, nullptr, TRUE);
    }
    return st.firstLine - before;
}

// The lines SB_LINEUP, SB_LINEDOWN, SB_PAGEUP and SB_PAGEDOWN move by.
int linesOfScrollCode(const EditState& st, WORD code) {
    switch (code) {
    case SB_LINEUP: return -1;
    case SB_LINEDOWN: return 1;
    case SB_PAGEUP: return -visibleLines(st);
    default: return visibleLines(st);
    }
}

// Replaces the whole text and starts afresh: no selection, no undo, not modified, scrolled to the
// top. The limit for typed text does not apply, only kEditMaxText. It sends no notices; WM_SETTEXT
// does that itself, and creation needs none. A null pointer means empty text.
void setText(EditState& st, const char16_t* text) {
    st.text = text != nullptr ? text : u"";
    if (st.text.size() > kEditMaxText) st.text.resize(kEditMaxText);
    st.text = caseFolded(st, std::move(st.text));
    st.anchor = st.caret = 0;
    st.canUndo = false;
    st.undoText.clear();
    st.modified = false;
    st.firstLine = 0;
    st.xOffset = 0;
    st.goalX = -1;
    textChanged(st);
    refresh(st);
}

LRESULT handle(EditState& st, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: return 0;
    case WM_SIZE:
        if (!st.userFormat) defaultFormat(st);
        refresh(st);
        return 0;
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        // Text that is too long is refused and the old text stays, rather than being cut.
        if (text != nullptr && std::char_traits<char16_t>::length(text) > kEditMaxText) {
            notifyParent(st, EN_ERRSPACE);
            return FALSE;
        }
        setText(st, text);
        notifyParent(st, EN_UPDATE);
        notifyParent(st, EN_CHANGE);
        return TRUE;
    }
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<char16_t*>(lParam);
        if (out == nullptr || wParam == 0) return 0;
        // wParam counts the ending zero too: "hello" with wParam 4 gives "hel" and returns 3.
        const std::size_t n = std::min<std::size_t>(st.text.size(), wParam - 1);
        std::memcpy(out, st.text.data(), n * sizeof(char16_t));
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(st.text.size());
    case WM_SETFONT:
        st.font = reinterpret_cast<HFONT>(wParam);
        refresh(st);
        if (st.focused) {
            // The caret must match the new line height, which the refresh above has just worked
            // out. A newly created caret is hidden and not yet placed, hence the second refresh
            // and ShowCaret.
            CreateCaret(st.window, nullptr, 1, st.lineHeight);
            refresh(st);
            ShowCaret(st.window);
        }
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(st.font);
    case WM_GETDLGCODE:
        // A multi-line edit asks for every key, Tab, Enter and Esc included; dialogKey hands those
        // back to the dialog.
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | (st.multiLine() ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS: {
        st.focused = true;
        CreateCaret(st.window, nullptr, 1, st.lineHeight);
        EditMeasure m(st);
        placeCaret(st, m);
        ShowCaret(st.window);
        InvalidateRect(st.window, nullptr, TRUE);
        notifyParent(st, EN_SETFOCUS);
        return 0;
    }
    case WM_KILLFOCUS:
        st.focused = false;
        DestroyCaret();
        InvalidateRect(st.window, nullptr, TRUE);
        notifyParent(st, EN_KILLFOCUS);
        return 0;
    case WM_DESTROY:
        if (st.focused) DestroyCaret();
        st.focused = false;
        return 0;
    case WM_ENABLE: InvalidateRect(st.window, nullptr, TRUE); return 0;
    case WM_CHAR: typeCharacter(st, static_cast<char16_t>(wParam)); return 0;
    case WM_KEYDOWN: keyDown(st, static_cast<UINT>(wParam)); return 0;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE: {
        if (message == WM_MOUSEMOVE && (!st.tracking || (wParam & MK_LBUTTON) == 0)) return 0;
        if (message == WM_LBUTTONDOWN) {
            // SetFocus sends WM_SETFOCUS before it returns, so the caret already exists when
            // setSelection places it below.
            if (!st.focused) SetFocus(st.window);
            SetCapture(st.window);
            st.tracking = true;
        }
        EditMeasure m(st);
        // Coordinates are signed 16-bit values: with the mouse captured, a drag to the left of the
        // window gives for example 0xFFFB, which is -5.
        const std::size_t i = indexAtPoint(st, m, static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                                           static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam))));
        const bool extend = message == WM_MOUSEMOVE || (wParam & MK_SHIFT) != 0;
        st.goalX = -1;
        setSelection(st, extend ? st.anchor : i, i);
        return 0;
    }
    case WM_LBUTTONUP:
        if (st.tracking) ReleaseCapture();
        st.tracking = false;
        return 0;
    // Another window took the mouse, so the drag ends even though no button release will arrive.
    case WM_CAPTURECHANGED: st.tracking = false; return 0;
    case WM_PAINT: paintEdit(st); return 0;
    case WM_ERASEBKGND: return 1;  // WM_PAINT fills the whole of it
    case WM_CUT: cut(st); return 0;
    case WM_COPY: copyToClipboard(st); return 0;
    case WM_PASTE: paste(st); return 0;
    case WM_CLEAR: clearSelection(st); return 0;
    case WM_UNDO:
    case EM_UNDO: {
        const bool could = st.canUndo && !st.readOnly();
        undo(st);
        return could ? TRUE : FALSE;
    }
    case EM_CANUNDO: return st.canUndo ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER:
        st.canUndo = false;
        st.undoText.clear();
        return 0;
    case EM_GETSEL: {
        const std::size_t a = st.selStart(), b = st.selEnd();
        if (auto* p = reinterpret_cast<DWORD*>(wParam)) *p = static_cast<DWORD>(a);
        if (auto* p = reinterpret_cast<DWORD*>(lParam)) *p = static_cast<DWORD>(b);
        // Positions beyond 16 bits do not fit in the result; the caller then has to use the two
        // DWORDs. Otherwise 3 to 5 is returned as 0x00050003.
        if (a > 0xFFFF || b > 0xFFFF) return -1;
        return static_cast<LRESULT>(a | (b << 16));
    }
    case EM_SETSEL: {
        const auto start = static_cast<std::int32_t>(wParam);
        const auto end = static_cast<std::int32_t>(lParam);
        st.goalX = -1;
        // A start of -1 drops the selection where the caret is. Otherwise a negative end means the
        // end of the text, so 0 and -1 select everything.
        if (start == -1) setSelection(st, st.caret, st.caret);
        else
            setSelection(st, static_cast<std::size_t>(std::max(start, 0)),
                         end < 0 ? st.text.size() : static_cast<std::size_t>(end));
        return 0;
    }
    case EM_REPLACESEL: {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        if (text == nullptr) return 0;
        // One character over the maximum is enough for replaceSelection to see that the text is
        // too long, without copying all of a huge string. ES_READONLY does not hold this message
        // back; it applies to the user's own input.
        std::u16string insert(text, std::min<std::size_t>(std::char_traits<char16_t>::length(text), kEditMaxText + 1));
        replaceSelection(st, std::move(insert), true, wParam != 0);
        return 0;
    }
    case EM_LIMITTEXT:
        // Affects later input only; text already longer than the new limit is not cut.
        st.limit = wParam != 0 ? static_cast<DWORD>(std::min<WPARAM>(wParam, 0xFFFFFFFF))
                               : (st.multiLine() ? kEditLargestMulti : kEditLargestSingle);
        return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(st.limit);
    case EM_GETLINECOUNT: return static_cast<LRESULT>(st.lines.size());
    case EM_LINEINDEX: return lineIndex(st, wParam);
    case EM_LINELENGTH: return lineLength(st, wParam);
    case EM_GETLINE: return getLine(st, wParam, lParam);
    case EM_LINEFROMCHAR: {
        const std::size_t i = static_cast<int>(wParam) == -1 ? st.selStart() : std::min<std::size_t>(wParam, st.text.size());
        return lineOf(st, i);
    }
    case EM_GETRECT:
        if (auto* r = reinterpret_cast<RECT*>(lParam)) *r = st.format;
        return 0;
    case EM_SETRECT:
        if (const auto* r = reinterpret_cast<const RECT*>(lParam)) {
            st.format = *r;
            // An empty or reversed rectangle is made at least one pixel wide and not negative in
            // height. A null pointer goes back to the default rectangle, which then follows
            // WM_SIZE again.
            if (st.format.right <= st.format.left) st.format.right = st.format.left + 1;
            if (st.format.bottom < st.format.top) st.format.bottom = st.format.top;
            st.userFormat = true;
        } else {
            st.userFormat = false;
            defaultFormat(st);
        }
        refresh(st);
        return 0;
    case EM_SCROLL: {
        if (!st.multiLine() || wParam > SB_PAGEDOWN) return FALSE;
        const LRESULT moved = scrollLines(st, linesOfScrollCode(st, static_cast<WORD>(wParam)));
        // TRUE in the high word, the lines moved in the low one as a signed 16-bit number: two
        // lines up gives 0x0001FFFE.
        return static_cast<LRESULT>((static_cast<std::uintptr_t>(TRUE) << 16) | (static_cast<std::uintptr_t>(moved) & 0xFFFF));
    }
    case WM_VSCROLL: {
        if (!st.multiLine()) return 0;
        const int count = static_cast<int>(st.lines.size());
        const WORD code = LOWORD(static_cast<std::uintptr_t>(wParam));
        int by = 0;
        switch (code) {
        case SB_LINEUP:
        case SB_LINEDOWN:
        case SB_PAGEUP:
        case SB_PAGEDOWN: by = linesOfScrollCode(st, code); break;
        case SB_TOP: by = -st.firstLine; break;
        // Overshoots on purpose-free arithmetic: scrollLines clamps the sum to the last full page.
        case SB_BOTTOM: by = count - st.firstLine; break;
        case SB_THUMBPOSITION:
        // The thumb's position is an absolute line, so the current first line is subtracted to get
        // a distance.
        case SB_THUMBTRACK: by = static_cast<int>(HIWORD(static_cast<std::uintptr_t>(wParam))) - st.firstLine; break;
        default: return 0;
        }
        notifyParent(st, EN_VSCROLL);
        scrollLines(st, by);
        return 0;
    }
    case EM_LINESCROLL: {
        if (!st.multiLine()) return FALSE;
        if (!st.wraps()) {
            // wParam counts characters, turned into pixels by the font's average width: 3
            // characters at 6 pixels scroll by 18.
            st.xOffset = std::max(0, st.xOffset + static_cast<int>(static_cast<std::int32_t>(wParam)) * st.averageWidth);
            InvalidateRect(st.window, nullptr, TRUE);
        }
        scrollLines(st, static_cast<std::int32_t>(lParam));
        // Needed again here because scrollLines moves the caret only when the first line changed,
        // not for a sideways scroll.
        EditMeasure m(st);
        placeCaret(st, m);
        return TRUE;
    }
    case EM_SCROLLCARET: {
        EditMeasure m(st);
        scrollToCaret(st, m);
        placeCaret(st, m);
        InvalidateRect(st.window, nullptr, TRUE);
        return TRUE;
    }
    case EM_GETFIRSTVISIBLELINE: {
        // For a single line the answer is the index of the first character shown instead of a
        // line.
        if (st.multiLine()) return st.firstLine;
        EditMeasure m(st);
        return static_cast<LRESULT>(m.fit(st.shown().data(), st.shown().size(), st.xOffset));
    }
    case EM_GETMODIFY: return st.modified ? TRUE : FALSE;
    case EM_SETMODIFY: st.modified = wParam != 0; return 0;
    case EM_SETREADONLY: {
        const DWORD style = wParam != 0 ? (st.style | ES_READONLY) : (st.style & ~ES_READONLY);
        // The style must be stored in the window too, because editProc reads it afresh with each
        // message. The copy in `st` keeps the rest of this message, including publish, in step.
        SetWindowLongW(st.window, GWL_STYLE, static_cast<LONG_PTR>(style));
        st.style = style;
        InvalidateRect(st.window, nullptr, TRUE);
        return TRUE;
    }
    case EM_SETPASSWORDCHAR: {
        if (st.multiLine()) return 0;
        // A character of 0 turns masking off and shows the text itself. textChanged then rebuilds
        // the mask, and refresh measures again, since the characters shown have other widths.
        st.passwordChar = static_cast<char16_t>(wParam);
        const DWORD style = st.passwordChar != 0 ? (st.style | ES_PASSWORD) : (st.style & ~ES_PASSWORD);
        SetWindowLongW(st.window, GWL_STYLE, static_cast<LONG_PTR>(style));
        st.style = style;
        textChanged(st);
        refresh(st);
        return 0;
    }
    case EM_GETPASSWORDCHAR: return st.passwordChar;
    default: return DefWindowProcW(st.window, message, wParam, lParam);
    }
}

// Creates the state on WM_NCCREATE, drops it on WM_NCDESTROY and hands the messages between to
// handle. Messages that find no state go to DefWindowProcW.
LRESULT editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto st = std::make_shared<EditState>();
        st->window = window;
        st->style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
        // Set before setText below, so that the first text published is already masked.
        // ES_PASSWORD has no effect on a multi-line edit.
        if ((st->style & ES_PASSWORD) != 0 && (st->style & ES_MULTILINE) == 0) st->passwordChar = u'*';
        {
            EditRegistry& r = editRegistry();
            std::lock_guard lock(r.mutex);
            r.states[value(window)] = st;
        }
        // The rectangle comes first, since setText lays the text out in it.
        defaultFormat(*st);
        setText(*st, cs != nullptr ? cs->lpszName : nullptr);
        publish(*st);
        return TRUE;
    }
    if (message == WM_NCDESTROY) {
        EditRegistry& r = editRegistry();
        std::lock_guard lock(r.mutex);
        // Only the map's reference goes; a call to handle still on the stack for this window keeps
        // the state through its own.
        r.states.erase(value(window));
        r.snapshots.erase(value(window));
        return 0;
    }
    const std::shared_ptr<EditState> st = editStateOf(window);
    if (st == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // The style may have been changed from outside by SetWindowLongW since the last message.
    st->style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    const LRESULT result = handle(*st, message, wParam, lParam);
    // A parent may destroy the window while handling a notice; publishing after that would put
    // back the snapshot WM_NCDESTROY erased. The three messages left out do not change the state.
    if (message != WM_PAINT && message != WM_GETTEXT && message != WM_GETTEXTLENGTH && IsWindow(window)) publish(*st);
    return result;
}

}  // namespace

void registerEditClass() { ctl::registerControlClass(u"EDIT", editProc, CS_DBLCLKS, 0, editDumpState); }

}  // namespace tvr::win::detail
