#include "services.h"

#include "display/display_service.h"
#include "registry/registry_service.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/registry_wire.h"

namespace tvr::plat::server {

void addServices(Server& server, const std::filesystem::path& deviceRoot) {
    auto registry = std::make_unique<registry::RegistryService>(deviceRoot / regwire::kStoreDirName);
    const registry::RegistryService* store = registry.get();
    server.addService(std::move(registry));
    // The display service reads the keypad type from the registry of this
    // process, never through a connection to itself.
    server.addService(std::make_unique<display::DisplayService>(
        [store] { return store->readDword(regwire::Root::LocalMachine, u"HARDWARE\\DEVICEMAP\\KEYBD", u"Type"); },
        runtimeDir() / "display.next"));
}

}  // namespace tvr::plat::server
