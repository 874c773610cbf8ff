/*
 * Runs the imager's capture cycle as an event-driven state machine: interrupts, trigger requests
 * and frame releases are posted to one queue, and a single state thread takes them out and calls
 * the handler of the current state. The handlers arm the DMA, switch lights and capture bits, and
 * choose the next state. Frame records travel from the empty queue to current_, then to the
 * captured queue and back through ReturnFrame, while a separate discard record takes the last
 * capture of a stop. Initialize has to succeed first, as it makes the buffers and chains;
 * ReInitialize then starts the state thread. A second thread times the sticky aimer, and the
 * recorder is reached from several threads under recorderLock_.
 */
#include "ImagerState.h"

#include "CRegistry.h"
#include "DriverSupport.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/ddk.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/road_stamp.h"
#include "tvr/platform/sync.h"

#include <cstdio>
#include <cstring>

namespace tvr::imager {

namespace {

namespace f = drv::fpga;
constexpr DWORD kLogTrace = 0x03F60000;
constexpr DWORD kLogTraceError = 0xC3F60000;
// In milliseconds. A handler that waits for an empty frame or for room in the captured queue also
// wakes at this pace to look at run_.
constexpr DWORD kSlice = 100;
constexpr std::uint32_t kInterruptSlots = 16;  // of the event queue's 20  // every wait of the state thread ends within this to see aborts

// Indexed directly by state number, so the order here has to match the numeric values of the
// states.
constexpr const char* kStateNames[kStateCount] = {
    "IDLE", "AIMER_ON", "CHANGE_EXPOSURE", "WAIT_FOR_AGC", "WAIT_FOR_ENDFRAME", "WAIT_FOR_FIFOOVERFLOW",
    "DISCARD_FRAME", "WAIT_FOR_FRAME_AVAILABLE", "WAIT_TO_STOP", "IMAGER_INIT", "WAIT_FOR_AGC_IGNORE",
    "UNINITIALIZED", "WAIT_FOR_DISCARD_ENDFRAME",
};
constexpr const char* kEventNames[kEventCount] = {
    "START_READ", "VSYNC_INT", "STOP_READ", "DMA_DESCR_INT", "FIFO_OVERFLOW", "SHUTDOWN_THREAD", "BUFF_AVAILABLE",
    "INIT_IMAGER",
};

// The format must take exactly one unsigned value. Text beyond 95 characters is cut by snprintf.
void Debug(const char* format, DWORD tick) {
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(tick));
    OutputDebugStringA(text);
}

}  // namespace

// A number outside the table gives "?", so a log line never reads past the array.
const char* StateName(std::uint32_t s) { return s < kStateCount ? kStateNames[s] : "?"; }
const char* EventName(std::uint32_t e) { return e < kEventCount ? kEventNames[e] : "?"; }

// Makes only the records and the trigger object. Buffers and chains come with Initialize, and the
// threads with EnableStateMachine and ReInitialize.
CImagerState::CImagerState(drv::EngineFactory engines) : engines_(std::move(engines)) {
    trigger_ = std::make_unique<CTrigger>(*this);
    for (auto& f : frames_) f = std::make_unique<FrameRecord>();
    discard_ = std::make_unique<FrameRecord>();
    for (auto& f : frames_) f->id = ++frameIds_;
    discard_->id = ++frameIds_;
    BindPalBeepFunctions(beeps_);
}

CImagerState::~CImagerState() {
    // Gives the state thread the chance to stop capture and switch the lights off itself, through
    // Shutdown, before run_ is cleared further down.
    if (initialised_) Post(kShutdownThread, false);
    // Teardown aborts the container's queues first, so that no wait of the
    // state or decode thread outlives it.
    captured_.Abort();
    empty_.Abort();
    images_.Abort();
    StopStateThread();
    events_.Abort();
    if (container_) container_->Teardown();
    // Set before the event is signalled: StickyLoop tests the flag right after each wake and so
    // leaves without touching the aimer again.
    stickyStop_ = 1;
    if (stickyThread_) {
        SetEvent(stickyEvent_);
        stickyThread_->join(3000);
        stickyThread_.reset();
    }
    if (stickyEvent_) CloseHandle(stickyEvent_);
    trigger_.reset();
    container_.reset();
    {
        std::lock_guard lock(recorderLock_);
        recorder_.reset();
    }
    activity_.reset();
    // The frame records and the DMA chains point into these blocks, so they are released last,
    // after the threads and the container have been told to end.
    for (std::uint8_t* m : {frameMemory_, chainMemory_, discardMemory_, sinkMemory_})
        if (m) VirtualFree(m, 0, MEM_RELEASE);
}

