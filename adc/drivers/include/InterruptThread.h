// One interrupt service thread of a stream driver: binds a system
// interrupt to an auto-reset event and runs the driver's loop on its own
// thread while the run word is set. Both stream drivers use it for their
// DMA and FPGA interrupts.
#pragma once

#include "tvr/platform/thread.h"
#include "tvr/platform/types.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tvr::drv {

class InterruptThread {
public:
    // -1 when the interrupt cannot be bound.
    int Start(DWORD sysIntr, LPTHREAD_START_ROUTINE body, void* owner);
    // -1 when the thread did not end within 5000 ms.
    int Stop();
    bool Running() const { return run_ != 0; }
    HANDLE Event() const { return event_; }
    std::atomic<std::uint32_t> run_{0};

private:
    DWORD sysIntr_ = 0;
    HANDLE event_ = nullptr;
    std::unique_ptr<tvr::plat::Thread> thread_;
};

}  // namespace tvr::drv
