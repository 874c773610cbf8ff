/*
 * Ties an interrupt to an auto-reset event and runs a thread for it; Start makes the event before
 * the thread, and Stop clears run_ before it signals the event.
 */
#include "InterruptThread.h"

#include "tvr/platform/ddk.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"

namespace tvr::drv {

int InterruptThread::Start(DWORD sysIntr, LPTHREAD_START_ROUTINE body, void* owner) {
    sysIntr_ = sysIntr;
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event_ || !InterruptInitialize(sysIntr, event_, nullptr, 0)) {
        if (event_) CloseHandle(event_);
        event_ = nullptr;
        return -1;
    }
    run_ = 1;
    thread_ = std::make_unique<tvr::plat::Thread>(body, owner, 11);
    return 0;
}

int InterruptThread::Stop() {
    if (!thread_) return 0;
    run_ = 0;
    InterruptDisable(sysIntr_);
    SetEvent(event_);
    const bool ended = thread_->join(5000);
    // After a timeout the thread and event are both kept, since the thread may still wait on the
    // event; Stop can then be called again.
    if (ended) thread_.reset();
    if (ended && event_) {
        CloseHandle(event_);
        event_ = nullptr;
    }
    return ended ? 0 : -1;
}

}  // namespace tvr::drv
