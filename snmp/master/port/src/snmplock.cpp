/*
 * Builds a reader/writer lock from a mutex and a reader count. A reader holds the mutex just long
 * enough to raise the count; a writer keeps it until release and polls until the count is 0.
 */
#include "snmp_port.h"

#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"

namespace {

// How often a waiting writer looks at the reader count again.
constexpr DWORD kWriterPollMs = 100;

bool waitMutex(snmplock* lock) {
    if (lock->writeMutex == nullptr) return false;
    const DWORD r = WaitForSingleObject(lock->writeMutex, INFINITE);
    // An abandoned mutex, whose owner thread ended without releasing it, still passes to the
    // waiter and so counts as entered.
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

}  // namespace

snmplock::~snmplock() {
    if (writeMutex != nullptr) CloseHandle(writeMutex);
}

void InitLock(snmplock* lock) {
    lock->readers.store(0);
    if (lock->writeMutex != nullptr) CloseHandle(lock->writeMutex);
    lock->writeMutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (lock->writeMutex == nullptr) {
        TVRLogString(SNMPPORT_LOG_CODE, "snmplock::InitLock::Error creating mutex semaphore\n");
        TVRLogEvent(SNMPPORT_E_LOCK_CREATE, GetLastError(), 1206);
    }
}

int WaitForReadLock(snmplock* lock) {
    if (!waitMutex(lock)) {
        TVRLogString(SNMPPORT_LOG_CODE, "snmplock::WaitForReadLock::Error getting read lock mutex semaphore\n");
        TVRLogEvent(SNMPPORT_E_READ_LOCK, GetLastError(), 1207);
        return 1;
    }
    // The count must rise before the mutex is released, or a writer could see 0 and enter beside
    // this reader.
    lock->readers.fetch_add(1);
    ReleaseMutex(lock->writeMutex);
    return 0;
}

// Takes no mutex, because a waiting writer holds it until this count falls.
void ReleaseReadLock(snmplock* lock) { lock->readers.fetch_sub(1); }

// The caller must not hold the reader form already: its own count would keep the loop waiting
// forever.
int WaitForWriteLock(snmplock* lock) {
    if (!waitMutex(lock)) {
        TVRLogString(SNMPPORT_LOG_CODE, "snmplock::WaitForWriteLock::Error getting write lock mutex semaphore\n");
        TVRLogEvent(SNMPPORT_E_WRITE_LOCK, GetLastError(), 1208);
        return 1;
    }
    while (lock->readers.load() > 0) Sleep(kWriterPollMs);
    return 0;
}

void ReleaseWriteLock(snmplock* lock) { ReleaseMutex(lock->writeMutex); }
