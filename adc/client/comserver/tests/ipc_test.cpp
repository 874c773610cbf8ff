// The IPC channel class in one process: the set's layout and lists, the
// refusals, message sizes, a timed-out Write that stays queued, closes
// that wake the peer, and the one-channel set handed from client to client.
#include "ipc_fixture.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace tvr::comserver::test {
namespace {

class Ipc : public IpcFixture {};

TEST_F(Ipc, TheSetLayoutAndItsListsInTheMapping) {
    IIPCServer* s = server(u"LAYOUT", 2, 100, 50);
    {
        RawSet raw(u"LAYOUT");
        EXPECT_EQ(raw.size(), 2u * (100 + 50 + 120) + 48);
        EXPECT_EQ(raw.text(0, 10), u"LAYOUT");
        // Channels are pushed in order: the free list runs 1, 0.
        EXPECT_EQ(raw.i32(20), 1);
        EXPECT_EQ(raw.i32(24), -2);
        EXPECT_EQ(raw.i32(28), -2);
        EXPECT_EQ(raw.u32(32), 2u);
        EXPECT_EQ(raw.u32(36), 100u);
        EXPECT_EQ(raw.u32(40), 50u);
        EXPECT_EQ(raw.u32(44), 48u);
        struct Direction {
            std::size_t at;
            const char16_t* tag;
            std::uint32_t area, capacity;
        };
        // Records at 48 and 120, the message areas from 192 on.
        const Direction directions[] = {
            {48 + 24, u"_C", 192, 100}, {48 + 48, u"_S", 292, 50}, {120 + 24, u"_C", 342, 100}, {120 + 48, u"_S", 442, 50}};
        for (const Direction& d : directions) {
            SCOPED_TRACE(d.at);
            EXPECT_EQ(raw.text(d.at, 4), d.tag);
            EXPECT_EQ(raw.u32(d.at + 8), d.area);
            EXPECT_EQ(raw.u32(d.at + 12), d.capacity);
            EXPECT_EQ(raw.u32(d.at + 16), 0u);
            EXPECT_EQ(raw.u32(d.at + 20), 0u);
        }
        EXPECT_EQ(raw.text(48, 8), u"   0");
        EXPECT_EQ(raw.text(120, 8), u"   1");
        EXPECT_EQ(raw.i32(120 + 16), 0);
        EXPECT_EQ(raw.i32(48 + 16), -2);
    }
    IIPCClient* c = client(u"LAYOUT");
    IIPCChannel *atServer = nullptr, *atClient = nullptr;
    pair(s, c, &atServer, &atClient);
    DWORD number = 9;
    atClient->GetChannelNumber(&number);
    EXPECT_EQ(number, 1u);
    {
        RawSet raw(u"LAYOUT");
        EXPECT_EQ(raw.i32(20), 0);
        EXPECT_EQ(raw.i32(24), -2);
        EXPECT_EQ(raw.i32(28), 1);
    }
    EXPECT_EQ(closeFromClient(s, atClient, &number), IPC_S_CLOSED);
    EXPECT_EQ(number, 1u);
    {
        RawSet raw(u"LAYOUT");
        EXPECT_EQ(raw.i32(20), 1);
        EXPECT_EQ(raw.i32(28), -2);
        // The closed flags the client left are cleared for the next one.
        EXPECT_EQ(raw.u32(120 + 24 + 20), 0u);
        EXPECT_EQ(raw.u32(120 + 48 + 20), 0u);
    }
    c->Release();
    s->Release();
}

TEST_F(Ipc, RefusalsAnswerTheirCodes) {
    IIPCServer* s = server(u"REFUSE", 1, 16, 16);
    IIPCClient* fresh = make<IIPCClient>(IID_IIPCClient);
    IIPCServer* freshServer = nullptr;
    ASSERT_EQ(fresh->QueryInterface(IID_IIPCServer, reinterpret_cast<void**>(&freshServer)), S_OK);
    IIPCServer* other = make<IIPCServer>(IID_IIPCServer);
    IIPCChannel* channel = nullptr;
    DWORD number = 0;
    struct Case {
        const char* what;
        HRESULT got, expected;
    };
    const Case cases[] = {
        {"OpenChannel before Connect", fresh->OpenChannel(&channel), IPC_E_NOT_SET_UP},
        {"Accept before Create", freshServer->Accept(&channel, &number), IPC_E_NOT_SET_UP},
        {"Connect before Create", fresh->Connect(u"NOSET", 50), IPC_E_TIMEOUT},
        {"a second Create", s->Create(u"AGAIN", 1, 16, 16), IPC_E_SET_UP_TWICE},
        {"a set name that exists", other->Create(u"REFUSE", 1, 16, 16), IPC_E_SET_EXISTS},
        {"a name of 9 characters", other->Create(u"NINECHARS", 1, 16, 16), IPC_E_NAME_TOO_LONG},
        {"no channels", other->Create(u"ZERO", 0, 16, 16), E_INVALIDARG},
        {"65 channels", other->Create(u"MANY", 65, 16, 16), E_INVALIDARG},
        {"a mapping past 32 bits", other->Create(u"HUGE", 64, 0x7FFFFFFF, 0x7FFFFFFF), E_INVALIDARG},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_EQ(channel, nullptr);
    // The failed Connect left the object free for a good one.
    EXPECT_EQ(fresh->Connect(u"REFUSE", 1000), S_OK);
    EXPECT_EQ(fresh->Connect(u"REFUSE", 1000), IPC_E_SET_UP_TWICE);
    IIPCClient* nine = make<IIPCClient>(IID_IIPCClient);
    EXPECT_EQ(nine->Connect(u"NINECHARS", 10), IPC_E_NAME_TOO_LONG);

    IIPCChannel *atServer = nullptr, *atClient = nullptr;
    pair(s, fresh, &atServer, &atClient);
    DWORD read = 7;
    EXPECT_EQ(atClient->Write(nullptr, 4, 10), IPC_E_WRITE_DATA);
    EXPECT_EQ(atClient->Write(reinterpret_cast<const BYTE*>("x"), 0, 10), E_INVALIDARG);
    EXPECT_EQ(atServer->Read(nullptr, 4, &read, 10), IPC_E_READ_BUFFER);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(closeFromClient(s, atClient, &number), IPC_S_CLOSED);
    nine->Release();
    other->Release();
    freshServer->Release();
    fresh->Release();
    s->Release();
}

TEST_F(Ipc, MessagesLargerThanTheCapacityOrTheBufferAreRefusedAndKept) {
    Connection k = connect(u"SIZES", 16, 8);
    IIPCChannel* atServer = k.atServer;
    IIPCChannel* atClient = k.atClient;

    // D + 1 bytes: refused before anything is copied.
    const std::vector<BYTE> big(17, 0xEE);
    EXPECT_EQ(atServer->Write(big.data(), 17, 100), IPC_E_TOO_LARGE);
    DWORD waiting = 9, capacity = 0;
    EXPECT_EQ(atClient->QueryRead(&waiting, &capacity), S_OK);
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(capacity, 16u);
    {
        RawSet raw(u"SIZES");
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(raw.byte(48 + 72 + i), 0) << i;
    }
    EXPECT_EQ(atClient->Write(big.data(), 9, 100), IPC_E_TOO_LARGE);

    // A read one byte short keeps the message for the next read.
    HRESULT written = E_FAIL;
    const BYTE text[] = "0123456789";
    std::thread writer([&] { written = atServer->Write(text, 10, 5000); });
    BYTE buffer[16] = {};
    DWORD read = 0;
    EXPECT_EQ(atClient->Read(buffer, 9, &read, 5000), IPC_E_TOO_LARGE);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(atClient->Read(buffer, 16, &read, 5000), S_OK);
    writer.join();
    EXPECT_EQ(written, S_OK);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(std::memcmp(buffer, text, 10), 0);
    disconnect(k);
}

TEST_F(Ipc, ATimedOutWriteStaysQueuedAndIsNeverOverwritten) {
    Connection k = connect(u"QUEUE", 16, 16);
    IIPCChannel* atServer = k.atServer;
    IIPCChannel* atClient = k.atClient;

    const auto bytes = [](const char* t) { return reinterpret_cast<const BYTE*>(t); };
    EXPECT_EQ(atServer->Write(bytes("one"), 3, 50), IPC_E_TIMEOUT);
    DWORD waiting = 0, capacity = 0;
    EXPECT_EQ(atServer->QueryWrite(&waiting, &capacity), S_OK);
    EXPECT_EQ(waiting, 3u);
    // No reader within the time-out: the second message is refused and the
    // first one still waits.
    EXPECT_EQ(atServer->Write(bytes("two!"), 4, 50), IPC_E_TIMEOUT);
    EXPECT_EQ(atServer->QueryWrite(&waiting, &capacity), S_OK);
    EXPECT_EQ(waiting, 3u);

    HRESULT written = E_FAIL;
    std::thread writer([&] { written = atServer->Write(bytes("three"), 5, 5000); });
    std::vector<std::string> got;
    for (int i = 0; i < 2; ++i) {
        char buffer[16] = {};
        DWORD read = 0;
        EXPECT_EQ(atClient->Read(reinterpret_cast<BYTE*>(buffer), 16, &read, 5000), S_OK);
        got.emplace_back(buffer, read);
    }
    writer.join();
    EXPECT_EQ(written, S_OK);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "three"}));
    BYTE buffer[16];
    DWORD read = 0;
    EXPECT_EQ(atClient->Read(buffer, 16, &read, 50), IPC_E_TIMEOUT);
    disconnect(k);
}

