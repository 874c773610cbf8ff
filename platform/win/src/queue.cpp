// Per-thread message queues: sent, posted and input messages, timers,
// WM_QUIT, the waits on them and the idleness the tools wait for.
#include "win_internal.h"
#include "ctl_scrollbar.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"
#include "tvr/sim/device_state.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tvr::win::detail {
namespace {

// Wraps the queue's event descriptor so that plat::waitOn can sleep on it next to ordinary
// handles. Closing the descriptor is left to the destructor of Queue.
class QueueWaitable final : public plat::FdWaitable {
public:
    explicit QueueWaitable(int fd) : FdWaitable(fd) {}
    plat::ObjectKind kind() const override { return plat::ObjectKind::Other; }
};

// Keeps the calling thread's queue alive. As a thread_local its destructor runs at thread exit,
// which is where the thread's windows and unanswered sends are cleaned up.
struct ThreadHolder {
    std::shared_ptr<Queue> queue;
    ~ThreadHolder();
};

thread_local ThreadHolder t_holder;

// Both bounds are inclusive, and the pair 0, 0 means no filter rather than WM_NULL alone.
bool inRange(UINT message, UINT first, UINT last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

// A null filter takes everything and a filter of -1 only messages without a window. Any other
// handle takes that window and its descendants. The window lookups need the process mutex held.
bool matchesWindow(HWND filter, HWND window) {
    if (filter == nullptr) return true;
    if (filter == reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1))) return window == nullptr;
    if (window == filter) return true;
    Window* f = find(filter);
    Window* w = find(window);
    return f != nullptr && w != nullptr && isAncestor(f, w);
}

// The signed difference stays right when the tick count wraps. With due = 5 and now = 0xFFFFFFFB
// the difference is 0xFFFFFFF6, that is -10, so the timer is not due yet; a plain now >= due would
// fire it at once.
bool due(const Timer& t, DWORD now) { return static_cast<std::int32_t>(now - t.due) >= 0; }

// Milliseconds until the next timer of the thread is due (INFINITE: none).
DWORD untilNextTimer(const Queue& q) {
    if (q.timers.empty()) return INFINITE;
    const DWORD now = GetTickCount();
    DWORD best = INFINITE;
    for (const Timer& t : q.timers) {
        // Signed for the same wraparound reason as in due(); an overdue timer gives a negative
        // value, which becomes a wait of 0.
        const std::int32_t left = static_cast<std::int32_t>(t.due - now);
        const DWORD ms = left <= 0 ? 0 : static_cast<DWORD>(left);
        best = std::min(best, ms);
    }
    return best;
}

// The window an input is for now (focus, capture, the point), or null
// when it is to be dropped.
HWND resolveTarget(Queue& q, Input& in) {
    // Called when a message is looked for, not when the input arrives, so a focus or capture
    // change made while handling one message already steers the input queued behind it.
    Window* top = find(in.msg.hwnd);
    if (in.kind == wire::InputKind::Mouse) {
        // A capturing window gets the mouse wherever the point is, without the enabled check. If
        // the capture names a window that no longer exists, the hit test below decides instead.
        Window* target = q.capture != nullptr ? find(q.capture) : nullptr;
        if (target == nullptr) {
            if (top == nullptr) return nullptr;
            target = deepestAt(top, in.msg.pt);
            if (!enabledChain(target)) return nullptr;
        }
        return target->handle;
    }
    // Keys go to the focus, else to the active window, else to the window the input was delivered
    // to. Whichever is chosen must be enabled along its whole chain, or the input is dropped.
    Window* target = q.focus != nullptr ? find(q.focus) : nullptr;
    if (target == nullptr && q.active != nullptr) target = find(q.active);
    if (target == nullptr) target = top;
    if (target == nullptr || !enabledChain(target)) return nullptr;
    return target->handle;
}

// Turns a raw mouse input into its final message: scroll bar hit, double-click, key flags and
// client coordinates. The target was resolved under the same lock, so find() still knows it.
void finishMouse(Queue& q, Input& in, HWND target) {
    Window* w = find(target);
    // Scroll bars: a tap on a window's own bar is a non-client one
    // (ctl_scrollbar.cpp), unless a window holds the capture.
    if (q.capture == nullptr && (w->style & (WS_VSCROLL | WS_HSCROLL)) != 0 &&
        (in.msg.message == WM_LBUTTONDOWN || in.msg.message == WM_LBUTTONUP)) {
        if (const int hit = windowScrollBarAt(w, in.msg.pt); hit != 0) {
            in.msg.message = in.msg.message == WM_LBUTTONDOWN ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP;
            in.msg.wParam = static_cast<WPARAM>(hit);
            // Non-client messages carry screen coordinates, so the point is packed unconverted.
            // Returning here also keeps bar taps out of the double-click memory.
            in.msg.lParam = MAKELPARAM(static_cast<WORD>(in.msg.pt.x), static_cast<WORD>(in.msg.pt.y));
            return;
        }
    }
    const POINT o = clientOrigin(w);
    const LONG x = in.msg.pt.x - o.x, y = in.msg.pt.y - o.y;
    if (in.msg.message == WM_LBUTTONDOWN) {
        // A second press counts as a double-click on the same window within 500 ms and 4 pixels on
        // each axis. Presses at 1000 ms on (50,50) and at 1400 ms on (53,48) are 400 ms, 3 and 2
        // pixels apart, so the second one is a double-click if the class has CS_DBLCLKS.
        const bool dbl = (w->cls->wc.style & CS_DBLCLKS) != 0 && q.lastDownWindow == target &&
                         in.msg.time - q.lastDownTime <= 500 && std::abs(in.msg.pt.x - q.lastDownPos.x) <= 4 &&
                         std::abs(in.msg.pt.y - q.lastDownPos.y) <= 4;
        if (dbl) {
            in.msg.message = WM_LBUTTONDBLCLK;
            // Forgetting the window makes a quick third press an ordinary one that starts a new
            // pair.
            q.lastDownWindow = nullptr;
        } else {
            q.lastDownWindow = target;
            q.lastDownTime = in.msg.time;
            q.lastDownPos = in.msg.pt;
        }
    }
    WPARAM keys = 0;
    // Presses and double-clicks have the button down by definition and a release has it up; a move
    // has to ask the key state recorded with the input.
    if (in.msg.message != WM_LBUTTONUP && (in.msg.message != WM_MOUSEMOVE || in.keys.down(VK_LBUTTON))) keys |= MK_LBUTTON;
    if (in.keys.shift()) keys |= MK_SHIFT;
    if (in.keys.ctrl()) keys |= MK_CONTROL;
    in.msg.wParam = keys;
    // Each coordinate keeps its low 16 bits, so points left of or above the client area, possible
    // under capture, survive as signed words: x = -5, y = 10 gives 0x000AFFFB.
    in.msg.lParam = static_cast<LPARAM>(((y & 0xFFFF) << 16) | (x & 0xFFFF));
}

