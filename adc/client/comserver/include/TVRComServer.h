// TVRComServer: the in-process server of the client-side ADC classes. The
// class ids of its six classes and the interfaces they expose.
#pragma once

#include "tvr/platform/com.h"

// {8C791845-57EC-11D2-BD5D-00608CC9B7E0} "Travenor.ReaderCommand"
inline constexpr CLSID CLSID_ReaderCommand = {0x8C791845, 0x57EC, 0x11D2, {0xBD, 0x5D, 0x00, 0x60, 0x8C, 0xC9, 0xB7, 0xE0}};
// {04569293-5A4E-11D2-BDDE-0060970791B6} "Travenor.BufferService"
inline constexpr CLSID CLSID_BufferService = {0x04569293, 0x5A4E, 0x11D2, {0xBD, 0xDE, 0x00, 0x60, 0x97, 0x07, 0x91, 0xB6}};
// {D82B51F0-DE17-11D1-A3A7-00C04F9637BF} "Travenor.IPC"
inline constexpr CLSID CLSID_IPC = {0xD82B51F0, 0xDE17, 0x11D1, {0xA3, 0xA7, 0x00, 0xC0, 0x4F, 0x96, 0x37, 0xBF}};
// {9BFDF5D1-8215-461F-A2B2-F2FF1917BE6F} "Travenor.LabelBrokerAPI"
inline constexpr CLSID CLSID_LabelBrokerAPI = {0x9BFDF5D1, 0x8215, 0x461F, {0xA2, 0xB2, 0xF2, 0xFF, 0x19, 0x17, 0xBE, 0x6F}};
// {6D693A1E-A7FA-430B-B10E-B73A9E77E74F} "Travenor.ADCConnection"
inline constexpr CLSID CLSID_ADCConnection = {0x6D693A1E, 0xA7FA, 0x430B, {0xB1, 0x0E, 0xB7, 0x3A, 0x9E, 0x77, 0xE7, 0x4F}};
// {7F6FD277-9960-49C1-B9AE-83030A52F4CF} "Travenor.ConfigProperty"
inline constexpr CLSID CLSID_ConfigProperty = {0x7F6FD277, 0x9960, 0x49C1, {0xB9, 0xAE, 0x83, 0x03, 0x0A, 0x52, 0xF4, 0xCF}};

// {5BC80DE4-D333-40B8-9AB8-DCD19958CE14}
inline constexpr IID IID_IConfigProperty = {0x5BC80DE4, 0xD333, 0x40B8, {0x9A, 0xB8, 0xDC, 0xD1, 0x99, 0x58, 0xCE, 0x14}};

// Settings under HKEY_LOCAL_MACHINE\Software\Travenor, read through link
// keys: a key whose default value is text names another key (relative to
// Software\Travenor) that stands for it. Key paths are relative to
// Software\Travenor as well.
struct IConfigProperty : IUnknown {
    // The REG_SZ value name of the settings key that key leads to, in task
    // memory that the caller frees with CoTaskMemFree. E_FAIL when a key on
    // the way is missing, the chain is longer than 16 links (or loops), or
    // the value is not text; the registry wrapper's status (0xC12E000C)
    // when the value is missing.
    virtual HRESULT GetProperty(LPCWSTR key, LPCWSTR name, LPWSTR* value) = 0;
    // Makes key (created when missing) a link to target.
    virtual HRESULT SetPropertyLink(LPCWSTR target, LPCWSTR key) = 0;

protected:
    ~IConfigProperty() = default;
};

// {F6C4B971-E429-11D1-BD7F-0060970791B6}
inline constexpr IID IID_IBufferService = {0xF6C4B971, 0xE429, 0x11D1, {0xBD, 0x7F, 0x00, 0x60, 0x97, 0x07, 0x91, 0xB6}};
// {F6C4B972-E429-11D1-BD7F-0060970791B6}
inline constexpr IID IID_IBufferPool = {0xF6C4B972, 0xE429, 0x11D1, {0xBD, 0x7F, 0x00, 0x60, 0x97, 0x07, 0x91, 0xB6}};

