// Connection to the platform server, starting it when none is running.
#include "tvr/platform/server_connection.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace tvr::plat {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReplyTimeout = std::chrono::seconds(30);
// Bounds a launcher that hangs: it exits as soon as the server is up or has
// failed, and a loaded machine (two cores, the sanitizers) can take well
// over ten seconds to get it there.
constexpr auto kStartTimeout = std::chrono::seconds(60);

// Receives one message; the socket's receive time-out (set at connect)
// bounds the wait, without a poll() per message.
DWORD receiveReply(int sock, wire::Message& msg) {
    int error = 0;
    const auto result = wire::receiveMessage(sock, msg, &error);
    if (result == wire::RecvResult::Ok) return ERROR_SUCCESS;
    if (result == wire::RecvResult::Error && (error == EAGAIN || error == EWOULDBLOCK)) return ERROR_TIMEOUT;
    return ERROR_BROKEN_PIPE;
}

}  // namespace

struct ServerConnection::Impl {
    mutable std::recursive_mutex mutex;
    UniqueFd sock;
    pid_t ownerPid = 0;
    fs::path connectedRoot;
    fs::path lastRoot;  // root of the previous connection, kept across drop()
    std::uint32_t nextId = 1;
    // Names this process to every server it talks to (see hello); drawn
    // anew in a forked child.
    std::uint64_t token = 0;
    std::uint64_t generation = 0;
    // The socket and generation of the connection held, for
    // liveGeneration() without the mutex (-1 and 0 when none).
    std::atomic<int> liveSock{-1};
    std::atomic<std::uint64_t> liveGen{0};
    bool inHooks = false;
    std::map<int, std::function<void()>> hooks;
    int nextHookId = 1;

    DWORD ensureConnected();
    DWORD connectOnce(UniqueFd& out);
    DWORD startServer();
    DWORD exchange(wire::ServiceId service, std::uint16_t op, std::uint32_t id,
                   std::span<const std::uint8_t> payload, std::span<const int> fds, wire::Message& reply);
    void drop() {
        liveGen.store(0, std::memory_order_release);
        liveSock.store(-1, std::memory_order_release);
        sock.reset();
        connectedRoot.clear();
    }
};

ServerConnection::ServerConnection() : impl_(new Impl) {}

ServerConnection& ServerConnection::instance() {
    // Never destroyed: calls from static destructors of other modules stay safe.
    static ServerConnection* conn = [] {
        auto* c = new ServerConnection;
        ::pthread_atfork([] { instance().impl_->mutex.lock(); },
                         [] { instance().impl_->mutex.unlock(); },
                         [] {
                             Impl& m = *instance().impl_;
                             // The child's thread is not the owner recorded in
                             // the locked mutex (another thread id): start anew.
                             new (&m.mutex) std::recursive_mutex;
                             // The child must not talk over the parent's socket.
                             m.liveGen.store(0);
                             m.liveSock.store(-1);
                             m.sock.reset();
                             m.ownerPid = 0;
                             m.connectedRoot.clear();
                             m.lastRoot.clear();
                             m.token = 0;
                         });
        return c;
    }();
    return *conn;
}

fs::path ServerConnection::socketPath() { return runtimeDir() / "platform.sock"; }
fs::path ServerConnection::lockPath() { return runtimeDir() / "platform.lock"; }

