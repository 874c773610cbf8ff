// Events, mutexes, semaphores and the waits on them, as the device's kernel
// offers them. Named objects are shared by every process of a device root;
// one namespace holds events, mutexes, semaphores and file mappings, so a
// name used by one kind cannot be created or opened as another
// (ERROR_INVALID_HANDLE). Create calls on an existing name return it with
// last error ERROR_ALREADY_EXISTS; Open calls on a missing name fail with
// ERROR_FILE_NOT_FOUND. An object lives while any process holds a handle
// to it, also when a holder crashed.
#pragma once

#include "tvr/platform/handle.h"  // CloseHandle, for every object here
#include "tvr/platform/types.h"

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
// The device's limit; waits here take more (results past index 0x7F cannot
// tell objects from abandoned mutexes: use tvr::plat::waitOn for those).
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;

// Waits for one object. Results: WAIT_OBJECT_0, WAIT_ABANDONED (a mutex
// whose owner died: now owned by the caller), WAIT_TIMEOUT, WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Waits for any (the lowest signaled index wins) or all of the objects.
// WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting now (all for a manual-reset event, one for
// an auto-reset event) and leaves the event unset.
BOOL PulseEvent(HANDLE event);
inline constexpr DWORD EVENT_PULSE = 1;
inline constexpr DWORD EVENT_RESET = 2;
inline constexpr DWORD EVENT_SET = 3;
BOOL EventModify(HANDLE event, DWORD function);

// Recursive for the owning thread; ReleaseMutex by another thread fails with
// ERROR_NOT_OWNER. When the owner thread or process ends holding it, the
// next wait takes it and reports WAIT_ABANDONED.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Release beyond the maximum count fails with ERROR_TOO_MANY_POSTS and
// changes nothing.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCWSTR name);
HANDLE OpenSemaphoreW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
