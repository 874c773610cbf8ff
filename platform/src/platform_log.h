// The platform's own log of a device root, <root>/run/platform.log: a line
// for each thing the platform did on its own that a person should know of
// (damaged shared state ignored or repaired).
#pragma once

#include <string_view>

namespace tvr::plat {

// Appends "<host UTC time> pid <pid>: <text>" when the root's run directory
// exists; never creates the root, never fails the caller.
void platformLog(std::string_view text);

}  // namespace tvr::plat
