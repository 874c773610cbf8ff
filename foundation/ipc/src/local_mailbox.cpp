#include "failure.h"
#include "mailbox_ring.h"

#include "TVREventLog.h"
#include "tvr_IPC.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <string>

using tvr::ipc::MailboxRing;
using tvr::ipc::raiseFailure;
using tvr::ipc::raiseSystemFailure;

// One process's hold on a mailbox's kernel objects, shared by the copies of
// the mailbox object that made or opened it and released with the last.
struct tvr_LocalMailbox::Objects {
    HANDLE mapping = nullptr;
    void* view = nullptr;
    std::uint64_t viewSize = 0;
    HANDLE event = nullptr;
    HANDLE mutex = nullptr;

    Objects() = default;
    Objects(const Objects&) = delete;
    Objects& operator=(const Objects&) = delete;
    ~Objects() {
        if (mutex != nullptr) CloseHandle(mutex);
        if (event != nullptr) CloseHandle(event);
        if (view != nullptr) UnmapViewOfFile(view);
        if (mapping != nullptr) CloseHandle(mapping);
    }

    MailboxRing ring() const { return MailboxRing({static_cast<std::uint8_t*>(view), viewSize}); }
};

namespace {

constexpr const char* kCreate = "tvr_LocalMailbox::create";
constexpr const char* kOpen = "tvr_LocalMailbox::open";
constexpr const char* kClose = "tvr_LocalMailbox::close";
constexpr const char* kRead = "tvr_LocalMailbox::read";
constexpr const char* kWrite = "tvr_LocalMailbox::write";
constexpr const char* kMsgCount = "tvr_LocalMailbox::getMsgCount";

struct ObjectNames {
    std::u16string mapping;
    std::u16string event;
    std::u16string mutex;
};

// An empty name would make the mapping a private one that no user can open.
ObjectNames objectNames(const char* name, const char* where) {
    if (*name == '\0') raiseFailure(TVRIPC_E_NAME_CONVERT, where, "empty name");
    ObjectNames n;
    n.mapping = tvr::str::fromCp1252(name);
    n.event = u"TVR_" + n.mapping + u"_EVT";
    n.mutex = u"TVR_" + n.mapping + u"_MTX";
    return n;
}

// The ring's mutex, held for one operation. Paths that raise release it on
// the way out; the normal path releases it and checks the result.
class RingLock {
public:
    RingLock(HANDLE mutex, const char* where) : mutex_(mutex) {
        const DWORD r = WaitForSingleObject(mutex_, INFINITE);
        if (r == WAIT_ABANDONED) {
            abandoned_ = true;
        } else if (r != WAIT_OBJECT_0) {
            raiseSystemFailure(TVRIPC_E_WAIT, where, "WaitForSingleObject failed on the mutex", GetLastError());
        }
        held_ = true;
    }
    ~RingLock() {
        if (held_) ReleaseMutex(mutex_);
    }
    RingLock(const RingLock&) = delete;
    RingLock& operator=(const RingLock&) = delete;

