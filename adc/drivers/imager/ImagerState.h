// CImagerState: the imager's capture state machine. It switches aimer,
// illumination and scan enable, runs the DMA capture of 640 x 480 grey
// frames, measures each frame's light and adjusts exposure and
// illumination between frames, and hands complete frames to the decode
// container. One state thread runs the handlers; interrupt threads,
// trigger actions, the decode thread and control codes post events.
#pragma once

#include "DecodeContainer.h"
#include "DriverSupport.h"
#include "FifoQueue.h"
#include "FpgaRegisters.h"
#include "ImageStatsRecorder.h"
#include "ImagerHardware.h"
#include "LoadKVZPAL.h"
#include "Trigger.h"

#include "tvr/platform/thread.h"
#include "tvr/platform/types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tvr::imager {

enum ImagerEvent : std::uint32_t {
    kStartRead = 0, kVsyncInt = 1, kStopRead = 2, kDmaDescrInt = 3, kFifoOverflow = 4,
    kShutdownThread = 5, kBuffAvailable = 6, kInitImager = 7,
};
inline constexpr std::uint32_t kEventCount = 8;

enum ImagerStateId : std::uint32_t {
    kIdle = 0, kAimerOn = 1, kChangeExposure = 2, kWaitForAgc = 3, kWaitForEndFrame = 4, kWaitForFifoOverflow = 5,
    kDiscardFrame = 6, kWaitForFrameAvailable = 7, kWaitToStop = 8, kImagerInit = 9, kWaitForAgcIgnore = 10,
    kUninitialized = 11, kWaitForDiscardEndFrame = 12,
};
inline constexpr std::uint32_t kStateCount = 13;
const char* StateName(std::uint32_t state);
const char* EventName(std::uint32_t event);

// Pending settings of m_dwLightingControl.
inline constexpr std::uint32_t kPendingGain = 0x01, kPendingExposure = 0x02, kPendingPwm = 0x04,
                               kPendingFixedExposure = 0x08;
inline constexpr std::uint32_t kExposureMin = 1, kExposureMax = 524, kExposureDefault = 200;

struct Window {
    std::int32_t left = 0, top = 0, right = 639, bottom = 479;
};

// One frame buffer: the decode container sees its CapturedFrame part.
struct FrameRecord : drv::CapturedFrame {
    std::uint32_t id = 0;
    std::uint8_t* buffer = nullptr;
    ULONG bufferPhys = 0;
    ChainPlace chain;
    std::mutex windowLock;
    Window window;
    std::uint8_t light = 0, gain = 0;
    std::uint32_t exposure = 0;
    std::uint32_t captureSequence = 0;
    std::uint32_t triggerCount = 0;
    std::uint32_t fpgaStatus = 0;
    std::atomic<std::uint32_t> holds{0};
};

// The hardware a state machine drives; owned by the driver (or a test).
struct ImagerHardware {
    drv::FpgaRegisters* fpga = nullptr;
    RegisterIo* dma = nullptr;
    SensorBus* sensor = nullptr;
};

class CImagerState final : public drv::CaptureSource, public TriggerOwner {
public:
    explicit CImagerState(drv::EngineFactory engines = drv::MakeEngine);
    ~CImagerState() override;
    CImagerState(const CImagerState&) = delete;
    CImagerState& operator=(const CImagerState&) = delete;

    // Frame and descriptor memory, the chains; false when memory is missing.
    bool Initialize(const ImagerHardware& hw, const char16_t* driverKey);
    // The enable sequence's part: trigger thread, decode container, settings.
    void EnableStateMachine(bool openBus);

    // Appends an event; interrupt threads pass wait = false.
    void Post(std::uint32_t event, bool wait = true);
    // The handler of the current state, as the state thread runs it (tests
    // drive the machine through it without a thread).
    void HandleEvent(std::uint32_t event);
    // Re-initialisation: a new state thread that programs the sensor.
    void ReInitialize();
    void StopStateThread();
    void ClearRunFlag() { run_ = 0; }
    // Tests that drive HandleEvent without a state thread let its waits run.
    void SetRunFlag() { run_ = 1; }

    FrameRecord* FindFrame(std::uint32_t sequence);
    // The window's first pixel, width and height; copies them when dest is given.
    const std::uint8_t* CopyWindow(FrameRecord& frame, std::uint8_t* dest, std::uint32_t* width,
                                   std::uint32_t* height);

