// Line rates of a tty through termios2: the standard speed codes, and
// arbitrary rates through BOTHER.
#pragma once

#include "tvr/platform/types.h"

namespace tvr::plat {

// Sets both speeds of the tty to baud, with its speed code (B9600, ...) or,
// for 0, as an arbitrary rate (BOTHER), and reads them back; the rest of
// the tty's settings stay as they are. Both speeds are set, so an
// arbitrary input rate set before does not outlive a standard one.
// ERROR_SUCCESS, or the status of what failed: ERROR_INVALID_HANDLE for a
// closed descriptor, ERROR_NOT_SUPPORTED for one that is no tty,
// ERROR_INVALID_PARAMETER when the kernel refuses the rate or keeps one
// more than 2% away, and ERROR_GEN_FAILURE for any other failure of the
// ioctls.
DWORD setLineRate(int fd, DWORD baud, unsigned speedCode);

// Both speeds of the tty as the kernel holds them; false when the tty
// cannot be read.
bool readLineRate(int fd, DWORD* inSpeed, DWORD* outSpeed);

}  // namespace tvr::plat
