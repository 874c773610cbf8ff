// The platform server's service interface.
//
// tvrplatd is one process per device root that serves every client process
// of that device. It is a single-threaded event loop: it accepts clients,
// reads one request at a time from each, hands it to the service named in
// the message header and sends the reply. A service therefore needs no
// locks, but a handler must never block (waits happen in the clients, on
// descriptors the service hands out).
//
// To add a service:
//   1. take a free id in wire::ServiceId (tvr/platform/server_protocol.h)
//      and define the service's ops and payloads in a header shared with
//      its client code;
//   2. derive from Service, answer id(), name() and handle();
//   3. register it in main.cpp with Server::addService().
//
// Per-client state: a service keeps what belongs to one client in an object
// derived from ClientState, reached with client.state<T>(id()); the server
// destroys it after calling clientDisconnected() when the client goes
// (closes, crashes or is refused), so resources a client held are released
// even when it dies.
//
// Descriptors: a request's descriptors arrive in Request::fds (the service
// may move them out and keep them); descriptors placed in Reply::fds are
// sent with the reply and closed in the server afterwards (dup() one to
// keep it as well).
#pragma once

#include "tvr/platform/server_protocol.h"
#include "tvr/platform/types.h"
#include "tvr/platform/unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace tvr::plat::server {

class ClientState {
public:
    virtual ~ClientState() = default;
};

// One connected client process.
class Client {
public:
    Client(std::uint64_t id, pid_t pid, uid_t uid) : id_(id), pid_(pid), uid_(uid) {}

    // Unique for the server's lifetime; never reused.
    std::uint64_t id() const { return id_; }
    // The peer process as the kernel reported it at connect time.
    pid_t pid() const { return pid_; }
    uid_t uid() const { return uid_; }
    // The random token the client process named in its hello (0 when it
    // named none): the same for every connection of that process, so that
    // a request it sends again after a lost reply is known for what it is.
    std::uint64_t token() const { return token_; }
    void setToken(std::uint64_t token) { token_ = token; }

    // The service's state object for this client, created on first use.
    template <typename T>
    T& state(std::uint16_t service) {
        auto& slot = states_[service];
        if (!slot) slot = std::make_unique<T>();
        return static_cast<T&>(*slot);
    }
    // The service's state if it has one, else null.
    template <typename T>
    T* findState(std::uint16_t service) {
        const auto it = states_.find(service);
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    void dropStates() { states_.clear(); }

private:
    std::uint64_t id_;
    pid_t pid_;
    uid_t uid_;
    std::uint64_t token_ = 0;
    std::map<std::uint16_t, std::unique_ptr<ClientState>> states_;
};

struct Request {
    std::uint16_t op = 0;
    std::span<const std::uint8_t> payload;
    std::vector<UniqueFd>& fds;
    // The client's number for the request; a request sent again after its
    // reply was lost keeps its number.
    std::uint32_t id = 0;
};

struct Reply {
    DWORD status = 0;  // ERROR_SUCCESS or a Win32-style error code
    std::vector<std::uint8_t> payload;
    std::vector<UniqueFd> fds;
};

class Service {
public:
    virtual ~Service() = default;
    virtual std::uint16_t id() const = 0;
    virtual const char* name() const = 0;

    // Answers one request. An exception escaping here becomes a failure
    // reply (ERROR_OUTOFMEMORY for std::bad_alloc, ERROR_GEN_FAILURE else);
    // the server goes on.
    virtual void handle(Client& client, Request& request, Reply& reply) = 0;

    // The client has gone; its state objects are destroyed right after.
    virtual void clientDisconnected(Client& /*client*/) {}

    // The server is about to exit (last client gone, or a signal): persist
    // what must survive. Called once.
    virtual void shutdown() {}
};

}  // namespace tvr::plat::server
