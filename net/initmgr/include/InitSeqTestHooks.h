// Points where the init manager's tests order threads without sleeping:
// around each member's step in DispatchMsg, and at the fault watch's wait
// list. Unset (the normal case) they cost one load each.
#pragma once

#include "CInitMgr.h"

#include <functional>
#include <vector>

namespace tvr::initmgr::testing {

enum class StepPoint { Before, After };

struct Hooks {
    // Around the step sent to the member of `row`.
    std::function<void(StepPoint, E_INIT_STEP, tagIM_SEQ_CMD, int row)> step;
    // The fault watch's wait list, once built (events may be added).
    std::function<void(std::vector<HANDLE>& list)> watchList;
};

// Set before the threads that use them start, cleared after they ended.
INITSEQ_API void setHooks(Hooks hooks);
INITSEQ_API void clearHooks();
// A copy of the process-wide admission state.
INITSEQ_API IM_ADMISSION_STATE admissionState();

}  // namespace tvr::initmgr::testing
