// IPC: a named set of message channels between processes over one shared
// mapping. One object becomes either the server (Create) or a client
// (Connect) of a set; IpcChannel is one channel as one side holds it.
#pragma once

#include "com_object_base.h"

#include "TVRComServer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tvrcom {

class Ipc;

// One direction of a channel as this side uses it.
struct IpcDirection {
    std::uint8_t* record = nullptr;  // its IpcDirection in the mapping
    std::uint8_t* area = nullptr;    // its message area
    DWORD capacity = 0;
    HANDLE mutex = nullptr;
    HANDLE dataReady = nullptr;
    HANDLE dataAccepted = nullptr;

    std::uint32_t length() const;
    bool closed() const;
    void setLength(std::uint32_t length) const;
    void setClosed(bool closed) const;
    void closeHandles();
};

class IpcChannel final : public IIPCChannel {
public:
    IpcChannel(Ipc& owner, DWORD number, bool serverSide);
    ~IpcChannel();
    IpcChannel(const IpcChannel&) = delete;
    IpcChannel& operator=(const IpcChannel&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    // The last Release closes the channel: a client's ends with the object
    // freed, a server's leaves it reset for the next client.
    ULONG Release() override;

    HRESULT Read(BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD timeout) override;
    HRESULT Write(const BYTE* data, DWORD length, DWORD timeout) override;
    HRESULT CloseWrite() override;
    HRESULT CloseRead() override;
    HRESULT QueryRead(DWORD* waitingLength, DWORD* capacity) override;
    HRESULT QueryWrite(DWORD* waitingLength, DWORD* capacity) override;
    HRESULT GetChannelNumber(DWORD* number) override;

    // Opens (creating when missing) the mutex and events of both
    // directions: on the server it writes "_C" and reads "_S", on a client
    // the reverse. Raises IPC_E_ALLOCATION.
    void openDirections();
    void closeDirections();
    // Marks both directions closed (a waiting message keeps its length).
    void markClosed();
    // Both directions open and empty, their events reset (server, before
    // the channel goes back to the free list).
    void resetDirections();

    DWORD number() const { return number_; }
    IpcDirection& writeDirection() { return write_; }
    IpcDirection& readDirection() { return read_; }

    // Server: the event Accept waits on for this channel ("_S" data ready
    // while free or connecting, the client's disconnect event while
    // connected) and the connection state.
    HANDLE waitEvent = nullptr;
    HANDLE disconnectEvent = nullptr;
    bool connected = false;
    // Client: the server's release event of this channel.
    HANDLE releasedEvent = nullptr;
    IpcChannel* next = nullptr;
    std::atomic<LONG> refs{0};

private:
    Ipc& owner_;
    DWORD number_;
    bool serverSide_;
    IpcDirection write_;
    IpcDirection read_;
};

class Ipc final : public ComObjectBase, public Delegating<IIPCServer>, public Delegating<IIPCClient> {
public:
    static HRESULT create(IUnknown* outer, ComObjectBase** object);

    HRESULT Create(LPCWSTR name, DWORD channels, DWORD toClient, DWORD toServer) override;
    HRESULT Accept(IIPCChannel** channel, DWORD* number) override;
    HRESULT Connect(LPCWSTR name, DWORD timeout) override;
    HRESULT OpenChannel(IIPCChannel** channel) override;

    // Names of the set's objects: S + "_%05d" of the channel + suffix, and
    // the "%s_DISC_%05d" / "%s_DISR_%05d" events.
    std::u16string channelObjectName(DWORD channel, const char* suffix) const;
    std::u16string closeEventName(const char* kind, DWORD channel) const;
    std::uint8_t* record(DWORD channel) const;
    std::uint8_t* area(DWORD channel, bool toClient) const;
    DWORD capacity(bool toClient) const { return toClient ? toClient_ : toServer_; }

    // The last Release of a channel of this set.
    void serverClose(IpcChannel& channel);
    void clientClose(IpcChannel& channel);

private:
    explicit Ipc(IUnknown* outer);
    ~Ipc() override;

    IUnknown* findInterface(REFIID iid) override;

    // Moves a channel between the shared lists (under the set mutex); false
    // when it is not in `from`.
    bool moveChannel(DWORD channel, std::size_t from, std::size_t to, DWORD timeout);
    void mapSet(HANDLE mapping, std::uint64_t size);
    void teardown();

    enum class Role { None, Server, Client };

    std::mutex lock_;
    Role role_ = Role::None;
    std::u16string name_;
    HANDLE mapping_ = nullptr;
    std::uint8_t* view_ = nullptr;
    std::uint64_t size_ = 0;
    DWORD channels_ = 0;
    DWORD toClient_ = 0;
    DWORD toServer_ = 0;
    HANDLE initEvent_ = nullptr;
    HANDLE setMutex_ = nullptr;
    DWORD timeout_ = 0;  // client: the time-out given to Connect
    std::vector<IpcChannel*> serverChannels_;
    std::vector<HANDLE> waitHandles_;
    HANDLE rewait_ = nullptr;  // set by a server-side close for Accept
    IpcChannel* clientChannels_ = nullptr;
};

}  // namespace tvrcom
