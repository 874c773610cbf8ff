/*
 * Decides which codes are logged, working directly on a block of shared bytes reached by offset.
 * The setters rewrite the rules and the trace point, and passes() reads them for each code while
 * moving the trace point from armed through triggered to done. Single fields are relaxed atomics
 * and cannot tear, but a change of several fields is not seen as one step, so callers of the
 * setters hold a lock outside this class. The block must be bound first, since the base pointer is
 * not tested here.
 */
#include "filter.h"

#include "le.h"

#include <algorithm>

namespace tvr::evtlog {

using namespace filter_layout;

std::uint32_t FilterBlock::load32(std::size_t off) const {
    return shared32(base_, off).load(std::memory_order_relaxed);
}
void FilterBlock::store32(std::size_t off, std::uint32_t v) { shared32(base_, off).store(v, std::memory_order_relaxed); }
std::uint16_t FilterBlock::load16(std::size_t off) const {
    return shared16(base_, off).load(std::memory_order_relaxed);
}
void FilterBlock::store16(std::size_t off, std::uint16_t v) { shared16(base_, off).store(v, std::memory_order_relaxed); }

bool FilterBlock::passes(std::uint32_t code) noexcept {
    // The top two bits give the severity and the low 12 bits of the upper word the facility:
    // 0x41040004 has severity 1, mask bit 2 and facility 0x104.
    const std::uint32_t severity = code >> 30;
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << severity);
    const std::uint32_t facility = (code >> 16) & 0xFFFu;

    bool pass = false;
    bool ruled = false;
    // The count is bounded on each read because other processes can write the block, and a larger
    // one would run past the pairs.
    const std::uint32_t pairs = std::min<std::uint32_t>(load16(kPairCount), EVTLOG_MAX_PAIRS);
    for (std::uint32_t k = 0; k < pairs; ++k) {
        if (load16(kPairs + 4 * k) == facility) {
            // The first pair for a facility decides, even when it refuses; later duplicates and
            // the default mask are then ignored.
            pass = (load16(kPairs + 4 * k + 2) & bit) != 0;
            ruled = true;
            break;
        }
    }
    if (!ruled) pass = (load16(kDefaultMask) & bit) != 0;
    if (!pass) {
        const std::uint32_t codes = std::min<std::uint32_t>(load16(kCodeCount), EVTLOG_MAX_CODES);
        // The code list can only let more through; it never refuses a code that the rules passed.
        for (std::uint32_t k = 0; k < codes && !pass; ++k) pass = load32(kCodes + 4 * k) == code;
    }

    if (load32(kTraceMode) == EVTLOG_TRACE_OFF) return pass;
    std::uint32_t state = load32(kTraceState);
    if (state == EVTLOG_TRACE_ARMED) {
        const std::uint32_t trigger = load32(kTraceCode);
        // A trigger of 0 to 3 also stands for a whole severity: 3 fires on 0xC0000001. Larger
        // triggers must equal the code.
        if (code != trigger && !(trigger <= 3 && trigger == severity)) return pass;
        state = EVTLOG_TRACE_TRIGGERED;
        store32(kTraceState, state);
        // The triggering code overrides the rules, so the event being waited for is itself logged,
        // provided the countdown is not negative.
        pass = true;
    }
    if (state == EVTLOG_TRACE_TRIGGERED) {
        // A count of n lets n + 1 records through, the trigger included. With 0, the trigger
        // passes and leaves -1; the next code sets DONE and is refused.
        const std::int32_t left = static_cast<std::int32_t>(load32(kCountdown));
        if (left < 0) {
            store32(kTraceState, EVTLOG_TRACE_DONE);
            return false;
        }
        // Codes refused by the rules do not use up the countdown.
        if (pass) store32(kCountdown, static_cast<std::uint32_t>(left - 1));
        return pass;
    }
    if (state == EVTLOG_TRACE_DONE) return false;
    return pass;
}

void FilterBlock::presetTrace() {
    store32(kTraceCode, kDefaultTraceCode);
    store32(kTraceMode, 0);
    store32(kCountdown, 0);
    store32(kTraceState, 0);
    store32(kTraceQueueSize, 0);
}

void FilterBlock::sanitize() {
    // The last of the 16 characters becomes NUL, so any stored name ends inside the block; an
    // empty one is replaced by the default.
    store16(kValueName + 2 * (kValueNameChars - 1), 0);
    if (load16(kValueName) == 0) {
        for (std::size_t k = 0; k < std::size(kDefaultValueName); ++k) store16(kValueName + 2 * k, kDefaultValueName[k]);
    }
    store16(kPairCount, std::min<std::uint16_t>(load16(kPairCount), EVTLOG_MAX_PAIRS));
    store16(kCodeCount, std::min<std::uint16_t>(load16(kCodeCount), EVTLOG_MAX_CODES));
    store16(kDefaultMask, load16(kDefaultMask) & 0xF);
    // All slots are masked, not just the counted ones, to the widths passes() extracts: 12 bits of
    // facility and four severity bits.
    for (std::size_t k = 0; k < EVTLOG_MAX_PAIRS; ++k) {
        store16(kPairs + 4 * k, load16(kPairs + 4 * k) & 0xFFF);
        store16(kPairs + 4 * k + 2, load16(kPairs + 4 * k + 2) & 0xF);
    }
    // An unknown state would match no branch in passes() and leave the trace point without effect,
    // so it starts over as armed.
    if (load32(kTraceState) > EVTLOG_TRACE_DONE) store32(kTraceState, EVTLOG_TRACE_ARMED);
}