bool CImagerState::Initialize(const ImagerHardware& hw, const char16_t* driverKey) {
    TVRLogString(drv::kLogContainer, "CImagerState::Initialize Entry");
    hw_ = hw;
    driverKey_ = driverKey ? driverKey : u"";
    if (hw_.fpga) {
        fpgaVersion_ = hw_.fpga->Version();
        // The hook can be called while there is no recorder, hence the test under the lock. The 8
        // bytes are two 32-bit words in a temporary that lives only until this statement ends.
        hw_.fpga->SetLightHook([this](std::uint32_t which, std::uint32_t on) {
            std::lock_guard lock(recorderLock_);
            if (recorder_) recorder_->Data(drv::kCatExposure, 9, std::array<std::uint32_t, 2>{which, on}.data(), 8);
        });
    }
    activity_ = std::make_unique<drv::Hcr0B00Bit31Switch>();
    frameMemory_ = static_cast<std::uint8_t*>(drv::ImagerAllocPhysMem(kFrameMemoryBytes, &frameMemoryPhys_));
    chainMemory_ = static_cast<std::uint8_t*>(drv::ImagerAllocPhysMem(kChainMemoryBytes, &chainMemoryPhys_));
    discardMemory_ = static_cast<std::uint8_t*>(drv::ImagerAllocPhysMem(kDiscardMemoryBytes, &discardMemoryPhys_));
    sinkMemory_ = static_cast<std::uint8_t*>(drv::ImagerAllocPhysMem(kDiscardSinkBytes, &sinkMemoryPhys_));
    // One missing block fails the whole call and leaves initialised_ unset. Blocks that were
    // obtained stay in their members, and the destructor frees them.
    if (!frameMemory_ || !chainMemory_ || !discardMemory_ || !sinkMemory_) {
        TVRLogString(drv::kLogContainerError, "CImagerState::Initialize: no frame memory");
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        FrameRecord& fr = *frames_[i];
        // Frame 0 starts at kHeaderSpace and frame 1 at kHeaderSpace + kFrameBytes. The virtual
        // and the physical address use the same offset, so the CPU reads the pixels that the chain
        // writes. The start of the block is handed to every chain, the discard chain included.
        fr.buffer = frameMemory_ + kHeaderSpace + i * kFrameBytes;
        fr.bufferPhys = frameMemoryPhys_ + kHeaderSpace + i * kFrameBytes;
        fr.chain = {chainMemory_ + i * kChainDescriptors * kDescriptorBytes,
                    chainMemoryPhys_ + i * kChainDescriptors * kDescriptorBytes};
        BuildCaptureChain(fr.chain, frameMemoryPhys_, fr.bufferPhys, fpgaVersion_);
        fr.pixels = fr.buffer;
        fr.width = kWidth;
        fr.height = kHeight;
        // The queue carries void*, so a record goes in as CapturedFrame* and has to be cast back
        // to that type before it becomes a FrameRecord* again. Skipping the middle step would give
        // a wrong address if the base did not lie at offset zero.
        empty_.Put(static_cast<drv::CapturedFrame*>(&fr), 0);
    }
    // The discard record gets its own sink memory and is not put on the empty queue, so
    // TakeEmptyFrame cannot hand it out for a real capture.
    discard_->buffer = sinkMemory_;
    discard_->bufferPhys = sinkMemoryPhys_;
    discard_->chain = {discardMemory_, discardMemoryPhys_};
    BuildDiscardChain(discard_->chain, frameMemoryPhys_, sinkMemoryPhys_, fpgaVersion_);
    // Remembers which descriptor of the discard chain carries the end interrupt. BeginStop moves
    // it from here to suit the exposure.
    discardEnd_ = MiddleInterruptIndex(fpgaVersion_);
    initialised_ = true;
    TVRLogString(drv::kLogContainer, "CImagerState::Initialize Exit");
    return true;
}

// May be called again: the decode container is built once, while the DMA map, the trigger start,
// the PWM and the settings are repeated. The state thread is not started here but in ReInitialize.
void CImagerState::EnableStateMachine(bool openBus) {
    TVRLogString(kLogTrace, "EnableStateMachine: Entry");
    if (hw_.dma) hw_.dma->Write(dma::kRequestMap, dma::kRequestMapValue);
    TVRLogString(kLogTrace, "EnableStateMachine: DMA Regs initialized");
    trigger_->StartTriggerThread();
    TVRLogString(kLogTrace, "EnableStateMachine: Trigger enabled");
    if (!container_) {
        container_ = std::make_unique<drv::CDecodeContainer>(*this, engines_);
        container_->Initialize(driverKey_.c_str());
        TVRLogString(kLogTrace, "EnableStateMachine: Decode Container initialized");
    }
    if (openBus && hw_.sensor) {
        // Only an IIC bus is opened here. For another kind of sensor bus the cast gives null and
        // nothing happens.
        if (auto* iic = dynamic_cast<IicSensorBus*>(hw_.sensor)) iic->Open();
    }
    if (hw_.fpga) hw_.fpga->SetPwm(pwm_);
    ReadSettings();
}

// --- Events and the state thread -------------------------------------------

void CImagerState::Post(std::uint32_t event, bool wait) {
    // Interrupts leave the last slots to the trigger, control codes and the
    // decode thread: a flood of VSyncs while the state thread is busy must
    // not crowd out a START_READ or a BUFF_AVAILABLE.
    const bool interrupt = event == kVsyncInt || event == kDmaDescrInt || event == kFifoOverflow;
    // With 16 events queued an interrupt is dropped and counted, while a START_READ can still take
    // one of the four places left.
    if (interrupt && events_.Count() >= kInterruptSlots) {
        ++lostEvents_;
        return;
    }
    // A nonzero result means the event was queued. With wait set the sender may block for up to
    // 1000 ms until a place is free.
    if (events_.Put(event, wait ? 1000 : 0) != 0) return;
    // Interrupts that find the queue full are dropped as the hardware
    // would drop them; only a waiting sender's loss is worth a record.
    ++lostEvents_;
    if (wait) TVRLogString(kLogTraceError, "IMD: state event %s lost", EventName(event));
}

DWORD CImagerState::StateThread(void* self) {
    auto* s = static_cast<CImagerState*>(self);
    tvr::plat::setCurrentThreadPriority(15);
    TVRLogEvent(0x03E80006, GetTickCount(), 0);
    s->run_ = 1;
    while (s->run_) {
        std::uint32_t ev = 0;
        // Get gives 0 both on a timeout and on an abort, and Aborted tells the two apart. After a
        // plain timeout the loop goes round to test run_ again.
        if (s->events_.Get(ev, kSlice) == 0) {
            if (s->events_.Aborted()) break;
            continue;
        }
        // Recorded before the handler runs, so the entry holds the state the event arrived in, not
        // the one it leads to. The time is counted from the start of the read.
        if (s->RecorderWants(drv::kCatStates))
            s->RecordEvent(drv::kStatsStateTransition, {GetTickCount() - s->readStart_, s->state_, ev});
        TVRLogString(kLogTrace, "SM Enter: %s; Evt: %s", StateName(s->state_), EventName(ev));
        s->HandleEvent(ev);
        TVRLogString(kLogTrace, "SM Exit: %s", StateName(s->state_));
    }
    TVRLogEvent(0x03E80007, GetTickCount(), 0);
    return 0;
}

