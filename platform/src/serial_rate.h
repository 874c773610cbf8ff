// Arbitrary baud rates on a host tty (termios2 with BOTHER).
#pragma once

namespace tvr::plat {

// Sets both speeds of the tty to baud; false when the kernel refuses.
bool setArbitraryRate(int fd, unsigned baud);

}  // namespace tvr::plat
