// ImagerDrv: the stream-interface driver of the area imager ("IMD1:"):
// its entry points, the register windows, the enable and disable
// sequences, the interrupt threads, the resume thread and the power
// handlers.
#include "ImagerDriver.h"

#include "CRegistry.h"
#include "DriverSupport.h"
#include "TVREventLog.h"
#include "TvrHdi.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/ddk.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace tvr::imager {

namespace {

namespace f = drv::fpga;
// Each error code is the plain log code with the top bit set as well: 0x43E80000 becomes
// 0xC3E80000.
constexpr DWORD kLog = 0x43E80000, kLogError = 0xC3E80000;
constexpr DWORD kLogIst = 0x43F60000, kLogIstError = 0xC3F60000;
constexpr DWORD kNotImager = 0x800F0222;
// Must not be 0, since IMD_Init returns 0 to report failure.
constexpr DRIVER_CONTEXT kDeviceContext = 1;
constexpr char16_t kDefaultKey[] = u"Software\\Travenor\\Imager";

// A failed mapping is logged and handed back as null; whether that ends the start-up is left to
// the caller.
void* MapWindow(DWORD size, DWORD address, const char* failText) {
    void* w = drv::VirtualAllocCopy(size, failText, address);
    if (!w) TVRLogString(kLogError, "%s", failText);
    return w;
}

// MEM_RELEASE takes only the base of an allocation, so the pointer is rounded down to its
// 4096-byte page: 0x12345018 gives 0x12345000. The caller's pointer is cleared, so a second call
// does nothing.
void Unmap(void*& window) {
    if (!window) return;
    const auto page = reinterpret_cast<std::uintptr_t>(window) & ~static_cast<std::uintptr_t>(4095);
    VirtualFree(reinterpret_cast<void*>(page), 0, MEM_RELEASE);
    window = nullptr;
}

// The active key's "Key" names the driver key. The device manager's own
// entry under Drivers\ holds no settings: the imager's settings then live
// under the default key, where the device handlers and tools look.
std::u16string DriverKeyOf(LPCWSTR activeKey) {
    CRegistry key;
    // With throwing off, a missing key or value comes back as a result code and the function falls
    // through to the default key.
    key.SetThrowMode(false);
    char16_t value[261] = {};
    bool found = false;
    if (activeKey && key.Open(HKEY_LOCAL_MACHINE, activeKey) == 0 && key.QueryValue(u"Key", value, 261, &found) == 0 &&
        found && value[0] != 0) {
        const std::u16string v(value);
        // The prefix is eight characters long and is compared without regard to case:
        // "drivers\BuiltIn\X" leads to the default key, "Software\X" is returned as it stands.
        if (!(v.size() > 8 && tvr::str::equalsIgnoreCase(v.substr(0, 8), u"Drivers\\"))) return v;
    }
    return kDefaultKey;
}

void StoreFpgaVersion(std::uint8_t version) {
    char text[8];
    // The number is padded to three places, so version 7 is stored as two spaces and a 7; 255
    // still fits the buffer.
    std::snprintf(text, sizeof text, "%3d", version);
    CRegistry key;
    key.SetThrowMode(false);
    if (key.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Version") == 0)
        key.SetValue(u"FPGA", tvr::str::fromCp1252(text).c_str());
}

// Turns DMA interrupts into kDmaDescrInt posts to the capture state object. The thread handles the
// registers and the log itself and leaves the reaction to the state object.
DWORD DmaIst(void* self) {
    auto& d = *static_cast<ImagerDriver*>(self);
    tvr::plat::setCurrentThreadPriority(11);
    TVRLogString(kLogIst, "IMD: DMA IST Started");
    while (d.dmaIst.run_) {
        // The wait is cut into 200 ms slices so that a cleared run_ is noticed even when no
        // interrupt comes. A timeout goes round without InterruptDone, as there is nothing to
        // finish.
        if (WaitForSingleObject(d.dmaIst.Event(), 200) != WAIT_OBJECT_0) continue;
        if (!d.dmaIst.run_) break;
        const DWORD status = d.dmaIo.Read(dma::kStatus);
        // The status goes back to the register before InterruptDone lets the next interrupt in;
        // the tests below use the copy read above.
        d.dmaIo.Write(dma::kStatus, status);
        if (status & dma::kBusError) TVRLogString(kLogIstError, "IMD: Imager_IST Bus error interrupt!");
        if (status & dma::kEndInt) {
            TVRLogString(kLogIst, "IMD DMA IST: End of Data interrupt, DSCR: 0x%08x", d.dmaIo.Read(dma::kDescriptor));
            if (d.state) d.state->Post(kDmaDescrInt, false);
        }
        // Until this call the system holds the interrupt back, so every handled pass has to reach
        // it, also one whose status bits led to no post.
        InterruptDone(dma::kSysIntrDma);
    }
    return 0;
}

// Handles one cause in each pass, in the order VSync, FIFO full, HSync, and writes back only that
// cause's bit. With VSync and FIFO full both set, this pass posts kVsyncInt and leaves the FIFO
// bit unwritten.
DWORD FpgaIst(void* self) {
    auto& d = *static_cast<ImagerDriver*>(self);
    tvr::plat::setCurrentThreadPriority(11);
    TVRLogString(kLogIst, "IMD: FPGAInterruptIST - InterruptInitialize succeeded");
    while (d.fpgaIst.run_) {
        if (WaitForSingleObject(d.fpgaIst.Event(), 200) != WAIT_OBJECT_0) continue;
        if (!d.fpgaIst.run_) break;
        const DWORD status = d.fpgaIo.Read(f::kIntStatus);
        if (status & f::kVsync) {
            TVRLogString(kLogIst, "IMD: VSync Interrupt");
            d.fpgaIo.Write(f::kIntStatus, f::kVsync);
            if (d.state) d.state->Post(kVsyncInt, false);
        } else if (status & f::kFifoFull) {
            TVRLogString(kLogIst, "IMD: FIFO Full Interrupt");
            d.fpgaIo.Write(f::kIntStatus, f::kFifoFull);
            if (d.state) d.state->Post(kFifoOverflow, false);
        } else if (status & f::kHsync) {
            // HSync is written back and logged but posts nothing to the state object.
            TVRLogString(kLogIst, "IMD: HSync Interrupt");
            d.fpgaIo.Write(f::kIntStatus, f::kHsync);
        }
        InterruptDone(dma::kSysIntrFpga);
    }
    return 0;
}

// Runs the resume trigger outside the callers that ask for it: IMD_Open, EnableDeviceDriver and
// IMD_PowerUp only signal resumeEvent. DisableDeviceDriver signals the same event to end the
// thread.
DWORD ResumeThread(void* self) {
    auto& d = *static_cast<ImagerDriver*>(self);
    while (d.enabled) {
        TVRLogString(kLog, "IMD: ResumeImagerThread Waiting for resume");
        WaitForSingleObject(d.resumeEvent, INFINITE);
        // The wake may come from DisableDeviceDriver, which clears enabled before it signals; no
        // resume may be triggered then.
        if (!d.enabled) break;
        TVRLogString(kLog, "IMD: ResumeImagerThread got resume event");
        if (d.state) d.state->Trigger().ImageStateControl(kTrigResume);
    }
    return 0;
}

void FpgaRegisterSetup(ImagerDriver& d) {
    drv::Hcr0B00Bit31Switch active;
    active.On();
    d.fpga->Hcr0Direct(f::kScanPower, f::kAimer | f::kIllum | f::kCapture | f::kScanEnable);
    const DWORD v = d.fpga->Read(f::kHcr200);
    // The two masks, 0x32D set and 0x0D2 cleared, together fix all of the low ten bits; bits 10 to
    // 15 keep what was read.
    DWORD n = (v | 0x001 | 0x200 | 0x100 | 0x020 | 0x008 | 0x004) & ~(0x080u | 0x040 | 0x010 | 0x002);
    // The upper half is replaced outright by 0x7A0F. A register that read 0 is thus written as
    // 0x7A0F032D, and one that read 0xFFFFFFFF as 0x7A0FFF2D.
    n = (n & 0x0000FFFF) | (0x0Fu << 16) | (0x7Au << 24);
    d.fpga->Hcr200Restore(n);
}

// Takes down whatever IMD_Init had built, also after a start that broke off halfway. The state
// object goes first because it was given pointers to the FPGA object, the DMA registers and the
// bus; the windows are unmapped only after the register objects have let go of them.
void UndoInit(ImagerDriver& d) {
    d.state.reset();
    d.bus.Close();
    d.fpga.reset();
    d.fpgaIo.Reset(nullptr);
    d.dmaIo.Reset(nullptr);
    for (void** w : {&d.fpgaWindow, &d.gpioWindow, &d.icWindow, &d.dmaWindow, &d.icDriverWindow}) Unmap(*w);
    if (d.resumeEvent) CloseHandle(d.resumeEvent);
    d.resumeEvent = nullptr;
}

}  // namespace

// The instance is built on the first call and lives until the process ends; IMD_Deinit empties it
// but does not destroy it.
ImagerDriver& Driver() {
    static ImagerDriver d;
    return d;
}

// Starts both interrupt threads, then the state machine, then the resume thread. IMD_Init passes
// fromInit because initialised is still false at that point; other callers are refused until it is
// set. Calling it while enabled returns 0 and changes nothing.
DWORD EnableDeviceDriver(bool fromInit) {
    ImagerDriver& d = Driver();
    TVRLogString(kLog, "EnableDeviceDriver Entry");
    if (d.enabled) return 0;
    if (!fromInit && !d.initialised) return kNotImager;
    drv::RegisterWindow& hcr1 = drv::RegisterWindow::Of(drv::RegisterWindowId::Hcr1);
    hcr1.Acquire();
    std::uint32_t type = 0;
    if (!drv::GetInternalDeviceType(&type) || type != 1) {
        hcr1.Release();
        return kNotImager;
    }
    TVRLogString(kLog, "IMD: Imager detected");
    FpgaRegisterSetup(d);
    DWORD result = 0;
    if (d.dmaIst.Start(dma::kSysIntrDma, &DmaIst, &d) != 0) {
        result = static_cast<DWORD>(-1);
    } else {
        TVRLogString(kLog, "EnableDeviceDriver: Started DMA IST");
        if (d.fpgaIst.Start(dma::kSysIntrFpga, &FpgaIst, &d) != 0) {
            // The DMA thread has to be stopped here: enabled stays false, so a later
            // DisableDeviceDriver would return at once and leave it running.
            d.dmaIst.Stop();
            result = static_cast<DWORD>(-1);
        } else {
            TVRLogString(kLog, "EnableDeviceDriver: Started FPGA IST");
        }
    }
    if (result == 0) {
        d.state->EnableStateMachine(true);
        // Set before the thread is created, since ResumeThread leaves its loop as soon as it finds
        // enabled false.
        d.enabled = true;
        d.resumeThread = std::make_unique<tvr::plat::Thread>(&ResumeThread, &d);
        TVRLogString(kLog, "EnableDeviceDriver: Resume thread created");
        // The register set-up powered the engine down: once the driver has
        // been opened, bring it up again as a resume does.
        if (!fromInit && d.handles.Opened() > 0 && d.resumeEvent) SetEvent(d.resumeEvent);
    }
    hcr1.Release();
    TVRLogString(kLog, "EnableDeviceDriver Exit Status: 0x%x", result);
    return result;
}

// Goes through all its steps even if an interrupt thread fails to stop, and reports that failure
// as -1 only at the end. Does nothing when already disabled.
DWORD DisableDeviceDriver() {
    ImagerDriver& d = Driver();
    if (!d.enabled) return 0;
    const int a = d.dmaIst.Stop();
    const int b = d.fpgaIst.Stop();
    d.enabled = false;
    // No frames come while disabled: a pull meanwhile gets the bad-read beep.
    if (d.state) d.state->Trigger().Suspend();
    // The resume thread waits without a time limit, so only this signal lets it see that enabled
    // is now false.
    if (d.resumeEvent) SetEvent(d.resumeEvent);
    if (d.resumeThread) {
        // The thread object is released only if the thread ended within the 5000 ms.
        if (d.resumeThread->join(5000)) d.resumeThread.reset();
    }
    return (a != 0 || b != 0) ? static_cast<DWORD>(-1) : 0;
}

}  // namespace tvr::imager

