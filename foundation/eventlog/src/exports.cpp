// The fifteen exports of TVREventLog.
#include "TVREventLog.h"

#include "event_log.h"
#include "records.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "tvr/platform/thread.h"

#include <cstdarg>
#include <string>

using tvr::evtlog::FilterLock;
using tvr::evtlog::LogState;
using tvr::evtlog::Payload;

namespace {

// Keeps the low 16 bits, so the result is never negative: 0xC0000005 comes back as 5.
LONG lowCode(DWORD code) { return static_cast<LONG>(code & 0xFFFFu); }

// A positive fault code is answered as an HRESULT of the system error.
LONG faultResult(DWORD code) {
    // The sign tells the two kinds apart: 5 becomes 0x80070005, while 0xC0000005 is negative as a
    // LONG and goes back unchanged, as does zero.
    return static_cast<LONG>(code) > 0 ? static_cast<LONG>(0x80070000u | (code & 0xFFFFu)) : static_cast<LONG>(code);
}

// The event is set only after the ring has taken the record and only while hooked, so a refused
// record wakes nobody.
void append(LogState& s, const Payload& p) {
    if (s.ring.append(p.type, p.bytes.data(), p.length) && s.ring.hooked() && s.hookEvent != nullptr)
        SetEvent(s.hookEvent);
}

// The state when a record with this code is to be appended, else null.
LogState* accepting(DWORD code) {
    LogState* s = tvr::evtlog::logState();
    // The filter test must stay last and run once per record, because passes() also moves the
    // trace point; without a bound ring it must not use up the countdown.
    if (s == nullptr || !s->ring.bound() || !s->filter.passes(code)) return nullptr;
    return s;
}

// Any event other than ProcessAttach closes the log.
void onModuleEvent(HMODULE, tvr::plat::ModuleEvent event) {
    if (event == tvr::plat::ModuleEvent::ProcessAttach) tvr::evtlog::logState();
    else tvr::evtlog::shutDownLog();
}

}  // namespace

TVR_MODULE_HOOK(onModuleEvent)

TVR_EVENTLOG_API LONG TVRLogEvent(DWORD code, DWORD param1, DWORD param2) {
    try {
        LogState* s = accepting(code);
        // Zero does not prove that a record was written: a refused code and an unbound ring give
        // it too.
        if (s == nullptr) return 0;
        Payload p;
        tvr::evtlog::eventRecord(p, GetTickCount(), GetCurrentThreadId(), code, param1, param2);
        append(*s, p);
        return 0;
    } catch (const tvr::plat::StructuredException& e) {
        // Only the low word of the fault is returned here, whereas TVRLogBinary answers with the
        // full code or an HRESULT.
        return lowCode(e.code());
    } catch (const std::exception&) {
        return 0;
    }
}

TVR_EVENTLOG_API LONG TVRLogString(DWORD code, const char* format, ...) {
    try {
        if (format == nullptr) return 0;
        // Filtering comes before formatting, so a refused code costs no formatting work.
        LogState* s = accepting(code);
        if (s == nullptr) return 0;
        std::va_list args;
        va_start(args, format);
        const std::string text = tvr::str::vformatNarrow(format, args);
        va_end(args);
        Payload p;
        tvr::evtlog::textRecord(p, GetTickCount(), GetCurrentThreadId(), code, text);
        append(*s, p);
    } catch (const std::exception&) {
        // Nothing is appended for a text that could not be made.
    }
    return 0;
}

TVR_EVENTLOG_API LONG TVRLogBinary(DWORD code, WORD count, WORD itemSize, const void* data, const char* tag) {
    try {
        // Null data is fine when either factor is zero, since no bytes are then copied. The check
        // precedes the filter, so a bad call reports its error even for a refused code and leaves
        // the trace point alone.
        if (data == nullptr && count != 0 && itemSize != 0) return faultResult(EVTLOG_E_FAULT);
        LogState* s = accepting(code);
        if (s == nullptr) return 0;
        Payload p;
        tvr::evtlog::binaryRecord(p, GetTickCount(), GetCurrentThreadId(), code, count, itemSize, data, tag);
        append(*s, p);
        return 0;
    } catch (const tvr::plat::StructuredException& e) {
        return faultResult(e.code());
    } catch (const std::exception&) {
        return 0;
    }
}

TVR_EVENTLOG_API LONG TVRLogMsg(LPCWSTR format, ...) {
    try {
        if (format == nullptr) return 0;
        LogState* s = tvr::evtlog::logState();
        // Messages carry no code, so neither the rules nor the trace point apply; a bound ring is
        // enough.
        if (s == nullptr || !s->ring.bound()) return 0;
        std::va_list args;
        va_start(args, format);
        std::u16string text = tvr::str::vformat(format, args);
        va_end(args);
        // Text of 128 or more units keeps 123 and gains the four of the mark, which lands exactly
        // on kTextMax.
        if (text.size() > tvr::evtlog::kTextMax) {
            text.resize(123);
            text += u"...\n";
        }
        std::string narrow = tvr::str::toCp1252(text);
        // Holds the limit in bytes as well, whatever length the conversion gives.
        if (narrow.size() > tvr::evtlog::kTextMax) narrow.resize(tvr::evtlog::kTextMax);
        Payload p;
        tvr::evtlog::messageRecord(p, GetTickCount(), GetCurrentThreadId(), narrow);
        append(*s, p);
    } catch (const std::exception&) {
    }
    return 0;
}

