// The IPC set: creating and connecting, the shared channel lists, taking a
// free channel, accepting, and the close of a channel on either side.
// Failures inside are raised and caught at the method, which returns them.
#include "ipc.h"

#include "ipc_events.h"
#include "ipc_layout.h"
#include "module_state.h"

#include "TVREventLog.h"
#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <cstdio>
#include <new>

namespace tvrcom {
namespace ipc {

// Builds or joins a named set of message channels in one shared mapping and moves each channel
// between three shared lists: free, connecting and connected. Create lays out the mapping and
// signals the init event that Connect waits for. OpenChannel then takes a free channel and signals
// a request, Accept answers it, and the last Release of a channel ends in serverClose or
// clientClose. The set mutex guards the lists between processes, while lock_ guards this object's
// own members between threads. Each handed-out channel holds a reference on the controlling
// unknown, so the set outlives its channels.
DWORD loggedWait(Wait what, HANDLE handle, DWORD timeout) {
    TVRLogEvent(EVT_WAIT, what, 0);
    const DWORD r = WaitForSingleObject(handle, timeout);
    TVRLogEvent(EVT_WAIT, what, 1);
    return r;
}

DWORD remaining(DWORD start, DWORD timeout) {
    if (timeout == INFINITE) return INFINITE;
    // Unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
    // count of 0x10 now give 32 spent, which leaves 68 of a time-out of 100.
    const DWORD spent = GetTickCount() - start;
    return spent >= timeout ? 0 : timeout - spent;
}

// Leaves by a structured exception, so the callers' checks need no return after it. The params
// travel with the exception, often a channel number or GetLastError(); RaiseException takes at
// most 15 of them.
void raise(HRESULT code, std::initializer_list<std::uintptr_t> params) {
    RaiseException(static_cast<DWORD>(code), 0, static_cast<DWORD>(params.size()), params.begin());
}

}  // namespace ipc

namespace {

using namespace ipc;

// The set mutex for the length of a list change. A mutex left abandoned
// by a dead holder is taken over.
class SetLock {
public:
    // A raise in here leaves the object unconstructed, so the destructor does not run and a mutex
    // that was not obtained is not released.
    SetLock(HANDLE mutex, Wait what, DWORD timeout) : mutex_(mutex) {
        const DWORD r = loggedWait(what, mutex, timeout);
        if (r == WAIT_TIMEOUT) raise(IPC_E_MUTEX_TIMEOUT);
        // WAIT_ABANDONED also grants ownership, but the dead holder may have stopped halfway
        // through a list change, so code under this lock checks channel numbers read from the
        // lists before using them.
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) raise(IPC_E_SET_MUTEX_WAIT, {GetLastError()});
    }
    ~SetLock() { ReleaseMutex(mutex_); }
    SetLock(const SetLock&) = delete;
    SetLock& operator=(const SetLock&) = delete;

private:
    HANDLE mutex_;
};

// Reads up to the terminator, so callers must turn away a null name first.
std::size_t nameLength(LPCWSTR name) { return std::char_traits<char16_t>::length(name); }

// Puts the handle back to null, so a second call on the same member does nothing.
void closeIf(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

}  // namespace

Ipc::Ipc(IUnknown* outer)
    : ComObjectBase(outer), Delegating<IIPCServer>(controllingUnknown()), Delegating<IIPCClient>(controllingUnknown()) {
    // The log takes DWORDs: on a 64-bit build this keeps the low 32 bits of the pointer, enough to
    // tell objects apart in the log but not an address to use.
    TVRLogEvent(EVT_CONSTRUCTED, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(outer)), 0);
}

// A channel still held by a caller keeps a reference on the controlling unknown, so by the time
// that count has run out teardown can free the channel objects.
Ipc::~Ipc() {
    teardown();
    TVRLogEvent(EVT_DESTROYED, 0, 0);
}

HRESULT Ipc::create(IUnknown* outer, ComObjectBase** object) {
    *object = new (std::nothrow) Ipc(outer);
    if (*object == nullptr) return IPC_E_ALLOCATION;
    TVRLogEvent(EVT_FACTORY_CREATED, 0, 0);
    return S_OK;
}

IUnknown* Ipc::findInterface(REFIID iid) {
    if (IsEqualIID(iid, IID_IIPCServer)) {
        TVRLogEvent(EVT_QUERY, 0, 0);
        // Each interface brings its own IUnknown base, so the cast has to choose one; a plain
        // conversion of this to IUnknown would be ambiguous.
        return static_cast<IIPCServer*>(this);
    }
    if (IsEqualIID(iid, IID_IIPCClient)) {
        TVRLogEvent(EVT_QUERY, 0, 0);
        return static_cast<IIPCClient*>(this);
    }
    return nullptr;
}