// A shutdown is taken in every state, ahead of the state's own handler. An event that the current
// state does not handle is used up, not kept for later; only start and stop requests are
// remembered, through startPending_, while the imager initialises or stops.
void CImagerState::HandleEvent(std::uint32_t ev) {
    if (ev == kShutdownThread) {
        Shutdown();
        return;
    }
    switch (state_) {
    case kIdle: Idle(ev); break;
    case kAimerOn: AimerOn(ev); break;
    case kChangeExposure: ChangeExposure(ev); break;
    case kWaitForAgc: WaitForAgc(ev); break;
    case kWaitForEndFrame: WaitForEndFrame(ev); break;
    case kWaitForFifoOverflow: WaitForFifoOverflow(ev); break;
    case kDiscardFrame: Discard(ev); break;
    case kWaitForFrameAvailable: WaitForFrameAvailable(ev); break;
    case kWaitToStop: WaitToStop(ev); break;
    case kImagerInit: ImagerInit(ev); break;
    case kWaitForAgcIgnore: WaitForAgcIgnore(ev); break;
    case kUninitialized: Uninitialized(ev); break;
    case kWaitForDiscardEndFrame: WaitForDiscardEndFrame(ev); break;
    default: break;
    }
}

// Clears run_ before waking the waits, so that the loop finds it cleared when it comes round. If
// the thread has not ended within 5000 ms, thread_ stays set, and ReInitialize takes that as its
// sign to refuse. Must be called from another thread, because it joins.
void CImagerState::StopStateThread() {
    run_ = 0;
    events_.CancelWaits();
    if (!thread_) return;
    TVRLogEvent(0x43E80027, GetTickCount(), 0);
    if (thread_->join(5000)) thread_.reset();
}

void CImagerState::ReInitialize() {
    TVRLogEvent(0x43E80026, GetTickCount(), 0);
    StopStateThread();
    if (thread_) {
        // Never two state threads: the old one still runs a handler.
        TVRLogString(kLogTraceError, "IMD: state thread did not end; re-initialisation refused");
        return;
    }
    std::uint32_t left = 0;
    // Events left from the earlier run would otherwise reach the new thread in a state they were
    // not meant for. Their number goes to the event log.
    for (std::uint32_t ev = 0; events_.Get(ev, 0);) ++left;
    TVRLogEvent(0x43E80028, left, 0);
    std::uint32_t returned = 0;
    // The frame in progress and those not yet fetched for decoding go back to the empty queue, or
    // the new run would be short of buffers.
    if (current_) {
        ReturnFrame(current_);
        current_ = nullptr;
        ++returned;
    }
    for (void* p = nullptr; captured_.Get(p, 0);) {
        ReturnFrame(static_cast<FrameRecord*>(static_cast<drv::CapturedFrame*>(p)));
        ++returned;
    }
    TVRLogEvent(0x43E8002B, returned, 0);
    Debug("%u IMD: Asserting Scan Power Enable\r\n", GetTickCount());
    // The first argument holds the bits to set and the second those to clear, so scan power is
    // asserted by clearing its bit and scan enable by setting its own. The pauses of 25 and 10 ms
    // keep power, enable and the start of the thread apart.
    if (hw_.fpga) hw_.fpga->Hcr0Write(0, f::kScanPower);
    Sleep(25);
    Debug("%u IMD: Asserting Scan Enable\r\n", GetTickCount());
    if (hw_.fpga) hw_.fpga->Hcr0Write(f::kScanEnable, 0);
    Sleep(10);
    TVRLogEvent(0x43E80029, GetTickCount(), 0);
    // Written while no state thread exists, so the new one begins with these values. A start
    // request remembered from before is forgotten.
    state_ = kUninitialized;
    startPending_ = false;
    run_ = 1;
    thread_ = std::make_unique<tvr::plat::Thread>(&StateThread, this, 15);
    // Created on the first call only; the sticky thread and its event outlive later
    // re-initialisations.
    if (!stickyThread_) {
        stickyEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        stickyThread_ = std::make_unique<tvr::plat::Thread>(&StickyThread, this);
    }
    // First step of the start-up: Uninitialized answers this event by moving to IMAGER_INIT and
    // posting it once more for ImagerInit.
    Post(kInitImager);
    TVRLogEvent(0x03E80008, GetTickCount(), 0);
}

// --- Frames ---------------------------------------------------------------

FrameRecord* CImagerState::FindFrame(std::uint32_t sequence) {
    // ArmDma gives a record a new sequence at each capture, so a number is found only until its
    // buffer is used again.
    for (auto& f : frames_)
        if (f->captureSequence == sequence) return f.get();
    return nullptr;
}

const std::uint8_t* CImagerState::CopyWindow(FrameRecord& frame, std::uint8_t* dest, std::uint32_t* width,
                                             std::uint32_t* height) {
    std::lock_guard lock(frame.windowLock);
    const Window w = frame.window;
    // Rows lie kWidth bytes apart with one byte per pixel. The pointer returned leads into the
    // frame's own buffer, even when dest is given.
    const std::uint8_t* first = frame.buffer + w.top * kWidth + w.left;
    // Both edges belong to the window: left 10 and right 19 give a width of 10.
    const std::uint32_t wd = static_cast<std::uint32_t>(w.right - w.left + 1);
    const std::uint32_t ht = static_cast<std::uint32_t>(w.bottom - w.top + 1);
    if (dest) std::memcpy(dest, first, static_cast<std::size_t>(wd) * ht);
    if (width) *width = wd;
    if (height) *height = ht;
    return first;
}

