/*
 * Derives up time and the engine's clock from the platform tick count, and keeps one replaceable
 * one-shot timer whose id is guarded by timerMutex.
 */
#include "snmp_port.h"

#include "tvr_Timer.h"

#include "tvr/platform/clock.h"

#include <mutex>

namespace {

std::atomic<DWORD> upTimeBase{0};
std::mutex timerMutex;
ULONG timerId = 0;

}  // namespace

void InitUpTime() { upTimeBase.store(GetTickCount()); }

// Unsigned subtraction survives a tick wrap: base 0xFFFFFF00 and tick 0x100 differ by 512 ms,
// giving 51.
DWORD GetUpTime() { return static_cast<DWORD>(GetTickCount() - upTimeBase.load()) / 10; }

DWORD GetMilliseconds() { return GetTickCount(); }

void SetEngineTimer(DWORD milliseconds, EngineTimerCallback callback) {
    // The engine sets its timer from the main, AgentX and timer threads.
    std::lock_guard hold(timerMutex);
    // Cancelling and starting under one lock keeps two threads from each leaving a timer pending.
    if (timerId != 0) tvr_Timer::Cancel(timerId);
    tvr_Timer timer(tvr_Timer::ONE_SHOT, static_cast<LONG>(milliseconds), callback, nullptr);
    timerId = timer.Start();
}

ULONG EngineTimerId() {
    std::lock_guard hold(timerMutex);
    return timerId;
}
