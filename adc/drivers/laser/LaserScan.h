// The laser's scan context: the two DMA scan buffers and their descriptor
// pairs, the scan state machine on its own thread, the engine modes as a
// table, the queues of scan lines between the state machine and the decode
// thread, the trigger object and the decode container.
//
// Buffers are shared by the DMA, the state thread and the decode thread
// under a use count and a generation: a buffer is recycled only when no
// queued line points into it any more, and a line whose generation is no
// longer its buffer's is ignored when it comes back. Only the state thread
// changes buffer records (power-up takes the same lock).
#pragma once

#include "DecodeContainer.h"
#include "FifoQueue.h"
#include "FpgaRegisters.h"
#include "LaserTrigger.h"

#include "tvr/platform/thread.h"
#include "tvr/platform/types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tvr::laser {

class CLaserDecodeContainer;

enum ScanEvent : std::uint32_t {
    SCNEVT_START_READ = 0, SCNEVT_START_WAND_EMU = 1, SCNEVT_SOS_INT = 2, SCNEVT_STOP_READ = 3,
    SCNEVT_DMA_DESCR_INT = 4, SCNEVT_FIFO_OVERFLOW = 5, SCNEVT_BUFF_AVAILABLE = 6, SCNEVT_CNTS_AVAILABLE = 7,
    SCNEVT_SHUTDOWN_THREAD = 8, SCNEVT_DMAFF_INT = 9, SCNEVT_CNTR_OVERFLOW = 10,
};
inline constexpr std::uint32_t kScanEvents = 11;

enum ScanState : std::uint32_t {
    SCNSTATE_IDLE = 0, SCNSTATE_LASER_ON = 1, SCNSTATE_WAIT_FOR_NEXTSOS = 2, SCNSTATE_WAIT_FOR_BUFF_AVAILABLE = 3,
    SCNSTATE_FIFOOVERFLOW = 4, SCNSTATE_WAND_EM = 5, SCNSTATE_LR_SPOT_ON = 6,
};
inline constexpr std::uint32_t kScanStates = 7;

const char* ScanStateName(std::uint32_t state);
const char* ScanEventName(std::uint32_t event);

// One engine-control step: HCR1 and HCR0 bits to set and clear.
struct EngineStep {
    DWORD hcr1Set = 0, hcr1Clear = 0, hcr0Set = 0, hcr0Clear = 0;
    bool any = false;
};
struct EngineModeRow {
    std::uint32_t mode = 0;  // 0: every mode not listed
    EngineStep start;        // IDLE, START_READ
    std::uint32_t startState = SCNSTATE_LASER_ON;
    EngineStep enableSource1;
    EngineStep enableTethered;
    std::uint8_t optionByte = 0;  // DecodeOptions mode of the decoder
    bool invertPolarity = false;
    bool wand = false;  // the engine streams without a trigger
};
const EngineModeRow& EngineModeOf(std::uint32_t mode);

// Scan buffers: 4064 16-bit values each, filled by two chained descriptors.
inline constexpr DWORD kScanBufferBytes = 8128;
inline constexpr DWORD kScanBufferValues = kScanBufferBytes / 2;
inline constexpr DWORD kHalfBufferBytes = kScanBufferBytes / 2;
inline constexpr DWORD kScanMemoryBytes = 2 * kScanBufferBytes;  // 16256
inline constexpr DWORD kDescriptorMemoryBytes = 64;
inline constexpr DWORD kFirstCommand = 0x6003CFE0, kSecondCommand = 0x6023CFE0;
// Wand emulation finishes a buffer once this many bytes or fewer remain.
inline constexpr DWORD kWandRemainder = 2096;
inline constexpr std::uint16_t kLineEnd = 0xFFFF, kMarkerSpaceFirst = 0xFF05, kMarkerOther = 0xFFFA;
inline constexpr std::uint32_t kLineQueueSize = 10, kEventQueueSize = 200;

// DMA channel 2 of the processor (offsets in its window) and bits.
namespace dma {
inline constexpr DWORD kKernel = 0x86200000, kWindowBytes = 4096;
inline constexpr DWORD kStatus = 0x08, kRequestMap = 0x100, kDescriptor = 0x220;
inline constexpr DWORD kRun = 0x80000000, kBusError = 0x01, kEndInt = 0x04;
inline constexpr DWORD kRequestMapValue = 0x82, kStop = 1;
inline constexpr DWORD kSysIntrDma = 27, kSysIntrFpga = 28;
}  // namespace dma
// FPGA interrupt status bits of the laser.
inline constexpr DWORD kIntSos = 0x1000, kIntCountOverflow = 0x2000, kIntFifoOverflow = 0x4000, kIntDmaFifo = 0x8000;

