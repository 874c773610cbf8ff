#include "LaserDecode.h"

#include "KwalRouting.h"
#include "TVREventLog.h"

#include "CRegistry.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/seh.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace tvr::laser {

namespace {
constexpr DWORD kDecodeLog = 0x43F30000, kDecodeLogError = 0xC3F30000;
constexpr std::uint8_t kHardwareRequest = 0x40;
}  // namespace

CLaserDecodeContainer::CLaserDecodeContainer(CScanContext& owner, drv::EngineFactory factory)
    : CDecodeContainerBase(std::move(factory)),
      owner_(owner),
      result_(drv::kResultAreaBytes) {
    lastLabel_.reserve(drv::kResultAreaBytes);
    SetMainDecoderFirst(2);
    raw_.nHeight = 1;
    raw_.rawBufferFormat = qdx::kFormatElementWidths;
    raw_.polarity = 1;
    reply_.capacity = kKwalReplyBytes;
    reply_.buffer = replyBytes_.data();
    options_.statusBuffer = requests_.data();
    options_.statusCapacity = kRequestListBytes;
    options_.statusBytes = &requestBytes_;
}

CLaserDecodeContainer::~CLaserDecodeContainer() { Stop(); }

void CLaserDecodeContainer::Start(const char16_t* driverKey) {
    // The engine and its groups, before the engines start: each engine
    // switches off the groups it is not given.
    engineIndex_ = drv::LaserSelectDecoder(Routing());
    CDecodeContainerBase::Initialize(driverKey);
    SetSelectedEngine(engineIndex_);
    run_ = 1;
    thread_ = std::make_unique<tvr::plat::Thread>(&DecodeThread, this, 121);
}

void CLaserDecodeContainer::Stop() {
    if (stopped_) return;
    stopped_ = true;
    run_ = 0;
    // The record queues are this container's own: their aborts are sticky.
    // The line queue belongs to the scan context and outlives this
    // container, so its waits are only cancelled (the decode thread waits
    // on it in slices).
    records_.Abort();
    owner_.LinesToDecode().CancelWaits();
    if (thread_) {
        thread_->join();
        thread_.reset();
    }
    TeardownBase();
}

DWORD CLaserDecodeContainer::DecodeThread(void* self) {
    auto* c = static_cast<CLaserDecodeContainer*>(self);
    tvr::plat::setCurrentThreadPriority(121);
    while (c->run_) {
        ScanLine line;
        if (!c->owner_.LinesToDecode().Get(line, 100)) continue;
        if (!c->run_) {
            c->HandBack(line);
            break;
        }
        c->DecodeLine(line);
    }
    return 0;
}

void CLaserDecodeContainer::DecodeLine(ScanLine& line) {
    try {
        if (decoding_) Decode(line);
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogException(e);
    } catch (const std::exception& e) {
        TVRLogString(kDecodeLogError, "LDD: decode thread exception: %s", e.what());
    }
    HandBack(line);
}

// A line is never dropped on its way back (its buffer would stay in use):
// the decoded-lines queue is waited for while the state thread empties it.
//
// The state thread takes the lines that came back at every event it
// handles, so it is woken for them only when no other event is sure to
// come: while the laser scans (or wand emulation streams) every sweep
// brings its start of scan, which carries the hand-backs, and a line costs
// no wake-up of the state thread. Outside those states (idle, waiting for
// a buffer, the aim dot) or with the way back half full it is woken. The
// state thread looks at the way back again after each change of state
// (CScanContext::Handle), so a line put back just before the machine left
// the scanning states is not left waiting for the next read.
void CLaserDecodeContainer::HandBack(const ScanLine& line) {
    if (!owner_.LinesBack().Put(line, 0)) return;
    ScanLine oldest;
    if (!owner_.LinesBack().Get(oldest, 0)) return;
    while (!owner_.DecodedLines().Put(oldest, 100)) {
        owner_.Post(SCNEVT_CNTS_AVAILABLE);
        if (!run_) return;
    }
    owner_.OrderHandBack();
    if (!CScanContext::Sweeping(owner_.State()) || owner_.DecodedLines().Count() * 2 >= kLineQueueSize)
        owner_.Post(SCNEVT_CNTS_AVAILABLE);
}

