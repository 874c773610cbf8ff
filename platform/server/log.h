// The platform server's log: <root>/run/tvrplatd.log, one line per event,
// also written to stderr when the server runs in the foreground.
#pragma once

#include <filesystem>

namespace tvr::plat::server {

void openLog(const std::filesystem::path& file, bool alsoStderr);
[[gnu::format(printf, 1, 2)]] void logLine(const char* format, ...);

}  // namespace tvr::plat::server
