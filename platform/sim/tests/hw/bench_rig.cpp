/*
 * Drives the capture hardware directly from a test, through mapped FPGA and DMA registers, two
 * interrupt events and physically addressed buffers. The rig must be opened first; each capture
 * then writes a descriptor chain, starts the DMA before the FPGA, and acknowledges interrupts
 * until the transfer ends or time runs out. All captures share one frame buffer, one chain and the
 * same two events, so they must run one at a time. Closing stops the hardware before its memory is
 * released.
 */
#include "bench_rig.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"

#include <cstring>

namespace hwtest {
namespace {

// The kernel addresses are what the CPU maps; descriptors need the physical one, as the DMA does
// not go through the CPU's page tables.
constexpr ULONG kFpgaKernel = 0xBF800000, kDmaKernel = 0x86200000;
constexpr ULONG kFpgaPhys = 0x14000000;
// An 8-byte head plus 480 rows of up to 672 bytes, 322,568 in all.
constexpr DWORD kFrameBytes = 8 + 480 * 672;

// The 0xFFF mask aligns the block to a 4 KB page. The CPU uses virt and the DMA phys; virt is null
// on failure, which open checks.
Memory alloc(DWORD size) {
    Memory m;
    m.size = size;
    m.virt = static_cast<std::uint8_t*>(AllocPhysMem(size, PAGE_READWRITE, 0xFFF, 0, &m.phys));
    return m;
}

// Descriptor i occupies bytes 16*i to 16*i+15 of the chain. The chain has room for 482, so i must
// stay below that.
void putDescriptor(Memory& chain, int i, ULONG next, ULONG source, ULONG target, DWORD command) {
    const DWORD d[4] = {next, source, target, command};
    std::memcpy(chain.virt + 16 * i, d, 16);
}

}  // namespace

Rig::~Rig() { close(); }

// Reserves an address range and maps the registers into it uncached, so each access reaches the
// device. Returns null on failure, with the reservation already released.
volatile DWORD* Rig::map(ULONG kernel, DWORD size) {
    void* res = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (res == nullptr) return nullptr;
    if (!VirtualCopy(res, reinterpret_cast<void*>(static_cast<std::uintptr_t>(kernel)), size,
                     PAGE_READWRITE | PAGE_NOCACHE)) {
        VirtualFree(res, 0, MEM_RELEASE);
        return nullptr;
    }
    (kernel == kFpgaKernel ? fpgaRes_ : dmaRes_) = res;
    return static_cast<volatile DWORD*>(res);
}

// On false, whatever was acquired stays in the members for close or the destructor to release.
bool Rig::open() {
    fpga_ = map(kFpgaKernel, 3072);
    dma_ = map(kDmaKernel, 4096);
    frame_ = alloc(kFrameBytes);
    chain_ = alloc(16 * 482);
    if (!fpga_ || !dma_ || !frame_.virt || !chain_.virt) return false;
    dmaEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    fpgaEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!InterruptInitialize(27, dmaEvent_, nullptr, 0) || !InterruptInitialize(28, fpgaEvent_, nullptr, 0))
        return false;
    setDma(0x100, 0x82);
    setDma(0x08, 0x05);      // stopped, old status cleared
    setFpga(0x000, 0x10);    // scan power off, engine idle
    setFpga(0x600, 0xF000);  // no interrupt status left over
    return true;
}

void Rig::close() {
    // The scan and the DMA are stopped first, as a running transfer would write into memory freed
    // below.
    if (fpga_ != nullptr) setFpga(0x000, 0x10);
    if (dma_ != nullptr) setDma(0x08, 0);
    if (dmaEvent_ != nullptr) {
        InterruptDisable(27);
        CloseHandle(dmaEvent_);
    }
    if (fpgaEvent_ != nullptr) {
        InterruptDisable(28);
        CloseHandle(fpgaEvent_);
    }
    // Clearing the members makes a second close, such as the destructor's, do nothing.
    dmaEvent_ = fpgaEvent_ = nullptr;
    if (frame_.virt) FreePhysMem(frame_.virt);
    if (chain_.virt) FreePhysMem(chain_.virt);
    frame_ = chain_ = Memory{};
    if (fpgaRes_) VirtualFree(fpgaRes_, 0, MEM_RELEASE);
    if (dmaRes_) VirtualFree(dmaRes_, 0, MEM_RELEASE);
    fpgaRes_ = dmaRes_ = nullptr;
    fpga_ = dma_ = nullptr;
}

