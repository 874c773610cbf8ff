// Keyboard input through the display service: key presses and releases,
// posted character runs, key scripts and taps; the key state a thread
// sees; the focus window of keysink and the wedge's tests.
#include "win_internal.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/unique_fd.h"
#include "tvr/sim/scm.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace {

using tvr::win::InputRoute;
namespace wire = tvr::win::wire;

// How long a sender waits for a process that has fallen behind with its
// input before the input fails with ERROR_BUSY.
constexpr int kBusyPatienceMs = 10000;

// Sends one input and tells where it went. Only ERROR_BUSY is tried again, about every millisecond
// for up to 10 seconds; another status ends the loop at once, and the call is made at least once.
InputRoute input(wire::Op op, const std::vector<std::uint8_t>& payload) {
    InputRoute route;
    tvr::plat::wire::Message reply;
    // The service never waits for a slow process; the sender does, so that
    // typed input is not lost while the process catches up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyPatienceMs);
    for (;;) {
        route.status = tvr::plat::ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(op),
                                                                     payload, &reply);
        if (route.status != ERROR_BUSY || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    tvr::plat::wire::WireReader in(reply.payload);
    route.seq = in.u32();
    route.pid = in.u32();
    route.tid = in.u32();
    route.window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(in.u32()));
    // A short or empty reply clears all the fields together, so a caller never sees half a route;
    // the status stays as the call gave it.
    if (!in.ok()) route.seq = route.pid = route.tid = 0, route.window = nullptr;
    return route;
}

InputRoute key(UINT vk, bool up) {
    tvr::plat::wire::WireWriter w;
    w.u32(vk & 0xFF).u32(up ? KEYEVENTF_KEYUP : 0);
    return input(wire::Op::Key, w.take());
}

// The payload is the count followed by one 32-bit value per character.
InputRoute characters(const std::uint32_t* chars, std::size_t count) {
    tvr::plat::wire::WireWriter w;
    w.u32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) w.u32(chars[i]);
    return input(wire::Op::Chars, w.take());
}

// The hardware trigger of the port configured last (the record SCM1: keeps
// for port 0), held down for `ms`.
InputRoute pullTrigger(void (*hold)(DWORD)) {
    InputRoute route;
    HANDLE scm = CreateFileW(u"SCM1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (scm == INVALID_HANDLE_VALUE) {
        route.status = GetLastError();
        return route;
    }
    std::uint8_t record[tvr::sim::scm::kHwTriggerSize] = {};
    DWORD got = 0;
    // Stays 0 when the record cannot be read whole, which ends below in ERROR_NOT_READY.
    DWORD port = 0;
    if (DeviceIoControl(scm, tvr::sim::scm::kGetHwTrigger, nullptr, 0, record, sizeof record, &got, nullptr) &&
        got == sizeof record)
        std::memcpy(&port, record + 4, 4);
    // The record holds the on flag in bytes 0 to 3 and the port in bytes 4 to 7, the rest zero.
    // Both the call and the status it returns must report success.
    auto set = [&](DWORD on) {
        std::uint8_t in[tvr::sim::scm::kHwTriggerSize] = {};
        std::memcpy(in, &on, 4);
        std::memcpy(in + 4, &port, 4);
        DWORD status = 0, returned = 0;
        return DeviceIoControl(scm, tvr::sim::scm::kSetHwTrigger, in, sizeof in, &status, sizeof status, &returned,
                               nullptr) &&
               status == 0;
    };
    if (port == 0) {
        route.status = ERROR_NOT_READY;
    } else if (!set(1)) {
        route.status = ERROR_GEN_FAILURE;
    } else {
        // A caller can pass its own hold to spend the 100 ms in its own way, instead of sleeping
        // through them.
        if (hold != nullptr) hold(100);
        else Sleep(100);
        // A trigger that went down but could not be released is reported as a failure as well.
        if (!set(0)) route.status = ERROR_GEN_FAILURE;
    }
    CloseHandle(scm);
    return route;
}

}  // namespace

