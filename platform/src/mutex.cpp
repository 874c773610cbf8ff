// Mutexes: an owner word (pid << 32 | tid) and a bell.
//
// A thread that ends holding a mutex abandons it from its thread-exit hook.
// A process that dies holding one cannot: a waiter that finds the mutex
// owned by another process also polls that process's pidfd, and takes the
// mutex as abandoned once the owner is gone.
#include "objects_internal.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/mutex_owner.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tvr::plat {

namespace {

// The process id, asked of the kernel once: every mutex call needs it, and a
// system call each time is a large part of an uncontended take and release.
// A forked child asks again.
std::atomic<std::uint32_t> g_selfPid{0};

void forgetSelfPid() { g_selfPid.store(0, std::memory_order_relaxed); }

std::uint32_t selfPid() {
    std::uint32_t pid = g_selfPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const bool hooked = ::pthread_atfork(nullptr, nullptr, forgetSelfPid) == 0;
        (void)hooked;
        pid = static_cast<std::uint32_t>(::getpid());
        g_selfPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace

std::uint64_t currentOwnerId() {
    return (static_cast<std::uint64_t>(selfPid()) << 32) | GetCurrentThreadId();
}

namespace {

int openPidFd(std::uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool pidFdEnded(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

class MutexObject final : public Waitable, public std::enable_shared_from_this<MutexObject> {
public:
    explicit MutexObject(std::unique_ptr<ObjectCore> core) : core_(std::move(core)) {}

    ObjectKind kind() const override { return ObjectKind::Mutex; }
    int waitFd() const override { return core_->bell().fd(); }

    int extraWaitFd(WaitSlot& slot) override {
        const std::uint64_t owner = word().load();
        const auto pid = static_cast<std::uint32_t>(owner >> 32);
        if (owner == 0 || owner == kAbandoned || pid == selfPid()) return -1;
        watchOwner(slot, pid);
        return slot.ownedFd;
    }

    AcquireResult tryAcquire(WaitSlot& slot) override {
        const std::uint64_t me = currentOwnerId();
        for (;;) {
            std::uint64_t cur = word().load();
            if (cur == me) {
                ++recursion_;
                return AcquireResult::Acquired;
            }
            if (cur == 0 || cur == kAbandoned) {
                const bool abandoned = cur == kAbandoned;
                if (!word().compare_exchange_strong(cur, me)) continue;
                recursion_ = 1;
                registerOwnedMutex(shared_from_this());
                return abandoned ? AcquireResult::Abandoned : AcquireResult::Acquired;
            }
            if (ownerGone(slot, cur)) {
                word().compare_exchange_strong(cur, kAbandoned);
                continue;
            }
            return AcquireResult::NotSignaled;
        }
    }

    bool isSignaled(WaitSlot& slot) override {
        const std::uint64_t cur = word().load();
        return cur == 0 || cur == kAbandoned || cur == currentOwnerId() || ownerGone(slot, cur);
    }

    void undoAcquire(AcquireResult taken) override {
        if (--recursion_ > 0) return;
        unregisterOwnedMutex(this);
        word().store(taken == AcquireResult::Abandoned ? kAbandoned : 0);
        core_->wake();
    }

    void addSleeper(int delta) override { core_->addSleeper(delta); }

    // Only while no other process owns the mutex: a thread of this process
    // wakes the word when it releases or abandons it, but a process that
    // dies holding it shows that only on its pidfd.
    std::atomic<std::uint32_t>* wakeWord(WaitSlot&) override {
        const std::uint64_t owner = word().load();
        const auto pid = static_cast<std::uint32_t>(owner >> 32);
        if (owner != 0 && owner != kAbandoned && pid != selfPid()) return nullptr;
        return core_->wakeWord();
    }
    void addWordSleeper(int delta) override { core_->addWordSleeper(delta); }

    void settle() override {
        core_->settle([this] {
            const std::uint64_t cur = word().load();
            return cur == 0 || cur == kAbandoned;
        });
    }

    bool release() {
        if (word().load() != currentOwnerId()) {
            SetLastError(ERROR_NOT_OWNER);
            return false;
        }
        if (--recursion_ > 0) return true;
        word().store(0);
        core_->wake();
        unregisterOwnedMutex(this);  // may drop the last reference: nothing after this
        return true;
    }

    // The creator asked for ownership of a new mutex.
    void takeInitialOwnership() {
        word().store(currentOwnerId());
        recursion_ = 1;
        registerOwnedMutex(shared_from_this());
    }

    // The owning thread is ending.
    void abandon() {
        std::uint64_t me = currentOwnerId();
        recursion_ = 0;
        if (word().compare_exchange_strong(me, kAbandoned)) core_->wake();
    }

    // The process that holds the mutex, 0 when none does.
    std::uint32_t ownerProcess() const {
        const std::uint64_t owner = word().load();
        return owner == 0 || owner == kAbandoned ? 0 : static_cast<std::uint32_t>(owner >> 32);
    }

private:
    std::atomic<std::uint64_t>& word() const { return core_->state().mtxOwner; }

    void watchOwner(WaitSlot& slot, std::uint32_t pid) {
        if (slot.ownedFd >= 0 && slot.value == pid) return;
        if (slot.ownedFd >= 0) ::close(slot.ownedFd);
        slot.ownedFd = openPidFd(pid);
        slot.value = pid;
    }

    // Whether the process owning `owner` has ended.
    bool ownerGone(WaitSlot& slot, std::uint64_t owner) {
        const auto pid = static_cast<std::uint32_t>(owner >> 32);
        if (pid == selfPid()) return false;
        watchOwner(slot, pid);
        if (slot.ownedFd < 0) return errno == ESRCH;
        return pidFdEnded(slot.ownedFd);
    }

    std::unique_ptr<ObjectCore> core_;
    // Touched only by the owning thread.
    std::uint32_t recursion_ = 0;
};

// Mutexes each thread holds, abandoned when the thread ends.
struct OwnedMutexes {
    std::vector<std::shared_ptr<KernelObject>> held;
    ~OwnedMutexes() {
        auto doomed = std::move(held);
        for (auto& m : doomed) static_cast<MutexObject*>(m.get())->abandon();
    }
};
thread_local OwnedMutexes t_owned;

// MutexObject is the one kind of object that says it is a mutex.
std::shared_ptr<MutexObject> mutexFor(HANDLE handle) {
    std::shared_ptr<KernelObject> object = lookupHandle(handle);
    if (!object || object->kind() != ObjectKind::Mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<MutexObject>(std::move(object));
}

std::shared_ptr<KernelObject> makeMutex(std::unique_ptr<ObjectCore> core) {
    return std::make_shared<MutexObject>(std::move(core));
}

}  // namespace

void registerOwnedMutex(std::shared_ptr<KernelObject> mutex) { t_owned.held.push_back(std::move(mutex)); }

void unregisterOwnedMutex(const KernelObject* mutex) {
    auto& held = t_owned.held;
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->get() == mutex) {
            std::shared_ptr<KernelObject> last = std::move(*it);
            held.erase(it);
            return;  // `last` may end the object here
        }
    }
}

}  // namespace tvr::plat

using namespace tvr::plat;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    std::u16string_view n;
    if (const DWORD e = checkObjectName(name, n); e != 0) {
        SetLastError(e);
        return nullptr;
    }
    NamedResult result;
    if (n.empty()) {
        auto core = ObjectCore::makeUnnamed(ObjectKind::Mutex);
        if (core) result = {makeMutex(std::move(core)), false, 0};
        else result.error = ERROR_TOO_MANY_OPEN_FILES;
    } else {
        result = openNamedObject({n, ObjectKind::Mutex, true, 0, nullptr, makeMutex});
    }
    if (result.object && !result.existed && initialOwner)
        std::static_pointer_cast<MutexObject>(result.object)->takeInitialOwnership();
    return handleForResult(std::move(result));
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
    std::u16string_view n;
    if (const DWORD e = checkObjectName(name, n); e != 0 || n.empty()) {
        SetLastError(e != 0 ? e : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h = handleForResult(openNamedObject({n, ObjectKind::Mutex, false, 0, nullptr, makeMutex}));
    if (h != nullptr) SetLastError(ERROR_SUCCESS);
    return h;
}

DWORD tvr::plat::mutexOwnerProcessId(HANDLE mutex) {
    auto m = mutexFor(mutex);
    return m ? m->ownerProcess() : 0;
}

BOOL ReleaseMutex(HANDLE handle) {
    auto mutex = mutexFor(handle);
    return mutex && mutex->release() ? TRUE : FALSE;
}