// Buffer pool status codes: every IBufferService and IBufferPool method
// returns 0 or one of these.
inline constexpr HRESULT BUFSVC_E_INITIALIZED_TWICE = static_cast<HRESULT>(0xC1320000);
inline constexpr HRESULT BUFSVC_E_NOT_INITIALIZED = static_cast<HRESULT>(0xC1320001);
inline constexpr HRESULT BUFSVC_E_MUTEX = static_cast<HRESULT>(0xC1320002);
inline constexpr HRESULT BUFSVC_E_NO_FREE_SLOT = static_cast<HRESULT>(0xC1320003);
inline constexpr HRESULT BUFSVC_E_NO_SUCH_POOL = static_cast<HRESULT>(0xC1320005);
inline constexpr HRESULT BUFSVC_E_BAD_POOL_ID = static_cast<HRESULT>(0xC1320006);
inline constexpr HRESULT BUFSVC_E_BAD_INDEX = static_cast<HRESULT>(0xC1320007);
inline constexpr HRESULT BUFSVC_E_QUEUE_EMPTY = static_cast<HRESULT>(0xC1320008);
inline constexpr HRESULT BUFSVC_E_OTHER_POOL = static_cast<HRESULT>(0xC132000A);
inline constexpr HRESULT BUFSVC_E_TOO_LONG = static_cast<HRESULT>(0xC132000B);
inline constexpr HRESULT BUFSVC_E_WRITE_CHAIN_ENDED = static_cast<HRESULT>(0xC132000C);
inline constexpr HRESULT BUFSVC_E_READ_TOO_SMALL = static_cast<HRESULT>(0xC132000D);
inline constexpr HRESULT BUFSVC_E_READ_CHAIN_ENDED = static_cast<HRESULT>(0xC132000E);
inline constexpr HRESULT BUFSVC_E_QUEUE_FULL = static_cast<HRESULT>(0xC1320010);
inline constexpr HRESULT BUFSVC_E_GUARD_ON_WRITE = static_cast<HRESULT>(0xC1320012);
inline constexpr HRESULT BUFSVC_E_GUARD_ON_READ = static_cast<HRESULT>(0xC1320013);
inline constexpr HRESULT BUFSVC_E_NOT_ALLOCATED = static_cast<HRESULT>(0xC1320014);
inline constexpr HRESULT BUFSVC_E_NO_OBJECT = static_cast<HRESULT>(0xC1320015);
inline constexpr HRESULT BUFSVC_E_NO_SPACE_EVENT = static_cast<HRESULT>(0xC1320016);
inline constexpr HRESULT BUFSVC_E_SPACE_EVENT_OPEN = static_cast<HRESULT>(0xC1320017);
inline constexpr HRESULT BUFSVC_E_SPACE_EVENT_NAME = static_cast<HRESULT>(0xC1320018);
inline constexpr HRESULT BUFSVC_E_SPACE_EVENT_HELD = static_cast<HRESULT>(0xC1320019);
inline constexpr HRESULT BUFSVC_E_WAITERS_FULL = static_cast<HRESULT>(0xC132001A);
inline constexpr HRESULT BUFSVC_E_NO_SPACE = static_cast<HRESULT>(0xC132001B);
inline constexpr HRESULT BUFSVC_E_WAITER_EVENT = static_cast<HRESULT>(0xC132001C);
inline constexpr HRESULT BUFSVC_E_WAITER_NAME_TAKEN = static_cast<HRESULT>(0xC132001D);
// The shared layout of a pool is damaged: a count, size or offset that
// does not fit the mapping.
inline constexpr HRESULT BUFSVC_E_DAMAGED = static_cast<HRESULT>(0xC1320020);