enum class Took { Message, Quit, Nothing };

// Picks the next message in fixed order: posted, input, paint, timer, quit. The caller holds the
// process mutex and has already run the sent messages. Without remove the found message stays
// available, though input that no window can receive is discarded even then.
Took takeOne(Queue& q, MSG* out, HWND filter, UINT first, UINT last, bool remove) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!matchesWindow(filter, it->hwnd) || !inRange(it->message, first, last)) continue;
        *out = *it;
        if (remove) {
            q.lastTime = out->time;
            q.lastPos = out->pt;
            q.posted.erase(it);
        }
        // A WM_QUIT that was posted like any other message ends the loop just as the quit flag
        // does.
        return out->message == WM_QUIT ? Took::Quit : Took::Message;
    }
    for (auto it = q.input.begin(); it != q.input.end();) {
        Input& in = *it;
        const HWND target = resolveTarget(q, in);
        if (target == nullptr) {
            // Dropped input is acknowledged too; otherwise its sequence number would stay
            // outstanding with nothing left in the queue to mark it.
            if (in.marksTaken) markInputTaken(in.seq);
            it = q.input.erase(it);
            continue;
        }
        if (!matchesWindow(filter, target) || !inRange(in.msg.message, first, last)) {
            ++it;
            continue;
        }
        if (!remove) {
            *out = in.msg;
            out->hwnd = target;
            return Took::Message;
        }
        // Only on removal, because finishMouse records the press. Done for a mere look, the same
        // press would later be compared with itself and come out as a double-click.
        if (in.kind == wire::InputKind::Mouse) finishMouse(q, in, target);
        in.msg.hwnd = target;
        *out = in.msg;
        // The thread's key state moves along with the messages it takes, not with the hardware.
        // TranslateMessage therefore sees Shift as it was at the key press, even if its release is
        // already queued.
        q.keys = in.keys;
        q.lastTime = in.msg.time;
        q.lastPos = in.msg.pt;
        q.lastRun = in.run;
        q.lastRunEnd = in.runEnd;
        // The acknowledgement means that the input has left the queue, not that a window procedure
        // has finished with it.
        if (in.marksTaken) markInputTaken(in.seq);
        q.input.erase(it);
        return Took::Message;
    }
    // Paint messages are not stored; one is made up from the windows' state when nothing posted or
    // typed matches the filter.
    if (inRange(WM_PAINT, first, last)) {
        if (const HWND paint = nextPaint(q, filter)) {
            *out = MSG{paint, WM_PAINT, 0, 0, GetTickCount(), q.lastPos};
            if (remove) find(paint)->paintTaken = true;
            return Took::Message;
        }
    }
    publishFinished(q);
    // Timer messages are also made on demand. The first due timer in list order wins, not the one
    // longest overdue.
    if (inRange(WM_TIMER, first, last) && !q.timers.empty()) {
        const DWORD now = GetTickCount();
        for (Timer& t : q.timers) {
            if (!due(t, now) || !matchesWindow(filter, t.window)) continue;
            *out = MSG{t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), now, q.lastPos};
            if (remove) {
                // Counting from now folds missed periods into one message. A 100 ms timer due at
                // 1000 but taken at 1350 is next due at 1450, with no burst for the periods in
                // between.
                t.due = now + t.elapse;
                q.lastTime = now;
            }
            return Took::Message;
        }
    }
    // Quit is a flag looked at last, so matching messages still waiting come out before it. The
    // range filter applies to it, the window filter does not.
    if (q.quit && inRange(WM_QUIT, first, last)) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), q.lastPos};
        if (remove) q.quit = false;
        return Took::Quit;
    }
    return Took::Nothing;
}

// A timer that is not yet due leaves the queue empty; one already due does not. The caller holds
// the process mutex.
bool queueEmpty(const Queue& q) {
    if (!q.sent.empty() || !q.posted.empty() || !q.input.empty() || q.quit) return false;
    return untilNextTimer(q) != 0;
}

