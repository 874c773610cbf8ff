// Shared parts of the kernel-object layer: the wake-up descriptor, the state
// word block every synchronisation object keeps, and the named-object
// namespace of a device root.
//
// Named objects live in <runtimeDir>/objects/<encoded name>/:
//   state   one page, mapped shared: kind, sizes and the objects' state words
//   bell    a FIFO that is readable while the object may be signaled
//   p<n>    events: the FIFO of pulse generation n
//   data    file mappings: the shared bytes
// Every process that holds the object keeps a shared flock on "state"; the
// kernel drops it when the process closes the object or dies. An object
// whose state nobody holds is stale: the next create or open removes it, so a
// name is free again once every holder has closed or crashed.
#pragma once

#include "tvr/platform/handle.h"
#include "tvr/platform/types.h"
#include "tvr/platform/waitable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tvr::plat {

// Waits take far more than the device's 64 handles; this only bounds bad input.
inline constexpr DWORD kMaxWaitObjects = 65536;
inline constexpr std::size_t kMaxObjectName = 260;
// Largest file mapping: far beyond the device's memory, well below what
// would exhaust the host.
inline constexpr std::uint64_t kMaxMappingSize = std::uint64_t{1} << 30;

// The object behind a handle for a wait; pseudo handles included.
std::shared_ptr<Waitable> lookupWaitable(HANDLE handle);

// The exit code behind a process handle (which also stands for the
// process's main thread); false for other handles.
bool processExitCode(HANDLE handle, DWORD* code);

// A descriptor that wakes pollers: an eventfd (objects of one process) or a
// FIFO opened read-write (named objects). Readable after ring() until drain().
// Objects ring it only while a wait sleeps on them (ObjectState::sleepers).
class Bell {
public:
    Bell() = default;
    Bell(int fd, bool isEventFd) : fd_(fd), eventFd_(isEventFd) {}
    ~Bell();
    Bell(Bell&& other) noexcept;
    Bell& operator=(Bell&& other) noexcept;

    static Bell makeEventFd();  // fd -1 on failure
    int fd() const { return fd_; }
    void ring() const;
    void drain() const;

private:
    int fd_ = -1;
    bool eventFd_ = true;
};

// The state words of one object, in shared memory for named objects.
struct ObjectState {
    std::uint32_t magic;
    std::uint32_t kind;  // ObjectKind
    std::uint64_t mappingSize;
    // events
    std::atomic<std::uint32_t> evSignaled;
    std::uint32_t evManual;
    std::atomic<std::uint32_t> evGeneration;  // bumped by every pulse
    std::atomic<std::uint32_t> evPulseToken;  // auto reset: generation whose pulse is still untaken
    // semaphores
    std::atomic<std::int32_t> semCount;
    std::int32_t semMax;
    // mutexes: pid << 32 | tid of the owner, 0 when free, kAbandoned after
    // the owner died holding it
    std::atomic<std::uint64_t> mtxOwner;
    // Threads of any process asleep in a wait on the object. A signal rings
    // the bell only when someone sleeps: an uncontended release or set costs
    // no system call. A process that dies asleep leaves its count behind,
    // which only costs a needless ring now and then.
    std::atomic<std::uint32_t> sleepers;
    // The futex word of waits that sleep on this one object alone, and how
    // many of them sleep: a signal moves the word on and wakes them only
    // when one does.
    std::atomic<std::uint32_t> wakeSequence;
    std::atomic<std::uint32_t> wordSleepers;
};
inline constexpr std::uint32_t kStateMagic = 0x4A424F54;  // "TOBJ"
inline constexpr std::uint32_t kNoPulseToken = 0xFFFFFFFFu;
inline constexpr std::uint64_t kAbandoned = 1;
// Every program of the device maps this block: keep its layout fixed.
static_assert(sizeof(ObjectState) == 64);
static_assert(offsetof(ObjectState, mappingSize) == 8 && offsetof(ObjectState, evSignaled) == 16 &&
              offsetof(ObjectState, evPulseToken) == 28 && offsetof(ObjectState, semCount) == 32 &&
              offsetof(ObjectState, mtxOwner) == 40 && offsetof(ObjectState, sleepers) == 48 &&
              offsetof(ObjectState, wakeSequence) == 52 && offsetof(ObjectState, wordSleepers) == 56);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// One object's state, bell and (for mappings) data, as this process holds it.
