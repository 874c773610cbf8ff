// The decode container: owns the decode engines, routes settings to them,
// plays the good-read beep (CDecodeContainerBase, shared by both drivers),
// and in the imager runs the decode thread that turns captured frames into
// HdiLabelRecords for the driver's read entry point (CDecodeContainer).
#pragma once

#include "CRegistry.h"  // CSharedMemory
#include "DecodeEngine.h"
#include "DecodeStatsEvents.h"
#include "FifoQueue.h"
#include "Focus.h"
#include "HdiLabelRecord.h"
#include "KwalRouting.h"
#include "LabelRecordPool.h"
#include "LoadKVZPAL.h"

#include "tvr/platform/thread.h"
#include "tvr/platform/types.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvr::drv {

inline constexpr DWORD kLogContainer = 0x43E80000;
inline constexpr DWORD kLogContainerError = 0xC3E80000;
inline constexpr std::uint32_t kResultAreaBytes = 16972;
inline constexpr std::uint32_t kLabelPoolSize = 6;
inline constexpr std::uint8_t kMinimumLight = 30;
// The save-original option's named section: u32 width, u32 height, then up
// to 640 x 480 pixels. Signature capture writes it; other processes read it.
inline constexpr char16_t kSaveOriginalSection[] = u"TVR_SaveOriginalImageBufferMemoryMappedFile";
inline constexpr DWORD kSaveOriginalBytes = 307208;

using EngineFactory = std::function<std::unique_ptr<CDecodeEngineDLL>(EngineIndex)>;
// The real wrappers: QDXDecodeCE, ZelDecode and the absent outside kit.
std::unique_ptr<CDecodeEngineDLL> MakeEngine(EngineIndex index);

class CDecodeContainerBase {
public:
    explicit CDecodeContainerBase(EngineFactory factory = MakeEngine);
    virtual ~CDecodeContainerBase();
    CDecodeContainerBase(const CDecodeContainerBase&) = delete;
    CDecodeContainerBase& operator=(const CDecodeContainerBase&) = delete;

    // Engines, beep event, engine initialisation, the stored run, the beep thread.
    void Initialize(const char16_t* driverKey);
    void GoodReadBeep();
    // The beep of a configuration label that was applied.
    void ChangeConfigBeep();
    std::int32_t DecodeBufferSelect(std::uint32_t engine, const RawDesc* raw, std::uint8_t* result,
                                    std::uint32_t resultBytes, KwalReplyBuffer* reply, const std::uint8_t* newSession,
                                    const DecodeOptions* options);
    int SetConfig(const std::uint8_t* commands, std::uint32_t length);
    int GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply, std::uint32_t capacity,
                  std::uint32_t* written);
    int SetDecoderRoute(const std::uint8_t* input, std::uint32_t length);
    int GetDecoderRoute(const std::uint8_t* input, std::uint32_t length, std::uint8_t* output, std::uint32_t capacity);

    CDecodeEngineDLL* Engine(std::uint32_t index) const { return index < kEngineCount ? engines_[index].get() : nullptr; }
    std::uint32_t EnableMask() const { return enableMask_; }
    void SetEnableMask(std::uint32_t mask) { enableMask_ = mask; }
    std::uint32_t SelectedEngine() const { return routing_.selectedEngine; }
    void SetSelectedEngine(std::uint32_t index) { routing_.selectedEngine = index; }
    void SetMainDecoderFirst(std::uint32_t flag) { routing_.mainDecoderFirst = flag; }
    RoutingContext& Routing() { return routing_; }

protected:
    // Engines deleted, the beep thread stopped.
    void TeardownBase();

    std::uint32_t enableMask_ = 7;

private:
    static DWORD BeepThread(void* self);

    EngineFactory factory_;
    std::array<std::unique_ptr<CDecodeEngineDLL>, kEngineCount> engines_;
    RoutingContext routing_;
    HANDLE beepEvent_ = nullptr;
    std::unique_ptr<tvr::plat::Thread> beepThread_;
    std::atomic<std::uint32_t> beepRunning_{0};
    std::atomic<std::uint32_t> beepRequest_{0};
    std::u16string configKey_;
    PalBeepTable beeps_{};
};

// One captured frame as the capture state machine hands it over.
struct CapturedFrame {
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0, height = 0;
    std::uint32_t frameNumber = 0;     // grows by one per captured frame
    std::uint32_t sequenceId = 0;      // the trigger pull that captured it
    std::uint8_t averageLight = 0;
    std::uint32_t decodedEngines = 0;  // bit per engine that decoded a label in it
};

// What the decode thread needs of the capture state machine and the
// trigger object. Queues carry CapturedFrame pointers. The statistics
// events go through the state machine's recorder entry points; without a
// recorder they go nowhere.
class CaptureSource : public DecodeStatsSink {
public:
    void StatsEvent(std::uint32_t, const StatsEventArgs&) override {}
    void StatsText(std::uint32_t, const char*) override {}
    virtual PointerQueue& CapturedFrames() = 0;
    virtual PointerQueue& ImageFrames() = 0;
    virtual PointerQueue& EmptyFrames() = 0;
    virtual void PostBufferAvailable() = 0;  // BUFF_AVAILABLE to the state machine
    virtual DWORD ScanStartTick() = 0;
    virtual std::uint32_t ScannerMode() = 0;  // 0 continuous with reread suppression
    virtual void TriggerGoodRead() = 0;       // trigger event 7
    // The capture state machine's frame lookup: the frame of that number
    // while the machine still holds it, kept from reuse until ReleaseFrame.
    // Without a lookup no frame is held.
    virtual const CapturedFrame* HoldFrame(std::uint32_t) { return nullptr; }
    virtual void ReleaseFrame(const CapturedFrame*) {}
    // True while an image client waits on ImageFrames: the decode thread
    // then leaves the frame there for it instead of taking it straight back.
    virtual bool ImageClientWaiting() { return false; }
    // The state machine's last average light level (no level known: bright).
    virtual std::uint8_t LastAverageLight() { return 255; }
};

