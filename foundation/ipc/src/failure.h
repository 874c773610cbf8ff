// Raising the mailboxes' exceptions: a trace line through the event log,
// then a non-continuable structured exception.
#pragma once

#include "tvr/platform/types.h"

namespace tvr::ipc {

// Logs "Exception: <where> - <what>\n" and raises `code` without parameters.
[[noreturn]] void raiseFailure(DWORD code, const char* where, const char* what);
// The same for a failed platform call: its error is the one parameter.
[[noreturn]] void raiseSystemFailure(DWORD code, const char* where, const char* what, DWORD error);

}  // namespace tvr::ipc
