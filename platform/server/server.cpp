/*
 * Runs a single-threaded epoll loop that carries requests from client sockets to services and
 * sends back their replies. run() waits for events and hands the listening socket to accept() and
 * a client's socket to serve(), which reads one message and passes it to dispatch(); control
 * requests are answered here, others by the service registered under their id. Whenever a client
 * goes, disconnect() tells the services before its state is dropped and its socket closed. One
 * spare descriptor is held back so that a client can still be refused with a reason when
 * descriptors run out. The loop ends on stop() or once no client has been connected for the grace
 * period.
 */
#include "server.h"

#include "log.h"

#include "tvr/platform/errors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>

namespace tvr::plat::server {

using wire::ControlOp;
using wire::ServiceId;

// The map `byId` only borrows the services that `services` owns. A Client lives inside its
// Connection, so erasing the map entry destroys the client and closes its socket.
struct Server::Impl {
    Options options;
    std::vector<std::unique_ptr<Service>> services;
    std::unordered_map<std::uint16_t, Service*> byId;
    struct Connection {
        UniqueFd socket;
        std::unique_ptr<Client> client;
    };
    std::unordered_map<int, Connection> connections;  // by socket fd
    UniqueFd epoll;
    UniqueFd wake;  // eventfd written by stop()
    // Held free for the moment descriptors run out: closed to accept one
    // waiting client and tell it why it is refused, then taken again.
    UniqueFd reserve;
    int listener = -1;
    bool listenerPolled = false;
    // Counts up and is never reset, so ids tell clients apart even when the kernel reuses a
    // descriptor number.
    std::uint64_t nextClientId = 1;
    bool servicesShut = false;

    void accept(int listenSocket);
    void pollListener(bool on);
    void refuseForLackOfDescriptors(int listenSocket);
    void serve(int fd);
    void disconnect(int fd);
    void dispatch(Connection& conn, wire::Message& request);
    void control(Client& client, wire::Message& request, Reply& reply);
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    impl_->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    impl_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = impl_->wake.get();
    ::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_ADD, impl_->wake.get(), &ev);
    impl_->reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

Server::~Server() {
    // Done while the services still exist, as disconnect() calls each of them. It erases the entry
    // it is given, which is what ends the loop.
    while (!impl_->connections.empty())
        impl_->disconnect(impl_->connections.begin()->first);
}

void Server::addService(std::unique_ptr<Service> service) {
    // The raw pointer is taken before the unique_ptr is moved away below. A second service with
    // the same id would receive the requests in place of the first, though both stay in `services`
    // and get the disconnect and shutdown calls.
    impl_->byId[service->id()] = service.get();
    impl_->services.push_back(std::move(service));
}

std::size_t Server::clientCount() const { return impl_->connections.size(); }

// Only a write() to the eventfd, which is async-signal-safe. The count stays in the eventfd until
// run() reads it, so a stop() that comes before run() still ends it, and several calls before that
// read count as one.
void Server::stop() {
    const std::uint64_t one = 1;
    (void)!::write(impl_->wake.get(), &one, sizeof one);
}

bool Server::hasPendingConnection(int listenSocket) {
    // The zero time-out makes this a look without waiting; the client stays in the queue for a
    // later accept.
    pollfd p{listenSocket, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

void Server::shutdownServices() {
    if (impl_->servicesShut) return;
    // Set before the loop, so that a call made from within a service's shutdown() returns at once.
    impl_->servicesShut = true;
    for (auto it = impl_->services.rbegin(); it != impl_->services.rend(); ++it) (*it)->shutdown();
}

Server::StopReason Server::run(int listenSocket) {
    Impl& m = *impl_;
    m.listener = listenSocket;
    m.pollListener(true);
    // Takes the listener out of epoll on every way out of run(). The order matters: pollListener()
    // does nothing once `listener` is negative. Leaving it at -1 also keeps a later disconnect(),
    // such as from the destructor, from watching the socket again.
    struct Unwatch {
        Impl& m;
        ~Unwatch() {
            m.pollListener(false);
            m.listener = -1;
        }
    } unwatch{m};

    using Clock = std::chrono::steady_clock;
    // Starts at entry, so a server that has no client yet waits the full grace for its first one.
    Clock::time_point idleSince = Clock::now();
    for (;;) {
        // Waits without limit while a client is connected or when exitWhenIdle is off.
        int timeout = -1;
        bool graceOver = false;
        if (m.options.exitWhenIdle && m.connections.empty()) {
            // With a grace of 1500 ms and 1200 ms gone, 300 ms are left and become the time-out.
            // When that wait ends empty, graceOver is still false; the next pass finds nothing
            // left, polls with time-out 0, and only then may the loop end as idle.
            const auto left = m.options.idleGrace -
                              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idleSince);
            // With the grace over, one last look: a client already waiting
            // is served, not left in the queue of a server that goes.
            graceOver = left.count() <= 0;
            timeout = graceOver ? 0 : static_cast<int>(left.count());
        }
        // Noted before the events are handled: if the last client leaves in this batch,
        // `connections` is empty afterwards and only this flag shows that the grace has to start
        // anew.
        const bool hadClients = !m.connections.empty();
        epoll_event events[32];
        const int n = ::epoll_wait(m.epoll.get(), events, 32, timeout);
        if (n < 0) {
            // A signal only interrupts the wait. The time-out is worked out again from idleSince,
            // so signals do not lengthen the grace.
            if (errno == EINTR) continue;
            logLine("epoll_wait failed: %s", std::strerror(errno));
            return StopReason::Requested;
        }
        if (n == 0 && graceOver) return StopReason::Idle;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m.wake.get()) {
                // Reading resets the eventfd; otherwise the next run() would return immediately.
                // Events left in this batch are not lost, because epoll is level-triggered here
                // and reports them again.
                std::uint64_t value;
                (void)!::read(fd, &value, sizeof value);
                return StopReason::Requested;
            }
            if (fd == listenSocket) {
                m.accept(listenSocket);
                continue;
            }
            m.serve(fd);
        }
        // The grace period counts from the moment the last client left.
        if (hadClients || !m.connections.empty()) idleSince = Clock::now();
    }
}

