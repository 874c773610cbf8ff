/*
 * Gives the drivers access to FPGA registers and to physically contiguous memory. VirtualAllocCopy
 * maps a device address, and RegisterWindow uses it to keep one counted mapping per register. The
 * bit 31 switch and the two laser functions write through these shared windows, and a write has an
 * effect only while someone holds the window through Acquire. The imager and laser allocators hand
 * out physical memory, and the last function reads the device type from the registry.
 */
#include "DriverSupport.h"

#include "CRegistry.h"

#include "tvr/platform/ddk.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace tvr::drv {

namespace {

constexpr DWORD kFpgaPage = 0xBF800000;
constexpr DWORD kPage = 4096;

void DebugPrint(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    OutputDebugStringA(text);
}

void* AsPointer(DWORD address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

}  // namespace

// Maps whole pages and returns a pointer to the exact address: for 0xBF800104 the mapping starts
// at 0xBF800000 and the result lies 0x104 bytes into it. VirtualFree with MEM_RELEASE needs the
// start of the reservation, so a caller with an unaligned address must round the pointer down
// first.
void* VirtualAllocCopy(DWORD size, const char* name, DWORD address) {
    const DWORD offset = address & (kPage - 1);
    // One more page covers the tail, which the offset pushes towards the next page.
    if (offset) size += kPage;
    void* reservation = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (!reservation) {
        DebugPrint("ERROR: %s line %d: ", "drivers\\drvlib\\valloc", 37);
        DebugPrint("VirtualAlloc failed! %s : size=0x%x, (0x%x)\r\n", name, size, GetLastError());
        return nullptr;
    }
    if (!VirtualCopy(reservation, AsPointer(address - offset), size, PAGE_READWRITE | PAGE_NOCACHE)) {
        DebugPrint("ERROR: %s line %d: ", "drivers\\drvlib\\valloc", 42);
        DebugPrint("VirtualCopy failed! %s : addr=0x%x, offset=0x%x(0x%x)\r\n", name, address, offset, GetLastError());
        VirtualFree(reservation, 0, MEM_RELEASE);  // the reservation is not left behind
        return nullptr;
    }
    return static_cast<std::uint8_t*>(reservation) + offset;
}

// Allocates a physical block and returns a second, uncached-attribute-free mapping of it, not the
// block's own address. A failure on the way releases what was taken so far, and *physical is
// written only on success.
void* ImagerAllocPhysMem(DWORD size, ULONG* physical) {
    ULONG phys = 0;
    void* block = AllocPhysMem(size, PAGE_EXECUTE_READWRITE, 0xFFF, 0, &phys);
    if (!block) return nullptr;
    // At least 0x201000 bytes of address space are reserved, even when fewer are mapped below.
    void* reservation = VirtualAlloc(nullptr, std::max<DWORD>(size, 0x201000), MEM_RESERVE, PAGE_NOACCESS);
    if (!reservation) {
        DebugPrint("ERROR: %s line %d: ", "drivers\\tvrdrvlib\\tvrallocphysmem", 175);
        DebugPrint("TVRVirtualAlloc failed! %s : size=0x%x, (0x%x)\r\n", "ImagerAllocPhysMem", size, GetLastError());
        FreePhysMem(block);
        return nullptr;
    }
    // With PAGE_PHYSICAL, VirtualCopy expects the physical address divided by 256: 0x80100000 is
    // passed as 0x801000.
    if (!VirtualCopy(reservation, AsPointer(phys / 256), size, PAGE_READWRITE | PAGE_PHYSICAL)) {
        DebugPrint("ERROR: %s line %d: ", "drivers\\tvrdrvlib\\tvrallocphysmem", 181);
        DebugPrint("VirtualCopy failed! %s : addr=0x%x, (0x%x)\r\n", "ImagerAllocPhysMem", phys, GetLastError());
        VirtualFree(reservation, 0, MEM_RELEASE);
        FreePhysMem(block);
        return nullptr;
    }
    if (physical) *physical = phys;
    return reservation;
}

void* LaserAllocPhysMem(DWORD size, ULONG* physical) {
    return AllocPhysMem(size, PAGE_EXECUTE_READWRITE, 0xFFF, 0, physical);
}

void LaserFreePhysMem(void* address) {
    if (!address) return;
    // Rounds down to the page start, for example 0x12345678 to 0x12345000, so a pointer into the
    // first page of the block also works.
    const auto page = reinterpret_cast<std::uintptr_t>(address) & ~static_cast<std::uintptr_t>(kPage - 1);
    // The simulated kernel releases physical blocks by their own address;
    // on the device VirtualFree of the page does the same.
    if (!FreePhysMem(reinterpret_cast<void*>(page))) VirtualFree(reinterpret_cast<void*>(page), 0, MEM_RELEASE);
}

// The windows are function statics, so all users of an id share one mapping and one count.
RegisterWindow& RegisterWindow::Of(RegisterWindowId id) {
    static RegisterWindow hcr0(0, "mapping of FPGA 1400 0000 failed",
                               "HCR0Write--1: VirtualAllocCopy failed in shadow global!\r\n");
    static RegisterWindow hcr0b00(0xB00, "mapping of FPGA 1400 0B00 failed",
                                  "HCR0B00Write--1: VirtualAllocCopy failed in shadow global!\r\n");
    static RegisterWindow hcr1(0x100, "mapping of HCR1 failed",
                               "HCR1Write--1: VirtualAllocCopy failed in shadow global!\r\n");
    switch (id) {
    case RegisterWindowId::Hcr0: return hcr0;
    case RegisterWindowId::Hcr0B00: return hcr0b00;
    case RegisterWindowId::Hcr1: return hcr1;
    }
    return hcr0;
}

// Only the first holder maps the page; later ones just raise the count. A failed mapping leaves
// the count at 0, so the next call tries again, and a caller that got 0 must not call Release.
int RegisterWindow::Acquire() {
    if (count_ == 0 && !reg_) {
        // The mapping reaches the window's own word: the page base is mapped
        // and the register lies offset_ bytes into it.
        void* page = VirtualAllocCopy(offset_ + 4, mapName_, kFpgaPage);
        if (!page) {
            OutputDebugStringA(failText_);
            return 0;
        }
        page_ = page;
        reg_ = reinterpret_cast<volatile DWORD*>(static_cast<std::uint8_t*>(page) + offset_);
    }
    ++count_;
    return 1;
}

// The last holder unmaps the page, and a call with the count at 0 is ignored.
void RegisterWindow::Release() {
    if (count_ == 0) return;
    if (--count_ > 0) return;
    if (page_) VirtualFree(page_, 0, MEM_RELEASE);
    page_ = nullptr;
    reg_ = nullptr;
}

// Returns 0 without touching the hardware when the window is not mapped. A bit in both arguments
// ends up set: 0x30 with setBits 0x01 and clearMask 0x10 becomes 0x21.
int RegisterWindow::Write(DWORD setBits, DWORD clearMask) {
    if (!reg_) return 0;
    // Interrupts stay off between read and write, so that an interrupt handler cannot change the
    // register in between and have its change lost.
    tvr::plat::InterruptsOff off;
    WRITE_REGISTER_ULONG(reg_, (READ_REGISTER_ULONG(reg_) & ~clearMask) | setBits);
    return 1;
}

// An unmapped window also reads as 0, so 0 alone does not prove that the register is clear.
DWORD RegisterWindow::Read() const { return reg_ ? READ_REGISTER_ULONG(reg_) : 0; }

Hcr0B00Bit31Switch::Hcr0B00Bit31Switch() { RegisterWindow::Of(RegisterWindowId::Hcr0B00).Acquire(); }

Hcr0B00Bit31Switch::~Hcr0B00Bit31Switch() {
    // Must come before Release, which may unmap the register that Off writes to.
    Off();
    RegisterWindow::Of(RegisterWindowId::Hcr0B00).Release();
}

void Hcr0B00Bit31Switch::On() {
    if (state_ != 0) return;
    // On clears bit 31 and Off sets it. state_ keeps a repeated call from writing again.
    RegisterWindow::Of(RegisterWindowId::Hcr0B00).Write(0, 0x80000000);
    state_ = 1;
}

void Hcr0B00Bit31Switch::Off() {
    if (state_ != 1) return;
    RegisterWindow::Of(RegisterWindowId::Hcr0B00).Write(0x80000000, 0);
    state_ = 0;
}

// A flag of 1 clears bit 4 and any other value sets it. The result is 0 when nobody holds the Hcr0
// window.
int LaserHcr0Bit4Control(int flag) {
    RegisterWindow& w = RegisterWindow::Of(RegisterWindowId::Hcr0);
    return flag == 1 ? w.Write(0, 0x10) : w.Write(0x10, 0);
}

int LaserHcr1Write(DWORD setBits, DWORD clearMask) {
    return RegisterWindow::Of(RegisterWindowId::Hcr1).Write(setBits, clearMask);
}

int GetInternalDeviceType(std::uint32_t* type) {
    CRegistry key;
    // Errors must come back as return codes, because the checks below turn them into 0 and leave
    // *type untouched.
    key.SetThrowMode(false);
    if (!type || key.Create(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\ADCDevices") != 0) return 0;
    DWORD value = 0;
    if (key.QueryValue(u"InternalDeviceType", &value) != 0) return 0;
    *type = value;
    return 1;
}

}  // namespace tvr::drv