// Sleeps on the thread's queue for at most ms (device clock), the lock dropped.
void sleepOnQueue(std::unique_lock<std::mutex>& lock, Queue& q, DWORD ms) {
    // Callers drain the event before they look at the queue and come here with the lock still
    // held. A wake sent after the unlock leaves the descriptor readable, so the wait returns at
    // once. The function does not tell why it returned; callers loop and look again.
    if (q.idleHook && queueEmpty(q)) {
        // A test's script feeds the thread here instead of its waiting.
        auto hook = q.idleHook;
        lock.unlock();
        const bool fed = hook();
        lock.lock();
        if (fed) return;
    }
    // Asked again because the lock was dropped for the hook. The queue can be non-empty here when
    // the caller's filter passed over what is in it; the thread then sleeps without being reported
    // idle.
    const bool idle = queueEmpty(q);
    if (idle) setIdle(q, true);
    auto waitable = q.waitable;
    lock.unlock();
    const std::shared_ptr<plat::Waitable> objects[] = {waitable};
    plat::waitOn(objects, false, ms);
    lock.lock();
    if (idle) setIdle(q, false);
}

}  // namespace

// Has to run on the thread that will own the queue, since the id is taken from the caller.
// EFD_NONBLOCK lets drain() return when no wake is pending.
Queue::Queue() {
    tid = GetCurrentThreadId();
    eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    waitable = std::make_shared<QueueWaitable>(eventFd);
}

Queue::~Queue() {
    if (eventFd >= 0) ::close(eventFd);
}

// Wakes add up in the event's counter, so several before the next drain cost the sleeper one pass.
// A write refused because the counter is full loses nothing: the descriptor is readable already.
void Queue::wake() const {
    const std::uint64_t one = 1;
    (void)!::write(eventFd, &one, sizeof one);
}

// One read resets the whole counter. Call it before examining the queue; draining afterwards could
// swallow the wake of a message that arrived in between, and the thread would sleep on it.
void Queue::drain() const {
    std::uint64_t v;
    (void)!::read(eventFd, &v, sizeof v);
}

