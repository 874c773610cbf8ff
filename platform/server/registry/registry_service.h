// The registry service of tvrplatd: answers the requests of
// tvr/platform/registry_wire.h from the one store of the device root, and
// signals the change watches that clients registered.
#pragma once

#include "registry_store.h"
#include "service.h"

#include <filesystem>
#include <unordered_map>

namespace tvr::plat::server::registry {

struct ClientRegistry;

class RegistryService : public Service {
public:
    // The store lives in storeDir; it is loaded here.
    explicit RegistryService(std::filesystem::path storeDir);
    ~RegistryService() override;

    std::uint16_t id() const override;
    const char* name() const override { return "registry"; }
    void handle(Client& client, Request& request, Reply& reply) override;
    void clientDisconnected(Client& client) override;
    void shutdown() override;

private:
    void notify(Root root, const Path& key, DWORD change);
    void notifyDeleted(Root root, const Path& key);

    Store store_;
    std::unordered_map<std::uint64_t, ClientRegistry*> watchers_;  // clients with watches
};

}  // namespace tvr::plat::server::registry
