// Raising the failures of SnmpTypes: one trace line through the event log,
// then a non-continuable structured exception.
#pragma once

#include "tvr_SnmpVar.h"

#include <new>
#include <utility>

namespace tvr::snmp {

// Logs `text` (a whole "Exception: ...\n" line) under SNMPTYPES_LOG_CODE and
// raises `code` without parameters.
[[noreturn]] void raiseTypesFailure(DWORD code, const char* text);

// Runs `make`; a failed allocation inside it becomes SNMPTYPES_E_NO_MEMORY
// with the trace line `text`.
template <typename Make>
decltype(auto) allocating(const char* text, Make&& make) {
    try {
        return std::forward<Make>(make)();
    } catch (const std::bad_alloc&) {
        raiseTypesFailure(SNMPTYPES_E_NO_MEMORY, text);
    }
}

}  // namespace tvr::snmp
