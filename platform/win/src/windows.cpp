// Window classes, windows and their tree, window longs, text, visibility.
#include "win_internal.h"

#include "ctl_scrollbar.h"
#include "std_controls.h"

#include "tvr/platform/errors.h"
#include "tvr/sim/device_state.h"

#include <algorithm>
#include <cstring>

namespace tvr::win::detail {

Process& process() {
    // Not destroyed at exit, so threads that still run then find the mutex and tables intact.
    static Process* p = new Process;  // lives to the end of the process
    return *p;
}

std::uintptr_t value(HWND w) { return reinterpret_cast<std::uintptr_t>(w); }
HWND handleOf(std::uintptr_t v) { return reinterpret_cast<HWND>(v); }

Window* find(std::uintptr_t v) {
    Process& p = process();
    // The map owns the window. The pointer holds while the caller keeps the lock and has to be
    // looked up again after each unlock, since destroyTree may have erased it.
    const auto it = p.windows.find(v);
    return it == p.windows.end() ? nullptr : it->second.get();
}

std::u16string fold(std::u16string_view s) {
    std::u16string out(s);
    // Folds the ASCII letters alone: "Button" becomes "BUTTON", and other characters stay as they
    // are. Keys of the class table are in this form, so each lookup has to fold as well.
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

Window* topLevelOf(Window* w) {
    while (w != nullptr && w->child()) w = find(w->parent);
    return w;
}

bool isAncestor(const Window* ancestor, const Window* w) {
    while (w != nullptr) {
        // A window counts as its own ancestor. SetParent relies on this to refuse a window as its
        // own parent, and EnableWindow to notice focus on the window itself.
        if (w == ancestor) return true;
        w = w->child() ? find(w->parent) : nullptr;
    }
    return false;
}

bool shown(const Window* w) {
    while (w != nullptr) {
        // One hidden ancestor is enough to hide the window. Owners are not looked at, and a null
        // window counts as shown.
        if ((w->style & WS_VISIBLE) == 0) return false;
        w = w->child() ? find(w->parent) : nullptr;
    }
    return true;
}

bool enabledChain(const Window* w) {
    while (w != nullptr) {
        if ((w->style & WS_DISABLED) != 0) return false;
        w = w->child() ? find(w->parent) : nullptr;
    }
    return true;
}

LRESULT callProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr) return 0;
        // The procedure is copied under the lock and called after it, because it may create,
        // destroy or query windows, all of which take the lock. A window that is gone answers 0.
        proc = w->proc;
    }
    return proc != nullptr ? proc(window, message, wParam, lParam) : 0;
}

}  // namespace tvr::win::detail

using namespace tvr::win::detail;
namespace remote = tvr::win::detail::remote;

namespace {

// The owner thread's procedure with a message, from any thread.
LRESULT deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(window, message, wParam, lParam);
}

std::vector<HWND>& siblingsOf(Window* w) {
    // Returns the live list, so the lock must be held while it is used. A child's parent must
    // still exist, which is why destroyTree takes children before their parent.
    if (w->child()) return find(w->parent)->children;
    return process().topLevels;
}

void clampRect(int& x, int& y, int& width, int& height) {
    auto clamp = [](int v) { return std::clamp(v, -tvr::win::wire::kMaxCoordinate, tvr::win::wire::kMaxCoordinate); };
    // Positions may be negative and sizes may not: a width of -5 becomes 0.
    x = clamp(x);
    y = clamp(y);
    width = std::clamp(width, 0, tvr::win::wire::kMaxCoordinate);
    height = std::clamp(height, 0, tvr::win::wire::kMaxCoordinate);
}

