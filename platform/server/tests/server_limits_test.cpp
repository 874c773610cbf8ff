// tvrplatd at its limits: no grace period at all, many starts at once, a
// client that registers watches without end, more clients than the server
// has descriptors, and a key of very many values across a restart.
#include "registry/registry_service.h"
#include "registry/registry_store.h"
#include "server_test_support.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/registry.h"
#include "tvr/platform/registry_wire.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/peer_process.h"
#include "tvr/platform/testing/platform_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tvr::plat;
namespace fs = std::filesystem;
namespace reg = tvr::plat::server::registry;
using tvr::plat::testing::PeerProcess;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kPlatd = (fs::path(REGTOOL_PROGRAM).parent_path() / "tvrplatd").string();

// The tvrplatd processes serving the current device root.
std::vector<pid_t> serversOfRoot() {
    std::vector<pid_t> out;
    const std::string wanted = "TVR_DEVICE_ROOT=" + deviceRoot().string();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmd(e.path() / "cmdline", std::ios::binary);
        std::string argv0;
        std::getline(cmd, argv0, '\0');
        if (argv0.size() < 8 || argv0.compare(argv0.size() - 8, 8, "tvrplatd") != 0) continue;
        std::ifstream env(e.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(env, var, '\0');) {
            if (var == wanted) {
                std::ifstream stat(e.path() / "stat");
                std::string pid, comm, state;
                stat >> pid >> comm >> state;
                if (state != "Z") out.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    return out;
}

// Processor time (user + system) of a process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t pos = line.rfind(')');
    if (pos == std::string::npos) return -1;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = pos + 2; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += line[i];
        }
    }
    // Fields after the name start at "state" (3); utime is 14, stime 15.
    return std::stol(fields.at(11)) + std::stol(fields.at(12));
}

