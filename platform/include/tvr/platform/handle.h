// Handles: one process-wide table from HANDLE values to kernel objects.
// Every kind of object the platform hands out (events, mutexes, semaphores,
// mappings, threads, processes, files, devices, serial ports) derives from
// KernelObject and is reached through this table, so that CloseHandle and
// the waits work on any of them.
#pragma once

#include "tvr/platform/types.h"

#include <memory>

namespace tvr::plat {

enum class ObjectKind {
    Event,
    Mutex,
    Semaphore,
    FileMapping,
    Thread,
    Process,
    File,
    Device,
    SerialPort,
    Other,
};

class Waitable;

class KernelObject {
public:
    virtual ~KernelObject() = default;
    virtual ObjectKind kind() const = 0;
    // The object as a wait sees it, or null when no wait can name it: the
    // waits ask this on every call, far cheaper than a dynamic cast.
    virtual Waitable* asWaitable() { return nullptr; }
};

// Enters an object in the table and returns its new handle (never null or
// INVALID_HANDLE_VALUE). Several handles may name one object.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(lookupHandle(handle));
}

// Removes a handle from the table; the object goes when its last reference does.
bool removeHandle(HANDLE handle);

}  // namespace tvr::plat

// Closes any handle. A handle closed twice fails with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE handle);

// A second handle to the same object in this process.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;
