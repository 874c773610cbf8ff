// The client side of the platform server: one connection per process to
// the tvrplatd of the current device root, started on first need.
//
// call() is thread-safe: requests from several threads are sent one after
// another over the one connection. When the server has gone away (killed,
// crashed, or exited while this process held no connection) the next call
// connects again, starting a new server if none is running, and repeats the
// request once. Code that keeps state in the server (watches, kernel
// objects) registers a reconnect hook to restore it on the new connection.
//
// After fork() the child does not share the parent's connection: its first
// call opens its own. A change of TVR_DEVICE_ROOT (noticed through
// deviceRoot()) moves the connection to the new root's server.
#pragma once

#include "tvr/platform/server_protocol.h"
#include "tvr/platform/types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace tvr::plat {

class ServerConnection {
public:
    static ServerConnection& instance();

    // Sends one request and waits for its reply (bounded). Returns the
    // reply's status; reply (may be null) gets its payload and descriptors.
    // Transport failures: ERROR_SERVICE_NOT_ACTIVE (no server could be
    // reached or started), ERROR_ACCESS_DENIED (the server refused this
    // user), ERROR_TIMEOUT (no reply in time), ERROR_INVALID_PARAMETER
    // (request too large).
    DWORD call(wire::ServiceId service, std::uint16_t op, std::span<const std::uint8_t> payload,
               wire::Message* reply = nullptr, std::span<const int> fds = {});

    // Runs after a new connection has replaced a lost one to the same
    // device root, with the connection usable (hooks may call()). Returns
    // an id for removeReconnectHook.
    int addReconnectHook(std::function<void()> hook);
    void removeReconnectHook(int id);

    // Incremented on every new connection; lets callers tell that server
    // state they set up may be gone.
    std::uint64_t generation() const;

    // Closes the connection (the server may then exit after its grace
    // period); the next call connects again.
    void disconnect();

    // Without waiting for the calls of other threads: generation() of the
    // current connection while one is held and its server has not hung up,
    // else 0 (costs one poll of the socket).
    std::uint64_t liveGeneration() const;

    // The socket of the current connection, or -1 (for polling its hang-up).
    int socketFd() const;

    // The device root the connection belongs to (empty when unconnected).
    std::filesystem::path root() const;

    // Where the server of the current device root listens and logs.
    static std::filesystem::path socketPath();
    static std::filesystem::path lockPath();

private:
    ServerConnection();
    struct Impl;
    Impl* impl_;
};

}  // namespace tvr::plat
