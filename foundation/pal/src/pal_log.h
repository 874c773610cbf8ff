// Logging and status helpers shared by the families.
#pragma once

#include "TVRKVZPAL.h"

#include <mutex>
#include <string>

namespace tvr::pal {

// Formats into a 1024-byte buffer, logs the text literally as a TVRLogString
// record with `code` and, when asked, writes it to the debug output.
void PalLogMessage(bool toDebugOutput, DWORD code, const char* format, ...);
void debugOut(const char* format, ...);

// A failed platform call's system error as a status: 0x8007xxxx for e > 0,
// e itself otherwise.
constexpr HRESULT fromSystemError(LONG e) {
    return e > 0 ? static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(e) & 0xFFFFu)) : e;
}
// The last error of the calling thread as a status (E_FAIL when none).
HRESULT lastErrorStatus();
// A driver error e under the family's facility.
constexpr HRESULT driverStatus(DWORD facility, DWORD e) { return palStatus(facility, e & 0xFFFFu); }

// One stateful family: its lock guards only the initialised flag.
struct Facility {
    const DWORD number;
    const char* initText;
    const char* errorText;
    const char* termText;
    bool errorToDebug = false;
    std::mutex lock;
    DWORD initialised = 0;

    explicit Facility(DWORD n, const char* init, const char* error, const char* term, bool debug = false)
        : number(n), initText(init), errorText(error), termText(term), errorToDebug(debug) {}

    bool isInitialised();
    // The init check: logs and answers the not-initialised code.
    HRESULT notInitialised();
    template <class Work>
    HRESULT init(Work work) {
        if (isInitialised()) return 0;
        PalLogMessage(false, palInfoCode(number), "%s", initText);
        const HRESULT hr = work();
        if (hr < 0) {
            PalLogMessage(errorToDebug, palErrorCode(number), "%s", errorText);
            return hr;
        }
        setInitialised(true);
        return hr;
    }
    template <class Work>
    HRESULT term(Work work) {
        HRESULT hr = 0;
        if (isInitialised()) {
            PalLogMessage(false, palInfoCode(number), "%s", termText);
            hr = work();
        }
        setInitialised(false);
        return hr;
    }
    void setInitialised(bool on);
};

Facility& beepFacility();
Facility& dispFacility();
Facility& ledFacility();
Facility& keyFacility();
Facility& pwrFacility();

}  // namespace tvr::pal

// The init check at the top of a family function.
#define PAL_VERIFY_INIT(facility)                                      \
    do {                                                               \
        if (!(facility).isInitialised()) return (facility).notInitialised(); \
    } while (0)
