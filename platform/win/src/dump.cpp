// The window tree as text: one line a window, indented by depth, then the
// caret of each thread and the process's cursor.
#include "win_internal.h"
#include "ctl_scrollbar.h"

#include "tvr/platform/strings.h"

#include <cstdio>
#include <mutex>
#include <sstream>

namespace tvr::win::detail {
namespace {

// While this is null, dumpTree writes no text in front of a window's own fields.
LegacyLine g_legacy = nullptr;

// Text in double quotes, with \" \\ and \n-style escapes, \uXXXX below 0x20.
std::string quote(std::u16string_view text) {
    std::string out = "\"";
    for (char c : str::toUtf8(text)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The loop sees UTF-8 bytes, and those of non-ASCII characters are 0x80 or more.
            // Without the cast a signed char would make them negative, and they would be escaped
            // as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string styleNames(DWORD style, DWORD exStyle) {
    struct Name {
        DWORD bit;
        const char* name;
    };
    // WS_GROUP and WS_TABSTOP share their bits with WS_MINIMIZEBOX and WS_MAXIMIZEBOX, so a window
    // with those boxes is listed under the names here.
    static const Name names[] = {
        {WS_POPUP, "WS_POPUP"},     {WS_CHILD, "WS_CHILD"},       {WS_DISABLED, "WS_DISABLED"},
        {WS_CLIPSIBLINGS, "WS_CLIPSIBLINGS"}, {WS_CLIPCHILDREN, "WS_CLIPCHILDREN"},
        {WS_BORDER, "WS_BORDER"},   {WS_DLGFRAME, "WS_DLGFRAME"}, {WS_VSCROLL, "WS_VSCROLL"},
        {WS_HSCROLL, "WS_HSCROLL"}, {WS_SYSMENU, "WS_SYSMENU"},   {WS_THICKFRAME, "WS_THICKFRAME"},
        {WS_GROUP, "WS_GROUP"},     {WS_TABSTOP, "WS_TABSTOP"},
    };
    static const Name exNames[] = {
        {WS_EX_DLGMODALFRAME, "WS_EX_DLGMODALFRAME"}, {WS_EX_TOPMOST, "WS_EX_TOPMOST"},
        {WS_EX_TOOLWINDOW, "WS_EX_TOOLWINDOW"},       {WS_EX_CLIENTEDGE, "WS_EX_CLIENTEDGE"},
        {WS_EX_NOACTIVATE, "WS_EX_NOACTIVATE"},
    };
    std::string out;
    auto add = [&](const char* n) {
        if (!out.empty()) out += '|';
        out += n;
    };
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set. They are cleared
    // afterwards, or the table would name them again: a window with both prints WS_CAPTION, one
    // with the first alone prints WS_BORDER.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        add("WS_CAPTION");
        style &= ~WS_CAPTION;
    }
    for (const Name& n : names)
        if ((style & n.bit) != 0) add(n.name);
    for (const Name& n : exNames)
        if ((exStyle & n.bit) != 0) add(n.name);
    // Bits outside the two tables add nothing. The "0" keeps the field from being blank when no
    // name was added.
    return out.empty() ? "0" : out;
}

// What dumpTree needs of a window once the process lock is gone: copies and a handle, no Window
// pointer, which could dangle by then.
struct Line {
    HWND window;
    int depth;
    std::string fields;  // after the legacy part
    std::u16string cls;
};

struct ClassStates {
    std::mutex mutex;
    std::vector<std::pair<std::u16string, ClassState>> states;
};

// The object is not deleted, so code that runs during static destruction can still use it.
ClassStates& classStates() {
    static ClassStates* s = new ClassStates;
    return *s;
}

// The result is returned by value and the lock ends here, so the caller runs the callback without
// holding it and the callback may itself use the registry.
ClassState stateOf(const std::u16string& cls) {
    ClassStates& s = classStates();
    std::lock_guard lock(s.mutex);
    for (const auto& [name, state] : s.states)
        if (str::equalsIgnoreCase(name, cls)) return state;
    return nullptr;
}

// Adds the window before its children, so lines come out in reading order. Runs under the process
// lock, which dumpTree holds. A child handle that find does not know is skipped along with what is
// below it.
void walk(Window* w, int depth, std::uint32_t foreground, std::vector<Line>& out) {
    const RECT r = screenRect(w);
    const Queue& q = *w->queue;
    char head[160];
    std::snprintf(head, sizeof head, "0x%08X %s id %ld ", static_cast<unsigned>(value(w->handle)),
                  str::toUtf8(w->cls->name).c_str(), static_cast<long>(w->child() ? w->id : 0));
    std::string fields = head + quote(w->text);
    char rest[96];
    std::snprintf(rest, sizeof rest, " (%d,%d,%d,%d) ", static_cast<int>(r.left), static_cast<int>(r.top),
                  static_cast<int>(r.right), static_cast<int>(r.bottom));
    fields += rest + styleNames(w->style, w->exStyle);
    // This is the window's own style bit: a visible child of a hidden parent still reads
    // "visible".
    fields += (w->style & WS_VISIBLE) != 0 ? " visible" : " hidden";
    fields += (w->style & WS_DISABLED) != 0 ? " disabled" : " enabled";
    // Focus, active and capture come from the queue of the window's thread, so one dump can show
    // several active windows, one for each thread. The foreground is a single value.
    if (q.focus == w->handle) fields += " focus";
    if (q.active == w->handle) fields += " active";
    if (value(w->handle) == foreground) fields += " foreground";
    if (q.capture == w->handle) fields += " capture";
    out.push_back({w->handle, depth, fields, w->cls->name});
    for (HWND c : w->children)
        if (Window* child = find(c)) walk(child, depth + 1, foreground, out);
}

}  // namespace

void setLegacyLines(LegacyLine lines) { g_legacy = lines; }

// An unregistered class gives an empty string, just as dumpTree adds nothing for it.
std::string classStateOf(const std::u16string& className, HWND window) {
    const ClassState state = stateOf(className);
    return state != nullptr ? state(window) : std::string();
}

std::string dumpQuote(std::u16string_view text) { return quote(text); }

void setClassState(std::u16string_view className, ClassState state) {
    ClassStates& s = classStates();
    std::lock_guard lock(s.mutex);
    for (auto& [name, existing] : s.states)
        if (str::equalsIgnoreCase(name, className)) {
            // Names compare without case, so registering "Button" and then "BUTTON" leaves one
            // entry holding the later callback. A null callback makes the class read as
            // unregistered.
            existing = state;
            return;
        }
    s.states.emplace_back(std::u16string(className), state);
}

// Works in two steps: the windows, carets and cursor are copied under the process lock, then the
// text is built without it, so no callback runs while it is held. A callback can therefore get the
// handle of a window destroyed in between.
std::string dumpTree(HWND window) {
    const std::uint32_t foreground = remote::connected() ? remote::foreground() : 0;
    std::vector<Line> lines;
    std::vector<std::string> carets;
    std::string cursor;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // With a window given, the text covers that window and its descendants, without carets or
        // cursor; an unknown handle gives an empty string.
        if (window != nullptr) {
            if (Window* w = find(window)) walk(w, 0, foreground, lines);
        } else {
            for (HWND top : p.topLevels)
                if (Window* w = find(top)) walk(w, 0, foreground, lines);
            for (const auto& [tid, weak] : p.queues) {
                // The process holds queues weakly, so one that is already gone locks to null and
                // is passed over.
                const auto q = weak.lock();
                if (!q || q->caret.window == nullptr) continue;
                char text[160];
                std::snprintf(text, sizeof text, "caret thread %u window 0x%08X (%d,%d) %dx%d %s\n",
                              static_cast<unsigned>(tid), static_cast<unsigned>(value(q->caret.window)), q->caret.x,
                              q->caret.y, q->caret.width, q->caret.height, q->caret.hideCount <= 0 ? "shown" : "hidden");
                carets.push_back(text);
            }
            // Any cursor other than the wait cursor is written as "arrow".
            cursor = std::string("cursor ") + (p.cursor == LoadCursorW(nullptr, IDC_WAIT) ? "wait" : "arrow") +
                     " shown " + std::to_string(p.cursorCount) + "\n";
        }
    }
    std::ostringstream out;
    for (const Line& l : lines) {
        out << std::string(static_cast<std::size_t>(l.depth) * 2, ' ');
        const std::string legacy = g_legacy != nullptr ? g_legacy(l.window) : std::string();
        if (!legacy.empty()) out << legacy << ' ';
        out << l.fields;
        if (const ClassState state = stateOf(l.cls)) {
            const std::string extra = state(l.window);
            if (!extra.empty()) out << ' ' << extra;
        }
        if (const std::string bars = windowScrollBarsState(l.window); !bars.empty()) out << ' ' << bars;
        out << '\n';
    }
    for (const auto& c : carets) out << c;
    out << cursor;
    return out.str();
}

}  // namespace tvr::win::detail

namespace tvr::win {

std::string dumpWindows(HWND window) { return detail::dumpTree(window); }

}  // namespace tvr::win