void Server::Impl::pollListener(bool on) {
    // Lets callers ask for a state without knowing the current one; disconnect() does so for every
    // client that leaves.
    if (listener < 0 || on == listenerPolled) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    ::epoll_ctl(epoll.get(), on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener, &ev);
    listenerPolled = on;
}

void Server::Impl::refuseForLackOfDescriptors(int listenSocket) {
    // Frees the one descriptor that accept4() below needs. Without this the client would stay
    // queued, and the level-triggered listener would wake the loop again and again for an accept
    // that cannot succeed.
    reserve.reset();
    UniqueFd sock(::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (sock) {
        logLine("refused a client: out of descriptors (%zu clients)", connections.size());
        wire::sendMessage(sock.get(), static_cast<std::uint16_t>(ServiceId::Control),
                          static_cast<std::uint16_t>(ControlOp::Hello), 0, ERROR_TOO_MANY_OPEN_FILES, {});
        // Closed before the reserve is reopened, since that open needs the descriptor this one
        // occupies.
        sock.reset();
    }
    reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Without a reserve the waiting clients stay queued (their connect has
    // a time-out) until a client leaves and frees a descriptor.
    if (!reserve) pollListener(false);
}

void Server::Impl::accept(int listenSocket) {
    // Until it is moved into `connections`, this local owns the socket, so each early return below
    // closes it.
    UniqueFd sock(::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!sock) {
        if (errno == EMFILE || errno == ENFILE) refuseForLackOfDescriptors(listenSocket);
        return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        logLine("refused a client: peer credentials unavailable (%s)", std::strerror(errno));
        return;
    }
    // The uid comes from the kernel, not from anything the client sends. The refusal goes out as a
    // Hello reply with request id 0, before any request was read.
    if (cred.uid != ::geteuid()) {
        logLine("refused client pid %d: uid %u is not the server's uid %u", static_cast<int>(cred.pid),
                static_cast<unsigned>(cred.uid), static_cast<unsigned>(::geteuid()));
        wire::sendMessage(sock.get(), static_cast<std::uint16_t>(ServiceId::Control),
                          static_cast<std::uint16_t>(ControlOp::Hello), 0, ERROR_ACCESS_DENIED, {});
        return;
    }
    wire::sizeSocketBuffers(sock.get());
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = sock.get();
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, sock.get(), &ev) != 0) return;
    // Kept as the map key, because `sock` is empty once it has been moved into the connection.
    const int fd = sock.get();
    Connection conn{std::move(sock), std::make_unique<Client>(nextClientId++, cred.pid, cred.uid)};
    connections.emplace(fd, std::move(conn));
}

