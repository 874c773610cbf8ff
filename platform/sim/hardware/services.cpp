// The driver services of the simulated device: reservations and register
// windows, physical memory, the register accessor, interrupts, cache and
// power-on event.
#include "machine.h"

#include "tvr/platform/ddk.h"
#include "tvr/platform/errors.h"
#include "tvr/sim/device_state.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace tvr::sim::hw {
namespace {

constexpr DWORD kPage = 4096;

// A span mapped by VirtualCopy. Memory windows are real mappings, while register windows only
// translate an address to `phys` for the register accessors.
struct Window {
    std::uintptr_t base = 0;
    DWORD size = 0;
    ULONG phys = 0;
    bool registers = false;
};

// Keyed by its start address in g_reservations; `size` is already rounded up to whole pages.
struct Reservation {
    DWORD size = 0;
    std::vector<Window> windows;
};

// Under the hardware lock.
std::map<std::uintptr_t, Reservation> g_reservations;
std::map<ULONG, PhysBlock> g_phys;                   // by physical address
std::map<std::uintptr_t, ULONG> g_physByVirt;        // AllocPhysMem results
// Only moves up, so the address of a freed block is not handed out again.
ULONG g_nextPhys = 0xA0000000;
// Counts register windows over all reservations. Its steps from 0 to 1 and back to 0 decide when
// windowsInUse is called.
std::size_t g_registerWindows = 0;

// Ties a range of kernel addresses to its physical registers. Two entries may share one physical
// block, as the two interrupt-controller ranges do.
struct KernelBlock {
    ULONG kernel, phys, size;
};
constexpr KernelBlock kBlocks[] = {
    {kFpgaKernel, kFpgaPhys, 0x1000},
    {kDmaKernel, kDmaPhys, 0x1000},
    {kGpioKernel, kGpioPhys, 0x1000},
    {kIcKernel, kIcPhys, 0x1000},
    {kIcKernel2, kIcPhys, 0x1000},
};

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The register window holding `p`, null when none does.
const Window* windowAt(std::uintptr_t p) {
    // Stepping back from upper_bound gives the last reservation starting at or below `p`. Its end
    // needs no check here, because the window test requires all four bytes to fit: in a
    // 0x1000-byte window the last valid offset is 0xFFC.
    auto it = g_reservations.upper_bound(p);
    if (it == g_reservations.begin()) return nullptr;
    --it;
    for (const Window& w : it->second.windows)
        if (w.registers && p >= w.base && p + 4 <= w.base + w.size) return &w;
    return nullptr;
}

std::string hex(std::uintptr_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%lx", static_cast<unsigned long>(v));
    return b;
}

}  // namespace

// Built on first call, so it is ready however early it is used. It must be recursive: VirtualFree,
// for one, calls FreePhysMem while holding it.
std::recursive_mutex& hardwareLock() {
    static std::recursive_mutex m;
    return m;
}

// Checks against the size asked for, not the page-rounded length: in a 0x1800-byte block, 0x200
// bytes at offset 0x1700 give null. The pointer is good only until FreePhysMem.
std::uint8_t* physToVirt(ULONG phys, DWORD size) {
    const PhysBlock* b = physBlockAt(phys);
    if (b == nullptr) return nullptr;
    const std::uint64_t off = phys - b->phys;
    if (off + size > b->size) return nullptr;
    return b->virt + off;
}

// After the step back `phys` is not below the block's start, so the unsigned difference is the
// offset into it.
const PhysBlock* physBlockAt(ULONG phys) {
    auto it = g_phys.upper_bound(phys);
    if (it == g_phys.begin()) return nullptr;
    --it;
    return phys - it->second.phys < it->second.size ? &it->second : nullptr;
}

}  // namespace tvr::sim::hw

using namespace tvr::sim::hw;

