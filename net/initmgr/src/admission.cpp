// Command admission between the host's thread and the fault watch: the
// rules as one table that SeqCmdReady reads, and the waits around it.
#include "CInitMgr.h"
#include "InitSeqTestHooks.h"

#include "seq_state.h"

#include "tvr/platform/sync.h"

#include <array>
#include <vector>
#include <thread>

using tvr::initmgr::sequenceState;

namespace {

using namespace tvr::initmgr::rules;
using AdmissionRule = tvr::initmgr::rules::Rule;

// The first rule of the question whose conditions hold gives the answer;
// each question ends with an unconditional rule.
constexpr std::array<AdmissionRule, 27> kAdmissionRules = {{
    // 1 may reset (asked with command 7 before a forced reset)
    {SCR_MAY_RESET, kCurBackDown, SCA_REFUSE, kKeep, 0, IM_EVT_NONE},
    {SCR_MAY_RESET, kPendBackDown, SCA_REFUSE, kKeep, 0, IM_EVT_NONE},
    {SCR_MAY_RESET, kTerm, SCA_REFUSE, kKeep, 0, IM_EVT_NONE},
    {SCR_MAY_RESET, 0, SCA_NOT_READY, kKeep, 0, IM_EVT_NONE},
    // 2 preempt (Sequencer on entry)
    {SCR_PREEMPT, kSt1 | kCmdBackDown | kPend3 | kCurBackDown, SCA_NOT_READY, kKeep, 0, IM_EVT_NONE},
    {SCR_PREEMPT, kSt1 | kCmdBackDown, SCA_GO, kKeep, kMarkerSet, IM_EVT_NONE},
    {SCR_PREEMPT, 0, SCA_NOT_READY, kKeep, 0, IM_EVT_NONE},
    // 3 enter (SeqCmdPendingOnEntry); every answer clears the marker
    {SCR_ENTER, kTerm, SCA_ABORT, IM_ADM_ABORTED, kMarkerClear, IM_EVT_NONE},
    {SCR_ENTER, kCurNone, SCA_GO, kKeep, kMarkerClear | kCurToCmd, IM_EVT_NONE},
    {SCR_ENTER, kSt1, SCA_QUEUED, IM_ADM_DISPLACING, kMarkerClear | kPendToCmd, IM_EVT_SIGNAL},
    {SCR_ENTER, kCurBackDown | kCmdNot3, SCA_REFUSE, kKeep, kMarkerClear, IM_EVT_NONE},
    {SCR_ENTER, kStNot0, SCA_REFUSE, kKeep, kMarkerClear, IM_EVT_NONE},
    {SCR_ENTER, 0, SCA_NOT_READY, IM_ADM_WAITING, kMarkerClear | kPendToCmd, IM_EVT_NONE},
    // 4 resume (after the admission event)
    {SCR_RESUME, kTerm, SCA_ABORT, IM_ADM_ABORTED, 0, IM_EVT_NONE},
    {SCR_RESUME, kSt3, SCA_REFUSE, IM_ADM_WAITING, 0, IM_EVT_RESET},
    {SCR_RESUME, kSt2, SCA_GO, IM_ADM_IDLE, 0, IM_EVT_RESET},
    {SCR_RESUME, 0, SCA_NOT_READY, kKeep, 0, IM_EVT_NONE},
    // 5 dispatch (DispatchMsg before each step)
    {SCR_DISPATCH, kPendBackDown | kSt1 | kCurNot3, SCA_REFUSE, kKeep, 0, IM_EVT_NONE},
    {SCR_DISPATCH, kTerm, SCA_REFUSE, kKeep, 0, IM_EVT_NONE},
    {SCR_DISPATCH, kSt3, SCA_REFUSE, kKeep, 0, IM_EVT_NONE},
    {SCR_DISPATCH, 0, SCA_GO, kKeep, 0, IM_EVT_NONE},
    // 6 leave (Sequencer at its end). The abort also wakes a command
    // still waiting for admission, whose resume then answers 8.
    {SCR_LEAVE, kTerm | kStNot3, SCA_GO, IM_ADM_ABORTED, 0, IM_EVT_SIGNAL},
    {SCR_LEAVE, kSt3, SCA_NOT_READY, kKeep, 0, IM_EVT_NONE},
    {SCR_LEAVE, kSt1, SCA_GO, IM_ADM_HAND_OVER, kCurToPend, IM_EVT_SIGNAL},
    {SCR_LEAVE, kSt2, SCA_GO, kKeep, 0, IM_EVT_NONE},
    {SCR_LEAVE, 0, SCA_GO, kKeep, kCurToPend, IM_EVT_NONE},
    // A question outside the table is refused (see SeqCmdRule).
    {static_cast<E_SCR_TYPE>(0), 0, SCA_REFUSE, kKeep, 0, IM_EVT_NONE},
}};

bool isBackDown(tagIM_SEQ_CMD command) { return command == IM_CMD_RESET_BACK_DOWN || command == IM_CMD_EXIT_BACK_DOWN; }

std::uint32_t conditionsOf(const IM_ADMISSION_STATE& s, tagIM_SEQ_CMD command) {
    std::uint32_t c = 0;
    if (s.terminating) c |= kTerm;
    if (s.state == IM_ADM_WAITING) c |= kSt1;
    if (s.state == IM_ADM_HAND_OVER) c |= kSt2;
    if (s.state == IM_ADM_DISPLACING) c |= kSt3;
    if (s.state != IM_ADM_IDLE) c |= kStNot0;
    if (s.state != IM_ADM_DISPLACING) c |= kStNot3;
    if (s.current == IM_CMD_NONE) c |= kCurNone;
    if (isBackDown(s.current)) c |= kCurBackDown;
    if (s.current != IM_CMD_EXIT_BACK_DOWN) c |= kCurNot3;
    if (isBackDown(s.pending)) c |= kPendBackDown;
    if (s.pending == IM_CMD_EXIT_BACK_DOWN) c |= kPend3;
    if (isBackDown(command)) c |= kCmdBackDown;
    if (command != IM_CMD_EXIT_BACK_DOWN) c |= kCmdNot3;
    return c;
}

}  // namespace