void FilterBlock::markUnloaded() {
    for (std::size_t k = 0; k < kValueNameChars; ++k)
        store16(kValueName + 2 * k, k < std::size(kDefaultValueName) ? kDefaultValueName[k] : 0);
    // The default mask is left as it was; installDefaultRules() sets it.
    store16(kPairCount, 0);
    store16(kCodeCount, 0);
}

void FilterBlock::installDefaultRules() {
    store16(kPairCount, 0);
    // With no pairs and no codes the mask alone decides: 12 passes severities 2 and 3, so
    // 0x80000001 is logged and 0x40000001 is not.
    store16(kDefaultMask, kDefaultSeverityMask);
    store16(kCodeCount, 0);
}

// Needed before a countdown is derived: with a size of 0, full-queue mode would arm at -1 and
// refuse even the trigger.
void FilterBlock::setTraceQueueSize(std::uint32_t queueSize) { store32(kTraceQueueSize, queueSize & 0xFFFFu); }

DWORD FilterBlock::setRules(const EvtLogFilterPair* pairs, WORD pairCount, WORD defaultMask, const DWORD* codes,
                            WORD codeCount) {
    // Every check comes before the first store, so a refused call leaves the old rules whole. A
    // null array is accepted only with a count of zero.
    if (defaultMask > 15) return EVTLOG_E_BAD_MASK;
    if (pairCount > EVTLOG_MAX_PAIRS) return EVTLOG_E_TOO_MANY_PAIRS;
    if (codeCount > EVTLOG_MAX_CODES) return EVTLOG_E_TOO_MANY_CODES;
    if ((pairCount != 0 && pairs == nullptr) || (codeCount != 0 && codes == nullptr)) return EVTLOG_E_FAULT;
    for (WORD k = 0; k < pairCount; ++k) {
        if (pairs[k].facility > 0xFFF) return EVTLOG_E_BAD_FACILITY;
        if (pairs[k].severityMask > 15) return EVTLOG_E_BAD_MASK;
    }
    // Slots beyond the new counts keep their old bytes, and the counts keep them out of use.
    store16(kPairCount, pairCount);
    store16(kDefaultMask, defaultMask);
    store16(kCodeCount, codeCount);
    for (WORD k = 0; k < pairCount; ++k) {
        store16(kPairs + 4 * k, pairs[k].facility);
        store16(kPairs + 4 * k + 2, pairs[k].severityMask);
    }
    for (WORD k = 0; k < codeCount; ++k) store32(kCodes + 4 * k, codes[k]);
    return EVTLOG_S_FILTER;
}

DWORD FilterBlock::getRules(EvtLogFilterPair* pairs, WORD maxPairs, WORD* pairCount, WORD* defaultMask, DWORD* codes,
                            WORD maxCodes, WORD* codeCount) const {
    const WORD np = std::min<WORD>(load16(kPairCount), EVTLOG_MAX_PAIRS);
    const WORD nc = std::min<WORD>(load16(kCodeCount), EVTLOG_MAX_CODES);
    // Nothing is written until all checks pass, so a buffer that is too small gets no partial
    // rules and no needed count.
    if (maxPairs < np) return EVTLOG_E_PAIRS_TOO_SMALL;
    if (maxCodes < nc) return EVTLOG_E_CODES_TOO_SMALL;
    if (pairCount == nullptr || defaultMask == nullptr || codeCount == nullptr || (np != 0 && pairs == nullptr) ||
        (nc != 0 && codes == nullptr))
        return EVTLOG_E_FAULT;
    *defaultMask = load16(kDefaultMask);
    for (WORD k = 0; k < np; ++k) pairs[k] = {load16(kPairs + 4 * k), load16(kPairs + 4 * k + 2)};
    *pairCount = np;
    for (WORD k = 0; k < nc; ++k) codes[k] = load32(kCodes + 4 * k);
    *codeCount = nc;
    return EVTLOG_S_FILTER;
}

void FilterBlock::valueName(char16_t (&out)[kValueNameChars]) const {
    for (std::size_t k = 0; k < kValueNameChars; ++k) out[k] = load16(kValueName + 2 * k);
    out[kValueNameChars - 1] = 0;
}

