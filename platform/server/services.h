// The services tvrplatd offers; add new ones in services.cpp.
#pragma once

#include "server.h"

#include <filesystem>

namespace tvr::plat::server {

void addServices(Server& server, const std::filesystem::path& deviceRoot);

}  // namespace tvr::plat::server
