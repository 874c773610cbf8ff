// The platform server's event loop: accepts clients on a listening
// SEQPACKET socket, checks that each is the server's own user, dispatches
// requests to the registered services and notices when the last client has
// gone. See service.h for what a service implements.
#pragma once

#include "service.h"

#include <chrono>
#include <memory>
#include <vector>

namespace tvr::plat::server {

class Server {
public:
    struct Options {
        // How long the server waits with no client before run() returns, so
        // that processes started one after another find it still running.
        std::chrono::milliseconds idleGrace{1500};
        // When false, run() only returns on stop().
        bool exitWhenIdle = true;
    };

    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void addService(std::unique_ptr<Service> service);

    enum class StopReason { Idle, Requested };
    // Serves on a bound, listening socket until the idle grace ends or
    // stop() is called. Can be called again to go on serving.
    StopReason run(int listenSocket);

    // Ends run() soon; safe from a signal handler or another thread.
    void stop();

    // True if a client is waiting in the listen queue (checked before the
    // server commits to exiting).
    static bool hasPendingConnection(int listenSocket);

    // Calls every service's shutdown() once, in reverse order of adding.
    void shutdownServices();

    std::size_t clientCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tvr::plat::server