struct ScanBuffer {
    std::uint32_t id = 0;
    std::uint16_t* data = nullptr;
    ULONG dataPhys = 0;
    std::uint8_t* descriptors = nullptr;
    ULONG descriptorsPhys = 0;
    std::uint32_t useCount = 0;
    std::int32_t segmentStart = -1;  // value index; -1 before the first segment
    std::uint32_t segmentLength = 0;  // bytes
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::uint32_t> triggerCount{0};
};

// What the decode thread receives for one line.
struct ScanLine {
    ScanBuffer* buffer = nullptr;
    const std::uint16_t* start = nullptr;
    std::uint32_t length = 0;  // bytes, terminator not counted
    std::uint32_t generation = 0;
    std::uint32_t spare = 0;  // the decode thread's polarity
    std::uint32_t line = 0;   // DMA-FIFO interrupt count
};
using LineQueue = drv::FifoQueue<ScanLine>;

// The width count of a line, and its polarity: the value after the line's
// terminator is a marker telling the first element's colour together with
// the count's parity. A line that ends at its buffer's end without its
// terminator (or whose marker would lie past it) counts as one without the
// 0xFF05 marker; nothing past the buffer is read.
std::uint8_t LinePolarity(const ScanLine& line);

// The engine registers besides the FPGA window, and the scan memory.
class LaserEngineIo {
public:
    virtual ~LaserEngineIo() = default;
    virtual void Hcr1(DWORD set, DWORD clear) = 0;
    virtual void Hcr0B00(DWORD set, DWORD clear) = 0;
    // HCR0B00 bit 31: cleared while the capture is active.
    virtual void CaptureActivity(bool on) = 0;
    virtual void* AllocPhys(DWORD size, ULONG* phys) = 0;
    virtual void FreePhys(void* block) = 0;
};

// The real registers through the driver support library; holds the HCR1
// and HCR0B00 windows while it lives.
std::unique_ptr<LaserEngineIo> MakeDriverEngineIo();

class CScanContext final : public LaserTriggerOwner {
public:
    explicit CScanContext(LaserEngineIo& io, drv::EngineFactory factory = drv::MakeEngine);
    ~CScanContext();
    CScanContext(const CScanContext&) = delete;
    CScanContext& operator=(const CScanContext&) = delete;

    // Maps nothing itself: the FPGA object and DMA window come mapped.
    // false when the scan memory cannot be had.
    bool Initialize(drv::FpgaRegisters* fpga, drv::RegisterIo* dma, const char16_t* driverKey);

    void Post(std::uint32_t event);
    std::uint32_t State() const { return state_; }
    // States in which the engine sweeps, so that a start of scan is sure
    // to follow: the state thread needs no wake-up of its own for the lines
    // handed back meanwhile.
    static bool Sweeping(std::uint32_t state) {
        return state == SCNSTATE_LASER_ON || state == SCNSTATE_WAIT_FOR_NEXTSOS || state == SCNSTATE_FIFOOVERFLOW ||
               state == SCNSTATE_WAND_EM;
    }
    // Orders a hand-back against a change of state: the decode thread calls
    // it between putting a line back and reading the state, the state
    // thread between leaving the sweeping states and taking the lines back.
    // Of the two, whichever comes second sees what the other did before.
    void OrderHandBack() { handBackOrder_.fetch_add(1); }

    void SetEngineMode(std::uint32_t mode);
    std::uint32_t EngineMode() const { return engineMode_; }
    void SetTriggerSource(std::uint32_t source) { triggerSource_ = source; }
    std::uint32_t TriggerSource() const { return triggerSource_; }
    void SetAimDotMs(std::uint32_t ms) { aimDotMs_ = ms; }
    std::uint32_t AimDotMs() const { return aimDotMs_; }
    bool WandEmulation() const { return wand_ != 0; }

    CLaserTrigger& Trigger() { return trigger_; }
    std::shared_ptr<CLaserDecodeContainer> Container();

    // The steps of the enable sequence between the FPGA set-up and the
    // interrupt threads, and of the disable sequence after them.
    void EnableSteps();
    void DisableSteps();
    void PowerUp();

    // Traced HCR0 write ("WriteReg000 ..."), the set bits through the mask.
    void Hcr0(DWORD set, DWORD clear);
    drv::FpgaRegisters* Fpga() { return fpga_; }

    LineQueue& LinesToDecode() { return toDecode_; }
    LineQueue& LinesBack() { return back_; }
    LineQueue& DecodedLines() { return decoded_; }
    void CountDmaFifo() { ++dmaFifoCount_; }
    std::uint32_t DmaFifoCount() const { return dmaFifoCount_; }
    std::uint32_t DroppedLines() const { return dropped_; }
    DWORD TriggerStartTick() const { return triggerStart_; }

