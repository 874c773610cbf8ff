// The master agent's port layer for the SNMP engine: the snmplock
// reader/writer lock, the up-time clock in centiseconds, the millisecond
// clock and the one engine timer on tvr_Timer.
#pragma once

#include "tvr/platform/types.h"

#include <atomic>
#include <cstdint>

// Event-log codes of the port layer.
inline constexpr DWORD SNMPPORT_LOG_CODE = 0x01950000;
inline constexpr DWORD SNMPPORT_E_LOCK_CREATE = 0xC195000B;  // event 1206
inline constexpr DWORD SNMPPORT_E_READ_LOCK = 0xC195000C;    // event 1207
inline constexpr DWORD SNMPPORT_E_WRITE_LOCK = 0xC195000D;   // event 1208

// Readers run side by side; a writer holds the write mutex while it waits
// for the readers inside to leave, so readers arriving meanwhile wait
// behind it. The mutex is recursive: its holder may also take the reader
// form. The mutex handle is closed with the lock (a packet's lock goes with
// its packet).
struct snmplock {
    snmplock() = default;
    snmplock(const snmplock&) = delete;
    snmplock& operator=(const snmplock&) = delete;
    ~snmplock();

    std::atomic<std::int32_t> readers{0};
    HANDLE writeMutex = nullptr;
};

// Reader count 0 and a new write mutex; a failure is logged and leaves the
// lock unusable (every later wait fails).
void InitLock(snmplock* lock);
// 0 entered, 1 failed (logged).
int WaitForReadLock(snmplock* lock);
void ReleaseReadLock(snmplock* lock);
int WaitForWriteLock(snmplock* lock);
void ReleaseWriteLock(snmplock* lock);

// Takes the up-time base: the tick count now.
void InitUpTime();
// Centiseconds since InitUpTime: (tick - base) as unsigned 32 bits, / 10.
DWORD GetUpTime();
// The millisecond clock: the platform's tick count.
DWORD GetMilliseconds();

// Cancels the pending engine timer, if any, and starts a one-shot timer of
// `milliseconds` that calls `callback(nullptr)` on the timer thread.
using EngineTimerCallback = void (*)(void* argument);
void SetEngineTimer(DWORD milliseconds, EngineTimerCallback callback);
// The id of the pending engine timer, 0 when none was started.
ULONG EngineTimerId();
