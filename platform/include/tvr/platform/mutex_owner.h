// Who holds a mutex: lets one process find another that marks its life by
// holding a named mutex, and then wait on that process's end
// (OpenProcess) without taking the mutex from it.
#pragma once

#include "tvr/platform/types.h"

namespace tvr::plat {

// The id of the process whose thread holds the mutex; 0 when it is free or
// abandoned, or the handle is no mutex.
DWORD mutexOwnerProcessId(HANDLE mutex);

}  // namespace tvr::plat
