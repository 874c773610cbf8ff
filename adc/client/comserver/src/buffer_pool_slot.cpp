// The pool operations of a slot. Each takes the pool mutex without
// time-out and gives it back on every way out; a mutex left abandoned by a
// dead holder is taken over. The 0xC132xxxx status raised inside is caught
// at the method and returned.
#include "buffer_pool_slot.h"

#include "module_state.h"

#include "TVREventLog.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/mapping.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tvrcom {
namespace {

using namespace pool;

constexpr DWORD EVT_WRITE = 0x41320004;
constexpr DWORD EVT_READ = 0x41320005;
constexpr DWORD EVT_QUERY = 0x41320006;
constexpr DWORD EVT_RELEASE = 0x41320007;
constexpr DWORD EVT_ADDREF = 0x41320008;
constexpr DWORD EVT_ALLOCATE = 0x41320009;
constexpr DWORD EVT_FREED = 0x4132000A;
constexpr DWORD EVT_WAITER_GONE = 0xC132001E;
constexpr DWORD EVT_WAITER_UNOPENED = 0xC132001F;
// Names tried for a waiter event before the allocation gives up.
constexpr int kWaiterNameTries = 10;

// Status constants are signed HRESULTs, while raise is given its codes here as unsigned 32-bit
// values.
std::uint32_t code(HRESULT hr) { return static_cast<std::uint32_t>(hr); }

// The pool mutex for the length of an operation.
class PoolLock {
public:
    explicit PoolLock(HANDLE mutex) : mutex_(mutex) { lock(); }
    ~PoolLock() { unlock(); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

    void lock() {
        // WAIT_ABANDONED also gives this thread ownership, so it counts as success; treating it as
        // an error would leave the mutex held with nobody to release it.
        const DWORD r = WaitForSingleObject(mutex_, INFINITE);
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) raise(code(BUFSVC_E_MUTEX), {0, GetLastError()});
        held_ = true;
    }
    void unlock() {
        // The flag lets an explicit unlock be followed by the destructor without a second
        // ReleaseMutex.
        if (held_) ReleaseMutex(mutex_);
        held_ = false;
    }

private:
    HANDLE mutex_;
    bool held_ = false;
};

// Closes a handle at the end of a scope unless released.
struct HandleCloser {
    // Setting this to null gives up ownership, and the destructor then does nothing.
    HANDLE handle;
    ~HandleCloser() {
        if (handle != nullptr) CloseHandle(handle);
    }
};

}  // namespace

BufferPoolSlot::~BufferPoolSlot() { shutdown(); }

// Builds the name by which processes find the same object: prefix TVRBufferPool and id 0x00020001
// give TVRBufferPool00020001. Changing the format would cut this code off from pools named the old
// way.
std::u16string BufferPoolSlot::objectName(const char* prefix, DWORD poolId) {
    char text[48];
    std::snprintf(text, sizeof(text), "%s%08X", prefix, static_cast<unsigned>(poolId));
    return tvr::str::fromUtf8(text);
}

HRESULT BufferPoolSlot::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBufferPool)) {
        *object = static_cast<IBufferPool*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG BufferPoolSlot::AddRef() { return static_cast<ULONG>(++refs_); }

// Dropping to zero closes the pool but does not delete the slot, and the mutex stays, so tryCreate
// or open can use the slot again. The returned count never goes below 0.
ULONG BufferPoolSlot::Release() {
    const LONG left = --refs_;
    if (left == 0) close();
    return static_cast<ULONG>(left < 0 ? 0 : left);
}

// Must run before tryCreate or open, since both lock mutex_. CreateMutexW opens the mutex if the
// name already exists, so slots with the same pool id share one; FALSE means it is not owned on
// return.
void BufferPoolSlot::initialize(DWORD poolId) {
    poolId_ = poolId;
    mutex_ = CreateMutexW(nullptr, FALSE, objectName("TVRBufferPoolMutex", poolId).c_str());
    if (mutex_ == nullptr) raise(code(BUFSVC_E_MUTEX), {poolId, GetLastError()});
}

// Takes over the mapping handle: it is closed here on failure and kept in mapping_ on success, so
// callers must not close it after this call.
void BufferPoolSlot::mapWhole(HANDLE mapping, std::uint64_t size) {
    view_ = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view_ == nullptr) {
        // Read before CloseHandle, which could replace the thread's last error.
        const DWORD error = GetLastError();
        CloseHandle(mapping);
        raise(code(BUFSVC_E_NO_SUCH_POOL), {poolId_, error});
    }
    mapping_ = mapping;
    memory_ = PoolMemory(static_cast<std::uint8_t*>(view_), size);
}

