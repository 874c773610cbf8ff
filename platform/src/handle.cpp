// The process-wide handle table.
#include "tvr/platform/handle.h"

#include "tvr/platform/errors.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace tvr::plat {
namespace {

// Maps handle values to shared kernel objects for the whole process, under one mutex. insertHandle
// gives the table a reference, lookupHandle hands out another, and removeHandle drops the table's
// own. An object therefore lives on while a duplicate handle or a running call still holds it.
struct Table {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Handle values are multiples of 4 and never reused soon, so a stale
    // handle does not silently name a newer object.
    std::uintptr_t next = 0x1000;
};

Table& table() {
    static Table* t = new Table;  // outlives static destructors of other modules
    return *t;
}

}  // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    std::uintptr_t value = t.next;
    t.next += 4;
    if (t.next == static_cast<std::uintptr_t>(-4) || t.next == 0) t.next = 0x1000;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// Returns a reference of its own, so the object survives a CloseHandle on another thread while the
// caller uses it.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

bool removeHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> doomed;  // released outside the lock
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    // Moved out first, so that erase does not run the object's destructor under the mutex; one
    // that came back to the table would deadlock.
    doomed = std::move(it->second);
    t.objects.erase(it);
    return true;
}

}  // namespace tvr::plat

BOOL CloseHandle(HANDLE handle) {
    if (!tvr::plat::removeHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD) {
    auto object = tvr::plat::lookupHandle(source);
    if (!object || target == nullptr) {
        // A bad source handle is reported ahead of a null target.
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *target = tvr::plat::insertHandle(std::move(object));
    return TRUE;
}