// Also runs when Create or Connect fails at some step, so each member may still be unset. Handles
// go back to null and the role to None, which lets the same object be set up again afterwards.
void Ipc::teardown() {
    for (IpcChannel* channel : serverChannels_) {
        closeIf(channel->disconnectEvent);
        delete channel;
    }
    serverChannels_.clear();
    // These are copies of handles that the channels owned and have just closed, so they are
    // dropped and not closed again.
    waitHandles_.clear();
    closeIf(rewait_);
    while (clientChannels_ != nullptr) {
        IpcChannel* channel = clientChannels_;
        clientChannels_ = channel->next;
        delete channel;
    }
    closeIf(setMutex_);
    // Unmapped after the channels are gone, because their directions hold pointers into the view.
    if (view_ != nullptr) UnmapViewOfFile(view_);
    view_ = nullptr;
    closeIf(mapping_);
    closeIf(initEvent_);
    role_ = Role::None;
}

// Both sides must build the same name to meet at the same object: set "S", channel 7 and suffix
// "_C_MTX" give "S_00007_C_MTX".
std::u16string Ipc::channelObjectName(DWORD channel, const char* suffix) const {
    char text[32];
    std::snprintf(text, sizeof(text), "_%05u%s", static_cast<unsigned>(channel), suffix);
    return name_ + tvr::str::fromUtf8(text);
}

// The kind comes before the number here: set "S", kind "DISC" and channel 7 give "S_DISC_00007".
// The server creates DISC and the client signals it; for DISR it is the other way round.
std::u16string Ipc::closeEventName(const char* kind, DWORD channel) const {
    char text[32];
    std::snprintf(text, sizeof(text), "_%s_%05u", kind, static_cast<unsigned>(channel));
    return name_ + tvr::str::fromUtf8(text);
}

std::uint8_t* Ipc::record(DWORD channel) const { return view_ + recordOffset(channel); }

std::uint8_t* Ipc::area(DWORD channel, bool toClient) const {
    return view_ + areaOffset(channels_, toClient_, toServer_, channel, toClient);
}

void Ipc::mapSet(HANDLE mapping, std::uint64_t size) {
    // Stored before the view is mapped, so that teardown closes the mapping if MapViewOfFile
    // fails. From this call on the handle belongs to the object.
    mapping_ = mapping;
    view_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view_ == nullptr) raise(IPC_E_MAPPING, {GetLastError()});
    size_ = size;
}

