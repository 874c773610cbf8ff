// The controlling side of the device's virtual time: switching a root over
// and back, advancing it deadline by deadline, and its status.
#include "tvr/platform/device_clock.h"

#include "clock_internal.h"
#include "clock_page.h"
#include "tvr/platform/clock.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tvr::plat {
namespace {

using namespace clockpage;
using Clock = std::chrono::steady_clock;

// A rung thread gets this long (real time) to be scheduled and take its
// wake-up, and then this long to begin its next wait before the clock
// moves on without it.
constexpr auto kPickUpBound = std::chrono::seconds(5);
constexpr auto kNextWaitBound = std::chrono::seconds(1);
// Past this many stops in one advance the clock goes straight to the
// target, waking every wait due on the way at once (a thread sleeping 1 ms
// in a loop would otherwise make a long advance take very long).
constexpr std::size_t kMaxStops = 100'000;

void ring(std::uint64_t owner) {
    const int fd = ::open(wakeFifo(owner).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    const char one = 1;
    (void)!::write(fd, &one, 1);  // a full FIFO is readable already
    ::close(fd);
}

void ringSleepers(const Page* p) {
    for (const Slot& s : p->slots) {
        const std::uint64_t owner = s.owner.load();
        const SlotState st = stateOf(s.word.load());
        if (owner != 0 && (st == kSleeping || st == kWoken)) ring(owner);
    }
}

// Frees the slots of threads that ended without freeing them: processes
// killed or crashed while they held a slot.
void pruneDead(Page* p) {
    for (Slot& s : p->slots) {
        std::uint64_t owner = s.owner.load();
        if (owner == 0 || ownerAlive(owner)) continue;
        const std::uint64_t dead = owner;
        if (!s.owner.compare_exchange_strong(owner, 0)) continue;
        s.word.store(0);
        ::unlink(wakeFifo(dead).c_str());
    }
}

// The earliest deadline of a sleeping thread, if any is at most `upTo`.
std::optional<std::uint64_t> earliestDeadline(const Page* p, std::uint64_t upTo) {
    std::optional<std::uint64_t> best;
    for (const Slot& s : p->slots) {
        if (s.owner.load() == 0) continue;
        const std::uint64_t w = s.word.load();
        if (stateOf(w) != kSleeping || deadlineOf(w) > upTo) continue;
        if (!best || deadlineOf(w) < *best) best = deadlineOf(w);
    }
    return best;
}

struct Rung {
    Slot* slot;
    std::uint64_t owner;
};

// Marks woken and rings every thread whose deadline is at most `at`.
std::vector<Rung> wakeDue(Page* p, std::uint64_t at) {
    std::vector<Rung> rung;
    for (Slot& s : p->slots) {
        const std::uint64_t owner = s.owner.load();
        if (owner == 0) continue;
        std::uint64_t w = s.word.load();
        if (stateOf(w) != kSleeping || deadlineOf(w) > at) continue;
        if (!s.word.compare_exchange_strong(w, slotWord(kWoken, deadlineOf(w)))) continue;  // it moved on
        ring(owner);
        rung.push_back({&s, owner});
    }
    return rung;
}

// Waits until each rung thread has taken its wake-up and begun its next
// wait (or ended, or its bounds passed), so that what it does at this time
// happens before the clock moves on.
void settle(const std::vector<Rung>& rung) {
    const auto start = Clock::now();
    for (const Rung& r : rung) {
        auto runningSince = Clock::time_point::max();
        for (int spin = 0;; ++spin) {
            if (r.slot->owner.load() != r.owner) break;
            const SlotState st = stateOf(r.slot->word.load());
            const auto now = Clock::now();
            if (st == kWoken) {
                if (now - start > kPickUpBound) break;
            } else if (st == kRunning) {
                runningSince = std::min(runningSince, now);
                if (now - runningSince > kNextWaitBound) break;
            } else {
                break;
            }
            if (spin % 256 == 255 && !ownerAlive(r.owner)) break;
            if (spin < 64) {
                ::sched_yield();
            } else {
                const timespec pause{0, 50'000};
                ::nanosleep(&pause, nullptr);
            }
        }
    }
}

// Moves the virtual clock to `target`, stopping at every deadline on the
// way. The control lock is held.
ClockResult stepTo(Page* p, std::uint64_t target) {
    pruneDead(p);
    std::size_t stops = 0;
    for (;;) {
        if (!onVirtual(p)) return ClockResult::Unusable;
        const std::uint64_t now = p->now.load();
        const auto next = earliestDeadline(p, target);
        if (!next) {
            if (now >= target) return ClockResult::Done;
            // One more look after the last move: a wait that began meanwhile
            // counted its deadline from the earlier time.
            p->now.store(target);
            continue;
        }
        const std::uint64_t at = ++stops > kMaxStops ? target : std::max(*next, now);
        p->now.store(at);
        settle(wakeDue(p, at));
    }
}

// The page for a switch or advance: made when missing, refused when damaged.
Page* controlPage() {
    Page* p = pageCreating();
    if (p != nullptr && !intact(p)) {
        reportDamage(p, "bad magic, layout or mode");
        return nullptr;
    }
    return p;
}

// The virtual clock under the control lock, or why not.
struct Control {
    Page* page = controlPage();
    FileLock lock{LockRange::Control};

    ClockResult refusal() const {
        if (page == nullptr || !lock.held()) return ClockResult::Unusable;
        return onVirtual(page) ? ClockResult::Done : ClockResult::NotVirtual;
    }
};

}  // namespace

ClockStatus deviceClockStatus() {
    ClockStatus status;
    Page* p = pageCreating();
    status.usable = intact(p);
    status.virtualTime = onVirtual(p);
    status.tick = GetTickCount();
    GetLocalTime(&status.localTime);
    if (!status.virtualTime) return status;
    pruneDead(p);
    const std::uint64_t now = p->now.load();
    std::vector<std::pair<std::uint64_t, ClockSleeper>> found;
    for (const Slot& s : p->slots) {
        const std::uint64_t owner = s.owner.load();
        const std::uint64_t w = s.word.load();
        if (owner == 0 || (stateOf(w) != kSleeping && stateOf(w) != kWoken)) continue;
        ClockSleeper sleeper;
        sleeper.pid = static_cast<DWORD>(owner >> 32);
        sleeper.tid = static_cast<DWORD>(owner);
        sleeper.deadlineTick = static_cast<DWORD>(deadlineOf(w));
        sleeper.remainingMs = deadlineOf(w) > now ? static_cast<DWORD>(deadlineOf(w) - now) : 0;
        sleeper.timeoutMs = s.timeoutMs.load();
        found.emplace_back(deadlineOf(w), sleeper);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& f : found) status.sleepers.push_back(f.second);
    return status;
}

ClockResult switchToVirtualTime(std::optional<DWORD> startTick) {
    Page* p = controlPage();
    if (p == nullptr) return ClockResult::Unusable;
    FileLock control(LockRange::Control);
    FileLock writer(LockRange::Writer);
    if (!control.held() || !writer.held()) return ClockResult::Unusable;
    if (onVirtual(p)) {
        if (!startTick) return ClockResult::Done;
        // The tick moves, pending waits keep what is left of them, and the
        // device's date stays where it is.
        const std::uint64_t now = p->now.load();
        const std::uint64_t moved = (now & ~std::uint64_t{0xFFFFFFFF}) + *startTick;
        const auto delta = static_cast<std::int64_t>(moved - now);
        for (Slot& s : p->slots) {
            std::uint64_t w = s.word.load();
            while ((stateOf(w) == kSleeping || stateOf(w) == kWoken) &&
                   !s.word.compare_exchange_weak(w, slotWord(stateOf(w), deadlineOf(w) + delta))) {
            }
        }
        p->virtualUtcAtZero.fetch_sub(delta);
        p->now.store(moved);
        ringSleepers(p);  // they look at their moved deadlines
        return ClockResult::Done;
    }
    const std::int64_t utc = deviceUtcMs(p);
    const std::uint64_t now = kVirtualBase + startTick.value_or(hostTick());
    p->now.store(now);
    p->virtualUtcAtZero.store(utc - static_cast<std::int64_t>(now));
    p->mode.store(kVirtualMode, std::memory_order_release);
    return ClockResult::Done;
}

ClockResult switchToHostTime() {
    Page* p = pageCreating();
    if (p == nullptr || !intact(p)) return repair() ? ClockResult::Done : ClockResult::Unusable;
    FileLock control(LockRange::Control);
    if (!control.held()) return ClockResult::Unusable;
    if (!onVirtual(p)) return ClockResult::Done;
    p->mode.store(kHostMode, std::memory_order_release);
    ringSleepers(p);  // each goes on with what is left of its deadline on the host
    return ClockResult::Done;
}

ClockResult advanceDeviceClock(std::uint64_t milliseconds) {
    if (milliseconds > kMaxClockAdvanceMs) return ClockResult::TooLarge;
    const Control control;
    if (const ClockResult r = control.refusal(); r != ClockResult::Done) return r;
    return stepTo(control.page, control.page->now.load() + milliseconds);
}

ClockResult runDeviceClockUntilIdle(std::uint64_t limitMs, std::uint64_t* advancedMs) {
    if (advancedMs != nullptr) *advancedMs = 0;
    if (limitMs > kMaxClockAdvanceMs) return ClockResult::TooLarge;
    const Control control;
    if (const ClockResult r = control.refusal(); r != ClockResult::Done) return r;
    Page* p = control.page;
    const std::uint64_t start = p->now.load();
    const std::uint64_t limit = start + limitMs;
    ClockResult result = ClockResult::Done;
    pruneDead(p);
    for (std::size_t stops = 0;; ++stops) {
        const auto next = earliestDeadline(p, kDeadlineMask);
        if (!next) break;
        if (*next > limit || stops >= kMaxStops) {
            result = ClockResult::Bounded;
            break;
        }
        if (const ClockResult r = stepTo(p, std::max(*next, p->now.load())); r != ClockResult::Done) {
            result = r;
            break;
        }
    }
    if (advancedMs != nullptr) *advancedMs = p->now.load() - start;
    return result;
}

DeviceTestClock::DeviceTestClock(std::optional<DWORD> startTick) {
    if (switchToVirtualTime(startTick) != ClockResult::Done)
        throw std::runtime_error("DeviceTestClock: the device root's clock cannot be switched to virtual time");
}

DeviceTestClock::~DeviceTestClock() { switchToHostTime(); }

void DeviceTestClock::advance(std::uint64_t milliseconds) {
    switch (advanceDeviceClock(milliseconds)) {
    case ClockResult::Done: return;
    case ClockResult::TooLarge: throw std::invalid_argument("DeviceTestClock::advance: step too large");
    default: throw std::runtime_error("DeviceTestClock::advance: the device root is not on virtual time");
    }
}

std::uint64_t DeviceTestClock::runUntilIdle(std::uint64_t limitMs) {
    std::uint64_t advanced = 0;
    runDeviceClockUntilIdle(limitMs, &advanced);
    return advanced;
}

DWORD DeviceTestClock::tick() const {
    const Page* p = pageCreating();
    return onVirtual(p) ? static_cast<DWORD>(p->now.load()) : hostTick();
}

std::vector<ClockSleeper> DeviceTestClock::sleepers() const { return deviceClockStatus().sleepers; }

}  // namespace tvr::plat
