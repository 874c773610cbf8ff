// Dialogs, their controls, keys and the text dump of the window tree.
#include "tvr/platform/dialog.h"

#include "win_internal.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace {

// wParam of the WM_NULL that settle posts.
constexpr WPARAM kBarrier = 0x5E771E;

// What a template control adds to its window: its kind, the font face it
// was given, its colours and a list box's rows. Text, place, visibility,
// focus and procedure are the window's own.
struct Control {
    HWND dialog = nullptr;
    int id = 0;
    ControlKind kind = ControlKind::Static;
    LOGFONTW font{};
    bool hasFont = false;
    DWORD textColour = 0x000000, backColour = 0xFFFFFF;
    std::vector<std::u16string> rows;
    int selected = -1;
};

struct Dialog {
    int templateId = 0;
    int width = 0, height = 0;
    int showCommand = 5;
    DLGPROC proc = nullptr;
    std::vector<HWND> controls;
    bool ended = false;
    INT_PTR result = 0;
};

struct Ui {
    std::recursive_mutex mutex;
    std::map<HWND, Control> controls;
    std::map<HWND, Dialog> dialogs;
    std::vector<HWND> order;
    bool firstDialogSeen = false;
};

Ui& ui() {
    static Ui* u = new Ui;
    return *u;
}

const char* kindName(ControlKind k) {
    switch (k) {
    case ControlKind::Static: return "static";
    case ControlKind::ListBox: return "listbox";
    case ControlKind::Button: return "button";
    case ControlKind::Bitmap: return "bitmap";
    }
    return "?";
}

LRESULT listBoxProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    Ui& u = ui();
    std::lock_guard lock(u.mutex);
    auto it = u.controls.find(w);
    if (it == u.controls.end()) return 0;
    Control& c = it->second;
    const int count = static_cast<int>(c.rows.size());
    switch (message) {
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN:
        if (wParam == VK_UP && c.selected > 0) --c.selected;
        else if (wParam == VK_UP && c.selected < 0 && count > 0) c.selected = 0;
        else if (wParam == VK_DOWN && c.selected + 1 < count) ++c.selected;
        return 0;
    case LB_ADDSTRING:
        c.rows.emplace_back(reinterpret_cast<LPCWSTR>(lParam));
        return count;
    case LB_SETCURSEL:
        if (static_cast<int>(wParam) < count && static_cast<std::intptr_t>(wParam) >= -1) {
            c.selected = static_cast<int>(wParam);
            return c.selected;
        }
        c.selected = -1;
        return LB_ERR;
    case LB_GETCURSEL: return c.selected < 0 ? LB_ERR : c.selected;
    case LB_GETCOUNT: return count;
    case LB_GETTEXTLEN:
        return static_cast<int>(wParam) < count ? static_cast<LRESULT>(c.rows[wParam].size()) : LB_ERR;
    case LB_GETTEXT: {
        if (static_cast<int>(wParam) >= count || lParam == 0) return LB_ERR;
        const std::u16string& row = c.rows[wParam];
        auto* out = reinterpret_cast<char16_t*>(lParam);
        std::char_traits<char16_t>::copy(out, row.c_str(), row.size() + 1);
        return static_cast<LRESULT>(row.size());
    }
    default: return DefWindowProcW(w, message, wParam, lParam);
    }
}

LRESULT plainControlProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_GETDLGCODE) return 0;
    if (message == WM_KEYDOWN) return 0;
    return DefWindowProcW(w, message, wParam, lParam);
}

// The class procedure of template controls: fonts are recorded for the
// dump, then each kind's own procedure answers.
LRESULT controlWindowProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    ControlKind kind = ControlKind::Static;
    {
        Ui& u = ui();
        std::lock_guard lock(u.mutex);
        auto it = u.controls.find(w);
        if (it == u.controls.end()) return DefWindowProcW(w, message, wParam, lParam);
        if (message == WM_SETFONT && wParam != 0)
            it->second.hasFont = GetObjectW(reinterpret_cast<HFONT>(wParam), sizeof(LOGFONTW), &it->second.font) != 0;
        kind = it->second.kind;
    }
    return kind == ControlKind::ListBox ? listBoxProc(w, message, wParam, lParam)
                                        : plainControlProc(w, message, wParam, lParam);
}

