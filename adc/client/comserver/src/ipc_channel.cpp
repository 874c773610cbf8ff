// One channel of an IPC set as one side holds it: the two directions, each
// a one-message buffer whose writer waits until the reader took the
// message. The length word says whether a message waits; the events only
// wake, so a stale signal is checked against the word and waited past.
#include "ipc.h"

#include "ipc_events.h"
#include "ipc_layout.h"
#include "module_state.h"

#include "TVREventLog.h"
#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <cstring>

namespace tvrcom {
namespace {

using namespace ipc;

DWORD addressParameter(const void* p) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p)); }

// A direction mutex taken for the length of an operation; a mutex left
// abandoned by a dead writer is taken over.
class DirectionLock {
public:
    DirectionLock(HANDLE mutex, Wait what, DWORD timeout) : mutex_(mutex) {
        const DWORD r = loggedWait(what, mutex, timeout);
        if (r == WAIT_TIMEOUT) return;
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) raise(IPC_E_WAIT, {GetLastError()});
        held_ = true;
    }
    ~DirectionLock() {
        if (held_) ReleaseMutex(mutex_);
    }
    DirectionLock(const DirectionLock&) = delete;
    DirectionLock& operator=(const DirectionLock&) = delete;
    bool held() const { return held_; }

private:
    HANDLE mutex_;
    bool held_ = false;
};

// Waits for an event within what is left of a time-out: true when it came.
bool waitWithin(Wait what, HANDLE event, DWORD start, DWORD timeout) {
    const DWORD r = loggedWait(what, event, remaining(start, timeout));
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_TIMEOUT) return false;
    raise(IPC_E_WAIT, {GetLastError()});
}

void closeIf(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

}  // namespace

std::uint32_t IpcDirection::length() const { return loadWord(record + kDirLength); }
bool IpcDirection::closed() const { return loadWord(record + kDirClosed) != 0; }
void IpcDirection::setLength(std::uint32_t value) const { storeWord(record + kDirLength, value); }
void IpcDirection::setClosed(bool value) const { storeWord(record + kDirClosed, value ? 1 : 0); }

void IpcDirection::closeHandles() {
    closeIf(mutex);
    closeIf(dataReady);
    closeIf(dataAccepted);
}

IpcChannel::IpcChannel(Ipc& owner, DWORD number, bool serverSide)
    : owner_(owner), number_(number), serverSide_(serverSide) {}

IpcChannel::~IpcChannel() {
    closeDirections();
    closeIf(releasedEvent);
}

void IpcChannel::openDirections() {
    for (bool toClient : {true, false}) {
        IpcDirection& dir = (toClient == serverSide_) ? write_ : read_;
        const char* tag = toClient ? "_C" : "_S";
        dir.record = owner_.record(number_) + (toClient ? kRecToClient : kRecToServer);
        dir.area = owner_.area(number_, toClient);
        dir.capacity = owner_.capacity(toClient);
        dir.mutex = CreateMutexW(nullptr, FALSE, owner_.channelObjectName(number_, (std::string(tag) + "_MTX").c_str()).c_str());
        dir.dataReady =
            CreateEventW(nullptr, FALSE, FALSE, owner_.channelObjectName(number_, (std::string(tag) + "_EVT_DR").c_str()).c_str());
        dir.dataAccepted =
            CreateEventW(nullptr, FALSE, FALSE, owner_.channelObjectName(number_, (std::string(tag) + "_EVT_DA").c_str()).c_str());
        if (dir.mutex == nullptr || dir.dataReady == nullptr || dir.dataAccepted == nullptr)
            raise(IPC_E_ALLOCATION, {number_, GetLastError()});
    }
}

void IpcChannel::closeDirections() {
    write_.closeHandles();
    read_.closeHandles();
}

void IpcChannel::markClosed() {
    write_.setClosed(true);
    read_.setClosed(true);
}

void IpcChannel::resetDirections() {
    for (IpcDirection* dir : {&write_, &read_}) {
        dir->setLength(0);
        dir->setClosed(false);
        ResetEvent(dir->dataReady);
        ResetEvent(dir->dataAccepted);
    }
}