namespace {

// Tears the thread down in two stages: shared state under the process mutex, then the service and
// reply callbacks with it released, so that those calls do not run inside the lock.
ThreadHolder::~ThreadHolder() {
    if (!queue) return;
    Process& p = process();
    std::vector<HWND> gone;
    {
        std::lock_guard lock(p.mutex);
        // Windows and senders can hold the queue longer than this thread does, so the flag tells
        // them that nobody will serve it any more.
        queue->dead = true;
        for (auto it = p.windows.begin(); it != p.windows.end();) {
            if (it->second->tid != queue->tid) {
                ++it;
                continue;
            }
            Window* w = it->second.get();
            if (!w->child()) {
                gone.push_back(w->handle);
                std::erase(p.topLevels, w->handle);
            }
            // The class's window count is lowered while w is still valid; the erase below may
            // destroy it.
            --w->cls->windows;
            it = p.windows.erase(it);
        }
        // Windows of other threads may list children that were just erased. This runs after the
        // loop, when a failed find() identifies exactly the stale handles.
        for (auto& [v, w] : p.windows) std::erase_if(w->children, [&](HWND c) { return find(c) == nullptr; });
        // Senders sleep without a time limit in sendLocal, so each has to be marked done and woken
        // here or it would hang for good.
        for (auto& s : queue->sent) {
            s->done = true;
            s->error = ERROR_INVALID_WINDOW_HANDLE;
            if (s->sender) s->sender->wake();
        }
        p.queues.erase(queue->tid);
        // A tid of 0 marks a slot as free for setIdle to claim. It is cleared last, so that a new
        // owner's idle value is not overwritten by this thread.
        if (queue->idleSlot != nullptr) {
            queue->idleSlot->idle.store(0);
            queue->idleSlot->tid.store(0);
        }
    }
    // At the process's exit the service sees it go anyway.
    if (queue->tid != GetCurrentProcessId())
        for (HWND w : gone) remote::windowGone(w);
    std::vector<std::function<void(LRESULT, DWORD)>> replies;
    for (auto& s : queue->sent)
        if (s->reply) replies.push_back(s->reply);
    for (auto& r : replies) r(0, ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace

// Creates the queue on a thread's first call and registers it in the process. That first call
// takes the process mutex, which is not recursive, so do not make it with the lock held; later
// calls only read the thread-local holder.
std::shared_ptr<Queue> myQueue() {
    if (t_holder.queue) return t_holder.queue;
    auto q = std::make_shared<Queue>();
    remote::ensureRegistered();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    p.queues[q->tid] = q;
    t_holder.queue = q;
    return q;
}

// The map holds weak references, so a queue that has gone gives null just as an unknown thread
// does. The caller holds the process mutex.
std::shared_ptr<Queue> queueOf(DWORD tid) {
    const auto it = process().queues.find(tid);
    return it == process().queues.end() ? nullptr : it->second.lock();
}

// Publishes whether the thread is idle in a slot of the shared page, claiming one on first use and
// again whenever the page changes. If every slot is taken the thread goes unreported until the
// next page change.
void setIdle(Queue& q, bool idle) {
    // The slot is taken in the page of the device root the process is on
    // now (a test process moves from root to root).
    wire::IdlePage* page = remote::idlePage();
    if (page != q.idlePage) {
        if (q.idleSlot != nullptr && q.idlePage != nullptr) q.idleSlot->tid.store(0);
        q.idleSlot = nullptr;
        q.idlePage = page;
        if (page != nullptr)
            for (wire::IdleSlot& s : page->slot) {
                // Reset for each slot, because a failed exchange overwrites it with the id found
                // there. The exchange settles the race when two threads see the same free slot.
                std::uint32_t expected = 0;
                if (s.tid.load() == 0 && s.tid.compare_exchange_strong(expected, q.tid)) {
                    q.idleSlot = &s;
                    break;
                }
            }
    }
    if (q.idleSlot == nullptr) return;
    q.idleSlot->idle.store(idle ? 1 : 0);
    if (idle) {
        // The round count lets successive idle periods be told apart even when the flag reads 1
        // both times. The futex wake goes to all waiters and is not the private kind, so it also
        // reaches other processes sharing the page.
        q.idleSlot->rounds.fetch_add(1);
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&q.idleSlot->idle), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
}

void markInputTaken(std::uint32_t seq) {
    wire::IdlePage* page = remote::idlePage();
    if (page == nullptr) return;
    std::uint32_t now = page->inputTaken.load();
    // Threads may acknowledge out of order. A failed exchange reloads the current value, and the
    // loop stops as soon as seqReached says that seq is covered.
    while (!wire::seqReached(now, seq) && !page->inputTaken.compare_exchange_weak(now, seq)) {
    }
}

// Runs everything in the sent queue and returns how many entries it took, failed ones included.
// The lock is held on entry and on return but dropped around each callback, which may send
// messages and re-enter this function. Hence each entry is popped before it runs and the queue is
// read afresh every time.
int runSent(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Queue>& q) {
    int ran = 0;
    while (!q->sent.empty()) {
        auto s = q->sent.front();
        q->sent.pop_front();
        ++ran;
        if (s->action) {
            lock.unlock();
            s->action();
            lock.lock();
            continue;
        }
        // The window may have been destroyed since the send, so it is looked up again. Its
        // procedure is copied under the lock, as w may not outlive the unlock.
        Window* w = find(s->window);
        WNDPROC proc = w != nullptr && w->tid == q->tid ? w->proc : nullptr;
        if (proc == nullptr) s->error = ERROR_INVALID_WINDOW_HANDLE;
        if (proc != nullptr) {
            lock.unlock();
            // A count rather than a flag, because a procedure that itself sends can run further
            // sent messages inside this one.
            ++q->inSend;
            const LRESULT r = proc(s->window, s->message, s->wParam, s->lParam);
            --q->inSend;
            lock.lock();
            s->result = r;
        }
        // Set under the lock and before the wake: the sender rechecks done under the same lock and
        // sleeps again if it is still false.
        s->done = true;
        if (s->sender) s->sender->wake();
        if (s->reply) {
            // The callback runs without the lock, so it may call back into the queue functions.
            auto reply = std::move(s->reply);
            lock.unlock();
            reply(s->result, s->error);
            lock.lock();
        }
    }
    return ran;
}

void injectInput(Input in) {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    // Input made within the process has no sequence number from the service, so taking it must not
    // acknowledge one.
    in.marksTaken = false;
    q->input.push_back(std::move(in));
    q->wake();
}

DWORD timerWait(const Queue& q) { return untilNextTimer(q); }

// Needs the process mutex held. Posting to the front is for characters that have to follow their
// key press directly.
void postToQueue(const std::shared_ptr<Queue>& q, const MSG& m, bool front) {
    if (front) q->posted.push_front(m);
    else q->posted.push_back(m);
    q->wake();
}

// Clears what is queued for a window, with the process mutex held, and fails its waiting senders
// so that they do not sleep on.
void dropMessagesOf(Queue& q, HWND window) {
    std::erase_if(q.posted, [&](const MSG& m) { return m.hwnd == window; });
    std::erase_if(q.timers, [&](const Timer& t) { return t.window == window; });
    for (auto it = q.sent.begin(); it != q.sent.end();) {
        // Actions stay even when they name this window; they run without a window lookup.
        if ((*it)->window != window || (*it)->action) {
            ++it;
            continue;
        }
        auto s = *it;
        s->done = true;
        s->error = ERROR_INVALID_WINDOW_HANDLE;
        if (s->sender) s->sender->wake();
        if (s->reply) s->reply(0, ERROR_INVALID_WINDOW_HANDLE);
        it = q.sent.erase(it);
    }
    // Acknowledged before they are erased, since takeOne will not see these inputs again. The
    // match is on the window the input was delivered to, not on the one it would resolve to.
    for (Input& in : q.input)
        if (in.msg.hwnd == window && in.marksTaken) markInputTaken(in.seq);
    std::erase_if(q.input, [&](const Input& in) { return in.msg.hwnd == window; });
}

// Runs the action at once on the window's own thread; otherwise it queues it and returns without
// waiting. An unknown window drops the action silently. A queued action still runs if the window
// is destroyed meanwhile, so it must check for that itself.
void runOnThreadOf(HWND window, std::function<void()> action) {
    Process& p = process();
    std::unique_lock lock(p.mutex);
    Window* w = find(window);
    if (w == nullptr) return;
    if (w->tid == GetCurrentThreadId()) {
        lock.unlock();
        action();
        return;
    }
    auto s = std::make_shared<Sent>();
    s->window = window;
    s->action = std::move(action);
    w->queue->sent.push_back(s);
    w->queue->wake();
}

// Turns a record from the service into queue entries. Every path either acknowledges the sequence
// number here or leaves an entry that does so when it is taken.
void deliverInput(const wire::InputRecord& r, const std::u32string& characters) {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    Window* w = find(r.hwnd);
    if (w == nullptr || w->queue->dead) {
        markInputTaken(r.seq);
        return;
    }
    auto q = w->queue;
    const HWND top = w->handle;
    switch (static_cast<wire::InputKind>(r.kind)) {
    case wire::InputKind::Activate:
    case wire::InputKind::Deactivate: {
        // Activation changes are queued as sent actions, so they run on the window's thread and
        // before posted messages and input are looked at. They are acknowledged on queueing, not
        // after running.
        auto s = std::make_shared<Sent>();
        s->window = top;
        const HWND other = handleOf(r.other);
        const WORD how = static_cast<WORD>(r.wParam);
        if (static_cast<wire::InputKind>(r.kind) == wire::InputKind::Activate)
            s->action = [top, other, how] { activateLocal(top, how, other); };
        else
            s->action = [top, other] { deactivateLocal(top, other); };
        q->sent.push_back(s);
        markInputTaken(r.seq);
        break;
    }
    case wire::InputKind::Key:
    case wire::InputKind::Mouse: {
        Input in;
        in.kind = static_cast<wire::InputKind>(r.kind);
        in.msg = MSG{top, r.message, r.wParam, static_cast<LPARAM>(r.lParam), r.time, POINT{r.x, r.y}};
        in.seq = r.seq;
        // The key state recorded with the event travels with it, so that taking it later restores
        // the state of that moment.
        std::memcpy(in.keys.keys, r.keys, sizeof r.keys);
        std::memcpy(in.keys.toggles, r.toggles, sizeof r.toggles);
        in.marksTaken = true;
        q->input.push_back(in);
        break;
    }
    case wire::InputKind::Chars: {
        if (characters.empty()) {
            markInputTaken(r.seq);
            break;
        }
        // Ties the characters of one text together. For "abc" three WM_CHAR inputs share this run
        // and the sequence number, but only the one for c has runEnd and marksTaken, so the text
        // counts as taken once its last character leaves the queue.
        const std::uint32_t run = p.nextRun++;
        for (std::size_t i = 0; i < characters.size(); ++i) {
            Input in;
            in.kind = wire::InputKind::Chars;
            in.msg = MSG{top, WM_CHAR, characters[i], 1, r.time, POINT{r.x, r.y}};
            in.seq = r.seq;
            std::memcpy(in.keys.keys, r.keys, sizeof r.keys);
            std::memcpy(in.keys.toggles, r.toggles, sizeof r.toggles);
            in.run = run;
            in.runEnd = i + 1 == characters.size();
            in.marksTaken = in.runEnd;
            q->input.push_back(in);
        }
        break;
    }
    default: markInputTaken(r.seq); return;
    }
    q->wake();
}

// Tells whether a message carries plain values, so that it can cross to another process where a
// pointer would mean nothing. Unlisted system messages are refused; from WM_USER to 0xFFFF the
// parameters cannot be judged, and keeping pointers out of them is up to the caller.
bool valueMessage(UINT message, WPARAM, LPARAM lParam) {
    if (message >= WM_USER) return message <= 0xFFFF;
    switch (message) {
    case WM_NULL: case WM_DESTROY: case WM_MOVE: case WM_SIZE: case WM_ACTIVATE: case WM_SETFOCUS:
    case WM_KILLFOCUS: case WM_ENABLE: case WM_GETTEXTLENGTH: case WM_PAINT: case WM_CLOSE: case WM_QUIT:
    case WM_SHOWWINDOW: case WM_CANCELMODE: case WM_SETFONT: case WM_GETFONT: case WM_KEYDOWN: case WM_KEYUP:
    case WM_CHAR: case WM_DEADCHAR: case WM_SYSKEYDOWN: case WM_SYSKEYUP: case WM_SYSCHAR: case WM_COMMAND:
    case WM_SYSCOMMAND: case WM_HSCROLL: case WM_VSCROLL: case WM_MOUSEMOVE: case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: case WM_CAPTURECHANGED: case WM_HOTKEY:
        return true;
    case WM_TIMER: return lParam == 0;  // a TIMERPROC is a pointer
    default: return false;
    }
}

}  // namespace tvr::win::detail

using namespace tvr::win::detail;
namespace remote = tvr::win::detail::remote;

namespace {

// Queues the message for the target's thread and sleeps until it is answered. Meanwhile it serves
// messages sent to this thread; without that, two threads sending to each other would both block
// forever. The target pointer is good only until the lock is first dropped, which is why its queue
// is copied.
LRESULT sendLocal(const std::shared_ptr<Queue>& me, std::unique_lock<std::mutex>& lock, Window* target, HWND window,
                  UINT message, WPARAM wParam, LPARAM lParam) {
    auto s = std::make_shared<Sent>();
    s->window = window;
    s->message = message;
    s->wParam = wParam;
    s->lParam = lParam;
    s->sender = me;
    auto q = target->queue;
    if (q->dead) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    q->sent.push_back(s);
    q->wake();
    while (!s->done) {
        me->drain();
        // Running a sent message drops the lock, during which the answer may have arrived, so the
        // loop starts over instead of sleeping.
        if (runSent(lock, me) != 0 || s->done) continue;
        auto waitable = me->waitable;
        lock.unlock();
        const std::shared_ptr<tvr::plat::Waitable> objects[] = {waitable};
        // No time limit is needed: whoever completes or discards the message sets done and then
        // wakes this queue.
        tvr::plat::waitOn(objects, false, INFINITE);
        lock.lock();
    }
    if (s->error != 0) SetLastError(s->error);
    return s->result;
}

// Calls each for the listed windows, with no lock held because the callback takes it itself.
// Failures on single windows are not reported; the result is TRUE regardless.
template <typename Each>
BOOL broadcast(Each&& each) {
    for (const auto& info : remote::list(nullptr)) each(handleOf(info.hwnd));
    return TRUE;
}

}  // namespace

// Takes one of three routes: a direct call for a window of this thread, sendLocal for another
// thread of the process, and the remote channel for another process.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == HWND_BROADCAST) {
        if (!valueMessage(message, wParam, lParam)) return fail(ERROR_INVALID_PARAMETER);
        broadcast([&](HWND w) { SendMessageW(w, message, wParam, lParam); });
        return 0;
    }
    Process& p = process();
    std::unique_lock lock(p.mutex);
    Window* w = find(window);
    if (w != nullptr) {
        if (w->tid == GetCurrentThreadId()) {
            // The procedure is copied and the lock released first, as the procedure will usually
            // call functions that take the lock again.
            WNDPROC proc = w->proc;
            lock.unlock();
            return proc(window, message, wParam, lParam);
        }
        // myQueue() may need the mutex to create the queue, so the lock is dropped around it. The
        // window can vanish in that gap, hence the second lookup.
        lock.unlock();
        auto me = myQueue();
        lock.lock();
        w = find(window);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE);
        return sendLocal(me, lock, w, window, message, wParam, lParam);
    }
    lock.unlock();
    const std::uintptr_t v = value(window);
    if (v == 0 || remote::ownsHandle(v) || (v & 3) != 0) return fail(ERROR_INVALID_WINDOW_HANDLE);
    const remote::Owner o = remote::ownerOf(v);
    if (o.pid == 0) return fail(ERROR_INVALID_WINDOW_HANDLE);
    if (!valueMessage(message, wParam, lParam)) return fail(ERROR_INVALID_PARAMETER);
    return remote::send(o, v, message, wParam, lParam);
}