    // Settings (control codes and ReadSettings); setters write back.
    void ReadSettings();
    bool SetWindow(Window& w);  // false when refused; left and right forced to 0 and 639
    Window CurrentWindow();
    void SetAimerDuration(std::uint32_t ms);
    std::uint32_t AimerFrames() const { return aimerFrames_; }
    void SetLightMode(std::uint8_t v);
    void SetLightGoal(std::uint8_t g);
    void SetAimerMode(std::uint8_t v);
    void SetImagingMode(std::uint8_t v);
    void SetAimerStickyDuration(std::uint32_t ms);
    void SetFixedExposure(std::uint16_t v);
    void SetFixedGain(std::uint8_t v);
    void SetIllumination(bool on);
    bool SetSensorBit3(bool on);
    bool GetSensorBit3(std::uint8_t* value);
    std::uint8_t LightMode() const { return lightMode_; }
    std::uint8_t LightGoal() const { return lightGoal_; }
    std::uint8_t AimerMode() const { return aimerMode_; }
    std::uint8_t ImagingMode() const { return imagingMode_; }
    std::uint32_t AimerStickyDuration() const { return stickyMs_; }
    std::uint16_t FixedExposure() const { return fixedExposure_; }
    std::uint8_t FixedGain() const { return fixedGain_; }
    std::uint32_t Exposure() const { return exposure_; }
    std::uint8_t Gain() const { return gain_; }
    std::uint8_t Pwm() const { return pwm_; }
    std::uint8_t LowThreshold() const { return low_; }
    std::uint8_t HighThreshold() const { return high_; }
    std::uint32_t Pending() const { return pending_; }

    // Exposure and illumination.
    std::uint8_t AverageLight(const std::uint8_t* frame) const;
    std::uint8_t CalculateAGC(FrameRecord& frame);
    void WritePendingSettings();
    void WriteExposureControl(std::uint32_t e);
    void ClearLightHistory();
    // Test access to the AGC inputs.
    void SetAgcState(std::uint32_t exposure, std::uint8_t pwm);

    std::uint32_t State() const { return state_; }
    std::uint32_t LostEvents() const { return lostEvents_; }
    std::uint32_t Counter() const { return counter_; }
    FrameRecord* Current() const { return current_; }
    FrameRecord& Frame(int i) { return *frames_[i]; }
    FrameRecord& DiscardFrame() { return *discard_; }
    DWORD DiscardEndIndex() const { return discardEnd_; }
    std::uint8_t FpgaVersion() const { return fpgaVersion_; }
    void SetFpgaVersion(std::uint8_t v) { fpgaVersion_ = v; }

    CTrigger& Trigger() { return *trigger_; }
    drv::CDecodeContainer* Container() { return container_.get(); }
    std::unique_ptr<drv::ImageStatsRecorder>& RecorderSlot() { return recorder_; }
    std::mutex& RecorderLock() { return recorderLock_; }
    const std::u16string& DriverKey() const { return driverKey_; }

    // CaptureSource.
    void StatsEvent(std::uint32_t event, const drv::StatsEventArgs& args) override;
    void StatsText(std::uint32_t category, const char* text) override;
    drv::PointerQueue& CapturedFrames() override { return captured_; }
    drv::PointerQueue& ImageFrames() override { return images_; }
    drv::PointerQueue& EmptyFrames() override { return empty_; }
    void PostBufferAvailable() override { Post(kBuffAvailable, false); }
    DWORD ScanStartTick() override { return readStart_; }
    std::uint32_t ScannerMode() override { return trigger_->ScannerMode(); }
    void TriggerGoodRead() override { trigger_->ImageStateControl(kTrigGoodRead); }
    const drv::CapturedFrame* HoldFrame(std::uint32_t frameNumber) override;
    void ReleaseFrame(const drv::CapturedFrame* frame) override;
    std::uint8_t LastAverageLight() override { return lastLight_; }
    bool ImageClientWaiting() override { return imageWaiters_ != 0; }
    // TVR_HDI_GET_IMAGE counts itself in while it waits.
    std::atomic<std::uint32_t>& ImageWaiters() { return imageWaiters_; }

    // TriggerOwner.
    void TriggerPostStartRead() override { Post(kStartRead); }
    void TriggerPostStopRead() override { Post(kStopRead); }
    std::uint8_t TriggerImagingMode() override { return imagingMode_; }
    void TriggerDecode(bool on) override;
    void TriggerAimer(bool on) override;
    void TriggerReInit() override { ReInitialize(); }
    void TriggerBadBeep() override;
    void TriggerReadStarted(DWORD tick) override;
    void TriggerRecord(std::uint32_t value) override;

    void RequestStickyAimer(bool on);

private:
    static DWORD StateThread(void* self);
    static DWORD StickyThread(void* self);
    void StickyLoop();
    void WriteSetting(const char16_t* name, DWORD value);

    // Actions.
    void StartCapture(FrameRecord& frame);
    void StopCapture();
    void ArmDma(FrameRecord& frame);
    void StopDma();
    void ContinueFrameCapture(std::uint32_t next, std::uint32_t none);
    void BeginStop();
    void FinishStop();
    void RestartFrame(std::uint32_t next);
    void LightsOff(const char* stateText);
    void Shutdown();
    void Overflow(const char* text);
    void VSyncError(const char* errorText);
    void ReturnFrame(FrameRecord* frame);
    FrameRecord* TakeEmptyFrame(DWORD timeoutMs);
    bool AppendCaptured(FrameRecord* frame);
    void MeasureOnly(FrameRecord& frame);
    bool SensorCheckPasses();