const drv::CapturedFrame* CImagerState::HoldFrame(std::uint32_t frameNumber) {
    for (auto& f : frames_) {
        if (f->frameNumber == frameNumber) {
            ++f->holds;
            // Checked again once the hold is taken, because ArmDma may have renumbered the record
            // between the first test and the increment. In that case the hold is undone and the
            // search goes on.
            if (f->frameNumber == frameNumber) return f.get();
            --f->holds;
        }
    }
    return nullptr;
}

// Counterpart of HoldFrame, one call for each hold. The event makes a state machine in
// WAIT_FOR_FRAME_AVAILABLE try again. A pointer that matches no record, or a record without holds,
// is ignored.
void CImagerState::ReleaseFrame(const drv::CapturedFrame* frame) {
    for (auto& f : frames_) {
        if (f.get() == frame && f->holds > 0) {
            --f->holds;
            Post(kBuffAvailable, false);
        }
    }
}

void CImagerState::ReturnFrame(FrameRecord* frame) {
    // Null is accepted, so callers may pass current_ unchecked. The discard record is kept out, or
    // it would later be filled as a normal frame.
    if (frame && frame != discard_.get()) empty_.Put(static_cast<drv::CapturedFrame*>(frame), 0);
}

// A frame from the empty queue that signature capture does not hold.
FrameRecord* CImagerState::TakeEmptyFrame(DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        void* p = nullptr;
        const DWORD waited = GetTickCount() - start;
        // A timeout of 0 makes one attempt without waiting. With 250 ms allowed and 180 gone, the
        // next wait is min(100, 70) = 70 ms.
        const DWORD slice = timeoutMs == INFINITE ? kSlice : (waited >= timeoutMs ? 0 : std::min(kSlice, timeoutMs - waited));
        if (empty_.Get(p, slice)) {
            auto* fr = static_cast<FrameRecord*>(static_cast<drv::CapturedFrame*>(p));
            if (fr->holds == 0) return fr;
            // A held frame goes back to the queue, and the short sleep keeps the loop from
            // spinning when held frames are all it finds.
            empty_.Put(p, 0);
            if (timeoutMs != INFINITE && waited >= timeoutMs) return nullptr;
            Sleep(1);
            continue;
        }
        // This ends even an INFINITE wait once StopStateThread clears run_ or the queue is
        // aborted.
        if (!run_ || empty_.Aborted()) return nullptr;
        if (timeoutMs != INFINITE && GetTickCount() - start >= timeoutMs) return nullptr;
    }
}

bool CImagerState::AppendCaptured(FrameRecord* frame) {
    // Waits as long as the captured queue is full. False means the machine is stopping; the frame
    // then still belongs to the caller, who has to return it.
    while (run_ && !captured_.Aborted()) {
        if (captured_.Put(static_cast<drv::CapturedFrame*>(frame), kSlice)) return true;
    }
    return false;
}

// --- Actions ----------------------------------------------------------------

void CImagerState::ArmDma(FrameRecord& frame) {
    // Discard captures use up numbers as well: after frame 7 and a discard capture 8, the next
    // real frame is 9.
    frame.captureSequence = ++captureCounter_;
    if (&frame != discard_.get()) frame.frameNumber = frame.captureSequence;
    // Cached lines of the buffer must be gone before the DMA fills it, or the CPU could read old
    // pixels.
    CacheSync(CACHE_SYNC_DISCARD);
    if (!hw_.dma) return;
    const DWORD status = hw_.dma->Read(dma::kStatus);
    // When the status shows no waiting header, the chain is entered at its second descriptor,
    // kDescriptorBytes further on.
    const ULONG first = (status & dma::kHeaderWaiting) ? frame.chain.phys : frame.chain.phys + kDescriptorBytes;
    hw_.dma->Write(dma::kDescriptor, first);
    hw_.dma->Write(dma::kStatus, dma::kRun);
}

void CImagerState::StopDma() {
    if (!hw_.dma) return;
    hw_.dma->Write(dma::kStatus, hw_.dma->Read(dma::kStatus) & ~(dma::kRun | dma::kBusError | dma::kEndInt));
}

void CImagerState::StartCapture(FrameRecord& frame) {
    // The DMA is armed before the capture bits are set, so that the first data finds a running
    // channel. StopCapture goes the other way round: capture off, then DMA.
    ArmDma(frame);
    frame.triggerCount = trigger_->PullCount();
    frame.sequenceId = frame.triggerCount;
    hw_.fpga->Hcr0Write(f::kCapture, 0);
    hw_.fpga->Hcr200Write(f::kHcr200Capture, 0);
}

void CImagerState::StopCapture() {
    hw_.fpga->Hcr0Write(0, f::kCapture);
    hw_.fpga->Hcr200Write(0, f::kHcr200Capture);
    StopDma();
}

void CImagerState::ContinueFrameCapture(std::uint32_t next, std::uint32_t none) {
    // A frame already in current_ is used again; otherwise one is tried for without waiting,
    // because the state thread must stay free to take a STOP_READ. The caller names the state for
    // each outcome: next with a frame, none without.
    if (!current_) {
        current_ = TakeEmptyFrame(0);
        TVRLogString(kLogTrace, "ContinueFrameCapture - Retrieving empty frame buffer. %d frames in the empty queue",
                     static_cast<int>(empty_.Count()));
    }
    if (current_) {
        state_ = next;
        counter_ = 0;
        StopCapture();
        StartCapture(*current_);
        return;
    }
    // Without a frame capture stops, and in imaging mode 0 the illumination goes off and the aimer
    // comes on until a later event tries again.
    StopCapture();
    if (imagingMode_ == 0) hw_.fpga->Hcr0Write(f::kAimer, f::kIllum | f::kCapture);
    else hw_.fpga->Hcr0Write(0, f::kCapture);
    TVRLogString(kLogTrace, "ContinueFrameCapture ILLUM LED Control: LED=Off; State: %s", StateName(state_));
    state_ = none;
}