void BufferPoolSlot::openSpaceEvent(LPCWSTR name) {
    if (spaceEvent_ != nullptr) raise(code(BUFSVC_E_SPACE_EVENT_HELD), {poolId_});
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, name);
    if (event == nullptr) raise(code(BUFSVC_E_SPACE_EVENT_OPEN), {GetLastError()});
    // The event has to exist beforehand. CreateEventW would quietly make a new one that nobody
    // else listens to, so a fresh event is closed again and refused. When the event exists, the
    // initial state passed above has no effect.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        raise(code(BUFSVC_E_NO_SPACE_EVENT), {poolId_});
    }
    spaceEvent_ = event;
}

// Returns false, without raising, when this slot is already open or a pool with this id exists;
// other failures are raised. On success the slot holds one reference.
bool BufferPoolSlot::tryCreate(WORD blockCount, DWORD blockSize, LPCWSTR spaceEvent, WORD highMark, WORD lowMark) {
    if (isOpen()) return false;
    const std::size_t nameLength = spaceEvent != nullptr ? std::char_traits<char16_t>::length(spaceEvent) : 0;
    // A name of exactly kSpaceEventNameChars characters is refused too, because the header field
    // must keep a terminating zero, which open checks for.
    if (nameLength >= kSpaceEventNameChars)
        raise(code(BUFSVC_E_SPACE_EVENT_NAME), {kSpaceEventNameChars, nameLength});
    const std::uint64_t size = mappingSize(blockCount, blockSize);
    // Held until return, so that no other slot with this id can create the pool between the probe
    // and the real creation, or open it before its header is formatted.
    PoolLock lock(mutex_);
    const std::u16string name = objectName("TVRBufferPool", poolId_);
    HANDLE probe = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(kFirstViewSize), name.c_str());
    if (probe == nullptr) raise(code(BUFSVC_E_NO_FREE_SLOT), {poolId_ >> 16, GetLastError()});
    // CreateFileMappingW succeeds on an existing name as well; only the last error tells the two
    // apart, so it is read before CloseHandle.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    // The probe must be closed before the name is used again: while it is open, the second call
    // would get this small mapping instead of one of the full size.
    CloseHandle(probe);
    if (existed) return false;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                        name.c_str());
    if (mapping == nullptr) raise(code(BUFSVC_E_NO_FREE_SLOT), {poolId_ >> 16, GetLastError()});
    mapWhole(mapping, size);
    try {
        PoolMemory::format(memory_.base(), blockCount, blockSize, poolId_);
        if (nameLength > 0) {
            // Comes before the name and marks are written, so a failure here never leaves a header
            // naming an event that could not be opened.
            openSpaceEvent(spaceEvent);
            for (std::size_t i = 0; i < nameLength; ++i) put16(memory_.base() + kHdrSpaceEventName + 2 * i, spaceEvent[i]);
            put16(memory_.base() + kHdrHighMark, highMark);
            put16(memory_.base() + kHdrLowMark, lowMark);
            highMark_ = highMark;
            lowMark_ = lowMark;
        }
    } catch (...) {
        // Undoes the mapping made above, leaving the slot closed as it was on entry.
        close();
        throw;
    }
    refs_ = 1;
    return true;
}