// Destroys the Connection, so references to it or its client are invalid afterwards. An unknown
// descriptor is ignored.
void Server::Impl::disconnect(int fd) {
    const auto it = connections.find(fd);
    if (it == connections.end()) return;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    Client& client = *it->second.client;
    for (auto& service : services) {
        // Caught for each service separately, so that one that throws does not keep the others
        // from releasing what they hold for this client.
        try {
            service->clientDisconnected(client);
        } catch (const std::exception& e) {
            logLine("service %s failed on disconnect of client %d: %s", service->name(),
                    static_cast<int>(client.pid()), e.what());
        }
    }
    // Comes after the loop, so the services could still use their state for this client while
    // being told.
    client.dropStates();
    connections.erase(it);
    // A descriptor is free again: take the reserve back, accept again.
    if (!reserve) reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    pollListener(true);
}

void Server::Impl::serve(int fd) {
    const auto it = connections.find(fd);
    if (it == connections.end()) return;
    wire::Message request;
    int error = 0;
    switch (wire::receiveMessage(fd, request, &error)) {
    case wire::RecvResult::Ok:
        // dispatch() may disconnect the client and so invalidate `it`; nothing may touch it after
        // this call.
        dispatch(it->second, request);
        return;
    case wire::RecvResult::Closed:
        disconnect(fd);
        return;
    case wire::RecvResult::Malformed:
        logLine("client pid %d sent a malformed message; disconnecting",
                static_cast<int>(it->second.client->pid()));
        disconnect(fd);
        return;
    case wire::RecvResult::Error:
        // Nothing to read after all on the non-blocking socket; the client stays connected.
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        disconnect(fd);
        return;
    }
}

void Server::Impl::control(Client& client, wire::Message& request, Reply& reply) {
    wire::WireReader in(request.payload);
    wire::WireWriter out;
    switch (static_cast<ControlOp>(request.op)) {
    case ControlOp::Hello: {
        const std::uint32_t version = in.u32();
        // A payload too short to hold the version is answered like a wrong version.
        if (!in.ok() || version != wire::kProtocolVersion) {
            reply.status = ERROR_NOT_SUPPORTED;
            return;
        }
        (void)in.u32();  // the client's pid, as it sees it
        // The token is optional: a Hello that ends after the pid is accepted and sets none.
        if (!in.atEnd()) {
            const std::uint64_t token = in.u64();
            if (in.ok()) client.setToken(token);
        }
        out.u32(static_cast<std::uint32_t>(::getpid()));
        break;
    }
    case ControlOp::Info:
        out.u32(static_cast<std::uint32_t>(::getpid()));
        out.u32(static_cast<std::uint32_t>(connections.size()));
        out.u32(wire::kProtocolVersion);
        break;
    case ControlOp::ExitWhenIdle:
        // Does not end the server at once: the client asking is still connected and gets its
        // reply. With exitWhenIdle on, run() returns when the last client has left and none is
        // waiting. The zero grace also holds for later calls of run().
        options.idleGrace = std::chrono::milliseconds(0);
        break;
    default:
        reply.status = ERROR_INVALID_FUNCTION;
        return;
    }
    reply.payload = out.take();
}

void Server::Impl::dispatch(Connection& conn, wire::Message& request) {
    Reply reply;
    if (request.service == static_cast<std::uint16_t>(ServiceId::Control)) {
        control(*conn.client, request, reply);
    } else if (const auto it = byId.find(request.service); it == byId.end()) {
        reply.status = ERROR_INVALID_FUNCTION;
    } else {
        Request req{request.op, request.payload, request.fds, request.id};
        try {
            // Exceptions end here as an error status, so a failing request costs neither the
            // connection nor the server.
            it->second->handle(*conn.client, req, reply);
        } catch (const std::bad_alloc&) {
            // Starts afresh, so that no half-built payload or descriptors go out with the error.
            reply = Reply{};
            reply.status = ERROR_OUTOFMEMORY;
        } catch (const std::exception& e) {
            logLine("service %s failed on op %u: %s", it->second->name(), request.op, e.what());
            reply = Reply{};
            reply.status = ERROR_GEN_FAILURE;
        }
    }
    std::vector<int> fds;
    // Only the numbers are copied; `reply` goes on owning the descriptors and has to outlive the
    // send.
    for (const auto& fd : reply.fds) fds.push_back(fd.get());
    const int fd = conn.socket.get();
    const int err = wire::sendMessage(fd, request.service, request.op, request.id, reply.status,
                                      reply.payload, fds);
    if (err != 0) {
        // These two mean that the client has gone, which is ordinary and not logged. Whatever the
        // error, the client is dropped, as its reply did not get through.
        if (err != EPIPE && err != ECONNRESET)
            logLine("reply to client pid %d failed: %s; disconnecting",
                    static_cast<int>(conn.client->pid()), std::strerror(err));
        disconnect(fd);
    }
}

}  // namespace tvr::plat::server
