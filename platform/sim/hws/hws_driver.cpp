// HWS: the sim stream device through which other processes reach the
// simulated hardware of the device host: re-read settings, step, inject
// faults, read counters, signal the power-on event.
#include "machine.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/stream_driver.h"

#include <cstring>
#include <string>

namespace {

// Passes control codes from callers to the one machine() of this process. Every open gets the same
// constant context, so handles carry no state of their own. HWS_IOControl checks the buffers a
// code uses before acting on them; a refused request sets the last error, returns FALSE and leaves
// the returned count unwritten.
constexpr DRIVER_CONTEXT kDevice = 0x4857;

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

using namespace tvr::sim::hw;

TVR_DRIVER_EXPORT DRIVER_CONTEXT HWS_Init(LPCWSTR, void*) { return kDevice; }
TVR_DRIVER_EXPORT BOOL HWS_Deinit(DRIVER_CONTEXT) { return TRUE; }
TVR_DRIVER_EXPORT DRIVER_CONTEXT HWS_Open(DRIVER_CONTEXT device, DWORD, DWORD) { return device; }
TVR_DRIVER_EXPORT BOOL HWS_Close(DRIVER_CONTEXT) { return TRUE; }

TVR_DRIVER_EXPORT BOOL HWS_IOControl(DRIVER_CONTEXT, DWORD code, const BYTE* in, DWORD inSize, BYTE* out,
                                     DWORD outSize, DWORD* returned) {
    DWORD done = 0;
    switch (code) {
    case kHwsReload:
        machine().reload();
        break;
    case kHwsStep: {
        if (in == nullptr || inSize != 4) return fail(ERROR_INVALID_PARAMETER);
        DWORD n = 0;
        // Copied bytewise because the caller's buffer need not be aligned for a DWORD.
        std::memcpy(&n, in, 4);
        machine().step(n);
        break;
    }
    case kHwsFault: {
        if (in == nullptr || inSize == 0 || inSize > 256) return fail(ERROR_INVALID_PARAMETER);
        // The text ends at the first NUL or at inSize, so "map" works with or without its
        // terminator.
        const std::string spec(reinterpret_cast<const char*>(in), strnlen(reinterpret_cast<const char*>(in), inSize));
        if (!machine().injectFault(spec)) return fail(ERROR_INVALID_PARAMETER);
        break;
    }
    case kHwsCounters: {
        const std::string text = machine().counters();
        // The text is sent whole or not at all, without a terminating NUL; the reader must take
        // its length from the returned count.
        if (out == nullptr || outSize < text.size()) return fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(out, text.data(), text.size());
        done = static_cast<DWORD>(text.size());
        break;
    }
    case kHwsPowerOn:
        machine().signalPowerOn();
        break;
    default:
        return fail(ERROR_NOT_SUPPORTED);
    }
    if (returned != nullptr) *returned = done;
    return TRUE;
}
