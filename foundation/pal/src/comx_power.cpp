// PALCOMxPwr: a serial port's hardware trigger through the scan-manager
// driver SCM1:.
#include "pal_log.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"

using namespace tvr::pal;

namespace {

// Marks this family's log codes. The statuses returned below are system errors, E_POINTER, E_FAIL
// or the driver's own answer.
constexpr DWORD kComxFacility = PAL_FAC_COMXPWR;

// Opens the driver anew for each request. Failure is INVALID_HANDLE_VALUE and not null, and a
// caller that gets a handle must close it on every path.
HANDLE openScm() {
    return CreateFileW(u"SCM1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// No handle or state is kept between calls, so there is nothing to set up or release.
TVR_PAL_API HRESULT PALCOMxPwr_Init() { return 0; }
TVR_PAL_API HRESULT PALCOMxPwr_Term() { return 0; }

TVR_PAL_API HRESULT PALCOMxPwr_SetHwTrigger(LPCWSTR portName, const HwTriggerRecord* record) {
    if (record == nullptr) return E_POINTER;
    PalLogMessage(false, palInfoCode(kComxFacility), "SetHwTrigger: %ls, fEnable:%d, portId:%d", portName ? portName : u"",
                  record->fEnable, record->portId);
    HANDLE scm = openScm();
    if (scm == INVALID_HANDLE_VALUE) {
        // Read before anything is logged, since the log call could replace the thread's last
        // error.
        const DWORD e = GetLastError();
        const HRESULT hr = fromSystemError(static_cast<LONG>(e));
        PalLogMessage(false, palErrorCode(kComxFacility), "PALCOMxPwr::SetHwTrigger - ERROR creating SCM1: device.  err: 0x%x, hr: 0x%x",
                      e, hr);
        return hr;
    }
    PalLogMessage(false, palInfoCode(kComxFacility), "SetHwTrigger- Sucess CreateFile to SCM1:");
    // The driver call takes a non-const input buffer, so it gets a copy and the caller's record
    // stays untouched.
    HwTriggerRecord in = *record;
    DWORD status = 0, returned = 0;
    // The call counts as done only if all four status bytes came back. A shorter answer is treated
    // like a failed call and gives E_FAIL.
    if (DeviceIoControl(scm, IOCTL_SCM_SET_HW_TRIGGER, &in, sizeof in, &status, sizeof status, &returned, nullptr) &&
        returned == sizeof status) {
        Sleep(100);  // the driver switches the port's power meanwhile
        CloseHandle(scm);
        // The driver's own status goes to the caller, so a request that was delivered can still
        // report a failure.
        return static_cast<HRESULT>(status);
    }
    PalLogMessage(false, palErrorCode(kComxFacility), "SetHwTrigger- ERROR DeviceIoControl SCM1:");
    CloseHandle(scm);
    return E_FAIL;
}

// The caller sets portId before the call; it names the port to ask about.
TVR_PAL_API HRESULT PALCOMxPwr_GetHwTrigger(LPCWSTR portName, HwTriggerRecord* record) {
    if (record == nullptr) return E_POINTER;
    PalLogMessage(false, palInfoCode(kComxFacility), "PALCOMxPwr_GetHwTrigger: Comx:%ls, portId:%d", portName ? portName : u"",
                  record->portId);
    // Cleared before the driver is opened, so that every failure below leaves the trigger reading
    // as disabled while portId survives.
    record->fEnable = 0;
    HANDLE scm = openScm();
    if (scm == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        const HRESULT hr = fromSystemError(static_cast<LONG>(e));
        PalLogMessage(false, palErrorCode(kComxFacility),
                      "PALCOMxPwr_GetHwTrigger - ERROR creating SCM1: device.  err: 0x%x, hr: 0x%x", e, hr);
        return hr;
    }
    PalLogMessage(false, palInfoCode(kComxFacility), "PALCOMxPwr_GetHwTrigger- Sucess CreateFile to SCM1:");
    // The driver answers the record of the port named in the one passed in.
    HwTriggerRecord out{0, record->portId};
    DWORD returned = 0;
    HRESULT result = 0;
    // The caller's record is replaced only by a complete answer; a short one is reported as
    // E_FAIL.
    if (DeviceIoControl(scm, IOCTL_SCM_GET_HW_TRIGGER, nullptr, 0, &out, sizeof out, &returned, nullptr) &&
        returned == sizeof out) {
        *record = out;
    } else {
        PalLogMessage(false, palErrorCode(kComxFacility), "PALCOMxPwr_GetHwTrigger- ERROR DeviceIoControl SCM1:");
        result = E_FAIL;
    }
    PalLogMessage(false, palInfoCode(kComxFacility), "PALCOMxPwr_GetHwTrigger Exit: %ls, fEnable:%d, portId:%d",
                  portName ? portName : u"", record->fEnable, record->portId);
    CloseHandle(scm);
    return result;
}