HRESULT Ipc::Create(LPCWSTR name, DWORD channels, DWORD toClient, DWORD toServer) {
    return guardedCall([&]() -> HRESULT {
        std::lock_guard guard(lock_);
        if (role_ != Role::None) raise(IPC_E_SET_UP_TWICE);
        if (name == nullptr) return E_POINTER;
        if (nameLength(name) > kMaxNameChars) raise(IPC_E_NAME_TOO_LONG);
        // Accept waits on every channel at once; the header's offsets are
        // 32 bits.
        const std::uint64_t size = mappingSize(channels, toClient, toServer);
        // Accept adds rewait_ to the channels' events, so kMaxChannels has to stay below the 64
        // handles that WaitForMultipleObjects accepts.
        if (channels == 0 || channels > kMaxChannels || size > 0xFFFFFFFFull) return E_INVALIDARG;
        try {
            name_ = name;
            HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                static_cast<DWORD>(size), name);
            if (mapping == nullptr) raise(IPC_E_MAPPING, {GetLastError()});
            // For a name in use CreateFileMappingW succeeds and returns the existing mapping. It
            // has to be refused before anything is written, or the header of a live set would be
            // overwritten. The handle is closed here because mapSet has not taken it over yet.
            if (GetLastError() == ERROR_ALREADY_EXISTS) {
                CloseHandle(mapping);
                raise(IPC_E_SET_EXISTS);
            }
            mapSet(mapping, size);
            channels_ = channels;
            toClient_ = toClient;
            toServer_ = toServer;
            // No terminator is written: a new mapping backed by the paging file starts zeroed. The
            // same holds for the length and closed words of each direction.
            for (std::size_t i = 0; i < name_.size(); ++i) put16(view_ + kSetName + 2 * i, name_[i]);
            putI32(view_ + kFreeHead, kListEnd);
            putI32(view_ + kConnectingHead, kListEnd);
            putI32(view_ + kConnectedHead, kListEnd);
            put32(view_ + kChannelCount, channels);
            put32(view_ + kToClientCapacity, toClient);
            put32(view_ + kToServerCapacity, toServer);
            put32(view_ + kFirstRecordOffset, static_cast<std::uint32_t>(kHeaderSize));
            rewait_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (rewait_ == nullptr) raise(IPC_E_HANDLE_ARRAY, {GetLastError()});
            // With the room reserved first, push_back cannot fail between the creation of a
            // channel and its entry in the list that teardown frees.
            serverChannels_.reserve(channels);
            waitHandles_.reserve(channels);
            // Each channel is pushed in front of the free list, so three channels end up as 2, 1,
            // 0 and the first client gets channel 2.
            for (DWORD i = 0; i < channels; ++i) {
                std::uint8_t* rec = record(i);
                putI32(rec + kRecNext, getI32(view_ + kFreeHead));
                putI32(view_ + kFreeHead, static_cast<std::int32_t>(i));
                char number[16];
                // Padded to four places, so channel 7 is stored as three spaces and a 7. The loop
                // below stops one short of the field, which leaves its last character zero.
                std::snprintf(number, sizeof(number), "%4u", static_cast<unsigned>(i));
                for (std::size_t c = 0; number[c] != 0 && c + 1 < kRecNumberChars; ++c)
                    put16(rec + kRecNumber + 2 * c, static_cast<std::uint8_t>(number[c]));
                for (bool toClientSide : {true, false}) {
                    std::uint8_t* dir = rec + (toClientSide ? kRecToClient : kRecToServer);
                    put16(dir + kDirTag, u'_');
                    put16(dir + kDirTag + 2, toClientSide ? u'C' : u'S');
                    // Stored as an offset from the start of the mapping, since each process may
                    // map the set at a different address. The size check above makes it fit 32
                    // bits.
                    put32(dir + kDirAreaOffset, static_cast<std::uint32_t>(area(i, toClientSide) - view_));
                    put32(dir + kDirCapacity, capacity(toClientSide));
                }
                auto* channel = new IpcChannel(*this, i, true);
                // Entered before openDirections, which can raise, so that teardown finds the
                // channel.
                serverChannels_.push_back(channel);
                channel->openDirections();
                channel->waitEvent = channel->readDirection().dataReady;
                // The position in waitHandles_ must equal the channel number, because Accept turns
                // the index of the signalled handle straight into a channel.
                waitHandles_.push_back(channel->waitEvent);
            }
            // The set mutex exists before clients are told the set is
            // ready, so that a woken client finds it.
            setMutex_ = CreateMutexW(nullptr, FALSE, (name_ + u"_MTX").c_str());
            if (setMutex_ == nullptr) raise(IPC_E_SET_MUTEX, {GetLastError()});
            // Manual reset, so the signal stays on and lets through any number of clients,
            // including those that connect later.
            initEvent_ = CreateEventW(nullptr, TRUE, FALSE, (name_ + u"_INIT").c_str());
            if (initEvent_ == nullptr) raise(IPC_E_INIT_EVENT, {GetLastError()});
            if (!SetEvent(initEvent_)) raise(IPC_E_INIT_SET, {GetLastError()});
        } catch (...) {
            teardown();
            throw;
        }
        // Set last, so a failed Create leaves the role at None.
        role_ = Role::Server;
        return S_OK;
    });
}

