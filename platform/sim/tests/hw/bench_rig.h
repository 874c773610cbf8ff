// A driver's-eye rig over the simulated hardware, used by the hardware
// tests in-process and by the test driver inside the device host: it maps
// the register windows, allocates memory, binds the interrupts and runs a
// capture the way the scanner drivers do, through the driver services only.
#pragma once

#include "tvr/platform/ddk.h"
#include "tvr/platform/types.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace hwtest {

struct Memory {
    std::uint8_t* virt = nullptr;
    ULONG phys = 0;
    DWORD size = 0;
};

struct CaptureResult {
    bool vsync = false;       // interrupt 28 with VSync
    DWORD vsyncStatus = 0;    // the status read on it
    bool endInterrupt = false;  // interrupt 27 with the end bit
    DWORD dmaStatus = 0;      // read on interrupt 27 (or at the time-out)
    std::vector<std::uint8_t> bytes;  // header then rows, as DMA wrote them
};

class Rig {
public:
    Rig() = default;
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool open();  // windows, memory, interrupts 27 and 28
    void close();

    DWORD fpga(DWORD offset);
    void setFpga(DWORD offset, DWORD value);
    DWORD dma(DWORD offset);
    void setDma(DWORD offset, DWORD value);

    // Frame capture: a chain of the header descriptor and `rows` row
    // descriptors of rowBytes each, the end interrupt on the last; a
    // target of `badTarget` (when nonzero) for the first row.
    CaptureResult capture(int rows, DWORD rowBytes, ULONG badTarget = 0, DWORD timeoutMs = 3000);
    // capture() of `rows` rows whose end interrupt arms a one-row chain at
    // its row descriptor, as a driver does that takes the next frame while
    // its header already went by; the frame numbers (frame-header register)
    // read at the two end interrupts, 0 for one that did not come.
    std::pair<DWORD, DWORD> captureAndRearm(int rows, DWORD timeoutMs = 3000);
    // CAPTURE set with no DMA running: the interrupt status on the next
    // FPGA interrupt (0 at the time-out).
    DWORD captureWithoutDma(DWORD timeoutMs = 3000);
    // Laser: arms two 4064-byte stream descriptors, turns the scan on and
    // collects `lines` DMA-FIFO (or count-overflow) interrupts; the lines
    // come at the simulated engine's pace, which a loaded machine slows.
    std::vector<std::uint16_t> laserLines(int lines, DWORD* lastStatus, DWORD timeoutMs = 10000);

    // Called once a capture is armed (a step in the step pace).
    std::function<void()> kick;

    HANDLE dmaEvent() const { return dmaEvent_; }
    HANDLE fpgaEvent() const { return fpgaEvent_; }

private:
    volatile DWORD* map(ULONG kernel, DWORD size);

    void* fpgaRes_ = nullptr;
    void* dmaRes_ = nullptr;
    volatile DWORD* fpga_ = nullptr;
    volatile DWORD* dma_ = nullptr;
    Memory frame_, chain_;
    HANDLE dmaEvent_ = nullptr, fpgaEvent_ = nullptr;
};

}  // namespace hwtest
