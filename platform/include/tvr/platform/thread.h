// Threads with the device's 0..255 priority scale (0 highest; 251 normal),
// critical sections and thread ids. Priorities are stored and reported;
// host scheduling need not follow them.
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
