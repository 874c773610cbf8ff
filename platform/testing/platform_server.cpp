#include "tvr/platform/testing/platform_server.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/server_connection.h"

#include <signal.h>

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

bool stopPlatformServer(std::chrono::milliseconds limit) {
    ServerConnection::instance().disconnect();
    long pid = 0;
    std::ifstream(runtimeDir() / "tvrplatd.pid") >> pid;
    return pid <= 0 || waitProcessGone(static_cast<pid_t>(pid), limit);
}

void useShortServerGrace() { ::setenv("TVR_PLATD_GRACE_MS", "150", 1); }

}  // namespace tvr::plat::testing
