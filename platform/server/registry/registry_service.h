// The registry service of tvrplatd: answers the requests of
// tvr/platform/registry_wire.h from the one store of the device root, and
// signals the change watches that clients registered.
#pragma once

#include "registry_store.h"
#include "service.h"

#include <filesystem>
#include <optional>
#include <string_view>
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

    // A REG_DWORD value as the store holds it now, for the other services
    // of this process (nullopt: missing, or of another type).
    std::optional<DWORD> readDword(Root root, std::u16string_view key, std::u16string_view name) const;

    // A client registers at most this many watches (each holds one of the
    // server's descriptors); the server as a whole at most half of its
    // descriptor limit. Beyond, a watch is refused with
    // ERROR_TOO_MANY_OPEN_FILES.
    static constexpr std::size_t kMaxWatchesPerClient = 1024;

private:
    std::size_t watchCount() const;
    bool answeredBefore(const Client& client, const Request& request) const;
    void notify(Root root, const Path& key, DWORD change);
    void notifyDeleted(Root root, const Path& key);

    Store store_;
    std::unordered_map<std::uint64_t, ClientRegistry*> watchers_;  // clients with watches
    std::size_t maxWatches_ = 0;
};

}  // namespace tvr::plat::server::registry
