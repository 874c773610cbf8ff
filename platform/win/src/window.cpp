// Windows, classes and per-thread message queues of one process.
#include "tvr/platform/window.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr DWORD kErrorInvalidWindowHandle = 1400;
constexpr DWORD kErrorClassAlreadyExists = 1410;
constexpr DWORD kErrorCannotFindClass = 1407;

// Shared by the sender, which waits for done, and the receiving queue. The result stays 0 when the
// procedure did not run.
struct Sent {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
};

// Guarded by the mutex in State. The quit request is a flag and not an entry in posted, so it can
// be handed out after the posted messages.
struct Queue {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    bool quit = false;
    int quitCode = 0;
    DWORD threadId = 0;
};

struct Window {
    WNDPROC proc = nullptr;
    std::shared_ptr<Queue> queue;
    DWORD threadId = 0;
};

// One mutex and one condition variable serve all threads, so a wake-up may concern another thread,
// and each waiter has to test its own condition again.
struct State {
    std::mutex mutex;
    std::condition_variable changed;  // any queue or sent message changed
    std::map<std::u16string, WNDCLASSW> classes;
    std::map<std::uintptr_t, Window> windows;
    // Ids run 1, 5, 9 and so on, so a null handle matches no window.
    std::uintptr_t nextId = 1;
    HWND foreground = nullptr;
};

State& state() {
    // With no destructor at exit, threads still running then keep a valid mutex.
    static State* s = new State;  // lives to the end of the process
    return *s;
}

std::shared_ptr<Queue>& threadQueue() {
    thread_local std::shared_ptr<Queue> queue;
    return queue;
}

std::shared_ptr<Queue> myQueue() {
    auto& q = threadQueue();
    // Touches thread-local data alone, so it can be called with or without the lock.
    if (!q) {
        q = std::make_shared<Queue>();
        q->threadId = GetCurrentThreadId();
    }
    return q;
}

std::uintptr_t idOf(HWND w) { return reinterpret_cast<std::uintptr_t>(w); }

Window* find(State& s, HWND w) {
    // The pointer is good while the lock is held; map entries stay in place when others are added,
    // but DestroyWindow erases them.
    const auto it = s.windows.find(idOf(w));
    return it == s.windows.end() ? nullptr : &it->second;
}

bool inRange(UINT message, UINT first, UINT last) {
    // A range of 0 to 0 means no filter; otherwise both ends are included, so 0 to 5 accepts 0 and
    // 5.
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

// Runs the calling thread's sent messages; the lock is held on entry and
// exit, dropped around each procedure.
int runSent(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Queue>& q) {
    State& s = state();
    int ran = 0;
    while (!q->sent.empty()) {
        auto m = q->sent.front();
        // The message leaves the queue before its procedure runs, so a procedure that sends or
        // peeks, and so comes back here, does not run it a second time.
        q->sent.pop_front();
        Window* w = find(s, m->window);
        WNDPROC proc = w != nullptr ? w->proc : nullptr;
        if (proc != nullptr) {
            // The procedure may call back into functions that take this mutex, which is not
            // recursive.
            lock.unlock();
            const LRESULT r = proc(m->window, m->message, m->wParam, m->lParam);
            lock.lock();
            m->result = r;
        }
        // Set under the lock after the result, so a sender that sees done also sees the result. A
        // message whose window is gone is finished too, with result 0, or its sender would go on
        // waiting.
        m->done = true;
        ++ran;
        s.changed.notify_all();
    }
    return ran;
}

bool takePosted(const std::shared_ptr<Queue>& q, MSG* out, HWND window, UINT first, UINT last, bool remove) {
    // Takes the oldest message that passes both filters; those skipped keep their place and order.
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (window != nullptr && it->hwnd != window) continue;
        if (!inRange(it->message, first, last)) continue;
        *out = *it;
        if (remove) q->posted.erase(it);
        return true;
    }
    return false;
}

}  // namespace

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The name is matched exactly, case included, and a second registration leaves the first in
    // place.
    const auto [it, added] = s.classes.emplace(windowClass->lpszClassName, *windowClass);
    if (!added) {
        SetLastError(kErrorClassAlreadyExists);
        return 0;
    }
    return static_cast<ATOM>(s.classes.size());
}

HWND CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                     void* param) {
    State& s = state();
    HWND window = nullptr;
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(s.mutex);
        const auto c = className != nullptr ? s.classes.find(className) : s.classes.end();
        if (c == s.classes.end()) {
            SetLastError(kErrorCannotFindClass);
            return nullptr;
        }
        proc = c->second.lpfnWndProc;
        const std::uintptr_t id = s.nextId;
        s.nextId += 4;
        window = reinterpret_cast<HWND>(id);
        // The window is in the table before WM_CREATE goes out, so the procedure can already use
        // its handle. It belongs to the calling thread, whose queue it shares.
        s.windows[id] = Window{proc, myQueue(), GetCurrentThreadId()};
        if (s.foreground == nullptr) s.foreground = window;
    }
    // Called without the lock. WM_CREATE gets the caller's param itself as lParam, and an answer
    // of -1 destroys the window again.
    if (proc(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
        DestroyWindow(window);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return window;
}

BOOL DestroyWindow(HWND window) {
    State& s = state();
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(s.mutex);
        Window* w = find(s, window);
        // A window can be destroyed by the thread that made it and by no other; another thread
        // gets the same error as for an unknown handle.
        if (w == nullptr || w->threadId != GetCurrentThreadId()) {
            SetLastError(kErrorInvalidWindowHandle);
            return FALSE;
        }
        proc = w->proc;
    }
    // The window is still in the table here, so the WM_DESTROY handler can use its handle; it is
    // erased afterwards.
    proc(window, WM_DESTROY, 0, 0);
    std::lock_guard lock(s.mutex);
    s.windows.erase(idOf(window));
    if (s.foreground == window) s.foreground = nullptr;
    // Messages still waiting for it are dropped; their senders return 0.
    auto q = myQueue();
    for (auto it = q->posted.begin(); it != q->posted.end();)
        it = it->hwnd == window ? q->posted.erase(it) : it + 1;
    // Marked done before they leave the queue, so the senders woken by notify_all below stop
    // waiting.
    for (auto& m : q->sent)
        if (m->window == window) m->done = true;
    std::erase_if(q->sent, [&](const std::shared_ptr<Sent>& m) { return m->window == window; });
    s.changed.notify_all();
    return TRUE;
}

