#include "tvr_Timer.h"

#include "CRegistry.h"
#include "TVREventLog.h"
#include "tvr_LinkList.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

struct tvr_Timer::Access {
    static Callback callback(const tvr_Timer& t) { return t.callback_; }
    static void* argument(const tvr_Timer& t) { return t.argument_; }
    static void setDue(tvr_Timer& t, ULONG due) { t.due_ = due; }
};

namespace {

// CE's "above normal" (2 on its 0..7 scale) on the 0..255 scale.
constexpr int kTimerThreadPriority = 250;

[[noreturn]] void fail(DWORD code, const char* text, DWORD systemError) {
    TVRLogString(TVRTIMER_LOG_CODE, "%s", text);
    const std::uintptr_t parameter = systemError;
    RaiseException(code, EXCEPTION_NONCONTINUABLE, 1, &parameter);
}

// Earlier-or-equal on the wrapping tick.
bool reached(DWORD due, DWORD now) { return static_cast<LONG>(now - due) >= 0; }

struct Queued {
    tvr_Timer timer;
    std::uint64_t serial;  // tells copies of one id apart across a callback
};

// The process-wide state. Trivially destructible parts stay readable after
// the owner below has stopped the thread at process end.
struct State {
    HANDLE event = nullptr;
    tvr_LinkList<Queued*>* list = nullptr;
    std::uint64_t serial = 0;
    ULONG currentId = 0;             // the copy due first
    DWORD waitTime = INFINITE;       // the thread's next wait
    DWORD currentDue = INFINITE;     // its due tick
    bool hasCurrent = false;
    bool stopping = false;
    bool signalled = false;          // the event is set and not yet reset
    tvr::plat::Thread* thread = nullptr;
};

State g;
std::atomic<LONG> g_idBase{0};
std::atomic<bool> g_created{false};
std::atomic<bool> g_ended{false};

// The lock of the queue and the statics: a process-local mutex, so that a
// start or a cancel costs no system call when the thread need not wake.
std::mutex g_lock;

void lock(const char* where) {
    try {
        g_lock.lock();
    } catch (const std::system_error& e) {
        fail(TVRTIMER_E_WAIT, where, static_cast<DWORD>(e.code().value()));
    }
}

void unlock(const char*) { g_lock.unlock(); }

// Wakes the thread to work out its wait again; the caller holds the lock.
void wake() {
    if (g.signalled) return;  // not yet taken by the thread
    SetEvent(g.event);
    g.signalled = true;
}

// Stops and joins the thread at process end and frees what is queued.
struct Owner {
    ~Owner() {
        if (g.thread == nullptr) return;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g.stopping = true;
            g_ended = true;
            SetEvent(g.event);
        }
        g.thread->join();
        delete g.thread;
        g.thread = nullptr;
        while (g.list->getCount() > 0) {
            g.list->reset();
            delete g.list->currentElement();
            g.list->remove();
        }
        delete g.list;
        g.list = nullptr;
        tvr_Timer::cleanup();
    }
};

// The first construction in the process: lock, event, thread.
void createService() {
    static std::mutex once;
    std::lock_guard<std::mutex> hold(once);
    if (g_created) return;
    g.list = new tvr_LinkList<Queued*>;
    g.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g.event == nullptr) {
        const DWORD error = GetLastError();
        tvr_Timer::cleanup();
        fail(TVRTIMER_E_EVENT_CREATE, "Exception: tvr_Timer::tvr_Timer - Error creating an event\n", error);
    }
    try {
        g.thread = new tvr::plat::Thread(&tvr_Timer::TimerThread, nullptr, kTimerThreadPriority);
    } catch (const std::exception&) {
        tvr_Timer::cleanup();
        fail(TVRTIMER_E_THREAD_CREATE, "Exception: tvr_Timer::tvr_Timer - Error creating a thread\n",
             ERROR_NOT_ENOUGH_MEMORY);
    }
    static Owner owner;
    g_created = true;
}

// Runs a callback; what it throws is logged and goes no further.
void call(tvr_Timer::Callback callback, void* argument) {
    if (callback == nullptr) return;
    try {
        callback(argument);
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
    } catch (const std::exception& e) {
        TVRLogString(TVRTIMER_LOG_CODE, "Exception: tvr_Timer::TimerThread - callback failed: %s\n", e.what());
    } catch (...) {
        TVRLogString(TVRTIMER_LOG_CODE, "%s", "Exception: tvr_Timer::TimerThread - callback failed\n");
    }
}

// The queued copy with this serial, or null; the caller holds the lock.
Queued* find(std::uint64_t serial) {
    for (tvr_LinkList<Queued*>::Enumeration e(*g.list); e.hasMoreElements();) {
        Queued* q = e.nextElement();
        if (q->serial == serial) return q;
    }
    return nullptr;
}

