#include "tvr_IPC.h"

#include <sched.h>

namespace tvr::ipc {

tvr_IPC::Status lookForMessage(tvr_IPC& mailbox, unsigned char* data, int size, int* bytesRead,
                               std::chrono::microseconds look) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + look;
    for (;;) {
        // A read that finds the mailbox empty makes no system call.
        const tvr_IPC::Status status = mailbox.read(data, size, bytesRead, 0);
        if (status != tvr_IPC::TIMEOUT || Clock::now() >= until) return status;
        // Whatever else is ready to run on this processor (the writer
        // among them) goes first.
        sched_yield();
    }
}

}  // namespace tvr::ipc