// Only HWND_FOCUS_WINDOW is accepted. Long text is cut into runs of at most kMaxRun characters,
// and a failure part way leaves the earlier runs delivered.
BOOL PostKeybdMessage(HWND window, UINT, KEY_STATE_FLAGS, UINT count, UINT* /*shiftStates*/, UINT* chars) {
    if (window != HWND_FOCUS_WINDOW) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (count != 0 && chars == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The cast below reads the UINT array as 32-bit values, which holds only while both have the
    // same size.
    static_assert(sizeof(UINT) == 4);
    std::size_t at = 0;
    // The body runs once even for a count of 0, which sends an empty run and so still reports a
    // failing service.
    do {
        const std::size_t n = std::min<std::size_t>(count - at, wire::kMaxRun);
        const InputRoute r = characters(reinterpret_cast<const std::uint32_t*>(chars) + at, n);
        if (r.status != ERROR_SUCCESS) {
            SetLastError(r.status == ERROR_BUSY ? ERROR_BUSY : ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        at += n;
    } while (at < count);
    return TRUE;
}

void keybd_event(BYTE virtualKey, BYTE, DWORD flags, ULONG_PTR) {
    const InputRoute r = key(virtualKey, (flags & KEYEVENTF_KEYUP) != 0);
    if (r.status != ERROR_SUCCESS) SetLastError(r.status);
}

// The state as the calling thread's own queue holds it, whereas GetAsyncKeyState asks the service
// for the keys at this moment.
short GetKeyState(int virtualKey) {
    auto q = tvr::win::detail::myQueue();
    auto& p = tvr::win::detail::process();
    std::lock_guard lock(p.mutex);
    return q->keys.state(static_cast<UINT>(virtualKey) & 0xFF);
}

short GetAsyncKeyState(int virtualKey) {
    tvr::plat::wire::Message reply;
    if (tvr::plat::ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(wire::Op::KeyState), {},
                                                     &reply) != ERROR_SUCCESS ||
        reply.payload.size() < 256)
        return 0;
    // The reply has one byte per virtual key with the top bit set while it is down. Only the down
    // bit is returned; a failed call or short reply reads as not pressed.
    return (reply.payload[static_cast<UINT>(virtualKey) & 0xFF] & 0x80) != 0 ? static_cast<short>(0x8000) : 0;
}

namespace tvr::win {

KeyLayout currentLayout() {
    DWORD type = 0, size = sizeof type, kind = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\KEYBD", u"Type", RRF_RT_REG_DWORD, &kind, &type,
                     &size) != ERROR_SUCCESS)
        type = 0;
    return KeyLayout::forKeypadType(type);
}

// A trigger or text step is a single request. A key press is expanded into its events and sent one
// by one, stopping at the first that fails, whose route is returned.
InputRoute sendKeyStep(const KeyStep& step, void (*hold)(DWORD ms)) {
    switch (step.kind) {
    case KeyStep::Kind::Trigger: return pullTrigger(hold);
    case KeyStep::Kind::Text: {
        plat::wire::WireWriter w;
        w.str16(step.text);
        return input(wire::Op::Text, w.take());
    }
    case KeyStep::Kind::Press: break;
    }
    InputRoute route;
    // The modifiers go down around the key as the service holds them.
    const KeyboardState none;
    for (const KeyEvent& e : eventsOfStep(step, none)) {
        const InputRoute r = key(e.vk, e.kind == KeyEvent::Kind::Release);
        if (r.status != ERROR_SUCCESS) return r;
        // The press may end the window it went to (Enter on a message box):
        // its release then finds no foreground window, and nothing is lost.
        if (r.pid != 0 || route.pid == 0) route = r;
    }
    return route;
}

InputRoute sendTap(TapKind kind, int x, int y) {
    plat::wire::WireWriter w;
    // Coordinates travel as unsigned 32-bit values, so -1 is sent as 0xFFFFFFFF.
    w.u32(static_cast<std::uint32_t>(kind)).u32(static_cast<std::uint32_t>(x)).u32(static_cast<std::uint32_t>(y));
    return input(wire::Op::Tap, w.take());
}

// Waits on a page of shared memory until the process has taken input number seq and the watched
// threads are idle; a tid of 0 watches all listed threads. Returns false on timeout or when the
// page cannot be had.
bool waitInputIdle(DWORD pid, DWORD tid, DWORD seq, DWORD ms) {
    plat::wire::WireWriter w;
    w.u32(pid);
    plat::wire::Message reply;
    if (plat::ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(wire::Op::IdlePage), w.take(),
                                                &reply) != ERROR_SUCCESS ||
        reply.fds.empty())
        return false;
    // Read-only is enough, as this side just watches. The mapping outlives the descriptor, but has
    // to be unmapped on the way out of the loop.
    void* map = ::mmap(nullptr, wire::kIdlePageBytes, PROT_READ, MAP_SHARED, reply.fds[0].get(), 0);
    if (map == MAP_FAILED) return false;
    const auto* page = static_cast<const wire::IdlePage*>(map);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    bool ok = false;
    for (;;) {
        // The thread of the input, or every GUI thread of the process.
        const wire::IdleSlot* busy = nullptr;
        // Tells idle threads from no listed thread at all; both leave busy null.
        bool any = false;
        for (const wire::IdleSlot& s : page->slot) {
            const std::uint32_t t = s.tid.load();
            // A slot with thread id 0 is unused.
            if (t == 0 || (tid != 0 && t != tid)) continue;
            any = true;
            if (s.idle.load() == 0) {
                busy = &s;
                break;
            }
        }
        // Idleness alone proves little, since a thread may be idle because the input has not
        // reached it yet. With seq 0 there is no input to go by, so at least one matching slot
        // must exist.
        const bool taken = wire::seqReached(page->inputTaken.load(), seq);
        // An input taken by a thread that has since ended (the answer to a
        // message box that closed its thread) is done with as well.
        if (taken && (busy == nullptr && (any || seq != 0))) {
            ok = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // Woken when a thread goes idle; looked at again at least every 2 ms
        // for what moves without a wake (the input count, a new thread).
        const long span = std::min<long long>(left, 2'000'000);
        timespec t{0, span};
        // The futex sleeps only while the idle word is still 0, so a thread that went idle since
        // the scan ends the wait at once. The private flag is left out because the word is shared
        // between processes.
        if (busy != nullptr)
            ::syscall(SYS_futex, const_cast<std::atomic<std::uint32_t>*>(&busy->idle), FUTEX_WAIT, 0, &t, nullptr, 0);
        else
            ::nanosleep(&t, nullptr);
    }
    ::munmap(map, wire::kIdlePageBytes);
    return ok;
}

// ---- FocusInput -------------------------------------------------------------

struct FocusInput::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<KeyInput> inputs;
    std::u32string run;  // characters of the run being taken
    HWND window = nullptr;
    bool ready = false;
    bool failed = false;
    std::thread thread;
};

