/*
 * Formats each event into fixed stack buffers and passes the finished line to write(2) in one call
 * per sink, ignoring failures. openLog chooses the sinks; before it runs, lines go to stderr
 * alone.
 */
#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

namespace tvr::plat::server {
namespace {
int g_logFd = -1;
bool g_stderr = true;
}

void openLog(const std::filesystem::path& file, bool alsoStderr) {
    // If the open fails, the descriptor is negative and logLine skips the file.
    g_logFd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    g_stderr = alsoStderr;
}

void logLine(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // Leaves room for the prefix, so a message cut at 1023 characters still ends in its newline.
    char line[1200];
    const int n = std::snprintf(line, sizeof line, "%s.%03ldZ tvrplatd[%d]: %s\n", stamp,
                                now.tv_nsec / 1000000, static_cast<int>(::getpid()), text);
    const auto len = static_cast<std::size_t>(n < 0 ? 0 : (n >= static_cast<int>(sizeof line) ? sizeof line - 1 : n));
    if (g_logFd >= 0) (void)!::write(g_logFd, line, len);
    if (g_stderr) (void)!::write(2, line, len);
}

}  // namespace tvr::plat::server
