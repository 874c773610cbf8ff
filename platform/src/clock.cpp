// The platform clock: the device's time over the host clocks, virtual time
// while the device root runs on it, the in-process test clock while one exists.
#include "tvr/platform/clock.h"

#include "clock_internal.h"
#include "clock_page.h"
#include "tvr/platform/errors.h"
#include "virtual_wait.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tvr::plat {

// Accepts the year range of SYSTEMTIME and ignores wDayOfWeek. The month is tested before
// daysInMonth, which uses it as an array index.
bool validTime(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

// Expects fields that passed validTime and does not read wDayOfWeek. 1970-01-02 00:00:01.005 gives
// 86,400,000 + 1,000 + 5 = 86,401,005.
std::int64_t toEpochMs(const SYSTEMTIME& t) {
    return daysFromCivil(t.wYear, t.wMonth, t.wDay) * kMsPerDay +
           ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * 1000LL + t.wMilliseconds;
}

SYSTEMTIME fromEpochMs(std::int64_t ms) {
    std::int64_t days = ms / kMsPerDay;
    std::int64_t rest = ms % kMsPerDay;
    // Division rounds toward zero, so times before 1970 leave a negative rest. For -1 ms, days 0
    // and rest -1 become day -1 and 86,399,999, which is 1969-12-31 23:59:59.999.
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    // Inverse of daysFromCivil.
    const std::int64_t z = days + 719468;
    // Years are counted from 1 March, so that the leap day comes last, in eras of 400 years or
    // 146,097 days. Taking off 146,096 first makes the division round down for negative z.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0. For 1970-01-01, doy is 306 and mp is 10, which gives day 1
    // and month 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March year before, so they get one added: yoe 369 in era
    // 4 is 1969, and January makes it 1970.
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);

    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(m);
    t.wDay = static_cast<WORD>(d);
    t.wDayOfWeek = static_cast<WORD>(dayOfWeek(days));
    t.wHour = static_cast<WORD>(rest / 3'600'000);
    t.wMinute = static_cast<WORD>(rest / 60'000 % 60);
    t.wSecond = static_cast<WORD>(rest / 1000 % 60);
    t.wMilliseconds = static_cast<WORD>(rest % 1000);
    return t;
}

std::int64_t hostUtcOffsetMs(std::int64_t utcMs) {
    // Rounds down before 1970 too: -1 ms is second -1, where plain division would give 0.
    const std::time_t secs = static_cast<std::time_t>(utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000);
    std::tm local{};
    // An instant that cannot be converted is treated as UTC.
    if (::localtime_r(&secs, &local) == nullptr) return 0;
    return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

std::int64_t hostUtcMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

namespace {

// Added to the monotonic tick so that a test can start a process near the wrap.
DWORD tickOffset() {
    // The environment is read once, so the offset stays the same for the life of the process and
    // the tick does not jump.
    static const DWORD offset = [] {
        const char* env = std::getenv("TVR_TICK_OFFSET");
        if (env == nullptr || *env == 0) return DWORD{0};
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(env, &end, 0);
        // Takes decimal, 0x and octal numbers. Trailing characters, or a value that does not fit
        // in 32 bits, count as no offset.
        if (errno != 0 || end == env || *end != 0 || v > 0xFFFFFFFFull) return DWORD{0};
        return static_cast<DWORD>(v);
    }();
    return offset;
}

}  // namespace

DWORD hostTick() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
    // Both the cast and the sum wrap at 2^32 ms, about 49.7 days. With TVR_TICK_OFFSET=0xFFFFFC18,
    // which is 1000 below the wrap, a host tick of 5000 reads 4000.
    return static_cast<DWORD>(ms) + tickOffset();
}

std::int64_t deviceUtcMs(const clockpage::Page* page) {
    if (clockpage::onVirtual(page))
        return page->virtualUtcAtZero.load() + static_cast<std::int64_t>(page->now.load());
    // A page that is null or damaged adds nothing, so the device then shows plain host time.
    return hostUtcMs() + (clockpage::intact(page) ? page->utcOffsetMs.load() : 0);
}

namespace {

// The mutex guards the test fields. anyTestClock is only a hint that spares callers the lock;
// testActive, read under the lock, decides.
struct ClockState {
    std::mutex mutex;
    // Read without the lock on the hot path of GetTickCount.
    std::atomic<bool> anyTestClock{false};
    bool testActive = false;
    DWORD testTick = 0;
    std::int64_t testLocalMs = 0;  // local time of the test clock
    std::int64_t testZoneMs = 0;   // local minus UTC while the test clock runs
};

ClockState& state() {
    static ClockState* s = new ClockState;  // usable during static destruction too
    return *s;
}

}  // namespace

// Starts at the device's present date, with a tick that is independent of it. The zone offset is
// taken once and stays fixed while the test clock exists.
TestClock::TestClock(DWORD startTick) {
    ClockState& s = state();
    std::lock_guard lock(s.mutex);
    // Thrown from the constructor, so no destructor runs and the clock that already exists stays
    // active.
    if (s.testActive) throw std::logic_error("only one TestClock may exist at a time");
    const clockpage::Page* page = clockpage::page();
    const std::int64_t utc = deviceUtcMs(page);
    s.testZoneMs = zoneOffsetMs(page, utc);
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

// Moves the tick only and leaves the date; setLocalTime does the opposite, and advance moves both.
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
namespace clockpage = tvr::plat::clockpage;

DWORD GetTickCount() {
    auto& s = state();
    if (s.anyTestClock.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.mutex);
        // Asked again under the lock, as the test clock may have ended since the flag was read;
        // the call then goes on to the device's time.
        if (s.testActive) return s.testTick;
    }
    const clockpage::Page* page = clockpage::page();
    // Virtual time is cut to 32 bits and wraps like the host tick, but TVR_TICK_OFFSET is not
    // added to it.
    if (clockpage::onVirtual(page)) return static_cast<DWORD>(page->now.load());
    return tvr::plat::hostTick();
}

void GetLocalTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    auto& s = state();
    if (s.anyTestClock.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.mutex);
        if (s.testActive) {
            *time = tvr::plat::fromEpochMs(s.testLocalMs);
            return;
        }
    }
    const clockpage::Page* page = clockpage::page();
    // Read once and used for both the zone lookup and the sum, so that the two agree on the
    // instant.
    const std::int64_t utc = tvr::plat::deviceUtcMs(page);
    *time = tvr::plat::fromEpochMs(utc + tvr::plat::zoneOffsetMs(page, utc));
}

void GetSystemTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    auto& s = state();
    if (s.anyTestClock.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.mutex);
        if (s.testActive) {
            *time = tvr::plat::fromEpochMs(s.testLocalMs - s.testZoneMs);
            return;
        }
    }
    *time = tvr::plat::fromEpochMs(tvr::plat::deviceUtcMs(clockpage::page()));
}

namespace {

// Moves the device's time (not the host's, which is not ours to set) so
// that its UTC now reads `wantedUtc`; every process of the root sees it.
BOOL setDeviceUtc(const std::function<std::int64_t(const clockpage::Page*)>& wantedUtc) {
    clockpage::Page* page = clockpage::pageCreating();
    if (!clockpage::intact(page)) {
        if (page != nullptr) clockpage::reportDamage(page, "bad magic, layout or mode");
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // Held across reading the time and adding the difference; two writers that both measured the
    // old time would otherwise add both steps.
    clockpage::FileLock lock(clockpage::LockRange::Writer);
    // A step, not a time, is stored. If the device reads 10:00 and 10:30 is wanted, both fields
    // grow by 1,800,000 ms and the clock runs on from there.
    const std::int64_t delta = wantedUtc(page) - tvr::plat::deviceUtcMs(page);
    page->utcOffsetMs.fetch_add(delta);
    // On virtual time the same step moves the virtual clock's date; it
    // stays in the offset when the root goes back to host time.
    page->virtualUtcAtZero.fetch_add(delta);
    return TRUE;
}

// While a test clock exists, setting the time moves only that clock and not the shared page. It
// keeps local time, so a UTC time has the zone added: with one hour, 12:00 UTC is stored as 13:00.
bool takenByTestClock(const SYSTEMTIME& time, bool local) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.testActive) return false;
    s.testLocalMs = tvr::plat::toEpochMs(time) + (local ? 0 : s.testZoneMs);
    return true;
}

bool validArgument(const SYSTEMTIME* time) {
    if (time != nullptr && tvr::plat::validTime(*time)) return true;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

}  // namespace

BOOL SetLocalTime(const SYSTEMTIME* time) {
    if (!validArgument(time)) return FALSE;
    if (takenByTestClock(*time, true)) return TRUE;
    const std::int64_t local = tvr::plat::toEpochMs(*time);
    return setDeviceUtc([local](const clockpage::Page* page) {
        // The zone's offset at the wanted instant (found from the offset now).
        const std::int64_t guess = local - tvr::plat::zoneOffsetMs(page, tvr::plat::deviceUtcMs(page));
        // Say it is winter at +1 h and 1 July 12:00 is wanted, when the zone is at +2 h. The guess
        // is 11:00 UTC, the offset there is +2 h, and the result is 10:00 UTC.
        return local - tvr::plat::zoneOffsetMs(page, guess);
    });
}

BOOL SetSystemTime(const SYSTEMTIME* time) {
    if (!validArgument(time)) return FALSE;
    if (takenByTestClock(*time, false)) return TRUE;
    const std::int64_t utc = tvr::plat::toEpochMs(*time);
    return setDeviceUtc([utc](const clockpage::Page*) { return utc; });
}

void Sleep(DWORD milliseconds) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        // Under a test clock nobody waits: the sleep is added to the tick and the date, and the
        // call returns at once.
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
        tvr::plat::noteUntimedWait();
        // An endless sleep must not return, so the long host sleep is repeated.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    // True means the wait was already done on virtual time; otherwise the host's clock times it.
    if (tvr::plat::sleepOnVirtualClock(milliseconds)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
