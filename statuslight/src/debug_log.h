// The status light's messages: formatted into 1024 characters and written
// to the debugger output.
#pragma once

namespace tvr::statuslight {

void statLampLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tvr::statuslight