// The frame of the last good read, kept for signature capture while the
// save-original option is on. The pixels are a copy (the capture buffer
// goes back to the state machine at once); a frame larger than 640 x 480
// is kept by its size alone.
struct KeptFrame {
    static constexpr std::uint32_t kMaxPixels = 640 * 480;
    bool valid = false;
    bool pixelsKept = false;
    std::uint32_t width = 0, height = 0;
    std::uint32_t frameNumber = 0;
    std::vector<std::uint8_t> pixels;  // kMaxPixels bytes reserved once
};

class CDecodeContainer : public CDecodeContainerBase {
public:
    explicit CDecodeContainer(CaptureSource& capture, EngineFactory factory = MakeEngine);
    ~CDecodeContainer() override;

    void Initialize(const char16_t* driverKey);
    // The next record, copied when the buffer holds it; a buffer too small
    // leaves the record for the next Read and reports the size it needs.
    ReadStatus Read(std::uint8_t* buffer, std::uint32_t size, DWORD timeoutMs, std::uint32_t* recordBytes);
    // Records waiting for Read; false (last error 8) for an output under 4 bytes.
    bool GetLabelCount(void* out, std::uint32_t size);
    std::uint32_t LabelCount();

    void SetDecodeEnabled(bool on) { decodeEnabled_ = on ? 1 : 0; }
    bool DecodeEnabled() const { return decodeEnabled_ != 0; }
    std::uint8_t AverageLight() const { return averageLight_; }
    const FocusSettings& Focus() const { return focus_; }
    FocusSettings& FocusSettingsForUpdate() { return focus_; }
    const std::u16string& DriverKey() const { return driverKey_; }
    // Frame number of the last frame any engine decoded without failing.
    std::uint32_t LastDecodedFrame() const { return lastDecodedFrame_; }

    // Signature capture's save-original option and the kept frame.
    void SetSaveOriginal(bool on) { saveOriginal_ = on ? 1 : 0; }
    bool SaveOriginal() const { return saveOriginal_ != 0; }
    void ForgetKeptFrame();
    // The named section (null when it could not be made; smaller than
    // kSaveOriginalBytes when another process made it so first).
    void* SaveOriginalSection() const { return saveSection_.View(); }
    std::size_t SaveOriginalSectionBytes() const { return saveSection_.Size(); }
    // Runs fn(const KeptFrame&) under the kept frame's lock, so the decode
    // thread cannot replace it during a copy.
    template <class Fn>
    void WithKeptFrame(Fn&& fn) {
        std::lock_guard lock(keptLock_);
        fn(static_cast<const KeptFrame&>(kept_));
    }
    // The signature image of the frame request word 6 names, cut by the
    // engine that decoded it; output holds outputBytes. 0, an engine's
    // negative status, kSigInvalidRequest or kSigBufferTooSmall.
    std::int32_t GetSignatureImage(const std::uint8_t* request, std::uint32_t requestBytes, std::uint8_t* output,
                                   std::uint32_t outputBytes);
    // The signature settings (bits per pixel above 7 become 0), written to
    // the driver key.
    void SetSignatureParameters(std::uint32_t bitsPerPixel, std::uint32_t gain);
    void GetSignatureParameters(std::uint32_t out[2]) const;

    // Ends the decode thread and frees everything (also run by the destructor).
    void Teardown();

private:
    static DWORD DecodeThread(void* self);
    void DecodeFrame(CapturedFrame& frame, FocusState& focus);
    bool DeliverLabels(CapturedFrame& frame, std::uint32_t engine, DWORD decodeMs);
    // false when the work on the frame ended without a buffer (teardown).
    bool QueueRecord(const hdi::HdiLabel& label, bool toLittleEndian, std::uint32_t labelIndex);
    void KeepFrame(const CapturedFrame& frame);
    void SaveKeptFrame();
    void LoadCannedImage();

    CaptureSource& capture_;
    LabelRecordPool records_{kLabelPoolSize};
    std::atomic<std::uint32_t> decodeEnabled_{1};
    std::atomic<std::uint32_t> running_{0};
    std::unique_ptr<tvr::plat::Thread> decodeThread_;
    RawDesc raw_{};
    std::vector<std::uint8_t> result_;
    std::array<std::uint8_t, 256> replyBytes_{};
    KwalReplyBuffer reply_{};
    std::uint32_t lastSessionSequence_ = 0xAA55AA56;
    std::uint32_t lastDeliveredSequence_ = 0xAA55AA57;
    std::uint32_t lastDeliveredFrame_ = 0xAA55AA58;
    std::vector<std::uint8_t> lastDelivered_;
    std::atomic<std::uint32_t> lastDecodedFrame_{0};
    std::atomic<std::uint32_t> saveOriginal_{0};
    std::mutex keptLock_;
    KeptFrame kept_;
    CSharedMemory saveSection_;
    std::atomic<std::uint8_t> averageLight_{0};
    std::vector<std::uint8_t> canned_;
    FocusSettings focus_;
    std::u16string driverKey_;
    bool tornDown_ = false;
};

}  // namespace tvr::drv
