// tvrplatd: the platform server of one device root.
//
//   tvrplatd            serve in the foreground (log also on stderr)
//   tvrplatd --detach   fork into the background (how clients start it)
//
// The device root comes from TVR_DEVICE_ROOT. The server listens on
// <root>/run/platform.sock, logs to <root>/run/tvrplatd.log, and exits when
// its last client has gone and none came back within the grace period
// (TVR_PLATD_GRACE_MS, default 1500).
#include "log.h"
#include "server.h"
#include "services.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/unique_fd.h"
#include "usage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace tvr::plat;
using namespace tvr::plat::server;

namespace {

Server* g_server = nullptr;

void onSignal(int) {
    if (g_server) g_server->stop();
}

// The lock that serialises starting and ending servers of this root.
class RootLock {
public:
    explicit RootLock(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    bool lock() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (!fd_ || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool tryLock() { return fd_ && ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }
    void unlock() { ::flock(fd_.get(), LOCK_UN); }

private:
    UniqueFd fd_;
};

// Held for the server's whole life: a second server of the root finds it
// taken and exits at once, whatever the first is doing.
UniqueFd takeServerLock(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    return fd;
}

// Room for many clients and their watches; the registry bounds its watches
// by what this leaves.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int graceMs() {
    if (const char* v = std::getenv("TVR_PLATD_GRACE_MS"); v != nullptr && *v != 0) {
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (end != v && ms >= 0 && ms <= 3600000) return static_cast<int>(ms);
    }
    return 1500;
}

}  // namespace

constexpr const char* kUsage = "usage: tvrplatd [--detach]\n";

int main(int argc, char** argv) {
    // Whatever the starting process left open (pipes of a test harness, for
    // one) must not be held for the server's lifetime.
    ::close_range(3, ~0u, 0);

    bool detach = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--detach") == 0) {
            detach = true;
        } else if (tvr::tools::isHelpOption(argv[i])) {
            return tvr::tools::printHelp(kUsage);
        } else {
            return tvr::tools::unknownOption(kUsage, argv[i]);
        }
    }
    // Checked before detaching, so that the refusal reaches the starter.
    if (const std::string& problem = deviceRootProblem(); !problem.empty()) return 1;
    if (detach) {
        const pid_t pid = ::fork();
        if (pid < 0) return 1;
        if (pid > 0) return 0;
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) ::close(null);
        }
    }
    ::umask(077);
    ::signal(SIGPIPE, SIG_IGN);

    const fs::path run = runtimeDir();
    openLog(run / "tvrplatd.log", !detach);
    const fs::path sockPath = ServerConnection::socketPath();

    UniqueFd serverLock = takeServerLock(run / "tvrplatd.lock");
    if (!serverLock) {
        logLine("a server already serves %s", deviceRoot().c_str());
        return 0;
    }
    // Taken only to end: a client holds it while it starts a server and
    // connects, so a server never ends under a client on its way in.
    RootLock rootLock(ServerConnection::lockPath());
    raiseDescriptorLimit();
    // The store is loaded before the socket listens: the first client is
    // answered from the whole registry. A client that comes meanwhile
    // waits (within its start time-out) for the socket.
    Server::Options options;
    options.idleGrace = std::chrono::milliseconds(graceMs());
    Server server(options);
    addServices(server, deviceRoot());

    ::unlink(sockPath.c_str());
    UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un addr;
    UniqueFd dirFd;
    if (!listener || !wire::socketAddress(sockPath, addr, dirFd) ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 128) != 0) {
        logLine("cannot listen on %s: %s", sockPath.c_str(), std::strerror(errno));
        server.shutdownServices();
        return 1;
    }
    ::chmod(sockPath.c_str(), 0600);
    {
        std::ofstream(run / "tvrplatd.pid") << ::getpid() << '\n';
    }
    logLine("serving %s", deviceRoot().c_str());

    g_server = &server;
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);

    for (;;) {
        const auto reason = server.run(listener.get());
        if (reason == Server::StopReason::Idle && !rootLock.tryLock()) {
            // A client is starting or connecting under the lock: it may be
            // waiting for this server's answer, so serve on.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (reason != Server::StopReason::Idle && !rootLock.lock()) logLine("ending without the start lock");
        if (reason == Server::StopReason::Idle && Server::hasPendingConnection(listener.get())) {
            rootLock.unlock();
            continue;
        }
        // No new client can arrive now; persist and go.
        listener.reset();
        ::unlink(sockPath.c_str());
        server.shutdownServices();
        ::unlink((run / "tvrplatd.pid").c_str());
        logLine("exiting (%s)", reason == Server::StopReason::Idle ? "no clients" : "stop requested");
        // Free for the next server before a starter can look.
        serverLock.reset();
        rootLock.unlock();
        break;
    }
    g_server = nullptr;
    return 0;
}