namespace {

// A message of values posted to a window of another process (a posted one or
// a notification): the handle checked, then the message, then the owner.
BOOL postRemote(HWND window, tvr::win::wire::ChannelOp op, UINT message, WPARAM wParam, LPARAM lParam) {
    const std::uintptr_t v = value(window);
    if (v == 0 || remote::ownsHandle(v) || (v & 3) != 0) return fail(ERROR_INVALID_WINDOW_HANDLE);
    if (!valueMessage(message, wParam, lParam)) return fail(ERROR_INVALID_PARAMETER);
    const remote::Owner o = remote::ownerOf(v);
    if (o.pid == 0) return fail(ERROR_INVALID_WINDOW_HANDLE);
    return remote::post(o, op, v, message, wParam, lParam) ? TRUE : FALSE;
}

}  // namespace

BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == HWND_BROADCAST) {
        if (!valueMessage(message, wParam, lParam)) return fail(ERROR_INVALID_PARAMETER);
        return broadcast([&](HWND w) { SendNotifyMessageW(w, message, wParam, lParam); });
    }
    Process& p = process();
    std::unique_lock lock(p.mutex);
    if (Window* w = find(window)) {
        if (w->tid == GetCurrentThreadId()) {
            WNDPROC proc = w->proc;
            lock.unlock();
            proc(window, message, wParam, lParam);
            return TRUE;
        }
        // With neither sender nor reply set, nobody waits and the procedure's result is discarded.
        // A pointer in lParam therefore has to stay valid after this call returns.
        auto s = std::make_shared<Sent>();
        s->window = window;
        s->message = message;
        s->wParam = wParam;
        s->lParam = lParam;
        w->queue->sent.push_back(s);
        w->queue->wake();
        return TRUE;
    }
    lock.unlock();
    return postRemote(window, tvr::win::wire::ChannelOp::SendNotify, message, wParam, lParam);
}