HRESULT Ipc::Connect(LPCWSTR name, DWORD timeout) {
    return guardedCall([&]() -> HRESULT {
        std::lock_guard guard(lock_);
        if (role_ != Role::None) raise(IPC_E_SET_UP_TWICE);
        if (name == nullptr) return E_POINTER;
        if (nameLength(name) > kMaxNameChars) raise(IPC_E_NAME_TOO_LONG);
        try {
            name_ = name;
            // Created when missing, so that a client may wait for a server
            // that has not started yet.
            initEvent_ = CreateEventW(nullptr, TRUE, FALSE, (name_ + u"_INIT").c_str());
            if (initEvent_ == nullptr) raise(IPC_E_INIT_EVENT, {GetLastError()});
            const DWORD r = loggedWait(kWaitReady, initEvent_, timeout);
            if (r == WAIT_TIMEOUT) raise(IPC_E_TIMEOUT);
            if (r != WAIT_OBJECT_0) raise(IPC_E_WAIT, {GetLastError()});
            HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
            if (mapping == nullptr) raise(IPC_E_NO_SET);
            const std::uint64_t real = tvr::plat::mappingSize(mapping);
            mapSet(mapping, real);
            // Another process wrote the header: check it against the
            // mapping before any offset is used.
            if (real < kHeaderSize) raise(IPC_E_NO_SET, {real});
            channels_ = get32(view_ + kChannelCount);
            toClient_ = get32(view_ + kToClientCapacity);
            toServer_ = get32(view_ + kToServerCapacity);
            // A mapping larger than the computed size is accepted, a smaller one is not. The
            // record offset must match because this side finds records through its own
            // recordOffset and does not use the stored value.
            if (channels_ == 0 || channels_ > kMaxChannels || mappingSize(channels_, toClient_, toServer_) > real ||
                get32(view_ + kFirstRecordOffset) != kHeaderSize)
                raise(IPC_E_NO_SET, {channels_, real});
            setMutex_ = CreateMutexW(nullptr, FALSE, (name_ + u"_MTX").c_str());
            if (setMutex_ == nullptr) raise(IPC_E_SET_MUTEX, {GetLastError()});
        } catch (...) {
            teardown();
            throw;
        }
        // Kept for later: OpenChannel uses it for the set mutex and for the acceptance,
        // clientClose for the server's release.
        timeout_ = timeout;
        role_ = Role::Client;
        return S_OK;
    });
}

namespace {

// Removes channel from the list headed at `head`; false when absent. The
// walk stops after `limit` links, so a damaged list cannot loop.
bool unlink(std::uint8_t* view, std::size_t head, DWORD channel, DWORD limit, std::uint8_t* (*rec)(std::uint8_t*, DWORD)) {
    // link points at the word that names the current channel, either the list head or a record's
    // next field, so removing the first entry needs no special case. With the list 2, 1, 0,
    // removing 1 writes 0 into the next field of record 2, giving 2, 0.
    std::uint8_t* link = view + head;
    for (DWORD steps = 0; steps <= limit; ++steps) {
        const std::int32_t at = getI32(link);
        // The number comes from shared memory, so it is checked before it is turned into a record
        // address.
        if (at < 0 || static_cast<DWORD>(at) >= limit) return false;
        std::uint8_t* r = rec(view, static_cast<DWORD>(at));
        if (static_cast<DWORD>(at) == channel) {
            putI32(link, getI32(r + kRecNext));
            return true;
        }
        link = r + kRecNext;
    }
    return false;
}

std::uint8_t* recordAt(std::uint8_t* view, DWORD channel) { return view + recordOffset(channel); }

}  // namespace

bool Ipc::moveChannel(DWORD channel, std::size_t from, std::size_t to, DWORD timeout) {
    // Removal and insertion happen under one hold of the mutex, so other holders do not see the
    // channel missing from both lists. The choice of wait kind affects only the log.
    SetLock lock(setMutex_, from == kConnectedHead ? kWaitListMoveBack : kWaitListMove, timeout);
    // A false result leaves the lists as they were. Callers use it to learn that the other side
    // moved the channel first.
    if (!unlink(view_, from, channel, channels_, recordAt)) return false;
    putI32(record(channel) + kRecNext, getI32(view_ + to));
    putI32(view_ + to, static_cast<std::int32_t>(channel));
    return true;
}

