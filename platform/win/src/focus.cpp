// Focus and capture (per thread), activation (per thread, told by the
// display service when another process takes it) and the device's
// foreground window.
#include "win_internal.h"

#include "tvr/platform/errors.h"

namespace tvr::win::detail {

// Changes the active window under the lock and sends the messages after it, because a window
// procedure may call back into these functions. Does nothing for an unknown window, one of another
// thread or one already active, so a repeated call sends no second WM_ACTIVATE.
void activateLocal(HWND window, WORD how, HWND other) {
    Process& p = process();
    HWND before = nullptr;
    {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr || w->tid != GetCurrentThreadId()) return;
        before = w->queue->active;
        if (before == window) return;
        w->queue->active = window;
    }
    // Another window of this thread was active: it is told first.
    if (before != nullptr && IsWindow(before)) {
        SendMessageW(before, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
    }
    // The window is told which one it replaces: `other` when the caller names it, otherwise the
    // one that was active in this thread.
    SendMessageW(window, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(other != nullptr ? other : before));
}

// The counterpart of activateLocal. It acts only while the window is still the active one of the
// calling thread, so a late or repeated call sends nothing.
void deactivateLocal(HWND window, HWND other) {
    Process& p = process();
    HWND focus = nullptr;
    {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr || w->tid != GetCurrentThreadId() || w->queue->active != window) return;
        w->queue->active = nullptr;
        Window* f = find(w->queue->focus);
        if (f != nullptr && isAncestor(w, f)) {
            // Kept before it is cleared, since WM_KILLFOCUS goes out after the lock is released.
            focus = w->queue->focus;
            w->queue->focus = nullptr;
        }
    }
    SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(other));
    if (focus != nullptr) SendMessageW(focus, WM_KILLFOCUS, 0, 0);
}

// Sends nothing itself: the focus messages are put in `after` for the caller to run. It reads and
// changes queue state that the rest of this file touches under the process lock, and takes no lock
// of its own.
void forgetWindowInThreadState(Window* w, std::vector<std::function<void()>>& after) {
    Queue& q = *w->queue;
    Window* f = find(q.focus);
    if (f != nullptr && isAncestor(w, f)) {
        // The focus moves to the parent of the window that goes.
        const HWND lost = q.focus;
        Window* parent = w->child() ? find(w->parent) : nullptr;
        // A parent that is being destroyed too must not receive the focus; then, and for a
        // top-level window, the thread is left with none.
        q.focus = parent != nullptr && !parent->destroying ? parent->handle : nullptr;
        const HWND gained = q.focus;
        // Handles are captured by value, because the Window may be gone when this runs.
        after.push_back([lost, gained] {
            SendMessageW(lost, WM_KILLFOCUS, reinterpret_cast<WPARAM>(gained), 0);
            if (gained != nullptr) SendMessageW(gained, WM_SETFOCUS, reinterpret_cast<WPARAM>(lost), 0);
        });
    }
    // Capture and activation are cleared without a message, unlike the focus.
    Window* c = find(q.capture);
    if (c != nullptr && isAncestor(w, c)) q.capture = nullptr;
    if (q.active == w->handle) q.active = nullptr;
}

}  // namespace tvr::win::detail

using namespace tvr::win::detail;
namespace remote = tvr::win::detail::remote;

// Returns the window that had the focus. Null can mean either that none had it or that the call
// failed; on failure the last error is set.
HWND SetFocus(HWND window) {
    auto q = myQueue();
    Process& p = process();
    HWND old = nullptr, top = nullptr;
    bool activate = false;
    {
        std::lock_guard lock(p.mutex);
        old = q->focus;
        if (window != nullptr) {
            Window* w = find(window);
            if (w == nullptr) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (w->tid != q->tid) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            top = topLevelOf(w)->handle;
            activate = q->active != top;
        }
        // A window that already has the focus ends the call here, before any activation or
        // message.
        if (old == window) return old;
    }
    if (activate) SetActiveWindow(top);
    {
        std::lock_guard lock(p.mutex);
        // Read again because SetActiveWindow sends messages without the lock, and a handler may
        // have moved the focus meanwhile. The value from before would name the wrong window to
        // tell.
        old = q->focus;
        if (old == window) return old;
        q->focus = window;
    }
    if (old != nullptr && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window != nullptr) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    return q->focus;
}

