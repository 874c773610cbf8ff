// Refusals of the SNMP codec: the short text of the check to the debug
// output, one trace line, then the illegal-packet exception.
#pragma once

#include "tvr/platform/types.h"

#include <new>
#include <utility>

namespace tvr::snmp {

// `step` names the codec step in the trace line
// "Exception: tvr_SnmpBER::<step> - Illegal SNMP Packet\n".
[[noreturn]] void rejectPacket(const char* step, const char16_t* check);

[[noreturn]] void codecOutOfMemory();

template <typename Make>
decltype(auto) codecAllocating(Make&& make) {
    try {
        return std::forward<Make>(make)();
    } catch (const std::bad_alloc&) {
        codecOutOfMemory();
    }
}

}  // namespace tvr::snmp
