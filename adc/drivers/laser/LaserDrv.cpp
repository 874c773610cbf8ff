// LaserDrv: the stream-interface driver of the linear scan engines
// ("LDD1:"): its entry points, the register windows, the enable and
// disable sequences, the interrupt threads and the power handlers.
#include "LaserDriver.h"

#include "CRegistry.h"
#include "DriverSupport.h"
#include "LaserDecode.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/ddk.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"

#include <chrono>

namespace tvr::laser {

namespace {

namespace f = drv::fpga;
constexpr DWORD kLog = 0x43F30000, kLogError = 0xC3F30000;
constexpr DRIVER_CONTEXT kDeviceContext = 1;
constexpr char16_t kDefaultKey[] = u"Software\\Travenor\\LaserDrv";
constexpr DWORD kIcKernel = 0x86F00000;

// Releases a window and clears the caller's pointer, so a second call does nothing. The pointer
// may lie inside its page, while VirtualFree with MEM_RELEASE takes the base of the region and
// size 0: a window at 0x00A20678 is released as 0x00A20000.
void Unmap(void*& window) {
    if (!window) return;
    const auto page = reinterpret_cast<std::uintptr_t>(window) & ~static_cast<std::uintptr_t>(4095);
    VirtualFree(reinterpret_cast<void*>(page), 0, MEM_RELEASE);
    window = nullptr;
}

// Takes the driver's registry key from the value "Key" under the active key. A null active key, a
// failed open or query, or an empty value all lead to kDefaultKey. Throw mode is off so that
// failures come back as return values tested here.
std::u16string DriverKeyOf(LPCWSTR activeKey) {
    CRegistry key;
    key.SetThrowMode(false);
    char16_t value[261] = {};
    bool found = false;
    if (activeKey && key.Open(HKEY_LOCAL_MACHINE, activeKey) == 0 && key.QueryValue(u"Key", value, 261, &found) == 0 &&
        found && value[0] != 0)
        return value;
    return kDefaultKey;
}

// Waits in slices of 200 ms, so a cleared run_ is noticed even when no interrupt comes. run_ is
// tested again after the wait, so a wake-up during a stop touches no register.
DWORD DmaIst(void* self) {
    auto& d = *static_cast<LaserDriver*>(self);
    tvr::plat::setCurrentThreadPriority(11);
    while (d.dmaIst.run_) {
        if (WaitForSingleObject(d.dmaIst.Event(), 200) != WAIT_OBJECT_0) continue;
        if (!d.dmaIst.run_) break;
        const DWORD status = d.dmaIo.Read(dma::kStatus);
        // Everything below works from the one status read: a bit raised after it is not in seen,
        // is left out of the acknowledgement and stays set for the next pass.
        const DWORD seen = status & (dma::kBusError | dma::kEndInt);
        // Acknowledges the bits seen, keeping the run bit as it is now: the
        // state thread may have armed the next buffer meanwhile.
        d.dmaIo.Modify(dma::kStatus, 0, (dma::kBusError | dma::kEndInt) & ~seen);
        if (status & dma::kBusError) TVRLogString(kLogError, "LDD: Imager_IST Bus error interrupt!");
        if (status & dma::kEndInt) {
            TVRLogString(kLog, "LDD DMA IST: End of Data interrupt, DSCR: 0x%08x", d.dmaIo.Read(dma::kDescriptor));
            if (d.scan) d.scan->Post(SCNEVT_DMA_DESCR_INT);
        }
        // Comes after the device bits are acknowledged; until it is called, the next interrupt of
        // this source is not delivered.
        InterruptDone(dma::kSysIntrDma);
    }
    return 0;
}

// Every status bit set is served in turn: serving only the first would
// leave a second one set and never raised again. The bits are acknowledged
// with one write (each write is a bus access of its own), the count
// overflow of engine mode 7 after its settling time, and the events are
// posted in the order of the bits.
DWORD FpgaIst(void* self) {
    auto& d = *static_cast<LaserDriver*>(self);
    tvr::plat::setCurrentThreadPriority(11);
    while (d.fpgaIst.run_) {
        if (WaitForSingleObject(d.fpgaIst.Event(), 200) != WAIT_OBJECT_0) continue;
        if (!d.fpgaIst.run_) break;
        const DWORD status = d.fpgaIo.Read(f::kIntStatus);
        TVRLogString(kLog, "LDD: FPGA Interrupt 0x%x", status);
        // Sampled once per interrupt, so the write below and the late acknowledgement of the
        // overflow agree even if the mode changes in between.
        const bool mode7 = d.scan && d.scan->EngineMode() == 7;
        // With SOS and count overflow both set, mode 7 acknowledges only SOS here and the overflow
        // after the Sleep below; in other modes one write covers both.
        const DWORD now = status & (kIntSos | kIntFifoOverflow | kIntDmaFifo | (mode7 ? 0 : kIntCountOverflow));
        if (now) d.fpgaIo.Write(f::kIntStatus, now);
        if (status & kIntSos) {
            TVRLogString(kLog, "LDD: SOS/VSync Interrupt");
            if (d.scan) d.scan->Post(SCNEVT_SOS_INT);
        }
        if (status & kIntFifoOverflow) {
            TVRLogString(kLog, "LDD: FIFO overflow Interrupt");
            if (d.scan) d.scan->Post(SCNEVT_FIFO_OVERFLOW);
        }
        if (status & kIntCountOverflow) {
            TVRLogString(kLog, "LDD: Count overflow Interrupt");
            if (mode7) {
                Sleep(1);
                d.fpgaIo.Write(f::kIntStatus, kIntCountOverflow);
            }
            if (d.scan) d.scan->Post(SCNEVT_CNTR_OVERFLOW);
        }
        if (status & kIntDmaFifo) {
            TVRLogString(kLog, "LDD: DMA FF Interrupt");
            if (d.scan) {
                // Counted before the event is posted, so the state thread finds the count already
                // raised when it handles the event.
                d.scan->CountDmaFifo();
                d.scan->Post(SCNEVT_DMAFF_INT);
            }
        }
        InterruptDone(dma::kSysIntrFpga);
    }
    return 0;
}

// Takes down users before what they use: scan was given io, fpga and dmaIo, fpga works through
// fpgaIo, and both register objects point into the windows, which go last. It also serves an
// initialisation that stopped halfway, since null pointers and windows are skipped.
void UndoInit(LaserDriver& d) {
    d.scan.reset();
    d.io.reset();
    d.fpga.reset();
    d.fpgaIo.Reset(nullptr);
    d.dmaIo.Reset(nullptr);
    for (void** w : {&d.icWindow, &d.fpgaWindow, &d.dmaWindow}) Unmap(*w);
}

// Ends LDD_Init's try block: the code arrives there as a StructuredException and becomes the last
// error.
[[noreturn]] void Raise(DWORD code) { RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

}  // namespace

// Built on the first call and shared by the entry points; the interrupt threads get the same
// object as their argument.
LaserDriver& Driver() {
    static LaserDriver d;
    return d;
}

// Does not take enableLock: LDD_Deinit already holds it around this call, and a std::mutex cannot
// be locked twice by one thread. With nothing enabled it returns 0.
DWORD DisableSequence() {
    LaserDriver& d = Driver();
    if (!d.enabled || !d.scan) return 0;
    // Both results are collected before either is judged, so the second thread is stopped even
    // when the first did not end. The threads stop before the scan steps are undone, as they post
    // events to scan.
    const int a = d.dmaIst.Stop();
    const int b = d.fpgaIst.Stop();
    d.scan->DisableSteps();
    d.enabled = false;
    return (a != 0 || b != 0) ? static_cast<DWORD>(-1) : 0;
}

// Returns -1 before a successful LDD_Init. An enabled driver is disabled first, so a new mode
// starts from stopped threads.
DWORD EnableSequence(std::uint32_t engineMode, std::uint32_t triggerSource) {
    LaserDriver& d = Driver();
    if (!d.scan || !d.fpga) return static_cast<DWORD>(-1);
    if (d.enabled) {
        const DWORD r = DisableSequence();
        if (d.enabled) return r;
    }
    // Set before the threads start, because FpgaIst chooses its acknowledgement by the engine
    // mode.
    d.scan->SetEngineMode(engineMode);
    d.scan->SetTriggerSource(triggerSource);
    {
        drv::Hcr0B00Bit31Switch active;
        active.On();
        d.fpga->Hcr200Restore(0x08E0036C);
        d.fpga->Hcr0Direct(0x48, 0xC8);
    }
    // Both interrupt threads are bound before the scan steps start: in wand
    // emulation the engine streams (and the DMA finishes descriptors) from
    // the steps on, and an interrupt raised while unbound is lost, which
    // left the DMA without its buffers back.
    if (d.dmaIst.Start(dma::kSysIntrDma, &DmaIst, &d) != 0) return static_cast<DWORD>(-1);
    if (d.fpgaIst.Start(dma::kSysIntrFpga, &FpgaIst, &d) != 0) {
        // enabled is still false here, so DisableSequence would return early and leave the DMA
        // thread running; it has to be stopped on the spot.
        d.dmaIst.Stop();
        return static_cast<DWORD>(-1);
    }
    // Status bits raised before the handler was bound stay set and would
    // never raise the interrupt again.
    d.fpgaIo.Write(f::kIntStatus, kIntCountOverflow | kIntSos | kIntFifoOverflow | kIntDmaFifo);
    d.scan->EnableSteps();
    d.enabled = true;
    return 0;
}

}  // namespace tvr::laser

using namespace tvr::laser;
namespace drv = tvr::drv;

// Returns kDeviceContext on success and 0 on failure. The Hcr1 window is held for the whole
// initialisation, so each way out after Acquire has to release it.
TVR_DRIVER_EXPORT DRIVER_CONTEXT LDD_Init(LPCWSTR activeKey, void*) {
    LaserDriver& d = Driver();
    TVRLogString(kLog, "LDD_Init entry\r\n");
    drv::RegisterWindow& hcr1 = drv::RegisterWindow::Of(drv::RegisterWindowId::Hcr1);
    std::uint32_t type = 0;
    if (!hcr1.Acquire()) {
        d.initialised = false;
        SetLastError(31);
        return 0;
    }
    if (!drv::GetInternalDeviceType(&type)) {
        hcr1.Release();
        d.initialised = false;
        SetLastError(31);
        return 0;
    }
    DRIVER_CONTEXT result = 0;
    try {
        d.initialised = true;
        d.icWindow = drv::VirtualAllocCopy(24, "LDD_Init: VirtualAllocCopy v_pICReg", kIcKernel);
        if (!d.icWindow) {
            TVRLogString(kLogError, "LDD_Init: VirtualAllocCopy return NULL");
            d.initialised = false;
            hcr1.Release();
            return 0;
        }
        d.driverKey = DriverKeyOf(activeKey);
        d.io = MakeDriverEngineIo();
        d.scan = std::make_unique<CScanContext>(*d.io);
        d.fpgaWindow = drv::VirtualAllocCopy(f::kWindowBytes, "LDD_Init: VirtualAllocCopy g_vFpgaReg", f::kFpgaKernel);
        d.dmaWindow = drv::VirtualAllocCopy(dma::kWindowBytes, "LDD_Init: VirtualAllocCopy m_pVirtDmaReg", dma::kKernel);
        // Tested once both mappings were tried; UndoInit releases whichever one succeeded.
        if (!d.fpgaWindow || !d.dmaWindow) Raise(0xC3F30005);
        d.fpgaIo.Reset(d.fpgaWindow);
        d.dmaIo.Reset(d.dmaWindow);
        d.fpga = std::make_unique<drv::FpgaRegisters>(d.fpgaIo);
        // scan gets plain pointers to the FPGA and DMA register objects; LaserDriver keeps
        // ownership and must outlive scan's use of them.
        if (!d.scan->Initialize(d.fpga.get(), &d.dmaIo, d.driverKey.c_str())) Raise(0xC3F30006);
        // Starting values only: EnableSequence replaces both with those of the enable request.
        if (type == 2) {
            d.scan->SetEngineMode(10);
            d.scan->SetTriggerSource(1);
        }
        TVRLogString(kLog, "LDD_INIT: mapped DMA and init descriptors");
        result = kDeviceContext;
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogString(kLogError, "LDD_Init: Exception: 0x%08x", e.code());
        UndoInit(d);
        d.initialised = false;
        // Set after UndoInit, so that the clean-up cannot overwrite the error the caller sees.
        SetLastError(e.code());
        result = 0;
    }
    hcr1.Release();
    TVRLogString(kLog, "LDD_Init EXIT");
    return result;
}

// The order matters: clearing initialised turns new opens away and ends waiting reads, CloseAll
// ends the rest, and the scan context is destroyed only after the wait for reads, since LDD_Read's
// callback uses it. A repeated call does nothing and returns TRUE.
TVR_DRIVER_EXPORT BOOL LDD_Deinit(DRIVER_CONTEXT) {
    LaserDriver& d = Driver();
    TVRLogString(kLog, "LDD_Deinit");
    if (d.initialised) {
        d.initialised = false;
        d.handles.CloseAll();
        {
            std::lock_guard lock(d.enableLock);
            DisableSequence();
        }
        // At most 100 slices of 20 ms, so 2 seconds.
        d.handles.WaitForReads(100);
        UndoInit(d);
        d.handles.Reset();
    }
    TVRLogString(kLog, "LDD_Deinit Exit");
    return TRUE;
}

TVR_DRIVER_EXPORT DRIVER_CONTEXT LDD_Open(DRIVER_CONTEXT, DWORD, DWORD) {
    LaserDriver& d = Driver();
    TVRLogString(kLog, "LDD_Open Entry");
    if (!d.initialised) {
        SetLastError(55);
        return 0;
    }
    // Handle numbers start at 1, which keeps 0 free as the failure value.
    const DRIVER_CONTEXT n = d.handles.Open();
    TVRLogString(kLog, "LDD_Open Exit Status 0x%08x", static_cast<unsigned>(n));
    return n;
}

TVR_DRIVER_EXPORT BOOL LDD_Close(DRIVER_CONTEXT open) {
    LaserDriver& d = Driver();
    TVRLogString(kLog, "LDD_Close Entry");
    if (!d.initialised) return FALSE;
    d.handles.Close(open);
    TVRLogString(kLog, "LDD_Close Exit");
    return TRUE;
}

// A record is copied whole: N + 28 bytes, returned as the count; a buffer
// too small leaves it for the next read with last error 122.
TVR_DRIVER_EXPORT DWORD LDD_Read(DRIVER_CONTEXT open, void* buffer, DWORD size) {
    LaserDriver& d = Driver();
    TVRLogString(kLog, "LDD_Read Entry");
    // One attempt per call: an empty status (no scan context) ends the read, NoRecord makes the
    // table try again. Each attempt lasts about 100 ms at most, which bounds how long a close or a
    // deinit goes unnoticed.
    const DWORD result = d.handles.Read(open, d.initialised, [&d, buffer, size](std::uint32_t* bytes) {
        std::optional<drv::ReadStatus> status;
        if (!d.scan) return status;
        if (auto c = d.scan->Container()) {
            status = c->Read(static_cast<std::uint8_t*>(buffer), size, 100, bytes);
        } else {
            // NoRecord is retried at once, so without this pause a read on a disabled driver would
            // spin.
            Sleep(100);  // disabled: the read waits for an enable
            status = drv::ReadStatus::NoRecord;
        }
        return status;
    });
    TVRLogString(kLog, "LDD_Read Exit. Return value: 0x%08x", result);
    return result;
}

// Writing and seeking are not supported: both fail with last error 1 (invalid function).
TVR_DRIVER_EXPORT DWORD LDD_Write(DRIVER_CONTEXT, const void*, DWORD) {
    SetLastError(1);
    return STREAM_DRIVER_FAILURE;
}

TVR_DRIVER_EXPORT DWORD LDD_Seek(DRIVER_CONTEXT, LONG, DWORD) {
    SetLastError(1);
    return STREAM_DRIVER_FAILURE;
}

// Both registers are read before bit 0x10 is set, so LDD_PowerUp gets the values from before the
// power-down.
TVR_DRIVER_EXPORT void LDD_PowerDown(DRIVER_CONTEXT) {
    LaserDriver& d = Driver();
    if (!d.initialised || !d.fpga) return;
    d.saved200 = d.fpga->Read(f::kHcr200);
    d.savedHcr0 = d.fpga->Read(f::kHcr0);
    d.fpga->Hcr0Direct(0x10, 0);
}

TVR_DRIVER_EXPORT void LDD_PowerUp(DRIVER_CONTEXT) {
    LaserDriver& d = Driver();
    if (!d.initialised || !d.fpga) return;
    d.fpga->Hcr200Restore(d.saved200);
    // The first argument sets bits and the second clears them, so bit 0x08 alone returns to its
    // saved state: saved as 1 it passes (0x08, 0), saved as 0 it passes (0, 0x08).
    d.fpga->Hcr0Direct(d.savedHcr0 & 0x08, ~d.savedHcr0 & 0x08);
    if (d.scan) d.scan->PowerUp();
    // Clears the bit 0x10 that LDD_PowerDown set, once the registers and the scan context are
    // restored.
    d.fpga->Hcr0Direct(0x40, 0x10);
}

TVR_DRIVER_EXPORT BOOL LDD_IOControl(DRIVER_CONTEXT open, DWORD code, const BYTE* in, DWORD inSize, BYTE* out,
                                     DWORD outSize, DWORD* returned) {
    return LaserIoControl(open, code, in, inSize, out, outSize, returned);
}
