/*
 * Watches named trigger events on its own thread, turns changes of their level into pulls and
 * releases, and runs those through a state table that starts and stops reads. Run compares the
 * level with held_ and calls Pull or Release, which also drive HCR0 and the aim dot; mode changes
 * go straight to TriggerEvent. There the table cell picks an action, Act carries it out through
 * the owner, and the next state is stored, all under lock_. Attach stores the source before the
 * thread starts, and StopTriggerThread joins the thread before the handles close.
 */
#include "LaserTrigger.h"

#include "CRegistry.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/seh.h"
#include "tvr/platform/sync.h"

#include <cstdio>

namespace tvr::laser {

namespace {

using A = LaserTriggerAction;
constexpr DWORD kLogTrigger = 0x03F30000;

constexpr LaserTriggerCell C(A action, std::uint8_t next) { return {true, action, next}; }
// An unlisted cell: a release in state 0, after a good read has already ended the read, does
// nothing.
constexpr LaserTriggerCell _{};

// Rows: trigger states 0 to 6 (2 unused); columns: events pull, release,
// (2 unused), mode 0/5, mode 1, good read.
constexpr LaserTriggerTable kTable{{
    /* 0 idle, mode 1 */ {C(A::StartRead, 1), _, _, C(A::None, 3), _, _},
    /* 1 reading, mode 1 */ {_, C(A::StopRead, 0), _, C(A::None, 4), _, C(A::StopRead, 0)},
    /* 2 unused */ {_, _, _, _, _, _},
    /* 3 idle, mode 0/5 */ {C(A::PullRead, 4), _, _, _, C(A::None, 0), _},
    /* 4 held, mode 0/5 */ {_, C(A::ReleaseRead, 5), _, _, C(A::None, 1), C(A::StopRead, 3)},
    /* 5 reading after release */ {C(A::None, 6), _, _, _, C(A::None, 0), C(A::StopRead, 3)},
    /* 6 held again */ {_, C(A::StopRead, 3), _, _, C(A::None, 1), C(A::StopRead, 3)},
}};

constexpr const char16_t* kStateNames[4] = {u"StateLeftScan", u"StateRightScan", u"StateCenterScan",
                                             u"StateTethTrigger"};
constexpr const char16_t* kDeltaNames[4] = {u"DeltaLeftScan", u"DeltaRightScan", u"DeltaCenterScan",
                                             u"DeltaTethTrigger"};
// Index of the tethered pair in the name and handle arrays; the scan buttons lie below it, so it
// also bounds their loop in Run.
constexpr std::size_t kTethered = 3;

void DebugCreateFailure(const char16_t* name) {
    char text[128];
    std::string narrow;
    for (const char16_t* p = name; *p; ++p) narrow.push_back(static_cast<char>(*p));
    std::snprintf(text, sizeof text, "LDD:OpenTriggerHandle CreateEvent(%s) Err: 0x%08x\r\n ", narrow.c_str(),
                  static_cast<unsigned>(GetLastError()));
    OutputDebugStringA(text);
}

}  // namespace

const LaserTriggerTable& TheLaserTriggerTable() { return kTable; }

CLaserTrigger::CLaserTrigger(LaserTriggerOwner& owner) : owner_(owner) {}

CLaserTrigger::~CLaserTrigger() { StopTriggerThread(); }

// The action runs before state_ changes, so one that throws leaves the old state. Example: in
// state 3 a pull runs PullRead and leads to 4, a release then runs ReleaseRead and leads to 5, and
// a good read runs StopRead and returns to 3.
void CLaserTrigger::TriggerEvent(std::uint32_t event) {
    std::lock_guard lock(lock_);
    const std::uint32_t s = state_;
    if (s >= kLaserTriggerStates || event >= kLaserTriggerEvents) return;
    const LaserTriggerCell& cell = kTable[s][event];
    if (!cell.listed) return;
    Act(cell.action);
    state_ = cell.next;
    TVRLogString(kLogTrigger, "LDD: Trigger State %u; Event %u; Next %u", s, event, static_cast<unsigned>(cell.next));
}

void CLaserTrigger::Act(LaserTriggerAction action) {
    switch (action) {
    case A::None: break;
    case A::StartRead:
        ++pullCount_;
        owner_.TriggerDecode(true);
        owner_.TriggerStartRead();
        break;
    case A::StopRead:
        owner_.TriggerHcr0(0x40, 0);
        owner_.TriggerDecode(false);
        owner_.TriggerStopRead();
        break;
    case A::PullRead:
        ++pullCount_;
        // Mode 5 starts the read with decoding off, and ReleaseRead switches it on when the button
        // is let go. Otherwise decoding is on from the pull.
        if (mode_ == 5) {
            owner_.TriggerHcr0(0x40, 0);
            owner_.TriggerDecode(false);
        } else {
            owner_.TriggerDecode(true);
        }
        owner_.TriggerStartRead();
        break;
    case A::ReleaseRead:
        if (mode_ == 5) owner_.TriggerDecode(true);
        break;
    }
}

void CLaserTrigger::Pull() {
    owner_.TriggerHcr0(0x08, 0x20);
    owner_.TriggerAimDot(false);
    TriggerEvent(kLtPull);
}

void CLaserTrigger::Release() {
    owner_.TriggerAimDot(true);
    TriggerEvent(kLtRelease);
    // Swaps back the HCR0 bits 0x08 and 0x20 that Pull changed, 1 ms after the release event has
    // been handled.
    if (owner_.TriggerEngineMode() == 10 && mode_ == 1) {
        Sleep(1);
        owner_.TriggerHcr0(0x20, 0x08);
    }
}

bool CLaserTrigger::SetTriggerMode(std::uint32_t mode) {
    if (mode != 0 && mode != 1 && mode != 5) return false;
    // Stored first, so that actions after the event see the new mode. A change between 0 and 5
    // leaves states 3 to 6 alone, as they do not list the event; 1 to 5 while idle moves state 0
    // to 3.
    mode_ = mode;
    TriggerEvent(mode == 1 ? kLtModeOne : kLtModeZeroFive);
    return true;
}

void CLaserTrigger::PowerUp() {
    std::lock_guard lock(lock_);
    state_ = mode_ == 1 ? 0 : 3;
    // A button still down now counts as a fresh pull on the thread's next pass.
    held_ = 0;
}

void CLaserTrigger::Reset() {
    std::lock_guard lock(lock_);
    state_ = 0;
    mode_ = 1;
    scannerMode_ = 1;
    held_ = 0;
}

void CLaserTrigger::OpenTriggerHandles() {
    for (std::size_t i = 0; i < stateEvents_.size(); ++i) {
        HANDLE s = CreateEventW(nullptr, TRUE, FALSE, kStateNames[i]);
        if (!s) {
            DebugCreateFailure(kStateNames[i]);
            continue;
        }
        // CreateEventW opens an event that already exists under this name and ignores the initial
        // state, so an earlier signal is cleared here.
        ResetEvent(s);
        HANDLE d = CreateEventW(nullptr, FALSE, FALSE, kDeltaNames[i]);
        if (!d) {
            DebugCreateFailure(kDeltaNames[i]);
            // A pair is kept whole or not at all, so both entries stay null.
            CloseHandle(s);
            continue;
        }
        ResetEvent(d);
        stateEvents_[i] = s;
        deltaEvents_[i] = d;
    }
}

void CLaserTrigger::CloseTriggerHandles() {
    for (std::size_t i = 0; i < stateEvents_.size(); ++i) {
        if (stateEvents_[i]) CloseHandle(stateEvents_[i]);
        if (deltaEvents_[i]) CloseHandle(deltaEvents_[i]);
        stateEvents_[i] = deltaEvents_[i] = nullptr;
    }
}

void CLaserTrigger::Attach(std::uint32_t source) {
    // Run reads the source once, at thread start; with the thread already running, a new value
    // counts from the next start.
    source_ = source;
    StartTriggerThread();
}

void CLaserTrigger::StartTriggerThread() {
    if (running_) return;
    OpenTriggerHandles();
    // Set before the thread exists, because Run leaves its loop on 0.
    running_ = 1;
    thread_ = std::make_unique<tvr::plat::Thread>(&ThreadMain, this, 100);
}

void CLaserTrigger::StopTriggerThread() {
    if (!running_) return;
    running_ = 0;
    // Only the Delta events wake the thread: a State event set here would
    // look like a held button to every other watcher of the name.
    for (HANDLE d : deltaEvents_)
        if (d) SetEvent(d);
    if (thread_) thread_->join();
    thread_.reset();
    CloseTriggerHandles();
}

DWORD CLaserTrigger::ThreadMain(void* self) {
    tvr::plat::setCurrentThreadPriority(100);
    static_cast<CLaserTrigger*>(self)->Run();
    return 0;
}

void CLaserTrigger::Run() {
    HANDLE states[3] = {}, deltas[3] = {};
    DWORD count = 0;
    if (source_ == 1) {
        for (std::size_t i = 0; i < kTethered; ++i)
            if (stateEvents_[i] && deltaEvents_[i]) {
                states[count] = stateEvents_[i];
                deltas[count++] = deltaEvents_[i];
            }
    } else if (stateEvents_[kTethered] && deltaEvents_[kTethered]) {
        states[0] = stateEvents_[kTethered];
        deltas[count++] = deltaEvents_[kTethered];
    }
    while (running_) {
        try {
            bool down = false;
            // The State events are manual reset, so this zero-time wait reads the level without
            // consuming it. A second button pressed while the first is held is no new pull, and
            // the release comes when all are up.
            for (DWORD i = 0; i < count; ++i)
                if (WaitForSingleObject(states[i], 0) == WAIT_OBJECT_0) down = true;
            if (down && !held_) {
                Pull();
                // Set after Pull returns, so a pull that ends in a caught exception is tried again
                // on the next pass.
                held_ = 1;
            } else if (!down && held_) {
                Release();
                held_ = 0;
            }
        } catch (const tvr::plat::StructuredException& e) {
            TVRLogException(e);
        }
        if (!running_) break;
        // Bounded, so that a lost wake-up never keeps the thread from stopping.
        if (count == 0) Sleep(100);
        else WaitForMultipleObjects(count, deltas, FALSE, 1000);
    }
}

}  // namespace tvr::laser
