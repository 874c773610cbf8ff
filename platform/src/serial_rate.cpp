// Line rates through termios2: a standard speed code, or BOTHER for rates
// without one (128000, 256000, ...). Kept in a file of its own: the
// kernel's termios2 header cannot be included beside <termios.h>.
#include "serial_rate.h"

#include "tvr/platform/errors.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>
#include <cstdint>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace tvr::plat {

namespace {

DWORD ioctlStatus(int error) {
    switch (error) {
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOTTY: return ERROR_NOT_SUPPORTED;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
    }
}

bool near(DWORD kept, DWORD asked) {
    const std::uint64_t gap = kept > asked ? kept - asked : asked - kept;
    return gap * 50 <= asked;
}

}  // namespace

DWORD setLineRate(int fd, DWORD baud, unsigned speedCode) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return ioctlStatus(errno);
    const tcflag_t code = speedCode != 0 ? tcflag_t(speedCode & CBAUD) : tcflag_t(BOTHER);
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= code | (code << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &tio) != 0) return ioctlStatus(errno);
    // A driver whose clock cannot make the rate keeps the nearest it can
    // without a word; one more than 2% away (beyond what framing on the
    // line tolerates) is a refusal.
    DWORD in = 0, out = 0;
    if (!readLineRate(fd, &in, &out)) return ioctlStatus(errno);
    return near(in, baud) && near(out, baud) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

bool readLineRate(int fd, DWORD* inSpeed, DWORD* outSpeed) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    *inSpeed = tio.c_ispeed;
    *outSpeed = tio.c_ospeed;
    return true;
}

}  // namespace tvr::plat