// Within the process parameters are posted unchecked, since pointers mean the same to all its
// threads. Broadcasts and windows elsewhere accept only messages of plain values.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == nullptr) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
    if (window == HWND_BROADCAST) {
        if (!valueMessage(message, wParam, lParam)) return fail(ERROR_INVALID_PARAMETER);
        return broadcast([&](HWND w) { PostMessageW(w, message, wParam, lParam); });
    }
    Process& p = process();
    {
        std::lock_guard lock(p.mutex);
        if (Window* w = find(window)) {
            if (w->queue->dead) return fail(ERROR_INVALID_WINDOW_HANDLE);
            postToQueue(w->queue, MSG{window, message, wParam, lParam, GetTickCount(), w->queue->lastPos});
            return TRUE;
        }
    }
    return postRemote(window, tvr::win::wire::ChannelOp::Post, message, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    // Makes sure that a thread posting to itself has a queue to be found below. Another thread of
    // this process without a queue ends in ERROR_INVALID_THREAD_ID.
    if (threadId == GetCurrentThreadId()) myQueue();
    Process& p = process();
    {
        std::lock_guard lock(p.mutex);
        if (auto q = queueOf(threadId); q && !q->dead) {
            postToQueue(q, MSG{nullptr, message, wParam, lParam, GetTickCount(), q->lastPos});
            return TRUE;
        }
    }
    if (const auto owner = remote::threadOwner(threadId); owner && owner->first != GetCurrentProcessId()) {
        if (!valueMessage(message, wParam, lParam)) return fail(ERROR_INVALID_PARAMETER);
        remote::Owner o;
        o.pid = owner->first;
        o.channel = owner->second;
        if (remote::post(o, tvr::win::wire::ChannelOp::PostThread, threadId, message, wParam, lParam)) return TRUE;
    }
    return fail(ERROR_INVALID_THREAD_ID);
}