LRESULT dialogWindowProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    DLGPROC proc = nullptr;
    {
        Ui& u = ui();
        std::lock_guard lock(u.mutex);
        auto it = u.dialogs.find(w);
        if (it != u.dialogs.end()) proc = it->second.proc;
    }
    switch (message) {
    case WM_CREATE:
    case WM_DESTROY:
    case WM_NCCREATE:
    case WM_NCDESTROY: return DefWindowProcW(w, message, wParam, lParam);
    case WM_CLOSE:
        // As Esc: the dialog's Cancel.
        if (proc != nullptr) proc(w, WM_COMMAND, IDCANCEL, 0);
        return 0;
    default: break;
    }
    if (proc != nullptr) {
        const INT_PTR r = proc(w, message, wParam, lParam);
        if (r != 0 || message == WM_ACTIVATE) return r;
    }
    // The dialog keeps the focus where its procedure put it.
    if (message == WM_ACTIVATE) return 0;
    return DefWindowProcW(w, message, wParam, lParam);
}

void registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW dialog{};
        dialog.lpfnWndProc = dialogWindowProc;
        dialog.lpszClassName = u"#32770";
        RegisterClassW(&dialog);
        WNDCLASSW control{};
        control.lpfnWndProc = controlWindowProc;
        control.lpszClassName = u"#control";
        RegisterClassW(&control);
    });
}

std::string utf8(const std::u16string& s) { return tvr::str::toUtf8(s); }

// The focus of the dialog's thread when it is one of the dialog's controls.
HWND focusOf(HWND dialog) {
    using namespace tvr::win::detail;
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* d = find(dialog);
    if (d == nullptr) return nullptr;
    Window* f = find(d->queue->focus);
    return f != nullptr && f != d && isAncestor(d, f) ? f->handle : nullptr;
}

// A window's text as it holds it (no message: the dump may be made on
// another thread while the owner waits).
std::u16string textOf(HWND window) {
    using namespace tvr::win::detail;
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = find(window);
    return w != nullptr ? w->text : std::u16string();
}

// A template dialog's or control's line of the dump, as the dialogs have
// always shown it; empty for another window.
std::string legacyLine(HWND window) {
    using namespace tvr::win::detail;
    Ui& u = ui();
    std::lock_guard lock(u.mutex);
    char line[160];
    if (auto d = u.dialogs.find(window); d != u.dialogs.end()) {
        std::snprintf(line, sizeof line, "dialog %d \"%s\" size %dx%d show %d cursor %s", d->second.templateId,
                      utf8(textOf(window)).c_str(), d->second.width, d->second.height,
                      d->second.showCommand, WaitCursorShown() ? "wait" : "arrow");
        return line;
    }
    auto it = u.controls.find(window);
    if (it == u.controls.end()) return {};
    const Control& c = it->second;
    RECT r{};
    bool visible = false;
    {
        Process& p = process();
        std::lock_guard plock(p.mutex);
        if (Window* w = find(window)) {
            r = w->rect;
            visible = (w->style & WS_VISIBLE) != 0;
        }
    }
    const bool focused = focusOf(c.dialog) == window;
    std::snprintf(line, sizeof line, "%d %s (%d,%d,%d,%d) %s%s colours %06X/%06X", c.id, kindName(c.kind),
                  static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                  static_cast<int>(r.bottom - r.top), visible ? "shown" : "hidden", focused ? " focus" : "",
                  static_cast<unsigned>(c.textColour), static_cast<unsigned>(c.backColour));
    std::ostringstream out;
    out << line;
    if (c.hasFont)
        out << " font \"" << utf8(c.font.lfFaceName) << "\" " << c.font.lfHeight
            << (c.font.lfWeight >= FW_BOLD ? " bold" : "");
    out << " text \"" << utf8(textOf(window)) << "\"";
    if (c.kind == ControlKind::ListBox) {
        out << " rows [";
        for (std::size_t i = 0; i < c.rows.size(); ++i) out << (i ? ", " : "") << "\"" << utf8(c.rows[i]) << "\"";
        out << "] selected " << c.selected;
    }
    return out.str();
}

const bool g_legacyLines = (tvr::win::detail::setLegacyLines(legacyLine), true);