// One system-wide pool of fixed-size blocks, seen through a slot of a
// BufferService object. AddRef and Release count the slot; its last
// Release closes the pool in this process.
struct IBufferPool : IUnknown {
    // A new buffer of at least size bytes with reference count 1; waits up
    // to timeout ms (across processes) for enough free blocks.
    virtual HRESULT AllocateBuffer(DWORD size, DWORD* handle, DWORD timeout) = 0;
    // Replaces the buffer's contents.
    virtual HRESULT WriteBuffer(DWORD handle, const BYTE* data, DWORD length) = 0;
    // Copies the whole buffer; a size below its length fails and keeps it.
    virtual HRESULT ReadBuffer(BYTE* data, DWORD size, DWORD handle, DWORD* bytesRead) = 0;
    virtual HRESULT QueryBuffer(DWORD handle, DWORD* length, WORD* references) = 0;
    // Drops one reference; the blocks return to the pool at zero.
    virtual HRESULT ReleaseBuffer(DWORD handle) = 0;
    virtual HRESULT AddRefBuffer(DWORD handle) = 0;
    virtual HRESULT GetPoolId(DWORD* poolId) = 0;

protected:
    ~IBufferPool() = default;
};

// Twenty system-wide pools per service id: pool id = service id * 65536 +
// pool index.
struct IBufferService : IUnknown {
    virtual HRESULT Initialize(WORD serviceId) = 0;
    // Creates a pool in the first slot no process holds. spaceEvent (may
    // be null) names an existing manual-reset event that is reset when an
    // allocation brings the free count to lowMark or below and set when a
    // release brings it above highMark.
    virtual HRESULT CreateBufferPool(WORD blockCount, DWORD blockSize, IBufferPool** pool, LPCWSTR spaceEvent,
                                     WORD highMark, WORD lowMark) = 0;
    // Opens an existing pool (one reference added when this opened it).
    virtual HRESULT GetBufferPool(DWORD poolId, IBufferPool** pool) = 0;

protected:
    ~IBufferService() = default;
};

// {264610E0-DE17-11D1-A3A7-00C04F9637BF}
inline constexpr IID IID_IIPCServer = {0x264610E0, 0xDE17, 0x11D1, {0xA3, 0xA7, 0x00, 0xC0, 0x4F, 0x96, 0x37, 0xBF}};
// {676436D1-E446-11D1-A3B2-00C04F9637BF}
inline constexpr IID IID_IIPCClient = {0x676436D1, 0xE446, 0x11D1, {0xA3, 0xB2, 0x00, 0xC0, 0x4F, 0x96, 0x37, 0xBF}};
// {A76394F1-0429-11D3-BEDD-0060970791B6}
inline constexpr IID IID_IIPCChannel = {0xA76394F1, 0x0429, 0x11D3, {0xBE, 0xDD, 0x00, 0x60, 0x97, 0x07, 0x91, 0xB6}};