// A stop runs one last capture into the discard record, and its end brings the interrupt on which
// WaitToStop finishes. current_ is kept until FinishStop returns it.
void CImagerState::BeginStop() {
    counter_ = 0;
    StopCapture();
    // Takes the index where the interrupt now sits and keeps the new one, so the next stop knows
    // which descriptor to change.
    discardEnd_ = MoveDiscardEndInterrupt(discard_->chain, discardEnd_, exposure_);
    TVRLogString(kLogTrace, "BeginStop: discard capture ends at descriptor %u", static_cast<unsigned>(discardEnd_));
    state_ = kWaitToStop;
    hw_.fpga->Hcr0Write(f::kScanEnable, 0);
    StartCapture(*discard_);
}

void CImagerState::FinishStop() {
    state_ = kIdle;
    if (startPending_) {
        startPending_ = false;
        // Handled only after this function has returned, so the clean-up below is complete when
        // Idle sees it. It is posted without waiting, because the state thread is the one that
        // empties the queue.
        Post(kStartRead, false);
    }
    hw_.fpga->Hcr200Write(0, 0x92);
    StopCapture();
    if (current_) ReturnFrame(current_);
    current_ = nullptr;
    // Captured frames that nobody has fetched yet are dropped with the stop and become empty
    // buffers again.
    for (void* p = nullptr; captured_.Get(p, 0);) ReturnFrame(static_cast<FrameRecord*>(static_cast<drv::CapturedFrame*>(p)));
    if (aimerMode_ & 0x02) RequestStickyAimer(true);
    if (activity_) activity_->Off();
}

// The frame is captured again from its start.
void CImagerState::RestartFrame(std::uint32_t next) {
    // The same record is filled again, so the incomplete pixels are overwritten and no empty frame
    // is needed.
    StopCapture();
    counter_ = 0;
    if (current_) StartCapture(*current_);
    state_ = next;
}

void CImagerState::LightsOff(const char* stateText) {
    // The two masks differ only in 0x40, which is left alone outside imaging mode 0.
    if (imagingMode_ == 0) {
        hw_.fpga->Hcr0Write(0, 0xE8);
        TVRLogString(kLogTrace, "%s ILLUM LED Control: LED=Off; State: %s", stateText, StateName(state_));
    } else {
        hw_.fpga->Hcr0Write(0, 0xA8);
    }
}

void CImagerState::Shutdown() {
    // Ends the loop in StateThread as soon as this handler returns.
    run_ = 0;
    StopCapture();
    hw_.fpga->Hcr200Write(0, 0x92);
    hw_.fpga->Hcr0Write(0, 0x78);
    RequestStickyAimer(false);
}

// Captures into the same record again and goes on in WAIT_FOR_AGC_IGNORE, so the restarted frame
// passes through MeasureOnly and not through CalculateAGC.
void CImagerState::Overflow(const char* text) {
    Debug("%u OVERFLOW\r\n", GetTickCount());
    counter_ = 1;
    StopCapture();
    if (imagingMode_ != 0) {
        hw_.fpga->Hcr0Write(f::kScanEnable, 0);
    } else {
        hw_.fpga->Hcr0Write(0, f::kIllum);
        TVRLogString(kLogTrace, "%s ILLUM LED Control: LED=Off; State: %s", text, StateName(state_));
    }
    counter_ = 0;
    if (current_) StartCapture(*current_);
    state_ = kWaitForAgcIgnore;
}

void CImagerState::VSyncError(const char* errorText) {
    TVRLogString(kLogTraceError, "%s", errorText);
    StopCapture();
    if (imagingMode_ == 0) {
        hw_.fpga->Hcr0Write(f::kScanEnable, f::kIllum);
        TVRLogString(kLogTrace, "StateAimerOn ILLUM LED Control: LED=Off; State: %s", StateName(state_));
    } else if (state_ == kWaitForAgcIgnore) {
        hw_.fpga->Hcr0Write(f::kScanEnable, 0);
    }
    counter_ = 0;
    if (current_) StartCapture(*current_);
    state_ = kWaitForAgcIgnore;
}

// Notes the light with the gain and exposure in force, but leaves gain_ and exposure_ as they are.
// CalculateAGC is the counterpart for frames that come through WAIT_FOR_AGC.
void CImagerState::MeasureOnly(FrameRecord& frame) {
    const std::uint8_t light = AverageLight(frame.buffer);
    frame.light = light;
    frame.averageLight = light;
    frame.gain = gain_;
    frame.exposure = exposure_;
    lastLight_ = light;
    RecordEvent(drv::kStatsExposure, {light, exposure_, pwm_});
}

// --- States -----------------------------------------------------------------