    void Idle(std::uint32_t ev);
    void AimerOn(std::uint32_t ev);
    void WaitForAgcIgnore(std::uint32_t ev);
    void WaitForAgc(std::uint32_t ev);
    void WaitForEndFrame(std::uint32_t ev);
    void WaitForFifoOverflow(std::uint32_t ev);
    void ChangeExposure(std::uint32_t ev);
    void Discard(std::uint32_t ev);
    void WaitForDiscardEndFrame(std::uint32_t ev);
    void WaitForFrameAvailable(std::uint32_t ev);
    void WaitToStop(std::uint32_t ev);
    void ImagerInit(std::uint32_t ev);
    void Uninitialized(std::uint32_t ev);

    bool AdjustExposure(std::uint8_t light);
    bool AdjustPwm(std::uint8_t light);
    void SetExposureUp(std::uint32_t e, std::uint8_t light);
    void SetExposureDown(std::uint32_t e, std::uint8_t light);
    void RecordEvent(std::uint32_t event, std::initializer_list<std::uint32_t> values);
    bool RecorderWants(std::uint32_t category);

    drv::EngineFactory engines_;
    std::unique_ptr<drv::ImageStatsRecorder> recorder_;
    std::mutex recorderLock_;
    std::unique_ptr<CTrigger> trigger_;
    std::atomic<std::uint32_t> run_{0};
    std::atomic<std::uint32_t> state_{kIdle};
    std::uint32_t counter_ = 0;
    drv::FifoQueue<std::uint32_t> events_{20};
    std::atomic<std::uint32_t> lostEvents_{0};
    std::atomic<std::uint32_t> imageWaiters_{0};
    // A START_READ that came while a stop or the sensor set-up ran: the
    // read starts once they end, so that a quick pull is not lost.
    bool startPending_ = false;
    std::unique_ptr<tvr::plat::Thread> thread_;
    ImagerHardware hw_;
    std::array<std::unique_ptr<FrameRecord>, 2> frames_;
    std::unique_ptr<FrameRecord> discard_;
    std::unique_ptr<drv::CDecodeContainer> container_;
    drv::PointerQueue empty_{2}, captured_{2}, images_{2};
    FrameRecord* current_ = nullptr;
    std::uint8_t fpgaVersion_ = 13;
    std::atomic<SensorPhase> sensorPhase_{SensorPhase::Done};
    std::atomic<std::uint32_t> aimerFrames_{0};
    std::u16string driverKey_;
    std::mutex windowLock_;
    Window window_;

    // Exposure and illumination.
    std::atomic<std::uint8_t> gain_{0};
    std::atomic<std::uint32_t> exposure_{kExposureDefault};
    std::atomic<std::uint8_t> pwm_{15};
    std::uint8_t clv_ = 0;
    std::atomic<std::uint32_t> pending_{0};
    std::atomic<std::uint8_t> lastLight_{0};
    std::array<std::uint8_t, 16> history_{};
    std::atomic<std::uint8_t> low_{40}, high_{70};
    std::atomic<std::uint8_t> lightGoal_{50}, lightMode_{0}, aimerMode_{2}, imagingMode_{0};
    std::atomic<std::uint16_t> fixedExposure_{50};
    std::atomic<std::uint8_t> fixedGain_{0};
    std::atomic<std::uint8_t> illumination_{0};
    std::uint8_t raiseCount_ = 0, lowerCount_ = 0;

    std::atomic<std::uint32_t> stickyRequest_{0};
    HANDLE stickyEvent_ = nullptr;
    std::unique_ptr<tvr::plat::Thread> stickyThread_;
    std::atomic<std::uint32_t> stickyStop_{0};
    std::atomic<std::uint32_t> stickyMs_{0};

    std::atomic<DWORD> readStart_{0};
    DWORD firstVsync_ = 0;
    std::uint32_t captureCounter_ = 0;
    std::uint32_t frameIds_ = 0;
    DWORD discardEnd_ = 0;
    PalBeepTable beeps_{};
    std::unique_ptr<drv::Hcr0B00Bit31Switch> activity_;

    // Memory.
    std::uint8_t* frameMemory_ = nullptr;
    ULONG frameMemoryPhys_ = 0;
    std::uint8_t* chainMemory_ = nullptr;
    ULONG chainMemoryPhys_ = 0;
    std::uint8_t* discardMemory_ = nullptr;
    ULONG discardMemoryPhys_ = 0;
    std::uint8_t* sinkMemory_ = nullptr;
    ULONG sinkMemoryPhys_ = 0;
    bool initialised_ = false;
};

}  // namespace tvr::imager