// Attaches to an existing pool in two stages: a small read-only view to check the header, then a
// view of the size that header describes. Marks and event name come from the header, so each
// process follows the creator's settings.
void BufferPoolSlot::open() {
    PoolLock lock(mutex_);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, objectName("TVRBufferPool", poolId_).c_str());
    if (mapping == nullptr) raise(code(BUFSVC_E_NO_SUCH_POOL), {poolId_});
    const std::uint64_t real = tvr::plat::mappingSize(mapping);
    // A mapping shorter than the first view could not be mapped at that length, so it is refused
    // before the header is touched.
    if (real < kFirstViewSize) {
        CloseHandle(mapping);
        raise(code(BUFSVC_E_DAMAGED), {poolId_, real});
    }
    void* first = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kFirstViewSize);
    if (first == nullptr) {
        const DWORD error = GetLastError();
        CloseHandle(mapping);
        raise(code(BUFSVC_E_NO_SUCH_POOL), {poolId_, error});
    }
    const auto* header = static_cast<const std::uint8_t*>(first);
    std::uint64_t size = 0;
    try {
        // Runs before the block count and size are used, as the length of the second view is
        // computed from them.
        PoolMemory::checkHeader(header, real);
    } catch (...) {
        UnmapViewOfFile(first);
        CloseHandle(mapping);
        throw;
    }
    size = mappingSize(get16(header + kHdrBlockCount), get32(header + kHdrBlockSize));
    // The header pointer is dead after this, which is why the size was computed first.
    UnmapViewOfFile(first);
    mapWhole(mapping, size);
    try {
        const std::uint8_t* base = memory_.base();
        char16_t name[kSpaceEventNameChars] = {};
        for (std::size_t i = 0; i < kSpaceEventNameChars; ++i) name[i] = get16(base + kHdrSpaceEventName + 2 * i);
        // Without a zero in the last place, CreateEventW would read past the end of the local
        // array.
        if (name[kSpaceEventNameChars - 1] != 0) raise(code(BUFSVC_E_DAMAGED), {poolId_, kHdrSpaceEventName});
        highMark_ = get16(base + kHdrHighMark);
        lowMark_ = get16(base + kHdrLowMark);
        // An empty name means the pool has no space event; spaceEvent_ then stays null and the
        // marks are not consulted.
        if (name[0] != 0) openSpaceEvent(name);
    } catch (...) {
        close();
        throw;
    }
    refs_ = 1;
}

// Can be called on a slot that is closed or half opened: null members are skipped and everything
// is reset. The system keeps the pool's memory while another process still has it mapped. The
// mutex is left for shutdown.
void BufferPoolSlot::close() {
    if (spaceEvent_ != nullptr) CloseHandle(spaceEvent_);
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    spaceEvent_ = nullptr;
    view_ = nullptr;
    mapping_ = nullptr;
    // Drops the pointer into the view that was just unmapped.
    memory_ = PoolMemory();
    refs_ = 0;
}

void BufferPoolSlot::shutdown() {
    close();
    if (mutex_ != nullptr) CloseHandle(mutex_);
    mutex_ = nullptr;
}

// Registers a waiter under a fresh event name, waits outside the mutex
// and reports whether a releaser signalled it; raises 0xC132001B when the
// time-out passed instead. Called and returning with the mutex held.
std::uint16_t BufferPoolSlot::waitForSpace(std::uint16_t blocksNeeded, DWORD timeout) {
    HandleCloser event{nullptr};
    char16_t name[kWaiterNameChars] = {};
    for (int attempt = 0; event.handle == nullptr; ++attempt) {
        // Numbers 0 to 9 are tried; the eleventh pass raises instead of looping on.
        if (attempt == kWaiterNameTries) raise(code(BUFSVC_E_WAITER_NAME_TAKEN), {poolId_});
        char text[kWaiterNameChars];
        std::snprintf(text, sizeof(text), "TVRBS%x", static_cast<unsigned>(memory_.nextWaiterNumber()));
        for (std::size_t i = 0; i < kWaiterNameChars; ++i) name[i] = static_cast<unsigned char>(text[i]);
        HANDLE created = CreateEventW(nullptr, TRUE, FALSE, name);
        if (created == nullptr) raise(code(BUFSVC_E_WAITER_EVENT), {GetLastError()});
        // An event that already exists belongs to someone else, and sharing it would let one
        // signal wake two waiters, so the next number is tried.
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(created);
            continue;
        }
        event.handle = created;
    }
    // Registered while the mutex is still held. Were it released first, a buffer freed in between
    // would find no waiter to signal.
    const std::uint32_t slot =
        memory_.addWaiter(name, blocksNeeded, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(event.handle)));
    // Bypasses the caller's PoolLock, which still counts the mutex as held; it must therefore be
    // owned again on return.
    ReleaseMutex(mutex_);
    // The result is ignored on purpose: a releaser may signal after the time-out but before the
    // mutex is regained, and the state in the slot then still counts as success.
    WaitForSingleObject(event.handle, timeout);
    const DWORD r = WaitForSingleObject(mutex_, INFINITE);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) raise(code(BUFSVC_E_MUTEX), {poolId_, GetLastError()});
    const std::uint32_t state = memory_.waiter(slot).state;
    // Done before the outcome is judged, so a timed-out waiter gives its slot back too. The event
    // closes later, still under the mutex, so a releaser never finds a live waiter's slot without
    // its event.
    memory_.removeWaiter(slot);
    if (state != kWaiterSignalled) raise(code(BUFSVC_E_NO_SPACE), {timeout});
    // A signal reserves nothing against newcomers, who may have taken the blocks meanwhile. The
    // caller compares this fresh count with its need and waits again if it falls short.
    return memory_.freeCount();
}

