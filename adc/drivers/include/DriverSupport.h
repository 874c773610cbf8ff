// The drivers' support routines: the FPGA host-control register windows
// (reference counted, read-modify-write with interrupts off), mappings of
// register pages and physical memory, and the internal scan-engine type.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>

namespace tvr::drv {

// Maps `size` bytes at a kernel address (any alignment) and returns the
// address's mapped form; null after printing the failure.
void* VirtualAllocCopy(DWORD size, const char* name, DWORD address);

// Physically contiguous memory mapped for the imager driver; null after
// printing the failure.
void* ImagerAllocPhysMem(DWORD size, ULONG* physical);
// The laser driver's blocks: the allocation's own address, released by
// the page that holds it.
void* LaserAllocPhysMem(DWORD size, ULONG* physical);
void LaserFreePhysMem(void* address);

enum class RegisterWindowId { Hcr0, Hcr0B00, Hcr1 };

// One process-wide window per register.
class RegisterWindow {
public:
    static RegisterWindow& Of(RegisterWindowId id);

    // 1, or 0 when the page cannot be mapped.
    int Acquire();
    void Release();
    // register = (register & ~clearMask) | setBits with interrupts off;
    // 0 when the window is not mapped.
    int Write(DWORD setBits, DWORD clearMask);
    // The register's value (0 when not mapped).
    DWORD Read() const;
    bool Mapped() const { return reg_ != nullptr; }
    std::uint32_t References() const { return count_; }

private:
    RegisterWindow(DWORD offset, const char* mapName, const char* failText)
        : offset_(offset), mapName_(mapName), failText_(failText) {}
    DWORD offset_;
    const char* mapName_;
    const char* failText_;
    void* page_ = nullptr;
    volatile DWORD* reg_ = nullptr;
    std::uint32_t count_ = 0;
};

// Bit 31 of HCR0B00 switched on (cleared) and off (set) again; holds the
// window while it lives.
class Hcr0B00Bit31Switch {
public:
    Hcr0B00Bit31Switch();
    ~Hcr0B00Bit31Switch();
    Hcr0B00Bit31Switch(const Hcr0B00Bit31Switch&) = delete;
    Hcr0B00Bit31Switch& operator=(const Hcr0B00Bit31Switch&) = delete;
    void On();
    void Off();

private:
    std::uint32_t state_ = 0;
};

// Laser engine control: flag 1 clears HCR0 bit 4, flag 0 sets it.
int LaserHcr0Bit4Control(int flag);
int LaserHcr1Write(DWORD setBits, DWORD clearMask);

// InternalDeviceType under Software\Travenor\ADCDevices: 1 with the value.
int GetInternalDeviceType(std::uint32_t* type);

}  // namespace tvr::drv