std::uint32_t FilterBlock::traceCode() const { return load32(kTraceCode); }
std::uint32_t FilterBlock::traceMode() const { return load32(kTraceMode); }
std::uint32_t FilterBlock::traceState() const { return load32(kTraceState); }
std::int32_t FilterBlock::countdown() const { return static_cast<std::int32_t>(load32(kCountdown)); }

// Gives the starting count for a mode: a queue size of 100 yields 50, 0 or 99 for half, stop and
// full. Other modes keep the present count.
std::int32_t FilterBlock::armedCountdown(std::uint32_t mode) const {
    const std::int32_t q = static_cast<std::int32_t>(load32(kTraceQueueSize) & 0xFFFFu);
    switch (mode) {
        case EVTLOG_TRACE_HALF_QUEUE: return q / 2;
        case EVTLOG_TRACE_STOP: return 0;
        case EVTLOG_TRACE_FULL_QUEUE: return q - 1;
        default: return countdown();
    }
}

void FilterBlock::resetTrace() {
    const std::uint32_t mode = traceMode();
    store32(kTraceState, EVTLOG_TRACE_ARMED);
    // The range test relies on the three counting modes having adjacent values.
    if (mode >= EVTLOG_TRACE_HALF_QUEUE && mode <= EVTLOG_TRACE_FULL_QUEUE)
        store32(kCountdown, static_cast<std::uint32_t>(armedCountdown(mode)));
}

void FilterBlock::setTraceCriteria(std::uint32_t code, std::uint32_t mode) {
    // A new code re-arms first, so the state read below is ARMED and the new mode starts a fresh
    // count. The same code keeps the progress made.
    if (code != traceCode()) resetTrace();
    store32(kTraceCode, code);

    // Read before the overwrite, because the cases below convert the remaining count from the old
    // mode.
    const std::uint32_t old = traceMode();
    store32(kTraceMode, mode);
    const std::int64_t q = load32(kTraceQueueSize) & 0xFFFFu;
    const std::int64_t half = q / 2;
    const std::uint32_t state = traceState();
    const std::int64_t left = countdown();
    const auto setCountdown = [&](std::int64_t v) { store32(kCountdown, static_cast<std::uint32_t>(static_cast<std::int32_t>(v))); };

    switch (mode) {
        case EVTLOG_TRACE_OFF:
            // Turning the trace off also re-arms it, so a finished trace stops refusing codes.
            store32(kTraceState, EVTLOG_TRACE_ARMED);
            if (old == EVTLOG_TRACE_STOP) setCountdown(0);
            else if (old == EVTLOG_TRACE_HALF_QUEUE) setCountdown(half);
            else if (old == EVTLOG_TRACE_FULL_QUEUE) setCountdown(q);
            break;
        case EVTLOG_TRACE_HALF_QUEUE:
            // In the three counting modes a DONE trace with an unchanged code stays done.
            if (state == EVTLOG_TRACE_ARMED) {
                setCountdown(half);
            } else if (state == EVTLOG_TRACE_TRIGGERED && old == EVTLOG_TRACE_STOP) {
                // The trigger has already been logged under stop mode, so one is taken off.
                setCountdown(half - 1);
            } else if (state == EVTLOG_TRACE_TRIGGERED && old == EVTLOG_TRACE_FULL_QUEUE) {
                // With a queue of 100 and 69 left, 31 are used and 19 remain of the half; with 30
                // left, 70 are used, which exceeds 50 and ends the trace.
                const std::int64_t used = std::min(q - left, q);
                if (used > half) {
                    setCountdown(-1);
                    store32(kTraceState, EVTLOG_TRACE_DONE);
                } else {
                    setCountdown(half - used);
                }
            }
            break;
        case EVTLOG_TRACE_STOP:
            if (state == EVTLOG_TRACE_ARMED) {
                setCountdown(0);
            } else if (state == EVTLOG_TRACE_TRIGGERED) {
                // The trigger has already been handled, so nothing more may pass.
                setCountdown(-1);
                store32(kTraceState, EVTLOG_TRACE_DONE);
            }
            break;
        case EVTLOG_TRACE_FULL_QUEUE:
            if (state == EVTLOG_TRACE_ARMED) {
                setCountdown(q - 1);
            } else if (state == EVTLOG_TRACE_TRIGGERED && old == EVTLOG_TRACE_STOP) {
                setCountdown(q - 1);
            } else if (state == EVTLOG_TRACE_TRIGGERED && old == EVTLOG_TRACE_HALF_QUEUE) {
                // With a queue of 100 and 20 of the half left, 30 are used and 69 remain. The
                // minimum caps the use at half when the count has gone to -1.
                const std::int64_t used = std::min(half - left, half);
                setCountdown(q - used - 1);
            }
            break;
        default:
            break;  // stored only; the trace point keeps its countdown
    }
}

}  // namespace tvr::evtlog