void CImagerState::Idle(std::uint32_t ev) {
    if (ev != kStartRead) return;
    if (activity_) activity_->On();
    state_ = kAimerOn;
    TVRLogString(kLogTrace, "StateIdle - Retrieving empty frame buffer. %d frames in the empty queue",
                 static_cast<int>(empty_.Count()));
    // Blocks the state thread until a frame is free; events that arrive meanwhile stay queued.
    // Only a stop or an abort ends the wait without a frame.
    if (!current_) current_ = TakeEmptyFrame(INFINITE);
    if (!current_) {
        // Aborted or re-initialised while waiting: nothing is captured.
        state_ = kIdle;
        if (activity_) activity_->Off();
        return;
    }
    ClearLightHistory();
    readStart_ = GetTickCount();
    drv::SetStatsScanStartTick(readStart_);
    // Zero means that no VSync of this read has been seen yet; the first one to arrive stores its
    // tick.
    firstVsync_ = 0;
    if (aimerFrames_ > 0) {
        if (imagingMode_ == 0) {
            hw_.fpga->Hcr0Write(f::kAimer | f::kScanEnable, f::kIllum);
            TVRLogString(kLogTrace, "StateIdle ILLUM LED Control: LED=Off; State: %s", StateName(state_));
        } else {
            hw_.fpga->Hcr0Write(f::kScanEnable, 0);
        }
        // With aimerFrames_ = 2 the counter starts at 3, and AimerOn begins the capture on the
        // third VSync whose sensor check passes.
        counter_ = aimerFrames_ + 1;
        hw_.fpga->Hcr200Write(0x02, 0);
        return;
    }
    if (imagingMode_ == 0) {
        if (aimerMode_ & 0x01) {
            hw_.fpga->Hcr0Write(f::kIllum | f::kScanEnable | f::kAimer, 0);
        } else {
            hw_.fpga->Hcr200Write(0, 0x02);
            hw_.fpga->Hcr0Write(f::kIllum | f::kScanEnable, f::kAimer);
            hw_.fpga->Write(f::kIntStatus, f::kVsync);
        }
        TVRLogString(kLogTrace, "StateIdle ILLUM LED Control: LED=On; State: %s", StateName(state_));
    } else {
        hw_.fpga->Hcr0Write(f::kScanEnable, 0);
    }
    counter_ = 0;
    // With no aimer frames to wait for, capture begins at once and the AIMER_ON state is left out.
    StartCapture(*current_);
    state_ = kWaitForAgcIgnore;
    hw_.fpga->Hcr200Write(0x02, 0);
}

void CImagerState::AimerOn(std::uint32_t ev) {
    switch (ev) {
    case kVsyncInt:
        if (firstVsync_ == 0) firstVsync_ = GetTickCount();
        // The sensor check runs on each VSync. A failed one leaves the counter alone and so
        // prolongs the aimer phase by a frame.
        if (SensorCheckPasses() && counter_ > 0) --counter_;
        // With another imaging mode the capture starts the same way, only
        // without the aimer and illumination changes.
        if (counter_ == 0 && current_) {
            StartCapture(*current_);
            if (imagingMode_ == 0) {
                // Bit 0x01 of aimerMode_ keeps the aimer lit next to the illumination; when it is
                // clear, the aimer goes off as the illumination comes on.
                hw_.fpga->Hcr0Write(f::kIllum, (aimerMode_ & 0x01) ? 0 : f::kAimer);
                TVRLogString(kLogTrace, "StateAimerOn ILLUM LED Control: LED=On; State: %s", StateName(state_));
            }
            state_ = kWaitForAgcIgnore;
        }
        break;
    case kStopRead: BeginStop(); break;
    case kFifoOverflow:
        hw_.fpga->Hcr0Write(0, f::kCapture);
        StopCapture();
        break;
    default: break;
    }
}

void CImagerState::WaitForAgcIgnore(std::uint32_t ev) {
    switch (ev) {
    case kVsyncInt:
        if (firstVsync_ == 0) firstVsync_ = GetTickCount();
        // The first VSync brings the counter to 1 and is expected. A second one before the DMA
        // interrupt makes it 2, and the frame is restarted with the counter at 0.
        if (++counter_ > 1) VSyncError("ERROR! Multiple VSyncs invalid in StateWaitForAGCIgnore");
        break;
    case kStopRead: BeginStop(); break;
    case kDmaDescrInt:
        // This is the first of the frame's two DMA interrupts, and the light is measured here,
        // before the frame is complete. The second is awaited in WAIT_FOR_ENDFRAME.
        if (current_) MeasureOnly(*current_);
        state_ = kWaitForEndFrame;
        break;
    case kFifoOverflow: Overflow("StateWaitForAGCIgnore"); break;
    default: break;
    }
}

void CImagerState::WaitForAgc(std::uint32_t ev) {
    // Same course as WaitForAgcIgnore, except that the light of this frame goes to CalculateAGC.
    switch (ev) {
    case kVsyncInt:
        if (firstVsync_ == 0) firstVsync_ = GetTickCount();
        if (++counter_ > 1) VSyncError("ERROR! Multiple VSyncs invalid in StateWaitForAGC");
        break;
    case kStopRead: BeginStop(); break;
    case kDmaDescrInt:
        state_ = kWaitForEndFrame;
        if (current_) CalculateAGC(*current_);
        break;
    case kFifoOverflow: Overflow("StateAimerOn"); break;
    default: break;
    }
}

void CImagerState::WaitForEndFrame(std::uint32_t ev) {
    switch (ev) {
    // Either event before the closing DMA interrupt means the frame is incomplete, so it is
    // captured again.
    case kVsyncInt:
    case kFifoOverflow: RestartFrame(kWaitForAgcIgnore); break;
    case kStopRead: BeginStop(); break;
    case kDmaDescrInt: {
        TVRLogString(kLogTrace, "StateWaitForEndOfFrame - Image frame put on m_qCapturedFrame");
        FrameRecord* fr = current_;
        // Cleared before the frame is queued: from then on the receiver may work on it, and no
        // later restart may write into it.
        current_ = nullptr;
        if (fr) {
            fr->fpgaStatus = hw_.fpga->Read(f::kFrameHeader) >> 8;
            tvr::plat::roadStamp("captured", fr->frameNumber, fr->fpgaStatus);
            // With no destination nothing is copied; the call only yields the window's first pixel
            // and its size. They are set before queueing, so the receiver finds them filled in.
            fr->pixels = const_cast<std::uint8_t*>(CopyWindow(*fr, nullptr, &fr->width, &fr->height));
            if (!AppendCaptured(fr)) ReturnFrame(fr);
        }
        if (imagingMode_ == 0) hw_.fpga->Hcr0Write(f::kIllum, (aimerMode_ & 0x01) ? 0 : f::kAimer);
        TVRLogString(kLogTrace, "StateWaitForEndOfFrame ILLUM LED Control: LED=Off; State: %s", StateName(state_));
        // With a short chain the next capture starts here, otherwise from WAIT_FOR_FIFOOVERFLOW.
        // Pending settings lead to CHANGE_EXPOSURE whether or not an empty frame was found,
        // because they are written there on a VSync.
        if (ShortChain(fpgaVersion_)) {
            StopCapture();
            if (pending_ == 0) ContinueFrameCapture(kWaitForAgc, kWaitForFrameAvailable);
            else ContinueFrameCapture(kChangeExposure, kChangeExposure);
        } else {
            state_ = kWaitForFifoOverflow;
        }
        break;
    }
    default: break;
    }
}