void CLaserDecodeContainer::Decode(ScanLine& line) {
    if (!line.buffer || !line.start) return;
    std::uint8_t polarity = LinePolarity(line);
    if (EngineModeOf(owner_.EngineMode()).invertPolarity) polarity ^= 1;
    line.spare = polarity;
    raw_.pRawData = const_cast<std::uint16_t*>(line.start);
    raw_.nWidth = static_cast<std::uint16_t>(std::min<std::uint32_t>(line.length / 2, 0xFFFF));
    raw_.polarity = polarity;
    const std::uint32_t trigger = line.buffer->triggerCount;
    const std::uint8_t newRead = trigger != lastTriggerCount_ ? 1 : 0;
    lastTriggerCount_ = trigger;
    requestBytes_ = 0;
    options_.mode = optionByte_;
    reply_.used = 0;
    reply_.status = 0;
    hdi::PutU32(result_.data() + qdx::result::kLabelCount, 0);
    const DWORD before = GetTickCount();
    const std::int32_t r = DecodeBufferSelect(engineIndex_, &raw_, result_.data(), drv::kResultAreaBytes, &reply_,
                                              &newRead, &options_);
    const DWORD decodeMs = GetTickCount() - before;
    if (r < 0) return;
    HardwareRequests();
    const drv::ResultLabel first = drv::ReadResultLabel(result_.data(), drv::kResultAreaBytes);
    // A configuration label that was applied has its own beep; the beep
    // request is one word, so a good-read beep after it would replace it.
    const bool configured = first.count > 0 && first.kind == qdx::kKindProgramming;
    if (configured) ChangeConfigBeep();
    const std::uint32_t replyBytes = std::min<std::uint32_t>(reply_.used, kKwalReplyBytes);
    if (replyBytes == 0 || reply_.status != 0) {
        if (first.count > 0 && first.data) DeliverLabels(line, decodeMs, !configured);
        return;
    }
    if (!configured) GoodReadBeep();
    hdi::HdiLabel kwal;
    kwal.isLabel = false;
    kwal.kind = hdi::kKindKwal;
    kwal.data = {replyBytes_.data(), replyBytes};
    kwal.trailer = {decodeMs, engineIndex_, 0, GetTickCount() - owner_.TriggerStartTick()};
    if (!records_.Queue(kwal, false)) return;
    owner_.Trigger().TriggerEvent(kLtGoodRead);
}

void CLaserDecodeContainer::HardwareRequests() {
    const std::uint32_t n = std::min<std::uint32_t>(requestBytes_, kRequestListBytes);
    for (std::uint32_t i = 0; i + 1 < n; i += 2) {
        if (requests_[i] != kHardwareRequest) continue;
        if (requests_[i + 1] == 1) owner_.Hcr0(0, 0x08);
        else owner_.Hcr0(0x08, 0);
    }
}

void CLaserDecodeContainer::DeliverLabels(const ScanLine& line, DWORD decodeMs, bool beep) {
    const drv::ResultLabel first = drv::ReadResultLabel(result_.data(), drv::kResultAreaBytes);
    const std::uint32_t trigger = line.buffer->triggerCount;
    if (owner_.Trigger().ScannerMode() != 0) {
        owner_.Trigger().TriggerEvent(kLtGoodRead);
    } else if (engineIndex_ == drv::kEngineCompact) {
        // Continuous scanning: the same label again within the same pull
        // and within kRereadLines lines of the last one is a repeat.
        const std::span<const std::uint8_t> data(first.data, first.length);
        const bool same = lastLabel_.size() == data.size() && std::equal(data.begin(), data.end(), lastLabel_.begin());
        const bool repeat = trigger == lastLabelTrigger_ && line.line - lastLabelLine_ < kRereadLines && same;
        lastLabel_.assign(data.begin(), data.end());
        if (repeat) {
            lastLabelLine_ = line.line;
            return;
        }
    }
    if (beep) GoodReadBeep();
    lastLabelTrigger_ = trigger;
    lastLabelLine_ = line.line;
    const DWORD scanMs = GetTickCount() - owner_.TriggerStartTick();
    std::size_t offset = qdx::result::kLabel;
    for (std::uint32_t i = 0; i < first.count; ++i) {
        const drv::ResultLabel l = drv::ReadResultLabel(result_.data(), drv::kResultAreaBytes, offset);
        if (!l.data) break;
        offset = l.next;
        hdi::HdiLabel record;
        record.symbology = static_cast<std::uint8_t>(l.symbology);
        record.kind = l.kind;
        record.data = {l.data, std::min<std::size_t>(l.length, hdi::kMaxDataBytes)};
        record.trailer = {decodeMs, engineIndex_, 0, scanMs};
        const bool wide = l.kind == hdi::kKindWide && engineIndex_ == drv::kEngineMain;
        if (!records_.Queue(record, wide)) return;
    }
    TVRLogString(kDecodeLog, "LDD: %u label(s) from line %u", first.count, line.line);
}

}  // namespace tvr::laser