using namespace tvr::imager;
namespace drv = tvr::drv;

namespace {
// Leaves IMD_Init's try block as a StructuredException, so that one handler undoes every partial
// start.
[[noreturn]] void Raise(DWORD code) { RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr); }
}  // namespace

// Maps the windows, builds the register and state objects on them, then enables the driver. It
// returns kDeviceContext on success and 0 otherwise. The Hcr1 window stays acquired throughout and
// is released on each way out that follows a successful Acquire.
TVR_DRIVER_EXPORT DRIVER_CONTEXT IMD_Init(LPCWSTR activeKey, void*) {
    ImagerDriver& d = Driver();
    TVRLogString(kLog, "IMD_Init entry");
    drv::RegisterWindow& hcr1 = drv::RegisterWindow::Of(drv::RegisterWindowId::Hcr1);
    if (!hcr1.Acquire()) {
        TVRLogString(kLog, "IMD_Init Exit status: 0x%x", 0u);
        return 0;
    }
    DRIVER_CONTEXT result = 0;
    try {
        std::uint32_t type = 0;
        if (!drv::GetInternalDeviceType(&type) || type != 1) {
            d.initialised = false;
            hcr1.Release();
            TVRLogString(kLog, "IMD_Init Exit status: 0x%x", 0u);
            return 0;
        }
        {
            std::lock_guard lock(d.testLock);
            d.testBlock.fill(0);
        }
        d.driverKey = DriverKeyOf(activeKey);
        d.gpioWindow = MapWindow(108, 0xA7000000, "IMD_Init: VirtualAllocCopy failed v_pGPIOReg");
        d.icWindow = MapWindow(24, 0xA6F00000, "IMD_Init: VirtualAllocCopy failed v_pICReg");
        d.fpgaWindow = MapWindow(f::kWindowBytes, f::kFpgaKernel, "IMD_Init: VirtualAllocCopy failed g_vFpgaReg");
        if (!d.fpgaWindow) Raise(0xC3E80005);
        // The register access needs its window before FpgaRegisters is built on it and the version
        // is read.
        d.fpgaIo.Reset(d.fpgaWindow);
        d.fpga = std::make_unique<drv::FpgaRegisters>(d.fpgaIo);
        const std::uint8_t version = d.fpga->Version();
        StoreFpgaVersion(version);
        d.icDriverWindow = MapWindow(24, 0x86F00000, "IMD: VirtualAllocCopy failed v_pICReg");
        if (!d.icDriverWindow) Raise(0xC3E80005);
        d.dmaWindow = MapWindow(4096, dma::kKernel, "IMD_Init: VirtualAllocCopy failed m_pVirtDmaReg");
        d.dmaIo.Reset(d.dmaWindow);
        d.state = std::make_unique<CImagerState>();
        ImagerHardware hw{d.fpga.get(), &d.dmaIo, &d.bus};
        if (!d.state->Initialize(hw, d.driverKey.c_str())) Raise(0xC3E80005);
        // An auto-reset event, so one signal wakes the resume thread for one pass. It has to exist
        // before EnableDeviceDriver starts that thread.
        d.resumeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EnableDeviceDriver(true);
        // Set last, because IMD_Open, IMD_Close and the power handlers take it as the sign that
        // the objects above exist.
        d.initialised = true;
        result = kDeviceContext;
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogString(kLogError, "IMD_Init: Exception 0x%08x!", e.code());
        DisableDeviceDriver();
        UndoInit(d);
        d.initialised = false;
        // Set after the clean-up, whose own system calls could otherwise overwrite the code.
        SetLastError(e.code());
        result = 0;
    }
    hcr1.Release();
    TVRLogString(kLog, "IMD_Init Exit status: 0x%x", static_cast<unsigned>(result));
    return result;
}

