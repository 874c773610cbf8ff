// Taking ownership of a new part of an object.
#pragma once

#include <memory>
#include <utility>

namespace tvr::snmp {

// Moves `incoming` into `slot`, deleting what the slot held. Handing a slot
// back the object it already holds keeps that object alive.
template <typename T>
void adopt(std::unique_ptr<T>& slot, std::unique_ptr<T> incoming) {
    if (incoming.get() == slot.get()) {
        (void)incoming.release();
        return;
    }
    slot = std::move(incoming);
}

}  // namespace tvr::snmp