// Destroys one window and its descendants on the calling thread; returns
// the actions to run once the lock is dropped.
void destroyTree(HWND window);

}  // namespace

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    // A fault set up for this call ends it before anything has changed.
    if (const DWORD e = tvr::sim::faultFor("RegisterClassW")) return static_cast<ATOM>(fail(e));
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr ||
        windowClass->cbWndExtra < 0 || windowClass->cbWndExtra > 4096 || windowClass->cbClsExtra < 0 ||
        windowClass->lpszClassName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string name = windowClass->lpszClassName;
    // The length limit is that of the wire format, in which class names travel to other processes.
    if (name.size() > tvr::win::wire::kMaxClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Process& p = process();
    std::lock_guard lock(p.mutex);
    auto c = std::make_shared<Class>();
    c->name = name;
    c->wc = *windowClass;
    c->wc.lpszClassName = nullptr;  // the caller's text need not outlive the call
    c->wc.lpszMenuName = nullptr;
    c->atom = p.nextAtom;
    // The first registration under a folded name stays, so "Edit" and "EDIT" collide.
    const auto [it, added] = p.classes.emplace(fold(name), c);
    if (!added) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // An atom is used up only when the class was added, and the counter stops at 0xFFFF instead of
    // wrapping to 0, the value that means failure.
    if (p.nextAtom < 0xFFFF) ++p.nextAtom;
    return c->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    if (className == nullptr) return fail(ERROR_INVALID_PARAMETER);
    Process& p = process();
    std::lock_guard lock(p.mutex);
    const auto it = p.classes.find(fold(className));
    if (it == p.classes.end()) return fail(ERROR_CLASS_DOES_NOT_EXIST);
    // CreateWindowExW raises this count and destroyTree lowers it, so the class can go once its
    // last window has left the table.
    if (it->second->windows > 0) return fail(ERROR_CLASS_HAS_WINDOWS);
    p.classes.erase(it);
    return TRUE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR className, WNDCLASSW* windowClass) {
    if (className == nullptr || windowClass == nullptr) return fail(ERROR_INVALID_PARAMETER);
    // Lets a standard control's class be found even when no window has been created yet.
    ensureStandardControls();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    const auto it = p.classes.find(fold(className));
    if (it == p.classes.end()) return fail(ERROR_CLASS_DOES_NOT_EXIST);
    *windowClass = it->second->wc;
    // The stored copy has no name pointer, so the caller gets its own text back, valid as long as
    // that text is.
    windowClass->lpszClassName = className;
    return TRUE;
}

