/*
 * Runs a thread that takes captured frames, checks their light and focus, offers them to the
 * decode engines in turn and queues a record for each label found, which Read later hands out. One
 * set of raw, result and reply buffers is reused for each decode, so results must be turned into
 * records before the next engine call. After decoding, a frame is left for a waiting image client
 * or goes back to the capture side. Initialize must finish the settings before it starts the
 * thread, and Teardown must stop the thread before it releases what the thread uses.
 */
#include "DecodeContainer.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/road_stamp.h"
#include "tvr/platform/seh.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace tvr::drv {

namespace {

// Both the number of bytes read from the image file and the least number of pixels a frame needs
// to be replaced by it.
constexpr std::uint32_t kCannedImageBytes = 307200;
// The order in which DecodeFrame offers a frame. Its loop bound of 2 must match the length of this
// array.
constexpr std::uint32_t kEngineOrder[2] = {kEngineMain, kEngineHhp};

}  // namespace

CDecodeContainer::CDecodeContainer(CaptureSource& capture, EngineFactory factory)
    : CDecodeContainerBase(std::move(factory)),
      capture_(capture),
      result_(kResultAreaBytes) {
    // Allocated once: no allocation per frame.
    lastDelivered_.reserve(kResultAreaBytes);
    kept_.pixels.reserve(KeptFrame::kMaxPixels);
    // One bit per engine number: 5 is binary 101, so engines 0 and 2 may run and engine 1 may not.
    enableMask_ = 5;  // the main decoder and the outside kit
    SetMainDecoderFirst(1);
    // The reply descriptor points into this object's own byte array. DecodeFrame resets only its
    // used and status fields.
    reply_.capacity = static_cast<std::uint32_t>(replyBytes_.size());
    reply_.buffer = replyBytes_.data();
    // A failed creation is logged and swallowed, so the container can still decode without the
    // section.
    try {
        saveSection_.Create(kSaveOriginalSection, kSaveOriginalBytes, nullptr);
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);  // the option then has nowhere to save
    }
}

// Teardown does its work once, so an earlier explicit call does no harm.
CDecodeContainer::~CDecodeContainer() { Teardown(); }

// A frame file on removable media would replace every scan, configuration
// bar codes included: it is honoured only when the driver key asks for it.
void CDecodeContainer::LoadCannedImage() {
    CRegistry key;
    // With throwing off, a missing key or value simply leaves found false, and normal frames are
    // used.
    key.SetThrowMode(false);
    DWORD use = 0;
    bool found = false;
    if (key.Open(HKEY_LOCAL_MACHINE, driverKey_.c_str()) == 0) key.QueryValue(u"UseCannedImage", &use, &found);
    key.Close();
    if (!found || use != 1) return;
    HANDLE file = CreateFileW(u"\\SDMMC Disk\\Image.raw", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Without the file canned_ stays empty, which DecodeFrame takes as no replacement.
    if (file == INVALID_HANDLE_VALUE) return;
    TVRLogString(0x83E80000, "Warning: every frame is replaced by \\SDMMC Disk\\Image.raw");
    // Zeroed first, so a short file leaves the rest of the picture at 0: 100000 bytes read leave
    // 207200 zeros.
    canned_.assign(kCannedImageBytes, 0);
    DWORD got = 0;
    if (!ReadFile(file, canned_.data(), kCannedImageBytes, &got, nullptr))
        TVRLogString(kLogContainerError, "Err Reading Canned image file: 0x%x", GetLastError());
    CloseHandle(file);
}

void CDecodeContainer::Initialize(const char16_t* driverKey) {
    TVRLogString(kLogContainer, "CDecodeContainer::Initialize Entry. Reg: %ls", driverKey ? driverKey : u"");
    SetSelectedEngine(0);
    // Must come before LoadCannedImage and ReadFocusSettings, which both use the stored key.
    driverKey_ = driverKey ? driverKey : u"";
    LoadCannedImage();
    CDecodeContainerBase::Initialize(driverKey);
    focus_ = ReadFocusSettings(driverKey_.c_str());
    // Set before the thread exists; the loop tests it first and would otherwise end at once.
    running_ = 1;
    decodeThread_ = std::make_unique<tvr::plat::Thread>(&DecodeThread, this, 255);
    TVRLogString(kLogContainer, "CDecodeContainer::Initialize Exit");
}

DWORD CDecodeContainer::DecodeThread(void* self) {
    auto* c = static_cast<CDecodeContainer*>(self);
    tvr::plat::setCurrentThreadPriority(255);
    FocusState focus;  // the running averages outlive a failed frame
    while (c->running_) {
        c->capture_.StatsEvent(kStatsWaitFrame, {});
        void* item = nullptr;
        // The wait has no time limit, so clearing running_ alone would not wake the thread. An
        // empty return ends the loop only when the queue was aborted; otherwise the wait starts
        // again.
        if (c->capture_.CapturedFrames().Get(item, INFINITE) == 0) {
            if (c->capture_.CapturedFrames().Aborted()) break;  // teardown
            continue;
        }
        auto* frame = static_cast<CapturedFrame*>(item);
        tvr::plat::roadStamp("decoding", frame->frameNumber);
        // Exceptions are caught per frame: a bad frame costs only its own labels, the thread goes
        // on, and the frame still reaches the hand-back below.
        try {
            c->DecodeFrame(*frame, focus);
        } catch (const tvr::plat::StructuredException& e) {
            TVRLogException(e);
        } catch (const std::exception& e) {
            TVRLogString(kLogContainerError, "Decode thread exception: %s", e.what());
        } catch (...) {
            TVRLogString(kLogContainerError, "Decode thread exception");
        }
        // The frame goes to a waiting image client, else straight back.
        const bool waiting = c->capture_.ImageClientWaiting();
        // With a client waiting, the frame stays in ImageFrames. Otherwise one frame is taken out
        // again without blocking, and whichever one the queue returns is recycled. If the queue is
        // already empty, nothing is recycled here.
        if (c->capture_.ImageFrames().Put(frame, 0) && waiting) continue;
        void* back = nullptr;
        if (c->capture_.ImageFrames().Get(back, 0)) {
            // Put back before the notice is posted, so that whoever reacts to it can find the
            // buffer.
            c->capture_.EmptyFrames().Put(back, 0);
            c->capture_.PostBufferAvailable();
        }
    }
    return 0;
}

void CDecodeContainer::DecodeFrame(CapturedFrame& frame, FocusState& focusState) {
    capture_.StatsEvent(kStatsFrameReceived, {});
    frame.decodedEngines = 0;
    // Overwrites the frame's own pixels, so image clients and the kept frame get the stored
    // picture too. A 640 by 480 frame has 307200 pixels and is replaced; a 320 by 240 one is left
    // alone.
    if (!canned_.empty() && frame.pixels && frame.width * frame.height >= kCannedImageBytes)
        std::memcpy(frame.pixels, canned_.data(), kCannedImageBytes);
    // Refers to the pixels without copying them, so raw_ describes this frame only until it is
    // handed back.
    raw_.pRawData = frame.pixels;
    raw_.nWidth = static_cast<std::uint16_t>(frame.width);
    raw_.nHeight = static_cast<std::uint16_t>(frame.height);
    raw_.rawBufferFormat = qdx::kFormatGreyImage;
    raw_.polarity = 1;
    capture_.StatsEvent(kStatsImage, {{frame.width, frame.height}, frame.pixels, frame.width * frame.height});

    const bool bright = frame.averageLight >= kMinimumLight;
    FocusScores scores;
    // Dark frames and frames taken while decoding is off do not reach MeasureFocus, so they cannot
    // shift its running averages.
    if (decodeEnabled_ && bright) {
        capture_.StatsText(kStatsCategoryScan, "Start focus");
        scores = MeasureFocus(focus_, focusState, frame.pixels, frame.width, frame.height);
        capture_.StatsText(kStatsCategoryScan, "End focus");
        capture_.StatsEvent(kStatsFocus, {{scores.h, focusState.averageH, scores.v, focusState.averageV}});
    }

    bool decoded = false;
    // Ends at the first engine that finds a label. An engine error or a command reply leaves
    // decoded false, so the next engine still gets the frame.
    for (std::uint32_t position = 0; position < 2 && !decoded; ++position) {
        const std::uint32_t engine = kEngineOrder[position];
        // The shift binds tighter than the & here, so this picks the engine's own bit from the
        // mask.
        const bool tryIt = decodeEnabled_ && bright && FocusGatePasses(focus_, scores) && (enableMask_ >> engine & 1);
        if (!tryIt) {
            capture_.StatsEvent(kStatsEngineSkipped, {{position, frame.frameNumber}});
            // Counted at the first position only, so a frame skipped by both engines counts once.
            if (position == 0 && decodeEnabled_ && bright) CountFocusRetry(focus_, focusState, scores);
            continue;
        }
        focusState.darkRetries = 0;
        averageLight_ = frame.averageLight;
        const DWORD before = GetTickCount();
        // Set when the sequence changes: with one engine call per frame, sequences 7, 7, 8 give 1,
        // 0, 1. The stored number is updated at once, so a second engine on the same frame gets 0.
        const std::uint8_t newSession = frame.sequenceId != lastSessionSequence_ ? 1 : 0;
        lastSessionSequence_ = frame.sequenceId;
        // The buffers still hold the previous decode. Without these resets an engine that writes
        // nothing would seem to have found the old reply or label again.
        reply_.used = 0;
        reply_.status = 0;
        hdi::PutU32(result_.data() + qdx::result::kLabelCount, 0);
        capture_.StatsEvent(kStatsEngineStart, {{engine, frame.frameNumber}});
        const std::int32_t r = DecodeBufferSelect(engine, &raw_, result_.data(), kResultAreaBytes, &reply_,
                                                  &newSession, nullptr);
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        const DWORD decodeMs = GetTickCount() - before;
        if (r < 0) {
            capture_.StatsEvent(kStatsEngineError, {{engine, static_cast<std::uint32_t>(r)}});
            capture_.StatsEvent(kStatsDecodeFailed, {});
            continue;
        }
        lastDecodedFrame_ = frame.frameNumber;
        // A filled reply means the engine read a command label. Its reply bytes are queued as a
        // record marked as not a label, with 0 in the trailer's frame place.
        if (reply_.status == 0 && reply_.used > 0) {
            GoodReadBeep();
            hdi::HdiLabel kwal;
            kwal.isLabel = false;
            kwal.kind = hdi::kKindKwal;
            // Clamped to the array, since used is a count reported by the engine.
            kwal.data = {replyBytes_.data(), std::min<std::size_t>(reply_.used, replyBytes_.size())};
            kwal.trailer = {decodeMs, SelectedEngine(), 0, GetTickCount() - capture_.ScanStartTick()};
            if (!QueueRecord(kwal, false, 0)) return;
            capture_.TriggerGoodRead();
            continue;
        }
        const ResultLabel label = ReadResultLabel(result_.data(), kResultAreaBytes);
        // A result needs both a label and the label status; anything else passes the frame to the
        // next engine.
        if (label.count == 0 || label.status != qdx::kStatusLabel) continue;
        // One bit per engine number, so engine 2 sets 0x4. It is set even if DeliverLabels then
        // suppresses the label as a repeat.
        frame.decodedEngines |= 1u << engine;
        decoded = true;
        TVRLogEvent(0x43E8001F, label.count, 0);
        if (!DeliverLabels(frame, engine, decodeMs)) return;
    }
}

// Reread suppression (continuous mode) on the first label, the beep, the
// kept frame and one record per label of the result; false when the work
// on the frame ended without a buffer.
bool CDecodeContainer::DeliverLabels(CapturedFrame& frame, std::uint32_t engine, DWORD decodeMs) {
    const ResultLabel first = ReadResultLabel(result_.data(), kResultAreaBytes);
    // A view into result_, valid only until the next engine call; lastDelivered_ therefore takes a
    // copy.
    const std::span<const std::uint8_t> data(first.data, first.length);
    if (capture_.ScannerMode() == 0) {
        const bool sameScan = frame.sequenceId == lastDeliveredSequence_;
        const bool recent = frame.frameNumber - lastDeliveredFrame_ < 5;
        // Lengths are compared too: a shorter label that is a prefix of the
        // last one is a different label.
        const bool same = lastDelivered_.size() == data.size() &&
                          std::equal(data.begin(), data.end(), lastDelivered_.begin());
        lastDelivered_.assign(data.begin(), data.end());
        if (sameScan && recent && same) {
            // Moves the window along with each repeat. After a delivery on frame 100, the same
            // label on 104 is suppressed and 104 becomes the new base; if it is next seen on 109,
            // the gap is 5 and it is delivered again.
            lastDeliveredFrame_ = frame.frameNumber;
            return true;
        }
    } else {
        // In the other modes one good read stops decoding, and later frames are skipped until
        // decodeEnabled_ is set again.
        decodeEnabled_ = 0;
        capture_.TriggerGoodRead();
    }
    capture_.StatsEvent(kStatsGoodRead, {});
    capture_.StatsText(kStatsCategoryScan, "Start beep");
    GoodReadBeep();
    capture_.StatsText(kStatsCategoryScan, "Stop beep");
    lastDeliveredFrame_ = frame.frameNumber;
    lastDeliveredSequence_ = frame.sequenceId;
    // Either way the kept frame matches the latest delivery: with the option off, an older frame
    // is dropped rather than left to pass for this label's.
    if (saveOriginal_)
        KeepFrame(frame);
    else
        ForgetKeptFrame();
    TVRLogEvent(0x43E8001F, first.count, 0);
    // Taken once, so all records of one result carry the same scan time.
    const DWORD scanMs = GetTickCount() - capture_.ScanStartTick();
    ResultLabel label = first;
    // Stops at the reported count or at the first label without data, whichever comes first.
    for (std::uint32_t i = 0; i < first.count && label.data; ++i) {
        if (label.length > hdi::kMaxDataBytes) {
            TVRLogString(kLogContainerError, "Label of %u bytes dropped: a record holds %u", label.length,
                         static_cast<std::uint32_t>(hdi::kMaxDataBytes));
        } else {
            hdi::HdiLabel record;
            record.symbology = static_cast<std::uint8_t>(label.symbology);
            record.kind = label.kind;
            record.data = {label.data, label.length};
            record.trailer = {decodeMs, engine, frame.frameNumber, scanMs};
            // Two-byte text from engines other than kEngineHhp is swapped: 04 10 becomes 10 04. A
            // failed queueing gives up the remaining labels too.
            if (!QueueRecord(record, label.kind == hdi::kKindWide && engine != kEngineHhp, i)) return false;
            tvr::plat::roadStamp("queued", frame.frameNumber, i);
        }
        // Also runs after a dropped label, so one that is too long does not block those behind it.
        label = ReadResultLabel(result_.data(), kResultAreaBytes, label.next);
    }
    return true;
}

// Writes the record into a free pool buffer and queues it. The decoders'
// kind-2 labels are written high byte first; the record carries them as
// UTF-16 little-endian.
bool CDecodeContainer::QueueRecord(const hdi::HdiLabel& label, bool toLittleEndian, std::uint32_t labelIndex) {
    // The statistics see a label's record before the read can take it.
    return records_.Queue(label, toLittleEndian, [&](std::uint8_t* p, std::size_t bytes) {
        // Command replies have isLabel false and raise no label event.
        if (label.isLabel) capture_.StatsEvent(kStatsLabel, {{labelIndex}, p, static_cast<std::uint32_t>(bytes)});
    });
}

void CDecodeContainer::KeepFrame(const CapturedFrame& frame) {
    // The pixels are copied under the lock because the frame itself soon returns to the capture
    // side and is filled again.
    std::lock_guard lock(keptLock_);
    kept_.valid = true;
    kept_.width = frame.width;
    kept_.height = frame.height;
    kept_.frameNumber = frame.frameNumber;
    const std::size_t n = static_cast<std::size_t>(frame.width) * frame.height;
    // A frame over the limit keeps its size and number but no pixels, so valid alone does not
    // promise a picture.
    kept_.pixelsKept = frame.pixels && n <= KeptFrame::kMaxPixels;
    if (kept_.pixelsKept) kept_.pixels.assign(frame.pixels, frame.pixels + n);
    else kept_.pixels.clear();
}

void CDecodeContainer::ForgetKeptFrame() {
    std::lock_guard lock(keptLock_);
    kept_.valid = false;
    kept_.pixelsKept = false;
    kept_.width = kept_.height = kept_.frameNumber = 0;
    kept_.pixels.clear();
}

ReadStatus CDecodeContainer::Read(std::uint8_t* buffer, std::uint32_t size, DWORD timeoutMs,
                                  std::uint32_t* recordBytes) {
    return records_.Read(buffer, size, timeoutMs, recordBytes);
}

std::uint32_t CDecodeContainer::LabelCount() { return records_.Count(); }

bool CDecodeContainer::GetLabelCount(void* out, std::uint32_t size) {
    // The count is written as four bytes, so a smaller or null buffer is refused before anything
    // is written.
    if (!out || size < 4) {
        TVRLogEvent(0xC3E80006, size, 4);
        SetLastError(8);
        return false;
    }
    const std::uint32_t n = LabelCount();
    // Copied bytewise, so out needs no particular alignment. The number is a snapshot that the
    // decode thread may change at once.
    std::memcpy(out, &n, 4);
    return true;
}

void CDecodeContainer::Teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    // Cleared before the aborts, so a thread woken by them finds the loop condition false.
    running_ = 0;
    // Sticky aborts: a thread that arrives at a queue after this still leaves.
    records_.Abort();
    capture_.CapturedFrames().Abort();
    // Null if Initialize never ran. The join must come before the releases below, since the thread
    // may still be reading canned_ or using the engines.
    if (decodeThread_) {
        decodeThread_->join();
        decodeThread_.reset();
    }
    canned_.clear();
    saveSection_.Close();
    TeardownBase();
}

}  // namespace tvr::drv