// Offsets are in bytes while the pointer counts DWORDs, so 0x600 becomes index 0x180.
DWORD Rig::fpga(DWORD offset) { return READ_REGISTER_ULONG(fpga_ + offset / 4); }
void Rig::setFpga(DWORD offset, DWORD value) { WRITE_REGISTER_ULONG(fpga_ + offset / 4, value); }
DWORD Rig::dma(DWORD offset) { return READ_REGISTER_ULONG(dma_ + offset / 4); }
void Rig::setDma(DWORD offset, DWORD value) { WRITE_REGISTER_ULONG(dma_ + offset / 4, value); }

// Captures one frame of rows times rowBytes behind an 8-byte head. The product must fit the
// 322,560 bytes after the head. A nonzero badTarget replaces the first row's destination, to
// exercise a faulty transfer.
CaptureResult Rig::capture(int rows, DWORD rowBytes, ULONG badTarget, DWORD timeoutMs) {
    CaptureResult r;
    // The fill makes bytes the DMA never wrote recognisable in the result.
    std::memset(frame_.virt, 0xEE, frame_.size);
    putDescriptor(chain_, 0, chain_.phys + 16, kFpgaPhys + 0x700, frame_.phys, 0x60010000 | 8);
    for (int i = 1; i <= rows; ++i) {
        const bool last = i == rows;
        // Rows follow the head without gaps: with 640-byte rows, row 3 starts at 8 + 1280 = 1288.
        const ULONG target = (i == 1 && badTarget != 0) ? badTarget : frame_.phys + 8 + rowBytes * (i - 1);
        putDescriptor(chain_, i, last ? 1 : chain_.phys + 16 * (i + 1), kFpgaPhys + 0x300, target,
                      0x60030000 | (last ? 0x00200000 : 0) | rowBytes);
    }
    // Pushes the descriptors out of the CPU cache, since the DMA reads them from memory.
    CacheSync(1);
    setDma(0x220, chain_.phys);
    setDma(0x08, 0x80000000);
    {
        // Interrupts stay off so that nothing changes the register between its read and its write.
        tvr::plat::InterruptsOff off;
        setFpga(0x000, (fpga(0x000) & ~0x10u) | 0x20 | 0x80);  // power on, scan enable, capture
    }
    if (kick) kick();
    const DWORD start = GetTickCount();
    while (!r.endInterrupt && GetTickCount() - start < timeoutMs) {
        const HANDLE events[2] = {fpgaEvent_, dmaEvent_};
        const DWORD w = WaitForMultipleObjects(2, events, FALSE, 100);
        if (w == WAIT_OBJECT_0) {
            const DWORD s = fpga(0x600);
            if (s & 0x1000) {
                if (!r.vsync) r.vsyncStatus = s;
                r.vsync = true;
                setFpga(0x600, 0x1000);
            } else if (s & 0x4000) {
                setFpga(0x600, 0x4000);
            } else if (s & 0x2000) {
                setFpga(0x600, 0x2000);
            }
            InterruptDone(28);
        } else if (w == WAIT_OBJECT_0 + 1) {
            r.dmaStatus = dma(0x08);
            setDma(0x08, r.dmaStatus);
            InterruptDone(27);
            // Either bit ends the wait, but only 0x04 counts as the end interrupt below; 0x01
            // alone leaves it false.
            if (r.dmaStatus & 0x05) break;
        }
    }
    if (!r.endInterrupt) r.endInterrupt = (r.dmaStatus & 0x04) != 0;
    setFpga(0x000, 0x10);
    // Copied after a timeout too, so missing rows still hold 0xEE.
    r.bytes.assign(frame_.virt, frame_.virt + 8 + static_cast<std::size_t>(rowBytes) * rows);
    return r;
}

