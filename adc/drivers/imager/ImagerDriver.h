// The imager driver's driver-wide state: the register windows, the FPGA
// register object, the interrupt threads, the resume thread, the open
// handles and the capture state object. ImagerDrv's entry points and
// control codes work on the one instance.
#pragma once

#include "FpgaRegisters.h"
#include "ImagerHardware.h"
#include "ImagerState.h"
#include "InterruptThread.h"
#include "OpenHandles.h"

#include "tvr/platform/stream_driver.h"
#include "tvr/platform/thread.h"
#include "tvr/platform/types.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace tvr::imager {

using InterruptThread = drv::InterruptThread;

struct ImagerDriver {
    std::atomic<bool> initialised{false};
    std::atomic<bool> enabled{false};
    HANDLE resumeEvent = nullptr;
    std::atomic<std::uint32_t> imageTimeout{5000};
    std::uint32_t orientation = 2;
    std::mutex testLock;
    std::array<std::uint8_t, 1024> testBlock{};
    std::u16string driverKey;

    void* fpgaWindow = nullptr;
    void* gpioWindow = nullptr;
    void* icWindow = nullptr;
    void* dmaWindow = nullptr;
    void* icDriverWindow = nullptr;
    drv::MappedRegisters fpgaIo, dmaIo;
    std::unique_ptr<drv::FpgaRegisters> fpga;
    IicSensorBus bus;
    std::unique_ptr<CImagerState> state;

    InterruptThread dmaIst, fpgaIst;
    std::unique_ptr<tvr::plat::Thread> resumeThread;
    DWORD savedHcr200 = 0;

    drv::OpenHandleTable handles;
};

ImagerDriver& Driver();

// The enable and disable sequences: 0, 0x800F0222 or -1.
DWORD EnableDeviceDriver(bool fromInit = false);
DWORD DisableDeviceDriver();

// Control codes.
BOOL ImagerIoControl(DRIVER_CONTEXT open, DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                     DWORD* returned);

}  // namespace tvr::imager
