// The module's process-wide state: its handle, the count of live objects
// of all its classes and the count of server locks.
#pragma once

#include "tvr/platform/com_server.h"

#include <atomic>
#include <utility>

namespace tvrcom {

HMODULE moduleHandle();
tvr::com::ObjectCount& objectCount();
std::atomic<LONG>& lockCount();

// Logs a caught structured exception through TVRLogException.
void logCaught(const tvr::plat::StructuredException& e);

// Runs a method or export body: a structured exception is logged through
// TVRLogException and its code returned; no C++ exception leaves.
template <typename Body>
HRESULT guardedCall(Body&& body) noexcept {
    return tvr::com::guarded(std::forward<Body>(body), &logCaught);
}

}  // namespace tvrcom
