// The admission rules as a pure function: every rule of each question,
// the preemption marker, and questions or commands outside the table.
#include "CInitMgr.h"

#include <gtest/gtest.h>

namespace {

// Short names let a state fit on one line of the table: {UP, CFG, 1, false, 0} is a bring-up
// running, a configuration update waiting, state 1, not terminating, no marker.
constexpr tagIM_SEQ_CMD N = IM_CMD_NONE;
constexpr tagIM_SEQ_CMD UP = IM_CMD_BRING_UP;
constexpr tagIM_SEQ_CMD RESET = IM_CMD_RESET_BACK_DOWN;
constexpr tagIM_SEQ_CMD EXIT = IM_CMD_EXIT_BACK_DOWN;
constexpr tagIM_SEQ_CMD CFG = IM_CMD_CONFIG_UPDATE;

// One question put to SeqCmdRule: the state it is given, and the answer, state and event action
// expected back. These are separate results: on a resume while terminating, the state goes from 1
// to 8 and the answer is an abort, yet the event is left alone.
struct RuleCase {
    const char* what;
    E_SCR_TYPE question;
    tagIM_SEQ_CMD command;
    IM_ADMISSION_STATE before;
    E_SC_ACTION answer;
    IM_ADMISSION_STATE after;
    IM_EVENT_ACTION event;
};

// Compares all five fields, since a rule that gives the right answer but leaves a stray marker or
// pending command behind would change the answers to later questions.
bool same(const IM_ADMISSION_STATE& a, const IM_ADMISSION_STATE& b) {
    return a.current == b.current && a.pending == b.pending && a.state == b.state && a.terminating == b.terminating &&
           a.marker == b.marker;
}

// In the state column 1 means that a command waits, 2 that the waiter was made current but has not
// resumed yet, 3 that a waiter was displaced and has not noticed yet, and 8 that termination cut
// things short. Some rows set two conditions at once to fix which one wins: entering while
// terminating aborts even with the marker at 7 and clears it, while leaving in state 3 answers not
// ready even when terminating.
const RuleCase kRuleCases[] = {
    // 1 may reset
    {"reset: a back-down runs", SCR_MAY_RESET, N, {EXIT, N, 0, false, 0}, SCA_REFUSE, {EXIT, N, 0, false, 0}, IM_EVT_NONE},
    {"reset: a reset back-down runs", SCR_MAY_RESET, N, {RESET, N, 0, false, 0}, SCA_REFUSE, {RESET, N, 0, false, 0}, IM_EVT_NONE},
    {"reset: a back-down waits", SCR_MAY_RESET, N, {UP, EXIT, 1, false, 0}, SCA_REFUSE, {UP, EXIT, 1, false, 0}, IM_EVT_NONE},
    {"reset: terminating", SCR_MAY_RESET, N, {N, N, 0, true, 0}, SCA_REFUSE, {N, N, 0, true, 0}, IM_EVT_NONE},
    {"reset: allowed", SCR_MAY_RESET, N, {UP, CFG, 1, false, 0}, SCA_NOT_READY, {UP, CFG, 1, false, 0}, IM_EVT_NONE},
    // 2 preempt
    {"preempt: a back-down ahead of a waiter", SCR_PREEMPT, EXIT, {UP, CFG, 1, false, 0}, SCA_GO, {UP, CFG, 1, false, 7}, IM_EVT_NONE},
    {"preempt: the reset back-down too", SCR_PREEMPT, RESET, {UP, CFG, 1, false, 0}, SCA_GO, {UP, CFG, 1, false, 7}, IM_EVT_NONE},
    {"preempt: not behind an exit waiting on a back-down", SCR_PREEMPT, RESET, {RESET, EXIT, 1, false, 0}, SCA_NOT_READY, {RESET, EXIT, 1, false, 0}, IM_EVT_NONE},
    {"preempt: the exit waits behind a bring-up", SCR_PREEMPT, RESET, {UP, EXIT, 1, false, 0}, SCA_GO, {UP, EXIT, 1, false, 7}, IM_EVT_NONE},
    {"preempt: nothing waits", SCR_PREEMPT, EXIT, {UP, N, 0, false, 0}, SCA_NOT_READY, {UP, N, 0, false, 0}, IM_EVT_NONE},
    {"preempt: an ordinary command", SCR_PREEMPT, UP, {UP, CFG, 1, false, 0}, SCA_NOT_READY, {UP, CFG, 1, false, 0}, IM_EVT_NONE},
    // 3 enter
    {"enter: terminating", SCR_ENTER, UP, {N, N, 0, true, 7}, SCA_ABORT, {N, N, 8, true, 0}, IM_EVT_NONE},
    {"enter: nothing runs", SCR_ENTER, UP, {N, N, 0, false, 0}, SCA_GO, {UP, N, 0, false, 0}, IM_EVT_NONE},
    {"enter: displaces the waiter", SCR_ENTER, EXIT, {UP, CFG, 1, false, 7}, SCA_QUEUED, {UP, EXIT, 3, false, 0}, IM_EVT_SIGNAL},
    {"enter: behind a back-down", SCR_ENTER, UP, {RESET, N, 0, false, 0}, SCA_REFUSE, {RESET, N, 0, false, 0}, IM_EVT_NONE},
    {"enter: the exit behind a back-down", SCR_ENTER, EXIT, {RESET, N, 0, false, 0}, SCA_NOT_READY, {RESET, EXIT, 1, false, 0}, IM_EVT_NONE},
    {"enter: during a hand-over", SCR_ENTER, CFG, {UP, N, 2, false, 0}, SCA_REFUSE, {UP, N, 2, false, 0}, IM_EVT_NONE},
    {"enter: waits", SCR_ENTER, CFG, {UP, N, 0, false, 0}, SCA_NOT_READY, {UP, CFG, 1, false, 0}, IM_EVT_NONE},
    // 4 resume
    {"resume: terminating", SCR_RESUME, CFG, {UP, CFG, 1, true, 0}, SCA_ABORT, {UP, CFG, 8, true, 0}, IM_EVT_NONE},
    {"resume: displaced", SCR_RESUME, CFG, {UP, EXIT, 3, false, 0}, SCA_REFUSE, {UP, EXIT, 1, false, 0}, IM_EVT_RESET},
    {"resume: handed over", SCR_RESUME, CFG, {CFG, N, 2, false, 0}, SCA_GO, {CFG, N, 0, false, 0}, IM_EVT_RESET},
    {"resume: not yet", SCR_RESUME, CFG, {UP, CFG, 1, false, 0}, SCA_NOT_READY, {UP, CFG, 1, false, 0}, IM_EVT_NONE},
    // 5 dispatch
    {"dispatch: a back-down waits", SCR_DISPATCH, UP, {UP, EXIT, 1, false, 0}, SCA_REFUSE, {UP, EXIT, 1, false, 0}, IM_EVT_NONE},
    {"dispatch: the exit runs on", SCR_DISPATCH, EXIT, {EXIT, RESET, 1, false, 0}, SCA_GO, {EXIT, RESET, 1, false, 0}, IM_EVT_NONE},
    {"dispatch: terminating", SCR_DISPATCH, UP, {UP, N, 0, true, 0}, SCA_REFUSE, {UP, N, 0, true, 0}, IM_EVT_NONE},
    {"dispatch: displacing", SCR_DISPATCH, UP, {UP, CFG, 3, false, 0}, SCA_REFUSE, {UP, CFG, 3, false, 0}, IM_EVT_NONE},
    {"dispatch: go", SCR_DISPATCH, UP, {UP, CFG, 1, false, 0}, SCA_GO, {UP, CFG, 1, false, 0}, IM_EVT_NONE},
    // 6 leave
    {"leave: terminating wakes the waiter", SCR_LEAVE, RESET, {RESET, CFG, 1, true, 0}, SCA_GO, {RESET, CFG, 8, true, 0}, IM_EVT_SIGNAL},
    {"leave: displacing", SCR_LEAVE, UP, {UP, EXIT, 3, true, 0}, SCA_NOT_READY, {UP, EXIT, 3, true, 0}, IM_EVT_NONE},
    {"leave: hands over", SCR_LEAVE, UP, {UP, EXIT, 1, false, 0}, SCA_GO, {EXIT, N, 2, false, 0}, IM_EVT_SIGNAL},
    {"leave: during a hand-over", SCR_LEAVE, UP, {EXIT, N, 2, false, 0}, SCA_GO, {EXIT, N, 2, false, 0}, IM_EVT_NONE},
    {"leave: alone", SCR_LEAVE, UP, {UP, N, 0, false, 0}, SCA_GO, {N, N, 0, false, 0}, IM_EVT_NONE},
    // The marker: every question but 3 answers 4 at once.
    {"marker: reset", SCR_MAY_RESET, N, {EXIT, N, 1, false, 7}, SCA_NOT_READY, {EXIT, N, 1, false, 7}, IM_EVT_NONE},
    {"marker: preempt", SCR_PREEMPT, EXIT, {UP, CFG, 1, false, 7}, SCA_NOT_READY, {UP, CFG, 1, false, 7}, IM_EVT_NONE},
    {"marker: resume", SCR_RESUME, CFG, {UP, CFG, 1, true, 7}, SCA_NOT_READY, {UP, CFG, 1, true, 7}, IM_EVT_NONE},
    {"marker: dispatch", SCR_DISPATCH, UP, {UP, CFG, 1, false, 7}, SCA_NOT_READY, {UP, CFG, 1, false, 7}, IM_EVT_NONE},
    {"marker: leave", SCR_LEAVE, UP, {UP, CFG, 1, false, 7}, SCA_NOT_READY, {UP, CFG, 1, false, 7}, IM_EVT_NONE},
    // Outside the table: refused, nothing changed.
    {"question 0", static_cast<E_SCR_TYPE>(0), UP, {N, N, 0, false, 0}, SCA_REFUSE, {N, N, 0, false, 0}, IM_EVT_NONE},
    {"question 7", static_cast<E_SCR_TYPE>(7), UP, {N, N, 0, false, 0}, SCA_REFUSE, {N, N, 0, false, 0}, IM_EVT_NONE},
    {"command 8", SCR_ENTER, static_cast<tagIM_SEQ_CMD>(8), {N, N, 0, false, 0}, SCA_REFUSE, {N, N, 0, false, 0}, IM_EVT_NONE},
    {"command none enters", SCR_ENTER, N, {N, N, 0, false, 0}, SCA_REFUSE, {N, N, 0, false, 0}, IM_EVT_NONE},
    {"huge command", SCR_LEAVE, static_cast<tagIM_SEQ_CMD>(0xFFFFFFFF), {UP, N, 0, false, 0}, SCA_REFUSE, {UP, N, 0, false, 0}, IM_EVT_NONE},
};

TEST(AdmissionRules, EachRuleAnswersAndChangesTheState) {
    for (const RuleCase& c : kRuleCases) {
        // SeqCmdRule changes the state it is given, so it works on a copy and the row keeps its
        // starting state.
        IM_ADMISSION_STATE s = c.before;
        // Starts at a value that the rows expecting IM_EVT_NONE or IM_EVT_RESET would reject. A
        // rule that forgot to write the event action fails there, the refused questions and
        // commands outside the table included.
        IM_EVENT_ACTION event = IM_EVT_SIGNAL;
        EXPECT_EQ(SeqCmdRule(c.question, c.command, s, &event), c.answer) << c.what;
        EXPECT_TRUE(same(s, c.after)) << c.what << ": state " << s.state << " current " << s.current << " pending "
                                      << s.pending << " marker " << s.marker;
        EXPECT_EQ(event, c.event) << c.what;
    }
}

// Commands follow the state diagram: a waiter displaced by an exit
// back-down, the exit handed over when the running command leaves.
TEST(AdmissionRules, ADisplacedWaiterAndTheHandOver) {
    // One state is carried through all the calls, so their order matters. The null event argument
    // shows that a caller may ask without wanting the event action.
    IM_ADMISSION_STATE s{N, N, 0, false, 0};
    EXPECT_EQ(SeqCmdRule(SCR_ENTER, UP, s, nullptr), SCA_GO);
    // An ordinary command gets no preemption, so the update goes on to ask for entry and becomes
    // the waiter: {UP, CFG, 1, false, 0}.
    EXPECT_EQ(SeqCmdRule(SCR_PREEMPT, CFG, s, nullptr), SCA_NOT_READY);
    EXPECT_EQ(SeqCmdRule(SCR_ENTER, CFG, s, nullptr), SCA_NOT_READY);
    // A waiter is present and the exit may go ahead of it; the answer sets the marker to 7, which
    // holds off the bring-up's next dispatch until the exit enters.
    EXPECT_EQ(SeqCmdRule(SCR_PREEMPT, EXIT, s, nullptr), SCA_GO);
    EXPECT_EQ(SeqCmdRule(SCR_DISPATCH, UP, s, nullptr), SCA_NOT_READY);  // the marker
    // Entering clears the marker and replaces the waiter, giving {UP, EXIT, 3, false, 0}.
    EXPECT_EQ(SeqCmdRule(SCR_ENTER, EXIT, s, nullptr), SCA_QUEUED);
    EXPECT_EQ(SeqCmdRule(SCR_LEAVE, UP, s, nullptr), SCA_NOT_READY);  // until the waiter noticed
    // The displaced update learns of its fate here and moves state 3 back to 1. Until it has
    // asked, the bring-up cannot leave.
    EXPECT_EQ(SeqCmdRule(SCR_RESUME, CFG, s, nullptr), SCA_REFUSE);
    EXPECT_EQ(SeqCmdRule(SCR_DISPATCH, UP, s, nullptr), SCA_REFUSE);  // the exit waits
    // Leaving makes the exit current in state 2; its own resume then brings the state to 0.
    EXPECT_EQ(SeqCmdRule(SCR_LEAVE, UP, s, nullptr), SCA_GO);
    EXPECT_EQ(SeqCmdRule(SCR_RESUME, EXIT, s, nullptr), SCA_GO);
    EXPECT_EQ(s.current, EXIT);
    EXPECT_EQ(s.state, 0u);
    EXPECT_EQ(SeqCmdRule(SCR_DISPATCH, EXIT, s, nullptr), SCA_GO);
    // Nobody waits now, so leaving clears current instead of handing over.
    EXPECT_EQ(SeqCmdRule(SCR_LEAVE, EXIT, s, nullptr), SCA_GO);
    EXPECT_EQ(s.current, N);
}

}  // namespace