int GetClassNameW(HWND window, LPWSTR className, int count) {
    if (className == nullptr || count <= 0) return static_cast<int>(fail(ERROR_INVALID_PARAMETER));
    std::u16string name;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        if (Window* w = find(window)) name = w->cls->name;
    }
    // An empty name means the window is not in this process, since RegisterClassW refuses empty
    // class names; the service is asked next.
    if (name.empty()) {
        const auto info = remote::infoOf(value(window));
        if (!info) return static_cast<int>(fail(ERROR_INVALID_WINDOW_HANDLE));
        name = info->className;
    }
    // One place is kept for the terminator: "Button" with a count of 4 gives "But" and returns 3.
    const int n = std::min(static_cast<int>(name.size()), count - 1);
    std::memcpy(className, name.data(), static_cast<std::size_t>(n) * 2);
    className[n] = 0;
    return n;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    if (const DWORD e = tvr::sim::faultFor("CreateWindowExW")) {
        SetLastError(e);
        return nullptr;
    }
    if (className == nullptr) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    ensureStandardControls();
    const bool child = (style & WS_CHILD) != 0;
    // A default x replaces y as well, and a default width replaces the height. With a work area
    // from (0, 26) to (240, 294), a top-level window with both defaults lands at (0, 26) with a
    // size of 240 by 268.
    if (x == CW_USEDEFAULT || width == CW_USEDEFAULT) {
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) {
            width = work.right - work.left;
            height = work.bottom - work.top;
        }
        if (x == 0 && y == 0 && !child) {
            x = work.left;
            y = work.top;
        }
    }
    // Comes after the defaults are resolved, because CW_USEDEFAULT would itself be clamped to an
    // ordinary coordinate and no longer be recognised.
    clampRect(x, y, width, height);
    remote::ensureRegistered();
    auto queue = myQueue();
    Process& p = process();
    HWND window = nullptr;
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(p.mutex);
        const auto c = p.classes.find(fold(className));
        if (c == p.classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        Window* parentWindow = parent != nullptr ? find(parent) : nullptr;
        // A child needs a parent in this process. Any other window may name no parent, a local one
        // or the desktop; with the desktop it has no owner.
        if (child && parentWindow == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (!child && parent != nullptr && parentWindow == nullptr && value(parent) != tvr::win::wire::kDesktopHandle) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Taken after the checks, so a call they refuse uses up no handle.
        const std::uintptr_t v = remote::newHandle();
        if (v == 0) {
            SetLastError(ERROR_NO_SYSTEM_RESOURCES);
            return nullptr;
        }
        auto w = std::make_unique<Window>();
        window = handleOf(v);
        w->handle = window;
        w->tid = queue->tid;
        w->queue = queue;
        w->cls = c->second;
        w->proc = c->second->wc.lpfnWndProc;
        w->style = style & ~WS_VISIBLE;  // WM_SHOWWINDOW comes after WM_CREATE
        w->exStyle = exStyle;
        w->instance = instance;
        // Extra bytes are kept in slots of four, rounded up: 6 bytes give (6 + 3) / 4 = 2 slots,
        // reached with the indexes 0 and 4.
        w->extra.assign(static_cast<std::size_t>((c->second->wc.cbWndExtra + 3) / 4), 0);
        // No title yet: DefWindowProcW's WM_NCCREATE records it, so a class
        // that shows something else (a password edit's characters) never
        // has the real text announced or dumped.
        w->dialog = c->second->name == u"#32770";
        w->rect = RECT{x, y, x + width, y + height};
        if (child) {
            w->parent = parent;
            w->id = static_cast<LONG_PTR>(reinterpret_cast<std::intptr_t>(menu));
            // The front of the list is the top of the z-order, so a new child lies above its
            // siblings.
            parentWindow->children.insert(parentWindow->children.begin(), window);
        } else {
            // An owner is a top-level window: a pop-up created with a button as its parent is
            // owned by the window around that button.
            if (parentWindow != nullptr) w->owner = topLevelOf(parentWindow)->handle;
            // Above the others of its band.
            auto& tops = p.topLevels;
            // Topmost windows form the front of the list. With two of them, a new ordinary window
            // goes in at position 2, and a new topmost one at position 0.
            auto at = tops.begin();
            if ((exStyle & WS_EX_TOPMOST) == 0)
                while (at != tops.end() && (find(*at)->exStyle & WS_EX_TOPMOST) != 0) ++at;
            tops.insert(at, window);
        }
        ++c->second->windows;
        proc = w->proc;
        // The plain pointer is taken before the move empties w; the map entry keeps the window
        // alive for the announcement below.
        Window* raw = w.get();
        p.windows.emplace(v, std::move(w));
        if (!child) remote::windowPut(*raw);
    }
    CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), title, className,
                     exStyle};
    // The messages go out without the lock, and any of them may destroy the window, hence the
    // repeated IsWindow tests. Refusing WM_NCCREATE with FALSE ends the creation.
    if (proc(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == FALSE && IsWindow(window)) {
        // A procedure that left WM_NCCREATE to DefWindowProcW answers TRUE.
        DestroyWindow(window);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // callProc reads the procedure again, so one that was replaced during WM_NCCREATE gets
    // WM_CREATE. An answer of -1 undoes the creation.
    if (!IsWindow(window) || callProc(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        if (IsWindow(window)) DestroyWindow(window);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RECT client{};
    GetClientRect(window, &client);
    // Height in the high word, width in the low one: a client area of 240 by 268 is sent as
    // 0x010C00F0.
    callProc(window, WM_SIZE, 0, static_cast<LPARAM>((client.bottom << 16) | (client.right & 0xFFFF)));
    POINT origin{0, 0};
    {
        std::lock_guard lock(p.mutex);
        if (Window* w = find(window)) {
            origin = clientOrigin(w);
            // WM_MOVE gives a child's position relative to its parent's client area and a
            // top-level window's position on the screen.
            if (w->child()) {
                const POINT parentOrigin = clientOrigin(find(w->parent));
                origin.x -= parentOrigin.x;
                origin.y -= parentOrigin.y;
            }
        }
    }
    // The masks keep a negative coordinate inside its word; without them an x of -1 would
    // overwrite the y half.
    callProc(window, WM_MOVE, 0, static_cast<LPARAM>(((origin.y & 0xFFFF) << 16) | (origin.x & 0xFFFF)));
    // WS_VISIBLE was held back above, so showing is a real change that sends WM_SHOWWINDOW and
    // starts painting. Children and WS_EX_NOACTIVATE windows are shown without being activated.
    if ((style & WS_VISIBLE) != 0 && IsWindow(window))
        ShowWindow(window, (exStyle & WS_EX_NOACTIVATE) != 0 || child ? SW_SHOWNA : SW_SHOW);
    // A handler may have destroyed the window during any of these messages; the caller then gets
    // null and not a dead handle.
    return IsWindow(window) ? window : nullptr;
}

HWND CreateWindowW(LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width, int height, HWND parent,
                   HMENU menu, HINSTANCE instance, void* param) {
    return CreateWindowExW(0, className, title, style, x, y, width, height, parent, menu, instance, param);
}

namespace {

void destroyTree(HWND window) {
    Process& p = process();
    std::vector<HWND> owned, children;
    {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        // The flag stops a second pass when a handler destroys the window again while it is going.
        // Both lists are copied because destroying their members changes the originals, and
        // because the lock cannot be held while procedures run.
        if (w == nullptr || w->destroying) return;
        w->destroying = true;
        for (const auto& [v, other] : p.windows)
            if (other->owner == window && !other->destroying) owned.push_back(other->handle);
        children = w->children;
    }
    // Owned windows go first, through DestroyWindow with its thread check, then the children, then
    // the window itself. A parent's WM_DESTROY thus arrives after those of its children.
    for (HWND o : owned) DestroyWindow(o);
    for (HWND c : children) destroyTree(c);
    std::vector<std::function<void()>> after;
    {
        std::lock_guard lock(p.mutex);
        if (Window* w = find(window)) forgetWindowInThreadState(w, after);
    }
    // Focus, activation and capture are moved off while the window still exists; the actions run
    // after the lock is dropped, as the declaration asks.
    for (auto& a : after) a();
    // The window is still in the table for both messages, so its procedure can read its text,
    // longs and user data a last time.
    callProc(window, WM_DESTROY, 0, 0);
    callProc(window, WM_NCDESTROY, 0, 0);
    forgetWindowScrollBars(window);  // its scroll bars' numbers
    bool topLevel = false;
    {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr) return;
        topLevel = !w->child();
        // Rectangle and visibility are read while the window is still linked to its parent, since
        // both depend on the chain above it.
        const RECT covered = screenRect(w);
        const bool wasShown = shown(w);
        Window* top = topLevel ? nullptr : topLevelOf(w);
        auto& siblings = siblingsOf(w);
        std::erase(siblings, window);
        // What a child covered is repainted, unless its whole top-level window is on the way out.
        if (top != nullptr && wasShown && !top->destroying) uncover(top, covered, nullptr);
        --w->cls->windows;
        // Before the window is erased, whatever waits for an answer from it is released.
        dropMessagesOf(*w->queue, window);
        p.windows.erase(value(window));
    }
    // Only top-level windows are announced to the service, so only those are withdrawn.
    if (topLevel) remote::windowGone(window);
}

}  // namespace

BOOL DestroyWindow(HWND window) {
    Process& p = process();
    {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE);
        if (w->tid != GetCurrentThreadId()) return fail(ERROR_ACCESS_DENIED);
        // Already on its way out, for instance when called from its own WM_DESTROY handler: this
        // counts as success.
        if (w->destroying) return TRUE;
    }
    destroyTree(window);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    const std::uintptr_t v = value(window);
    if (v == 0) return FALSE;
    if (v == tvr::win::wire::kDesktopHandle) return TRUE;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        if (find(v) != nullptr) return TRUE;
    }
    // A handle from this process's own block that is not in the table is dead, and one that is not
    // a multiple of 4 is no handle, so neither needs a question to the service.
    if (remote::ownsHandle(v) || (v & 3) != 0) return FALSE;
    const remote::Owner o = remote::ownerOf(v);
    if (o.pid == 0) return FALSE;
    if (o.topLevel) return TRUE;
    tvr::win::wire::ChannelFrame answer{};
    // The service knows top-level windows itself; for a child, the process that owns it is asked
    // and confirms with lParam 1.
    return remote::request(o, tvr::win::wire::ChannelOp::Info, v, &answer) && answer.lParam == 1 ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
    Process& p = process();
    {
        std::lock_guard lock(p.mutex);
        // A top-level window answers with its owner, which may be null; that null sets no error.
        if (Window* w = find(window)) return w->child() ? w->parent : w->owner;
    }
    if (const auto info = remote::infoOf(value(window))) return handleOf(info->owner);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

HWND SetParent(HWND childWindow, HWND newParent) {
    Process& p = process();
    HWND old = nullptr;
    bool becameTop = false, leftTop = false;
    Window* moved = nullptr;
    {
        std::lock_guard lock(p.mutex);
        Window* w = find(childWindow);
        Window* np = newParent != nullptr ? find(newParent) : nullptr;
        // The ancestor test prevents a loop in the tree: a window cannot move into itself or one
        // of its descendants. A loop would keep the walks up the parents from ending.
        if (w == nullptr || (newParent != nullptr && np == nullptr) || (np != nullptr && isAncestor(w, np))) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        old = w->child() ? w->parent : nullptr;
        const bool wasTop = !w->child();
        // The window must leave its old list before parent and style change, because siblingsOf
        // picks the list by them.
        std::erase(siblingsOf(w), childWindow);
        if (np != nullptr) {
            w->parent = newParent;
            w->style |= WS_CHILD;
            np->children.insert(np->children.begin(), childWindow);
        } else {
            w->parent = nullptr;
            w->style &= ~WS_CHILD;
            p.topLevels.insert(p.topLevels.begin(), childWindow);
        }
        // The service hears about a window when it becomes or stops being top-level; a move from
        // one parent to another concerns this process alone.
        becameTop = !wasTop && np == nullptr;
        leftTop = wasTop && np != nullptr;
        moved = w;
        if (becameTop) remote::windowPut(*moved);
    }
    if (leftTop) remote::windowGone(childWindow);
    // A window that had no parent reports the desktop, which leaves null to mean failure.
    return old != nullptr ? old : GetDesktopWindow();
}

HWND GetWindow(HWND window, UINT relation) {
    Process& p = process();
    std::unique_lock lock(p.mutex);
    Window* w = find(window);
    if (w == nullptr) {
        // GetParent takes the lock itself, so it has to be released first. The owner is the one
        // relation answered for a window of another process.
        lock.unlock();
        if (relation == GW_OWNER) return GetParent(window);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    switch (relation) {
    case GW_CHILD: return w->children.empty() ? nullptr : w->children.front();
    case GW_OWNER: return w->owner;
    case GW_HWNDFIRST:
    case GW_HWNDLAST:
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
        std::vector<HWND> siblings;
        if (w->child()) {
            siblings = find(w->parent)->children;
        } else {
            // Neighbours on the top level may belong to other processes, so the order comes from
            // the service, asked without the lock.
            lock.unlock();
            for (const auto& info : remote::list(nullptr)) siblings.push_back(handleOf(info.hwnd));
            if (siblings.empty()) siblings = process().topLevels;
        }
        const auto it = std::find(siblings.begin(), siblings.end(), window);
        if (relation == GW_HWNDFIRST) return siblings.empty() ? nullptr : siblings.front();
        if (relation == GW_HWNDLAST) return siblings.empty() ? nullptr : siblings.back();
        if (it == siblings.end()) return nullptr;
        // Next means further down the z-order: in A, B, C the next of B is C and the previous is
        // A. Past either end the answer is null.
        if (relation == GW_HWNDNEXT) return it + 1 == siblings.end() ? nullptr : *(it + 1);
        return it == siblings.begin() ? nullptr : *(it - 1);
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

int GetDlgCtrlID(HWND window) {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = find(window);
    if (w == nullptr) return static_cast<int>(fail(ERROR_INVALID_WINDOW_HANDLE));
    // 0 is the answer both for a top-level window and on failure; only the failure sets the last
    // error.
    return w->child() ? static_cast<int>(w->id) : 0;
}

HWND GetDesktopWindow() { return handleOf(tvr::win::wire::kDesktopHandle); }

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        if (Window* w = find(window)) {
            if (processId != nullptr) *processId = GetCurrentProcessId();
            return w->tid;
        }
    }
    const std::uintptr_t v = value(window);
    // Null, dead handles of this process and misaligned values are refused without asking the
    // service.
    if (v == 0 || remote::ownsHandle(v) || (v & 3) != 0) return static_cast<DWORD>(fail(ERROR_INVALID_WINDOW_HANDLE));
    const remote::Owner o = remote::ownerOf(v);
    if (o.pid == 0) return static_cast<DWORD>(fail(ERROR_INVALID_WINDOW_HANDLE));
    DWORD tid = o.tid;
    if (!o.topLevel) {
        tvr::win::wire::ChannelFrame answer{};
        if (!remote::request(o, tvr::win::wire::ChannelOp::Info, v, &answer) || answer.lParam != 1)
            return static_cast<DWORD>(fail(ERROR_INVALID_WINDOW_HANDLE));
        // For a child, the owner record does not settle the thread; it comes in the value field of
        // the owning process's answer.
        tid = answer.value;
    }
    if (processId != nullptr) *processId = o.pid;
    return tid;
}

LONG_PTR GetWindowLongW(HWND window, int index) {
    Process& p = process();
    std::unique_lock lock(p.mutex);
    Window* w = find(window);
    if (w == nullptr) {
        lock.unlock();
        const auto info = remote::infoOf(value(window));
        if (info && index == GWL_STYLE) return static_cast<LONG_PTR>(info->style);
        if (info && index == GWL_EXSTYLE) return static_cast<LONG_PTR>(info->exStyle);
        // Styles are all that can be read across processes. For anything else the error tells a
        // foreign window from one that does not exist.
        return static_cast<LONG_PTR>(fail(info ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE));
    }
    switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->owner);
    case GWL_ID: return w->child() ? w->id : 0;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWL_USERDATA: return w->userData;
    default: break;
    }
    // These indexes are non-negative, as those of the extra slots are, so in a dialog they have to
    // be tested first.
    if (w->dialog && index == DWL_MSGRESULT) return w->dlgResult;
    if (w->dialog && index == DWL_DLGPROC) return w->dlgProc;
    if (w->dialog && index == DWL_USER) return w->dlgUser;
    // With two slots, 0 and 4 are accepted; 6 is not a multiple of 4 and 8 is past the end.
    if (index < 0 || index % 4 != 0 || static_cast<std::size_t>(index / 4) >= w->extra.size())
        return static_cast<LONG_PTR>(fail(ERROR_INVALID_INDEX));
    return w->extra[static_cast<std::size_t>(index / 4)];
}