// Only sets the flag that takeOne reads last. A second call before the quit is taken replaces the
// exit code.
void PostQuitMessage(int exitCode) {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    q->quit = true;
    q->quitCode = exitCode;
    q->wake();
}

// Returns -1 on an error, FALSE on quit and TRUE otherwise, so a loop that merely tests for
// non-zero keeps running on errors.
BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last) {
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto q = myQueue();
    Process& p = process();
    std::unique_lock lock(p.mutex);
    if (window != nullptr && window != reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)) && find(window) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    for (;;) {
        q->drain();
        runSent(lock, q);
        switch (takeOne(*q, message, window, first, last, true)) {
        case Took::Message: return TRUE;
        case Took::Quit: return FALSE;
        case Took::Nothing: break;
        }
        if (!q->sent.empty()) continue;
        // Timers wake nobody by themselves. The sleep is cut to the next due time, and the
        // following pass turns the due timer into WM_TIMER; without timers it is unlimited.
        sleepOnQueue(lock, *q, untilNextTimer(*q));
    }
}

// Never sleeps, but runs pending sent messages first, so even a look without removal can enter
// window procedures. A quit is returned as TRUE like any other message.
BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
    if (message == nullptr) return fail(ERROR_INVALID_PARAMETER);
    auto q = myQueue();
    Process& p = process();
    std::unique_lock lock(p.mutex);
    q->drain();
    runSent(lock, q);
    return takeOne(*q, message, window, first, last, (remove & PM_REMOVE) != 0) == Took::Nothing ? FALSE : TRUE;
}

// Waits until there is something to fetch and leaves it in place. Messages already there end the
// wait at once; sent ones are served without ending it.
BOOL WaitMessage() {
    auto q = myQueue();
    Process& p = process();
    std::unique_lock lock(p.mutex);
    for (;;) {
        q->drain();
        runSent(lock, q);
        if (!q->posted.empty() || !q->input.empty() || q->quit || untilNextTimer(*q) == 0 || nextPaint(*q, nullptr) != nullptr)
            return TRUE;
        if (!q->sent.empty()) continue;
        sleepOnQueue(lock, *q, untilNextTimer(*q));
    }
}

LRESULT DispatchMessageW(const MSG* message) {
    if (message == nullptr) return 0;
    // Handled before the check for a null window, because thread timers with a procedure have no
    // window.
    if (message->message == WM_TIMER && message->lParam != 0) {
        // A timer with a procedure: it is called here, on the owner thread.
        reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
        return 0;
    }
    if (message->hwnd == nullptr) return 0;
    WNDPROC proc = nullptr;
    {
        Process& p = process();
        std::lock_guard lock(p.mutex);
        Window* w = find(message->hwnd);
        // Refused on any thread but the window's own, which keeps a window's procedure on a single
        // thread.
        if (w == nullptr || w->tid != GetCurrentThreadId()) return fail(ERROR_INVALID_WINDOW_HANDLE);
        proc = w->proc;
    }
    if (message->message != WM_PAINT) return proc(message->hwnd, message->message, message->wParam, message->lParam);
    // Read before the procedure runs, since painting in there may change it; paintDispatched gets
    // the earlier value.
    const int before = paintsOf(message->hwnd);
    const LRESULT r = proc(message->hwnd, message->message, message->wParam, message->lParam);
    paintDispatched(message->hwnd, before);
    return r;
}

BOOL TranslateMessage(const MSG* message) {
    if (message == nullptr || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) return FALSE;
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    const tvr::win::KeyboardState& k = q->keys;
    const auto c = tvr::win::characterOfKey(static_cast<UINT>(message->wParam), k.shift(), k.ctrl(), k.alt(), k.capsLock());
    if (!c) return FALSE;
    const UINT kind = message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    // Goes to the front, so the character comes out before older posted messages and right after
    // its key press. It takes over the key's time and position.
    postToQueue(q, MSG{message->hwnd, kind, *c, message->lParam, message->time, message->pt}, true);
    return TRUE;
}

BOOL InSendMessage() {
    auto q = myQueue();
    // Read without the lock because only the owning thread changes this counter.
    return q->inSend > 0 ? TRUE : FALSE;
}

DWORD GetMessagePos() {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    // Packs y above x in 16 bits each: (300, 20) becomes 0x0014012C. A message that was only
    // peeked at does not change the position.
    return static_cast<DWORD>((q->lastPos.y & 0xFFFF) << 16 | (q->lastPos.x & 0xFFFF));
}

LONG GetMessageTime() {
    auto q = myQueue();
    Process& p = process();
    std::lock_guard lock(p.mutex);
    return static_cast<LONG>(q->lastTime);
}

