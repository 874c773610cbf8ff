// One loaded extension-agent library as the host holds it: the module and
// the entry points found by name (each may be missing).
#pragma once

#include "tvr/platform/snmp_extension.h"

struct ExtAgent {
    HMODULE module = nullptr;
    SnmpExtensionQueryExFn queryEx = nullptr;
    SnmpExtensionQueryFn query = nullptr;
    SnmpExtensionTrapFn trap = nullptr;
    SnmpExtensionCloseFn close = nullptr;
};
