// The extension-agent entry points of DeviceInfoAgent.
#include "DeviceInfoAgent.h"

// Forwards the host's initialisation and query calls, arguments and result unchanged, to
// tvr::devinfoagent, while a trap request is answered FALSE without touching its arguments and
// closing releases nothing.
TVR_EXPORT BOOL SnmpExtensionInit(DWORD timeZeroReference, HANDLE* trapEvent, AsnObjectIdentifier* view) {
    return tvr::devinfoagent::init(timeZeroReference, trapEvent, view);
}

TVR_EXPORT BOOL SnmpExtensionQuery(BYTE requestType, SnmpVarBindList* bindings, LONG* errorStatus, LONG* errorIndex) {
    return tvr::devinfoagent::query(requestType, bindings, errorStatus, errorIndex);
}

// It sends no traps.
TVR_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier*, LONG*, LONG*, DWORD*, SnmpVarBindList*) { return FALSE; }

TVR_EXPORT void SnmpExtensionClose() {}
