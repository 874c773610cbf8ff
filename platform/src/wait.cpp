// Waits on one or several objects: one ppoll over their descriptors.
#include "tvr/platform/waitable.h"

#include "objects_internal.h"
#include "virtual_wait.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/sync.h"

#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

namespace tvr::plat {

WaitSlot::~WaitSlot() {
    if (ownedFd >= 0) ::close(ownedFd);
}

namespace {

// Readable, or hung up: a descriptor whose other end is gone would
// otherwise wake every poll without ever counting as signaled.
bool fdReady(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

using Clock = std::chrono::steady_clock;

// Sleeps while *word is `seen`, for at most `left` (null: no limit).
void futexSleep(std::atomic<std::uint32_t>* word, std::uint32_t seen, const timespec* left) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, seen, left, nullptr, 0);
}

timespec spanUntil(Clock::time_point deadline) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    if (ns <= 0) return {0, 0};
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

enum class WordWait { Done, Descriptors };

// A wait on one object that sleeps on the object's wake word: the futex
// hands the processor to the woken side the way a pipe read does, with one
// system call on each side and no descriptor to drain. Gives up
// (Descriptors) when the object asks for its descriptors or the deadline is
// on the device's virtual clock; the wait then goes on by ppoll.
WordWait waitOnWord(Waitable& object, WaitSlot& slot, DWORD timeoutMs, Clock::time_point deadline,
                    VirtualDeadline& onDeviceClock, bool& clockLooked, WaitOutcome& out) {
    using Kind = WaitOutcome::Kind;
    const bool infinite = timeoutMs == INFINITE;
    std::atomic<std::uint32_t>* word = object.wakeWord(slot);
    if (word == nullptr) return WordWait::Descriptors;
    bool counted = false;
    struct Uncount {
        Waitable& object;
        bool& counted;
        ~Uncount() {
            if (counted) object.addWordSleeper(-1);
        }
    } uncount{object, counted};
    for (;;) {
        // The word is read before the last look at the object: a signal
        // after that look moves it on, and the futex does not sleep.
        const std::uint32_t seen = word->load();
        const AcquireResult r = object.tryAcquire(slot);
        if (r == AcquireResult::Acquired) {
            out = {Kind::Object, 0};
            return WordWait::Done;
        }
        if (r == AcquireResult::Abandoned) {
            out = {Kind::Abandoned, 0};
            return WordWait::Done;
        }
        if (timeoutMs == 0) {
            out = {Kind::Timeout, 0};
            return WordWait::Done;
        }
        if (!counted) {
            // Looked at once only when the wait is about to sleep, as on
            // the descriptor path.
            clockLooked = !infinite;
            if (!infinite && onDeviceClock.start(timeoutMs)) return WordWait::Descriptors;
            counted = true;
            object.addWordSleeper(+1);
            continue;  // counted in before the word is read again
        }
        word = object.wakeWord(slot);
        if (word == nullptr) return WordWait::Descriptors;
        if (infinite) {
            futexSleep(word, seen, nullptr);
            continue;
        }
        const timespec left = spanUntil(deadline);
        if (left.tv_sec == 0 && left.tv_nsec == 0) {
            out = {Kind::Timeout, 0};
            return WordWait::Done;
        }
        futexSleep(word, seen, &left);
    }
}

// The objects of a wait whose signaled state is their descriptor being
// readable (process and thread handles, sockets), looked at together with
// one poll at the start of each pass over the objects: a host thread that
// waits on many process handles would otherwise make a system call for
// each of them on every pass.
class DescriptorPass {
public:
    explicit DescriptorPass(std::span<const std::shared_ptr<Waitable>> objects) : isFd_(objects.size(), 0) {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (dynamic_cast<FdWaitable*>(objects[i].get()) == nullptr) continue;
            fds_.push_back({objects[i]->waitFd(), POLLIN, 0});
            owner_.push_back(i);
            isFd_[i] = 1;
        }
        if (fds_.size() < 2) fds_.clear();  // one descriptor: its own poll costs the same
        ready_.assign(objects.size(), 0);
    }
    // Polls the descriptors; false when the pass must ask each object.
    bool look() {
        valid_ = false;
        if (fds_.empty()) return false;
        for (pollfd& p : fds_) p.revents = 0;
        if (::poll(fds_.data(), fds_.size(), 0) < 0) return false;
        for (std::size_t k = 0; k < fds_.size(); ++k)
            ready_[owner_[k]] = (fds_[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
        valid_ = true;
        return true;
    }
    // The object's take as tryAcquire gives it, from the last look.
    AcquireResult take(std::size_t i, Waitable& object, WaitSlot& slot) const {
        if (!valid_ || !isFd_[i]) return object.tryAcquire(slot);
        return ready_[i] ? AcquireResult::Acquired : AcquireResult::NotSignaled;
    }

private:
    std::vector<pollfd> fds_;
    std::vector<std::size_t> owner_;
    std::vector<char> isFd_, ready_;
    bool valid_ = false;
};

}  // namespace

AcquireResult FdWaitable::tryAcquire(WaitSlot&) {
    return fdReady(fd_) ? AcquireResult::Acquired : AcquireResult::NotSignaled;
}

bool FdWaitable::isSignaled(WaitSlot&) { return fdReady(fd_); }

WaitOutcome waitOn(std::span<const std::shared_ptr<Waitable>> objects, bool waitAll,
                   DWORD timeoutMs) {
    using Kind = WaitOutcome::Kind;
    const std::size_t n = objects.size();
    if (n == 0) return {Kind::Failed, 0};
    // A wait on one object (most waits) keeps its slot on the stack.
    WaitSlot single;
    std::unique_ptr<WaitSlot[]> several;
    if (n > 1) several = std::make_unique<WaitSlot[]>(n);
    WaitSlot* const slots = n > 1 ? several.get() : &single;
    for (std::size_t i = 0; i < n; ++i) objects[i]->beginWait(slots[i]);

    // Counted as a sleeper from just before the first poll to the end of
    // the wait; the objects signal their descriptors only for sleepers.
    struct Sleeping {
        std::span<const std::shared_ptr<Waitable>> objects;
        bool counted = false;
        void begin() {
            counted = true;
            for (const auto& o : objects) o->addSleeper(+1);
        }
        ~Sleeping() {
            if (counted)
                for (const auto& o : objects) o->addSleeper(-1);
        }
    } sleeping{objects};

    const bool infinite = timeoutMs == INFINITE;
    // An untimed wait never looks at its deadline.
    Clock::time_point deadline =
        infinite ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    // While the device root runs on virtual time the deadline is on the
    // device clock, and the thread's wake FIFO is polled with the objects.
    // Looked at only once the wait is going to sleep: a wait that finds its
    // object signaled never reads the clock's state.
    VirtualDeadline onDeviceClock;
    if (infinite) noteUntimedWait();
    bool clockLooked = false;
    if (n == 1) {
        WaitOutcome out;
        if (waitOnWord(*objects[0], slots[0], timeoutMs, deadline, onDeviceClock, clockLooked, out) == WordWait::Done)
            return out;
    }
    std::vector<pollfd> fds;
    std::vector<std::size_t> fdOwner;
    std::vector<char> signaled(n, 0);
    std::vector<char> woke(n, 0);
    std::vector<AcquireResult> taken(n, AcquireResult::NotSignaled);
    DescriptorPass descriptors(objects);

    for (;;) {
        if (!waitAll) {
            descriptors.look();
            for (std::size_t i = 0; i < n; ++i) {
                const AcquireResult r = descriptors.take(i, *objects[i], slots[i]);
                if (r == AcquireResult::Acquired) return {Kind::Object, i};
                if (r == AcquireResult::Abandoned) return {Kind::Abandoned, i};
            }
        } else {
            bool all = true;
            for (std::size_t i = 0; i < n; ++i) {
                signaled[i] = objects[i]->isSignaled(slots[i]) ? 1 : 0;
                all = all && signaled[i];
            }
            if (all) {
                std::size_t got = 0;
                for (; got < n; ++got) {
                    taken[got] = objects[got]->tryAcquire(slots[got]);
                    if (taken[got] == AcquireResult::NotSignaled) break;
                }
                if (got == n) {
                    for (std::size_t i = 0; i < n; ++i)
                        if (taken[i] == AcquireResult::Abandoned) return {Kind::Abandoned, i};
                    return {Kind::Object, 0};
                }
                // Another waiter came between the check and the take: give
                // back what was taken and wait again.
                while (got-- > 0) objects[got]->undoAcquire(taken[got]);
                continue;
            }
        }

        if (!sleeping.counted) {
            if (!infinite && timeoutMs != 0 && !clockLooked) onDeviceClock.start(timeoutMs);
            // Look once more after counting in: a signal given before the
            // count was seen by that look, one given after it rings.
            sleeping.begin();
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (woke[i]) objects[i]->settle();
            woke[i] = 0;
        }

        timespec ts{};
        if (onDeviceClock.active()) {
            switch (onDeviceClock.check()) {
            case VirtualDeadline::State::Passed: return {Kind::Timeout, 0};
            case VirtualDeadline::State::OnHost:
                deadline = Clock::now() + std::chrono::milliseconds(onDeviceClock.hostLeftMs());
                break;
            case VirtualDeadline::State::Pending: ts = onDeviceClock.pollSpan(); break;
            }
        }
        if (!infinite && !onDeviceClock.active()) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return {Kind::Timeout, 0};
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
        }

        fds.clear();
        fdOwner.clear();
        for (std::size_t i = 0; i < n; ++i) {
            // A wait for all sleeps only on the objects still unsignaled;
            // the signaled ones would keep the poll awake.
            if (waitAll && signaled[i]) continue;
            fds.push_back({objects[i]->waitFd(), POLLIN, 0});
            fdOwner.push_back(i);
            if (const int extra = objects[i]->extraWaitFd(slots[i]); extra >= 0) {
                fds.push_back({extra, POLLIN, 0});
                fdOwner.push_back(i);
            }
        }
        if (fds.empty()) continue;
        if (onDeviceClock.fd() >= 0) {
            fds.push_back({onDeviceClock.fd(), POLLIN, 0});
            fdOwner.push_back(n);
        }

        const int rc = ::ppoll(fds.data(), fds.size(), infinite ? nullptr : &ts, nullptr);
        if (rc < 0) {
            if (errno == EINTR) continue;
            SetLastError(ERROR_INVALID_HANDLE);
            return {Kind::Failed, 0};
        }
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents & POLLNVAL) {
                SetLastError(ERROR_INVALID_HANDLE);
                return {Kind::Failed, 0};
            }
            if (fds[k].revents == 0) continue;
            if (fdOwner[k] == n) onDeviceClock.drain();
            else woke[fdOwner[k]] = 1;
        }
    }
}

}  // namespace tvr::plat

using tvr::plat::WaitOutcome;

namespace {

DWORD resultOf(const WaitOutcome& out) {
    switch (out.kind) {
    case WaitOutcome::Kind::Object: return WAIT_OBJECT_0 + static_cast<DWORD>(out.index);
    case WaitOutcome::Kind::Abandoned: return WAIT_ABANDONED_0 + static_cast<DWORD>(out.index);
    case WaitOutcome::Kind::Timeout: return WAIT_TIMEOUT;
    case WaitOutcome::Kind::Failed: break;
    }
    return WAIT_FAILED;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || handles == nullptr || count > tvr::plat::kMaxWaitObjects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<tvr::plat::Waitable>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto object = tvr::plat::lookupWaitable(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (waitAll) {
            for (const auto& earlier : objects) {
                if (earlier == object) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
        }
        objects.push_back(std::move(object));
    }
    return resultOf(tvr::plat::waitOn(objects, waitAll != FALSE, milliseconds));
}

// The same as a wait for any of one handle, without the list on the heap:
// every lock and mailbox read of the device comes through here.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const std::shared_ptr<tvr::plat::Waitable> object = tvr::plat::lookupWaitable(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return resultOf(tvr::plat::waitOn({&object, 1}, false, milliseconds));
}
