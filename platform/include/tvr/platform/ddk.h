// Kernel services of device drivers: register windows over the kernel's
// static mappings, physically contiguous memory, system interrupts bound to
// events, cache maintenance and the power-on event. The simulated device
// implements them inside the device host (library tvrsimhw).
//
// Drivers never dereference a mapped register: they read and write it
// through READ_REGISTER_ULONG and WRITE_REGISTER_ULONG. A read-modify-write
// that must not be interleaved with interrupt handlers runs under an
// InterruptsOff guard.
#pragma once

#include "tvr/platform/types.h"

inline constexpr DWORD MEM_COMMIT = 0x1000;
inline constexpr DWORD MEM_RESERVE = 0x2000;
inline constexpr DWORD MEM_DECOMMIT = 0x4000;
inline constexpr DWORD MEM_RELEASE = 0x8000;

inline constexpr DWORD PAGE_NOACCESS = 0x01;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
inline constexpr DWORD PAGE_NOCACHE = 0x200;
inline constexpr DWORD PAGE_PHYSICAL = 0x400;

inline constexpr DWORD CACHE_SYNC_DISCARD = 0x001;
inline constexpr DWORD CACHE_SYNC_WRITEBACK = 0x004;

// Reserves `size` bytes of address space (MEM_RESERVE); null on failure.
void* VirtualAlloc(void* address, DWORD size, DWORD type, DWORD protect);
// Maps `size` bytes at `source` onto a reservation: a kernel address of a
// register block, or with PAGE_PHYSICAL a physical address / 256 of memory
// from AllocPhysMem. FALSE with ERROR_INVALID_PARAMETER for anything else.
BOOL VirtualCopy(void* dest, void* source, DWORD size, DWORD protect);
// Releases a reservation (MEM_RELEASE, size 0) with its mappings.
BOOL VirtualFree(void* address, DWORD size, DWORD type);

// Physically contiguous memory aligned to alignMask + 1 (a power of two up
// to 64 KiB); the physical address goes to *physical. Null on failure.
void* AllocPhysMem(DWORD size, DWORD protect, DWORD alignMask, DWORD flags, ULONG* physical);
BOOL FreePhysMem(void* address);

// Binds a system interrupt to an auto-reset event: the event is set when
// the interrupt is raised; the interrupt then stays masked until
// InterruptDone, and one raised meanwhile is delivered then.
BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, void* data, DWORD size);
void InterruptDone(DWORD sysIntr);
void InterruptDisable(DWORD sysIntr);

void CacheSync(int flags);

// The event is set once the device has come back from the next suspend.
BOOL CeSetPowerOnEvent(HANDLE event);

// 32-bit register accessors: each access reaches the hardware at once.
DWORD READ_REGISTER_ULONG(volatile DWORD* reg);
void WRITE_REGISTER_ULONG(volatile DWORD* reg, DWORD value);

namespace tvr::plat {

// The processor's interrupts are off while a guard lives (nesting allowed):
// no interrupt is raised and no hardware register changes under it except
// through the holder's own accesses.
class InterruptsOff {
public:
    InterruptsOff();
    ~InterruptsOff();
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;
};

}  // namespace tvr::plat
