// Events: a signaled word and a bell; pulses by generation.
//
// A pulse must wake the threads that are waiting now even if the event is
// reset before they run, so a wait also polls the descriptor of the pulse
// generation it began in. A pulse moves the generation on and leaves the old
// generation's descriptor readable for good; waiters that began earlier see
// both the readable descriptor and the moved generation.
#include "objects_internal.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/sync.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace tvr::plat {
namespace {

struct PulseFd {
    PulseFd(std::uint32_t g, int f) : generation(g), fd(f) {}
    PulseFd(const PulseFd&) = delete;
    PulseFd& operator=(const PulseFd&) = delete;
    std::uint32_t generation;
    int fd;
    ~PulseFd() {
        if (fd >= 0) ::close(fd);
    }
};

class EventObject final : public Waitable {
public:
    explicit EventObject(std::unique_ptr<ObjectCore> core) : core_(std::move(core)) {
        if (!core_->named())
            current_ = std::make_shared<PulseFd>(0, ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }

    ObjectKind kind() const override { return ObjectKind::Event; }
    int waitFd() const override { return core_->bell().fd(); }

    void beginWait(WaitSlot& slot) override { baseline(slot); }

    int extraWaitFd(WaitSlot& slot) override {
        auto* p = static_cast<PulseFd*>(slot.keepAlive.get());
        return p != nullptr ? p->fd : -1;
    }

    AcquireResult tryAcquire(WaitSlot& slot) override {
        ObjectState& s = core_->state();
        for (;;) {
            const std::uint32_t g = s.evGeneration.load();
            if (g == static_cast<std::uint32_t>(slot.value)) break;
            if (s.evManual) return AcquireResult::Acquired;
            if (takePulseToken(static_cast<std::uint32_t>(slot.value))) return AcquireResult::Acquired;
            // Another waiter took that pulse: wait on from the generation
            // seen before the token, so that a pulse in between is not missed.
            slot.value = g;
            slot.keepAlive = pulseFd(g);
        }
        if (s.evManual) return s.evSignaled.load() != 0 ? AcquireResult::Acquired : AcquireResult::NotSignaled;
        std::uint32_t expected = 1;
        if (!s.evSignaled.compare_exchange_strong(expected, 0)) return AcquireResult::NotSignaled;
        settleIfPolled();
        return AcquireResult::Acquired;
    }

    bool isSignaled(WaitSlot& slot) override {
        const ObjectState& s = core_->state();
        if (s.evGeneration.load() != static_cast<std::uint32_t>(slot.value)) {
            if (s.evManual) return true;
            const std::uint32_t token = s.evPulseToken.load();
            if (token != kNoPulseToken &&
                static_cast<std::int32_t>(token - static_cast<std::uint32_t>(slot.value)) >= 0)
                return true;
        }
        return s.evSignaled.load() != 0;
    }

    void undoAcquire(AcquireResult) override {
        if (!core_->state().evManual) set();
    }

    void addSleeper(int delta) override { core_->addSleeper(delta); }
    std::atomic<std::uint32_t>* wakeWord(WaitSlot&) override { return core_->wakeWord(); }
    void addWordSleeper(int delta) override { core_->addWordSleeper(delta); }

    void settle() override {
        core_->settle([this] { return core_->state().evSignaled.load() != 0; });
    }

    void set() {
        core_->state().evSignaled.store(1);
        core_->wake();
    }

    void reset() {
        core_->state().evSignaled.store(0);
        settleIfPolled();
    }

    void pulse() {
        ObjectState& s = core_->state();
        s.evSignaled.store(0);
        settle();
        if (!core_->named()) {
            std::lock_guard lock(mutex_);
            const std::uint32_t g = s.evGeneration.load();
            auto next = std::make_shared<PulseFd>(g + 1, ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            std::shared_ptr<PulseFd> old = std::exchange(current_, next);
            if (!s.evManual) s.evPulseToken.store(g);
            s.evGeneration.store(g + 1);
            const std::uint64_t one = 1;
            (void)!::write(old->fd, &one, sizeof one);
            core_->wakeWordSleepers();
            return;
        }
        // The token goes out before the generation moves: a waiter that sees
        // the new generation must find the token of the pulse that moved it.
        std::uint32_t g = s.evGeneration.load();
        for (;;) {
            makePulseFifo(*core_, g + 1);
            if (!s.evManual) s.evPulseToken.store(g);
            if (s.evGeneration.compare_exchange_strong(g, g + 1)) break;
        }
        firePulseFifo(*core_, g);
        core_->wakeWordSleepers();
    }

private:
    // The bell is rung only while a wait sleeps on descriptors; with none,
    // clearing it would cost a system call for nothing. A ring left from
    // an earlier sleeper then wakes the next descriptor wait once, which
    // finds the event unsignaled and settles it itself.
    void settleIfPolled() {
        if (core_->state().sleepers.load() != 0) settle();
    }

    bool takePulseToken(std::uint32_t since) {
        std::atomic<std::uint32_t>& token = core_->state().evPulseToken;
        std::uint32_t t = token.load();
        while (t != kNoPulseToken && static_cast<std::int32_t>(t - since) >= 0) {
            if (token.compare_exchange_weak(t, kNoPulseToken)) return true;
        }
        return false;
    }

    // Notes the current generation in the slot with its pulse descriptor.
    void baseline(WaitSlot& slot) {
        for (;;) {
            const std::uint32_t g = core_->state().evGeneration.load();
            slot.value = g;
            slot.keepAlive = pulseFd(g);
            if (slot.keepAlive || core_->state().evGeneration.load() == g) return;
        }
    }

    std::shared_ptr<PulseFd> pulseFd(std::uint32_t g) {
        std::lock_guard lock(mutex_);
        if (current_ && current_->generation == g) return current_;
        if (!core_->named()) return nullptr;  // pulsed meanwhile: the caller looks again
        const int fd = openPulseFifo(*core_, g);
        if (fd < 0) return nullptr;
        current_ = std::make_shared<PulseFd>(g, fd);
        return current_;
    }

    std::unique_ptr<ObjectCore> core_;
    std::mutex mutex_;
    std::shared_ptr<PulseFd> current_;
};

// EventObject is the one kind of object that says it is an event.
std::shared_ptr<EventObject> eventFor(HANDLE handle) {
    std::shared_ptr<KernelObject> object = lookupHandle(handle);
    if (!object || object->kind() != ObjectKind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<EventObject>(std::move(object));
}

void initEvent(ObjectState& s, BOOL manualReset, BOOL initialState) {
    s.evManual = manualReset ? 1 : 0;
    s.evSignaled.store(initialState ? 1 : 0);
    s.evPulseToken.store(kNoPulseToken);
}

std::shared_ptr<KernelObject> makeEvent(std::unique_ptr<ObjectCore> core) {
    return std::make_shared<EventObject>(std::move(core));
}

}  // namespace
}  // namespace tvr::plat

using namespace tvr::plat;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    std::u16string_view n;
    if (const DWORD e = checkObjectName(name, n); e != 0) {
        SetLastError(e);
        return nullptr;
    }
    if (n.empty()) {
        auto core = ObjectCore::makeUnnamed(ObjectKind::Event);
        if (!core) {
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
        initEvent(core->state(), manualReset, initialState);
        return handleForResult({makeEvent(std::move(core)), false, 0});
    }
    NamedRequest req{n, ObjectKind::Event, true, 0,
                     [=](ObjectState& s) { initEvent(s, manualReset, initialState); }, makeEvent};
    return handleForResult(openNamedObject(req));
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    std::u16string_view n;
    if (const DWORD e = checkObjectName(name, n); e != 0 || n.empty()) {
        SetLastError(e != 0 ? e : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h = handleForResult(openNamedObject({n, ObjectKind::Event, false, 0, nullptr, makeEvent}));
    if (h != nullptr) SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL EventModify(HANDLE handle, DWORD function) {
    auto event = eventFor(handle);
    if (!event) return FALSE;
    switch (function) {
    case EVENT_SET: event->set(); return TRUE;
    case EVENT_RESET: event->reset(); return TRUE;
    case EVENT_PULSE: event->pulse(); return TRUE;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
}

BOOL SetEvent(HANDLE event) { return EventModify(event, EVENT_SET); }
BOOL ResetEvent(HANDLE event) { return EventModify(event, EVENT_RESET); }
BOOL PulseEvent(HANDLE event) { return EventModify(event, EVENT_PULSE); }
