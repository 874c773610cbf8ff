// The server framework in-process: dispatch, descriptors both ways,
// per-client state, the disconnect hook, malformed input and the same-user
// check.
#include "server.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace tvr::plat;
using namespace tvr::plat::server;

namespace {

constexpr std::uint16_t kTestService = 77;
// Count holds the highest value here, 4, so the 999 sent in
// DispatchesToServiceAndAnswersUnknownOps matches no case; new operations must stay clear of that
// number.
enum TestOp : std::uint16_t { Echo = 1, WriteToFd = 2, MakePipe = 3, Count = 4 };

// Raised in the service's disconnect hook while the test body polls it from its own thread, hence
// atomic. It belongs to the process, not to a fixture, so SetUp sets it back to zero.
std::atomic<int> g_disconnects{0};

struct Counter : ClientState {
    std::uint32_t calls = 0;
};

// Keeps no data of its own: what it remembers sits in the Counter of the client that sent the
// request, so two connections cannot disturb each other's numbers.
class TestService : public Service {
public:
    std::uint16_t id() const override { return kTestService; }
    const char* name() const override { return "test"; }
    void handle(Client& client, Request& request, Reply& reply) override {
        // Counted before the dispatch, so a Count request includes itself and a refused operation
        // counts too.
        ++client.state<Counter>(id()).calls;
        switch (request.op) {
        case Echo:
            reply.payload.assign(request.payload.begin(), request.payload.end());
            break;
        case WriteToFd:
            // Checked before fds[0] is touched, since a request may carry no descriptor at all.
            if (request.fds.size() != 1) {
                reply.status = ERROR_INVALID_PARAMETER;
                break;
            }
            (void)!::write(request.fds[0].get(), request.payload.data(), request.payload.size());
            break;
        // The eleven bytes fit in the pipe's buffer, so writing them before there is a reader does
        // not block, and they stay readable after the write end is closed. The read end is not
        // closed here because it leaves with the reply.
        case MakePipe: {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0) {
                reply.status = ERROR_GEN_FAILURE;
                break;
            }
            (void)!::write(p[1], "from server", 11);
            ::close(p[1]);
            reply.fds.emplace_back(p[0]);
            break;
        }
        case Count:
            reply.payload = wire::WireWriter().u32(client.state<Counter>(id()).calls).take();
            break;
        default:
            reply.status = ERROR_INVALID_FUNCTION;
        }
    }
    // Uses findState, which can answer null, so that a client that never sent this service a
    // request is not counted.
    void clientDisconnected(Client& client) override {
        if (client.findState<Counter>(id()) != nullptr) ++g_disconnects;
    }
};

// A server with the test service on a socket in a fresh device root,
// served by a thread.
class FrameworkTest : public ::testing::Test {
protected:
    // The socket is bound and listening before the thread starts, so a client can connect at once
    // and wait in the backlog until the server accepts it. The server must not exit when idle,
    // because a test may have no client connected at times.
    void SetUp() override {
        path_ = root_.path() / "test.sock";
        listener_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un addr = address();
        ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener_.get(), 16), 0);
        Server::Options options;
        options.exitWhenIdle = false;
        server_ = std::make_unique<Server>(options);
        server_->addService(std::make_unique<TestService>());
        thread_ = std::thread([this] { server_->run(listener_.get()); });
        g_disconnects = 0;
    }
    // The stop must come before the join, which waits for run() to return. The join in turn must
    // come before the members go, since destroying a joinable std::thread ends the process.
    void TearDown() override {
        server_->stop();
        thread_.join();
    }
    // The structure starts zeroed and at most size - 1 bytes are copied, so the path stays
    // terminated.
    sockaddr_un address() const {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        return addr;
    }
    // Gives an empty descriptor when the connect fails, which callers must test for. The socket
    // blocks, so waits for a reply are bounded with poll.
    UniqueFd connectClient() const {
        UniqueFd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un addr = address();
        if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
        return s;
    }
    // One request/reply, bounded.
    static bool roundTrip(int sock, std::uint16_t op, std::span<const std::uint8_t> payload,
                          wire::Message& reply, std::span<const int> fds = {}) {
        if (wire::sendMessage(sock, kTestService, op, 9, 0, payload, fds) != 0) return false;
        // A server that never answers fails the test after five seconds instead of hanging it.
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return false;
        return wire::receiveMessage(sock, reply) == wire::RecvResult::Ok && reply.id == 9;
    }

    // Members are destroyed in reverse order, so the device root outlives the server and the
    // listener that use it.
    tvr::plat::testing::ScopedDeviceRoot root_;
    std::filesystem::path path_;
    UniqueFd listener_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
};

