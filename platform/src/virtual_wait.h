// The waiting side of the device's virtual time: a wait or sleep whose
// deadline is on the device clock while its root runs on virtual time.
//
// The thread takes a slot of the clock's table (once, for its life), notes
// its deadline there and polls its wake FIFO beside whatever else it waits
// on; whoever advances the clock past the deadline rings the FIFO. On host
// time none of this happens: start() costs one look at the mode word.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <ctime>

namespace tvr::plat {

namespace clockpage {
struct Page;
struct Slot;
}  // namespace clockpage

class VirtualDeadline {
public:
    enum class State {
        Pending,   // keep waiting; poll fd() for at most pollSpan()
        Passed,    // the device clock reached the deadline: time out
        OnHost,    // the root went back to host time: wait hostLeftMs() more on the host clock
    };

    VirtualDeadline() = default;
    ~VirtualDeadline();
    VirtualDeadline(const VirtualDeadline&) = delete;
    VirtualDeadline& operator=(const VirtualDeadline&) = delete;

    // Starts a deadline timeoutMs from now on virtual time; false (and
    // nothing done) on host time.
    bool start(DWORD timeoutMs);
    bool active() const { return page_ != nullptr; }
    State check();
    // The wake FIFO to poll (-1 when the clock's table was full; then the
    // wait looks at the clock every few milliseconds instead).
    int fd() const { return fd_; }
    timespec pollSpan() const;
    // After fd() polled readable.
    void drain() const;
    std::uint64_t hostLeftMs() const { return hostLeftMs_; }

private:
    std::uint64_t currentDeadline() const;
    void finish();

    clockpage::Page* page_ = nullptr;
    clockpage::Slot* slot_ = nullptr;
    int fd_ = -1;
    std::uint64_t deadline_ = 0;
    DWORD timeoutMs_ = 0;
    std::uint64_t hostLeftMs_ = 0;
};

// Sleep on virtual time; false on host time (the caller sleeps on the host).
bool sleepOnVirtualClock(DWORD milliseconds);

// A wait without a deadline begins: a thread that a clock step woke counts
// as settled again (the step that woke it need not wait for it any longer).
void noteUntimedWait();

}  // namespace tvr::plat
