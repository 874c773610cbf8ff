// The platform log of a device root.
#include "platform_log.h"

#include "tvr/platform/device_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace tvr::plat {

void platformLog(std::string_view text) {
    const auto path = locateDeviceRoot() / "run" / "platform.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // Host time: the device's clock may be the thing being reported.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02dZ pid %d: ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(::getpid()));
    std::string line = stamp;
    line.append(text);
    line.push_back('\n');
    (void)!::write(fd, line.data(), line.size());  // one write: lines of processes do not interleave
    ::close(fd);
}

}  // namespace tvr::plat
