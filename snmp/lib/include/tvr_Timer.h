// The timer service of the manager library (SnmpClient): one-shot and
// periodic millisecond timers whose callbacks run, one after another, on
// one timer thread of the process. Start queues a copy of the value, so the
// caller's object may go away; the returned id cancels it.
//
// Due times are ticks of the platform's clock (GetTickCount), compared by
// signed difference, so timers keep their order across the tick's wrap.
// Callbacks run outside the service's lock and may start and cancel timers;
// an exception out of a callback is logged and the thread goes on. At
// process end the thread is stopped and joined, and later calls queue
// nothing.
//
// Failures log "Exception: tvr_Timer::..." under TVRTIMER_LOG_CODE and raise
// the codes below with the system error code as the one parameter.
#pragma once

#include "SnmpClientApi.h"

#include "tvr/platform/types.h"

inline constexpr DWORD TVRTIMER_LOG_CODE = 0x01930000;
inline constexpr DWORD TVRTIMER_E_EVENT_CREATE = 0xC1930001;
inline constexpr DWORD TVRTIMER_E_EVENT_RESET = 0xC1930002;
inline constexpr DWORD TVRTIMER_E_WAIT = 0xC1930003;
// The lock is a process-local mutex, which can be neither missing nor
// released in error: the two codes are kept for their numbers only.
inline constexpr DWORD TVRTIMER_E_MUTEX_CREATE = 0xC1930004;
inline constexpr DWORD TVRTIMER_E_MUTEX_RELEASE = 0xC1930005;
inline constexpr DWORD TVRTIMER_E_THREAD_CREATE = 0xC1930006;

class TVR_SNMPCLIENT_API tvr_Timer {
public:
    // 1 re-arms after each call; any other value fires once.
    enum Type { ONE_SHOT = 0, PERIODIC = 1 };
    using Callback = void (*)(void* argument);

    // The first timer of the process creates the lock, the event and the
    // timer thread.
    tvr_Timer(Type type, LONG intervalMs, Callback callback, void* argument);
    tvr_Timer();
    tvr_Timer(const tvr_Timer&) = default;
    tvr_Timer& operator=(const tvr_Timer&) = default;
    // A queued copy stays queued.
    ~tvr_Timer();

    // Queues a copy due at now + interval and returns the id. Starting one
    // value twice queues two copies with the same id.
    ULONG Start();
    void Cancel() { CancelTimer(id_); }
    static void Cancel(ULONG id) { CancelTimer(id); }
    // Removes the first queued copy with the id; another id changes nothing.
    static void CancelTimer(ULONG id);
    // This value's interval (a queued copy keeps its own).
    void setInterval(LONG intervalMs) { interval_ = intervalMs; }

    static ULONG GetNextTimerId();
    // Works out which queued copy is due first and how long the thread
    // waits for it; the caller holds the lock.
    static void ScheduleNextTimer();
    static DWORD TimerThread(void* parameter);
    static void cleanup();
    static void PrintTime() {}

    Type getType() const { return type_; }
    LONG getInterval() const { return interval_; }
    // The tick at which the last Start made it due; 0 before.
    ULONG getDue() const { return due_; }
    ULONG getId() const { return id_; }

    // The service's own reach into queued copies (defined with it).
    struct Access;

private:
    Type type_ = ONE_SHOT;
    LONG interval_ = 0;
    ULONG due_ = 0;
    Callback callback_ = nullptr;
    void* argument_ = nullptr;
    ULONG id_ = 0;
};
