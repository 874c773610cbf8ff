/*
 * Logs before raising, because control does not come back from a non-continuable exception.
 */
#include "failure.h"

#include "TVREventLog.h"

#include "tvr/platform/seh.h"

namespace tvr::snmp {

void raiseTypesFailure(DWORD code, const char* text) {
    // The "%s" keeps percent signs in `text` from being read as formats.
    TVRLogString(SNMPTYPES_LOG_CODE, "%s", text);
    RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

}  // namespace tvr::snmp
