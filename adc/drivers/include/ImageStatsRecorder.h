// The imager's decode statistics recorder: while a test tool switches it
// on, the decode thread's and the capture state machine's events become
// binary records (type, time since the scan start, payload) in a 1 MB
// section, and the named auto-reset event "IDAStatsEvent" fires after each
// good read. Events are serialised by the sender (the state machine's
// recorder lock); control operations run on the control caller's thread.
#pragma once

#include "CRegistry.h"  // CSharedMemory
#include "DecodeStatsEvents.h"

#include "tvr/platform/types.h"

#include <cstdint>
#include <memory>

namespace tvr::drv {

class CDecodeContainer;

inline constexpr char16_t kStatsEventName[] = u"IDAStatsEvent";
inline constexpr std::uint32_t kStatsDefaultBufferBytes = 1048576;
inline constexpr std::uint32_t kStatsTextChars = 206;
inline constexpr std::uint32_t kStatsFailureLimit = 3;

enum StatsRecordType : std::uint16_t { kRecordImage = 16, kRecordText = 21, kRecordData = 22 };
enum StatsCategory : std::uint32_t {
    kCatImageGood = 1, kCatImageFailed = 2, kCatImageSkipped = 4, kCatScan = 8, kCatStates = 16,
    kCatDebugEcho = 32, kCatExposure = 256, kCatLabel = 512,
};
enum StatsStopFlag : std::uint32_t { kStopFull = 1, kStopGoodRead = 2, kStopFailure = 4, kStopTrigger = 32 };
inline constexpr std::uint32_t kStatsOptionCountFailures = 4;
inline constexpr std::uint32_t kRecordHeaderBytes = 10;

// The scan start tick the capture state machine sets when a scan starts.
void SetStatsScanStartTick(DWORD tick);
DWORD StatsScanStartTick();

class ImageStatsRecorder : public DecodeStatsSink {
public:
    // owner: its decode-enabled flag and focus mode are read (null: decoding
    // enabled, no focus).
    explicit ImageStatsRecorder(const CDecodeContainer* owner);
    ~ImageStatsRecorder() override;

    void StatsEvent(std::uint32_t event, const StatsEventArgs& args) override;
    void StatsText(std::uint32_t category, const char* text) override;
    // The text entry: formatted into kStatsTextChars UTF-16 characters
    // (longer texts are cut) and written as one text record.
    void Text(std::uint32_t category, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The data entry: a data record of that id.
    void Data(std::uint32_t category, std::uint16_t id, const void* bytes, std::uint32_t length);

    // Control operations (sub-commands 2 to 13).
    void Start();
    void Stop() { enabled_ = 0; }
    bool SetBufferSize(std::uint32_t bytes);
    // Bounded by the buffer: false when offset + count reach past it.
    bool ReadBuffer(std::uint32_t offset, std::uint32_t count, std::uint8_t* out) const;
    void Reset();
    std::uint32_t WriteOffset() const { return writeOffset_; }
    std::uint32_t RecordCount() const { return records_; }
    void AddOptions(std::uint32_t bits) { options_ |= bits; }
    std::uint32_t Options() const { return options_; }
    std::uint32_t StopFlags() const { return stopFlags_; }
    void ClearStopFlags(std::uint32_t bits) { stopFlags_ &= ~bits; }
    void SetCategoryMask(std::uint32_t mask) { mask_ = mask; }
    std::uint32_t CategoryMask() const { return mask_; }
    std::uint32_t Phase() const { return phase_; }
    const std::uint8_t* Buffer() const;
    std::uint32_t BufferSize() const { return bufferSize_; }

private:
    bool Wanted(std::uint32_t category) const;
    bool Write(std::uint16_t type, const void* a, std::uint32_t aBytes, const void* b, std::uint32_t bBytes);
    void DataWords(std::uint32_t category, std::uint16_t id, std::initializer_list<std::uint32_t> words);
    void ImageRecord(std::uint32_t category);
    void FirstEvent();
    bool DecodeEnabled() const;
    std::uint8_t FocusMode() const;

    const CDecodeContainer* owner_;
    DWORD lastTick_ = 0;
    std::uint32_t phase_ = 0;
    std::uint32_t frames_ = 0, waitMs_ = 0, imageMs_ = 0, focusMs_ = 0, decodeMs_ = 0, attempts_ = 0;
    const std::uint8_t* image_ = nullptr;
    std::uint32_t imageWidth_ = 0, imageHeight_ = 0;
    HANDLE event_ = nullptr;
    std::uint32_t options_ = 0, failures_ = 0, failureLimit_ = kStatsFailureLimit;
    std::uint32_t stopFlags_ = 0;
    std::uint32_t enabled_ = 0, records_ = 0, mask_ = 0, writeOffset_ = 0;
    CSharedMemory buffer_;
    std::uint32_t bufferSize_ = kStatsDefaultBufferBytes;
};

// The recorder control code: the sub-command in input byte 0, the value of
// a set operation at input offset 8. slot holds the recorder (sub-command 0
// creates it for owner, 1 destroys it). false for an unknown sub-command, a
// missing recorder or a wrong size.
bool StatsControl(std::unique_ptr<ImageStatsRecorder>& slot, const CDecodeContainer* owner, const std::uint8_t* input,
                  std::uint32_t inputBytes, std::uint8_t* output, std::uint32_t outputBytes,
                  std::uint32_t* bytesReturned);

}  // namespace tvr::drv