// Takes enough blocks for size bytes, waiting if too few are free, and links them into a chain.
// The first block carries the buffer's reference count, total length and number of further blocks.
// The handle joins the upper half of the pool id to the first block's index: pool 0x00030002 and
// block 5 give 0x00030005.
HRESULT BufferPoolSlot::AllocateBuffer(DWORD size, DWORD* handle, DWORD timeout) {
    return guardedCall([&]() -> HRESULT {
        if (handle == nullptr) return E_POINTER;
        *handle = 0xFFFFFFFF;
        if (!isOpen()) return BUFSVC_E_NOT_INITIALIZED;
        PoolLock lock(mutex_);
        std::uint16_t freeBefore = memory_.freeCount();
        const std::uint32_t b = memory_.blockSize();
        // A request for 0 bytes still takes one block, as a handle must name one.
        std::uint64_t needed = 1;
        if (size > b) {
            if (b == 0) raise(code(BUFSVC_E_TOO_LONG), {size, 0});
            // Rounds up: 250 bytes in blocks of 100 give 349 / 100 = 3. The sum is done in 64 bits
            // because a size near the 32-bit limit would wrap.
            needed = (std::uint64_t{size} + b - 1) / b;
        }
        // The chain length is a 16-bit field: longer buffers cannot exist.
        if (needed > 0xFFFF) raise(code(BUFSVC_E_TOO_LONG), {size, std::uint64_t{0xFFFF} * b});
        const auto k = static_cast<std::uint16_t>(needed);
        TVRLogEvent(EVT_ALLOCATE, freeBefore, k);
        while (freeBefore < k) freeBefore = waitForSpace(k, timeout);

        const std::uint16_t first = memory_.take();
        try {
            std::uint8_t* rec = memory_.record(first);
            put16(rec + kRecReferences, 1);
            // A new buffer holds no data, so reading it before a write yields 0 bytes.
            put32(rec + kRecTotal, 0);
            put16(rec + kRecFurther, k - 1);
            for (std::uint16_t i = 1; i < k; ++i) {
                const std::uint16_t index = memory_.take();
                std::uint8_t* next = memory_.record(index);
                put16(next + kRecReferences, 1);
                // Marks the block as an inner one, so that it differs from the first block of a
                // buffer.
                put32(next + kRecTotal, kNotFirstBlock);
                put16(rec + kRecNext, index);
                rec = next;
            }
        } catch (...) {
            // Gives back the blocks linked so far, before the mutex is released.
            memory_.freeChain(first);
            throw;
        }
        const std::uint16_t freeAfter = memory_.freeCount();
        // Resets the event only when this allocation crosses the low mark. With a mark of 4, going
        // from 6 free to 3 resets it, and going from 3 to 2 does nothing. Between the two marks
        // the event keeps its state, so it does not flicker.
        if (spaceEvent_ != nullptr && freeBefore > lowMark_ && freeAfter <= lowMark_) ResetEvent(spaceEvent_);
        *handle = (poolId_ & 0xFFFF0000) | first;
        return S_OK;
    });
}