void CImagerState::WaitForFifoOverflow(std::uint32_t ev) {
    switch (ev) {
    case kVsyncInt:
        // The VSync came before the overflow, so the next frame is started without it. pending_ is
        // not looked at on this path and stays set for a later pass.
        counter_ = 1;
        StopCapture();
        if (imagingMode_ == 0) {
            hw_.fpga->Hcr0Write(f::kScanEnable, f::kIllum);
            TVRLogString(kLogTrace, "StateWaitForFifoOverflow ILLUM LED Control: LED=Off; State: %s",
                         StateName(state_));
        } else {
            hw_.fpga->Hcr0Write(f::kScanEnable, 0);
        }
        ContinueFrameCapture(kWaitForAgc, kWaitForFrameAvailable);
        break;
    case kStopRead: BeginStop(); break;
    case kFifoOverflow:
        StopCapture();
        // With settings pending, capture stays stopped until ChangeExposure has written them on
        // the next VSync.
        if (pending_ != 0) state_ = kChangeExposure;
        else ContinueFrameCapture(kWaitForAgc, kWaitForFrameAvailable);
        break;
    default: break;
    }
}

void CImagerState::ChangeExposure(std::uint32_t ev) {
    switch (ev) {
    case kVsyncInt:
        if (pending_ != 0) WritePendingSettings();
        // A frame already being captured goes on, but its light is only measured. Without one a
        // new capture starts in DISCARD_FRAME.
        if (current_) state_ = kWaitForAgcIgnore;
        else ContinueFrameCapture(kDiscardFrame, kWaitForFrameAvailable);
        break;
    case kStopRead: BeginStop(); break;
    case kDmaDescrInt:
    case kFifoOverflow:
        StopCapture();
        if (imagingMode_ != 0) {
            hw_.fpga->Hcr0Write(f::kScanEnable, 0);
        } else {
            hw_.fpga->Hcr0Write(0, f::kIllum);
            TVRLogString(kLogTrace, "StateChangeExposure ILLUM LED Control: LED=Off; State: %s", StateName(state_));
        }
        ContinueFrameCapture(kWaitForAgcIgnore, kWaitForFrameAvailable);
        break;
    default: break;
    }
}

void CImagerState::Discard(std::uint32_t ev) {
    switch (ev) {
    // A VSync turns the running capture into a normal one, which is measured and later queued. If
    // the DMA interrupt comes first, the frame is thrown away at its end.
    case kVsyncInt: state_ = kWaitForAgcIgnore; break;
    case kStopRead: BeginStop(); break;
    case kDmaDescrInt: state_ = kWaitForDiscardEndFrame; break;
    case kFifoOverflow: Overflow("StateDiscardFrame"); break;
    default: break;
    }
}

void CImagerState::WaitForDiscardEndFrame(std::uint32_t ev) {
    switch (ev) {
    case kVsyncInt:
    case kFifoOverflow: RestartFrame(kDiscardFrame); break;
    case kStopRead: BeginStop(); break;
    case kDmaDescrInt:
        // Returned before ContinueFrameCapture below looks for an empty frame, so this very buffer
        // can be used again at once.
        ReturnFrame(current_);
        Post(kBuffAvailable, false);
        current_ = nullptr;
        if (ShortChain(fpgaVersion_)) {
            StopCapture();
            ContinueFrameCapture(kDiscardFrame, kDiscardFrame);
        } else {
            state_ = kWaitForFifoOverflow;
        }
        break;
    default: break;
    }
}

void CImagerState::WaitForFrameAvailable(std::uint32_t ev) {
    switch (ev) {
    case kStopRead: BeginStop(); break;
    // Only a hint that a frame may be free, as it can still be held. ContinueFrameCapture then
    // comes back to this state and, in imaging mode 0, takes the illumination off again.
    case kBuffAvailable:
        if (imagingMode_ != 0) {
            hw_.fpga->Hcr0Write(f::kScanEnable, 0);
        } else {
            DWORD set = f::kIllum | ((aimerMode_ & 0x01) ? f::kScanEnable : 0);
            hw_.fpga->Hcr0Write(set, (aimerMode_ & 0x01) ? 0 : f::kAimer);
            TVRLogString(kLogTrace, "StateWaitForFrameAvailable ILLUM LED Control: LED=On; State: %s",
                         StateName(state_));
        }
        ContinueFrameCapture(kDiscardFrame, kWaitForFrameAvailable);
        break;
    default: break;
    }
}

void CImagerState::WaitToStop(std::uint32_t ev) {
    switch (ev) {
    // The last request wins: a start followed by a stop leaves nothing pending, and FinishStop
    // posts a START_READ only if the flag is still set.
    case kStartRead: startPending_ = true; break;
    case kStopRead: startPending_ = false; break;
    case kVsyncInt:
        // The first VSync may belong to the discard capture. A second without its DMA interrupt or
        // an overflow means the end did not come, and the stop is finished all the same, so the
        // machine cannot hang here.
        if (++counter_ >= 2) {
            TVRLogString(kLogTraceError, "ERROR! Multiple VSyncs invalid in StateWaitToStop");
            LightsOff("StateWaitToStop");
            FinishStop();
        }
        break;
    case kDmaDescrInt:
    case kFifoOverflow:
        LightsOff("StateWaitToStop");
        FinishStop();
        break;
    default: break;
    }
}