BOOL IsWindow(HWND window) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return find(s, window) != nullptr ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Window* w = find(s, window);
    if (w == nullptr) return 0;
    if (processId != nullptr) *processId = GetCurrentProcessId();
    return w->threadId;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    Window* w = find(s, window);
    if (w == nullptr) {
        SetLastError(kErrorInvalidWindowHandle);
        return 0;
    }
    // Within one thread the procedure is called directly, ahead of anything queued.
    if (w->threadId == GetCurrentThreadId()) {
        WNDPROC proc = w->proc;
        lock.unlock();
        return proc(window, message, wParam, lParam);
    }
    auto m = std::make_shared<Sent>(Sent{window, message, wParam, lParam});
    w->queue->sent.push_back(m);
    s.changed.notify_all();
    auto mine = myQueue();
    // While it waits, this thread runs the messages sent to it. Without that, two threads sending
    // to each other would both wait for good.
    while (!m->done) {
        if (find(s, window) == nullptr) break;  // destroyed meanwhile
        if (runSent(lock, mine) == 0) s.changed.wait(lock);
    }
    return m->result;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Window* w = find(s, window);
    if (w == nullptr) {
        SetLastError(kErrorInvalidWindowHandle);
        return FALSE;
    }
    // Only queued: the caller goes on before the window's procedure sees it.
    w->queue->posted.push_back(MSG{window, message, wParam, lParam, GetTickCount()});
    s.changed.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto q = myQueue();
    q->quit = true;
    q->quitCode = exitCode;
    s.changed.notify_all();
}

BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last) {
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = state();
    std::unique_lock lock(s.mutex);
    auto q = myQueue();
    for (;;) {
        // The order is sent messages, then posted ones that pass the filter, then the quit flag,
        // and after that the wait. A quit is therefore held back while a matching posted message
        // is left, and clearing the flag delivers it once.
        runSent(lock, q);
        if (takePosted(q, message, window, first, last, true)) return TRUE;
        if (q->quit) {
            q->quit = false;
            *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, GetTickCount()};
            return FALSE;
        }
        s.changed.wait(lock);
    }
}

BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
    if (message == nullptr) return FALSE;
    State& s = state();
    std::unique_lock lock(s.mutex);
    auto q = myQueue();
    // Same order as GetMessageW but without waiting, and a quit is reported with TRUE. Without
    // PM_REMOVE the message or the quit flag stays for the next call.
    runSent(lock, q);
    if (takePosted(q, message, window, first, last, (remove & PM_REMOVE) != 0)) return TRUE;
    if (q->quit) {
        if (remove & PM_REMOVE) q->quit = false;
        *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, GetTickCount()};
        return TRUE;
    }
    return FALSE;
}

LRESULT DispatchMessageW(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr) return 0;
    State& s = state();
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(s.mutex);
        Window* w = find(s, message->hwnd);
        // A window of another thread is not dispatched, so its procedure does not run on the wrong
        // thread.
        if (w == nullptr || w->threadId != GetCurrentThreadId()) return 0;
        proc = w->proc;
    }
    return proc(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_CLOSE) DestroyWindow(window);
    return 0;
}

HWND GetForegroundWindow() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.foreground;
}

BOOL SetForegroundWindow(HWND window) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (find(s, window) == nullptr) return FALSE;
    // Only the record changes; no activation message is sent.
    s.foreground = window;
    return TRUE;
}

namespace tvr::win {

int dispatchSentMessages() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    return runSent(lock, myQueue());
}

DWORD waitDispatchingSent(HANDLE handle, DWORD ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        dispatchSentMessages();
        // The handle is polled in slices of 5 ms so that sent messages get a turn in between. The
        // time limit is tested after a slice, so the handle is tried once even with ms = 0.
        const DWORD r = WaitForSingleObject(handle, 5);
        if (r != WAIT_TIMEOUT) return r;
        // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 gives
        // 32.
        if (ms != INFINITE && GetTickCount() - start >= ms) return WAIT_TIMEOUT;
        // Sent messages wake this thread through the shared condition.
        State& s = state();
        std::unique_lock lock(s.mutex);
        // The queue is tested under the lock, so a message that has just arrived is not slept
        // through. The wait is kept short because signalling the handle does not notify this
        // condition.
        if (myQueue()->sent.empty()) s.changed.wait_for(lock, std::chrono::milliseconds(5));
    }
}

}  // namespace tvr::win
