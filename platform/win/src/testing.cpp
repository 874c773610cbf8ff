// Test helpers: a device root with a screen profile, key scripts into the
// calling thread's queue, and the idle hook that feeds them.
#include "tvr/platform/testing/win_script.h"

#include "win_internal.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/strings.h"
#include "tvr/sim/hal.h"

namespace tvr::win::testing {
namespace {

using namespace tvr::win::detail;

// The calling thread's window that scripts type into.
HWND scriptTarget() {
    // An active window that is still in the window table wins. Otherwise this is the thread's
    // first top-level window in z-order, topmost first, visible or not. Null when the thread has
    // none, which type reports as an error.
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    if (q->active != nullptr && find(q->active) != nullptr) return q->active;
    for (HWND top : p.topLevels)
        if (Window* w = find(top); w != nullptr && w->tid == q->tid) return top;
    return nullptr;
}

Input keyInput(HWND top, KeyboardState& state, UINT vk, bool up) {
    // The state is copied into the record after applyKey has run on it, so in.keys holds what that
    // call left behind.
    const KeyMessage m = applyKey(state, vk, up);
    Input in;
    in.kind = wire::InputKind::Key;
    in.msg = MSG{top, m.message, m.vk, static_cast<LPARAM>(m.lParam), GetTickCount(), POINT{0, 0}};
    in.keys = state;
    return in;
}

// The keyboard of the scripts of this thread.
thread_local KeyboardState t_keys;

}  // namespace

WinTestRoot::WinTestRoot(Options options) {
    sim::writeDeviceDescription({{"ScreenWidth", std::to_string(options.width)},
                                 {"ScreenHeight", std::to_string(options.height)},
                                 {"TaskbarHeight", std::to_string(options.taskbarHeight)},
                                 {"LogPixels", std::to_string(options.logPixels)},
                                 {"BitsPerPixel", "16"}});
    // Without virtualTime no test clock is made and clock_ stays null.
    if (options.virtualTime) clock_ = std::make_unique<plat::DeviceTestClock>();
}

WinTestRoot::~WinTestRoot() = default;

bool setIdleTime(DWORD ms) {
    plat::wire::WireWriter w;
    w.u32(ms);
    // Any answer of the service other than ERROR_SUCCESS comes back as false.
    return plat::ServerConnection::instance().call(wire::kService, static_cast<std::uint16_t>(wire::Op::SetIdle),
                                                   w.take()) == ERROR_SUCCESS;
}

WinScript& WinScript::keys(std::string script) {
    // The text is kept as it is and parsed when idle reaches the step, so a malformed script shows
    // up in failures_ at that point and not here.
    Step s;
    s.kind = Step::Kind::Keys;
    s.text = std::move(script);
    steps_.push_back(std::move(s));
    return *this;
}
WinScript& WinScript::tap(int x, int y) {
    Step s;
    s.kind = Step::Kind::Tap;
    s.x = x;
    s.y = y;
    steps_.push_back(std::move(s));
    return *this;
}
WinScript& WinScript::expectWindow(std::u16string title) {
    Step s;
    s.kind = Step::Kind::Expect;
    s.title = std::move(title);
    steps_.push_back(std::move(s));
    return *this;
}
WinScript& WinScript::dump(std::string* into) {
    // The step keeps the pointer, so the string must outlive the run; null is accepted and
    // skipped.
    Step s;
    s.kind = Step::Kind::Dump;
    s.into = into;
    steps_.push_back(std::move(s));
    return *this;
}
WinScript& WinScript::check(std::function<void()> step) {
    // The function must not be empty, since idle calls it without a test.
    Step s;
    s.kind = Step::Kind::Check;
    s.fn = std::move(step);
    steps_.push_back(std::move(s));
    return *this;
}

bool WinScript::type(std::string_view script, std::string* error) {
    // The whole script is parsed before anything is sent, so one that does not parse leaves no
    // half-typed input. The target is then chosen once, and each record made here carries that
    // window.
    std::vector<KeyStep> steps;
    KeyScriptError why;
    if (!currentLayout().parse(script, steps, &why)) {
        if (error != nullptr) *error = why.message;
        return false;
    }
    const HWND top = scriptTarget();
    if (top == nullptr) {
        if (error != nullptr) *error = "no window of this thread to type into";
        return false;
    }
    for (const KeyStep& step : steps) {
        if (step.kind == KeyStep::Kind::Trigger) {
            sendKeyStep(step);
            continue;
        }
        for (const KeyEvent& e : eventsOfStep(step, t_keys)) {
            // A character goes in as WM_CHAR with a repeat count of 1 and no key press around it;
            // t_keys is passed along unchanged.
            if (e.kind == KeyEvent::Kind::Character) {
                Input in;
                in.kind = wire::InputKind::Chars;
                in.msg = MSG{top, WM_CHAR, static_cast<WPARAM>(e.character), 1, GetTickCount(), POINT{0, 0}};
                in.keys = t_keys;
                injectInput(in);
                continue;
            }
            injectInput(keyInput(top, t_keys, e.vk, e.kind == KeyEvent::Kind::Release));
        }
    }
    return true;
}

void WinScript::tapNow(int x, int y) {
    HWND top = nullptr;
    {
        auto q = myQueue();
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // The list has the top of the z-order first, so the first visible window of this thread
        // that holds the point is the one tapped. Right and bottom edges are outside: a window
        // from 0 to 240 takes x = 239 but not 240.
        for (HWND h : p.topLevels) {
            Window* w = find(h);
            if (w == nullptr || w->tid != q->tid || (w->style & WS_VISIBLE) == 0) continue;
            if (x >= w->rect.left && x < w->rect.right && y >= w->rect.top && y < w->rect.bottom) {
                top = h;
                break;
            }
        }
    }
    // A tap that meets no window is dropped and records no failure.
    if (top == nullptr) return;
    for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP}) {
        // The button changes before the state is copied, so the down record shows it held and the
        // up record shows it released.
        t_keys.setDown(VK_LBUTTON, message == WM_LBUTTONDOWN);
        Input in;
        in.kind = wire::InputKind::Mouse;
        in.msg = MSG{top, message, 0, 0, GetTickCount(), POINT{x, y}};
        in.keys = t_keys;
        injectInput(in);
    }
}