    bool abandoned() const { return abandoned_; }
    void release(const char* where) {
        held_ = false;
        if (!ReleaseMutex(mutex_))
            raiseSystemFailure(TVRIPC_E_MUTEX_RELEASE, where, "ReleaseMutex failed", GetLastError());
    }

private:
    HANDLE mutex_;
    bool held_ = false;
    bool abandoned_ = false;
};

// A process that died holding the lock may have left a write half done:
// roll the header back to its last whole message before anyone uses it.
// Any other spoiled header is refused.
void checkHeader(MailboxRing& ring, const RingLock& lock, HANDLE event, const char* where) {
    if (lock.abandoned()) {
        if (ring.repair()) TVRLogString(TVRIPC_LOG_CODE, "%s - ring header repaired after a holder died\n", where);
        // It may have died between queuing a message and setting the event.
        if (ring.messageCount() != 0) SetEvent(event);
    }
    if (!ring.headerSound()) raiseFailure(TVRIPC_E_RING, where, "ring header is corrupt");
}

// Moves the oldest message out under the held lock and releases it.
tvr_IPC::Status takeOldest(MailboxRing& ring, RingLock& lock, HANDLE event, unsigned char* data, int size,
                           int* bytesRead) {
    const std::uint32_t length = ring.oldestLength();
    if (length == 0) raiseFailure(TVRIPC_E_RING, kRead, "ring header is corrupt");

    const bool fits = length <= static_cast<std::uint32_t>(size);
    // A message too long for the buffer is dropped unread.
    ring.removeOldest(fits ? std::span<std::uint8_t>(data, length) : std::span<std::uint8_t>());
    // Reset also after a dropped message, so that the next read waits
    // instead of finding the event set over an empty ring.
    if (ring.messageCount() == 0 && !ResetEvent(event))
        raiseSystemFailure(TVRIPC_E_EVENT_RESET, kRead, "ResetEvent failed", GetLastError());
    lock.release(kRead);
    if (!fits) raiseFailure(TVRIPC_E_BUFFER_TOO_SMALL, kRead, "buffer is too small");
    *bytesRead = static_cast<int>(length);
    return tvr_IPC::SUCCESS;
}

}  // namespace

tvr_LocalMailbox::tvr_LocalMailbox(const char* name)
    : tvr_LocalMailbox(name, kDefaultMaxMsgSize, kDefaultMaxMsgs) {}

tvr_LocalMailbox::tvr_LocalMailbox(const char* name, int maxMsgSize, int maxMsgs)
    : tvr_IPC(name, LOCAL_MAILBOX, true), state_(STATE_NONE), maxMsgSize_(maxMsgSize), maxMsgs_(maxMsgs) {
    if (maxMsgSize < 1)
        raiseFailure(TVRIPC_E_INVALID_ARG, "tvr_LocalMailbox::tvr_LocalMailbox", "invalid max message size");
    if (maxMsgs < 1)
        raiseFailure(TVRIPC_E_INVALID_ARG, "tvr_LocalMailbox::tvr_LocalMailbox", "invalid max messages");
}

tvr_LocalMailbox::tvr_LocalMailbox(const tvr_LocalMailbox& other) = default;
tvr_LocalMailbox& tvr_LocalMailbox::operator=(const tvr_LocalMailbox& other) = default;

tvr_LocalMailbox::~tvr_LocalMailbox() { cleanup(); }

void tvr_LocalMailbox::cleanup() {
    objects_.reset();
    state_ = STATE_NONE;
}

tvr_IPC::Status tvr_LocalMailbox::create() {
    if (state_ == STATE_OWNER) return NOTHING_TO_DO;
    if (state_ == STATE_USER) raiseFailure(TVRIPC_E_STATE, kCreate, "invalid state");

    const ObjectNames names = objectNames(getName(), kCreate);
    const std::uint64_t total = tvr::ipc::shm::totalSize(static_cast<std::uint64_t>(maxMsgSize_),
                                                         static_cast<std::uint64_t>(maxMsgs_));
    // The header's fields are 32 bits wide.
    if (total > 0xFFFFFFFFu) raiseFailure(TVRIPC_E_INVALID_ARG, kCreate, "mailbox is too big");

    auto objects = std::make_shared<Objects>();
    objects->mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          static_cast<DWORD>(total), names.mapping.c_str());
    if (objects->mapping == nullptr)
        raiseSystemFailure(TVRIPC_E_MAPPING_CREATE, kCreate, "CreateFileMapping failed", GetLastError());
    if (GetLastError() == ERROR_ALREADY_EXISTS) return ALREADY_EXISTS;

    objects->view = MapViewOfFile(objects->mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (objects->view == nullptr)
        raiseSystemFailure(TVRIPC_E_MAP_VIEW, kCreate, "MapViewOfFile failed", GetLastError());
    objects->viewSize = total;
    objects->ring().initialise();

    objects->event = CreateEventW(nullptr, TRUE, FALSE, names.event.c_str());
    if (objects->event == nullptr)
        raiseSystemFailure(TVRIPC_E_EVENT_CREATE, kCreate, "CreateEvent failed", GetLastError());
    if (GetLastError() == ERROR_ALREADY_EXISTS) return ALREADY_EXISTS;

    objects->mutex = CreateMutexW(nullptr, FALSE, names.mutex.c_str());
    if (objects->mutex == nullptr)
        raiseSystemFailure(TVRIPC_E_MUTEX_CREATE, kCreate, "CreateMutex failed", GetLastError());
    if (GetLastError() == ERROR_ALREADY_EXISTS) return ALREADY_EXISTS;

    objects_ = std::move(objects);
    state_ = STATE_OWNER;
    return SUCCESS;
}