TEST_F(Ipc, ClosesWakeThePeer) {
    Connection k = connect(u"CLOSE", 16, 16);
    IIPCChannel* atServer = k.atServer;
    IIPCChannel* atClient = k.atClient;

    // A blocked Read ends when the writer closes its direction.
    HRESULT readResult = E_FAIL;
    std::thread reader([&] {
        BYTE buffer[16];
        DWORD read = 0;
        readResult = atServer->Read(buffer, 16, &read, 10000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(atClient->CloseWrite(), S_OK);
    reader.join();
    EXPECT_EQ(readResult, IPC_E_CLOSED);

    // A Write waiting for acceptance ends when the reader closes.
    HRESULT written = E_FAIL;
    std::thread writer([&] { written = atServer->Write(reinterpret_cast<const BYTE*>("hi"), 2, 10000); });
    // (QueryRead would wait for the writer's direction mutex.)
    {
        RawSet raw(u"CLOSE");
        for (int i = 0; i < 2000 && raw.u32(48 + 24 + 16) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(atClient->CloseRead(), S_OK);
    writer.join();
    EXPECT_EQ(written, IPC_E_CLOSED);

    // A message left waiting before the close is still read, then the close.
    EXPECT_EQ(atClient->Write(reinterpret_cast<const BYTE*>("last"), 4, 20), IPC_E_TIMEOUT);
    EXPECT_EQ(atClient->CloseWrite(), S_OK);
    BYTE buffer[16];
    DWORD read = 0;
    EXPECT_EQ(atServer->Read(buffer, 16, &read, 1000), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read), "last");
    EXPECT_EQ(atServer->Read(buffer, 16, &read, 1000), IPC_E_CLOSED);
    disconnect(k);
}

TEST_F(Ipc, OneChannelPassesToTheNextClientOnceTheCloseIsAccepted) {
    IIPCServer* s = server(u"ONE", 1, 16, 16);
    IIPCClient* first = client(u"ONE", 200);
    IIPCClient* second = client(u"ONE", 200);
    IIPCChannel *atServer = nullptr, *atClient = nullptr;
    pair(s, first, &atServer, &atClient);
    IIPCChannel* none = nullptr;
    EXPECT_EQ(second->OpenChannel(&none), IPC_E_NO_FREE_CHANNEL);
    // The first client closes with no Accept running: its wait for the
    // server's release ends after its time-out, and the channel stays
    // taken until the server sees the close.
    atClient->Release();
    EXPECT_EQ(second->OpenChannel(&none), IPC_E_NO_FREE_CHANNEL);
    DWORD number = 9;
    IIPCChannel* closed = reinterpret_cast<IIPCChannel*>(1);
    EXPECT_EQ(s->Accept(&closed, &number), IPC_S_CLOSED);
    EXPECT_EQ(closed, nullptr);
    EXPECT_EQ(number, 0u);
    pair(s, second, &atServer, &atClient);
    ASSERT_NE(atClient, nullptr);

    // Now the server closes first: the client's later close finds the
    // channel released, and the signal it leaves does not count as a new
    // connection.
    atServer->Release();
    atClient->Release();
    pair(s, first, &atServer, &atClient);
    ASSERT_NE(atClient, nullptr);
    EXPECT_EQ(closeFromClient(s, atClient, &number), IPC_S_CLOSED);
    first->Release();
    second->Release();
    s->Release();
}

TEST_F(Ipc, AnOpenThatIsNeverAcceptedTimesOutAndFreesTheChannel) {
    IIPCServer* s = server(u"LATE", 1, 16, 16);
    IIPCClient* c = client(u"LATE", 100);
    IIPCChannel* channel = nullptr;
    EXPECT_EQ(c->OpenChannel(&channel), IPC_E_TIMEOUT);
    EXPECT_EQ(channel, nullptr);
    {
        RawSet raw(u"LATE");
        EXPECT_EQ(raw.i32(20), 0);
        EXPECT_EQ(raw.i32(24), -2);
    }
    Connection k{s, c};
    pair(s, c, &k.atServer, &k.atClient);
    ASSERT_NE(k.atClient, nullptr);
    disconnect(k);
}

}  // namespace
}  // namespace tvr::comserver::test

namespace tvr::comserver::test {
namespace {

// A set whose shared header or words another process damaged: a client
// checks the header against the mapping, list heads and lengths are
// checked before use, and nothing is read or written past the mapping.
TEST_F(Ipc, ADamagedSetIsRefusedNotRead) {
    IIPCServer* s = server(u"HURT", 1, 16, 16);
    struct HeaderCase {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    const HeaderCase headers[] = {
        {"no channels", 32, 0},
        {"65 channels", 32, 65},
        {"capacities beyond the mapping", 36, 0x10000},
        {"records elsewhere", 44, 52},
    };
    for (const HeaderCase& c : headers) {
        RawSet raw(u"HURT");
        const std::uint32_t kept = raw.u32(c.at);
        raw.set32(c.at, c.value);
        IIPCClient* damaged = make<IIPCClient>(IID_IIPCClient);
        EXPECT_EQ(damaged->Connect(u"HURT", 100), IPC_E_NO_SET) << c.what;
        damaged->Release();
        raw.set32(c.at, kept);
    }
    IIPCClient* c = client(u"HURT");
    IIPCChannel* channel = nullptr;
    {
        RawSet raw(u"HURT");
        raw.set32(20, 7);  // a free-list head past the channels
        EXPECT_EQ(c->OpenChannel(&channel), IPC_E_NO_FREE_CHANNEL);
        raw.set32(20, 0);
    }
    Connection k{s, c};
    pair(s, c, &k.atServer, &k.atClient);
    {
        // A waiting length beyond the direction's capacity is not copied.
        RawSet raw(u"HURT");
        raw.set32(48 + 48 + 16, 17);
        BYTE buffer[64];
        DWORD read = 9;
        EXPECT_EQ(k.atServer->Read(buffer, 64, &read, 10), IPC_E_TOO_LARGE);
        EXPECT_EQ(read, 0u);
        raw.set32(48 + 48 + 16, 0);
    }
    disconnect(k);
}

}  // namespace
}  // namespace tvr::comserver::test
