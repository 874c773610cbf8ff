// The laser driver's driver-wide state: the register windows, the FPGA
// register object, the interrupt threads, the open handles and the scan
// context. LaserDrv's entry points and control codes work on the one
// instance.
#pragma once

#include "FpgaRegisters.h"
#include "InterruptThread.h"
#include "LaserScan.h"
#include "OpenHandles.h"

#include "tvr/platform/stream_driver.h"
#include "tvr/platform/types.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tvr::laser {

struct LaserDriver {
    std::atomic<bool> initialised{false};
    std::atomic<bool> enabled{false};
    std::mutex enableLock;
    std::u16string driverKey;

    void* icWindow = nullptr;
    void* fpgaWindow = nullptr;
    void* dmaWindow = nullptr;
    drv::MappedRegisters fpgaIo, dmaIo;
    std::unique_ptr<drv::FpgaRegisters> fpga;
    std::unique_ptr<LaserEngineIo> io;
    std::unique_ptr<CScanContext> scan;
    drv::InterruptThread dmaIst, fpgaIst;
    DWORD saved200 = 0, savedHcr0 = 0;

    drv::OpenHandleTable handles;
};

LaserDriver& Driver();

// The enable sequence (0 or -1) with the engine mode and trigger source
// of the request, and the disable sequence (0, or -1 when an interrupt
// thread did not stop within 5000 ms).
DWORD EnableSequence(std::uint32_t engineMode, std::uint32_t triggerSource);
DWORD DisableSequence();

BOOL LaserIoControl(DRIVER_CONTEXT open, DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                    DWORD* returned);

}  // namespace tvr::laser