HRESULT IpcChannel::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IIPCChannel)) {
        AddRef();
        *object = static_cast<IIPCChannel*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG IpcChannel::AddRef() { return static_cast<ULONG>(++refs); }

ULONG IpcChannel::Release() {
    const LONG left = --refs;
    if (left > 0) return static_cast<ULONG>(left);
    if (left < 0) {
        // A server's channel that no client holds: nothing to close.
        refs = 0;
        return 0;
    }
    if (serverSide_) owner_.serverClose(*this);
    else owner_.clientClose(*this);  // frees this
    return 0;
}

HRESULT IpcChannel::Write(const BYTE* data, DWORD length, DWORD timeout) {
    TVRLogEvent(EVT_WRITE, addressParameter(data), GetCurrentThreadId());
    return guardedCall([&]() -> HRESULT {
        if (data == nullptr && length > 0) raise(IPC_E_WRITE_DATA);
        // A length of 0 is the word for "no message".
        if (length == 0) return E_INVALIDARG;
        const DWORD start = GetTickCount();
        DirectionLock lock(write_.mutex, kWaitWriteMutex, timeout);
        if (!lock.held()) return IPC_E_MUTEX_TIMEOUT;
        if (length > write_.capacity) return IPC_E_TOO_LARGE;
        // A message of an earlier Write that timed out is still waiting:
        // it is delivered first, never overwritten (unless the reader has
        // closed the direction, which leaves it undelivered for good).
        while (write_.length() != 0 && !write_.closed()) {
            if (!waitWithin(kWaitAcceptance, write_.dataAccepted, start, timeout)) return IPC_E_TIMEOUT;
        }
        write_.setClosed(false);
        std::memcpy(write_.area, data, length);
        write_.setLength(length);
        SetEvent(write_.dataReady);
        while (write_.length() != 0 && !write_.closed()) {
            if (!waitWithin(kWaitAcceptance, write_.dataAccepted, start, timeout)) return IPC_E_TIMEOUT;
        }
        // Closing leaves the length as it was: 0 here means the reader
        // took this message before or as it closed.
        return write_.length() == 0 ? S_OK : IPC_E_CLOSED;
    });
}

HRESULT IpcChannel::Read(BYTE* buffer, DWORD size, DWORD* bytesRead, DWORD timeout) {
    TVRLogEvent(EVT_READ, addressParameter(buffer), GetCurrentThreadId());
    return guardedCall([&]() -> HRESULT {
        if (bytesRead == nullptr) return E_POINTER;
        *bytesRead = 0;
        if (buffer == nullptr && size > 0) raise(IPC_E_READ_BUFFER);
        const DWORD start = GetTickCount();
        while (read_.length() == 0) {
            if (read_.closed()) return IPC_E_CLOSED;
            if (!waitWithin(kWaitRead, read_.dataReady, start, timeout)) return IPC_E_TIMEOUT;
        }
        const std::uint32_t length = read_.length();
        // Too long for the buffer (or, damaged, for the direction): the
        // message stays.
        if (length > size || length > read_.capacity) return IPC_E_TOO_LARGE;
        std::memcpy(buffer, read_.area, length);
        *bytesRead = length;
        read_.setLength(0);
        SetEvent(read_.dataAccepted);
        return S_OK;
    });
}

// A close keeps the length word: a message already waiting is still read,
// and a writer can tell whether its message was taken.
HRESULT IpcChannel::CloseWrite() {
    write_.setClosed(true);
    PulseEvent(write_.dataReady);
    SetEvent(write_.dataAccepted);
    return S_OK;
}

HRESULT IpcChannel::CloseRead() {
    read_.setClosed(true);
    PulseEvent(read_.dataReady);
    SetEvent(read_.dataAccepted);
    return S_OK;
}

namespace {

HRESULT query(IpcDirection& dir, Wait what, DWORD* waitingLength, DWORD* capacity) {
    return guardedCall([&]() -> HRESULT {
        if (waitingLength == nullptr || capacity == nullptr) return E_POINTER;
        DirectionLock lock(dir.mutex, what, INFINITE);
        *waitingLength = dir.length();
        *capacity = dir.capacity;
        return S_OK;
    });
}

}  // namespace

HRESULT IpcChannel::QueryRead(DWORD* waitingLength, DWORD* capacity) {
    return query(read_, kWaitQueryRead, waitingLength, capacity);
}

HRESULT IpcChannel::QueryWrite(DWORD* waitingLength, DWORD* capacity) {
    return query(write_, kWaitQueryWrite, waitingLength, capacity);
}

HRESULT IpcChannel::GetChannelNumber(DWORD* number) {
    if (number == nullptr) return E_POINTER;
    *number = number_;
    return S_OK;
}

}  // namespace tvrcom
