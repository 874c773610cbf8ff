/*
 * Owns three decode engines, sends configuration and decode calls to them, and plays beeps on a
 * thread of its own. Initialize builds the engines through the factory, lends their pointers to
 * routing_, replays the stored configuration and then starts the thread. Configuration calls go
 * through the Route functions, while DecodeBufferSelect picks an engine by number and calls it
 * directly. The beep methods leave a request number and signal an event, so their caller does not
 * wait for the sound. TeardownBase undoes all this in an order that keeps routing_ and the thread
 * off released objects.
 */
#include "DecodeContainer.h"

#include "TVREventLog.h"

#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"

#include <algorithm>

namespace tvr::drv {

// An index other than kEngineMain or kEngineCompact gets the CHHPDecodeDLL engine.
std::unique_ptr<CDecodeEngineDLL> MakeEngine(EngineIndex index) {
    switch (index) {
    case kEngineMain: return std::make_unique<CCarvenneDecodeDLL>();
    case kEngineCompact: return std::make_unique<CZelmoraDecodeDLL>();
    default: return std::make_unique<CHHPDecodeDLL>();
    }
}

// Fills the result in stages: a short header gives an empty ResultLabel, while a bad offset still
// gives count and status but leaves data unset. Callers therefore test data before they use the
// label.
ResultLabel ReadResultLabel(const std::uint8_t* result, std::uint32_t resultBytes, std::size_t offset) {
    ResultLabel r;
    namespace lr = qdx::label;
    if (!result || resultBytes < qdx::result::kHeaderBytes) return r;
    r.count = hdi::GetU32(result + qdx::result::kLabelCount);
    r.status = hdi::GetU32(result + qdx::result::kStatus);
    // offset is compared with resultBytes before the subtraction, which would otherwise wrap to a
    // huge number.
    if (offset < qdx::result::kLabel || offset > resultBytes || resultBytes - offset < lr::kData) return r;
    const std::uint8_t* p = result + offset;
    r.symbology = static_cast<std::uint16_t>(p[lr::kSymbology] | p[lr::kSymbology + 1] << 8);
    r.kind = hdi::GetU32(p + lr::kKind);
    // The stored length is cut to the bytes that are there: a field of 50 with 20 bytes left after
    // the label header gives 20. This also keeps next within the result.
    r.length = static_cast<std::uint32_t>(
        std::min<std::size_t>(hdi::GetU32(p + lr::kLength), resultBytes - offset - lr::kData));
    r.data = p + lr::kData;
    r.next = offset + lr::kData + r.length;
    return r;
}

CDecodeContainerBase::CDecodeContainerBase(EngineFactory factory) : factory_(std::move(factory)) {
    BindPalBeepFunctions(beeps_);
}

CDecodeContainerBase::~CDecodeContainerBase() { TeardownBase(); }

void CDecodeContainerBase::Initialize(const char16_t* driverKey) {
    TVRLogString(kLogInfo, "CDecodeContainerBase::Initialize Entry. Reg: %ls", driverKey ? driverKey : u"");
    static constexpr const char* kCreated[kEngineCount] = {
        "CCarvenneDecodeDLL object created", "CZelmoraDecodeDLL object created", "CHHPDecodeDLL object created"};
    for (std::uint32_t i = 0; i < kEngineCount; ++i) {
        engines_[i] = factory_ ? factory_(static_cast<EngineIndex>(i)) : nullptr;
        if (!engines_[i]) engines_[i] = std::make_unique<CMissingDecodeDLL>();
        routing_.engines[i] = engines_[i].get();
        TVRLogString(kLogInfo, "%s", kCreated[i]);
    }
    // Auto-reset and not signalled at first: each wake-up of the beep thread uses up the signal.
    if (!beepEvent_) beepEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (auto& e : engines_) e->Initialize(driverKey);
    configKey_ = driverKey ? driverKey : u"";
    configKey_ += u"\\OemConfig";
    // Runs after the engines' own Initialize, because CHHPDecodeDLL sends its acceptance values
    // through SetConfig there and could overwrite settings replayed earlier.
    ReplayStoredConfiguration(routing_, driverKey);
    // Set before the thread exists, since BeepThread leaves at once when it finds 0.
    beepRunning_ = 1;
    if (!beepThread_) beepThread_ = std::make_unique<tvr::plat::Thread>(&BeepThread, this, 20);
    TVRLogString(kLogInfo, "CDecodeContainerBase::Initialize Exit");
}

DWORD CDecodeContainerBase::BeepThread(void* self) {
    auto* c = static_cast<CDecodeContainerBase*>(self);
    tvr::plat::setCurrentThreadPriority(20);
    while (c->beepRunning_) {
        WaitForSingleObject(c->beepEvent_, INFINITE);
        // TeardownBase clears the flag and then signals the event, so this wake-up may mean stop
        // rather than beep.
        if (!c->beepRunning_) break;
        PalBeepFunction fn = nullptr;
        // There is one request slot and no queue: two requests made before the thread wakes give
        // one beep, that of the later request.
        switch (c->beepRequest_.load()) {
        case 1: fn = c->beeps_.goodRead; break;
        case 2: fn = c->beeps_.keyClick; break;
        case 4: fn = c->beeps_.changeConfig; break;
        default: break;
        }
        if (fn) fn();
    }
    return 0;
}

void CDecodeContainerBase::GoodReadBeep() {
    // Stored before the event is set, so that the woken thread finds the new request.
    beepRequest_ = 1;
    if (beepEvent_) SetEvent(beepEvent_);
}

void CDecodeContainerBase::ChangeConfigBeep() {
    beepRequest_ = 4;
    if (beepEvent_) SetEvent(beepEvent_);
}

std::int32_t CDecodeContainerBase::DecodeBufferSelect(std::uint32_t engine, const RawDesc* raw, std::uint8_t* result,
                                                      std::uint32_t resultBytes, KwalReplyBuffer* reply,
                                                      const std::uint8_t* newSession, const DecodeOptions* options) {
    CDecodeEngineDLL* e = Engine(engine);
    if (!e || e->IsLoaded() < 0) return kEngineFailed;
    // The engine's return value is passed on unchanged; the label is read afterwards just for the
    // log.
    const std::int32_t r = e->DecodeBuffer(raw, result, resultBytes, reply, newSession, options);
    const ResultLabel label = ReadResultLabel(result, resultBytes);
    TVRLogString(kLogInfo, "CDecodeContainerBase::DecodeBufferSelect: Status 0x%x ; Bytes in Label 0x%x ", r,
                 label.length);
    // The log call takes a WORD length: without the limit, 0x10000 bytes would be cast to 0.
    if (label.data)
        TVRLogBinary(kLogInfo, static_cast<WORD>(std::min<std::uint32_t>(label.length, 0xFFFF)), 1, label.data,
                     "Label Data");
    return r;
}

int CDecodeContainerBase::SetConfig(const std::uint8_t* commands, std::uint32_t length) {
    return RouteSetConfig(routing_, commands, length);
}

int CDecodeContainerBase::GetConfig(const std::uint8_t* requests, std::uint32_t length, std::uint8_t* reply,
                                    std::uint32_t capacity, std::uint32_t* written) {
    return RouteGetConfig(routing_, requests, length, reply, capacity, written);
}

int CDecodeContainerBase::SetDecoderRoute(const std::uint8_t* input, std::uint32_t length) {
    return RouteSet(routing_, input, length);
}

int CDecodeContainerBase::GetDecoderRoute(const std::uint8_t* input, std::uint32_t length, std::uint8_t* output,
                                          std::uint32_t capacity) {
    return RouteGet(input, length, output, capacity);
}

// A second run finds null pointers and does nothing more, so an earlier call does not disturb the
// destructor.
void CDecodeContainerBase::TeardownBase() {
    // The borrowed pointers go first, before the engines they point to are destroyed.
    routing_.engines = {};
    for (auto& e : engines_) e.reset();
    beepRunning_ = 0;
    if (beepEvent_) SetEvent(beepEvent_);
    if (beepThread_) {
        beepThread_->join(5000);
        beepThread_.reset();
    }
    // Closed after the join, because the thread waits on this handle.
    if (beepEvent_) {
        CloseHandle(beepEvent_);
        beepEvent_ = nullptr;
    }
}

}  // namespace tvr::drv