DWORD ServerConnection::Impl::connectOnce(UniqueFd& out) {
    UniqueFd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!s) return ERROR_SERVICE_NOT_ACTIVE;
    sockaddr_un addr;
    UniqueFd dirFd;
    if (!wire::socketAddress(socketPath(), addr, dirFd)) return ERROR_SERVICE_NOT_ACTIVE;
    // The send time-out also bounds connect: a server whose listen queue is
    // full (it ran out of descriptors) does not hold the caller for good.
    const timeval timeout{std::chrono::duration_cast<std::chrono::seconds>(kReplyTimeout).count(), 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int r;
    do {
        r = ::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        if (errno == EAGAIN) return ERROR_TIMEOUT;
        return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_NOT_ACTIVE;
    }
    // Nothing goes to a server of another user, whoever made the socket.
    ucred peer{};
    socklen_t credLen = sizeof peer;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_PEERCRED, &peer, &credLen) != 0) return ERROR_SERVICE_NOT_ACTIVE;
    if (peer.uid != ::geteuid()) {
        std::fprintf(stderr, "platform server refused: %s is served by uid %u, not by this user (uid %u)\n",
                     socketPath().c_str(), static_cast<unsigned>(peer.uid), static_cast<unsigned>(::geteuid()));
        return ERROR_ACCESS_DENIED;
    }
    wire::sizeSocketBuffers(s.get());
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    while (token == 0) {
        if (::getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token))
            token = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                    static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    }
    wire::WireWriter hello;
    hello.u32(wire::kProtocolVersion).u32(static_cast<std::uint32_t>(::getpid())).u64(token);
    if (wire::sendMessage(s.get(), static_cast<std::uint16_t>(wire::ServiceId::Control),
                          static_cast<std::uint16_t>(wire::ControlOp::Hello), 0, 0, hello.data()) != 0) {
        // A server that refused this client closed at once; its reason
        // may still wait in the socket.
        wire::Message refusal;
        if (receiveReply(s.get(), refusal) == ERROR_SUCCESS && refusal.status != ERROR_SUCCESS)
            return refusal.status;
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    wire::Message reply;
    const DWORD got = receiveReply(s.get(), reply);
    if (got != ERROR_SUCCESS) return got == ERROR_TIMEOUT ? ERROR_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE;
    if (reply.status != ERROR_SUCCESS) return reply.status;
    out = std::move(s);
    return ERROR_SUCCESS;
}

DWORD ServerConnection::Impl::startServer() {
    const fs::path program = installDir() / "bin" / "tvrplatd";
    const std::string rootEnv = "TVR_DEVICE_ROOT=" + deviceRoot().string();
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "TVR_DEVICE_ROOT=", 16) != 0) env.emplace_back(*e);
    env.push_back(rootEnv);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = program.string();
    std::string detach = "--detach";
    char* argv[] = {prog.data(), detach.data(), nullptr};

    pid_t pid = 0;
    if (::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return ERROR_SERVICE_NOT_ACTIVE;
    // The launched process forks the server off and exits at once.
    const auto deadline = Clock::now() + kStartTimeout;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return ERROR_SERVICE_NOT_ACTIVE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ERROR_SUCCESS : ERROR_SERVICE_NOT_ACTIVE;
}

DWORD ServerConnection::Impl::ensureConnected() {
    const fs::path& root = deviceRoot();
    if (!deviceRootProblem().empty()) return ERROR_ACCESS_DENIED;
    // No getpid() here: the fork handler drops the socket in the child, so a
    // socket still held is this process's own (a system call per request
    // costs more than the rest of this check).
    if (sock && connectedRoot.native() == root.native()) return ERROR_SUCCESS;
    drop();
    if (ownerPid != ::getpid()) {
        ownerPid = ::getpid();
        lastRoot.clear();
    }
    const bool hadConnection = !lastRoot.empty() && lastRoot.native() == root.native();

    UniqueFd s;
    DWORD r = connectOnce(s);
    if (r == ERROR_SERVICE_NOT_ACTIVE) {
        // No server: start one, one starter at a time per device root.
        UniqueFd lock(::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lock) return ERROR_SERVICE_NOT_ACTIVE;
        const auto deadline = Clock::now() + kStartTimeout;
        while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (Clock::now() > deadline) return ERROR_SERVICE_NOT_ACTIVE;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        r = connectOnce(s);
        if (r == ERROR_SERVICE_NOT_ACTIVE) {
            // The lock stays held until this client is connected: a server
            // does not end while a starter holds it, however short its
            // grace, and a second starter finds the server running.
            r = startServer();
            if (r != ERROR_SUCCESS) return r;
            do {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                r = connectOnce(s);
            } while (r == ERROR_SERVICE_NOT_ACTIVE && Clock::now() < deadline);
        }
    }
    if (r != ERROR_SUCCESS) return r;
    sock = std::move(s);
    connectedRoot = root;
    lastRoot = root;
    ++generation;
    liveSock.store(sock.get(), std::memory_order_release);
    liveGen.store(generation, std::memory_order_release);
    if (hadConnection && !inHooks) {
        inHooks = true;
        for (auto& [id, hook] : std::map<int, std::function<void()>>(hooks)) {
            (void)id;
            hook();
        }
        inHooks = false;
    }
    return sock ? ERROR_SUCCESS : ERROR_SERVICE_NOT_ACTIVE;
}