class ObjectCore {
public:
    // A process-private object (no name).
    static std::unique_ptr<ObjectCore> makeUnnamed(ObjectKind kind);
    ~ObjectCore();
    ObjectCore(const ObjectCore&) = delete;
    ObjectCore& operator=(const ObjectCore&) = delete;

    bool named() const { return !dir_.empty(); }
    const std::string& dir() const { return dir_; }
    ObjectState& state() const { return *state_; }
    const Bell& bell() const { return bell_; }
    // After the state words changed to signaled: rings the bell if a wait
    // sleeps on it. The state change must come first (sequentially
    // consistent), as the sleeper counts itself before its last look.
    void wake() const {
        wakeWordSleepers();
        if (state_->sleepers.load() != 0) bell_.ring();
    }
    // The word half of wake(): for changes that waits on descriptors learn
    // of another way (an event's pulse FIFO).
    void wakeWordSleepers() const;
    void addSleeper(int delta) const { state_->sleepers.fetch_add(static_cast<std::uint32_t>(delta)); }
    std::atomic<std::uint32_t>* wakeWord() const { return &state_->wakeSequence; }
    void addWordSleeper(int delta) const {
        state_->wordSleepers.fetch_add(static_cast<std::uint32_t>(delta));
    }
    int dataFd() const { return dataFd_; }
    void setDataFd(int fd) { dataFd_ = fd; }

    // Rings the bell when the object is signaled, after draining it: a
    // wake-up that found nothing leaves the bell quiet again, and a signal
    // that raced with the drain is not lost.
    void settle(const std::function<bool()>& signaled) const;

private:
    ObjectCore() = default;
    friend struct NamespaceAccess;

    std::string dir_;  // empty for unnamed objects
    int stateFd_ = -1;
    ObjectState* state_ = nullptr;
    bool ownsHeapState_ = false;
    Bell bell_;
    int dataFd_ = -1;
};

// Creating or opening a named object. `make` wraps a fresh core in the
// typed object; `init` fills the state of a new object. A name already
// open in this process gives the same object.
struct NamedRequest {
    std::u16string_view name;
    ObjectKind kind;
    bool create = true;                // false: open existing only
    std::uint64_t mappingSize = 0;     // file mappings
    std::function<void(ObjectState&)> init;
    std::function<std::shared_ptr<KernelObject>(std::unique_ptr<ObjectCore>)> make;
};
struct NamedResult {
    std::shared_ptr<KernelObject> object;  // null on failure
    bool existed = false;
    DWORD error = 0;                       // set when object is null
};
NamedResult openNamedObject(const NamedRequest& request);

// Checks a caller's name: null or empty means unnamed. Returns 0 or an error.
DWORD checkObjectName(LPCWSTR name, std::u16string_view& out);

// Enters an object into the handle table, or reports `error` as last error
// and returns null. Sets ERROR_ALREADY_EXISTS / ERROR_SUCCESS as the
// device's create calls do.
HANDLE handleForResult(NamedResult result);

// The pulse FIFO of generation `gen` of a named event, opened read-write;
// -1 when that generation has passed.
int openPulseFifo(const ObjectCore& core, std::uint32_t gen);
// Makes the FIFO of the next generation (before the generation word moves).
bool makePulseFifo(const ObjectCore& core, std::uint32_t gen);
// Wakes the waiters of generation `gen` and retires its FIFO.
void firePulseFifo(const ObjectCore& core, std::uint32_t gen);

// Mutex ownership of the calling thread ends with the thread: called for
// each mutex it still holds at exit.
void registerOwnedMutex(std::shared_ptr<KernelObject> mutex);
void unregisterOwnedMutex(const KernelObject* mutex);

std::uint64_t currentOwnerId();  // pid << 32 | tid

}  // namespace tvr::plat
