#include "services.h"

#include "registry/registry_service.h"

namespace tvr::plat::server {

void addServices(Server& server, const std::filesystem::path& deviceRoot) {
    server.addService(std::make_unique<registry::RegistryService>(deviceRoot / "registry"));
}

}  // namespace tvr::plat::server