// One pass over the copies due at its start, in queue order; the caller
// holds the lock, which is let go around each callback.
void fireDue() {
    constexpr const char* kWait = "Exception: tvr_Timer::TimerThread - Error waiting for an object\n";
    constexpr const char* kRelease = "Exception: tvr_Timer::TimerThread - Error releasing a mutex\n";
    const DWORD now = GetTickCount();
    std::vector<std::uint64_t> due;
    for (tvr_LinkList<Queued*>::Enumeration e(*g.list); e.hasMoreElements();) {
        const Queued* q = e.nextElement();
        if (reached(q->timer.getDue(), now)) due.push_back(q->serial);
    }
    for (std::uint64_t serial : due) {
        if (g.stopping) return;
        Queued* q = find(serial);
        if (q == nullptr) continue;  // cancelled by an earlier callback
        const tvr_Timer timer = q->timer;
        const bool periodic = timer.getType() == tvr_Timer::PERIODIC;
        if (!periodic) {
            // A one-shot copy leaves the queue before its call.
            g.list->reset();
            while (g.list->hasMoreElements()) {
                if (g.list->currentElement() == q) {
                    g.list->remove();
                    break;
                }
            }
            delete q;
        }
        unlock(kRelease);
        call(tvr_Timer::Access::callback(timer), tvr_Timer::Access::argument(timer));
        lock(kWait);
        // Re-armed from the tick after its call, unless it was cancelled.
        if (periodic)
            if (Queued* still = find(serial); still != nullptr)
                tvr_Timer::Access::setDue(still->timer, GetTickCount() + static_cast<DWORD>(timer.getInterval()));
    }
}

}  // namespace

tvr_Timer::tvr_Timer() = default;

tvr_Timer::tvr_Timer(Type type, LONG intervalMs, Callback callback, void* argument)
    : type_(type), interval_(intervalMs), callback_(callback), argument_(argument), id_(GetNextTimerId()) {
    if (!g_created && !g_ended) createService();
}

tvr_Timer::~tvr_Timer() = default;

ULONG tvr_Timer::GetNextTimerId() { return static_cast<ULONG>(++g_idBase); }

ULONG tvr_Timer::Start() {
    if (!g_created || g_ended) return id_;
    auto copy = std::make_unique<Queued>(Queued{*this, 0});
    lock("Exception: tvr_Timer::Start - Error waiting for an object\n");
    due_ = GetTickCount() + static_cast<DWORD>(interval_);
    copy->timer.due_ = due_;
    copy->serial = ++g.serial;
    g.list->append(copy.release());
    if (!g.hasCurrent || static_cast<LONG>(due_ - g.currentDue) < 0) wake();
    unlock("Exception: tvr_Timer::Start - Error releasing a mutex\n");
    return id_;
}

void tvr_Timer::CancelTimer(ULONG id) {
    if (!g_created || g_ended) return;
    lock("Exception: tvr_Timer::CancelTimer - Error waiting for an object\n");
    g.list->reset();
    while (g.list->hasMoreElements()) {
        Queued* q = g.list->currentElement();
        if (q->timer.getId() != id) continue;
        g.list->remove();
        delete q;
        if (g.hasCurrent && id == g.currentId) wake();
        break;
    }
    unlock("Exception: tvr_Timer::CancelTimer - Error releasing a mutex\n");
}

void tvr_Timer::ScheduleNextTimer() {
    g.waitTime = INFINITE;
    g.currentDue = INFINITE;
    g.hasCurrent = false;
    const DWORD now = GetTickCount();
    LONG best = 0;
    for (tvr_LinkList<Queued*>::Enumeration e(*g.list); e.hasMoreElements();) {
        const Queued* q = e.nextElement();
        const LONG left = static_cast<LONG>(q->timer.getDue() - now);
        if (!g.hasCurrent || left < best) {
            best = left;
            g.hasCurrent = true;
            g.currentDue = q->timer.getDue();
            g.currentId = q->timer.getId();
            g.waitTime = left <= 0 ? 0 : static_cast<DWORD>(left);
        }
    }
}

DWORD tvr_Timer::TimerThread(void*) {
    constexpr const char* kWait = "Exception: tvr_Timer::TimerThread - Error waiting for an object\n";
    constexpr const char* kRelease = "Exception: tvr_Timer::TimerThread - Error releasing a mutex\n";
    tvr::plat::setCurrentThreadPriority(kTimerThreadPriority);
    for (;;) {
        const DWORD r = WaitForSingleObject(g.event, g.waitTime);
        if (r == WAIT_FAILED) fail(TVRTIMER_E_WAIT, kWait, GetLastError());
        lock(kWait);
        if (g.stopping) {
            unlock(kRelease);
            return 0;
        }
        if (r == WAIT_OBJECT_0) {
            ScheduleNextTimer();
            g.signalled = false;
            if (!ResetEvent(g.event)) {
                const DWORD error = GetLastError();
                unlock(kRelease);
                fail(TVRTIMER_E_EVENT_RESET, "Exception: tvr_Timer::TimerThread - Error resetting an event\n", error);
            }
            unlock(kRelease);
        } else if (r == WAIT_TIMEOUT) {
            fireDue();
            ScheduleNextTimer();
            unlock(kRelease);
        } else {
            unlock(kRelease);
        }
    }
}

void tvr_Timer::cleanup() {
    if (g.event != nullptr) CloseHandle(g.event);
    g.event = nullptr;
}
