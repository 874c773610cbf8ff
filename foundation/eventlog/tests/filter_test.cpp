// The pass test, rule validation and the trace point's state machine.
#include "filter.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tvr::evtlog {
namespace {

// The constructor brings the zeroed block to the state the tests start from: trace armed with mode
// off, the default rules in force and a queue size of 0x8000. Tests that walk a table share this
// one filter across their cases, so they have to put back whatever a case leaves behind.
struct FilterFixture : ::testing::Test {
    FilterFixture() {
        filter.presetTrace();
        filter.markUnloaded();
        filter.installDefaultRules();
        filter.setTraceQueueSize(0x8000);
    }
    // Installs a rule set that must be accepted. The ASSERT returns from this helper only, so the
    // calling test goes on after a failure here.
    void rules(std::vector<EvtLogFilterPair> pairs, WORD mask, std::vector<DWORD> codes) {
        ASSERT_EQ(filter.setRules(pairs.data(), static_cast<WORD>(pairs.size()), mask, codes.data(),
                                  static_cast<WORD>(codes.size())),
                  EVTLOG_S_FILTER);
    }
    // The memory the filter works on. It is declared before the filter so that it is already
    // zeroed when its address is handed over, and being a member it lets a test overwrite the raw
    // bytes behind the filter's back. A plain byte array has no alignment of its own, hence the
    // alignas.
    alignas(4) std::array<std::uint8_t, filter_layout::kSize> block{};
    FilterBlock filter{block.data()};
};

// A code carries its severity in the top two bits and its facility in the low 12 bits of the upper
// half; severity s passes if bit s of the mask is set. Mask 12 is 4 + 8, so severities 2 and 3
// pass: 0x43EB0000 has severity 1, which needs bit 2, and is dropped, while 0xC3EB0000 has
// severity 3, which needs bit 8, and passes. A pair replaces the default mask for its facility,
// and a listed code passes whatever the masks say.
TEST_F(FilterFixture, PassTestTable) {
    struct Case {
        const char* what;
        std::vector<EvtLogFilterPair> pairs;
        WORD mask;
        std::vector<DWORD> codes;
        DWORD code;
        bool passes;
    };
    // The two rows with a doubled facility are built so that the second pair would give the
    // opposite answer. For 0x412E0000 (severity 1, needs bit 2) mask 8 refuses and 15 would pass;
    // for 0xC12E0000 (severity 3, needs bit 8) mask 8 passes and 0 would refuse.
    const std::vector<Case> cases = {
        {"default mask drops information", {}, 12, {}, 0x43EB0000, false},
        {"default mask logs errors", {}, 12, {}, 0xC3EB0000, true},
        {"default mask logs warnings", {}, 12, {}, 0x83EB0001, true},
        {"pair with mask 0 blocks its facility", {{0x3EB, 0}}, 12, {}, 0xC3EB0000, false},
        {"blocked facility, listed code passes", {{0x3EB, 0}}, 12, {0xC3EB0005}, 0xC3EB0005, true},
        {"pair opens information for its facility", {{0x3EB, 2}}, 12, {}, 0x43EB0000, true},
        {"pair does not touch other facilities", {{0x3EB, 2}}, 12, {}, 0x43EC0000, false},
        {"first pair for a facility counts", {{0x12E, 8}, {0x12E, 15}}, 0, {}, 0x412E0000, false},
        {"first pair passes its severity", {{0x12E, 8}, {0x12E, 0}}, 0, {}, 0xC12E0000, true},
        {"mask 0 and a listed code", {}, 0, {0x01470000}, 0x01470000, true},
        {"mask 0 and an unlisted code", {}, 0, {0x01470000}, 0x01470001, false},
        {"success severity by mask bit 0", {}, 1, {}, 0x01950000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rules(c.pairs, c.mask, c.codes);
        EXPECT_EQ(filter.passes(c.code), c.passes);
    }
}

// A refused setRules must leave the earlier rules in force as a whole, so a recognisable set goes
// in first and is read back after every refusal. The bad values sit just past the limits: 11 pairs
// for 10, 21 codes for 20, facility 0x1000 for 12 bits, mask 16 for 4 bits.
TEST_F(FilterFixture, BadRulesAreRefusedAndChangeNothing) {
    rules({{0x103, 3}}, 12, {0x1});
    const std::array<EvtLogFilterPair, 11> many{};
    const std::array<DWORD, 21> codes{};
    const EvtLogFilterPair badFacility[] = {{0x1000, 1}};
    const EvtLogFilterPair badMask[] = {{0x100, 16}};
    struct Case {
        const char* what;
        const EvtLogFilterPair* pairs;
        WORD pairCount, mask;
        const DWORD* codes;
        WORD codeCount;
        DWORD status;
    };
    // The row with 11 pairs and mask 99 breaks two rules at once and pins which status wins. The
    // rows with null arrays have counts within the limits, so that only the null pointer is left
    // to refuse.
    for (const Case c : {Case{"default mask 16", nullptr, 0, 16, nullptr, 0, EVTLOG_E_BAD_MASK},
                         Case{"11 pairs", many.data(), 11, 12, nullptr, 0, EVTLOG_E_TOO_MANY_PAIRS},
                         Case{"21 codes", nullptr, 0, 12, codes.data(), 21, EVTLOG_E_TOO_MANY_CODES},
                         Case{"facility 4096", badFacility, 1, 12, nullptr, 0, EVTLOG_E_BAD_FACILITY},
                         Case{"pair mask 16", badMask, 1, 12, nullptr, 0, EVTLOG_E_BAD_MASK},
                         Case{"mask checked before counts", many.data(), 11, 99, nullptr, 0, EVTLOG_E_BAD_MASK},
                         Case{"null pairs", nullptr, 2, 12, nullptr, 0, EVTLOG_E_FAULT},
                         Case{"null codes", nullptr, 0, 12, nullptr, 3, EVTLOG_E_FAULT}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(filter.setRules(c.pairs, c.pairCount, c.mask, c.codes, c.codeCount), c.status);
        // Room for the largest rule set allowed, so getRules cannot turn down the read-back for
        // lack of space.
        EvtLogFilterPair pairs[10];
        DWORD gotCodes[20];
        WORD np = 0, nc = 0, mask = 0;
        ASSERT_EQ(filter.getRules(pairs, 10, &np, &mask, gotCodes, 20, &nc), EVTLOG_S_FILTER);
        EXPECT_EQ(np, 1);
        EXPECT_EQ(pairs[0].facility, 0x103);
        EXPECT_EQ(mask, 12);
        EXPECT_EQ(nc, 1);
    }
}

// getRules either delivers the whole rule set or nothing. The outputs start at 99 so that any
// write by a refused call shows.
TEST_F(FilterFixture, GetRulesWantsRoomForEveryRule) {
    rules({{1, 1}, {2, 2}, {3, 3}}, 4, {10, 11});
    EvtLogFilterPair pairs[3] = {};
    DWORD codes[2] = {};
    WORD np = 99, nc = 99, mask = 99;
    EXPECT_EQ(filter.getRules(pairs, 2, &np, &mask, codes, 2, &nc), EVTLOG_E_PAIRS_TOO_SMALL);
    // The pairs would fit this time and only the codes do not. That pairs[0] is still zero
    // afterwards shows that both sizes are checked before anything is copied.
    EXPECT_EQ(filter.getRules(pairs, 3, &np, &mask, codes, 1, &nc), EVTLOG_E_CODES_TOO_SMALL);
    EXPECT_EQ(np, 99) << "nothing written";
    EXPECT_EQ(pairs[0].facility, 0);
    ASSERT_EQ(filter.getRules(pairs, 3, &np, &mask, codes, 2, &nc), EVTLOG_S_FILTER);
    EXPECT_EQ(np, 3);
    EXPECT_EQ(pairs[2].severityMask, 3);
    EXPECT_EQ(mask, 4);
    EXPECT_EQ(codes[1], 11u);
}

// Filling the block with 0xFF puts every field out of range at once. Sanitizing has to bring each
// one to something the other methods can work with: counts down to the array sizes, masks and
// facilities to their widest legal value, and the trace state, which matches no known state, to
// armed.
TEST_F(FilterFixture, SanitizeBoundsAStoredBlob) {
    // A stored blob with counts past the arrays and a value name without NUL.
    block.fill(0xFF);
    filter.sanitize();
    char16_t name[filter_layout::kValueNameChars];
    filter.valueName(name);
    EXPECT_EQ(name[15], 0);
    EvtLogFilterPair pairs[10];
    DWORD codes[20];
    WORD np = 0, nc = 0, mask = 0;
    ASSERT_EQ(filter.getRules(pairs, 10, &np, &mask, codes, 20, &nc), EVTLOG_S_FILTER);
    EXPECT_EQ(np, 10);
    EXPECT_EQ(nc, 20);
    EXPECT_EQ(mask, 15);
    EXPECT_EQ(pairs[9].facility, 0xFFF);
    EXPECT_EQ(filter.traceState(), EVTLOG_TRACE_ARMED);
}

// Offers each code; returns which passed.
std::vector<bool> offer(FilterBlock& f, const std::vector<DWORD>& codes) {
    // The codes have to be offered in order and once each, because passes() also moves the trace
    // on: a call can trigger it, count it down or end it.
    std::vector<bool> out;
    for (DWORD c : codes) out.push_back(f.passes(c));
    return out;
}

constexpr DWORD kInfo = 0x43EB0000;   // dropped by the default filter
constexpr DWORD kError = 0xC3EB0000;  // passed by it
// Severity 3, so the default mask passes it too; with the trace off it is logged like any other
// error.
constexpr DWORD kTrigger = 0xC1040004;

// Runs whole sequences of codes, since an answer depends on those before it. Once triggered, mode
// 1 lets about half a queue of further records through and mode 2 none. With Q = 8 in mode 1 the
// trigger passes, then four errors, and the next code offered is refused and leaves the trace done
// (state 2).
TEST_F(FilterFixture, TracePointModes) {
    struct Case {
        const char* what;
        DWORD queueSize, traceCode, mode;
        std::vector<DWORD> codes;
        std::vector<bool> passes;
        DWORD finalState;
    };
    // In the stop row the trigger has severity 1, which mask 12 would drop, so its passing shows
    // that the trigger bypasses the rules. Trace code 3 stands for any code of severity 3: the
    // warning 0x83EB0000 passes by the mask without triggering, and the first error does trigger.
    const std::vector<Case> cases = {
        {"off: the filter decides", 0x8000, kTrigger, 0, {kInfo, kTrigger, kError}, {false, true, true}, 0},
        {"armed: filter until the trigger", 0x8000, kTrigger, 2, {kInfo, kError}, {false, true}, 0},
        {"stop: trigger logged even when blocked, then nothing",
         0x8000, 0x43EB0007, 2, {kError, 0x43EB0007, kError, kError, kInfo}, {true, true, false, false, false}, 2},
        {"trace code 3 triggers on the first error", 0x8000, 3, 2, {kInfo, 0x83EB0000, kError, kError},
         {false, true, true, false}, 2},
        {"queue 65536: mode 1 stops right after the trigger", 0x10000, kTrigger, 1, {kTrigger, kError, kError},
         {true, false, false}, 2},
        {"queue 65536: mode 2 stops right after the trigger", 0x10000, kTrigger, 2, {kTrigger, kError},
         {true, false}, 2},
        {"queue 65536: mode 3 ends at the trigger without it", 0x10000, kTrigger, 3, {kTrigger, kError},
         {false, false}, 2},
        // Q = 8: countdown 4, so the trigger and the next 4 passing records.
        {"blocked records do not count down", 8, kTrigger, 1,
         {kTrigger, kInfo, kInfo, kError, kError, kError, kError, kError},
         {true, false, false, true, true, true, true, false}, 2},
        {"the record after the last one ends the trace, blocked or not", 8, kTrigger, 1,
         {kTrigger, kError, kError, kError, kError, kInfo, kError}, {true, true, true, true, true, false, false}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case may have left the trace done, so it is reset first. The queue size
        // goes in before the criteria because arming works out the countdown from it.
        filter.presetTrace();
        filter.installDefaultRules();
        filter.setTraceQueueSize(c.queueSize);
        filter.setTraceCriteria(c.traceCode, c.mode);
        EXPECT_EQ(offer(filter, c.codes), c.passes);
        EXPECT_EQ(filter.traceState(), c.finalState);
    }
}

// Changes the mode from armed and from triggered states and checks the countdown that results.
// Arming gives 50 for mode 1, 0 for mode 2 and 99 (Q - 1) for mode 3. Going from 3 to 1 takes 50
// off what is left: after 10 records that leaves 38, but after 60 more than half is gone, so the
// countdown becomes -1 and the trace is done at once.
TEST_F(FilterFixture, ArmingAndModeChanges) {
    // Q = 100: half 50.
    struct Case {
        const char* what;
        DWORD fromMode;
        int triggeredRecords;  // -1: stay armed
        DWORD toMode;
        std::int32_t countdown;
        DWORD state;
    };
    for (const Case c : {
             Case{"arm mode 1", 0, -1, 1, 50, 0},
             Case{"arm mode 2", 0, -1, 2, 0, 0},
             Case{"arm mode 3", 0, -1, 3, 99, 0},
             Case{"off from 1", 1, -1, 0, 50, 0},
             Case{"off from 3 sets Q", 3, -1, 0, 100, 0},
             Case{"off from 2 clears", 2, -1, 0, 0, 0},
             Case{"off from a trigger re-arms", 1, 3, 0, 50, 0},
             Case{"triggered 2 to 1", 2, 0, 1, 49, 1},
             Case{"triggered 3 to 1, little used", 3, 10, 1, 38, 1},
             Case{"triggered 3 to 1, more than half used", 3, 60, 1, -1, 2},
             Case{"triggered 1 to 2 ends", 1, 5, 2, -1, 2},
             Case{"triggered 2 to 3", 2, 0, 3, 99, 1},
             Case{"triggered 1 to 3", 1, 10, 3, 88, 1},
             Case{"mode above 3 only stored", 1, -1, 7, 50, 0},
         }) {
        SCOPED_TRACE(c.what);
        filter.presetTrace();
        filter.installDefaultRules();
        filter.setTraceQueueSize(100);
        filter.setTraceCriteria(kTrigger, c.fromMode);
        // Record counts are chosen to stay inside what the starting mode allows (none in mode 2,
        // up to half the queue in mode 1), so the trace is still triggered when the mode changes.
        if (c.triggeredRecords >= 0) {
            ASSERT_TRUE(filter.passes(kTrigger));
            for (int k = 0; k < c.triggeredRecords; ++k) ASSERT_TRUE(filter.passes(kError));
            ASSERT_EQ(filter.traceState(), EVTLOG_TRACE_TRIGGERED);
        }
        // The trace code stays the same here, since a new one would re-arm the trace and hide the
        // effect of the mode change.
        filter.setTraceCriteria(kTrigger, c.toMode);
        EXPECT_EQ(filter.traceMode(), c.toMode);
        EXPECT_EQ(filter.countdown(), c.countdown);
        EXPECT_EQ(filter.traceState(), c.state);
    }
}

TEST_F(FilterFixture, NewTraceCodeOrResetRearms) {
    filter.setTraceQueueSize(100);
    filter.setTraceCriteria(kTrigger, 2);
    EXPECT_TRUE(filter.passes(kTrigger));
    // In mode 2 the trigger alone leaves the trace triggered; it is this refused call that moves
    // it on to done, which the next check relies on.
    EXPECT_FALSE(filter.passes(kError));
    EXPECT_EQ(filter.traceState(), EVTLOG_TRACE_DONE);
    // A reset keeps the trace code and the mode: the same trigger fires again below and again
    // stops everything after it.
    filter.resetTrace();
    EXPECT_EQ(filter.traceState(), EVTLOG_TRACE_ARMED);
    EXPECT_EQ(filter.countdown(), 0);
    EXPECT_TRUE(filter.passes(kError));
    EXPECT_TRUE(filter.passes(kTrigger));
    EXPECT_FALSE(filter.passes(kError));
    // Only the code differs from the current criteria, and that is enough to re-arm a finished
    // trace.
    filter.setTraceCriteria(0xC1040005, 2);
    EXPECT_EQ(filter.traceState(), EVTLOG_TRACE_ARMED);
    EXPECT_EQ(filter.traceCode(), 0xC1040005u);
}

}  // namespace
}  // namespace tvr::evtlog
