// Objects a wait can name. Every waitable kernel object offers a file
// descriptor that becomes readable when the object may have become signaled,
// and an acquire step that takes it when it really is (an auto-reset event
// resets, a semaphore counts down, a mutex gets its owner). A wait on any
// number of handles is then one poll() over those descriptors; nothing spins.
//
// To make a new kind waitable (devices, serial ports, ...):
//   - derive from FdWaitable when "signaled" simply means "this fd is
//     readable" (a socket, a pipe, an eventfd the object keeps set);
//   - or derive from Waitable and implement waitFd/tryAcquire/isSignaled
//     and, when the fd may stay readable after the object stopped being
//     signaled, settle() to clear it; an object that signals its fd only
//     while a wait sleeps on it counts sleepers through addSleeper().
// The object must stay valid while a wait holds it (the wait keeps a
// shared_ptr), and all members may be called from several threads at once.
#pragma once

#include "tvr/platform/handle.h"
#include "tvr/platform/types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace tvr::plat {

enum class AcquireResult {
    NotSignaled,
    Acquired,
    Abandoned,  // a mutex whose owner died: acquired, and the caller is told
};

// Scratch state one wait keeps per object, from beginWait to the end of the
// wait. Objects use it to remember what they saw when the wait began (an
// event's pulse generation, the pidfd of a mutex's owner).
struct WaitSlot {
    WaitSlot() = default;
    WaitSlot(const WaitSlot&) = delete;
    WaitSlot& operator=(const WaitSlot&) = delete;
    ~WaitSlot();

    std::uint64_t value = 0;
    std::uint64_t value2 = 0;
    int ownedFd = -1;                 // closed when the wait ends
    std::shared_ptr<void> keepAlive;  // anything else the slot must hold
};

class Waitable : public KernelObject {
public:
    Waitable* asWaitable() final { return this; }
    // The descriptor that polls readable (POLLIN) when the object may be
    // signaled. Stable for the object's life. It must not report POLLHUP or
    // POLLERR while tryAcquire would fail, or waits on it would spin.
    virtual int waitFd() const = 0;
    // Called once when a wait begins, before the first tryAcquire.
    virtual void beginWait(WaitSlot& slot) { (void)slot; }
    // A second descriptor to poll beside waitFd, or -1. May change between
    // calls within one wait (it is asked again before every poll).
    virtual int extraWaitFd(WaitSlot& slot) { (void)slot; return -1; }
    // Takes the object when it is signaled.
    virtual AcquireResult tryAcquire(WaitSlot& slot) = 0;
    // Whether tryAcquire would succeed now (used by waits for all handles).
    virtual bool isSignaled(WaitSlot& slot) = 0;
    // Gives back what tryAcquire took (a wait for all handles that could not
    // take every one of them).
    virtual void undoAcquire(AcquireResult taken) { (void)taken; }
    // After a wake-up that took nothing: clear a stale readable state of
    // waitFd so that the next poll sleeps.
    virtual void settle() {}
    // A wait is about to sleep on waitFd (+1), or has stopped (-1). Objects
    // that make waitFd readable only while someone sleeps count these; the
    // wait looks at the object once more after +1 and before it sleeps.
    virtual void addSleeper(int delta) { (void)delta; }
    // A word in memory shared by every holder of the object that each signal
    // moves on while a wait sleeps on it (addWordSleeper), or null. A wait on
    // this one object alone may then sleep on the word itself (a futex)
    // instead of polling waitFd. Asked again before every sleep: an object
    // can refuse while it needs its descriptors (a mutex owned by another
    // process, whose end only a descriptor shows).
    virtual std::atomic<std::uint32_t>* wakeWord(WaitSlot& slot) { (void)slot; return nullptr; }
    virtual void addWordSleeper(int delta) { (void)delta; }
};

// A waitable whose signaled state is its descriptor being readable (or hung
// up). The descriptor stays owned by the derived object.
class FdWaitable : public Waitable {
public:
    explicit FdWaitable(int fd = -1) : fd_(fd) {}
    int waitFd() const override { return fd_; }
    // Final: a wait on several objects looks at the descriptors of all its
    // FdWaitables with one poll instead of calling these for each.
    AcquireResult tryAcquire(WaitSlot& slot) final;
    bool isSignaled(WaitSlot& slot) final;

protected:
    void setWaitFd(int fd) { fd_ = fd; }

private:
    int fd_;
};

// Result of waitOn: the index of the object taken (or the first one, for a
// wait for all), and how.
struct WaitOutcome {
    enum class Kind { Object, Abandoned, Timeout, Failed } kind = Kind::Failed;
    std::size_t index = 0;
};

// The wait behind WaitForSingleObject and WaitForMultipleObjects, for code
// that holds objects rather than handles. timeoutMs may be INFINITE.
WaitOutcome waitOn(std::span<const std::shared_ptr<Waitable>> objects, bool waitAll,
                   DWORD timeoutMs);

}  // namespace tvr::plat
