// Waits and sleeps on the device's virtual time.
#include "virtual_wait.h"

#include "clock_page.h"
#include "objects_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace tvr::plat {
namespace {

using namespace clockpage;

// A sleeper looks at the clock this often even without a ring: a clock
// state damaged meanwhile, or an advancer killed between moving the time and
// ringing, costs at most this much real time.
constexpr long kSafetyLookNs = 1'000'000'000;
// Without a slot of its own (the table is full) a sleeper looks this often.
constexpr long kSlotlessLookNs = 2'000'000;

// This thread's slot in the clock table of one root, and its wake FIFO.
struct ThreadSlot {
    Page* page = nullptr;
    Slot* slot = nullptr;
    std::uint64_t owner = 0;
    int fd = -1;
    std::string fifo;

    ~ThreadSlot() { release(); }

    bool ownedHere(const Page* p) const {
        return page == p && slot != nullptr && owner == currentOwnerId() && slot->owner.load() == owner;
    }

    // The slot for page p, taken on first use (and again after the root
    // changed, a fork or a repair of the clock state).
    Slot* ensure(Page* p) {
        if (ownedHere(p)) return slot;
        if (owner == currentOwnerId()) release();
        else forget();  // a forked child: the parent keeps its slot and FIFO
        const std::uint64_t me = currentOwnerId();
        Slot* mine = nullptr;
        for (Slot& s : p->slots) {
            std::uint64_t expected = 0;
            if (s.owner.load() == 0 && s.owner.compare_exchange_strong(expected, me)) {
                mine = &s;
                break;
            }
        }
        if (mine == nullptr) return nullptr;
        mine->word.store(slotWord(kIdle, 0));
        std::error_code ec;
        fs::create_directories(wakeDir(), ec);
        const fs::path path = wakeFifo(me);
        ::unlink(path.c_str());  // left by an earlier thread of the same ids
        if (::mkfifo(path.c_str(), 0600) == 0) fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            mine->owner.store(0);
            return nullptr;
        }
        page = p;
        slot = mine;
        owner = me;
        fifo = path.string();
        return slot;
    }

    void release() {
        if (slot != nullptr && owner == currentOwnerId()) {
            ::unlink(fifo.c_str());
            slot->word.store(0);
            std::uint64_t expected = owner;
            slot->owner.compare_exchange_strong(expected, 0);
        }
        forget();
    }

    void forget() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        page = nullptr;
        slot = nullptr;
        owner = 0;
        fifo.clear();
    }
};

thread_local ThreadSlot t_slot;

void drainFd(int fd) {
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

bool VirtualDeadline::start(DWORD timeoutMs) {
    Page* p = clockpage::page();
    if (!onVirtual(p)) return false;
    page_ = p;
    timeoutMs_ = timeoutMs;
    slot_ = t_slot.ensure(p);
    if (slot_ != nullptr) {
        fd_ = t_slot.fd;
        drainFd(fd_);  // a ring meant for an earlier wait
        slot_->timeoutMs.store(timeoutMs);
    }
    deadline_ = p->now.load() + timeoutMs;
    // Counted as asleep before the next look at the clock: an advance that
    // moved the time before this store is seen by that look, one after it
    // finds the slot.
    if (slot_ != nullptr) slot_->word.store(slotWord(kSleeping, deadline_));
    return true;
}

VirtualDeadline::State VirtualDeadline::check() {
    if (!onVirtual(page_)) {
        // Back on host time: what was left of the deadline is waited there.
        // The clock stood still at the switch; a damaged one counts as the
        // whole time-out.
        const std::uint64_t now = page_->now.load();
        const std::uint64_t deadline = currentDeadline();
        hostLeftMs_ = now <= deadline && deadline - now <= timeoutMs_ ? deadline - now : timeoutMs_;
        if (!intact(page_)) hostLeftMs_ = timeoutMs_;
        finish();
        return State::OnHost;
    }
    return page_->now.load() >= currentDeadline() ? State::Passed : State::Pending;
}

std::uint64_t VirtualDeadline::currentDeadline() const {
    // The slot's deadline moves with the tick when the clock is set to
    // another tick; a wait without a slot keeps its own.
    if (slot_ != nullptr) {
        const std::uint64_t w = slot_->word.load();
        if (stateOf(w) == kSleeping || stateOf(w) == kWoken) return deadlineOf(w);
    }
    return deadline_;
}

timespec VirtualDeadline::pollSpan() const {
    return timespec{0, fd_ >= 0 ? kSafetyLookNs - 1 : kSlotlessLookNs};
}

void VirtualDeadline::drain() const {
    if (fd_ >= 0) drainFd(fd_);
}

void VirtualDeadline::finish() {
    if (slot_ != nullptr) {
        // A wake-up from the clock is acknowledged (Running: the step that
        // rang may wait briefly for this thread's next wait); any other end
        // leaves the slot idle.
        std::uint64_t w = slot_->word.load();
        while (stateOf(w) == kSleeping || stateOf(w) == kWoken) {
            const SlotState next = stateOf(w) == kWoken ? kRunning : kIdle;
            if (slot_->word.compare_exchange_weak(w, slotWord(next, deadlineOf(w)))) break;
        }
    }
    page_ = nullptr;
    slot_ = nullptr;
    fd_ = -1;
}

VirtualDeadline::~VirtualDeadline() { finish(); }

bool sleepOnVirtualClock(DWORD milliseconds) {
    VirtualDeadline deadline;
    if (!deadline.start(milliseconds)) return false;
    for (;;) {
        switch (deadline.check()) {
        case VirtualDeadline::State::Passed: return true;
        case VirtualDeadline::State::OnHost:
            std::this_thread::sleep_for(std::chrono::milliseconds(deadline.hostLeftMs()));
            return true;
        case VirtualDeadline::State::Pending: break;
        }
        const timespec span = deadline.pollSpan();
        if (deadline.fd() >= 0) {
            pollfd p{deadline.fd(), POLLIN, 0};
            if (::ppoll(&p, 1, &span, nullptr) > 0) deadline.drain();
        } else {
            ::nanosleep(&span, nullptr);
        }
    }
}

void noteUntimedWait() {
    Slot* s = t_slot.slot;
    if (s == nullptr || s->owner.load() != t_slot.owner) return;
    std::uint64_t w = s->word.load();
    if (stateOf(w) == kRunning) s->word.compare_exchange_strong(w, slotWord(kIdle, 0));
}

}  // namespace tvr::plat
