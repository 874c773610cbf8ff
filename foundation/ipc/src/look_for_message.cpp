#include "tvr_IPC.h"

#include <sched.h>

namespace tvr::ipc {
namespace {

using Clock = std::chrono::steady_clock;

// A yield that gave the processor away for longer than this found it
// contended: a sleeping reader, woken by its writer, gets it back sooner
// than one that yielded and so went behind the others.
constexpr auto kContendedYield = std::chrono::microseconds(20);

// A writer can only run beside a looking reader when the process may use
// more than one processor; asked once.
bool lookingCanPay() {
    static const bool several = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
    }();
    return several;
}

}  // namespace

tvr_IPC::Status lookForMessage(tvr_IPC& mailbox, unsigned char* data, int size, int* bytesRead,
                               std::chrono::microseconds look) {
    const Clock::time_point until = Clock::now() + look;
    for (;;) {
        // A read that finds the mailbox empty makes no system call.
        const tvr_IPC::Status status = mailbox.read(data, size, bytesRead, 0);
        if (status != tvr_IPC::TIMEOUT || !lookingCanPay()) return status;
        const Clock::time_point before = Clock::now();
        if (before >= until) return status;
        // Whatever else is ready to run on this processor (the writer
        // among them) goes first.
        ::sched_yield();
        if (Clock::now() - before > kContendedYield) return mailbox.read(data, size, bytesRead, 0);
    }
}

}  // namespace tvr::ipc