DWORD ServerConnection::Impl::exchange(wire::ServiceId service, std::uint16_t op, std::uint32_t id,
                                       std::span<const std::uint8_t> payload, std::span<const int> fds,
                                       wire::Message& reply) {
    const int err = wire::sendMessage(sock.get(), static_cast<std::uint16_t>(service), op, id, 0, payload, fds);
    if (err == EMSGSIZE) return ERROR_INVALID_PARAMETER;
    if (err != 0) return ERROR_BROKEN_PIPE;
    const DWORD got = receiveReply(sock.get(), reply);
    if (got != ERROR_SUCCESS) return got;
    if (reply.id != id || reply.service != static_cast<std::uint16_t>(service)) return ERROR_BROKEN_PIPE;
    return ERROR_SUCCESS;
}

DWORD ServerConnection::call(wire::ServiceId service, std::uint16_t op, std::span<const std::uint8_t> payload,
                             wire::Message* reply, std::span<const int> fds) {
    if (payload.size() > wire::kMaxPayload) return ERROR_INVALID_PARAMETER;
    Impl& m = *impl_;
    std::lock_guard lock(m.mutex);
    wire::Message local;
    wire::Message& out = reply ? *reply : local;
    // A request sent again after its reply was lost keeps its number: the
    // server answers a change it already made as it did the first time.
    const std::uint32_t id = m.nextId++;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const DWORD r = m.ensureConnected(); r != ERROR_SUCCESS) return r;
        const DWORD r = m.exchange(service, op, id, payload, fds, out);
        if (r == ERROR_SUCCESS) return out.status;
        if (r == ERROR_INVALID_PARAMETER) return r;
        // The server went away (or stopped answering): start over once.
        m.drop();
        if (r == ERROR_TIMEOUT || m.inHooks) return r;
    }
    return ERROR_SERVICE_NOT_ACTIVE;
}

int ServerConnection::addReconnectHook(std::function<void()> hook) {
    std::lock_guard lock(impl_->mutex);
    const int id = impl_->nextHookId++;
    impl_->hooks.emplace(id, std::move(hook));
    return id;
}

void ServerConnection::removeReconnectHook(int id) {
    std::lock_guard lock(impl_->mutex);
    impl_->hooks.erase(id);
}

std::uint64_t ServerConnection::generation() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->generation;
}

void ServerConnection::disconnect() {
    std::lock_guard lock(impl_->mutex);
    impl_->drop();
}

std::uint64_t ServerConnection::liveGeneration() const {
    const std::uint64_t generation = impl_->liveGen.load(std::memory_order_acquire);
    const int sock = impl_->liveSock.load(std::memory_order_acquire);
    if (generation == 0 || sock < 0) return 0;
    // The server never writes unasked: anything to read means it hung up.
    pollfd p{sock, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 0) return 0;
    return impl_->liveGen.load(std::memory_order_acquire) == generation ? generation : 0;
}

int ServerConnection::socketFd() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sock.get();
}

fs::path ServerConnection::root() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connectedRoot;
}

}  // namespace tvr::plat