// A raw connection to the root's socket; with hello, the server's answer
// to it (ERROR_SUCCESS, or why it refused), else only connected.
struct RawClient {
    UniqueFd sock;
    DWORD status = ERROR_SUCCESS;
};
RawClient connectRaw(bool hello, std::uint64_t token = 0) {
    RawClient c;
    c.sock.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr;
    UniqueFd dirFd;
    wire::socketAddress(ServerConnection::socketPath(), addr, dirFd);
    const timeval timeout{5, 0};
    ::setsockopt(c.sock.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(c.sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(c.sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        c.status = ERROR_TIMEOUT;
        return c;
    }
    if (!hello) return c;
    wire::WireWriter w;
    w.u32(wire::kProtocolVersion).u32(0);
    if (token != 0) w.u64(token);
    const auto payload = w.take();
    wire::sendMessage(c.sock.get(), static_cast<std::uint16_t>(wire::ServiceId::Control),
                      static_cast<std::uint16_t>(wire::ControlOp::Hello), 1, 0, payload);
    wire::Message reply;
    c.status = wire::receiveMessage(c.sock.get(), reply) == wire::RecvResult::Ok ? reply.status : ERROR_BROKEN_PIPE;
    return c;
}

class ServerLimitsTest : public test::ServerTest {
protected:
    int regtool(const std::vector<std::string>& args, std::vector<std::string> env = {}, int timeoutMs = 35000) {
        PeerProcess p(REGTOOL_PROGRAM, args, std::move(env));
        return p.wait(timeoutMs);
    }
};

TEST_F(ServerLimitsTest, NoGracePeriodStillServesEveryClient) {
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(regtool({"set", "HKLM\\Software\\Travenor\\Grace", "Run" + std::to_string(i), "dword",
                           std::to_string(i)},
                          {"TVR_PLATD_GRACE_MS=0"}, 20000),
                  0);
        if (HasFailure()) break;
    }
    EXPECT_EQ(regtool({"get", "HKLM\\Software\\Travenor\\Grace", "Run19"}, {"TVR_PLATD_GRACE_MS=0"}), 0);
}

TEST_F(ServerLimitsTest, RepeatedStartsLeaveOneServerPerRoot) {
    for (const char* grace : {"0", "200"}) {
        SCOPED_TRACE(grace);
        std::vector<std::unique_ptr<PeerProcess>> starters;
        for (int round = 0; round < 6; ++round) {
            for (int i = 0; i < 5; ++i)
                starters.push_back(std::make_unique<PeerProcess>(
                    kPlatd, std::vector<std::string>{"--detach"},
                    std::vector<std::string>{std::string("TVR_PLATD_GRACE_MS=") + grace}));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (auto& s : starters) EXPECT_EQ(s->wait(30000), 0);
        for (int i = 0; i < 500 && !serversOfRoot().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(serversOfRoot().empty());
    }
    // Every server of the root ended before the next began serving.
    std::ifstream logFile(runtimeDir() / "tvrplatd.log");
    int serving = 0, most = 0, served = 0;
    for (std::string line; std::getline(logFile, line);) {
        if (line.find(": serving ") != std::string::npos) {
            most = std::max(most, ++serving);
            ++served;
        }
        if (line.find(": exiting (") != std::string::npos) --serving;
    }
    EXPECT_EQ(most, 1);
    EXPECT_GE(served, 2);
}

TEST_F(ServerLimitsTest, EndlessWatchesAndConnectsLeaveTheServerAnswering) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Watched", 0, nullptr, 0, 0, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    std::vector<std::unique_ptr<RegistryWatch>> watches;
    LONG error = ERROR_SUCCESS;
    while (watches.size() < 100000) {
        auto w = RegistryWatch::create(key, false, REG_NOTIFY_CHANGE_LAST_SET, &error);
        if (!w) break;
        watches.push_back(std::move(w));
    }
    EXPECT_EQ(error, static_cast<LONG>(ERROR_TOO_MANY_OPEN_FILES));
    EXPECT_EQ(watches.size(), reg::RegistryService::kMaxWatchesPerClient);

    std::vector<RawClient> others;
    for (int i = 0; i < 140; ++i) others.push_back(connectRaw(i % 2 == 0));
    EXPECT_EQ(regtool({"get", "HKLM\\Software\\Travenor", "Missing"}), 2);  // not found, but answered

    const auto server = static_cast<pid_t>(test::serverInfo().pid);
    const long before = cpuTicks(server);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpuTicks(server) - before, 20);  // well under a fifth of a processor
    watches.clear();
    RegCloseKey(key);
}

// The soft descriptor limit of a running process, 0 when unreadable.
unsigned long openFileLimit(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    const std::string text{std::istreambuf_iterator<char>(limits), {}};
    const auto at = text.find("Max open files");
    if (at == std::string::npos) return 0;
    std::istringstream fields(text.substr(at + 14));
    unsigned long soft = 0;
    fields >> soft;
    return soft;
}

TEST_F(ServerLimitsTest, OutOfDescriptorsClientsAreRefusedWithAReason) {
    // A server with few descriptors, started as clients start it. On a slow
    // machine a client may start a server of its own first, with the full
    // limit: that one is stopped and the start tried again.
    test::ServerInfo info;
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(tvr::plat::testing::stopPlatformServer());
        const pid_t starter = ::fork();
        ASSERT_GE(starter, 0);
        if (starter == 0) {
            const rlimit few{128, 128};
            ::setrlimit(RLIMIT_NOFILE, &few);
            // The test's short idle grace could end the server before the
            // test connects: the starter's own exit is waited for first, and
            // under the sanitizers that exit (a leak check) takes longer.
            ::setenv("TVR_PLATD_GRACE_MS", "10000", 1);
            ::execl(kPlatd.c_str(), kPlatd.c_str(), "--detach", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        EXPECT_EQ(PeerProcess::waitChild(starter, 30000), 0);
        // The started server listens once it has loaded the store; a
        // client asking before that would start a server of its own.
        for (int i = 0; i < 1500 && connectRaw(false).status != ERROR_SUCCESS; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        info = test::serverInfo();
        ASSERT_EQ(info.status, ERROR_SUCCESS);
        if (openFileLimit(static_cast<pid_t>(info.pid)) == 128) break;
    }
    ASSERT_EQ(openFileLimit(static_cast<pid_t>(info.pid)), 128u) << "server " << info.pid;

    std::vector<RawClient> others;
    std::size_t refused = 0;
    for (int i = 0; i < 240; ++i) {
        others.push_back(connectRaw(true));
        if (others.back().status == ERROR_TOO_MANY_OPEN_FILES) ++refused;
        else EXPECT_EQ(others.back().status, ERROR_SUCCESS) << i;
    }
    EXPECT_GT(refused, 80u);

    const long before = cpuTicks(static_cast<pid_t>(info.pid));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpuTicks(static_cast<pid_t>(info.pid)) - before, 20);

    // Once the others leave, everyone is served again.
    others.clear();
    EXPECT_EQ(regtool({"set", "HKLM\\Software\\Travenor\\Fds", "After", "dword", "1"}), 0);
    EXPECT_NE(tvr::plat::testing::platformServerInfo().status, static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
    std::ifstream logFile(runtimeDir() / "tvrplatd.log");
    const std::string log{std::istreambuf_iterator<char>(logFile), {}};
    EXPECT_NE(log.find("out of descriptors"), std::string::npos);
}

TEST_F(ServerLimitsTest, AKeyOfManyValuesLoadsQuickly) {
    constexpr int kValues = 100000;
    {
        reg::Store store(root_.path() / "registry");
        store.load();
        reg::Mutation create;
        create.kind = reg::Mutation::Kind::CreateKey;
        create.path = {u"Software", u"Travenor", u"Large"};
        ASSERT_EQ(store.mutate(create), ERROR_SUCCESS);
        for (int i = 0; i < kValues; ++i) {
            reg::Mutation m;
            m.kind = reg::Mutation::Kind::SetValue;
            m.path = create.path;
            m.name = u"Value" + tvr::str::fromUtf8(std::to_string(i));
            m.type = REG_DWORD;
            m.data = {static_cast<std::uint8_t>(i), 0, 0, 0};
            ASSERT_EQ(store.mutate(m), ERROR_SUCCESS);
        }
        store.close();
    }
    const auto start = Clock::now();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Large", 0, 0, &key), ERROR_SUCCESS);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"VALUE99999", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    // Answered within the client's call time-out (a load of 42 s for 40 000
    // values used to exceed it); the time is printed, not judged.
    std::printf("first get after the restart: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    EXPECT_EQ(value, static_cast<DWORD>(99999 & 0xFF));
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, static_cast<DWORD>(kValues));
    RegCloseKey(key);
}

// One registry request on a raw connection: its status and reply payload.
DWORD rawRegistry(RawClient& c, regwire::Op op, std::uint32_t id, const std::vector<std::uint8_t>& payload,
                  std::vector<std::uint8_t>* replyPayload = nullptr) {
    if (wire::sendMessage(c.sock.get(), static_cast<std::uint16_t>(wire::ServiceId::Registry),
                          static_cast<std::uint16_t>(op), id, 0, payload) != 0)
        return ERROR_BROKEN_PIPE;
    wire::Message reply;
    if (wire::receiveMessage(c.sock.get(), reply) != wire::RecvResult::Ok || reply.id != id) return ERROR_BROKEN_PIPE;
    if (replyPayload) *replyPayload = reply.payload;
    return reply.status;
}

TEST_F(ServerLimitsTest, AChangeSentAgainAfterALostReplyGetsTheFirstAnswer) {
    constexpr std::uint64_t kToken = 0x5eed1234abcd0001ull;
    const auto hklm = static_cast<std::uint32_t>(regwire::Root::LocalMachine);
    const auto createKey = wire::WireWriter().u32(hklm).str16(u"Software").str16(u"Travenor\\Retry").take();
    const auto deleteValue = wire::WireWriter().u32(hklm).str16(u"Software\\Travenor\\Retry").str16(u"V").take();
    const auto setValue = wire::WireWriter()
                              .u32(hklm)
                              .str16(u"Software\\Travenor\\Retry")
                              .str16(u"V")
                              .u32(REG_DWORD)
                              .bytes(std::vector<std::uint8_t>{1, 0, 0, 0})
                              .take();
    auto killServer = [] {
        const auto pid = static_cast<pid_t>(test::serverInfo().pid);
        ServerConnection::instance().disconnect();
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(test::waitGone(pid));
    };
    ASSERT_EQ(test::serverInfo().status, ERROR_SUCCESS);
    HKEY software = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, 0, nullptr, &software, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(software);
    std::vector<std::uint8_t> answer;
    {
        RawClient c = connectRaw(true, kToken);
        ASSERT_EQ(c.status, ERROR_SUCCESS);
        ASSERT_EQ(rawRegistry(c, regwire::Op::CreateKey, 7, createKey, &answer), ERROR_SUCCESS);
        ASSERT_EQ(answer, wire::WireWriter().u32(REG_CREATED_NEW_KEY).take());
    }
    // The server dies before the client read the answer; the next server
    // knows the request by the client's token and number.
    killServer();
    ASSERT_EQ(test::serverInfo().status, ERROR_SUCCESS);
    {
        RawClient c = connectRaw(true, kToken);
        EXPECT_EQ(rawRegistry(c, regwire::Op::CreateKey, 7, createKey, &answer), ERROR_SUCCESS);
        EXPECT_EQ(answer, wire::WireWriter().u32(REG_CREATED_NEW_KEY).take());
        // A new request is answered as it is.
        EXPECT_EQ(rawRegistry(c, regwire::Op::CreateKey, 8, createKey, &answer), ERROR_SUCCESS);
        EXPECT_EQ(answer, wire::WireWriter().u32(REG_OPENED_EXISTING_KEY).take());
        EXPECT_EQ(rawRegistry(c, regwire::Op::SetValue, 9, setValue), ERROR_SUCCESS);
        EXPECT_EQ(rawRegistry(c, regwire::Op::DeleteValue, 10, deleteValue), ERROR_SUCCESS);
    }
    killServer();
    ASSERT_EQ(test::serverInfo().status, ERROR_SUCCESS);
    {
        RawClient c = connectRaw(true, kToken);
        EXPECT_EQ(rawRegistry(c, regwire::Op::DeleteValue, 10, deleteValue), ERROR_SUCCESS);  // not "not found"
        EXPECT_EQ(rawRegistry(c, regwire::Op::DeleteValue, 11, deleteValue), ERROR_FILE_NOT_FOUND);
        // Another process sending the same number is not mistaken for it.
        RawClient other = connectRaw(true, kToken + 1);
        EXPECT_EQ(rawRegistry(other, regwire::Op::DeleteValue, 11, deleteValue), ERROR_FILE_NOT_FOUND);
    }
}

// A create sent on a root's own handle (an empty key path) makes every key
// of its path, and sent again after a restart is still answered as new.
TEST_F(ServerLimitsTest, ACreateOnARootHandleMakesTheWholePath) {
    constexpr std::uint64_t kToken = 0x5eed1234abcd0002ull;
    const auto hklm = static_cast<std::uint32_t>(regwire::Root::LocalMachine);
    const auto createKey = wire::WireWriter().u32(hklm).str16(u"").str16(u"Software\\Travenor\\FromRoot").take();
    ASSERT_EQ(test::serverInfo().status, ERROR_SUCCESS);
    std::vector<std::uint8_t> answer;
    {
        RawClient c = connectRaw(true, kToken);
        ASSERT_EQ(c.status, ERROR_SUCCESS);
        EXPECT_EQ(rawRegistry(c, regwire::Op::CreateKey, 3, createKey, &answer), ERROR_SUCCESS);
        EXPECT_EQ(answer, wire::WireWriter().u32(REG_CREATED_NEW_KEY).take());
    }
    const auto pid = static_cast<pid_t>(test::serverInfo().pid);
    ServerConnection::instance().disconnect();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(test::waitGone(pid));
    ASSERT_EQ(test::serverInfo().status, ERROR_SUCCESS);
    RawClient c = connectRaw(true, kToken);
    EXPECT_EQ(rawRegistry(c, regwire::Op::CreateKey, 3, createKey, &answer), ERROR_SUCCESS);
    EXPECT_EQ(answer, wire::WireWriter().u32(REG_CREATED_NEW_KEY).take());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\FromRoot", 0, 0, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace
