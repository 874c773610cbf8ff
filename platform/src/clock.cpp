// The platform clock: host clocks by default, the test clock while one exists.
#include "tvr/platform/clock.h"

#include "tvr/platform/errors.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tvr::plat {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(unsigned y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

bool validTime(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

// Milliseconds since 1970 of the fields, read as they stand (no zone).
std::int64_t toEpochMs(const SYSTEMTIME& t) {
    return daysFromCivil(t.wYear, t.wMonth, t.wDay) * kMsPerDay +
           ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * 1000LL + t.wMilliseconds;
}

SYSTEMTIME fromEpochMs(std::int64_t ms) {
    std::int64_t days = ms / kMsPerDay;
    std::int64_t rest = ms % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    // Inverse of daysFromCivil.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);

    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(m);
    t.wDay = static_cast<WORD>(d);
    // 1970-01-01 was a Thursday.
    t.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);
    t.wHour = static_cast<WORD>(rest / 3'600'000);
    t.wMinute = static_cast<WORD>(rest / 60'000 % 60);
    t.wSecond = static_cast<WORD>(rest / 1000 % 60);
    t.wMilliseconds = static_cast<WORD>(rest % 1000);
    return t;
}

// Seconds east of UTC of the host's zone at the given instant.
std::int64_t hostUtcOffsetMs(std::int64_t utcMs) {
    const std::time_t secs = static_cast<std::time_t>(utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000);
    std::tm local{};
    if (::localtime_r(&secs, &local) == nullptr) return 0;
    return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

std::int64_t hostUtcMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Added to the monotonic tick so that a test can start a process near the wrap.
DWORD tickOffset() {
    static const DWORD offset = [] {
        const char* env = std::getenv("TVR_TICK_OFFSET");
        if (env == nullptr || *env == 0) return DWORD{0};
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(env, &end, 0);
        if (errno != 0 || end == env || *end != 0 || v > 0xFFFFFFFFull) return DWORD{0};
        return static_cast<DWORD>(v);
    }();
    return offset;
}

struct ClockState {
    std::mutex mutex;
    // Read without the lock on the hot path of GetTickCount.
    std::atomic<bool> anyTestClock{false};
    bool testActive = false;
    DWORD testTick = 0;
    std::int64_t testLocalMs = 0;  // local time of the test clock
    std::int64_t testZoneMs = 0;   // local minus UTC while the test clock runs
    std::int64_t localShiftMs = 0; // SetLocalTime on the host clock
};

ClockState& state() {
    static ClockState* s = new ClockState;  // usable during static destruction too
    return *s;
}

}  // namespace

TestClock::TestClock(DWORD startTick) {
    ClockState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.testActive) throw std::logic_error("only one TestClock may exist at a time");
    const std::int64_t utc = hostUtcMs() + s.localShiftMs;
    s.testZoneMs = hostUtcOffsetMs(utc);
    s.testLocalMs = utc + s.testZoneMs;
    s.testTick = startTick;
    s.testActive = true;
    s.anyTestClock = true;
}

TestClock::~TestClock() {
    ClockState& s = state();
    std::lock_guard lock(s.mutex);
    s.testActive = false;
    s.anyTestClock = false;
}

void TestClock::setTick(DWORD tick) {
    ClockState& s = state();
    std::lock_guard lock(s.mutex);
    s.testTick = tick;
}

void TestClock::advance(DWORD milliseconds) {
    ClockState& s = state();
    std::lock_guard lock(s.mutex);
    s.testTick += milliseconds;  // wraps, as the device's tick does
    s.testLocalMs += milliseconds;
}

DWORD TestClock::tick() const {
    ClockState& s = state();
    std::lock_guard lock(s.mutex);
    return s.testTick;
}

void TestClock::setLocalTime(const SYSTEMTIME& time) {
    if (!validTime(time)) throw std::invalid_argument("TestClock::setLocalTime: invalid time");
    ClockState& s = state();
    std::lock_guard lock(s.mutex);
    s.testLocalMs = toEpochMs(time);
}

}  // namespace tvr::plat

using tvr::plat::state;

DWORD GetTickCount() {
    auto& s = state();
    if (s.anyTestClock.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.mutex);
        if (s.testActive) return s.testTick;
    }
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
    return static_cast<DWORD>(ms) + tvr::plat::tickOffset();
}

void GetLocalTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    auto& s = state();
    std::int64_t localMs = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.testActive) {
            localMs = s.testLocalMs;
        } else {
            const std::int64_t utc = tvr::plat::hostUtcMs() + s.localShiftMs;
            localMs = utc + tvr::plat::hostUtcOffsetMs(utc);
        }
    }
    *time = tvr::plat::fromEpochMs(localMs);
}

void GetSystemTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    auto& s = state();
    std::int64_t utcMs = 0;
    {
        std::lock_guard lock(s.mutex);
        utcMs = s.testActive ? s.testLocalMs - s.testZoneMs : tvr::plat::hostUtcMs() + s.localShiftMs;
    }
    *time = tvr::plat::fromEpochMs(utcMs);
}

BOOL SetLocalTime(const SYSTEMTIME* time) {
    if (time == nullptr || !tvr::plat::validTime(*time)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const std::int64_t wanted = tvr::plat::toEpochMs(*time);
    if (s.testActive) {
        s.testLocalMs = wanted;
    } else {
        // The host clock is not ours to set: this process sees the shift.
        const std::int64_t utc = tvr::plat::hostUtcMs();
        const std::int64_t shifted = utc + s.localShiftMs;
        const std::int64_t localNow = shifted + tvr::plat::hostUtcOffsetMs(shifted);
        s.localShiftMs += wanted - localNow;
    }
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.testActive) {
            s.testTick += milliseconds;
            s.testLocalMs += milliseconds;
            return;
        }
    }
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
