// The request server on the state-manager thread: one listening socket on
// 127.0.0.1 and up to 64 clients in one poll loop. Each client keeps its
// partial frame, so a client that stalls mid-frame delays nobody.
#pragma once

#include "StatLampProtocol.h"
#include "light_manager.h"

#include "tvr/platform/unique_fd.h"

#include <atomic>
#include <memory>
#include <vector>

namespace tvr::statuslight {

inline constexpr std::size_t kMaxClients = 64;

class RequestServer {
public:
    RequestServer(LightManager& manager, IXMLDOMDocument* dom) : manager_(manager), dom_(dom) {}

    // Binds 127.0.0.1:port and listens; false (logged) on failure.
    bool open(std::uint16_t port);
    // Serves until stop is set; a connection is what wakes it to look.
    void serve(const std::atomic<bool>& stop);
    // The answer to one request, or nothing for a command above 7.
    std::optional<std::vector<std::uint8_t>> handle(const StatLampRequest& request);

private:
    struct Client {
        plat::UniqueFd fd;
        FrameReader reader;
    };
    // Reads what is there; false when the client is to be closed.
    bool readClient(Client& client, const std::atomic<bool>& stop);
    void send(int fd, const std::vector<std::uint8_t>& frame);

    LightManager& manager_;
    IXMLDOMDocument* dom_;
    plat::UniqueFd listener_;
    std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace tvr::statuslight
