/*
 * Turns scan-button levels, mode changes and other trigger events into calls on the owner, which
 * starts and stops reads, switches decoding and drives the aimer. A polling thread reads the
 * button events and reports only edges, using held_ to remember the last level. Those edges, like
 * events from other callers, go through ImageStateControl, which looks up the cell for the current
 * state and event, runs its action and then stores the next state. One recursive lock covers
 * lookup, action and state write, while mode_ and the test word refine what an action does.
 */
#include "Trigger.h"

#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/sync.h"

namespace tvr::imager {

namespace {

constexpr DWORD kLogTrigger = 0x03F60000;

using A = TriggerAction;

constexpr TriggerCell C(A action, std::uint8_t next) { return {true, action, next}; }
// An unlisted cell differs from C(A::None, n), which does nothing but still changes state. In mode
// 0 a pull in state 5 starts a read and gives 6, the release gives 7 with the read still running,
// the next pull gives 8, and its release stops the read and returns to 5.
constexpr TriggerCell _{};

// Rows: trigger states 0 to 9; columns: events pull, release, image on,
// image off, resume, mode 0/5, mode 1, good read.
constexpr TriggerTable kTable{{
    /* 0 idle, mode 1 */ {C(A::StartRead, 1), _, C(A::StartImageCapture, 2), _, _, C(A::None, 5), _, _},
    /* 1 reading */ {_, C(A::StopRead, 0), C(A::None, 3), _, _, C(A::None, 6), _, C(A::StopRead, 0)},
    /* 2 image capture */ {C(A::DecodeOn, 3), _, _, C(A::StopRead, 0), _, C(A::None, 5), _, _},
    /* 3 image, held */ {_, C(A::DecodeOff, 2), _, C(A::None, 1), _, C(A::None, 8), _, C(A::DecodeOff, 2)},
    /* 4 suspended, mode 1 */ {C(A::BadBeep, 4), _, _, _, C(A::ReInit, 0), _, _, _},
    /* 5 idle, mode 0/5 */
    {C(A::AimPull, 6), _, C(A::StartImageCapture, 5), C(A::StopRead, 5), _, _, C(A::None, 0), _},
    /* 6 held, mode 0/5 */
    {_, C(A::AimRelease, 7), C(A::StartImageCapture, 6), C(A::StopRead, 5), _, _, C(A::None, 1), C(A::StopRead, 5)},
    /* 7 reading after release */
    {C(A::None, 8), _, C(A::StartImageCapture, 7), C(A::StopRead, 5), _, _, C(A::None, 0), C(A::StopRead, 5)},
    /* 8 reading, held again */
    {_, C(A::StopRead, 5), C(A::StartImageCapture, 8), C(A::StopRead, 5), _, _, C(A::None, 1), C(A::StopRead, 5)},
    /* 9 suspended, mode 0/5 */ {C(A::BadBeep, 9), _, _, C(A::StopRead, 9), C(A::ReInit, 5), _, C(A::None, 4), _},
}};

// Events start unsignalled. Manual reset suits a button level, which polling must not clear; auto
// reset suits a change notice, which one wait consumes.
HANDLE NamedEvent(const char16_t* name, bool manual) { return CreateEventW(nullptr, manual, FALSE, name); }

}  // namespace

const TriggerTable& TheTriggerTable() { return kTable; }

CTrigger::CTrigger(TriggerOwner& owner) : owner_(owner) {
    stateEvents_[0] = NamedEvent(u"StateLeftScan", true);
    deltaEvents_[0] = NamedEvent(u"DeltaLeftScan", false);
    stateEvents_[1] = NamedEvent(u"StateRightScan", true);
    deltaEvents_[1] = NamedEvent(u"DeltaRightScan", false);
    stateEvents_[2] = NamedEvent(u"StateCenterScan", true);
    deltaEvents_[2] = NamedEvent(u"DeltaCenterScan", false);
    pullEvent_ = NamedEvent(u"ScanTriggerPull", false);
    releaseEvent_ = NamedEvent(u"ScanTriggerRelease", false);
}

CTrigger::~CTrigger() {
    run_ = 0;
    if (thread_) {
        // Any one delta event wakes the thread, since it waits on all of them. The join comes
        // before the handles are closed because Run still uses them.
        if (deltaEvents_[1]) SetEvent(deltaEvents_[1]);
        thread_->join(3000);
        thread_.reset();
    }
    for (HANDLE h : stateEvents_)
        if (h) CloseHandle(h);
    for (HANDLE h : deltaEvents_)
        if (h) CloseHandle(h);
    if (pullEvent_) CloseHandle(pullEvent_);
    if (releaseEvent_) CloseHandle(releaseEvent_);
}

void CTrigger::ImageStateControl(std::uint32_t event) {
    std::lock_guard lock(lock_);
    const std::uint32_t s = state_;
    TVRLogString(kLogTrigger, "CTrigger::ImageStateControl Entry.  State: %u; Event: %u", s, event);
    if (s < kTriggerStates && event < kTriggerEvents) {
        const TriggerCell& cell = kTable[s][event];
        if (cell.listed) {
            // The action runs first, so a state set from inside it on this thread is overwritten
            // by cell.next. The state also advances when the action itself declines to do
            // anything.
            Act(cell.action);
            state_ = cell.next;
        }
    }
    TVRLogString(kLogTrigger, "CTrigger::ImageStateControl Exit.  State: %u", static_cast<std::uint32_t>(state_));
}

void CTrigger::StartRead(std::atomic<std::uint32_t>& oneShot) {
    // Each one-shot starts at 1 and is never set again after the first start clears it, even if
    // that start came while the test word was 0.
    if (testWord_ != 0 && oneShot == 0) return;
    // Decoding is switched on before the event is posted, because the state thread may act on the
    // event at once.
    if (owner_.TriggerImagingMode() == 0) owner_.TriggerDecode(true);
    owner_.TriggerPostStartRead();
    oneShot = 0;
    owner_.TriggerReadStarted(GetTickCount());
    ++pullCount_;
    if (pullEvent_) SetEvent(pullEvent_);
}

void CTrigger::Act(TriggerAction action) {
    switch (action) {
    case A::None: break;
    case A::StartRead: StartRead(startOnce_); break;
    case A::StopRead:
        if (testWord_ != 0) break;
        owner_.TriggerPostStopRead();
        if (releaseEvent_) SetEvent(releaseEvent_);
        owner_.TriggerDecode(false);
        break;
    case A::StartImageCapture:
        // An image capture is not a pull: it leaves the pull count and pull event alone, and
        // switches decoding off before the start is posted.
        owner_.TriggerReadStarted(GetTickCount());
        owner_.TriggerDecode(false);
        owner_.TriggerPostStartRead();
        break;
    case A::DecodeOn:
        // Reached by a pull during image capture, when frames are already being taken, so no new
        // start is posted.
        if (owner_.TriggerImagingMode() == 0) owner_.TriggerDecode(true);
        break;
    case A::DecodeOff: owner_.TriggerDecode(false); break;
    case A::ReInit: owner_.TriggerReInit(); break;
    case A::BadBeep: owner_.TriggerBadBeep(); break;
    case A::AimPull:
        // Modes 0 and 5 share table rows and part here: mode 5 only aims on the pull and reads on
        // release, mode 0 reads at once.
        if (mode_ == 5) owner_.TriggerAimer(true);
        else if (mode_ == 0) StartRead(aimPullOnce_);
        break;
    case A::AimRelease:
        // In mode 0 the release has no action, so the read started by the pull goes on.
        if (mode_ != 5) break;
        if (testWord_ != 0 && aimReleaseOnce_ == 0) break;
        owner_.TriggerAimer(false);
        StartRead(aimReleaseOnce_);
        break;
    }
}

bool CTrigger::SetTriggerMode(std::uint32_t mode) {
    if (mode != 0 && mode != 1 && mode != 5) return false;
    // Stored before the event, since modes 0 and 5 raise the same one and later actions tell them
    // apart by mode_. Switching from mode 1 to 0 in state 1 gives state 6 and leaves the read
    // running.
    mode_ = mode;
    ImageStateControl(mode == 1 ? kTrigModeOne : kTrigModeZeroFive);
    return true;
}

void CTrigger::Suspend() {
    std::lock_guard lock(lock_);
    // With held_ cleared, a button still down counts as a new pull, which in state 4 or 9 gives
    // only the bad beep until a resume.
    held_ = 0;
    state_ = mode_ == 1 ? 4 : 9;
}

void CTrigger::StartTriggerThread() {
    if (thread_) return;
    // Set before the thread exists, or Run could find 0 and end at once.
    run_ = 1;
    thread_ = std::make_unique<tvr::plat::Thread>(&ThreadMain, this, 10);
}

void CTrigger::StopTriggerThread() {
    if (!thread_) return;
    run_ = 0;
    if (deltaEvents_[0]) SetEvent(deltaEvents_[0]);
    if (!thread_->join(3000)) TVRLogString(0xC3E80000, "IMD: trigger thread did not stop");
    thread_.reset();
}

DWORD CTrigger::ThreadMain(void* self) {
    tvr::plat::setCurrentThreadPriority(10);
    static_cast<CTrigger*>(self)->Run();
    return 0;
}

void CTrigger::Run() {
    HANDLE deltas[3];
    DWORD count = 0;
    for (HANDLE h : deltaEvents_)
        if (h) deltas[count++] = h;
    // Levels are read before the first wait, so a button already down when the thread starts is
    // noticed.
    while (run_) {
        bool down = false;
        DWORD result = WAIT_TIMEOUT;
        // The three buttons act as one: pressing a second while the first is down makes no new
        // pull, and the release comes once all are up.
        for (HANDLE h : stateEvents_) {
            if (h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
                down = true;
                result = WAIT_OBJECT_0;
            }
        }
        if (down) {
            if (!held_) {
                owner_.TriggerRecord(1);
                owner_.TriggerReadStarted(GetTickCount());
                ImageStateControl(kTrigPull);
                held_ = 1;
            } else {
                owner_.TriggerRecord(2);
            }
        } else if (held_) {
            owner_.TriggerRecord(3);
            ImageStateControl(kTrigRelease);
            held_ = 0;
        } else {
            owner_.TriggerRecord(4);
        }
        TVRLogString(kLogTrigger, "IMD: Trig State=%d", static_cast<int>(result));
        if (!run_) break;
        // Bounded, so that a lost wake-up can never keep the thread from stopping.
        if (count == 0) Sleep(100);
        else if (WaitForMultipleObjects(count, deltas, FALSE, 1000) == WAIT_TIMEOUT) continue;
        TVRLogString(kLogTrigger, "IMD: Got Delta Trig Event");
    }
}

}  // namespace tvr::imager