// Reserves address space only. The pages are PROT_NONE, so touching them faults until VirtualCopy
// maps memory there.
void* VirtualAlloc(void* address, DWORD size, DWORD type, DWORD) {
    if (address != nullptr || size == 0 || (type & MEM_RESERVE) == 0 || size > 0x10000000u) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // 5000 bytes become 8192. The size limit above keeps this sum from overflowing.
    const DWORD rounded = (size + kPage - 1) / kPage * kPage;
    void* p = ::mmap(nullptr, rounded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard lock(hardwareLock());
    g_reservations[reinterpret_cast<std::uintptr_t>(p)] = Reservation{rounded, {}};
    return p;
}

namespace {

// Maps either an allocated physical block or a register block into a reservation. It reports
// through *first that register windows went from none to one, since windowsInUse must not be
// called under the lock held here.
BOOL mapWindow(void* dest, void* source, DWORD size, DWORD protect, bool* first) {
    std::lock_guard lock(hardwareLock());
    const auto d = reinterpret_cast<std::uintptr_t>(dest);
    auto it = g_reservations.upper_bound(d);
    if (it == g_reservations.begin() || size == 0) return fail(ERROR_INVALID_PARAMETER);
    --it;
    Reservation& r = it->second;
    if (d % kPage != 0 || d + size > it->first + r.size) return fail(ERROR_INVALID_PARAMETER);
    const auto src = reinterpret_cast<std::uintptr_t>(source);
    if (protect & PAGE_PHYSICAL) {
        // With PAGE_PHYSICAL the source is the physical address divided by 256: 0xA00000 stands
        // for 0xA0000000. The 64-bit product lets the test below catch addresses beyond 32 bits.
        const std::uint64_t phys = static_cast<std::uint64_t>(src) * 256;
        // Only the exact start of a block matches, so a mapping can't begin in its middle.
        auto b = g_phys.find(static_cast<ULONG>(phys));
        if (phys > 0xFFFFFFFFu || b == g_phys.end() || size > b->second.size) {
            trace("map refused: physical " + hex(phys) + " is no allocated block");
            return fail(ERROR_INVALID_PARAMETER);
        }
        if (machine().takeFault("map")) return fail(ERROR_NOT_ENOUGH_MEMORY);
        const DWORD len = (size + kPage - 1) / kPage * kPage;
        // MAP_FIXED replaces the reserved pages with the block's own file, so this address and the
        // one from AllocPhysMem show the same bytes.
        if (::mmap(dest, std::min(len, (b->second.size + kPage - 1) / kPage * kPage), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_FIXED, b->second.fd, 0) == MAP_FAILED)
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        r.windows.push_back(Window{d, size, b->second.phys, false});
        return TRUE;
    }
    for (const KernelBlock& k : kBlocks) {
        if (src >= k.kernel && src - k.kernel < k.size && src % kPage == 0) {
            if (size > k.size - (src - k.kernel)) return fail(ERROR_INVALID_PARAMETER);
            if (machine().takeFault("map")) {
                trace("map of " + hex(src) + " failed (fault)");
                return fail(ERROR_NOT_ENOUGH_MEMORY);
            }
            // Nothing is mapped for registers: the pages stay inaccessible, and
            // READ_REGISTER_ULONG and WRITE_REGISTER_ULONG find this entry through windowAt.
            r.windows.push_back(Window{d, size, static_cast<ULONG>(k.phys + (src - k.kernel)), true});
            *first = g_registerWindows++ == 0;
            trace("map " + hex(src) + " size " + hex(size));
            return TRUE;
        }
    }
    trace("map refused: " + hex(src) + " is no register block");
    return fail(ERROR_INVALID_PARAMETER);
}

}  // namespace

BOOL VirtualCopy(void* dest, void* source, DWORD size, DWORD protect) {
    bool first = false;
    const BOOL ok = mapWindow(dest, source, size, protect, &first);
    // mapWindow has released the lock by now, as windowsInUse requires.
    if (first) machine().windowsInUse(true);
    return ok;
}

// Releases a whole reservation with its windows; `address` must be the exact start that
// VirtualAlloc returned, or that of an AllocPhysMem block.
BOOL VirtualFree(void* address, DWORD, DWORD type) {
    std::unique_lock lock(hardwareLock());
    auto it = g_reservations.find(reinterpret_cast<std::uintptr_t>(address));
    if (it == g_reservations.end() || (type & MEM_RELEASE) == 0) {
        // AllocPhysMem memory freed with VirtualFree of its page.
        auto p = g_physByVirt.find(reinterpret_cast<std::uintptr_t>(address));
        if (p != g_physByVirt.end() && (type & MEM_RELEASE)) return FreePhysMem(address);
        return fail(ERROR_INVALID_PARAMETER);
    }
    ::munmap(address, it->second.size);
    std::size_t released = 0;
    // Counted before the erase, which destroys the window list.
    for (const Window& w : it->second.windows) released += w.registers ? 1 : 0;
    g_reservations.erase(it);
    g_registerWindows -= released;
    // Without the test on `released`, freeing a reservation that held no register windows would
    // report a change whenever the count is already zero.
    const bool last = released > 0 && g_registerWindows == 0;
    lock.unlock();
    if (last) machine().windowsInUse(false);
    return TRUE;
}

void* AllocPhysMem(DWORD size, DWORD, DWORD alignMask, DWORD, ULONG* physical) {
    if (size == 0 || size > 0x4000000u || physical == nullptr || alignMask > 0xFFFF ||
        ((alignMask + 1) & alignMask) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(hardwareLock());
    if (machine().takeFault("alloc")) {
        trace("AllocPhysMem " + hex(size) + " failed (fault)");
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const DWORD len = (size + kPage - 1) / kPage * kPage;
    // Backing the block with a memory file lets mapWindow map it again elsewhere, so the
    // descriptor stays open until FreePhysMem.
    const int fd = ::memfd_create("tvrphys", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, len) != 0) {
        if (fd >= 0) ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Blocks are page aligned and a guard page apart, so a transfer that
    // runs past one never lands in the next.
    const ULONG phys = g_nextPhys;
    // A 5000-byte block at 0xA0000000 takes two pages, and the guard page puts the next block at
    // 0xA0003000.
    g_nextPhys += len + kPage;
    g_phys[phys] = PhysBlock{phys, size, static_cast<std::uint8_t*>(p), fd};
    g_physByVirt[reinterpret_cast<std::uintptr_t>(p)] = phys;
    *physical = phys;
    trace("AllocPhysMem " + hex(size) + " at physical " + hex(phys));
    return p;
}

BOOL FreePhysMem(void* address) {
    std::lock_guard lock(hardwareLock());
    auto it = g_physByVirt.find(reinterpret_cast<std::uintptr_t>(address));
    if (it == g_physByVirt.end()) return fail(ERROR_INVALID_PARAMETER);
    // `b` refers into g_phys, so the unmap and close must come before the erase. Views made by
    // VirtualCopy are mappings of their own and last until VirtualFree.
    PhysBlock& b = g_phys[it->second];
    ::munmap(b.virt, (b.size + kPage - 1) / kPage * kPage);
    ::close(b.fd);
    g_phys.erase(it->second);
    g_physByVirt.erase(it);
    return TRUE;
}

// The pointer is never dereferenced; it only serves to look up the window. An unmapped or
// misaligned address is traced and reads as 0.
DWORD READ_REGISTER_ULONG(volatile DWORD* reg) {
    std::lock_guard lock(hardwareLock());
    const auto p = reinterpret_cast<std::uintptr_t>(reg);
    const Window* w = windowAt(p);
    if (w == nullptr || p % 4 != 0) {
        trace("read of unmapped address " + hex(p));
        return 0;
    }
    return machine().read(static_cast<ULONG>(w->phys + (p - w->base)));
}

void WRITE_REGISTER_ULONG(volatile DWORD* reg, DWORD value) {
    std::lock_guard lock(hardwareLock());
    const auto p = reinterpret_cast<std::uintptr_t>(reg);
    const Window* w = windowAt(p);
    if (w == nullptr || p % 4 != 0) {
        trace("write " + hex(value) + " to unmapped address " + hex(p));
        return;
    }
    // The offset into the window carries over to the physical side: base + 0x10 writes to phys +
    // 0x10.
    machine().write(static_cast<ULONG>(w->phys + (p - w->base)), value);
}

BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, void*, DWORD) {
    if (event == nullptr) return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(hardwareLock());
    return machine().bindInterrupt(sysIntr, event) ? TRUE : fail(ERROR_INVALID_PARAMETER);
}

void InterruptDone(DWORD sysIntr) {
    std::lock_guard lock(hardwareLock());
    machine().interruptDone(sysIntr);
}

void InterruptDisable(DWORD sysIntr) {
    std::lock_guard lock(hardwareLock());
    machine().unbindInterrupt(sysIntr);
}

// Blocks are ordinary shared memory here, so there is nothing to flush; the fence only orders this
// thread's accesses against other threads. The argument is ignored.
void CacheSync(int) { std::atomic_thread_fence(std::memory_order_seq_cst); }

BOOL CeSetPowerOnEvent(HANDLE event) {
    std::lock_guard lock(hardwareLock());
    machine().setPowerOnEvent(event);
    return TRUE;
}

namespace tvr::plat {

// While the object lives, other threads wait at the hardware lock, but its own thread can still
// use registers because the lock is recursive. It must be destroyed on the thread that created it.
InterruptsOff::InterruptsOff() { hardwareLock().lock(); }
InterruptsOff::~InterruptsOff() { hardwareLock().unlock(); }

}  // namespace tvr::plat