// IPC channel results and failures.
inline constexpr HRESULT IPC_S_ACCEPTED = static_cast<HRESULT>(0x41360006);
inline constexpr HRESULT IPC_S_CLOSED = static_cast<HRESULT>(0x41360007);
inline constexpr HRESULT IPC_E_NAME_TOO_LONG = static_cast<HRESULT>(0xC1360000);
inline constexpr HRESULT IPC_E_MAPPING = static_cast<HRESULT>(0xC1360001);
inline constexpr HRESULT IPC_E_SET_EXISTS = static_cast<HRESULT>(0xC1360002);
inline constexpr HRESULT IPC_E_ALLOCATION = static_cast<HRESULT>(0xC1360003);
inline constexpr HRESULT IPC_E_INIT_EVENT = static_cast<HRESULT>(0xC1360004);
inline constexpr HRESULT IPC_E_INIT_SET = static_cast<HRESULT>(0xC1360005);
inline constexpr HRESULT IPC_E_WAIT = static_cast<HRESULT>(0xC1360006);
inline constexpr HRESULT IPC_E_SET_MUTEX = static_cast<HRESULT>(0xC1360007);
inline constexpr HRESULT IPC_E_SET_MUTEX_WAIT = static_cast<HRESULT>(0xC1360009);
inline constexpr HRESULT IPC_E_CLOSED = static_cast<HRESULT>(0xC136000A);
inline constexpr HRESULT IPC_E_NO_SET = static_cast<HRESULT>(0xC136000B);
inline constexpr HRESULT IPC_E_NO_FREE_CHANNEL = static_cast<HRESULT>(0xC136000C);
inline constexpr HRESULT IPC_E_NOT_CONNECTED_LIST = static_cast<HRESULT>(0xC136000D);
inline constexpr HRESULT IPC_E_READ_BUFFER = static_cast<HRESULT>(0xC136000E);
inline constexpr HRESULT IPC_E_NOT_CONNECTING_LIST = static_cast<HRESULT>(0xC1360014);
inline constexpr HRESULT IPC_E_HANDLE_ARRAY = static_cast<HRESULT>(0xC1360015);
inline constexpr HRESULT IPC_E_SET_UP_TWICE = static_cast<HRESULT>(0xC1360016);
inline constexpr HRESULT IPC_E_NOT_SET_UP = static_cast<HRESULT>(0xC1360017);
inline constexpr HRESULT IPC_E_WRITE_DATA = static_cast<HRESULT>(0xC1360019);
inline constexpr HRESULT IPC_E_TIMEOUT = static_cast<HRESULT>(0x8136000E);
inline constexpr HRESULT IPC_E_MUTEX_TIMEOUT = static_cast<HRESULT>(0x8136000F);
inline constexpr HRESULT IPC_E_TOO_LARGE = static_cast<HRESULT>(0x81360010);

// One channel of an IPC set: two directions, each carrying one message at
// a time. The side that holds it reads one direction and writes the other.
struct IIPCChannel : IUnknown {
    // Takes the waiting message, waiting up to timeout ms for one. A
    // message longer than size stays for a later Read (0x81360010).
    virtual HRESULT Read(BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD timeout) = 0;
    // Leaves a message and waits up to timeout ms until the reader took it.
    // A message still waiting from an earlier Write is never overwritten:
    // the direction must empty within the time-out first. A message whose
    // acceptance timed out stays queued and is delivered once.
    virtual HRESULT Write(const BYTE* data, DWORD length, DWORD timeout) = 0;
    // Marks the direction closed and wakes its peer. A message already
    // waiting stays readable; once none waits, Read answers 0xC136000A and a
    // Write whose message was not taken answers it too.
    virtual HRESULT CloseWrite() = 0;
    virtual HRESULT CloseRead() = 0;
    virtual HRESULT QueryRead(DWORD* waitingLength, DWORD* capacity) = 0;
    virtual HRESULT QueryWrite(DWORD* waitingLength, DWORD* capacity) = 0;
    virtual HRESULT GetChannelNumber(DWORD* number) = 0;

protected:
    ~IIPCChannel() = default;
};

// The server side of a named set of channels (name at most 8 characters).
struct IIPCServer : IUnknown {
    // N channels (1 to 64) with room for D bytes to the client and E to the
    // server.
    virtual HRESULT Create(LPCWSTR name, DWORD channels, DWORD toClient, DWORD toServer) = 0;
    // Waits for the next event on any channel: IPC_S_ACCEPTED with a new
    // channel (holding the one reference the server has on it), or
    // IPC_S_CLOSED with the number of a channel whose client closed it; the
    // channel is then reset for the next client and its reference dropped
    // here (channel comes back null). Releasing an accepted channel closes
    // it from the server side.
    virtual HRESULT Accept(IIPCChannel** channel, DWORD* number) = 0;

protected:
    ~IIPCServer() = default;
};

// The client side: Connect waits up to timeout ms for the set, and the
// same time-out bounds the wait for the server's acceptance at
// OpenChannel and for its release at the channel's last Release.
struct IIPCClient : IUnknown {
    virtual HRESULT Connect(LPCWSTR name, DWORD timeout) = 0;
    virtual HRESULT OpenChannel(IIPCChannel** channel) = 0;

protected:
    ~IIPCClient() = default;
};