tvr_IPC::Status tvr_LocalMailbox::open() {
    if (state_ == STATE_USER) return NOTHING_TO_DO;
    if (state_ == STATE_OWNER) raiseFailure(TVRIPC_E_STATE, kOpen, "invalid state");

    const ObjectNames names = objectNames(getName(), kOpen);
    auto objects = std::make_shared<Objects>();
    // Opened, never created: a user must not make a part of the mailbox
    // that an owner starting at the same moment would then find existing.
    objects->mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, names.mapping.c_str());
    if (objects->mapping == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return NOT_FOUND;
        raiseSystemFailure(TVRIPC_E_MAPPING_CREATE, kOpen, "OpenFileMapping failed", error);
    }
    objects->view = MapViewOfFile(objects->mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (objects->view == nullptr)
        raiseSystemFailure(TVRIPC_E_MAP_VIEW, kOpen, "MapViewOfFile failed", GetLastError());
    objects->viewSize = tvr::plat::mappingSize(objects->mapping);
    if (!objects->ring().sizeUsable()) raiseFailure(TVRIPC_E_RING, kOpen, "shared memory is not a mailbox");

    objects->event = OpenEventW(EVENT_ALL_ACCESS, FALSE, names.event.c_str());
    if (objects->event == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return NOT_FOUND;
        raiseSystemFailure(TVRIPC_E_EVENT_CREATE, kOpen, "OpenEvent failed", error);
    }
    objects->mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, names.mutex.c_str());
    if (objects->mutex == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return NOT_FOUND;
        raiseSystemFailure(TVRIPC_E_MUTEX_CREATE, kOpen, "OpenMutex failed", error);
    }

    objects_ = std::move(objects);
    state_ = STATE_USER;
    return SUCCESS;
}

tvr_IPC::Status tvr_LocalMailbox::takeOver() {
    if (state_ != STATE_NONE) raiseFailure(TVRIPC_E_STATE, kCreate, "invalid state");
    const Status opened = open();
    if (opened != SUCCESS) return opened;
    {
        RingLock lock(objects_->mutex, kCreate);
        MailboxRing ring = objects_->ring();
        // Whatever the old owner left unread was meant for it.
        ring.initialise();
        if (!ResetEvent(objects_->event))
            raiseSystemFailure(TVRIPC_E_EVENT_RESET, kCreate, "ResetEvent failed", GetLastError());
        lock.release(kCreate);
    }
    state_ = STATE_OWNER;
    return SUCCESS;
}

tvr_IPC::Status tvr_LocalMailbox::close() {
    if (state_ == STATE_NONE) raiseFailure(TVRIPC_E_STATE, kClose, "invalid state");
    if (state_ == STATE_OWNER) {
        RingLock lock(objects_->mutex, kClose);
        MailboxRing ring = objects_->ring();
        if (lock.abandoned()) ring.repair();
        ring.markClosed();
        lock.release(kClose);
    }
    cleanup();
    return SUCCESS;
}