    // Inspection (tests, diagnostics).
    ScanBuffer& Buffer(int i) { return buffers_[i]; }
    const ScanBuffer* Current() const { return current_; }
    std::uint32_t FreeBuffers() const { return free_.Count(); }
    std::uint32_t StartOfScanCount() const { return sosCount_; }
    // Every event posted so far has been handled.
    bool Settled() const { return handled_ == posted_; }

    // LaserTriggerOwner.
    void TriggerHcr0(DWORD set, DWORD clear) override { Hcr0(set, clear); }
    void TriggerDecode(bool on) override;
    void TriggerStartRead() override { Post(SCNEVT_START_READ); }
    void TriggerStopRead() override { Post(SCNEVT_STOP_READ); }
    void TriggerAimDot(bool released) override;
    std::uint32_t TriggerEngineMode() override { return engineMode_; }

private:
    using Handler = void (CScanContext::*)(std::uint32_t event);
    static DWORD ThreadMain(void* self);
    void Run();
    void Handle(std::uint32_t event);
    void OnIdle(std::uint32_t event);
    void OnLaserOn(std::uint32_t event);
    void OnWaitForNextSos(std::uint32_t event);
    void OnWaitForBuffer(std::uint32_t event);
    void OnFifoOverflow(std::uint32_t event);
    void OnWand(std::uint32_t event);

    std::uint32_t BufferIndex(const ScanBuffer& b) const;
    void Step(const EngineStep& s);
    void Reg200(DWORD set, DWORD clear);
    void Recycle(ScanBuffer& b);
    void RecycleQuietly(ScanBuffer& b);
    bool TakeBuffer();
    void ArmBuffer(ScanBuffer& b);
    void StopScanDma();
    void NextSegment(ScanBuffer& b, std::int32_t& start, std::uint32_t& length);
    static std::uint32_t SegmentAfterLast(const ScanBuffer& b);
    static bool NextLineWritten(const ScanBuffer& b);
    void QueueLine();
    void QueueWrittenLines();
    void DropCurrent();
    void FinishBuffer();
    void FinishWrittenBuffer();
    void ResumeOrWait();
    void BackToLaserOn();
    void StopRead();
    void ReleaseQueuedLines();
    void Shutdown();
    void LinesCameBack();
    void WandSetup();
    void WandLine();

    LaserEngineIo& io_;
    drv::EngineFactory factory_;
    std::uint8_t* scanMemory_ = nullptr;
    ULONG scanPhys_ = 0;
    std::uint8_t* descriptorMemory_ = nullptr;
    ULONG descriptorPhys_ = 0;
    CLaserTrigger trigger_;
    std::atomic<std::uint32_t> state_{SCNSTATE_IDLE};
    std::atomic<std::uint32_t> run_{0};
    drv::FifoQueue<std::uint32_t> events_{kEventQueueSize};
    std::unique_ptr<tvr::plat::Thread> thread_;
    std::array<Handler, kScanStates> handlers_{};
    drv::RegisterIo* dma_ = nullptr;
    std::array<ScanBuffer, 2> buffers_;
    std::mutex containerLock_;
    std::shared_ptr<CLaserDecodeContainer> container_;
    drv::FifoQueue<ScanBuffer*> free_{2};
    LineQueue decoded_{kLineQueueSize}, toDecode_{kLineQueueSize}, back_{kLineQueueSize};
    ScanBuffer* current_ = nullptr;
    drv::FpgaRegisters* fpga_ = nullptr;
    ScanBuffer* lastQueued_ = nullptr;
    std::uint32_t rememberedGeneration_ = 0;
    std::atomic<std::uint32_t> dmaFifoCount_{0};
    std::atomic<DWORD> triggerStart_{0};
    HANDLE aimDot_ = nullptr;
    std::atomic<std::uint32_t> engineMode_{0};
    std::atomic<std::uint32_t> triggerSource_{1};
    std::atomic<std::uint32_t> aimDotMs_{1000};
    std::u16string driverKey_;
    std::atomic<std::uint32_t> wand_{0};
    std::atomic<std::uint32_t> sosCount_{0};
    std::atomic<std::uint32_t> dropped_{0};
    std::atomic<std::uint32_t> handled_{0}, posted_{0};
    std::atomic<std::uint32_t> handBackOrder_{0};
    std::recursive_mutex smLock_;
    static std::atomic<std::uint32_t> nextBufferId_;
};

}  // namespace tvr::laser
