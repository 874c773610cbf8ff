// IPC channels between real processes: the one-channel set between two
// clients, a close that returns although the server was killed, and 1000
// messages each way arriving once and in order.
#include "ipc_fixture.h"

#include "tvr/platform/testing/peer_process.h"

#include <signal.h>

#include <cstring>
#include <future>
#include <memory>

namespace tvr::comserver::test {
namespace {

using plat::testing::PeerProcess;

// Starts the peer program with the given arguments. The tests keep in step with it by reading the
// lines it prints. A failed start is recorded, but the process object is returned all the same.
std::unique_ptr<PeerProcess> peer(std::vector<std::string> args) {
    auto p = std::make_unique<PeerProcess>(IPC_PEER_PROGRAM, std::move(args));
    EXPECT_TRUE(p->started());
    return p;
}

class IpcProcesses : public IpcFixture {};

TEST_F(IpcProcesses, TheOnlyChannelIsRefusedUntilItsCloseIsAccepted) {
    IIPCServer* s = server(u"SOLO", 1, 64, 64);
    auto holder = peer({"hold", "SOLO", "400"});
    IIPCChannel* atServer = nullptr;
    DWORD number = 9;
    ASSERT_EQ(s->Accept(&atServer, &number), IPC_S_ACCEPTED);
    EXPECT_EQ(holder->line(5000), "open 0");
    IIPCClient* c = client(u"SOLO", 5000);
    IIPCChannel* none = nullptr;
    // This doesn't depend on the holder's 400 ms: even if they have passed, the channel stays
    // taken until the Accept below sees the close.
    EXPECT_EQ(c->OpenChannel(&none), IPC_E_NO_FREE_CHANNEL);
    // The holder's close is seen here; its own close waits for this.
    IIPCChannel* closed = nullptr;
    EXPECT_EQ(s->Accept(&closed, &number), IPC_S_CLOSED);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(holder->line(5000), "closed");
    EXPECT_EQ(holder->wait(), 0);
    IIPCChannel* atClient = nullptr;
    pair(s, c, &atServer, &atClient);
    ASSERT_NE(atClient, nullptr);
    EXPECT_EQ(closeFromClient(s, atClient, &number), IPC_S_CLOSED);
    c->Release();
    s->Release();
}

TEST_F(IpcProcesses, ACloseReturnsWithinItsTimeOutWhenTheServerWasKilled) {
    auto serving = peer({"serve", "DEAD", "1", "64", "64"});
    // Waiting for this line ensures that the set exists before the client connects.
    ASSERT_EQ(serving->line(5000), "create=0x00000000");
    IIPCClient* c = client(u"DEAD", 500);
    IIPCChannel* channel = nullptr;
    ASSERT_EQ(c->OpenChannel(&channel), S_OK);
    // The peer has accepted and now sleeps for a minute, so the kill hits a live server with an
    // open channel.
    EXPECT_EQ(serving->line(5000), "accept=0x41360006 0");
    ::kill(serving->pid(), SIGKILL);
    EXPECT_EQ(serving->wait(), 128 + SIGKILL);
    // Without a bound the close would wait for the dead server for ever.
    auto closing = std::async(std::launch::async, [&] { return channel->Release(); });
    // The 20 seconds only tell a hang from a slow close; the client's own time-out is 500 ms.
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(closing.get(), 0u);
    c->Release();
}

TEST_F(IpcProcesses, AThousandMessagesEachWayArriveOnceAndInOrder) {
    constexpr std::uint32_t kCount = 1000;
    IIPCServer* s = server(u"STREAM", 2, 64, 64);
    auto streaming = peer({"stream", "STREAM", std::to_string(kCount)});
    IIPCChannel* atServer = nullptr;
    DWORD number = 9;
    ASSERT_EQ(s->Accept(&atServer, &number), IPC_S_ACCEPTED);
    // Must build the same bytes as the peer's message(). Lengths run from 4 to 63 and start over
    // at each multiple of 60, so the 64-byte read buffer below holds any of them.
    const auto message = [](std::uint32_t sequence) {
        std::vector<BYTE> m(4 + sequence % 60, static_cast<BYTE>(sequence));
        std::memcpy(m.data(), &sequence, 4);
        return m;
    };
    HRESULT sent = S_OK;
    // Sends while the loop below reads, because the peer is sending its own messages at the same
    // time and unread ones would pile up. The join comes before sent is checked.
    std::thread writer([&] {
        for (std::uint32_t i = 0; i < kCount && sent == S_OK; ++i) {
            const std::vector<BYTE> m = message(i);
            sent = atServer->Write(m.data(), static_cast<DWORD>(m.size()), 10000);
        }
    });
    std::uint32_t received = 0;
    // Stops at the first message that is missing, repeated or out of order, so received is the
    // length of the correct run.
    for (; received < kCount; ++received) {
        BYTE buffer[64];
        DWORD read = 0;
        if (atServer->Read(buffer, sizeof(buffer), &read, 10000) != S_OK) break;
        const std::vector<BYTE> expected = message(received);
        if (read != expected.size() || std::memcmp(buffer, expected.data(), read) != 0) break;
    }
    writer.join();
    EXPECT_EQ(sent, S_OK);
    EXPECT_EQ(received, kCount);
    EXPECT_EQ(streaming->line(20000), "open 1");
    EXPECT_EQ(streaming->line(20000), "ok 1000");
    IIPCChannel* closed = nullptr;
    // Has to come before the wait: the peer's close returns once it is accepted here, and the peer
    // exits after that.
    EXPECT_EQ(s->Accept(&closed, &number), IPC_S_CLOSED);
    EXPECT_EQ(streaming->wait(), 0);
    s->Release();
}

}  // namespace
}  // namespace tvr::comserver::test