LONG_PTR SetWindowLongW(HWND window, int index, LONG_PTR v) {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = find(window);
    if (w == nullptr) return static_cast<LONG_PTR>(fail(ERROR_INVALID_WINDOW_HANDLE));
    LONG_PTR old = 0;
    bool announce = false;
    switch (index) {
    case GWL_WNDPROC:
        // A null procedure is refused and the one in place stays.
        if (v == 0) return static_cast<LONG_PTR>(fail(ERROR_INVALID_PARAMETER));
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(v);
        return old;
    case GWL_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(v);
        return old;
    case GWL_ID: old = w->id, w->id = v; return old;
    case GWL_USERDATA: old = w->userData, w->userData = v; return old;
    case GWL_STYLE:
        old = static_cast<LONG_PTR>(w->style);
        // WS_CHILD and WS_VISIBLE change only through SetParent and ShowWindow.
        w->style = (static_cast<DWORD>(v) & ~(WS_CHILD | WS_VISIBLE)) | (w->style & (WS_CHILD | WS_VISIBLE));
        // The service keeps the styles of top-level windows for other processes, so a change to
        // one is announced again; a child's is not.
        announce = !w->child();
        break;
    case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(w->exStyle);
        w->exStyle = static_cast<DWORD>(v);
        announce = !w->child();
        break;
    default:
        // The same order and bounds as in GetWindowLongW, so what is written under an index is
        // read back under it.
        if (w->dialog && index == DWL_MSGRESULT) return std::exchange(w->dlgResult, v);
        if (w->dialog && index == DWL_DLGPROC) return std::exchange(w->dlgProc, v);
        if (w->dialog && index == DWL_USER) return std::exchange(w->dlgUser, v);
        if (index < 0 || index % 4 != 0 || static_cast<std::size_t>(index / 4) >= w->extra.size())
            return static_cast<LONG_PTR>(fail(ERROR_INVALID_INDEX));
        return std::exchange(w->extra[static_cast<std::size_t>(index / 4)], v);
    }
    if (announce) remote::windowPut(*w);
    return old;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) { return GetWindowLongW(window, index); }
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR v) { return SetWindowLongW(window, index, v); }

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Calls the given procedure on the calling thread without looking up the window, so a
    // replacement procedure can pass messages on to the one it replaced.
    return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Process& p = process();
    switch (message) {
    case WM_NCCREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        // The answer is TRUE even with nothing to record, since FALSE would make CreateWindowExW
        // destroy the window.
        if (w == nullptr || cs == nullptr || cs->lpszName == nullptr || cs->lpszName[0] == 0) return TRUE;
        w->text = cs->lpszName;
        // The service is told again here, because the announcement made at creation had no title
        // yet.
        if (w->text.size() > tvr::win::wire::kMaxTitle) w->text.resize(tvr::win::wire::kMaxTitle);
        if (!w->child()) remote::windowPut(*w);
        return TRUE;
    }
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_PAINT:
    case WM_ERASEBKGND:
    case WM_NCPAINT: return defaultPaint(window, message, wParam, lParam);
    // A window's own scroll bars (ctl_scrollbar.cpp).
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCLBUTTONUP: return windowScrollBarMessage(window, message, wParam, lParam);
    case WM_SETTEXT: {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr) return FALSE;
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        // A null text clears the title. Longer texts are cut to kMaxTitle, the limit that
        // GetWindowTextLengthW sizes its buffer by.
        w->text = text != nullptr ? text : u"";
        if (w->text.size() > tvr::win::wire::kMaxTitle) w->text.resize(tvr::win::wire::kMaxTitle);
        frameChanged(w);
        if (!w->child()) remote::windowPut(*w);
        return TRUE;
    }
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        // A size of 0 has to leave here, because wParam - 1 below would wrap to a huge count.
        if (out == nullptr || wParam == 0) return 0;
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr) return 0;
        // wParam counts the terminator: "Hello" with 4 copies "Hel" and returns 3.
        const std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
        std::memcpy(out, w->text.data(), n * 2);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        return w != nullptr ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_SETFONT: {
        std::lock_guard lock(p.mutex);
        // Records the font's handle alone; no repaint is started here.
        if (Window* w = find(window)) w->font = wParam;
        return 0;
    }
    case WM_GETFONT: {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        return w != nullptr ? static_cast<LRESULT>(w->font) : 0;
    }
    case WM_ACTIVATE:
        // The window that becomes active takes the focus unless it holds it
        // already (in itself or a child).
        if ((wParam & 0xFFFF) != WA_INACTIVE) {
            bool take = false;
            {
                std::lock_guard lock(p.mutex);
                Window* w = find(window);
                // The focus is read only on the window's own thread; elsewhere, or when the window
                // is gone, f is null.
                Window* f = find(GetCurrentThreadId() == (w ? w->tid : 0) ? w->queue->focus : nullptr);
                take = w != nullptr && (f == nullptr || !isAncestor(w, f));
            }
            // Called after the block has released the lock, since changing the focus sends
            // messages to window procedures.
            if (take) SetFocus(window);
        }
        return 0;
    default: return 0;
    }
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    bool local = false;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        local = find(window) != nullptr;
    }
    // A window of another process (IsWindow takes the lock itself).
    if (!local) return fail(IsWindow(window) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    // Goes through WM_SETTEXT, so a class that handles its own text sees the change, on the thread
    // that owns the window. The result is that of its procedure.
    return deliver(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR text, int count) {
    if (text == nullptr || count <= 0) return 0;
    bool local = false;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        local = find(window) != nullptr;
    }
    // A local window is asked with WM_GETTEXT, so a control can answer with text it keeps itself.
    if (local) return static_cast<int>(deliver(window, WM_GETTEXT, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(text)));
    std::u16string title;
    const std::uintptr_t v = value(window);
    const remote::Owner o = v != 0 && !remote::ownsHandle(v) ? remote::ownerOf(v) : remote::Owner{};
    if (o.pid == 0) {
        // The caller's buffer is made an empty string on failure, so it does not hold stale text.
        text[0] = 0;
        return static_cast<int>(fail(ERROR_INVALID_WINDOW_HANDLE));
    }
    if (o.topLevel) {
        title = o.info.title;
    } else {
        const auto answer = remote::request(o, tvr::win::wire::ChannelOp::Text, v, nullptr);
        if (!answer) {
            text[0] = 0;
            return static_cast<int>(fail(ERROR_INVALID_WINDOW_HANDLE));
        }
        // The text arrives as UTF-16 with the low byte first: 0x41 0x00 is 'A'. The casts to
        // unsigned char keep bytes above 0x7F from being sign-extended into the other half, and an
        // odd last byte is ignored.
        for (std::size_t i = 0; i + 1 < answer->size(); i += 2)
            title += static_cast<char16_t>(static_cast<unsigned char>((*answer)[i]) | static_cast<unsigned char>((*answer)[i + 1]) << 8);
    }
    const int n = std::min(static_cast<int>(title.size()), count - 1);
    std::memcpy(text, title.data(), static_cast<std::size_t>(n) * 2);
    text[n] = 0;
    return n;
}