// Writes the dump where TVR_WIN_DUMP names a file (for another process to
// read), after each message the dialog handled.
void publishDump(HWND dialog) {
    const char* path = std::getenv("TVR_WIN_DUMP");
    if (path == nullptr || *path == 0) return;
    const std::string text = tvr::win::dumpWindowTree(dialog);
    const std::string tmp = std::string(path) + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
    }
    std::rename(tmp.c_str(), path);
}

}  // namespace

INT_PTR DialogBoxIndirectParamW(const DialogTemplate& t, DLGPROC procedure, LPARAM param, int showCommand) {
    if (procedure == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    registerClasses();
    HWND dialog = CreateWindowExW(0, u"#32770", t.title, WS_POPUP | WS_VISIBLE, 0, 0, t.width, t.height, nullptr,
                                  nullptr, nullptr, nullptr);
    if (dialog == nullptr) return -1;
    Ui& u = ui();
    bool first = false;
    {
        std::lock_guard lock(u.mutex);
        Dialog& d = u.dialogs[dialog];
        d.templateId = t.id;
        d.width = t.width;
        d.height = t.height;
        d.showCommand = showCommand;
        for (const DialogControl& c : t.controls) {
            HWND w = CreateWindowExW(0, u"#control", c.text != nullptr ? c.text : u"", WS_CHILD | WS_VISIBLE, c.x, c.y,
                                     c.width, c.height, dialog,
                                     reinterpret_cast<HMENU>(static_cast<std::intptr_t>(c.id)), nullptr, nullptr);
            if (w == nullptr) continue;
            Control& control = u.controls[w];
            control.dialog = dialog;
            control.id = c.id;
            control.kind = c.kind;
            d.controls.push_back(w);
        }
        // The procedure is set once the controls exist.
        d.proc = procedure;
        first = !u.firstDialogSeen;
        u.firstDialogSeen = true;
    }
    SetForegroundWindow(dialog);
    procedure(dialog, WM_INITDIALOG, 0, param);
    {
        // Listed (for keys sent from outside) once it is set up.
        std::lock_guard lock(u.mutex);
        u.order.push_back(dialog);
    }
    if (first)
        for (WPARAM key : tvr::win::scriptedKeys()) tvr::win::sendKey(dialog, key);
    publishDump(dialog);
    auto queue = tvr::win::detail::myQueue();
    {
        auto& p = tvr::win::detail::process();
        std::lock_guard lock(p.mutex);
        queue->modal.push_back(dialog);
    }
    MSG m{};
    INT_PTR result = 0;
    for (;;) {
        {
            std::lock_guard lock(u.mutex);
            const Dialog& d = u.dialogs[dialog];
            if (d.ended) {
                result = d.result;
                break;
            }
        }
        if (!GetMessageW(&m, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(m.wParam));  // for the caller's own loop
            result = 0;
            break;
        }
        if (m.message == WM_NULL && m.wParam == kBarrier && m.lParam != 0) {
            reinterpret_cast<std::atomic<bool>*>(m.lParam)->store(true);
        } else if (m.message == WM_KEYDOWN && m.hwnd != nullptr) {
            HWND target = m.hwnd;
            const bool toDialog = target == dialog;
            if (m.wParam == VK_RETURN || m.wParam == VK_ESCAPE) {
                procedure(dialog, WM_COMMAND, m.wParam == VK_RETURN ? IDOK : IDCANCEL, 0);
            } else if (toDialog) {
                procedure(dialog, WM_KEYDOWN, m.wParam, m.lParam);
            } else {
                const bool arrow = m.wParam >= VK_LEFT && m.wParam <= VK_DOWN;
                if (!arrow || (SendMessageW(target, WM_GETDLGCODE, m.wParam, 0) & DLGC_WANTARROWS) != 0)
                    DispatchMessageW(&m);
            }
        } else {
            DispatchMessageW(&m);
        }
        publishDump(dialog);
    }
    {
        auto& p = tvr::win::detail::process();
        std::lock_guard lock(p.mutex);
        std::erase(queue->modal, dialog);
    }
    publishDump(dialog);
    std::vector<HWND> controls;
    {
        std::lock_guard lock(u.mutex);
        controls = u.dialogs[dialog].controls;
    }
    for (HWND c : controls) {
        DestroyWindow(c);
        std::lock_guard lock(u.mutex);
        u.controls.erase(c);
    }
    DestroyWindow(dialog);
    std::lock_guard lock(u.mutex);
    u.dialogs.erase(dialog);
    std::erase(u.order, dialog);
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    Ui& u = ui();
    std::lock_guard lock(u.mutex);
    auto it = u.dialogs.find(dialog);
    if (it == u.dialogs.end()) return FALSE;
    it->second.ended = true;
    it->second.result = result;
    PostMessageW(dialog, WM_NULL, 0, 0);  // wakes the loop
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    Ui& u = ui();
    std::lock_guard lock(u.mutex);
    auto it = u.dialogs.find(dialog);
    if (it == u.dialogs.end()) return nullptr;
    for (HWND c : it->second.controls)
        if (u.controls[c].id == id) return c;
    return nullptr;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c != nullptr ? SetWindowTextW(c, text) : FALSE;
}

std::u16string GetWindowTextString(HWND window) {
    std::vector<char16_t> text(tvr::win::wire::kMaxTitle + 1);
    const int n = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    return std::u16string(text.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c != nullptr ? SendMessageW(c, message, wParam, lParam) : 0;
}

// UpdateWindow (paint.cpp) also brings the dump of a template dialog up to date.
void tvr::win::detail::dialogUpdated(HWND window) { publishDump(window); }

void SetControlColours(HWND control, DWORD text, DWORD background) {
    Ui& u = ui();
    std::lock_guard lock(u.mutex);
    auto c = u.controls.find(control);
    if (c == u.controls.end()) return;
    c->second.textColour = text;
    c->second.backColour = background;
}

void SetWaitCursor(bool shown) { SetCursor(LoadCursorW(nullptr, shown ? IDC_WAIT : IDC_ARROW)); }

bool WaitCursorShown() { return GetCursor() == LoadCursorW(nullptr, IDC_WAIT); }

namespace tvr::win {

std::vector<HWND> dialogs() {
    Ui& u = ui();
    std::lock_guard lock(u.mutex);
    return u.order;
}

bool sendKey(HWND dialog, WPARAM key) {
    HWND target = dialog;
    {
        Ui& u = ui();
        std::lock_guard lock(u.mutex);
        if (u.dialogs.find(dialog) == u.dialogs.end()) return false;
    }
    if (HWND focus = focusOf(dialog); focus != nullptr) target = focus;
    return PostMessageW(target, WM_KEYDOWN, key, 0) != FALSE;
}

bool settle(HWND dialog, int ms) {
    // The flag outlives a dialog that ends before it takes the barrier.
    auto* reached = new std::atomic<bool>(false);
    if (!PostMessageW(dialog, WM_NULL, kBarrier, reinterpret_cast<LPARAM>(reached))) {
        delete reached;
        return false;
    }
    for (int waited = 0; waited < ms && !reached->load(); ++waited) {
        if (!IsWindow(dialog)) return false;  // leaks the flag of a dialog gone meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool ok = reached->load();
    if (ok) delete reached;
    return ok;
}

std::string dumpWindowTree(HWND dialog) {
    {
        Ui& u = ui();
        std::lock_guard lock(u.mutex);
        if (u.dialogs.find(dialog) == u.dialogs.end()) return dumpWindows(dialog);
    }
    std::vector<HWND> controls;
    std::string out = legacyLine(dialog) + "\n";
    {
        Ui& u = ui();
        std::lock_guard lock(u.mutex);
        controls = u.dialogs[dialog].controls;
    }
    for (HWND w : controls) out += "  " + legacyLine(w) + "\n";
    return out;
}

std::vector<WPARAM> scriptedKeys() {
    std::vector<WPARAM> keys;
    const char* text = std::getenv("TVR_WIN_KEYS");
    if (text == nullptr) return keys;
    const KeyLayout layout = currentLayout();
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        std::vector<KeyStep> steps;
        if (layout.parse(w, steps) && steps.size() == 1 && steps[0].kind == KeyStep::Kind::Press)
            keys.push_back(steps[0].vk);
    }
    return keys;
}

}  // namespace tvr::win