// Replaces the buffer's whole content from its first byte; it does not append. The chain keeps its
// length, and a shorter write leaves the later blocks untouched, which readers ignore because they
// stop at the total.
HRESULT BufferPoolSlot::WriteBuffer(DWORD handle, const BYTE* data, DWORD length) {
    return guardedCall([&]() -> HRESULT {
        TVRLogEvent(EVT_WRITE, handle, 0);
        if (!isOpen()) return BUFSVC_E_NOT_INITIALIZED;
        if (data == nullptr && length > 0) return E_POINTER;
        PoolLock lock(mutex_);
        std::uint8_t* first = memory_.checkHandle(handle);
        const std::uint32_t b = memory_.blockSize();
        // A first block with 2 further ones of 100 bytes can hold 300.
        const std::uint64_t capacity = (std::uint64_t{get16(first + kRecFurther)} + 1) * b;
        if (length > capacity) raise(code(BUFSVC_E_TOO_LONG), {length, capacity});
        // Cleared first and raised block by block, so after a failure midway the total covers just
        // the blocks that were copied and checked.
        put32(first + kRecTotal, 0);
        std::uint32_t remaining = length;
        std::uint32_t index = handle & 0xFFFF;
        for (std::uint32_t steps = 0;; ++steps) {
            // A sound chain cannot have more blocks than the pool, so reaching that count means
            // the links run in a circle.
            if (steps == memory_.blockCount()) raise(code(BUFSVC_E_DAMAGED), {poolId_, handle});
            std::uint8_t* rec = memory_.record(index);
            const std::uint32_t n = std::min(b, remaining);
            // Writing 250 bytes to blocks of 100 copies 100, 100 and 50. A zero-length write skips
            // the copy, as data may be null then, but still sets the first block's used length to
            // 0.
            if (n > 0) std::memcpy(rec + kRecData, data + (length - remaining), n);
            put32(rec + kRecUsed, n);
            memory_.checkGuards(rec, code(BUFSVC_E_GUARD_ON_WRITE));
            put32(first + kRecTotal, get32(first + kRecTotal) + n);
            remaining -= n;
            index = get16(rec + kRecNext);
            // Tested before the end of the chain, since the last block of a full buffer rightly
            // has no successor.
            if (remaining == 0) break;
            if (index == kNoBlock) raise(code(BUFSVC_E_WRITE_CHAIN_ENDED), {remaining});
        }
        return S_OK;
    });
}

// Copies the whole buffer or refuses: a destination that is too small is rejected before the first
// byte. If the chain proves damaged midway, bytesRead tells how much was copied.
HRESULT BufferPoolSlot::ReadBuffer(BYTE* data, DWORD size, DWORD handle, DWORD* bytesRead) {
    return guardedCall([&]() -> HRESULT {
        TVRLogEvent(EVT_READ, handle, 0);
        if (bytesRead == nullptr) return E_POINTER;
        *bytesRead = 0;
        if (!isOpen()) return BUFSVC_E_NOT_INITIALIZED;
        PoolLock lock(mutex_);
        const std::uint8_t* first = memory_.checkHandle(handle);
        const std::uint32_t total = get32(first + kRecTotal);
        if (size < total) raise(code(BUFSVC_E_READ_TOO_SMALL), {total, size});
        // Checked only once the total is known, so a null destination is accepted for an empty
        // buffer.
        if (data == nullptr && total > 0) return E_POINTER;
        const std::uint32_t b = memory_.blockSize();
        std::uint32_t index = handle & 0xFFFF;
        for (std::uint32_t steps = 0; *bytesRead < total; ++steps) {
            if (index == kNoBlock || steps == memory_.blockCount())
                raise(code(BUFSVC_E_READ_CHAIN_ENDED), {total - *bytesRead});
            const std::uint8_t* rec = memory_.record(index);
            memory_.checkGuards(rec, code(BUFSVC_E_GUARD_ON_READ));
            // The block's own used length is not relied on: it is capped by the block size, so the
            // copy stays in the block, and by what remains of the total, so it stays within the
            // caller's buffer.
            const std::uint32_t n = std::min({get32(rec + kRecUsed), b, total - *bytesRead});
            std::memcpy(data + *bytesRead, rec + kRecData, n);
            *bytesRead += n;
            index = get16(rec + kRecNext);
        }
        return S_OK;
    });
}

HRESULT BufferPoolSlot::QueryBuffer(DWORD handle, DWORD* length, WORD* references) {
    return guardedCall([&]() -> HRESULT {
        TVRLogEvent(EVT_QUERY, handle, 0);
        if (length == nullptr || references == nullptr) return E_POINTER;
        if (!isOpen()) return BUFSVC_E_NOT_INITIALIZED;
        // Length and reference count are read under one hold of the mutex and so belong to the
        // same moment.
        PoolLock lock(mutex_);
        const std::uint8_t* first = memory_.checkHandle(handle);
        *length = get32(first + kRecTotal);
        *references = get16(first + kRecReferences);
        return S_OK;
    });
}

