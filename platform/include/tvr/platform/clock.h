// The one clock of the platform: a 32-bit millisecond tick that wraps, local
// and UTC time as SYSTEMTIME records, and sleep. Tests may take the clock
// over (see TestClock); code that compares ticks must be correct across the
// wrap (use unsigned differences).
//
// The tick is the machine's monotonic clock in milliseconds, so every
// process of the machine reads the same value; the setting TVR_TICK_OFFSET
// (environment, decimal or 0x hex, read once) is added to it, which lets a
// test start a process just before the wrap. SetLocalTime does not touch the
// host clock: it shifts local and UTC time for the calling process only.
#pragma once

#include "tvr/platform/types.h"

DWORD GetTickCount();
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);
BOOL SetLocalTime(const SYSTEMTIME* time);
void Sleep(DWORD milliseconds);

namespace tvr::plat {

// While a TestClock exists in a process, GetTickCount and the time functions
// of that process read it instead of the host clock, and Sleep advances it
// (returning at once). Only one may exist at a time (a second throws
// std::logic_error).
class TestClock {
public:
    explicit TestClock(DWORD startTick = 0);
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void setTick(DWORD tick);
    void advance(DWORD milliseconds);
    DWORD tick() const;
    // Local time reported while the clock is installed (it starts at the
    // host's); it moves with advance and Sleep. UTC keeps the host zone's
    // offset from the start. Throws std::invalid_argument for a bad date.
    void setLocalTime(const SYSTEMTIME& time);
};

}  // namespace tvr::plat
