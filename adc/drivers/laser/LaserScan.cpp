#include "LaserScan.h"

#include "DriverSupport.h"
#include "HdiLabelRecord.h"
#include "LaserDecode.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <cstring>

namespace tvr::laser {

namespace f = drv::fpga;

namespace {

constexpr DWORD kLogRegister = 0x43E90000;
constexpr DWORD kLogState = 0x03F30000;
constexpr DWORD kLogError = 0xC3F30000;
constexpr DWORD kHcr1Engine = 0x10000, kHcr1Off = 0x10400;

constexpr EngineStep S(DWORD hcr1Set, DWORD hcr1Clear, DWORD hcr0Set, DWORD hcr0Clear) {
    return {hcr1Set, hcr1Clear, hcr0Set, hcr0Clear, true};
}
constexpr EngineStep kNone{};

// Engine mode: start of a read and its state, enable with trigger source 1,
// enable with a tethered source, the decoder's option byte.
constexpr EngineModeRow kModes[] = {
    {6, S(kHcr1Engine, 0, 0x08, 0), SCNSTATE_LASER_ON, S(0, kHcr1Off, 0, 0), S(kHcr1Engine, 0, 0x08, 0), 0, true, false},
    {7, S(0, kHcr1Off, 0, 0), SCNSTATE_LASER_ON, S(0, kHcr1Off, 0, 0), kNone, 2, false, true},
    {14, S(0, kHcr1Off, 0, 0), SCNSTATE_LASER_ON, S(0, kHcr1Off, 0, 0), kNone, 2, false, true},
    {9, S(kHcr1Engine, 0, 0, 0x08), SCNSTATE_LR_SPOT_ON, S(kHcr1Engine, 0, 0, 0x08), kNone, 0, false, false},
    {10, S(0, kHcr1Off, 0, 0), SCNSTATE_LASER_ON, S(0, kHcr1Off, 0, 0), kNone, 1, false, false},
    {13, S(kHcr1Engine, 0, 0x08, 0), SCNSTATE_LASER_ON, S(kHcr1Engine, 0, 0x08, 0), kNone, 0, false, false},
};
constexpr EngineModeRow kOtherMode{0, S(0, kHcr1Off, 0, 0), SCNSTATE_LASER_ON, S(0, kHcr1Off, 0, 0), kNone, 0, false, false};

constexpr const char* kScanStateNames[kScanStates] = {
    "SCNSTATE_IDLE", "SCNSTATE_LASER_ON", "SCNSTATE_WAIT_FOR_NEXTSOS", "SCNSTATE_WAIT_FOR_BUFF_AVAILABLE",
    "SCNSTATE_FIFOOVERFLOW", "SCNSTATE_WAND_EM", "SCNSTATE_LR_SPOT_ON",
};
constexpr const char* kEventNames[kScanEvents] = {
    "SCNEVT_START_READ", "SCNEVT_START_WAND_EMU", "SCNEVT_SOS_INT", "SCNEVT_STOP_READ",
    "SCNEVT_DMA_DESCR_INT", "SCNEVT_FIFO_OVERFLOW", "SCNEVT_BUFF_AVAILABLE", "SCNEVT_CNTS_AVAILABLE",
    "SCNEVT_SHUTDOWN_THREAD", "SCNEVT_DMAFF_INT", "SCNEVT_CNTR_OVERFLOW",
};

bool IsMarker(std::uint16_t v) { return v == kLineEnd || v == kMarkerSpaceFirst || v == kMarkerOther; }

class DriverEngineIo final : public LaserEngineIo {
public:
    DriverEngineIo() {
        drv::RegisterWindow::Of(drv::RegisterWindowId::Hcr1).Acquire();
        drv::RegisterWindow::Of(drv::RegisterWindowId::Hcr0B00).Acquire();
    }
    ~DriverEngineIo() override {
        drv::RegisterWindow::Of(drv::RegisterWindowId::Hcr0B00).Release();
        drv::RegisterWindow::Of(drv::RegisterWindowId::Hcr1).Release();
    }
    void Hcr1(DWORD set, DWORD clear) override { drv::LaserHcr1Write(set, clear); }
    void Hcr0B00(DWORD set, DWORD clear) override {
        drv::RegisterWindow::Of(drv::RegisterWindowId::Hcr0B00).Write(set, clear);
    }
    void CaptureActivity(bool on) override {
        if (on) active_.On();
        else active_.Off();
    }
    void* AllocPhys(DWORD size, ULONG* phys) override { return drv::LaserAllocPhysMem(size, phys); }
    void FreePhys(void* block) override { drv::LaserFreePhysMem(block); }

private:
    drv::Hcr0B00Bit31Switch active_;
};

}  // namespace

std::atomic<std::uint32_t> CScanContext::nextBufferId_{0};

const char* ScanStateName(std::uint32_t s) { return s < kScanStates ? kScanStateNames[s] : "SCNSTATE_UNKNOWN"; }
const char* ScanEventName(std::uint32_t e) { return e < kScanEvents ? kEventNames[e] : "SCNEVT_UNKNOWN"; }

const EngineModeRow& EngineModeOf(std::uint32_t mode) {
    for (const EngineModeRow& r : kModes)
        if (r.mode == mode) return r;
    return kOtherMode;
}

std::uint8_t LinePolarity(const ScanLine& line) {
    const std::uint32_t count = line.length / 2;
    bool spaceFirstMarker = false;
    if (line.buffer && line.buffer->data && line.start) {
        const std::uint16_t* end = line.buffer->data + kScanBufferValues;
        const std::uint16_t* terminator = line.start + count;
        if (terminator + 1 < end && *terminator == kLineEnd) spaceFirstMarker = terminator[1] == kMarkerSpaceFirst;
    }
    const bool even = count % 2 == 0;
    return (!spaceFirstMarker && even) || (spaceFirstMarker && !even) ? 1 : 0;
}

std::unique_ptr<LaserEngineIo> MakeDriverEngineIo() { return std::make_unique<DriverEngineIo>(); }

CScanContext::CScanContext(LaserEngineIo& io, drv::EngineFactory factory)
    : io_(io), factory_(std::move(factory)), trigger_(*this) {
    handlers_ = {&CScanContext::OnIdle,          &CScanContext::OnLaserOn,      &CScanContext::OnWaitForNextSos,
                 &CScanContext::OnWaitForBuffer, &CScanContext::OnFifoOverflow, &CScanContext::OnWand,
                 nullptr};
    for (ScanBuffer& b : buffers_) b.id = nextBufferId_++;
    aimDot_ = CreateEventW(nullptr, TRUE, FALSE, u"LDDStateLRAimDot");
    run_ = 1;
    thread_ = std::make_unique<tvr::plat::Thread>(&ThreadMain, this, 15);
}

CScanContext::~CScanContext() {
    DisableSteps();
    Post(SCNEVT_SHUTDOWN_THREAD);
    if (aimDot_) SetEvent(aimDot_);
    if (thread_ && !thread_->join(5000)) {
        // The event queue was full: the thread leaves at its next wait.
        run_ = 0;
        events_.Abort();
        thread_->join();
    }
    thread_.reset();
    trigger_.StopTriggerThread();
    if (scanMemory_) io_.FreePhys(scanMemory_);
    if (descriptorMemory_) io_.FreePhys(descriptorMemory_);
    if (aimDot_) CloseHandle(aimDot_);
}

bool CScanContext::Initialize(drv::FpgaRegisters* fpga, drv::RegisterIo* dma, const char16_t* driverKey) {
    std::lock_guard lock(smLock_);
    fpga_ = fpga;
    dma_ = dma;
    driverKey_ = driverKey ? driverKey : u"";
    if (!scanMemory_) scanMemory_ = static_cast<std::uint8_t*>(io_.AllocPhys(kScanMemoryBytes, &scanPhys_));
    if (!descriptorMemory_)
        descriptorMemory_ = static_cast<std::uint8_t*>(io_.AllocPhys(kDescriptorMemoryBytes, &descriptorPhys_));
    if (!scanMemory_ || !descriptorMemory_) {
        TVRLogString(kLogError, "LDD: no physical memory for the scan buffers");
        return false;
    }
    std::memset(scanMemory_, 0, kScanMemoryBytes);
    const ULONG port = f::kPhysBase + f::kRowPort;
    for (std::uint32_t i = 0; i < 2; ++i) {
        ScanBuffer& b = buffers_[i];
        b.data = reinterpret_cast<std::uint16_t*>(scanMemory_ + i * kScanBufferBytes);
        b.dataPhys = scanPhys_ + i * kScanBufferBytes;
        b.descriptors = descriptorMemory_ + i * 32;
        b.descriptorsPhys = descriptorPhys_ + i * 32;
        const DWORD first[4] = {b.descriptorsPhys + 16, port, b.dataPhys, kFirstCommand};
        const DWORD second[4] = {dma::kStop, port, b.dataPhys + kHalfBufferBytes, kSecondCommand};
        for (int w = 0; w < 4; ++w) {
            hdi::PutU32(b.descriptors + 4 * w, first[w]);
            hdi::PutU32(b.descriptors + 16 + 4 * w, second[w]);
        }
        Recycle(b);
    }
    return true;
}

// How long a poster waits for room in a full event queue. A flood of
// sweeps (fast sweeps with nothing to scan) can fill it while the state
// thread is behind: the starts and stops of reads and the shutdown must not
// be lost in it (a lost STOP_READ left the laser scanning after the
// release), and an interrupt thread that waits a little holds the engine
// back instead of losing the interrupt. The state thread's own posts and
// the hand-back notice never wait: the lines and buffers they announce are
// looked at on every event anyway.
namespace {
DWORD PostWaitMs(std::uint32_t event) {
    constexpr DWORD kWait[kScanEvents] = {
        1000,  // START_READ
        1000,  // START_WAND_EMU
        20,    // SOS_INT
        1000,  // STOP_READ
        20,    // DMA_DESCR_INT
        20,    // FIFO_OVERFLOW
        0,     // BUFF_AVAILABLE
        0,     // CNTS_AVAILABLE
        1000,  // SHUTDOWN_THREAD
        20,    // DMAFF_INT
        20,    // CNTR_OVERFLOW
    };
    return event < kScanEvents ? kWait[event] : 0;
}
}  // namespace

void CScanContext::Post(std::uint32_t event) {
    if (events_.Put(event, PostWaitMs(event))) ++posted_;
}

void CScanContext::SetEngineMode(std::uint32_t mode) {
    engineMode_ = mode;
    std::lock_guard lock(containerLock_);
    if (container_) container_->SetOptionByte(EngineModeOf(mode).optionByte);
}

std::shared_ptr<CLaserDecodeContainer> CScanContext::Container() {
    std::lock_guard lock(containerLock_);
    return container_;
}

void CScanContext::TriggerDecode(bool on) {
    if (auto c = Container()) c->SetDecoding(on);
}

void CScanContext::TriggerAimDot(bool released) {
    if (!aimDot_) return;
    if (released) SetEvent(aimDot_);
    else ResetEvent(aimDot_);
}

void CScanContext::Hcr0(DWORD set, DWORD clear) {
    if (!fpga_) return;
    TVRLogString(kLogRegister, "WriteReg000  Set:0x%08x; Cleared:0x%08x", set, clear);
    fpga_->Hcr0Write(set, clear);
}

void CScanContext::Reg200(DWORD set, DWORD clear) {
    if (fpga_) fpga_->Hcr200Write(set, clear);
}

void CScanContext::Step(const EngineStep& s) {
    if (!s.any) return;
    if (s.hcr1Set || s.hcr1Clear) io_.Hcr1(s.hcr1Set, s.hcr1Clear);
    if (s.hcr0Set || s.hcr0Clear) Hcr0(s.hcr0Set, s.hcr0Clear);
}

// --- The state thread ------------------------------------------------------

DWORD CScanContext::ThreadMain(void* self) {
    tvr::plat::setCurrentThreadPriority(15);
    static_cast<CScanContext*>(self)->Run();
    return 0;
}

void CScanContext::Run() {
    while (run_) {
        if (state_ == SCNSTATE_LR_SPOT_ON) {
            WaitForSingleObject(aimDot_, aimDotMs_);
            std::lock_guard lock(smLock_);
            if (state_ == SCNSTATE_LR_SPOT_ON) {
                TVRLogString(kLogState, "SM Aim dot off, scanning");
                state_ = SCNSTATE_LASER_ON;
                io_.Hcr1(kHcr1Engine, 0);
                Hcr0(0x08, 0);
            }
            continue;
        }
        std::uint32_t event = 0;
        if (!events_.Get(event, INFINITE)) {
            if (events_.Aborted()) break;
            continue;
        }
        Handle(event);
    }
}

void CScanContext::Handle(std::uint32_t event) {
    std::lock_guard lock(smLock_);
    TVRLogString(kLogState, "SM Entry State: %s; Event: %s", ScanStateName(state_), ScanEventName(event));
    // Lines the decoder handed back are taken at every event, not only at
    // their own: with the event queue full (an interrupt flood) a lost
    // CNTS_AVAILABLE would otherwise keep its buffer from ever coming back.
    LinesCameBack();
    const std::uint32_t before = state_;
    if (event == SCNEVT_SHUTDOWN_THREAD) {
        Shutdown();
    } else if (event != SCNEVT_CNTS_AVAILABLE && state_ < kScanStates && handlers_[state_]) {
        (this->*handlers_[state_])(event);
    }
    // The decode thread posts no CNTS_AVAILABLE for a line it hands back
    // while the engine sweeps: one that came back while this event left the
    // sweeping states is taken now, not at the next read.
    if (Sweeping(before) && !Sweeping(state_)) {
        OrderHandBack();
        LinesCameBack();
    }
    TVRLogString(kLogState, "SM Exit State: %s", ScanStateName(state_));
    ++handled_;
}

void CScanContext::LinesCameBack() {
    ScanLine line;
    while (decoded_.Get(line, 0)) {
        if (!line.buffer) continue;
        ScanBuffer& b = *line.buffer;
        if (line.generation != b.generation || b.useCount == 0) {  // recycled meanwhile
            TVRLogString(kLogState, "SM Line %u of an older use of buffer %u ignored", line.line, BufferIndex(b));
            continue;
        }
        if (--b.useCount == 0) {
            if (current_ == &b) current_ = nullptr;
            Recycle(b);
        }
    }
}

void CScanContext::OnIdle(std::uint32_t event) {
    if (event == SCNEVT_START_READ) {
        io_.CaptureActivity(true);
        const EngineModeRow& mode = EngineModeOf(engineMode_);
        Step(mode.start);
        state_ = mode.startState;
        triggerStart_ = GetTickCount();
        TakeBuffer();
        Reg200(0x02, 0);
        Hcr0(0, 0x80);
        if (triggerSource_ == 1) Hcr0(0, 0x10);
        Hcr0(0x20, 0x40);
        sosCount_ = 0;
    } else if (event == SCNEVT_START_WAND_EMU) {
        state_ = SCNSTATE_WAND_EM;
        TakeBuffer();
        Hcr0(0, 0x80);
        if (current_) ArmBuffer(*current_);
        state_ = SCNSTATE_WAND_EM;
    }
}

void CScanContext::OnLaserOn(std::uint32_t event) {
    switch (event) {
    case SCNEVT_SOS_INT: {
        const std::uint32_t n = ++sosCount_;
        if (n == 3) {
            // A buffer that holds lines already is not filled again from its
            // start (its queued lines would change under the decoder): a
            // fresh one is taken instead.
            if (current_ && current_->segmentStart >= 0) DropCurrent();
            if (!current_ && !TakeBuffer()) {
                state_ = SCNSTATE_WAIT_FOR_BUFF_AVAILABLE;
                StopScanDma();
                return;
            }
            ArmBuffer(*current_);
        } else if (n >= 4) {
            state_ = SCNSTATE_WAIT_FOR_NEXTSOS;
            Reg200(0, 0x02);
            sosCount_ = 0;
        }
        break;
    }
    case SCNEVT_STOP_READ: StopRead(); break;
    case SCNEVT_FIFO_OVERFLOW:
        state_ = SCNSTATE_FIFOOVERFLOW;
        StopScanDma();
        sosCount_ = 0;
        break;
    default: break;
    }
}

void CScanContext::OnWaitForNextSos(std::uint32_t event) {
    switch (event) {
    case SCNEVT_DMAFF_INT: QueueLine(); break;
    case SCNEVT_DMA_DESCR_INT:
        DropCurrent();
        ResumeOrWait();
        break;
    case SCNEVT_FIFO_OVERFLOW:
        state_ = SCNSTATE_FIFOOVERFLOW;
        StopScanDma();
        break;
    case SCNEVT_STOP_READ: StopRead(); break;
    default: break;
    }
}

void CScanContext::OnWaitForBuffer(std::uint32_t event) {
    switch (event) {
    case SCNEVT_BUFF_AVAILABLE: ResumeOrWait(); break;
    // A BUFF_AVAILABLE lost to a full event queue: the next sweep finds
    // the free buffer.
    case SCNEVT_SOS_INT:
        if (free_.Count() > 0) ResumeOrWait();
        break;
    case SCNEVT_DMA_DESCR_INT:
    case SCNEVT_FIFO_OVERFLOW: BackToLaserOn(); break;
    case SCNEVT_STOP_READ: StopRead(); break;
    default: break;
    }
}

void CScanContext::OnFifoOverflow(std::uint32_t event) {
    switch (event) {
    case SCNEVT_SOS_INT:
    case SCNEVT_FIFO_OVERFLOW:
    case SCNEVT_BUFF_AVAILABLE: BackToLaserOn(); break;
    case SCNEVT_STOP_READ: StopRead(); break;
    default: break;
    }
}

void CScanContext::OnWand(std::uint32_t event) {
    const bool mode7 = engineMode_ == 7;
    switch (event) {
    case SCNEVT_BUFF_AVAILABLE:
        if (!mode7 && !current_ && TakeBuffer()) ArmBuffer(*current_);
        break;
    // With both buffers out the DMA stands and the sweeps bring only their
    // starts of scan, fast enough in a flood to fill the event queue: the
    // BUFF_AVAILABLE of a buffer that came back can be lost, and without
    // a running DMA no line would ever come to take the buffer instead.
    case SCNEVT_SOS_INT:
        if (!current_ && free_.Count() > 0 && TakeBuffer()) ArmBuffer(*current_);
        break;
    case SCNEVT_DMAFF_INT:
        if (!mode7) WandLine();
        break;
    case SCNEVT_CNTR_OVERFLOW:
        if (mode7) WandLine();
        break;
    // The buffer is full (or the FIFO overran): its interrupt can come
    // before those of its last lines, which come from another thread, so
    // the lines written since the last one queued are queued before the
    // buffer is let go; every line the DMA took is decoded or counted.
    // The end of a buffer that its last line finished already comes with
    // the DMA running in the next one: that one is not let go as well.
    case SCNEVT_DMA_DESCR_INT:
    case SCNEVT_FIFO_OVERFLOW:
        if (event == SCNEVT_DMA_DESCR_INT && current_ && dma_ && (dma_->Read(dma::kStatus) & dma::kRun) != 0) break;
        FinishWrittenBuffer();
        break;
    case SCNEVT_STOP_READ: StopRead(); break;
    default: break;
    }
}

void CScanContext::WandLine() {
    if (!current_ && TakeBuffer()) ArmBuffer(*current_);  // its BUFF_AVAILABLE was lost
    if (!current_) return;
    current_->triggerCount = trigger_.IncrementPullCount();
    QueueWrittenLines();
    if (!current_ || current_->segmentStart < 0 ||
        kScanBufferBytes - static_cast<DWORD>(current_->segmentStart) * 2 > kWandRemainder)
        return;
    FinishWrittenBuffer();
}

// The buffer is finished: lines the DMA wrote into it until it stops are
// queued before it is let go.
void CScanContext::FinishWrittenBuffer() {
    StopScanDma();
    QueueWrittenLines();
    FinishBuffer();
}

// Lines that came close together raise one interrupt, their status bit
// being set once: every whole line written since the last one queued is
// queued, and a last line that runs to the buffer's end once the DMA has
// written up to there. A line still being written is left for its own
// interrupt: taken now, its segment would run on over the values not yet
// written and swallow the lines after it.
void CScanContext::QueueWrittenLines() {
    for (std::uint32_t n = 0; current_ && NextLineWritten(*current_) && n < kScanBufferValues; ++n) QueueLine();
    if (current_ && SegmentAfterLast(*current_) < kScanBufferValues && current_->data[kScanBufferValues - 1] != 0)
        QueueLine();
}

// --- Buffers ---------------------------------------------------------------

std::uint32_t CScanContext::BufferIndex(const ScanBuffer& b) const {
    return &b == &buffers_[1] ? 1 : 0;
}

void CScanContext::Recycle(ScanBuffer& b) {
    ++b.generation;
    free_.Put(&b, 0);
    TVRLogString(kLogState, "SM Buffer %u free, %u of 2", BufferIndex(b), free_.Count());
    Post(SCNEVT_BUFF_AVAILABLE);
}

void CScanContext::RecycleQuietly(ScanBuffer& b) {
    ++b.generation;
    free_.Put(&b, 0);
    TVRLogString(kLogState, "SM Buffer %u free, %u of 2", BufferIndex(b), free_.Count());
    if (current_ == &b) current_ = nullptr;
}

bool CScanContext::TakeBuffer() {
    ScanBuffer* b = nullptr;
    if (!free_.Get(b, 0) || !b) return false;
    if (b->data) std::fill(b->data, b->data + kScanBufferValues, std::uint16_t{0});  // see NextLineWritten
    b->useCount = 0;
    b->segmentStart = -1;
    b->segmentLength = 0;
    rememberedGeneration_ = ++b->generation;
    b->useCount = 1;
    current_ = b;
    lastQueued_ = b;
    return true;
}

void CScanContext::ArmBuffer(ScanBuffer& b) {
    b.data[0] = kLineEnd;
    if (dma_) {
        dma_->Write(dma::kStatus, 0);  // a walk still running would carry on in its old buffer
        dma_->Write(dma::kDescriptor, b.descriptorsPhys);
        dma_->Write(dma::kStatus, dma::kRun);
    }
    b.triggerCount = trigger_.PullCount();
    Reg200(0x800, 0);
    Hcr0(0x80, 0);
}

void CScanContext::StopScanDma() {
    Hcr0(0, 0x80);
    Reg200(0, 0x80);
    if (dma_) dma_->Write(dma::kStatus, 0);
}

// Where the segment after the buffer's last one starts.
std::uint32_t CScanContext::SegmentAfterLast(const ScanBuffer& b) {
    std::uint32_t p = 0;
    if (b.segmentStart >= 0) {
        p = static_cast<std::uint32_t>(b.segmentStart) + b.segmentLength / 2 + 2;
        while (p < kScanBufferValues && IsMarker(b.data[p])) ++p;
    }
    return std::min(p, kScanBufferValues);
}

// Whether a whole line follows the buffer's last segment: widths up to a
// terminator and the marker after it (a buffer is cleared when taken, so
// what the DMA has not written yet holds neither).
bool CScanContext::NextLineWritten(const ScanBuffer& b) {
    const std::uint32_t p = SegmentAfterLast(b);
    std::uint32_t q = p;
    while (q < kScanBufferValues && b.data[q] != kLineEnd) ++q;
    return q > p && q + 1 < kScanBufferValues && (b.data[q + 1] == kMarkerSpaceFirst || b.data[q + 1] == kMarkerOther);
}

void CScanContext::NextSegment(ScanBuffer& b, std::int32_t& start, std::uint32_t& length) {
    const std::uint32_t p = SegmentAfterLast(b);
    std::uint32_t q = p;
    while (q < kScanBufferValues && b.data[q] != kLineEnd) ++q;
    b.segmentStart = static_cast<std::int32_t>(p);
    b.segmentLength = (q - p) * 2;
    start = b.segmentStart;
    length = b.segmentLength;
}

void CScanContext::QueueLine() {
    if (!current_) return;
    const std::int32_t lastStart = current_->segmentStart;
    const std::uint32_t lastLength = current_->segmentLength;
    std::int32_t start = 0;
    std::uint32_t length = 0;
    NextSegment(*current_, start, length);
    if (length == 0) {  // no widths: nothing to decode
        // Only an empty line the engine wrote (its terminator and marker)
        // is passed over. The 0xFFFF that arming leaves in a buffer's first
        // value, with nothing written behind it yet, is no line: taken as
        // one, the buffer's first line would be cut 4 bytes after its start.
        const auto at = static_cast<std::uint32_t>(start);
        const bool written = at + 1 < kScanBufferValues && (current_->data[at + 1] == kMarkerSpaceFirst ||
                                                            current_->data[at + 1] == kMarkerOther);
        if (!written && at < kScanBufferValues) {
            current_->segmentStart = lastStart;
            current_->segmentLength = lastLength;
        }
        return;
    }
    ScanLine line;
    line.buffer = current_;
    line.start = current_->data + start;
    line.length = length;
    line.generation = rememberedGeneration_;
    line.line = dmaFifoCount_;
    if (toDecode_.Put(line, 0)) {
        rememberedGeneration_ = current_->generation;
        ++current_->useCount;
        lastQueued_ = current_;
    } else {
        const std::uint32_t n = ++dropped_;
        TVRLogString(kLogState, "LDD: scan line %u dropped, %u so far", static_cast<unsigned>(line.line), n);
    }
}

// The state machine lets go of the current buffer: recycled once no line
// points into it.
void CScanContext::DropCurrent() {
    if (current_ && current_->generation == rememberedGeneration_ && current_->useCount > 0 &&
        --current_->useCount == 0)
        Recycle(*current_);
    current_ = nullptr;
}

void CScanContext::FinishBuffer() {
    DropCurrent();
    StopScanDma();
    if (TakeBuffer()) ArmBuffer(*current_);
}

void CScanContext::ResumeOrWait() {
    if (TakeBuffer()) {
        Hcr0(0, 0x80);
        state_ = SCNSTATE_LASER_ON;
        sosCount_ = 0;
        Reg200(0x02, 0);
    } else {
        state_ = SCNSTATE_WAIT_FOR_BUFF_AVAILABLE;
        StopScanDma();
    }
}

void CScanContext::BackToLaserOn() {
    state_ = SCNSTATE_LASER_ON;
    Reg200(0x02, 0);
    StopScanDma();
    sosCount_ = 0;
}

void CScanContext::StopRead() {
    state_ = SCNSTATE_IDLE;
    Hcr0(0x40, 0x20);
    Hcr0(0, 0x80);
    Reg200(0, 0x892);
    StopScanDma();
    ReleaseQueuedLines();
    io_.CaptureActivity(false);
}

void CScanContext::ReleaseQueuedLines() {
    ScanLine line;
    std::uint32_t released = 0;
    while (toDecode_.Get(line, 0)) {
        ++released;
        if (!line.buffer || line.generation != line.buffer->generation || line.buffer->useCount == 0) continue;
        if (--line.buffer->useCount == 0) RecycleQuietly(*line.buffer);
    }
    TVRLogString(kLogState, "SM Stop read: %u queued lines released", released);
    // The current buffer too; lines of it still with the decoder bring it
    // back when they return.
    if (current_) {
        ScanBuffer& b = *current_;
        current_ = nullptr;
        if (b.generation == rememberedGeneration_ && b.useCount > 0 && --b.useCount == 0) RecycleQuietly(b);
    }
}

void CScanContext::Shutdown() {
    run_ = 0;
    StopScanDma();
    Reg200(0, 0x892);
    Hcr0(0x60, 0x10);
    io_.CaptureActivity(false);
}

// --- Enable, disable, power ------------------------------------------------

void CScanContext::EnableSteps() {
    const EngineModeRow& mode = EngineModeOf(engineMode_);
    Step(triggerSource_ == 1 ? mode.enableSource1 : mode.enableTethered);
    io_.CaptureActivity(true);
    if (fpga_) fpga_->Write(f::kIntStatus, kIntCountOverflow | kIntSos | kIntFifoOverflow | kIntDmaFifo);
    {
        std::lock_guard lock(containerLock_);
        if (!container_) {
            container_ = std::make_shared<CLaserDecodeContainer>(*this, factory_);
            container_->Start(driverKey_.c_str());
        }
        container_->SetOptionByte(mode.optionByte);
    }
    if (dma_) dma_->Write(dma::kRequestMap, dma::kRequestMapValue);
    if (triggerSource_ == 1) Hcr0(0, 0x10);
    if (mode.wand) {
        WandSetup();
        trigger_.StopTriggerThread();
        io_.Hcr0B00(0x80000000, 0x20000000);
        io_.Hcr0B00(0x20000000, 0x80000000);
        wand_ = 1;
        Post(SCNEVT_START_WAND_EMU);
    } else {
        io_.Hcr0B00(0, 0x20000000);
        trigger_.Attach(triggerSource_);
        wand_ = 0;
    }
}

void CScanContext::WandSetup() {
    Hcr0(0x4A0, 0);
    io_.Hcr1(0x1C5F8, 0);
    Reg200(0x2200000 | 0x10, 0x02);
}

void CScanContext::DisableSteps() {
    trigger_.StopTriggerThread();
    Post(SCNEVT_STOP_READ);
    trigger_.Reset();
    std::shared_ptr<CLaserDecodeContainer> c;
    {
        std::lock_guard lock(containerLock_);
        c = std::move(container_);
    }
    if (c) c->Stop();
    wand_ = 0;
}

void CScanContext::PowerUp() {
    std::lock_guard lock(smLock_);
    if (dma_) dma_->Write(dma::kRequestMap, dma::kRequestMapValue);
    if (wand_) {
        io_.CaptureActivity(true);
        Hcr0(0, 0x80);
        if (fpga_) fpga_->Write(f::kIntStatus, kIntCountOverflow | kIntSos | kIntFifoOverflow | kIntDmaFifo);
        WandSetup();
        Reg200(0x800, 0);
        Hcr0(0x80, 0);
        io_.Hcr0B00(0x80000000, 0x20000000);
        io_.Hcr0B00(0x20000000, 0x80000000);
        // The streaming starts again in a buffer of its own: one whose lines
        // are still queued or with the decoder is let go like a finished one
        // (filling it again from its start would change those lines under
        // the decoder), and it comes back with its last line.
        DropCurrent();
        if (TakeBuffer()) ArmBuffer(*current_);
        state_ = SCNSTATE_WAND_EM;
    } else {
        // A read cut by the suspend ends as at a stop: the machine starts
        // again from IDLE, and the buffer and queued lines of that read
        // would otherwise stay held for good (two such suspends and no
        // read found a buffer again), the DMA still filling one of them.
        const bool sweeping = Sweeping(state_);
        if (state_ != SCNSTATE_IDLE) StopRead();
        state_ = SCNSTATE_IDLE;
        if (sweeping) {  // lines handed back without a wake-up meanwhile (see Handle)
            OrderHandBack();
            LinesCameBack();
        }
        trigger_.PowerUp();
    }
}

}  // namespace tvr::laser
