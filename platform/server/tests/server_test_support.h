// Helpers for tests that run the real tvrplatd.
#pragma once

#include "tvr/platform/errors.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace tvr::plat::test {

using ServerInfo = tvr::plat::testing::PlatformServerInfo;

inline ServerInfo serverInfo() { return tvr::plat::testing::platformServerInfo(); }

inline bool waitGone(pid_t pid) { return tvr::plat::testing::waitProcessGone(pid); }

// Disconnects and waits until the root's server has ended.
inline void stopServer() { EXPECT_TRUE(tvr::plat::testing::stopPlatformServer()); }

// A fresh device root whose server ends soon after its last client and is
// gone before the root is removed.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { tvr::plat::testing::useShortServerGrace(); }
    void TearDown() override { stopServer(); }
    tvr::plat::testing::ScopedDeviceRoot root_;
};

}  // namespace tvr::plat::test
