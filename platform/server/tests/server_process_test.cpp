// The real tvrplatd: started on demand by the first client, shared by the
// processes of a device root, gone after its last client, restarted when
// it died.
#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/server_connection.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include "server_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

using namespace tvr::plat;

namespace {

using test::serverInfo;
using test::waitGone;
using ServerProcessTest = test::ServerTest;

// Runs a real server process through its life and tells one server from another by the pid it
// answers with. A call to serverInfo() connects when there is no connection yet, so it starts a
// server as well as reporting on it. After disconnect(), waitGone() has to confirm the old
// process's end before a test looks at what is left behind. The connection object is one per
// process, so the tests act on the same one in turn.
TEST_F(ServerProcessTest, StartsOnDemandAndEndsAfterTheLastClient) {
    const test::ServerInfo info = serverInfo();
    ASSERT_EQ(info.status, ERROR_SUCCESS);
    EXPECT_EQ(info.clients, 1u);
    EXPECT_NE(info.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(std::filesystem::exists(ServerConnection::socketPath()));
    EXPECT_EQ(ServerConnection::instance().root(), deviceRoot());

    ServerConnection::instance().disconnect();
    ASSERT_TRUE(waitGone(static_cast<pid_t>(info.pid)));
    EXPECT_FALSE(std::filesystem::exists(ServerConnection::socketPath()));

    // The next client starts a new one.
    const test::ServerInfo again = serverInfo();
    ASSERT_EQ(again.status, ERROR_SUCCESS);
    EXPECT_NE(again.pid, info.pid);
}

TEST_F(ServerProcessTest, ProcessesStartingTogetherShareOneServer) {
    constexpr int kChildren = 6;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            const test::ServerInfo info = serverInfo();
            // A child that gets no server reports 0. One failure among successes leaves two values
            // in the set below; if all fail it holds only 0, which the last check catches.
            const std::uint32_t answer = info.status == ERROR_SUCCESS ? info.pid : 0;
            (void)!::write(fds[1], &answer, sizeof answer);
            // Stay connected a moment so the server cannot end in between.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(fds[1]);
    // Reading ends at end of file, which comes only when no process holds the write end open, so
    // the parent had to close its own copy first.
    std::set<std::uint32_t> pids;
    std::uint32_t pid;
    while (::read(fds[0], &pid, sizeof pid) == sizeof pid) pids.insert(pid);
    ::close(fds[0]);
    for (pid_t c : children) ::waitpid(c, nullptr, 0);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_NE(*pids.begin(), 0u);
}

TEST_F(ServerProcessTest, ReconnectsWhenTheServerWasKilled) {
    int hookRuns = 0;
    const int hook = ServerConnection::instance().addReconnectHook([&] { ++hookRuns; });
    const test::ServerInfo first = serverInfo();
    // Must end the test on failure: kill() with pid 0 would signal the test's own process group.
    ASSERT_EQ(first.status, ERROR_SUCCESS);
    ASSERT_EQ(::kill(static_cast<pid_t>(first.pid), SIGKILL), 0);
    ASSERT_TRUE(waitGone(static_cast<pid_t>(first.pid)));

    const test::ServerInfo second = serverInfo();
    ASSERT_EQ(second.status, ERROR_SUCCESS);
    EXPECT_NE(second.pid, first.pid);
    EXPECT_EQ(hookRuns, 1);
    ServerConnection::instance().removeReconnectHook(hook);
}

TEST_F(ServerProcessTest, TwoDeviceRootsHaveTwoServers) {
    const test::ServerInfo mine = serverInfo();
    ASSERT_EQ(mine.status, ERROR_SUCCESS);
    test::ServerInfo other{};
    {
        tvr::plat::testing::ScopedDeviceRoot second;
        other = serverInfo();
        ASSERT_EQ(other.status, ERROR_SUCCESS);
        // The second root's server has to be gone before the scope closes and its root with it.
        ServerConnection::instance().disconnect();
        EXPECT_TRUE(waitGone(static_cast<pid_t>(other.pid)));
    }
    EXPECT_NE(mine.pid, other.pid);
    // Back on the first root, a server answers again.
    EXPECT_EQ(serverInfo().status, ERROR_SUCCESS);
}

}  // namespace
