// Helpers for tests that run the real tvrplatd.
#pragma once

#include "tvr/platform/errors.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace tvr::plat::test {

struct ServerInfo {
    DWORD status;
    std::uint32_t pid;
    std::uint32_t clients;
};

inline ServerInfo serverInfo() {
    wire::Message reply;
    const DWORD r = ServerConnection::instance().call(wire::ServiceId::Control,
                                                      static_cast<std::uint16_t>(wire::ControlOp::Info), {}, &reply);
    wire::WireReader in(reply.payload);
    const std::uint32_t pid = in.u32();
    return {r, pid, in.u32()};
}

// Exited (a zombie counts: the container's init may not reap it at once).
inline bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, comm, state;
    stat >> pidField >> comm >> state;
    return !stat || state == "Z" || state == "X";
}

inline bool waitGone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!processGone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Disconnects and waits until the root's server has ended.
inline void stopServer() {
    const ServerInfo info = serverInfo();
    ServerConnection::instance().disconnect();
    if (info.status == ERROR_SUCCESS) {
        EXPECT_TRUE(waitGone(static_cast<pid_t>(info.pid)));
    }
}

// A fresh device root whose server ends soon after its last client and is
// gone before the root is removed.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TVR_PLATD_GRACE_MS", "150", 1); }
    void TearDown() override { stopServer(); }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

}  // namespace tvr::plat::test
