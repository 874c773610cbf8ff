/*
 * Carries the messages and the init state of the PAL families. PalLogMessage writes an event log
 * record and, on request, the debug output too, while debugOut writes only the latter. Each
 * stateful family has one Facility object, whose init and term templates log through PalLogMessage
 * and switch a flag that PAL_VERIFY_INIT checks at the top of family functions.
 */
#include "pal_log.h"

#include "TVREventLog.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"

#include <cstdarg>

namespace tvr::pal {

namespace {
constexpr std::size_t kMessageBuffer = 1024;
}

void PalLogMessage(bool toDebugOutput, DWORD code, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = str::vformatNarrow(format, args);
    va_end(args);
    // Keeps at most 1023 bytes, the text a 1024-byte buffer holds with its terminator; a message
    // of 1500 bytes loses its last 477. debugOut has no such cut.
    if (text.size() > kMessageBuffer - 1) text.resize(kMessageBuffer - 1);
    TVRLogString(code, "%s", text.c_str());  // the text is never a format again
    if (toDebugOutput) OutputDebugStringW(str::fromCp1252(text).c_str());
}

void debugOut(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string text = str::vformatNarrow(format, args);
    va_end(args);
    OutputDebugStringW(str::fromCp1252(text).c_str());
}

HRESULT lastErrorStatus() {
    // Must be called right after the failed platform call, since a later call may overwrite the
    // thread's error. Error 5, for example, becomes 0x80070005.
    const DWORD e = GetLastError();
    return e == 0 ? E_FAIL : fromSystemError(static_cast<LONG>(e));
}

bool Facility::isInitialised() {
    // The lock is held only while the flag is read. Facility::init and term run their work outside
    // it, so that work may itself query the flag without deadlocking on this non-recursive mutex.
    std::lock_guard guard(lock);
    return initialised != 0;
}

void Facility::setInitialised(bool on) {
    std::lock_guard guard(lock);
    initialised = on ? 1 : 0;
}

HRESULT Facility::notInitialised() {
    PalLogMessage(false, palInfoCode(number), "PALVERIFY_INIT - Not init'd fac: %d\r\n", static_cast<int>(number));
    return palStatus(number, PAL_E_NOT_INITIALIZED);
}

Facility& beepFacility() {
    // Built on the first call, so it is ready even when module loading asks for it early; later
    // calls return the same object.
    static Facility f(PAL_FAC_BEEP, "PALBEEP::PALBEEPInit - Initialize\r\n",
                      "PALBEEP::PALBEEPInit - ERROR initializing.\r\n",
                      "PALBEEP::PALBEEPTerm - Init'd, must terminate\r\n");
    return f;
}
Facility& dispFacility() {
    static Facility f(PAL_FAC_DISP, "PALDISP::PALDISPInit - Initialize\r\n",
                      "PALDISP::PALDISPInit - ERROR initializing.\r\n",
                      "PALDISP::PALDISPTerm - Init'd, must terminate\r\n");
    return f;
}
Facility& ledFacility() {
    static Facility f(PAL_FAC_LED, "PALLEDInit - Initialize\r\n", "PALLEDInit - ERROR initializing.\r\n",
                      "PALLEDTerm - Init'd, must terminate\r\n");
    return f;
}
Facility& keyFacility() {
    static Facility f(PAL_FAC_KEY, "PALKEYInit - Initialize\r\n", "PALKEYInit - ERROR initializing.\r\n",
                      "PALKEYTerm - Init'd, must terminate\r\n");
    return f;
}
Facility& pwrFacility() {
    // The final true makes a failed init of this family go to the debug output as well; the other
    // families leave it at false.
    static Facility f(PAL_FAC_PWR, "PALPWR::PALPWRInit - Initialize\r\n",
                      "PALPWR::PALPWRPALPWRInit - ERROR initializing.\r\n",
                      "PALPWR::PALPWRTerm - Init'd, must terminate\r\n", true);
    return f;
}

}  // namespace tvr::pal
