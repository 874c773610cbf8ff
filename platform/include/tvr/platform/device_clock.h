// Virtual time for a whole device root: a test facility of the platform,
// off unless switched on.
//
// While a root runs on virtual time, in every process of that root (those
// running and those started later) GetTickCount, GetLocalTime and
// GetSystemTime read the virtual clock, Sleep and every timed wait
// (WaitForSingleObject, WaitForMultipleObjects, waitOn) wait on it, and the
// clock moves only when advanced. Advancing wakes exactly the waits whose
// deadlines it passes, in deadline order: the clock stops at each deadline,
// rings the threads due there and gives each a moment (at most a second of
// real time) to begin its next wait, so that a ladder of retries runs
// through within one advance. A wait that an object satisfies first
// returns as on host time. Back on host time, waits keep what was left of
// their deadlines; waits begun on host time keep their host deadlines.
// A thread that sleeps on virtual time sleeps until another thread or
// process advances the clock.
//
// The tick is 32 bits and wraps; the virtual clock may start anywhere,
// just before the wrap included, and waits across the wrap keep their
// lengths. The in-process TestClock, while one exists, still takes
// precedence within its process.
//
// All functions act on the device root of the calling process
// (TVR_DEVICE_ROOT).
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tvr::plat {

// The longest single advance: half the tick's range, beyond which tick
// differences stop telling earlier from later.
inline constexpr std::uint64_t kMaxClockAdvanceMs = 0x7FFFFFFF;
// run-until-idle stops after this much virtual time by default.
inline constexpr std::uint64_t kDefaultIdleLimitMs = 86'400'000;

enum class ClockResult {
    Done,
    NotVirtual,  // the root is on host time
    Unusable,    // the clock state is missing or damaged (and the root keeps host time)
    TooLarge,    // an advance beyond kMaxClockAdvanceMs: nothing changed
    Bounded,     // run-until-idle reached its limit with waits still pending
};

struct ClockSleeper {
    DWORD pid = 0;
    DWORD tid = 0;
    DWORD deadlineTick = 0;   // the tick at which the wait ends
    DWORD remainingMs = 0;
    DWORD timeoutMs = 0;      // as the wait asked
};

struct ClockStatus {
    bool usable = false;      // false: missing or damaged state, host time
    bool virtualTime = false;
    DWORD tick = 0;           // as GetTickCount reads it in this process
    SYSTEMTIME localTime{};
    std::vector<ClockSleeper> sleepers;  // in deadline order; only on virtual time
};

ClockStatus deviceClockStatus();
// Switches to virtual time starting at `startTick` (default: this
// process's current tick). On virtual time already, moves the tick to
// `startTick`, keeping what is left of every pending wait.
ClockResult switchToVirtualTime(std::optional<DWORD> startTick);
// Back to host time. Also replaces a damaged clock state by a fresh one.
ClockResult switchToHostTime();
ClockResult advanceDeviceClock(std::uint64_t milliseconds);
// Advances to each next deadline until no thread of the root waits on one,
// at most `limitMs` in all; *advancedMs receives how far it went.
ClockResult runDeviceClockUntilIdle(std::uint64_t limitMs, std::uint64_t* advancedMs);

// A test's hold on virtual time: switches the root over for its lifetime.
// Throws std::runtime_error when the root's clock cannot be switched.
class DeviceTestClock {
public:
    explicit DeviceTestClock(std::optional<DWORD> startTick = std::nullopt);
    ~DeviceTestClock();
    DeviceTestClock(const DeviceTestClock&) = delete;
    DeviceTestClock& operator=(const DeviceTestClock&) = delete;

    // Throws std::invalid_argument beyond kMaxClockAdvanceMs.
    void advance(std::uint64_t milliseconds);
    // Returns how far the clock went.
    std::uint64_t runUntilIdle(std::uint64_t limitMs = kDefaultIdleLimitMs);
    DWORD tick() const;
    std::vector<ClockSleeper> sleepers() const;
};

}  // namespace tvr::plat