TEST_F(FrameworkTest, DispatchesToServiceAndAnswersUnknownOps) {
    UniqueFd c = connectClient();
    ASSERT_TRUE(c);
    const std::vector<std::uint8_t> data = {1, 2, 3, 250};
    wire::Message reply;
    ASSERT_TRUE(roundTrip(c.get(), Echo, data, reply));
    EXPECT_EQ(reply.status, ERROR_SUCCESS);
    EXPECT_EQ(reply.payload, data);
    EXPECT_EQ(reply.service, kTestService);

    ASSERT_TRUE(roundTrip(c.get(), 999, {}, reply));
    EXPECT_EQ(reply.status, ERROR_INVALID_FUNCTION);

    // A service nobody registered.
    ASSERT_EQ(wire::sendMessage(c.get(), 4321, 1, 10, 0, {}), 0);
    // Done by hand because roundTrip addresses only kTestService.
    pollfd p{c.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ASSERT_EQ(wire::receiveMessage(c.get(), reply), wire::RecvResult::Ok);
    EXPECT_EQ(reply.status, ERROR_INVALID_FUNCTION);
}

TEST_F(FrameworkTest, PassesDescriptorsBothWays) {
    UniqueFd c = connectClient();
    ASSERT_TRUE(c);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    UniqueFd readEnd(p[0]), writeEnd(p[1]);
    const std::string text = "to the pipe";
    wire::Message reply;
    const int fds[] = {writeEnd.get()};
    ASSERT_TRUE(roundTrip(c.get(), WriteToFd,
                          {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, reply, fds));
    EXPECT_EQ(reply.status, ERROR_SUCCESS);
    char buf[32] = {};
    // The service writes before its reply is sent, so the bytes are already in the pipe and this
    // read does not wait.
    ASSERT_EQ(::read(readEnd.get(), buf, sizeof buf), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(std::string(buf), text);

    ASSERT_TRUE(roundTrip(c.get(), MakePipe, {}, reply));
    ASSERT_EQ(reply.fds.size(), 1u);
    // The service sends its text without a terminator; the cleared buffer supplies the one
    // EXPECT_STREQ needs.
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(::read(reply.fds[0].get(), buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "from server");
    // Close-on-exec belongs to a descriptor, not to the open file, so the flag set by pipe2 in the
    // service does not travel with it; the receiving side has to set it.
    EXPECT_NE(::fcntl(reply.fds[0].get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(FrameworkTest, KeepsStatePerClientAndReportsDisconnects) {
    UniqueFd a = connectClient(), b = connectClient();
    ASSERT_TRUE(a && b);
    wire::Message reply;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(roundTrip(a.get(), Echo, {}, reply));
    ASSERT_TRUE(roundTrip(a.get(), Count, {}, reply));
    // Three Echo requests and this Count make 4; b's first request of any kind is its Count, so it
    // reads 1.
    EXPECT_EQ(wire::WireReader(reply.payload).u32(), 4u);
    ASSERT_TRUE(roundTrip(b.get(), Count, {}, reply));
    EXPECT_EQ(wire::WireReader(reply.payload).u32(), 1u);

    a.reset();
    // The hook runs some time after the close, so this waits up to 500 times 5 ms, 2.5 seconds.
    for (int i = 0; i < 500 && g_disconnects.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_disconnects.load(), 1);
    ASSERT_TRUE(roundTrip(b.get(), Count, {}, reply));  // b is unaffected
    EXPECT_EQ(wire::WireReader(reply.payload).u32(), 2u);
}

TEST_F(FrameworkTest, DropsClientThatSendsGarbageAndServesOthers) {
    UniqueFd bad = connectClient(), good = connectClient();
    ASSERT_TRUE(bad && good);
    const char junk[3] = {1, 2, 3};
    ASSERT_EQ(::send(bad.get(), junk, sizeof junk, MSG_NOSIGNAL), 3);
    // A header whose length disagrees with the packet.
    const std::uint8_t lying[16] = {77, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0};
    UniqueFd liar = connectClient();
    ASSERT_EQ(::send(liar.get(), lying, sizeof lying, MSG_NOSIGNAL), 16);
    for (int s : {bad.get(), liar.get()}) {
        pollfd p{s, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        char buf[64];
        // Zero bytes means the connection was closed; an error reply sent first would make this
        // fail.
        EXPECT_EQ(::recv(s, buf, sizeof buf, 0), 0) << "server should close the connection";
    }
    wire::Message reply;
    // This client was connected before the junk was sent, so it also shows that existing
    // connections survive.
    ASSERT_TRUE(roundTrip(good.get(), Echo, {}, reply));
    EXPECT_EQ(reply.status, ERROR_SUCCESS);
}

TEST_F(FrameworkTest, RefusesAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    // Let the other user reach the socket at all, so that the server's own
    // check is what refuses it.
    ::chmod(root_.path().c_str(), 0755);
    ::chmod(path_.c_str(), 0777);
    // Only the calling thread exists in the child, so the server goes on serving in the parent.
    // The child leaves by _exit, which skips the fixture's teardown, and its code names the step
    // that failed: 10 changing user, 11 connecting, 12 no answer in time, 13 an unexpected answer.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(10);
        UniqueFd s = connectClient();
        if (!s) ::_exit(11);
        (void)wire::sendMessage(s.get(), kTestService, Echo, 1, 0, {});
        pollfd p{s.get(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) ::_exit(12);
        wire::Message reply;
        const auto r = wire::receiveMessage(s.get(), reply);
        // Either the refusal notice or a closed connection; never an answer.
        if (r == wire::RecvResult::Ok && reply.status == ERROR_ACCESS_DENIED) ::_exit(0);
        if (r == wire::RecvResult::Closed) ::_exit(0);
        ::_exit(13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WireCodec, ReaderStopsAtTheEnd) {
    auto data = wire::WireWriter().u32(7).str16(u"k\u00e9y").bytes(std::vector<std::uint8_t>{9, 8}).take();
    wire::WireReader in(data);
    EXPECT_EQ(in.u32(), 7u);
    EXPECT_EQ(in.str16(), u"k\u00e9y");
    EXPECT_EQ(in.bytes(), (std::vector<std::uint8_t>{9, 8}));
    EXPECT_TRUE(in.ok());
    EXPECT_TRUE(in.atEnd());
    // Reaching the end exactly is still ok; only a read beyond it yields zero and clears ok().
    EXPECT_EQ(in.u8(), 0);
    EXPECT_FALSE(in.ok());

    // Lengths that claim more than there is.
    const auto lying = wire::WireWriter().u32(0x7FFFFFFF).take();
    wire::WireReader s(lying);
    EXPECT_TRUE(s.str16().empty());
    EXPECT_FALSE(s.ok());
    // A new reader, because the failed one would report not ok whatever bytes() did.
    wire::WireReader b(lying);
    EXPECT_TRUE(b.bytes().empty());
    EXPECT_FALSE(b.ok());
}

}  // namespace