HRESULT Ipc::OpenChannel(IIPCChannel** channel) {
    return guardedCall([&]() -> HRESULT {
        if (channel == nullptr) return E_POINTER;
        *channel = nullptr;
        std::lock_guard guard(lock_);
        if (role_ != Role::Client) raise(IPC_E_NOT_SET_UP);
        DWORD number = 0;
        IpcChannel* opened = nullptr;
        try {
            SetLock lock(setMutex_, kWaitTakeFree, timeout_);
            const std::int32_t head = getI32(view_ + kFreeHead);
            if (head == kListEnd) raise(IPC_E_NO_FREE_CHANNEL);
            // A head outside the set means a damaged list. It is raised with the same code as an
            // empty list, but with the value as parameter.
            if (head < 0 || static_cast<DWORD>(head) >= channels_) raise(IPC_E_NO_FREE_CHANNEL, {static_cast<DWORD>(head)});
            number = static_cast<DWORD>(head);
            opened = new (std::nothrow) IpcChannel(*this, number, false);
            if (opened == nullptr) raise(IPC_E_ALLOCATION);
            opened->openDirections();
            // A close by an earlier client can leave its marks and signals
            // behind: the channel starts empty and open, and no Accept can
            // take it before it is in the connecting list.
            opened->resetDirections();
            // Created before the channel can be accepted, so that serverClose can open it by name.
            // A signal left from an earlier use would end the wait in clientClose too early, hence
            // the reset below.
            opened->releasedEvent = CreateEventW(nullptr, FALSE, FALSE, closeEventName("DISR", number).c_str());
            if (opened->releasedEvent == nullptr) raise(IPC_E_ALLOCATION, {GetLastError()});
            ResetEvent(opened->releasedEvent);
            // The list changes come after the steps that can fail, so a failure up to here leaves
            // the channel at the head of the free list.
            putI32(view_ + kFreeHead, getI32(record(number) + kRecNext));
            putI32(record(number) + kRecNext, getI32(view_ + kConnectingHead));
            putI32(view_ + kConnectingHead, static_cast<std::int32_t>(number));
        } catch (...) {
            delete opened;
            throw;
        }
        try {
            // The connection request, then the server's acceptance, waited
            // for no longer than the time-out given to Connect.
            IpcDirection& request = opened->writeDirection();
            // The client's write direction is the server's read direction, so this is the event
            // Accept waits on for a channel that is not connected. It stays signalled until a wait
            // takes it, even if no Accept is running yet.
            SetEvent(request.dataReady);
            const DWORD r = loggedWait(kWaitOpen, request.dataAccepted, timeout_);
            if (r != WAIT_OBJECT_0) {
                // Not accepted in time: the channel goes back to the free
                // list unless the server took it meanwhile.
                if (moveChannel(number, kConnectingHead, kFreeHead, timeout_)) {
                    ResetEvent(request.dataReady);
                    raise(r == WAIT_TIMEOUT ? IPC_E_TIMEOUT : IPC_E_WAIT, {number});
                }
            }
        } catch (...) {
            delete opened;
            throw;
        }
        opened->refs = 1;
        opened->next = clientChannels_;
        clientChannels_ = opened;
        // Balanced by the Release at the end of clientClose.
        controllingUnknown()->AddRef();
        *channel = opened;
        return S_OK;
    });
}

HRESULT Ipc::Accept(IIPCChannel** channel, DWORD* number) {
    return guardedCall([&]() -> HRESULT {
        if (channel == nullptr || number == nullptr) return E_POINTER;
        *channel = nullptr;
        if (role_ != Role::Server) raise(IPC_E_NOT_SET_UP);
        for (;;) {
            // The channels' events as they stand now, and the event that a
            // server-side close sets so that the wait takes up its change.
            std::vector<HANDLE> handles;
            {
                std::lock_guard guard(lock_);
                // A copy is waited on, so lock_ is free during the endless wait and serverClose
                // can change waitHandles_ meanwhile.
                handles = waitHandles_;
            }
            handles.push_back(rewait_);
            TVRLogEvent(EVT_WAIT, kWaitAccept, 0);
            const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
            TVRLogEvent(EVT_WAIT, kWaitAccept, 1);
            // rewait_ was added last, so its index equals the channel count: with 4 channels, 0 to
            // 3 are channels and 4 means start over with a fresh copy.
            if (r == WAIT_OBJECT_0 + channels_) continue;
            if (r >= WAIT_OBJECT_0 + channels_) raise(IPC_E_WAIT, {GetLastError()});
            const DWORD n = r - WAIT_OBJECT_0;
            IpcChannel& ch = *serverChannels_[n];
            *number = n;
            bool connected = false;
            {
                std::lock_guard guard(lock_);
                // The copied handle tells which event fired: the disconnect event means the client
                // closed, data ready means a request. The flag is tested as well because the
                // channel may have changed since the copy was made.
                connected = ch.connected && handles[n] == ch.disconnectEvent;
            }
            if (connected) {
                TVRLogEvent(EVT_CLOSE_SEEN, n, 0);
                // Drops the reference that Accept gave out with the channel, so after IPC_S_CLOSED
                // the caller no longer owns it. If it was the last one, serverClose runs right
                // here. The caller learns which channel it was from the number alone.
                ch.Release();
                return IPC_S_CLOSED;
            }
            // A signal of a channel that is not connecting is what a
            // client's close leaves when the server closed first.
            if (!moveChannel(n, kConnectingHead, kConnectedHead, INFINITE)) continue;
            TVRLogEvent(EVT_ACCEPTED, n, 0);
            // Made at the first acceptance and then kept for later clients of this channel;
            // teardown closes it.
            if (ch.disconnectEvent == nullptr)
                ch.disconnectEvent = CreateEventW(nullptr, FALSE, FALSE, closeEventName("DISC", n).c_str());
            if (ch.disconnectEvent == nullptr) {
                moveChannel(n, kConnectedHead, kConnectingHead, INFINITE);
                raise(IPC_E_ALLOCATION, {GetLastError()});
            }
            // A client that closed after the server did leaves this event signalled, and the next
            // client would at once be taken for closed.
            ResetEvent(ch.disconnectEvent);
            {
                std::lock_guard guard(lock_);
                // From here on data ready belongs to Read. If Accept kept waiting on it, it would
                // use up the signals that announce messages.
                ch.waitEvent = ch.disconnectEvent;
                waitHandles_[n] = ch.waitEvent;
                ch.connected = true;
            }
            ch.refs = 1;
            controllingUnknown()->AddRef();
            // Wakes the client waiting in OpenChannel. It comes last, so that the disconnect
            // event, the flag and the count are in place before the client is told it is
            // connected.
            SetEvent(ch.readDirection().dataAccepted);
            *channel = &ch;
            return IPC_S_ACCEPTED;
        }
    });
}

