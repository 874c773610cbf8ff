/*
 * Appends one text line per call to a file named by an environment variable: a point name, two
 * numbers and a steady-clock time in nanoseconds. It does nothing when the variable is unset or
 * empty or the open fails.
 */
#include "tvr/platform/road_stamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tvr::plat {
namespace {

int stampFile() {
    // Runs on the first call only, so a later change of the variable has no effect.
    static const int fd = [] {
        const char* path = std::getenv("TVR_ROAD_STAMPS");
        return path != nullptr && *path != '\0' ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    return fd;
}

}  // namespace

void roadStamp(const char* point, std::uint64_t id, std::uint64_t ref) {
    const int fd = stampFile();
    if (fd < 0) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%s %llu %llu %lld\n", point, static_cast<unsigned long long>(id),
                                static_cast<unsigned long long>(ref), static_cast<long long>(ns));
    // snprintf returns the length it wanted, so 200 is cut to the 159 characters held before the
    // terminator.
    if (n > 0) (void)!::write(fd, line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
}

}  // namespace tvr::plat