TVR_DRIVER_EXPORT BOOL IMD_Deinit(DRIVER_CONTEXT) {
    ImagerDriver& d = Driver();
    TVRLogString(kLog, "IMD_Deinit");
    if (d.initialised) {
        // Cleared first so that IMD_Open hands out no new handle while the rest is taken down.
        d.initialised = false;
        d.handles.CloseAll();
        DisableDeviceDriver();
        // Readers leave within their wait slice once the handles are closed.
        d.handles.WaitForReads(100);
        // Comes after the wait for readers, since IMD_Read works on the container that belongs to
        // the state object destroyed here.
        UndoInit(d);
        d.handles.Reset();
        TVRLogString(kLog, "IMD_Deinit Exit");
    }
    return TRUE;
}

TVR_DRIVER_EXPORT DRIVER_CONTEXT IMD_Open(DRIVER_CONTEXT, DWORD, DWORD) {
    ImagerDriver& d = Driver();
    TVRLogString(kLog, "IMD_Open Entry");
    if (!d.initialised) {
        SetLastError(55);
        return 0;
    }
    const DRIVER_CONTEXT n = d.handles.Open();
    // Only the open that yields 1 wakes the resume thread; later ones find that already done.
    if (n == 1 && d.resumeEvent) SetEvent(d.resumeEvent);
    TVRLogString(kLog, "IMD_Open Exit Status 0x%08x", static_cast<unsigned>(n));
    return n;
}

