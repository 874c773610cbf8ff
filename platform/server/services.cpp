#include "services.h"

#include "registry/registry_service.h"

#include "tvr/platform/registry_wire.h"

namespace tvr::plat::server {

void addServices(Server& server, const std::filesystem::path& deviceRoot) {
    server.addService(std::make_unique<registry::RegistryService>(deviceRoot / regwire::kStoreDirName));
}

}  // namespace tvr::plat::server