tvr_IPC::Status tvr_LocalMailbox::write(const unsigned char* data, int length) {
    if (data == nullptr) raiseFailure(TVRIPC_E_NULL_POINTER, kWrite, "invalid pointer - data");
    if (length < 1) raiseFailure(TVRIPC_E_INVALID_ARG, kWrite, "invalid length");
    if (static_cast<std::int64_t>(length) > static_cast<std::int64_t>(maxMsgSize_) * maxMsgs_)
        raiseFailure(TVRIPC_E_TOO_BIG, kWrite, "message is too big");
    if (state_ == STATE_NONE) raiseFailure(TVRIPC_E_STATE, kWrite, "invalid state");

    RingLock lock(objects_->mutex, kWrite);
    MailboxRing ring = objects_->ring();
    checkHeader(ring, lock, objects_->event, kWrite);
    Status status = SUCCESS;
    if (ring.closed()) {
        status = CLOSED;
    } else if (!ring.fits(static_cast<std::uint64_t>(length))) {
        status = FULL;
    } else {
        ring.append({data, static_cast<std::size_t>(length)});
    }
    lock.release(kWrite);
    // Set after the release, so that the woken reader finds the lock free
    // rather than sleeping on it once more. A read that empties the ring in
    // between leaves this set over an empty ring; read() allows for that.
    if (status == SUCCESS && !SetEvent(objects_->event))
        raiseSystemFailure(TVRIPC_E_EVENT_SET, kWrite, "SetEvent failed", GetLastError());
    return status;
}

tvr_IPC::Status tvr_LocalMailbox::read(unsigned char* data, int size, int* bytesRead, int timeout) {
    if (data == nullptr) raiseFailure(TVRIPC_E_NULL_POINTER, kRead, "invalid pointer - data");
    if (bytesRead == nullptr) raiseFailure(TVRIPC_E_NULL_POINTER, kRead, "invalid pointer - bytesRead");
    if (size < 1) raiseFailure(TVRIPC_E_INVALID_ARG, kRead, "invalid size");
    if (state_ != STATE_OWNER) raiseFailure(TVRIPC_E_STATE, kRead, "invalid state");

    const bool forever = timeout < 0;  // -1 (INFINITE) and any other negative
    // Measured on the device's tick, as the wait itself is: on a test's
    // virtual time the time-out then holds in virtual milliseconds too.
    const DWORD start = GetTickCount();
    DWORD wait = forever ? INFINITE : static_cast<DWORD>(timeout);
    for (;;) {
        const DWORD waited = WaitForSingleObject(objects_->event, wait);
        if (waited == WAIT_TIMEOUT) return TIMEOUT;
        if (waited != WAIT_OBJECT_0)
            raiseSystemFailure(TVRIPC_E_WAIT, kRead, "WaitForSingleObject failed on the event", GetLastError());

        RingLock lock(objects_->mutex, kRead);
        MailboxRing ring = objects_->ring();
        checkHeader(ring, lock, objects_->event, kRead);
        if (ring.messageCount() != 0) return takeOldest(ring, lock, objects_->event, data, size, bytesRead);
        // Set by a writer whose message an earlier read already took.
        if (!ResetEvent(objects_->event))
            raiseSystemFailure(TVRIPC_E_EVENT_RESET, kRead, "ResetEvent failed", GetLastError());
        lock.release(kRead);
        if (!forever) {
            const DWORD spent = GetTickCount() - start;  // right across the wrap
            wait = spent < static_cast<DWORD>(timeout) ? static_cast<DWORD>(timeout) - spent : 0;
        }
    }
}

int tvr_LocalMailbox::getMsgCount() const {
    if (state_ != STATE_OWNER) raiseFailure(TVRIPC_E_STATE, kMsgCount, "invalid state");
    RingLock lock(objects_->mutex, kMsgCount);
    MailboxRing ring = objects_->ring();
    checkHeader(ring, lock, objects_->event, kMsgCount);
    const auto count = static_cast<int>(ring.messageCount());
    lock.release(kMsgCount);
    return count;
}

int tvr_LocalMailbox::getMaxMsgSize() const {
    if (state_ == STATE_USER) raiseFailure(TVRIPC_E_STATE, "tvr_LocalMailbox::getMaxMsgSize", "invalid state");
    return maxMsgSize_;
}

int tvr_LocalMailbox::getMaxMsgs() const {
    if (state_ == STATE_USER) raiseFailure(TVRIPC_E_STATE, "tvr_LocalMailbox::getMaxMsgs", "invalid state");
    return maxMsgs_;
}
