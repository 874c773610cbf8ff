/*
 * Ends a failed codec step: logs first, raises last, since nothing after the raise runs.
 */
#include "codec_failure.h"

#include "TVREventLog.h"
#include "tvr_SnmpBER.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/seh.h"

namespace tvr::snmp {

void rejectPacket(const char* step, const char16_t* check) {
    OutputDebugStringW(check);
    TVRLogString(SNMPCLIENT_LOG_CODE, "Exception: tvr_SnmpBER::%s - Illegal SNMP Packet\n", step);
    // Non-continuable: resuming here would break the noreturn promise.
    RaiseException(SNMPCLIENT_E_ILLEGAL_PACKET, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// Reached from codecAllocating's handler, so callers see SNMPCLIENT_E_NO_MEMORY instead of
// std::bad_alloc.
void codecOutOfMemory() {
    TVRLogString(SNMPCLIENT_LOG_CODE, "%s", "Exception: tvr_SnmpBER - Unable to allocate memory\n");
    RaiseException(SNMPCLIENT_E_NO_MEMORY, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

}  // namespace tvr::snmp