bool WinScript::idle() {
    if (next_ < steps_.size()) {
        // One step runs per call, and the thread handles what it caused before the next. next_
        // moves on before the step runs, so if the step enters a nested message loop that goes
        // idle, that loop continues with the following step instead of repeating this one.
        Step& s = steps_[next_++];
        switch (s.kind) {
        case Step::Kind::Keys: {
            std::string error;
            if (!type(s.text, &error)) failures_.push_back("keys \"" + s.text + "\": " + error);
            break;
        }
        case Step::Kind::Tap: tapNow(s.x, s.y); break;
        case Step::Kind::Expect:
            if (FindWindowW(nullptr, s.title.c_str()) == nullptr)
                failures_.push_back("no window titled \"" + str::toUtf8(s.title) + "\"");
            break;
        case Step::Kind::Dump:
            if (s.into != nullptr) *s.into = dumpWindows();
            break;
        case Step::Kind::Check: s.fn(); break;
        }
        return true;
    }
    auto q = myQueue();
    DWORD wait = INFINITE;
    std::u16string modalTitle;
    bool modal = false;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        wait = timerWait(*q);
        if (!q->modal.empty()) {
            modal = true;
            // The title is copied under the lock because the Window may be destroyed once the lock
            // is dropped.
            if (Window* w = find(q->modal.back())) modalTitle = w->text;
        }
    }
    // The script is used up, but a timer is pending: the clock jumps to it instead of waiting.
    // With the next timer due in 250 ms it advances by 250. The quit below is reached when no
    // timer is left.
    if (clock_ != nullptr && wait != INFINITE) {
        clock_->advance(wait);
        return true;
    }
    // The first pass posts the quit and returns true so that the loop comes round to take it;
    // later passes return false. A modal loop still running then is recorded as a failure.
    if (ended_) return false;
    ended_ = true;
    if (modal) failures_.push_back("stuck in modal loop " + str::toUtf8(modalTitle));
    PostQuitMessage(0);
    return true;
}

void WinScript::run(const std::function<void()>& body) {
    auto q = myQueue();
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        // The hook holds a bare this, so it is taken out again below before run returns.
        q->idleHook = [this] { return idle(); };
    }
    body();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    q->idleHook = nullptr;
    // A quit the body did not take is the script's, not the next run's.
    q->quit = false;
}

}  // namespace tvr::win::testing
