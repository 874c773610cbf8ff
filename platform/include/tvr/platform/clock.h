// The one clock of the platform: a 32-bit millisecond tick that wraps, local
// and UTC time as SYSTEMTIME records, the time zone, and sleep. Code that
// compares ticks must be correct across the wrap (use unsigned
// differences).
//
// The tick is the machine's monotonic clock in milliseconds, so every
// process of the machine reads the same value; the setting TVR_TICK_OFFSET
// (environment, decimal or 0x hex, read once) is added to it, which lets a
// test start a process just before the wrap.
//
// The time is the device's: SetLocalTime and SetSystemTime never touch the
// host clock; they move the time of the device root (an offset from the
// host's UTC kept in <root>/run/clock), which every process of that root
// reads from its next call. The time-zone record of SetTimeZoneInformation
// lives there too; until one is set, local time follows the host's zone.
//
// Tests may take the clock over: for a whole device root with
// DeviceTestClock (device_clock.h), within one process with TestClock.
#pragma once

#include "tvr/platform/types.h"

DWORD GetTickCount();
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);
BOOL SetLocalTime(const SYSTEMTIME* time);
BOOL SetSystemTime(const SYSTEMTIME* time);
void Sleep(DWORD milliseconds);

// Bias and the two biases are minutes, UTC = local + bias. A transition
// date with wYear 0 is a rule: wDay 1-5 is the week of the month (5 the
// last), wDayOfWeek the day, at wHour:wMinute local time; wMonth 0 means no
// daylight time.
struct TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
};
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// The device's zone; before any SetTimeZoneInformation, the host zone's
// offset and names without transition dates (TIME_ZONE_ID_UNKNOWN).
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone);
// Biases beyond a day, or transition dates that are no date or rule, are
// refused with ERROR_INVALID_PARAMETER.
BOOL SetTimeZoneInformation(const TIME_ZONE_INFORMATION* zone);

namespace tvr::plat {

// While a TestClock exists in a process, GetTickCount and the time functions
// of that process read it instead of the device's clock, and Sleep advances
// it (returning at once); waits and other processes are not affected. Only
// one may exist at a time (a second throws std::logic_error).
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