// Captures a frame, then restarts the DMA while the scan keeps running. Returns register 0x700
// shifted right by 8 at each of the two ends; 0 means that end was not seen.
std::pair<DWORD, DWORD> Rig::captureAndRearm(int rows, DWORD timeoutMs) {
    std::pair<DWORD, DWORD> frames{0, 0};
    putDescriptor(chain_, 0, chain_.phys + 16, kFpgaPhys + 0x700, frame_.phys, 0x60010000 | 8);
    for (int i = 1; i <= rows; ++i)
        putDescriptor(chain_, i, i == rows ? 1 : chain_.phys + 16 * (i + 1), kFpgaPhys + 0x300,
                      frame_.phys + 8 + 640 * (i - 1), 0x60030000 | (i == rows ? 0x00200000 : 0) | 640);
    const int next = rows + 1;
    // A separate one-row chain placed after the frame's descriptors and prepared beforehand, so
    // the rearm only has to load its address.
    putDescriptor(chain_, next, 1, kFpgaPhys + 0x300, frame_.phys + 8 + 640 * rows, 0x60230000 | 640);
    CacheSync(1);
    setDma(0x220, chain_.phys);
    setDma(0x08, 0x80000000);
    {
        tvr::plat::InterruptsOff off;
        setFpga(0x000, (fpga(0x000) & ~0x10u) | 0x20 | 0x80);
    }
    if (kick) kick();
    const DWORD start = GetTickCount();
    while (frames.second == 0 && GetTickCount() - start < timeoutMs) {
        const HANDLE events[2] = {fpgaEvent_, dmaEvent_};
        const DWORD w = WaitForMultipleObjects(2, events, FALSE, 100);
        if (w == WAIT_OBJECT_0) {
            setFpga(0x600, fpga(0x600) & 0xF000);
            InterruptDone(28);
        } else if (w == WAIT_OBJECT_0 + 1) {
            const DWORD status = dma(0x08);
            setDma(0x08, status);
            if (status & 0x04) {
                if (frames.first == 0) {
                    frames.first = fpga(0x700) >> 8;
                    setDma(0x220, chain_.phys + 16 * next);
                    setDma(0x08, 0x80000000);
                    if (kick) kick();
                } else {
                    frames.second = fpga(0x700) >> 8;
                }
            }
            InterruptDone(27);
        }
    }
    setFpga(0x000, 0x10);
    return frames;
}

// Scans with the DMA stopped and returns the FPGA status at its first interrupt, or 0 on timeout.
DWORD Rig::captureWithoutDma(DWORD timeoutMs) {
    setDma(0x08, 0);
    setFpga(0x000, 0x20 | 0x80);
    if (kick) kick();
    DWORD status = 0;
    if (WaitForSingleObject(fpgaEvent_, timeoutMs) == WAIT_OBJECT_0) status = fpga(0x600);
    setFpga(0x000, 0x10);
    setFpga(0x600, 0xF000);
    InterruptDone(28);
    return status;
}

// Collects 8128 bytes through two 4064-byte descriptors and returns them as 4064 samples, zero
// where no data arrived. lastStatus must not be null, and stays untouched if no interrupt comes.
std::vector<std::uint16_t> Rig::laserLines(int lines, DWORD* lastStatus, DWORD timeoutMs) {
    std::memset(frame_.virt, 0, 8128);
    putDescriptor(chain_, 0, chain_.phys + 16, kFpgaPhys + 0x300, frame_.phys, 0x6003CFE0);
    putDescriptor(chain_, 1, 1, kFpgaPhys + 0x300, frame_.phys + 4064, 0x6023CFE0);
    setDma(0x220, chain_.phys);
    setDma(0x08, 0x80000000);
    // Status left from sweeps after the last call's lines is not this
    // call's: acknowledged before the scan starts, as a driver does.
    setFpga(0x600, 0xF000);
    InterruptDone(28);
    setFpga(0x000, 0x20 | 0x80);  // scan on (ILLUM clear), data to the DMA
    if (kick) kick();
    int seen = 0;
    const DWORD start = GetTickCount();
    while (seen < lines && GetTickCount() - start < timeoutMs) {
        if (WaitForSingleObject(fpgaEvent_, 100) != WAIT_OBJECT_0) continue;
        // Every bit set is served, as a driver must: bits that become set
        // together raise one interrupt.
        const DWORD s = fpga(0x600);
        *lastStatus = s;
        if (s & 0xF000) setFpga(0x600, s & 0xF000);
        // Each of the two bits counts as a line, so a status of 0xA000 adds two and seen may pass
        // lines by one.
        if (s & 0x2000) ++seen;
        if (s & 0x8000) ++seen;
        InterruptDone(28);
    }
    setFpga(0x000, 0x40);
    setDma(0x08, 0);
    std::vector<std::uint16_t> out(4064);
    std::memcpy(out.data(), frame_.virt, 8128);
    return out;
}

}  // namespace hwtest