void Ipc::serverClose(IpcChannel& channel) {
    {
        std::lock_guard guard(lock_);
        // Done while the channel is still in the connected list, where OpenChannel cannot take it.
        // After the move to the free list a reset could wipe out a new client's request.
        channel.resetDirections();
        channel.waitEvent = channel.readDirection().dataReady;
        waitHandles_[channel.number()] = channel.waitEvent;
        channel.connected = false;
    }
    // An Accept already waiting still holds the disconnect event in its copy and would miss the
    // next request on data ready.
    SetEvent(rewait_);
    try {
        if (!moveChannel(channel.number(), kConnectedHead, kFreeHead, INFINITE))
            TVRLogEvent(EVT_NOT_CONNECTED, channel.number(), 0);
    } catch (const tvr::plat::StructuredException& e) {
        logCaught(e);
    }
    if (HANDLE released = OpenEventW(EVENT_ALL_ACCESS, FALSE, closeEventName("DISR", channel.number()).c_str())) {
        SetEvent(released);
        CloseHandle(released);
    }
    // Balances the AddRef in Accept. It may destroy the set and the channel with it, so nothing
    // may touch either afterwards.
    controllingUnknown()->Release();
}

void Ipc::clientClose(IpcChannel& channel) {
    TVRLogEvent(EVT_CLIENT_CLOSE, channel.number(), 0);
    // The closed words are set before the signals: a server thread woken in Read or Write checks
    // the word again and would otherwise go back to waiting.
    channel.markClosed();
    for (IpcDirection* dir : {&channel.writeDirection(), &channel.readDirection()}) {
        SetEvent(dir->dataReady);
        SetEvent(dir->dataAccepted);
    }
    // Opened by name, as the handle belongs to the server. The signal makes Accept report the
    // close and release the server's side.
    if (HANDLE disconnect = OpenEventW(EVENT_ALL_ACCESS, FALSE, closeEventName("DISC", channel.number()).c_str())) {
        SetEvent(disconnect);
        CloseHandle(disconnect);
    } else {
        TVRLogEvent(EVT_DISCONNECT_OPEN, GetLastError(), 0);
    }
    // releasedEvent is not part of the directions and stays open for the wait below; the
    // destructor closes it.
    channel.closeDirections();
    // A server that died never releases the channel: the wait is bounded
    // by the client's time-out and this side is freed either way.
    if (loggedWait(kWaitClientClose, channel.releasedEvent, timeout_) != WAIT_OBJECT_0)
        TVRLogEvent(EVT_RELEASE_TIMEOUT, channel.number(), timeout_);
    {
        // Taken after the wait, so a slow server does not hold up other calls on this object. The
        // channel must leave the list before it is deleted, or teardown would delete it a second
        // time.
        std::lock_guard guard(lock_);
        for (IpcChannel** link = &clientChannels_; *link != nullptr; link = &(*link)->next) {
            if (*link == &channel) {
                *link = channel.next;
                break;
            }
        }
    }
    delete &channel;
    // Comes after the delete because it may destroy this object.
    controllingUnknown()->Release();
}

}  // namespace tvrcom