HWND SetActiveWindow(HWND window) {
    auto q = myQueue();
    Process& p = process();
    HWND before = nullptr;
    bool foreground = false;
    {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr || w->child()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (w->tid != q->tid) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        before = q->active;
        if (before == window) return before;
        // The thread in front of the device takes the foreground along.
        Window* a = find(before);
        // The foreground is asked for if the thread had no active window, its active window no
        // longer exists, or that window is in front on the device. A thread in the background
        // changes just its own active window.
        foreground = before == nullptr || a == nullptr || remote::foreground() == tvr::win::detail::value(topLevelOf(a)->handle);
    }
    // SetForegroundWindow calls activateLocal itself when the foreground changes, so the call
    // below serves the local case and a refused request.
    if (foreground && SetForegroundWindow(window)) return before;
    activateLocal(window, WA_ACTIVE, before);
    return before;
}

HWND GetActiveWindow() {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    return q->active;
}

BOOL SetForegroundWindow(HWND window) {
    // The low bits of a handle are free for the caller's flags; bit 0 also
    // brings the window's owned pop-ups forward.
    const std::uintptr_t raw = value(window);
    // For a handle value of 0x10005 the target is 0x10004 and popUps is true.
    const bool popUps = (raw & 1) != 0;
    const HWND target = handleOf(raw & ~std::uintptr_t{3});
    HWND top = target;
    bool mine = false;
    std::vector<HWND> owned;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // If find does not know the target, `top` stays the handle as given and `mine` stays
        // false; the request still goes out provided IsWindow accepts it.
        if (Window* w = find(target)) {
            top = topLevelOf(w)->handle;
            mine = w->tid == GetCurrentThreadId();
            if (popUps)
                for (const auto& [v, other] : p.windows)
                    if (other->owner == top) owned.push_back(other->handle);
        }
    }
    if (!IsWindow(top)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool selfDeactivate = false;
    const auto before = remote::setForeground(static_cast<std::uint32_t>(value(top)), WA_ACTIVE, &selfDeactivate);
    // An empty result means the request was refused: no message has been sent and no window
    // raised.
    if (!before) return FALSE;
    const HWND old = handleOf(*before);
    if (old != top) {
        // The old window goes first. If it belongs to this thread, its queue then has no active
        // window, and activateLocal does not send it WA_INACTIVE a second time.
        if (selfDeactivate) deactivateLocal(old, top);
        if (mine) activateLocal(top, WA_ACTIVE, old);
    }
    for (HWND o : owned) BringWindowToTop(o);
    return TRUE;
}

HWND GetForegroundWindow() {
    const std::uint32_t v = remote::foreground();
    if (v == 0) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return handleOf(v);
}

HWND SetCapture(HWND window) {
    auto q = myQueue();
    Process& p = process();
    HWND old = nullptr;
    {
        std::lock_guard lock(p.mutex);
        Window* w = find(window);
        if (w == nullptr || w->tid != q->tid) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        old = q->capture;
        q->capture = window;
    }
    // Sent after the lock, with the new owner in LPARAM. Capturing the same window again sends
    // nothing.
    if (old != nullptr && old != window) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    return old;
}

BOOL ReleaseCapture() {
    auto q = myQueue();
    Process& p = process();
    HWND old = nullptr;
    {
        std::lock_guard lock(p.mutex);
        old = q->capture;
        // Cleared before the message, so a handler that asks GetCapture no longer sees the old
        // window.
        q->capture = nullptr;
    }
    if (old != nullptr) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    return q->capture;
}