bool CImagerState::SensorCheckPasses() {
    if (!hw_.sensor) return true;
    // The check works on copies, which are written back even when it fails, so its phase can
    // advance from one call to the next. Without a sensor the check counts as passed.
    SensorPhase phase = sensorPhase_;
    std::uint8_t gain = gain_;
    const bool passed = SensorCheck(*hw_.sensor, phase, gain);
    sensorPhase_ = phase;
    gain_ = gain;
    return passed;
}

void CImagerState::ImagerInit(std::uint32_t ev) {
    if (ev == kStartRead) startPending_ = true;
    if (ev == kStopRead) startPending_ = false;
    if (ev != kVsyncInt && ev != kInitImager) return;
    if (activity_) activity_->On();
    Sleep(2);
    hw_.fpga->Hcr200Write(0, 0x02);
    // At most 100 attempts, cut short when the thread is told to stop. The set-up goes on even if
    // none of them passed.
    for (int i = 0; i < 100 && run_; ++i)
        if (SensorCheckPasses()) break;
    hw_.fpga->Hcr200Write(0x02, 0);
    exposure_ = kExposureDefault;
    // Marked as pending so that WritePendingSettings sends the default exposure to the sensor
    // right away, not at the next change.
    pending_ |= kPendingExposure;
    WritePendingSettings();
    // If nobody wants a read, that is, the mode is not 1, the trigger is not held and no start is
    // pending, the machine goes to idle through a normal stop. Otherwise it enters IDLE directly
    // and posts itself a START_READ.
    if (imagingMode_ != 1 && !trigger_->Held() && !startPending_) {
        BeginStop();
    } else {
        startPending_ = false;
        state_ = kIdle;
        Post(kStartRead, false);
    }
}

void CImagerState::Uninitialized(std::uint32_t ev) {
    // A read cannot begin yet, so the request is only noted; ImagerInit acts on it.
    if (ev == kStartRead) startPending_ = true;
    if (ev == kStopRead) startPending_ = false;
    if (ev != kInitImager) return;
    sensorPhase_ = SensorPhase::Startup;
    hw_.fpga->Hcr200Write(0x02, 0);
    hw_.fpga->Hcr0Write(f::kScanEnable, 0);
    state_ = kImagerInit;
    Post(kInitImager, false);
}

// --- Trigger owner, sticky aimer, recorder ---------------------------------

void CImagerState::TriggerDecode(bool on) {
    if (on) hw_.fpga->OpenMask();
    else hw_.fpga->CloseMask();
    // The container does not exist before EnableStateMachine; until then only the interrupt mask
    // changes.
    if (container_) container_->SetDecodeEnabled(on);
}

void CImagerState::TriggerAimer(bool on) {
    if (on) hw_.fpga->Hcr0Direct(f::kAimer, 0);
    else hw_.fpga->Hcr0Direct(0, f::kAimer);
}

void CImagerState::TriggerBadBeep() {
    if (beeps_.badRead) beeps_.badRead();
}

void CImagerState::TriggerReadStarted(DWORD tick) {
    readStart_ = tick;
    drv::SetStatsScanStartTick(tick);
}

void CImagerState::TriggerRecord(std::uint32_t value) { RecordEvent(drv::kStatsTrigger, {value}); }

void CImagerState::RequestStickyAimer(bool on) {
    // The request is stored before the event is set, so the woken thread reads the new value.
    // Before the first ReInitialize there is no event, and the request is merely stored.
    stickyRequest_ = on ? 1 : 0;
    if (stickyEvent_) SetEvent(stickyEvent_);
}

DWORD CImagerState::StickyThread(void* self) {
    static_cast<CImagerState*>(self)->StickyLoop();
    return 0;
}

void CImagerState::StickyLoop() {
    DWORD timeout = INFINITE;
    while (!stickyStop_) {
        // Even with no time running the wait ends after 1000 ms, so stickyStop_ is noticed without
        // a signal.
        const DWORD r = WaitForSingleObject(stickyEvent_, timeout == INFINITE ? 1000 : timeout);
        if (stickyStop_) break;
        if (r == WAIT_OBJECT_0) {
            if (stickyRequest_) {
                hw_.fpga->Hcr0Direct(f::kAimer, 0);
                // Each new request restarts the time: with stickyMs_ at 5000, requests at 0 and
                // 3000 ms turn the aimer off at 8000 ms.
                timeout = stickyMs_;
            } else {
                hw_.fpga->Hcr0Direct(0, f::kAimer);
                timeout = INFINITE;
            }
        } else if (timeout != INFINITE) {
            hw_.fpga->Hcr0Direct(0, f::kAimer);
            stickyRequest_ = 0;
            timeout = INFINITE;
        }
    }
}

bool CImagerState::RecorderWants(std::uint32_t category) {
    // The answer holds only while the lock is held, so RecordEvent tests the recorder again for
    // itself.
    std::lock_guard lock(recorderLock_);
    return recorder_ && (recorder_->CategoryMask() & category) != 0;
}

void CImagerState::RecordEvent(std::uint32_t event, std::initializer_list<std::uint32_t> values) {
    std::lock_guard lock(recorderLock_);
    if (!recorder_) return;
    drv::StatsEventArgs args;
    std::size_t i = 0;
    for (std::uint32_t v : values)
        if (i < 4) args.values[i++] = v;
    recorder_->StatsEvent(event, args);
}

void CImagerState::StatsEvent(std::uint32_t event, const drv::StatsEventArgs& args) {
    // The lock is held during the call, so the destructor cannot remove the recorder while it is
    // in use.
    std::lock_guard lock(recorderLock_);
    if (recorder_) recorder_->StatsEvent(event, args);
}

void CImagerState::StatsText(std::uint32_t category, const char* text) {
    std::lock_guard lock(recorderLock_);
    if (recorder_) recorder_->StatsText(category, text);
}

}  // namespace tvr::imager
