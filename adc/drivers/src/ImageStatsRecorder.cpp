/*
 * Logs the course of decode scans as timed records in one memory buffer and lets a client control
 * and read that log. StatsEvent follows the scan through phase_, keeps time totals and passes
 * records by way of Data, DataWords, Text or ImageRecord to Write, which appends them. Nothing is
 * stored until a buffer exists, Start has run and the category mask has the record's bit.
 * StatsControl is the client's side: create the recorder, size the buffer, set the mask, start,
 * then poll the write offset and stop flags and read the bytes.
 */
#include "ImageStatsRecorder.h"

#include "DecodeContainer.h"
#include "HdiLabelRecord.h"

#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace tvr::drv {

namespace {

// Shared by every recorder; record times count from it. A trigger event sets it to 0, so until
// SetStatsScanStartTick is called again the times are plain GetTickCount values.
std::atomic<DWORD> g_scanStartTick{0};

// Data ids and their values.
enum DataId : std::uint16_t {
    kDataGoodReadTime = 1, kDataTrigger = 2, kDataState = 3, kDataFocus = 4, kDataScanStep = 5,
    kDataEngineStep = 6, kDataExposure = 7, kDataLabel = 8,
};
enum ScanStep : std::uint32_t { kStepFrame = 0, kStepSkipped = 1, kStepFailed = 2, kStepGoodRead = 3 };
enum EngineStep : std::uint32_t { kEngineStarted = 0, kEngineError = 1, kEngineDecoded = 2 };

}  // namespace

void SetStatsScanStartTick(DWORD tick) { g_scanStartTick = tick; }
DWORD StatsScanStartTick() { return g_scanStartTick; }

ImageStatsRecorder::ImageStatsRecorder(const CDecodeContainer* owner) : owner_(owner) {}

ImageStatsRecorder::~ImageStatsRecorder() {
    buffer_.Close();
    if (event_) CloseHandle(event_);
}

// Without an owner, decoding counts as enabled and the focus mode as 0. The recorder keeps a bare
// pointer, so an owner must outlive it.
bool ImageStatsRecorder::DecodeEnabled() const { return !owner_ || owner_->DecodeEnabled(); }
std::uint8_t ImageStatsRecorder::FocusMode() const { return owner_ ? owner_->Focus().mode : 0; }

const std::uint8_t* ImageStatsRecorder::Buffer() const { return static_cast<const std::uint8_t*>(buffer_.View()); }

bool ImageStatsRecorder::Wanted(std::uint32_t category) const {
    return buffer_.View() && enabled_ && (mask_ & category) != 0;
}

// One record: header, then the two payload pieces. A record that would
// reach the end of the buffer raises stop flag 1 and is dropped.
bool ImageStatsRecorder::Write(std::uint16_t type, const void* a, std::uint32_t aBytes, const void* b,
                               std::uint32_t bBytes) {
    auto* base = static_cast<std::uint8_t*>(buffer_.View());
    if (!base) return false;
    // Summed in 64 bits so that two large pieces cannot wrap to a small length and slip past the
    // size test.
    const std::uint64_t length = static_cast<std::uint64_t>(aBytes) + bBytes;
    // The test is >=, so a record that would fill the buffer to its very last byte is dropped too.
    if (writeOffset_ + length + kRecordHeaderBytes >= bufferSize_) {
        stopFlags_ |= kStopFull;
        if (type == kRecordImage) OutputDebugStringA("***** ERROR - Debug Buffer Overflow\r\n");
        return false;
    }
    std::uint8_t* p = base + writeOffset_;
    // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and now 0x10
    // give 0x20, 32 ms.
    const std::uint32_t time = GetTickCount() - g_scanStartTick;
    const auto l = static_cast<std::uint32_t>(length);
    // The header is packed without padding: type at 0, time at 2, payload length at 6. The length
    // leaves out the header, so a reader steps on by the header size plus that length.
    std::memcpy(p, &type, 2);
    std::memcpy(p + 2, &time, 4);
    std::memcpy(p + 6, &l, 4);
    if (aBytes) std::memcpy(p + kRecordHeaderBytes, a, aBytes);
    if (bBytes) std::memcpy(p + kRecordHeaderBytes + aBytes, b, bBytes);
    writeOffset_ += kRecordHeaderBytes + l;
    ++records_;
    return true;
}

// The id takes the first two payload bytes, so the stored length is length + 2. Null bytes give a
// record with the id alone.
void ImageStatsRecorder::Data(std::uint32_t category, std::uint16_t id, const void* bytes, std::uint32_t length) {
    if (!Wanted(category)) return;
    if (Write(kRecordData, &id, 2, bytes, bytes ? length : 0) && (mask_ & kCatDebugEcho)) {
        char line[32];
        std::snprintf(line, sizeof line, "Data: %d\r\n", id);
        OutputDebugStringA(line);
    }
}

// Takes at most four words, the size of v; the loop does not check.
void ImageStatsRecorder::DataWords(std::uint32_t category, std::uint16_t id,
                                   std::initializer_list<std::uint32_t> words) {
    std::uint32_t v[4] = {};
    std::size_t n = 0;
    for (std::uint32_t w : words) v[n++] = w;
    Data(category, id, v, static_cast<std::uint32_t>(4 * n));
}

void ImageStatsRecorder::Text(std::uint32_t category, const char* format, ...) {
    if (!Wanted(category) || !format) return;
    char narrow[kStatsTextChars];
    va_list args;
    va_start(args, format);
    std::vsnprintf(narrow, sizeof narrow, format, args);  // cut at 205 characters
    va_end(args);
    char16_t wide[kStatsTextChars];
    std::size_t n = 0;
    // The cast stops bytes from 0x80 up being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9. The
    // terminator is stored too, so "OK" takes 6 payload bytes.
    for (; narrow[n] && n + 1 < kStatsTextChars; ++n) wide[n] = static_cast<unsigned char>(narrow[n]);
    wide[n] = 0;
    Write(kRecordText, wide, static_cast<std::uint32_t>(2 * (n + 1)), nullptr, 0);
    // Unlike Data, the echo goes out even when the record was dropped for lack of room.
    if (mask_ & kCatDebugEcho) {
        std::string line = std::string("Event: ") + narrow + "\r\n";
        OutputDebugStringA(line.c_str());
    }
}

// Passing the text as an argument keeps a per cent sign in it from being read as a format.
void ImageStatsRecorder::StatsText(std::uint32_t category, const char* text) { Text(category, "%s", text ? text : ""); }

void ImageStatsRecorder::ImageRecord(std::uint32_t category) {
    if (!Wanted(category) || !image_) return;
    const std::uint64_t pixels = static_cast<std::uint64_t>(imageWidth_) * imageHeight_;
    // Must come before the cast to 32 bits below: 65536 x 65536 pixels would turn into 0 there and
    // pass Write's own test. One pixel is one byte.
    if (pixels > bufferSize_) {
        stopFlags_ |= kStopFull;
        OutputDebugStringA("***** ERROR - Debug Buffer Overflow\r\n");
        return;
    }
    const std::uint32_t size[2] = {imageWidth_, imageHeight_};
    if (Write(kRecordImage, size, 8, image_, static_cast<std::uint32_t>(pixels)) && (mask_ & kCatDebugEcho)) {
        char line[40];
        std::snprintf(line, sizeof line, "Buffer size : %d\r\n", writeOffset_);
        OutputDebugStringA(line);
    }
}

// Runs on the first event, not in the constructor. The event is auto-reset, so one signal releases
// one waiter. Phase 1 means waiting for a frame, phase 2 means a scan is running.
void ImageStatsRecorder::FirstEvent() {
    if (!event_) event_ = CreateEventW(nullptr, FALSE, FALSE, kStatsEventName);
    if (bufferSize_ != 0 && !buffer_.View()) SetBufferSize(bufferSize_);
    phase_ = 1;
}

// lastTick_ is the mark from which the next step is timed. With a scan running, a wait at 100,
// frame at 130, image at 145, engine start at 150 and good read at 190 add 30 ms to waitMs_, 15 to
// imageMs_ and 40 to decodeMs_; the 5 ms before the engine start go to no total.
void ImageStatsRecorder::StatsEvent(std::uint32_t event, const StatsEventArgs& a) {
    if (phase_ == 0) FirstEvent();
    const DWORD now = GetTickCount();
    const bool scan = phase_ == 2;
    const std::uint32_t* v = a.values;
    switch (event) {
        case kStatsWaitFrame:
            if (scan) lastTick_ = now;
            break;
        // Recorded in any phase, with the second and third values swapped.
        case kStatsExposure: DataWords(kCatExposure, kDataExposure, {v[0], v[2], v[1]}); break;
        case kStatsFrameReceived:
            if (scan) {
                ++frames_;
                waitMs_ += now - lastTick_;
                lastTick_ = now;
                DataWords(kCatScan, kDataScanStep, {kStepFrame});
            } else {
                DataWords(kCatScan, kDataScanStep, {kStepFrame});
                // The first frame after idling opens the scan. Totals restart and image_ is
                // cleared, so a picture from the previous scan cannot be logged again.
                if (DecodeEnabled()) {
                    frames_ = waitMs_ = imageMs_ = focusMs_ = decodeMs_ = attempts_ = 0;
                    image_ = nullptr;
                    lastTick_ = now;
                    phase_ = 2;
                }
            }
            break;
        case kStatsImage:
            if (!scan) break;
            // Just the pointer is kept, so the caller's picture must stay readable until the
            // failed, skipped or good-read event that logs it.
            image_ = static_cast<const std::uint8_t*>(a.data);
            imageWidth_ = v[0];
            imageHeight_ = v[1];
            // Only a picture of the size it claims is ever copied.
            if (!image_ || static_cast<std::uint64_t>(v[0]) * v[1] > a.dataBytes) image_ = nullptr;
            imageMs_ += now - lastTick_;
            lastTick_ = now;
            break;
        case kStatsFocus:
            if (!scan) break;
            focusMs_ += now - lastTick_;
            lastTick_ = now;
            // Focus time is counted in mode 0 as well; just the record is left out.
            if (FocusMode() != 0) DataWords(kCatExposure, kDataFocus, {v[0], v[1], v[2], v[3]});
            break;
        case kStatsEngineStart:
            if (!scan) break;
            lastTick_ = now;
            DataWords(kCatScan, kDataEngineStep, {kEngineStarted, v[0]});
            break;
        case kStatsDecodeFailed:
            if (!scan) break;
            DataWords(kCatScan, kDataScanStep, {kStepFailed});
            ImageRecord(kCatImageFailed);
            // With the option set, a limit of 3 lets two failures pass and raises the flag on the
            // third. A new scan does not clear failures_, so the count runs on across scans.
            if (options_ & kStatsOptionCountFailures) {
                if (++failures_ >= failureLimit_) stopFlags_ |= kStopFailure;
            } else {
                stopFlags_ |= kStopFailure;
            }
            break;
        case kStatsEngineError:
            if (!scan) break;
            DataWords(kCatScan, kDataEngineStep, {kEngineError, v[0]});
            // lastTick_ is not moved here; the next engine start sets it, which keeps this time
            // from being counted twice.
            decodeMs_ += now - lastTick_;
            break;
        case kStatsGoodRead:
            if (!scan) break;
            // The frame that opened the scan was not counted, so a read from it arrives with
            // frames_ still 0.
            frames_ = std::max<std::uint32_t>(frames_, 1);
            decodeMs_ += now - lastTick_;
            DataWords(kCatScan, kDataEngineStep, {kEngineDecoded, 0});
            DataWords(kCatScan, kDataGoodReadTime, {now - g_scanStartTick});
            DataWords(kCatScan, kDataScanStep, {kStepGoodRead});
            ImageRecord(kCatImageGood);
            stopFlags_ |= kStopGoodRead;
            // Signalled after the records and the stop flag are in place, so a woken waiter finds
            // both.
            if (event_) SetEvent(event_);
            phase_ = 1;
            break;
        case kStatsEngineSkipped:
            if (!scan || v[0] != 0) break;
            ++attempts_;
            DataWords(kCatScan, kDataScanStep, {kStepSkipped});
            ImageRecord(kCatImageSkipped);
            break;
        case kStatsStateTransition:
            DataWords(kCatStates, kDataState, {v[1], v[2]});
            break;
        case kStatsTrigger: {
            // Cleared before the record is written, so the trigger's own record carries the plain
            // tick count.
            g_scanStartTick = 0;
            const auto value = static_cast<std::uint8_t>(v[0]);
            Data(kCatScan, kDataTrigger, &value, 1);
            // The full word is compared although one byte is logged: 0x103 is logged as 3 but does
            // not end the scan.
            if (scan && (v[0] == 3 || v[0] == 4)) {
                stopFlags_ |= kStopTrigger;
                phase_ = 1;
            }
            break;
        }
        case kStatsLabel: {
            if (v[0] != 0 || !a.data || a.dataBytes < hdi::record::kOverhead) break;
            const auto* r = static_cast<const std::uint8_t*>(a.data);
            // The record's own length is not taken at face value: if it says 500 and 120 bytes lie
            // beyond the overhead, 120 are logged. The size test above keeps the subtraction from
            // wrapping.
            const std::uint32_t length = std::min<std::uint32_t>(hdi::GetU32(r + hdi::record::kLength),
                                                                 a.dataBytes - hdi::record::kOverhead);
            if (!Wanted(kCatLabel)) break;
            // Id, symbology and length, packed as 2 + 4 + 4 bytes. Write is called directly
            // because Data accepts a single piece behind the id, hence the Wanted test here.
            std::uint8_t head[10];
            const std::uint16_t id = kDataLabel;
            const std::uint32_t symbology = r[hdi::record::kSymbology];
            std::memcpy(head, &id, 2);
            std::memcpy(head + 2, &symbology, 4);
            std::memcpy(head + 6, &length, 4);
            Write(kRecordData, head, 10, r + hdi::record::kData, length);
            break;
        }
        default: break;
    }
}

