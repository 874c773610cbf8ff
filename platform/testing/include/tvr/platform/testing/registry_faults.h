// Fault injection into the registry, for tests only: the server answers
// the next requests of this process with the given error instead of doing
// them. Faults belong to this process's connection; they end with it.
#pragma once

#include "tvr/platform/types.h"

namespace tvr::plat::testing {

// error: ERROR_OUTOFMEMORY, ERROR_NOT_ENOUGH_MEMORY or ERROR_ACCESS_DENIED.
// writesOnly limits the fault to requests that change the registry (and
// flushes); reads then go through. skip lets that many matching requests
// through before the faults begin. Returns the server's answer. Faults on
// reads turn this process's registry read cache off until
// clearRegistryFaults(), so that every read meets the server.
DWORD injectRegistryFault(DWORD error, unsigned count, bool writesOnly = false, unsigned skip = 0);
DWORD clearRegistryFaults();

}  // namespace tvr::plat::testing
