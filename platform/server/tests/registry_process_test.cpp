// The registry between real processes: what one sets the next reads at
// once; values outlive every process; SIGKILL of a writer or of the server
// itself in the middle of many writes loses nothing that was acknowledged.
#include "registry_test_support.h"
#include "server_test_support.h"

#include "tvr/platform/registry.h"
#include "tvr/platform/testing/peer_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace tvr::plat;
using namespace tvr::plat::test;

namespace {

using RegistryProcessTest = ServerTest;
using tvr::plat::testing::PeerProcess;

// The registry_peer program as a peer process.
PeerProcess registryPeer(std::vector<std::string> args) { return PeerProcess(REGISTRY_PEER, std::move(args)); }

int runRegistryPeer(std::vector<std::string> args) { return registryPeer(std::move(args)).wait(); }

TEST_F(RegistryProcessTest, ValuesOfEveryTypeCrossProcessesAndRestarts) {
    ASSERT_EQ(runRegistryPeer({"write-all", "Software\\Travenor\\Shared"}), 0);
    // Read at once by another process, while the first server still runs.
    ASSERT_EQ(runRegistryPeer({"read-all", "Software\\Travenor\\Shared"}), 0);
    // And by this one.
    HKEY key = createKey(HKEY_LOCAL_MACHINE, u"software\\travenor\\shared");
    for (const auto& v : valuesOfEveryType()) {
        DWORD type = 0;
        Bytes data;
        ASSERT_EQ(readValue(key, v.name, &type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, v.data);
    }
    RegCloseKey(key);

    // Every process gone, the server too; a new one loads what was stored.
    stopServer();
    EXPECT_EQ(runRegistryPeer({"read-all", "Software\\Travenor\\Shared"}), 0);
}

// Reads back every value the writer reported as written.
void expectAcknowledged(const std::set<std::uint32_t>& acked) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Hammer", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (std::uint32_t i : acked) {
        const std::string digits = std::to_string(i);
        const std::u16string name = u"v" + std::u16string(digits.begin(), digits.end());
        DWORD value = 0, size = 4, type = 0;
        ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
                  ERROR_SUCCESS)
            << "acknowledged value v" << i << " is missing";
        EXPECT_EQ(value, i * 7 + 1);
    }
    RegCloseKey(key);
}

std::set<std::uint32_t> acknowledgements(const std::string& bytes) {
    std::set<std::uint32_t> out;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + i, 4);
        out.insert(v);
    }
    return out;
}

TEST_F(RegistryProcessTest, WriterKilledMidwayLosesNoAcknowledgedWrite) {
    PeerProcess writer = registryPeer({"hammer", "Software\\Travenor\\Hammer", "100000"});
    const std::string first = writer.read(4 * 400, 20000);
    writer.kill();
    EXPECT_EQ(writer.wait(), 128 + SIGKILL);
    const std::set<std::uint32_t> acked = acknowledgements(first + writer.read(1 << 20, 100));
    ASSERT_GE(acked.size(), 400u);

    expectAcknowledged(acked);
    // Loaded again from disk by a fresh server: still all there.
    const ServerInfo server = serverInfo();
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid), SIGKILL), 0);
    ASSERT_TRUE(waitGone(static_cast<pid_t>(server.pid)));
    expectAcknowledged(acked);
}

TEST_F(RegistryProcessTest, ServerKilledDuringWritesLeavesALoadableHive) {
    PeerProcess writer = registryPeer({"hammer", "Software\\Travenor\\Hammer", "3000"});
    std::string out = writer.read(4 * 300, 20000);
    ASSERT_EQ(out.size(), 4u * 300);
    // The writer's server: ours is the same one (same device root).
    const ServerInfo server = serverInfo();
    ASSERT_EQ(server.status, ERROR_SUCCESS);
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid), SIGKILL), 0);
    ASSERT_TRUE(waitGone(static_cast<pid_t>(server.pid)));
    // The writer goes on against a restarted server and finishes.
    EXPECT_EQ(writer.wait(), 0);
    out += writer.read(1 << 20, 1000);
    const std::set<std::uint32_t> acked = acknowledgements(out);
    EXPECT_EQ(acked.size(), 3000u);
    expectAcknowledged(acked);
}

TEST_F(RegistryProcessTest, ForkedChildUsesAConnectionOfItsOwn) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Forked");
    ASSERT_EQ(setValue(key, {u"parent", REG_DWORD, dword(1)}), ERROR_SUCCESS);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DWORD size = 0;
        const bool ok = RegQueryValueExW(key, u"parent", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
                        setValue(key, {u"child", REG_DWORD, dword(2)}) == ERROR_SUCCESS;
        ::_exit(ok ? 0 : 1);
    }
    // The parent goes on meanwhile on its own connection.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(setValue(key, {u"parent", REG_DWORD, dword(i)}), ERROR_SUCCESS);
    EXPECT_EQ(PeerProcess::waitChild(child), 0);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"child", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    RegCloseKey(key);
}

TEST_F(RegistryProcessTest, ChangeInOneProcessWakesAWatchInAnother) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Watched");
    PeerProcess watcher = registryPeer({"watch", "Software\\Travenor\\Watched", "10000"});
    ASSERT_EQ(watcher.read(6, 10000), "ready\n");
    HKEY sub = createKey(key, u"Port1");
    ASSERT_EQ(setValue(sub, {u"State", REG_DWORD, dword(2)}), ERROR_SUCCESS);
    EXPECT_EQ(watcher.wait(), 0);
    RegCloseKey(sub);
    RegCloseKey(key);
}

}  // namespace