TVR_EVENTLOG_API DWORD TVRGetEvent(EvtLogReadRecord* record, LONG* cursor) {
    if (record == nullptr || cursor == nullptr) return EVTLOG_E_FAULT;
    LogState* s = tvr::evtlog::logState();
    // Missing state reads as an empty log, not as an error.
    if (s == nullptr) return EVTLOG_I_NO_RECORD;
    return s->ring.read(*record, *cursor);
}

TVR_EVENTLOG_API DWORD TVRClearEventLog() {
    LogState* s = tvr::evtlog::logState();
    return s == nullptr ? 0 : s->ring.clear();
}

TVR_EVENTLOG_API DWORD TVRGetQueueSize() {
    LogState* s = tvr::evtlog::logState();
    return s == nullptr ? EVTLOG_DEFAULT_QUEUE_SIZE : s->queueSize;
}

TVR_EVENTLOG_API DWORD TVRSetEventFilter(DWORD version, const EvtLogFilterPair* pairs, WORD pairCount,
                                         WORD defaultMask, const DWORD* codes, WORD codeCount) {
    if (version != EVTLOG_FILTER_VERSION) return EVTLOG_E_VERSION;
    LogState* s = tvr::evtlog::logState();
    if (s == nullptr) return EVTLOG_E_LOCK;
    // setRules stores its fields one by one, so the mutex keeps other setters and readers of the
    // rules out until the save is done. Logging threads do not take it.
    FilterLock lock(s->mutex);
    if (!lock.held()) return EVTLOG_E_LOCK;
    DWORD status = s->filter.setRules(pairs, pairCount, defaultMask, codes, codeCount);
    if (status == EVTLOG_S_FILTER) {
        // The shared rules have already changed at this point, so a save error does not mean that
        // the old rules still apply.
        if (const DWORD saved = tvr::evtlog::saveFilter(s->filter); saved != 0) status = saved;
    }
    return status;
}

TVR_EVENTLOG_API DWORD TVRGetEventFilter(DWORD version, EvtLogFilterPair* pairs, WORD maxPairs, WORD* pairCount,
                                         WORD* defaultMask, DWORD* codes, WORD maxCodes, WORD* codeCount) {
    if (version != EVTLOG_FILTER_VERSION) return EVTLOG_E_VERSION;
    LogState* s = tvr::evtlog::logState();
    if (s == nullptr) return EVTLOG_E_LOCK;
    // Taken for reading too, so that the counts and the entries belong to the same set of rules.
    FilterLock lock(s->mutex);
    if (!lock.held()) return EVTLOG_E_LOCK;
    return s->filter.getRules(pairs, maxPairs, pairCount, defaultMask, codes, maxCodes, codeCount);
}

namespace {

// Runs a trace-point action under the filter lock: the release's outcome,
// or the failed wait's result.
template <typename Action>
DWORD underLock(Action&& action) {
    LogState* s = tvr::evtlog::logState();
    if (s == nullptr) return WAIT_FAILED;
    FilterLock lock(s->mutex);
    // The action has not run here, so the out parameters of the getters stay as the caller left
    // them.
    if (!lock.held()) return lock.waitResult();
    action(s->filter);
    return lock.release();
}

}  // namespace

TVR_EVENTLOG_API DWORD TVRSetTracePointCriteria(DWORD code, DWORD mode) {
    // No saveFilter follows, so this changes the shared block only; the criteria reach the stored
    // copy when TVRSetEventFilter next saves the whole block.
    return underLock([&](tvr::evtlog::FilterBlock& f) { f.setTraceCriteria(code, mode); });
}

TVR_EVENTLOG_API DWORD TVRGetTracePointCriteria(DWORD* code, DWORD* mode) {
    if (code == nullptr || mode == nullptr) return EVTLOG_E_FAULT;
    // Both values are read under one lock, so they come from the same setting.
    return underLock([&](tvr::evtlog::FilterBlock& f) {
        *code = f.traceCode();
        *mode = f.traceMode();
    });
}

TVR_EVENTLOG_API DWORD TVRResetTracePoint() {
    return underLock([](tvr::evtlog::FilterBlock& f) { f.resetTrace(); });
}

TVR_EVENTLOG_API DWORD TVRGetTracePointStatus(DWORD* state) {
    if (state == nullptr) return EVTLOG_E_FAULT;
    return underLock([&](tvr::evtlog::FilterBlock& f) { *state = f.traceState(); });
}

TVR_EVENTLOG_API HANDLE TVRHookEvents() {
    LogState* s = tvr::evtlog::logState();
    if (s == nullptr) return nullptr;
    s->ring.setHooked(true);
    // The handle still belongs to the log state, which closes it on unload; append() signals
    // through it, so callers must not close it.
    return s->hookEvent;
}

TVR_EVENTLOG_API DWORD TVRUnhookEvents() {
    // Only the signalling stops; the event itself stays open for a later TVRHookEvents.
    if (LogState* s = tvr::evtlog::logState()) s->ring.setHooked(false);
    return 0;
}