// Waits for handles and for the queue together. A handle gives its index and the queue gives
// count, so with two handles the results are 0, 1 and 2 above WAIT_OBJECT_0. Sent messages are
// served whatever the mask says.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
    if (count != 0 && handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<tvr::plat::Waitable>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto object = tvr::plat::lookupHandle(handles[i]);
        tvr::plat::Waitable* waitable = object ? object->asWaitable() : nullptr;
        if (waitable == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Shares ownership with the looked-up object while pointing at its waitable side, so the
        // object stays alive for the whole wait.
        objects.push_back(std::shared_ptr<tvr::plat::Waitable>(object, waitable));
    }
    auto q = myQueue();
    Process& p = process();
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD left = milliseconds;
        if (milliseconds != INFINITE) {
            // Recomputed on each pass, so wakes for sent messages do not stretch the time limit:
            // of 1000 ms, 700 are left after a wake at 300. The unsigned difference survives a
            // tick wrap.
            const DWORD spent = GetTickCount() - start;
            left = spent >= milliseconds ? 0 : milliseconds - spent;
        }
        {
            std::unique_lock lock(p.mutex);
            q->drain();
            runSent(lock, q);
            const bool ready = ((wakeMask & QS_POSTMESSAGE) != 0 && !q->posted.empty()) ||
                               ((wakeMask & QS_INPUT) != 0 && !q->input.empty()) ||
                               ((wakeMask & QS_POSTMESSAGE) != 0 && q->quit) ||
                               ((wakeMask & QS_TIMER) != 0 && untilNextTimer(*q) == 0) ||
                               ((wakeMask & QS_PAINT) != 0 && nextPaint(*q, nullptr) != nullptr);
            if (ready) return WAIT_OBJECT_0 + count;
            // The wait may thus time out before the caller's limit. With a limit of 1000 ms and a
            // timer due in 200, waitOn gives up at 200, the loop goes round and the due timer
            // reports the queue.
            if ((wakeMask & QS_TIMER) != 0) left = std::min(left, untilNextTimer(*q));
            if (queueEmpty(*q)) setIdle(*q, true);
        }
        tvr::plat::WaitOutcome out;
        if (waitAll && count != 0) {
            // All of the handles: the queue only serves sent messages before.
            out = tvr::plat::waitOn(objects, true, left);
        } else {
            // Appended last, so that its index equals count and cannot be mistaken for a handle.
            // It is removed again to keep the list to the caller's handles.
            objects.push_back(q->waitable);
            out = tvr::plat::waitOn(objects, false, left);
            objects.pop_back();
        }
        {
            std::lock_guard lock(p.mutex);
            setIdle(*q, false);
        }
        using Kind = tvr::plat::WaitOutcome::Kind;
        switch (out.kind) {
        case Kind::Object:
            if (out.index < count) return WAIT_OBJECT_0 + static_cast<DWORD>(out.index);
            break;  // the queue: look at it again
        case Kind::Abandoned: return WAIT_ABANDONED_0 + static_cast<DWORD>(out.index);
        case Kind::Timeout:
            if (milliseconds != INFINITE && GetTickCount() - start >= milliseconds) {
                std::unique_lock lock(p.mutex);
                // A timer that falls due just as the limit expires is reported in preference to
                // the timeout.
                if ((wakeMask & QS_TIMER) != 0 && untilNextTimer(*q) == 0) return WAIT_OBJECT_0 + count;
                return WAIT_TIMEOUT;
            }
            break;
        case Kind::Failed: return WAIT_FAILED;
        }
    }
}

// Arms a timer, or restarts the one with the same window and id. It may be called from another
// thread; the timer belongs to the window's queue.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
    if (const DWORD e = tvr::sim::faultFor("SetTimer")) return fail(e);
    elapse = std::max<UINT>(elapse, 10);
    std::shared_ptr<Queue> q;
    Process& p = process();
    // Fetched before the lock is taken, since myQueue() may lock the same mutex.
    if (window == nullptr) q = myQueue();
    std::lock_guard lock(p.mutex);
    if (window != nullptr) {
        Window* w = find(window);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE);
        q = w->queue;
    } else {
        // Without a window the caller's id is ignored and a new number issued, which has to be
        // used to kill the timer.
        id = q->nextThreadTimer++;
    }
    const DWORD due = GetTickCount() + elapse;
    for (Timer& t : q->timers) {
        if (t.window == window && t.id == id) {
            t.elapse = elapse;
            t.proc = procedure;
            t.due = due;
            // Makes a sleeping owner wake and work out its waiting time anew.
            q->wake();
            return id == 0 ? 1 : id;
        }
    }
    q->timers.push_back(Timer{window, id, elapse, procedure, due});
    q->wake();
    // Zero would read as failure, so a timer with id 0 reports 1.
    return id == 0 ? 1 : id;
}

// No timer message can be left over after this, because WM_TIMER is made from the list at the
// moment it is taken.
BOOL KillTimer(HWND window, UINT_PTR id) {
    std::shared_ptr<Queue> q;
    Process& p = process();
    if (window == nullptr) q = myQueue();
    std::lock_guard lock(p.mutex);
    if (window != nullptr) {
        Window* w = find(window);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE);
        q = w->queue;
    }
    const auto before = q->timers.size();
    std::erase_if(q->timers, [&](const Timer& t) { return t.window == window && t.id == id; });
    if (q->timers.size() == before) return fail(ERROR_TIMER_NOT_FOUND);
    return TRUE;
}

namespace tvr::win {

int dispatchSentMessages() {
    auto q = myQueue();
    Process& p = process();
    std::unique_lock lock(p.mutex);
    q->drain();
    return runSent(lock, q);
}

// Waits for one handle while still serving messages sent to this thread. The QS_SENDMESSAGE mask
// matches none of the readiness tests, so posted messages and input stay queued.
DWORD waitDispatchingSent(HANDLE handle, DWORD ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD left = ms;
        if (ms != INFINITE) {
            const DWORD spent = GetTickCount() - start;
            // When time is up the handle gets one last look without waiting, so a signal that came
            // just before the limit still counts.
            if (spent >= ms) return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
            left = ms - spent;
        }
        const DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT || r == WAIT_FAILED) return r;
    }
}

}  // namespace tvr::win
