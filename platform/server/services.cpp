#include "services.h"

namespace tvr::plat::server {

void addServices(Server& server, const std::filesystem::path& deviceRoot) {
    (void)server;
    (void)deviceRoot;
}

}  // namespace tvr::plat::server