E_SC_ACTION SeqCmdRule(E_SCR_TYPE question, tagIM_SEQ_CMD command, IM_ADMISSION_STATE& s, IM_EVENT_ACTION* event) {
    if (event != nullptr) *event = IM_EVT_NONE;
    if (question < SCR_MAY_RESET || question > SCR_LEAVE || command > IM_CMD_NONE) return SCA_REFUSE;
    // Only the fault watch's question goes without a command.
    if (command == IM_CMD_NONE && (question == SCR_PREEMPT || question == SCR_ENTER)) return SCA_REFUSE;
    if (s.marker == IM_PREEMPT_MARKER && question != SCR_ENTER) return SCA_NOT_READY;
    const std::uint32_t holds = conditionsOf(s, command);
    for (const AdmissionRule& rule : kAdmissionRules) {
        if (rule.question != question || (rule.when & holds) != rule.when) continue;
        if (rule.effects & kMarkerClear) s.marker = 0;
        if (rule.effects & kMarkerSet) s.marker = IM_PREEMPT_MARKER;
        if (rule.effects & kCurToCmd) s.current = command;
        if (rule.effects & kPendToCmd) s.pending = command;
        if (rule.effects & kCurToPend) {
            s.current = s.pending;
            s.pending = IM_CMD_NONE;
        }
        if (rule.newState != kKeep) s.state = static_cast<std::uint32_t>(rule.newState);
        if (event != nullptr) *event = rule.event;
        return rule.answer;
    }
    return SCA_REFUSE;
}

namespace {

IM_ADMISSION_STATE snapshot(const tvr::initmgr::SequenceState& st) {
    return {st.currentCommand, st.pendingCommand, st.admission, st.terminating, st.marker};
}

}  // namespace

E_SC_ACTION CInitMgr::SeqCmdReady(E_SCR_TYPE question, tagIM_SEQ_CMD command) {
    auto& st = sequenceState();
    if (!m_locksMade) return SCA_REFUSE;
    EnterCriticalSection(&st.admissionLock);
    IM_ADMISSION_STATE s = snapshot(st);
    IM_EVENT_ACTION event = IM_EVT_NONE;
    const E_SC_ACTION answer = SeqCmdRule(question, command, s, &event);
    st.currentCommand = s.current;
    st.pendingCommand = s.pending;
    st.admission = s.state;
    st.terminating = s.terminating;
    st.marker = s.marker;
    if (event == IM_EVT_SIGNAL) SetEvent(m_admissionEvent);
    if (event == IM_EVT_RESET) ResetEvent(m_admissionEvent);
    LeaveCriticalSection(&st.admissionLock);
    return answer;
}

bool CInitMgr::SeqCmdPendingOnEntry(tagIM_SEQ_CMD command) {
    E_SC_ACTION answer = SeqCmdReady(SCR_ENTER, command);
    if (answer == SCA_GO) return true;
    if (answer == SCA_QUEUED) {
        // The displaced command notices at its resume question; until then
        // this one gives the processor away rather than burn it.
        auto& st = sequenceState();
        for (;;) {
            EnterCriticalSection(&st.admissionLock);
            const bool displacing = st.admission == IM_ADM_DISPLACING;
            LeaveCriticalSection(&st.admissionLock);
            if (!displacing) break;
            std::this_thread::yield();
        }
        answer = SCA_NOT_READY;
    }
    if (answer != SCA_NOT_READY) return false;
    for (;;) {
        if (WaitForSingleObject(m_admissionEvent, INFINITE) == WAIT_FAILED) return false;
        answer = SeqCmdReady(SCR_RESUME, command);
        if (answer != SCA_NOT_READY) return answer == SCA_GO;
        // Not released yet (a back-down is pushing in): ask again once
        // the event is signalled for this command.
        std::this_thread::yield();
    }
}

namespace tvr::initmgr::testing {

IM_ADMISSION_STATE admissionState() {
    auto& st = sequenceState();
    if (st.lockUsers == 0) return snapshot(st);
    EnterCriticalSection(&st.admissionLock);
    const IM_ADMISSION_STATE s = snapshot(st);
    LeaveCriticalSection(&st.admissionLock);
    return s;
}

std::vector<rules::Rule> admissionRules() { return {kAdmissionRules.begin(), kAdmissionRules.end()}; }

}  // namespace tvr::initmgr::testing
