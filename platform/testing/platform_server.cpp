/*
 * Queries and stops the platform server from a test process. The query uses the process's shared
 * ServerConnection, while stopping drops that connection and speaks the wire protocol over a
 * socket opened for the purpose. Whether the server has really ended is then judged from its pid,
 * by polling the process state, and not from its reply.
 */
#include "tvr/platform/testing/platform_server.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/unique_fd.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace tvr::plat::testing {

PlatformServerInfo platformServerInfo() {
    wire::Message reply;
    const DWORD r = ServerConnection::instance().call(wire::ServiceId::Control,
                                                      static_cast<std::uint16_t>(wire::ControlOp::Info), {}, &reply);
    wire::WireReader in(reply.payload);
    const std::uint32_t pid = in.u32();
    return {r, pid, in.u32()};
}

namespace {
// Signal 0 only tests that the pid exists. A zombie still passes that test, so the state in /proc
// decides; a stat file that can't be read counts as gone.
bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, comm, state;
    stat >> pidField >> comm >> state;
    return !stat || state == "Z" || state == "X";
}
}  // namespace

bool waitProcessGone(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!gone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

// Tells a running server to end once it has no client. A connection of its
// own, so that no server is started just to be stopped.
void askToExitWhenIdle() {
    sockaddr_un addr;
    UniqueFd dirFd;
    if (!wire::socketAddress(ServerConnection::socketPath(), addr, dirFd)) return;
    UniqueFd sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!sock || ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return;
    // Bounds each receive at five seconds, so a silent server can't hang the test.
    const timeval timeout{5, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const auto control = static_cast<std::uint16_t>(wire::ServiceId::Control);
    const auto hello = wire::WireWriter().u32(wire::kProtocolVersion).u32(static_cast<std::uint32_t>(::getpid())).take();
    wire::Message reply;
    // The request to exit is sent only after the server has accepted the Hello.
    if (wire::sendMessage(sock.get(), control, static_cast<std::uint16_t>(wire::ControlOp::Hello), 1, 0, hello) != 0 ||
        wire::receiveMessage(sock.get(), reply) != wire::RecvResult::Ok || reply.status != ERROR_SUCCESS)
        return;
    if (wire::sendMessage(sock.get(), control, static_cast<std::uint16_t>(wire::ControlOp::ExitWhenIdle), 2, 0, {}) == 0)
        (void)wire::receiveMessage(sock.get(), reply);
}

}  // namespace

bool stopPlatformServer(std::chrono::milliseconds limit) {
    // Dropped first, as this process would otherwise remain a client and keep the server from
    // becoming idle.
    ServerConnection::instance().disconnect();
    askToExitWhenIdle();
    // Remains 0 when there is no pid file, which counts as already stopped.
    long pid = 0;
    std::ifstream(runtimeDir() / "tvrplatd.pid") >> pid;
    return pid <= 0 || waitProcessGone(static_cast<pid_t>(pid), limit);
}

// Replaces a value already set; servers get it by inheriting this process's environment.
void useShortServerGrace() { ::setenv("TVR_PLATD_GRACE_MS", "150", 1); }

}  // namespace tvr::plat::testing
