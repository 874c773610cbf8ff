// Threads with the device's 0..255 priority scale (0 highest; 251 normal),
// critical sections and thread ids. Priorities are stored and reported;
// the host schedules by them only where a process chooses to (see
// setHostRealTimePriorities).
#pragma once

#include "tvr/platform/types.h"

#include <memory>

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

inline constexpr int THREAD_PRIORITY_NORMAL_CE = 251;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

namespace tvr::plat {

// A host thread with its device-side attributes. Waiting on threads with
// other objects comes with the kernel-object layer; here a thread can be
// joined and its exit code read.
class Thread {
public:
    Thread(LPTHREAD_START_ROUTINE start, void* parameter, int priority = THREAD_PRIORITY_NORMAL_CE);
    ~Thread();  // joins
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    DWORD id() const;
    int priority() const;
    // Values outside 0..255 are ignored.
    void setPriority(int priority);
    // Waits up to timeout ms; true when the thread has ended.
    bool join(DWORD timeoutMs = INFINITE);
    // Exit code once ended: the start routine's result, the code of a
    // StructuredException that ended it, or 0xE06D7363 for another C++
    // exception.
    DWORD exitCode() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Device priority of the calling thread (THREAD_PRIORITY_NORMAL_CE unless set).
int currentThreadPriority();
void setCurrentThreadPriority(int priority);

// Carrying the device's real-time priorities onto the host's scheduler, for
// this process; off unless chosen (the device host chooses it when
// TVR_HOST_REALTIME is set). While on, a thread whose device priority is
// set (at its start, by setPriority or setCurrentThreadPriority) to a
// real-time one, 0..247, runs under SCHED_FIFO at hostRealTimePriority of
// it, and one set to 248..255 under the host's normal policy; threads keep
// the policy they have when it is switched on or off. Children forked by
// such a thread start at the normal policy. A host that refuses (no
// CAP_SYS_NICE, no RLIMIT_RTPRIO) leaves every thread at the normal policy:
// turning it on then returns false, and priorities are still stored and
// reported. A busy real-time thread keeps every normal thread of its
// processor waiting, hence off by default.
bool setHostRealTimePriorities(bool on);
bool hostRealTimePriorities();
// The SCHED_FIFO priority a device real-time priority runs at: 49 for 0
// down to 1, five device steps a host step, below the 50 of the kernel's
// interrupt threads; 0 for priorities that are not real-time.
int hostRealTimePriority(int priority);

}  // namespace tvr::plat

// Critical sections: recursive, per process.
struct CRITICAL_SECTION {
    void* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// Interlocked operations on 32-bit values (also on shared memory).
LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
