// A platform library that lacks most functions: it offers only the key
// click and keypad-type reads, so that the sub-agent meets missing exports
// (no heater, no key-click set, no beeper volume).
#include "tvr/platform/module.h"
#include "tvr/platform/types.h"

TVR_EXPORT HRESULT PALBEEPGetKeyClick(DWORD*) { return 0; }
TVR_EXPORT HRESULT PALKEYGetType(DWORD* type) {
    if (type != nullptr) *type = 4;
    return 0;
}