TVR_DRIVER_EXPORT BOOL IMD_Close(DRIVER_CONTEXT open) {
    ImagerDriver& d = Driver();
    TVRLogString(kLog, "IMD_Close Entry");
    if (!d.initialised) return FALSE;
    d.handles.Close(open);
    TVRLogString(kLog, "IMD_Close Exit");
    return TRUE;
}

TVR_DRIVER_EXPORT DWORD IMD_Read(DRIVER_CONTEXT open, void* buffer, DWORD size) {
    ImagerDriver& d = Driver();
    TVRLogString(kLog, "IMD_Read Entry");
    // Concurrent readers take turns; a close of the handle ends its read.
    const DWORD result = d.handles.Read(open, d.initialised, [&d, buffer, size](std::uint32_t* bytes) {
        // Stays empty when there is no state object or no container, which tells the handle table
        // that nothing could be read.
        std::optional<drv::ReadStatus> status;
        if (d.state && d.state->Container())
            status = d.state->Container()->Read(static_cast<std::uint8_t*>(buffer), size, 100, bytes);
        return status;
    });
    // The failure value is logged as 0 bytes but still returned to the caller unchanged.
    TVRLogString(kLog, "IMD_Read Exit.  Bytes in Label: %d", static_cast<int>(result == STREAM_DRIVER_FAILURE ? 0 : result));
    return result;
}