HRESULT BufferPoolSlot::AddRefBuffer(DWORD handle) {
    return guardedCall([&]() -> HRESULT {
        if (!isOpen()) return BUFSVC_E_NOT_INITIALIZED;
        PoolLock lock(mutex_);
        std::uint8_t* first = memory_.checkHandle(handle);
        const std::uint16_t refs = get16(first + kRecReferences);
        // A count that would wrap to 0 would free a buffer still held.
        if (refs == 0xFFFF) raise(code(BUFSVC_E_DAMAGED), {poolId_, handle});
        put16(first + kRecReferences, refs + 1);
        TVRLogEvent(EVT_ADDREF, handle, refs + 1u);
        return S_OK;
    });
}

// Wakes the waiting allocators, in slot order, whose needs the free blocks
// cover together; blocks promised to waiters signalled earlier but not yet
// run are counted as taken. A waiter whose event is gone died while
// waiting: its slot is cleared.
void BufferPoolSlot::wakeWaiters() {
    // Signed, because blocks promised to signalled waiters may exceed those free after a newcomer
    // took some; a negative room then wakes nobody.
    std::int64_t room = memory_.freeCount();
    for (std::uint32_t slot = 0; slot < kWaiterSlots; ++slot)
        if (memory_.waiterInUse(slot) && memory_.waiter(slot).state == kWaiterSignalled)
            room -= memory_.waiter(slot).blocksNeeded;
    for (std::uint32_t slot = 0; slot < kWaiterSlots && room > 0; ++slot) {
        if (!memory_.waiterInUse(slot)) continue;
        const Waiter w = memory_.waiter(slot);
        // Skips this waiter but goes on. With 5 free and 2 promised, room is 3: a waiter needing 4
        // is passed over, and a later one needing 3 is woken.
        if (w.state == kWaiterSignalled || w.blocksNeeded > room) continue;
        HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, w.name);
        if (event == nullptr) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) {
                TVRLogEvent(EVT_WAITER_GONE, poolId_, slot);
                memory_.removeWaiter(slot);
            } else {
                // The event may still exist, so the waiter stays registered and can be tried at
                // the next release.
                TVRLogEvent(EVT_WAITER_UNOPENED, poolId_, error);
            }
            continue;
        }
        SetEvent(event);
        // The waiter cannot read its slot until the caller gives up the mutex, so it sees this
        // state even though its event was set first.
        memory_.setWaiterState(slot, kWaiterSignalled);
        CloseHandle(event);
        room -= w.blocksNeeded;
    }
}

// Drops one reference; the last one returns the whole chain to the pool, then wakes waiting
// allocators and updates the space event.
HRESULT BufferPoolSlot::ReleaseBuffer(DWORD handle) {
    return guardedCall([&]() -> HRESULT {
        if (!isOpen()) return BUFSVC_E_NOT_INITIALIZED;
        PoolLock lock(mutex_);
        std::uint8_t* first = memory_.checkHandle(handle);
        const std::uint16_t freeBefore = memory_.freeCount();
        const std::uint16_t refs = get16(first + kRecReferences) - 1;
        put16(first + kRecReferences, refs);
        TVRLogEvent(EVT_RELEASE, handle, refs);
        if (refs != 0) return S_OK;
        memory_.freeChain(static_cast<std::uint16_t>(handle & 0xFFFF));
        const std::uint16_t freeAfter = memory_.freeCount();
        if (memory_.waiterCount() > 0) wakeWaiters();
        // Mirror of the test in AllocateBuffer: with a high mark of 8, going from 7 free to 9 sets
        // the event, while going from 9 to 10 leaves it alone.
        if (spaceEvent_ != nullptr && freeBefore <= highMark_ && freeAfter > highMark_) SetEvent(spaceEvent_);
        TVRLogEvent(EVT_FREED, freeBefore, freeAfter);
        return S_OK;
    });
}

// Needs neither an open pool nor the mutex, as initialize sets the id and closing leaves it in
// place.
HRESULT BufferPoolSlot::GetPoolId(DWORD* poolId) {
    if (poolId == nullptr) return E_POINTER;
    *poolId = poolId_;
    return S_OK;
}

}  // namespace tvrcom
