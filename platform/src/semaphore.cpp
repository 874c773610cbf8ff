// Semaphores: a count word with its maximum, and a bell.
#include "objects_internal.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/sync.h"

namespace tvr::plat {
namespace {

// The count and its maximum live in the core's ObjectState, not in this object. They are changed
// by atomic compare-and-swap without a lock, and sleeping and waking are left to the core.
class SemaphoreObject final : public Waitable {
public:
    explicit SemaphoreObject(std::unique_ptr<ObjectCore> core) : core_(std::move(core)) {}

    ObjectKind kind() const override { return ObjectKind::Semaphore; }
    int waitFd() const override { return core_->bell().fd(); }

    AcquireResult tryAcquire(WaitSlot&) override {
        std::int32_t c = count().load();
        // A failed exchange reloads c, so the loop tests the fresh count and gives up once other
        // threads have taken the last unit.
        while (c > 0) {
            if (count().compare_exchange_weak(c, c - 1)) return AcquireResult::Acquired;
        }
        return AcquireResult::NotSignaled;
    }

    bool isSignaled(WaitSlot&) override { return count().load() > 0; }

    // Gives back the unit that tryAcquire took, and wakes sleepers because one of them may have
    // seen a count of zero in between.
    void undoAcquire(AcquireResult) override {
        count().fetch_add(1);
        core_->wake();
    }

    void addSleeper(int delta) override { core_->addSleeper(delta); }
    std::atomic<std::uint32_t>* wakeWord(WaitSlot&) override { return core_->wakeWord(); }
    void addWordSleeper(int delta) override { core_->addWordSleeper(delta); }

    void settle() override {
        core_->settle([this] { return count().load() > 0; });
    }

    // Adds all n units or none, and returns 0 or an error code for the caller to set.
    DWORD release(LONG n, LONG* previous) {
        if (n <= 0) return ERROR_INVALID_PARAMETER;
        const std::int32_t max = core_->state().semMax;
        std::int32_t c = count().load();
        do {
            // The sum is taken in 64 bits so that it cannot wrap. With a maximum of 5 and a count
            // of 4, releasing 2 gives 6 and is refused with the count unchanged.
            if (static_cast<std::int64_t>(c) + n > max) return ERROR_TOO_MANY_POSTS;
        } while (!count().compare_exchange_weak(c, c + n));
        // After a successful exchange c still holds the count from before the addition.
        if (previous != nullptr) *previous = c;
        core_->wake();
        return 0;
    }

private:
    std::atomic<std::int32_t>& count() const { return core_->state().semCount; }

    std::unique_ptr<ObjectCore> core_;
};

std::shared_ptr<KernelObject> makeSemaphore(std::unique_ptr<ObjectCore> core) {
    return std::make_shared<SemaphoreObject>(std::move(core));
}

}  // namespace
}  // namespace tvr::plat

using namespace tvr::plat;

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
    std::u16string_view n;
    if (const DWORD e = checkObjectName(name, n); e != 0) {
        SetLastError(e);
        return nullptr;
    }
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Captures by value, since it is handed on to openNamedObject for a named semaphore and called
    // directly for an unnamed one.
    auto init = [=](ObjectState& s) {
        s.semCount.store(initialCount);
        s.semMax = maximumCount;
    };
    if (n.empty()) {
        auto core = ObjectCore::makeUnnamed(ObjectKind::Semaphore);
        if (!core) {
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
        init(core->state());
        return handleForResult({makeSemaphore(std::move(core)), false, 0});
    }
    return handleForResult(openNamedObject({n, ObjectKind::Semaphore, true, 0, init, makeSemaphore}));
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR name) {
    std::u16string_view n;
    if (const DWORD e = checkObjectName(name, n); e != 0 || n.empty()) {
        SetLastError(e != 0 ? e : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h =
        handleForResult(openNamedObject({n, ObjectKind::Semaphore, false, 0, nullptr, makeSemaphore}));
    // A successful open overwrites the last error, while CreateSemaphoreW leaves whatever
    // handleForResult set.
    if (h != nullptr) SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount) {
    // A handle to another kind of object fails the cast and is reported as invalid. The shared
    // pointer keeps the semaphore alive until the call ends.
    auto sem = std::dynamic_pointer_cast<SemaphoreObject>(lookupHandle(handle));
    if (!sem) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (const DWORD e = sem->release(releaseCount, previousCount); e != 0) {
        SetLastError(e);
        return FALSE;
    }
    return TRUE;
}
