// The extension-agent entry points of LampAgent.
#include "LampAgent.h"

// The four entry points keep no state and pass their arguments on unchanged, so return values and
// null checks are those of the lampagent functions.
TVR_EXPORT BOOL SnmpExtensionInit(DWORD timeZeroReference, HANDLE* trapEvent, AsnObjectIdentifier* view) {
    return tvr::lampagent::init(timeZeroReference, trapEvent, view);
}

TVR_EXPORT BOOL SnmpExtensionQuery(BYTE requestType, SnmpVarBindList* bindings, LONG* errorStatus, LONG* errorIndex) {
    return tvr::lampagent::query(requestType, bindings, errorStatus, errorIndex);
}

TVR_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, LONG* genericTrap, LONG* specificTrap,
                                  DWORD* timeStamp, SnmpVarBindList* bindings) {
    return tvr::lampagent::trap(enterprise, genericTrap, specificTrap, timeStamp, bindings);
}

// May follow a failed init, which has already closed everything.
TVR_EXPORT void SnmpExtensionClose() { tvr::lampagent::close(); }
