// State of InitSeqLib shared by the one manager of a process: the last
// back-down step, the active-sequence counter and the command admission.
#pragma once

#include "CInitMgr.h"

namespace tvr::initmgr {

struct SequenceState {
    // The last step a back-down command sent; steps 3 and 4 of a bring-up
    // reset it, so that a back-down runs once per bring-up.
    std::uint32_t lastBackDownStep = 0;
    LONG activeSequences = 0;
    // Admission: the command running now (IM_CMD_NONE when none).
    tagIM_SEQ_CMD currentCommand = IM_CMD_NONE;
    tagIM_SEQ_CMD pendingCommand = IM_CMD_NONE;
    bool terminating = false;
    // 0 idle, 1 one command waits, 2 hand-over, 3 displacing, 8 aborted.
    std::uint32_t admission = 0;
    // 7 while a back-down pushes in ahead of a waiting command, else 0.
    std::uint32_t marker = 0;
    CRITICAL_SECTION admissionLock{};
    CRITICAL_SECTION entryLock{};
    // Managers holding the two locks (the system has one; a second one
    // made before the first is gone must not delete them under it).
    int lockUsers = 0;
};

SequenceState& sequenceState();

namespace testing {
struct Hooks;
}
// The tests' hooks, or null.
const testing::Hooks* activeHooks();

}  // namespace tvr::initmgr
