/*
 * Formats a printf-style message into a fixed stack buffer, cutting longer text, and hands it to
 * OutputDebugStringA.
 */
#include "debug_log.h"

#include "tvr/platform/debug.h"

#include <cstdarg>
#include <cstdio>

namespace tvr::statuslight {

void statLampLog(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    OutputDebugStringA(buffer);
}

}  // namespace tvr::statuslight
