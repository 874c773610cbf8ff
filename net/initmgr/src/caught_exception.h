// One handler body for every catch of the init manager and its clients.
#pragma once

#include "tvr/platform/types.h"

namespace tvr::initmgr {

// The code of C++ exceptions that are not structured ones, as the device
// reports them.
inline constexpr DWORD kCppExceptionCode = 0xE06D7363;

// Call only inside a catch block: reports the exception being handled
// through the exception filter and returns its code.
DWORD reportCaughtException() noexcept;

}  // namespace tvr::initmgr
