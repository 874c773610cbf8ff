// What the stream drivers' control codes share: the size checks, the
// failure with a last error, the byte count returned, the codes both
// drivers answer alike, and the guarded dispatch with its log lines.
#pragma once

#include "DecodeContainer.h"
#include "OpenHandles.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/types.h"

#include <functional>

namespace tvr::drv::io {

inline BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

inline void Returned(DWORD* returned, DWORD n) {
    if (returned) *returned = n;
}

inline bool InputAtLeast(const BYTE* in, DWORD inSize, DWORD n) { return in && inSize >= n; }
inline bool OutputExactly(const BYTE* out, DWORD outSize, DWORD n) { return out && outSize == n; }

// TVR_HDI_CLAIM_DRIVER: last error 5 when another handle holds the driver.
BOOL ClaimDriver(OpenHandleTable& handles, DRIVER_CONTEXT open);
// TVR_HDI_GET_ENABLE: a 4-byte 1 or 0.
BOOL GetEnable(bool enabled, BYTE* out, DWORD outSize, DWORD* returned);
// TVR_HDI_GET_DECODE_STATISTICS from the main decoder (last error 50
// without the container, the decoder or its export).
BOOL DecodeStatistics(CDecodeContainerBase* container, BYTE* out, DWORD outSize, DWORD* returned);

// The texts of one driver's control-code log lines.
struct IoControlLog {
    DWORD info;
    DWORD error;
    const char* entry;      // "%x" of the code
    const char* exit;       // "%x" of the code
    const char* exception;  // "%08x" of the exception code
};
// Logs entry and exit, sets *returned to 0 first, fails with 55 while the
// driver is not ready, and turns a structured exception raised by the
// dispatch into FALSE with its code as the last error.
BOOL GuardedIoControl(const IoControlLog& log, DWORD code, DWORD* returned, bool ready,
                      const std::function<BOOL()>& dispatch);

}  // namespace tvr::drv::io