namespace {

constexpr char16_t kFocusClass[] = u"TvrFocusInput";

LRESULT focusProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<FocusInput::State*>(GetWindowLongW(window, GWL_USERDATA));
    // Messages sent while the window is being created arrive before claim has stored the state,
    // and get the default handling.
    if (state == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        KeyInput in;
        in.kind = message == WM_KEYDOWN || message == WM_SYSKEYDOWN ? KeyInput::Kind::KeyDown : KeyInput::Kind::KeyUp;
        in.virtualKey = static_cast<UINT>(wParam);
        std::lock_guard lock(state->mutex);
        state->inputs.push_back(in);
        state->changed.notify_all();
        return 0;
    }
    case WM_CHAR: {
        // A character outside a posted run ends its input at once; within a run only the last one
        // does, so a posted abc becomes one input and not three. The process mutex is released
        // before the state's is taken, so the two are never held together.
        bool end = true;
        {
            auto& p = detail::process();
            std::lock_guard plock(p.mutex);
            auto q = detail::queueOf(GetCurrentThreadId());
            end = q == nullptr || q->lastRun == 0 || q->lastRunEnd;
        }
        std::lock_guard lock(state->mutex);
        state->run += static_cast<char32_t>(wParam);
        // A posted run comes out as one input.
        if (end) {
            KeyInput in;
            in.kind = KeyInput::Kind::Characters;
            in.characters = std::move(state->run);
            // A moved-from string has no guaranteed content, so it is emptied before the next run.
            state->run.clear();
            state->inputs.push_back(std::move(in));
            state->changed.notify_all();
        }
        return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

FocusInput::FocusInput() : state_(std::make_shared<State>()) {}

std::unique_ptr<FocusInput> FocusInput::claim() {
    // Registration happens once per process, and a class that already exists counts as success.
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = focusProc;
        c.lpszClassName = kFocusClass;
        return RegisterClassW(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return nullptr;
    std::unique_ptr<FocusInput> focus(new FocusInput);
    auto state = focus->state_;
    // The window is created on the thread that runs its message loop, because messages are
    // delivered to the creating thread.
    state->thread = std::thread([state] {
        HWND w = CreateWindowExW(0, kFocusClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        if (w != nullptr) SetWindowLongW(w, GWL_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
        // Without the foreground the window would not receive the keys, so failing here makes
        // claim return null.
        const bool front = w != nullptr && SetForegroundWindow(w);
        {
            std::lock_guard lock(state->mutex);
            state->window = w;
            state->ready = true;
            state->failed = !front;
            state->changed.notify_all();
        }
        if (!front) {
            if (w != nullptr) DestroyWindow(w);
            return;
        }
        MSG m{};
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        // Reached after WM_QUIT; a window can be destroyed only by the thread that created it.
        DestroyWindow(w);
    });
    std::unique_lock lock(state->mutex);
    // The flag is tested under the mutex, so it does not matter whether the thread finished its
    // setup before or after this wait began.
    state->changed.wait(lock, [&] { return state->ready; });
    if (state->failed) {
        lock.unlock();
        // Joining here leaves the destructor no thread to wait for when focus goes out of scope.
        state->thread.join();
        return nullptr;
    }
    return focus;
}

// Ends the message loop with WM_QUIT and waits for the thread. The mutex is released before the
// join, because the window procedure may need it to finish a last message.
FocusInput::~FocusInput() {
    HWND w = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        w = state_->window;
    }
    DWORD tid = w != nullptr ? GetWindowThreadProcessId(w, nullptr) : 0;
    if (tid != 0) PostThreadMessageW(tid, WM_QUIT, 0, 0);
    if (state_->thread.joinable()) state_->thread.join();
}

HWND FocusInput::window() const {
    std::lock_guard lock(state_->mutex);
    return state_->window;
}

// Hands out inputs in the order they arrived. A timeout of 0 takes one that is already queued or
// returns nothing.
std::optional<KeyInput> FocusInput::next(DWORD timeoutMs) {
    std::unique_lock lock(state_->mutex);
    auto have = [&] { return !state_->inputs.empty(); };
    // INFINITE needs its own branch: taken as a number it would be a wait of about 49 days.
    if (timeoutMs == INFINITE) state_->changed.wait(lock, have);
    else if (!state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), have)) return std::nullopt;
    KeyInput in = std::move(state_->inputs.front());
    state_->inputs.pop_front();
    return in;
}

}  // namespace tvr::win
