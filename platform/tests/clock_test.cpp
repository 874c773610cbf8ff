/*
 * Tests the time calls of the platform layer, first on a TestClock and then on the host's clock.
 * While a TestClock lives, GetTickCount, Sleep and the local time follow a tick that advance,
 * setTick and Sleep move without real waiting. The host cases compare this process with the C
 * library's time or with a probe process that gets its own environment entries.
 */
#include "tvr/platform/clock.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include "probe_process.h"

#include <ctime>
#include <string>
#include <thread>
#include <vector>

using tvr::plat::TestClock;

namespace {

// Leaves wDayOfWeek at 0. SetLocalTime has to work out the day from the date, which the tests
// check by reading the time back.
SYSTEMTIME makeTime(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
    SYSTEMTIME t{};
    t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi, t.wSecond = s, t.wMilliseconds = ms;
    return t;
}

// The tick of a child process started with extra environment entries.
bool probeTick(const std::vector<std::string>& extraEnv, DWORD* tick) {
    const auto result = tvr::plat::test::runProbe("tick", extraEnv);
    // Checked before stoul, which throws when the text holds no number.
    if (!result.ran || result.out.empty()) return false;
    *tick = static_cast<DWORD>(std::stoul(result.out));
    return true;
}

}  // namespace

TEST(TestClockTick, WrapsAndUnsignedDifferencesStayRight) {
    TestClock clock(0xFFFFFFF0u);
    const DWORD start = GetTickCount();
    EXPECT_EQ(start, 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 passes 2^32 and leaves 0x10. Subtracting the start again in unsigned
    // 32-bit arithmetic gives 0x20.
    clock.advance(0x20);
    const DWORD now = GetTickCount();
    EXPECT_EQ(now, 0x10u);
    EXPECT_EQ(now - start, 0x20u);  // the elapsed time survives the wrap
    clock.setTick(5);
    EXPECT_EQ(clock.tick(), 5u);
    EXPECT_EQ(GetTickCount(), 5u);
}

TEST(TestClockTick, SleepAdvancesWithoutWaiting) {
    TestClock clock(0xFFFFFF00u);
    const DWORD start = GetTickCount();
    // A polling loop that would take an hour of real time ends at once.
    int rounds = 0;
    // Each Sleep adds 1000 to the tick, so 3600 rounds make the hour. The start lies 256 ms before
    // the wrap, which the first round already crosses. The limit on rounds ends the loop if the
    // tick stands still.
    while (GetTickCount() - start < 3'600'000u && rounds < 1'000'000) {
        Sleep(1000);
        ++rounds;
    }
    EXPECT_EQ(rounds, 3600);
    EXPECT_EQ(GetTickCount() - start, 3'600'000u);
}

TEST(TestClockTick, OnlyOneAtATime) {
    TestClock clock;
    EXPECT_THROW(TestClock second, std::logic_error);
}

TEST(TestClockTime, LocalTimeMovesWithTheClock) {
    TestClock clock;
    clock.setLocalTime(makeTime(2024, 2, 28, 23, 59, 59, 500));
    clock.advance(600);  // into the leap day
    SYSTEMTIME t{};
    GetLocalTime(&t);
    EXPECT_EQ(t.wYear, 2024);
    EXPECT_EQ(t.wMonth, 2);
    EXPECT_EQ(t.wDay, 29);
    EXPECT_EQ(t.wDayOfWeek, 4);  // Thursday
    EXPECT_EQ(t.wHour, 0);
    EXPECT_EQ(t.wSecond, 0);
    EXPECT_EQ(t.wMilliseconds, 100);
    // One whole day: the time of day stays and the date goes from 29 February to 1 March.
    Sleep(86'400'000u);
    GetLocalTime(&t);
    EXPECT_EQ(t.wMonth, 3);
    EXPECT_EQ(t.wDay, 1);
    EXPECT_EQ(t.wDayOfWeek, 5);
}

TEST(TestClockTime, SetLocalTimeValidatesAndApplies) {
    TestClock clock;
    // One bad field each: 29 February in a common year, month 13, hour 24, day 0 and millisecond
    // 1000.
    const SYSTEMTIME bad[] = {makeTime(2023, 2, 29, 0, 0, 0, 0), makeTime(2023, 13, 1, 0, 0, 0, 0),
                              makeTime(2023, 1, 1, 24, 0, 0, 0), makeTime(2023, 1, 0, 0, 0, 0, 0),
                              makeTime(2023, 1, 1, 0, 0, 0, 1000)};
    for (const auto& t : bad) {
        // Cleared in each round, or the error left by the round before would satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(SetLocalTime(&t));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(SetLocalTime(nullptr));
    const SYSTEMTIME wanted = makeTime(2030, 12, 31, 12, 0, 0, 0);
    ASSERT_TRUE(SetLocalTime(&wanted));
    SYSTEMTIME t{};
    GetLocalTime(&t);
    EXPECT_EQ(t.wYear, 2030);
    EXPECT_EQ(t.wDayOfWeek, 2);  // Tuesday
}

TEST(HostClock, SystemTimeIsAPlausibleDate) {
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    EXPECT_GE(utc.wYear, 2024);
    EXPECT_GE(utc.wMonth, 1);
    EXPECT_LE(utc.wMonth, 12);
    EXPECT_LE(utc.wDayOfWeek, 6);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    // Both count the days from Sunday as 0, so they compare directly.
    EXPECT_EQ(utc.wDayOfWeek, tm.tm_wday);
}

TEST(HostClock, SetLocalTimeShiftsThisProcess) {
    tvr::plat::testing::ScopedDeviceRoot root;  // the shift is the device root's
    SYSTEMTIME before{};
    GetLocalTime(&before);
    SYSTEMTIME wanted = makeTime(2031, 6, 15, 10, 30, 0, 0);
    ASSERT_TRUE(SetLocalTime(&wanted));
    SYSTEMTIME t{};
    GetLocalTime(&t);
    EXPECT_EQ(t.wYear, 2031);
    EXPECT_EQ(t.wMonth, 6);
    EXPECT_EQ(t.wDay, 15);
    // Back to the host's time for the other tests.
    ASSERT_TRUE(SetLocalTime(&before));
    GetLocalTime(&t);
    EXPECT_EQ(t.wYear, before.wYear);
}

TEST(HostClock, TickIsSharedByProcessesAndTakesTheOffset) {
    DWORD child = 0;
    const DWORD before = GetTickCount();
    ASSERT_TRUE(probeTick({"TVR_TICK_OFFSET="}, &child));
    const DWORD after = GetTickCount();
    // Both read the machine's monotonic clock: the child's tick lies between.
    EXPECT_LE(child - before, after - before);

    const DWORD offset = 0xFFFFFFFFu - before;  // the child starts right at the wrap
    ASSERT_TRUE(probeTick({"TVR_TICK_OFFSET=" + std::to_string(offset)}, &child));
    const DWORD after2 = GetTickCount();
    // before + offset is 0xFFFFFFFF. A child that reads the clock 3 ms later prints 2, and 2 -
    // 0xFFFFFFFF is 3 again in unsigned arithmetic, so the bound holds across the wrap.
    EXPECT_LE(child - (before + offset), after2 - before);
    // The offset may also be written in hexadecimal: 0x10 puts the child 16 ms ahead.
    ASSERT_TRUE(probeTick({"TVR_TICK_OFFSET=0x10"}, &child));
    EXPECT_LE(child - (before + 0x10), GetTickCount() - before);
}

// Four threads with 1000 sleeps of 1 ms add 4000 to the start of 100. The sum is exact only if no
// step is lost when threads sleep at the same time.
TEST(HostClock, ThreadsShareTheTestClock) {
    TestClock clock(100);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            for (int k = 0; k < 1000; ++k) Sleep(1);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(GetTickCount(), 4100u);
}
