/*
 * Writes the trace line before raising, because a non-continuable exception does not return here.
 */
#include "failure.h"

#include "TVREventLog.h"
#include "tvr_IPC.h"

#include "tvr/platform/seh.h"

#include <cstdint>

namespace tvr::ipc {

namespace {
void trace(const char* where, const char* what) {
    TVRLogString(TVRIPC_LOG_CODE, "Exception: %s - %s\n", where, what);
}
}  // namespace

void raiseFailure(DWORD code, const char* where, const char* what) {
    trace(where, what);
    RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void raiseSystemFailure(DWORD code, const char* where, const char* what, DWORD error) {
    trace(where, what);
    // RaiseException takes an array of pointer-sized arguments, so the 32-bit error is widened
    // first.
    const std::uintptr_t parameter = error;
    RaiseException(code, EXCEPTION_NONCONTINUABLE, 1, &parameter);
}

}  // namespace tvr::ipc
