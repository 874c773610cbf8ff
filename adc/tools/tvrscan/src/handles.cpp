/*
 * Keeps a process-wide set of open handles under one mutex, so that a pointer is checked by its
 * address alone and never dereferenced, which lets closed or foreign handles be refused.
 */
#include "handles.h"

#include <mutex>
#include <set>

namespace tvrscan {
namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::set<TVRSCAN_HANDLE>& handles() {
    static std::set<TVRSCAN_HANDLE> s;
    return s;
}

}  // namespace

void addHandle(TVRSCAN_HANDLE handle) {
    std::lock_guard held(lock());
    handles().insert(handle);
}

void removeHandle(TVRSCAN_HANDLE handle) {
    std::lock_guard held(lock());
    handles().erase(handle);
}

bool liveHandle(TVRSCAN_HANDLE handle) {
    if (handle == nullptr) return false;
    std::lock_guard held(lock());
    return handles().count(handle) != 0;
}

}  // namespace tvrscan