TVR_DRIVER_EXPORT DWORD IMD_Write(DRIVER_CONTEXT, const void*, DWORD) {
    TVRLogString(kLog, "IMD_Write Entry");
    TVRLogString(kLog, "IMD_Write Exit");
    SetLastError(1);
    return STREAM_DRIVER_FAILURE;
}

TVR_DRIVER_EXPORT DWORD IMD_Seek(DRIVER_CONTEXT, LONG, DWORD) {
    TVRLogString(kLog, "IMD_Seek");
    SetLastError(1);
    return STREAM_DRIVER_FAILURE;
}

TVR_DRIVER_EXPORT void IMD_PowerDown(DRIVER_CONTEXT) {
    ImagerDriver& d = Driver();
    if (!d.initialised || !d.fpga) return;
    d.fpga->Hcr200Write(0, 0x92);
    // Read after the write above, so the value that IMD_PowerUp restores already includes that
    // change.
    d.savedHcr200 = d.fpga->Read(f::kHcr200);
    d.fpga->Hcr0Direct(f::kScanPower, f::kIllum | f::kScanEnable | f::kAimer);
    // The engine has no power until the resume: a pull meanwhile gets the
    // bad-read beep instead of a read that would wait for frames.
    if (d.state) d.state->Trigger().Suspend();
}

// Puts the registers back and leaves the rest of the resume to the resume thread, as a power
// handler must not block. The trigger stays suspended until that thread has run.
TVR_DRIVER_EXPORT void IMD_PowerUp(DRIVER_CONTEXT) {
    ImagerDriver& d = Driver();
    if (!d.initialised || !d.fpga) return;
    d.fpga->Hcr200Restore(d.savedHcr200);
    d.dmaIo.Write(dma::kRequestMap, dma::kRequestMapValue);
    if (d.state) {
        d.state->ClearRunFlag();
        d.state->Trigger().Suspend();
    }
    // CeSetPowerOnEvent is the call meant for signalling an event from a power handler, where
    // SetEvent may not be used.
    if (d.resumeEvent) CeSetPowerOnEvent(d.resumeEvent);
}

TVR_DRIVER_EXPORT BOOL IMD_IOControl(DRIVER_CONTEXT open, DWORD code, const BYTE* in, DWORD inSize, BYTE* out,
                                     DWORD outSize, DWORD* returned) {
    return ImagerIoControl(open, code, in, inSize, out, outSize, returned);
}