int GetWindowTextLengthW(HWND window) {
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // Leaving the block releases the lock, which GetWindowTextW takes again.
        if (find(window) == nullptr) goto other;
    }
    return static_cast<int>(deliver(window, WM_GETTEXTLENGTH, 0, 0));
other:
    // There is no length request for a foreign window, so its text is fetched into a buffer of the
    // longest title plus terminator, and the count returned.
    std::vector<char16_t> buffer(tvr::win::wire::kMaxTitle + 1);
    return GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
}

BOOL ShowWindow(HWND window, int command) {
    Process& p = process();
    const bool show = command != SW_HIDE;
    bool was = false, topLevel = false, activate = false;
    {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE);
        was = (w->style & WS_VISIBLE) != 0;
        w->showCommand = command;
        topLevel = !w->child();
        // Children are not activated, nor windows shown with a command or style that rules it out.
        activate = show && topLevel && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
                   (w->exStyle & WS_EX_NOACTIVATE) == 0;
    }
    if (was != show) {
        // Sent before the style bit changes, so a handler that asks still finds the old
        // visibility.
        deliver(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        std::vector<std::function<void()>> after;
        {
            std::lock_guard lock(p.mutex);
            // Looked up again, because the WM_SHOWWINDOW handler may have destroyed the window.
            Window* w = find(window);
            if (w == nullptr) return was ? TRUE : FALSE;
            if (show) w->style |= WS_VISIBLE;
            else w->style &= ~WS_VISIBLE;
            if (show) windowShown(w);
            else if (w->child()) uncover(topLevelOf(w), screenRect(w), w);
            // A hidden window must not keep focus, activation or capture; the resulting actions
            // wait until the lock is dropped.
            if (!show) forgetWindowInThreadState(w, after);
            if (topLevel) remote::windowPut(*w);
        }
        for (auto& a : after) a();
    }
    // Also reached when the window was visible already: showing it again brings it to the front if
    // another window is the foreground one.
    if (activate && (!was || remote::foreground() != value(window))) SetForegroundWindow(window);
    // Reports the visibility before the call and not success.
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // A local window counts as visible only if all its ancestors are; for a foreign one, its
        // own style bit decides.
        if (Window* w = find(window)) return shown(w) ? TRUE : FALSE;
    }
    const auto info = remote::infoOf(value(window));
    return info && (info->style & WS_VISIBLE) != 0 ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    Process& p = process();
    bool wasDisabled = false;
    std::vector<std::function<void()>> after;
    {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE);
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // Nothing changes, so no WM_ENABLE is sent: disabling a window that is disabled returns
        // TRUE at once.
        if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
        if (enable) w->style &= ~WS_DISABLED;
        else w->style |= WS_DISABLED;
        if (!w->child()) remote::windowPut(*w);
        // A disabled window keeps no focus.
        if (!enable && w->queue->focus != nullptr && isAncestor(w, find(w->queue->focus))) {
            const HWND focus = w->queue->focus;
            auto q = w->queue;
            // The focus is cleared under the lock, and WM_KILLFOCUS follows once it is released.
            // This also covers focus held by a descendant.
            q->focus = nullptr;
            after.push_back([focus] { SendMessageW(focus, WM_KILLFOCUS, 0, 0); });
        }
    }
    for (auto& a : after) a();
    deliver(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    // Tells whether the window was disabled before the call.
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // Looks at the window's own bit alone, so a child in a disabled parent still counts as
        // enabled; enabledChain is the test that includes the parents.
        if (Window* w = find(window)) return (w->style & WS_DISABLED) == 0 ? TRUE : FALSE;
    }
    const auto info = remote::infoOf(value(window));
    return info && (info->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}
