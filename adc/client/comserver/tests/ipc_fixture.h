// A registered TVRComServer and helpers for IPC sets: objects made by
// CoCreateInstance, a channel pair set up with Accept on its own thread,
// and a raw view of the set's mapping.
#pragma once

#include "comserver_fixture.h"

#include "tvr/platform/mapping.h"

#include <cstdint>
#include <string>
#include <thread>

namespace tvr::comserver::test {

class IpcFixture : public ComServerFixture {
protected:
    void SetUp() override {
        ComServerFixture::SetUp();
        ASSERT_EQ(registerServer(), S_OK);
    }

    template <typename Interface>
    static Interface* make(const IID& iid) {
        Interface* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_IPC, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object)),
                  S_OK);
        return object;
    }
    static IIPCServer* server(const char16_t* name, DWORD n, DWORD d, DWORD e) {
        IIPCServer* s = make<IIPCServer>(IID_IIPCServer);
        EXPECT_EQ(s->Create(name, n, d, e), S_OK);
        return s;
    }
    static IIPCClient* client(const char16_t* name, DWORD timeout = 5000) {
        IIPCClient* c = make<IIPCClient>(IID_IIPCClient);
        EXPECT_EQ(c->Connect(name, timeout), S_OK);
        return c;
    }
    // Opens a channel of client while the server accepts it.
    static void pair(IIPCServer* s, IIPCClient* c, IIPCChannel** atServer, IIPCChannel** atClient) {
        HRESULT accepted = E_FAIL;
        DWORD number = 0;
        std::thread acceptor([&] { accepted = s->Accept(atServer, &number); });
        EXPECT_EQ(c->OpenChannel(atClient), S_OK);
        acceptor.join();
        EXPECT_EQ(accepted, IPC_S_ACCEPTED);
    }
    // A set of one channel with a client connected on it.
    struct Connection {
        IIPCServer* server;
        IIPCClient* client;
        IIPCChannel* atServer = nullptr;
        IIPCChannel* atClient = nullptr;
    };
    static Connection connect(const char16_t* name, DWORD d, DWORD e) {
        Connection k{server(name, 1, d, e), client(name)};
        pair(k.server, k.client, &k.atServer, &k.atClient);
        return k;
    }
    // The client closes, the server sees it, and both objects go.
    static void disconnect(Connection& k) {
        DWORD number = 0;
        EXPECT_EQ(closeFromClient(k.server, k.atClient, &number), IPC_S_CLOSED);
        k.client->Release();
        k.server->Release();
    }

    // The client side closes while the server's Accept sees the close.
    static HRESULT closeFromClient(IIPCServer* s, IIPCChannel* atClient, DWORD* number) {
        HRESULT seen = E_FAIL;
        IIPCChannel* none = reinterpret_cast<IIPCChannel*>(1);
        std::thread acceptor([&] { seen = s->Accept(&none, number); });
        atClient->Release();
        acceptor.join();
        EXPECT_EQ(none, nullptr);
        return seen;
    }
};

// The whole mapping of a set, mapped by the test itself.
class RawSet {
public:
    explicit RawSet(const char16_t* name) {
        mapping_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
        if (mapping_ == nullptr) return;
        size_ = plat::mappingSize(mapping_);
        base_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    ~RawSet() {
        if (base_ != nullptr) UnmapViewOfFile(base_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
    }
    RawSet(const RawSet&) = delete;
    RawSet& operator=(const RawSet&) = delete;

    std::uint64_t size() const { return size_; }
    std::uint32_t u32(std::size_t at) const {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | base_[at + i];
        return v;
    }
    std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
    std::u16string text(std::size_t at, std::size_t chars) const {
        std::u16string t;
        for (std::size_t i = 0; i < chars; ++i) {
            const char16_t c = static_cast<char16_t>(base_[at + 2 * i] | (base_[at + 2 * i + 1] << 8));
            if (c == 0) break;
            t += c;
        }
        return t;
    }
    std::uint8_t byte(std::size_t at) const { return base_[at]; }
    void set32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) base_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

private:
    HANDLE mapping_ = nullptr;
    std::uint8_t* base_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace tvr::comserver::test