// The buffer and write offset are left alone, so new records follow the old ones unless Reset is
// called first.
void ImageStatsRecorder::Start() {
    stopFlags_ = 0;
    enabled_ = 1;
}

// The old buffer and its records are gone whatever the outcome. Size 0 just frees the buffer and
// counts as success.
bool ImageStatsRecorder::SetBufferSize(std::uint32_t bytes) {
    buffer_.Close();
    bufferSize_ = bytes;
    writeOffset_ = records_ = 0;
    if (bytes == 0) return true;
    try {
        buffer_.Create(nullptr, bytes, nullptr);
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
    }
    // An exception from Create is logged and ends up here, where the missing view makes the call
    // fail with bufferSize_ back at 0.
    if (buffer_.View() && buffer_.Size() >= bytes) return true;
    buffer_.Close();
    bufferSize_ = 0;
    return false;
}

bool ImageStatsRecorder::ReadBuffer(std::uint32_t offset, std::uint32_t count, std::uint8_t* out) const {
    const auto* base = Buffer();
    // Compared by subtraction because offset + count could wrap: 10 + 0xFFFFFFFF is 9. The bound
    // is the buffer size, not the write offset, which a client gets from request 7.
    if (!base || !out || offset > bufferSize_ || count > bufferSize_ - offset) return false;
    std::memcpy(out, base + offset, count);
    return true;
}

void ImageStatsRecorder::Reset() {
    writeOffset_ = 0;
    records_ = 0;
}

// The first input byte picks the request; arguments are words at 8 and 12. The word helper does no
// bounds check, so each case tests inBytes before using it.
bool StatsControl(std::unique_ptr<ImageStatsRecorder>& slot, const CDecodeContainer* owner, const std::uint8_t* in,
                  std::uint32_t inBytes, std::uint8_t* out, std::uint32_t outBytes, std::uint32_t* returned) {
    if (returned) *returned = 0;
    if (!in || inBytes < 1) return false;
    const std::uint8_t sub = in[0];
    auto word = [&](std::uint32_t at) { return hdi::GetU32(in + at); };
    auto answer = [&](std::uint32_t v) {
        if (!out || outBytes != 4) return false;
        std::memcpy(out, &v, 4);
        if (returned) *returned = 4;
        return true;
    };
    if (sub == 0) {
        // A repeated request 0 keeps the existing recorder with its buffer and settings.
        if (!slot) slot = std::make_unique<ImageStatsRecorder>(owner);
        return true;
    }
    if (sub > 13 || !slot) return false;
    ImageStatsRecorder& r = *slot;
    switch (sub) {
        // r refers to the deleted recorder from here on, so the case must return at once.
        case 1: slot.reset(); return true;
        case 2: r.Start(); return true;
        case 3: r.Stop(); return true;
        case 4: return inBytes == 12 && r.SetBufferSize(word(8));
        case 5: {
            if (inBytes != 16) return false;
            const std::uint32_t offset = word(8), count = word(12);
            if (!out || count > outBytes || !r.ReadBuffer(offset, count, out)) return false;
            if (returned) *returned = count;
            return true;
        }
        case 6: r.Reset(); return true;
        case 7: return answer(r.WriteOffset());
        case 8:
            // Needs 16 bytes although just the word at 8 is used.
            if (inBytes != 16) return false;
            r.AddOptions(word(8));
            return true;
        case 9: return answer(r.Options());
        case 10: return answer(r.StopFlags());
        case 11:
            if (inBytes != 12) return false;
            r.ClearStopFlags(word(8));
            return true;
        case 12:
            if (inBytes != 12) return false;
            r.SetCategoryMask(word(8));
            return true;
        case 13: return answer(r.CategoryMask());
        default: return false;
    }
}

}  // namespace tvr::drv
