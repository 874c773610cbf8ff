// Points where the init manager's tests order threads without sleeping:
// around each member's step in DispatchMsg, and at the fault watch's wait
// list. Unset (the normal case) they cost one load each.
#pragma once

#include "CInitMgr.h"

#include <functional>
#include <vector>

namespace tvr::initmgr::rules {

// What a rule of the admission table asks of the state; every condition
// named must hold.
enum Condition : std::uint32_t {
    kTerm = 1u << 0,
    kSt1 = 1u << 1,
    kSt2 = 1u << 2,
    kSt3 = 1u << 3,
    kStNot0 = 1u << 4,
    kStNot3 = 1u << 5,
    kCurNone = 1u << 6,
    kCurBackDown = 1u << 7,
    kCurNot3 = 1u << 8,
    kPendBackDown = 1u << 9,
    kPend3 = 1u << 10,
    kCmdBackDown = 1u << 11,
    kCmdNot3 = 1u << 12,
};
// What a rule changes besides the state.
enum Effect : std::uint32_t {
    kCurToCmd = 1u << 0,
    kPendToCmd = 1u << 1,
    kCurToPend = 1u << 2,  // current = pending, pending = none
    kMarkerSet = 1u << 3,
    kMarkerClear = 1u << 4,
};
inline constexpr std::int32_t kKeep = -1;

struct Rule {
    E_SCR_TYPE question;
    std::uint32_t when;
    E_SC_ACTION answer;
    std::int32_t newState;
    std::uint32_t effects;
    IM_EVENT_ACTION event;
};

}  // namespace tvr::initmgr::rules

namespace tvr::initmgr::testing {

// The rules SeqCmdReady reads, in their order (for the model check).
INITSEQ_API std::vector<rules::Rule> admissionRules();

enum class StepPoint { Before, After };

struct Hooks {
    // Around the step sent to the member of `row`.
    std::function<void(StepPoint, E_INIT_STEP, tagIM_SEQ_CMD, int row)> step;
    // The fault watch's wait list, once built (events may be added).
    std::function<void(std::vector<HANDLE>& list)> watchList;
    // After the fault watch acted on the event of `row`, and at its end.
    std::function<void(int row)> faultActed;
    std::function<void(NXL_STATUS result)> watchEnded;
};

// Set before the threads that use them start, cleared after they ended.
INITSEQ_API void setHooks(Hooks hooks);
INITSEQ_API void clearHooks();
// A copy of the process-wide admission state.
INITSEQ_API IM_ADMISSION_STATE admissionState();

}  // namespace tvr::initmgr::testing
