/*
 * Holds one named mapping, backed by the page file, together with its view. Create closes the old
 * pair first and stores the new one once both exist, so a failure leaves the object empty; the
 * error is logged before it is raised. Close and Size take a null view_ to mean empty.
 */
#include "CRegistry.h"

#include "TVREventLog.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/mapping.h"

#include <cstdint>

namespace {

[[noreturn]] void raiseWithError(DWORD code, DWORD error) {
    const std::uintptr_t parameter = error;
    RaiseException(code, 0, 1, &parameter);
}

}  // namespace

void* CSharedMemory::Create(LPCWSTR name, DWORD size, bool* created) {
    Close();
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    const DWORD error = GetLastError();
    if (mapping == nullptr) {
        TVRLogEvent(CREG_E_MAPPING, error, 0);
        raiseWithError(CREG_E_MAPPING, error);
    }
    if (created != nullptr) *created = error != ERROR_ALREADY_EXISTS;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
        // Read before CloseHandle, which may overwrite the thread's last error.
        const DWORD viewError = GetLastError();
        CloseHandle(mapping);
        TVRLogEvent(CREG_E_VIEW, viewError, 0);
        raiseWithError(CREG_E_VIEW, viewError);
    }
    mapping_ = mapping;
    view_ = view;
    return view;
}

void CSharedMemory::Close() {
    if (view_ == nullptr) return;
    CloseHandle(mapping_);
    UnmapViewOfFile(view_);
    mapping_ = nullptr;
    view_ = nullptr;
}

std::size_t CSharedMemory::Size() const {
    return view_ == nullptr ? 0 : static_cast<std::size_t>(tvr::plat::mappingSize(mapping_));
}
