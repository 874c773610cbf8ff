// The device's time and zone: set by one process, seen by every process of
// the same root and by none of another; the host clock is never touched.
#include "clock_test_support.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/device_clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace clocktest;
using tvr::plat::DeviceTestClock;
using tvr::plat::testing::ScopedDeviceRoot;

namespace {

// Seconds, milliseconds and the day of the week stay zero, so a time set from this starts at the
// beginning of its minute.
SYSTEMTIME makeTime(WORD y, WORD mo, WORD d, WORD h, WORD mi) {
    SYSTEMTIME t{};
    t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi;
    return t;
}

// Stops at the minute, so the seconds that pass between setting and reading a time seldom matter.
// Five WORDs of at most five digits and four separators make 29 characters, which fit the buffer
// with their terminator.
std::string text(const SYSTEMTIME& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return buf;
}

std::string localNow() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return text(t);
}

// The peer's "local ..." line, in the root its environment names.
std::string peerLocalTime(std::vector<std::string> env = {}) {
    ClockPeer peer({"time"}, std::move(env));
    const std::string line = peer.line(kBoundMs);
    // rfind from position 0 matches only at the start of the line, and 6 is the length of "local
    // ". Any other answer comes back behind a "?", so it fails the comparison and shows up in the
    // message.
    return line.rfind("local ", 0) == 0 ? line.substr(6) : "?" + line;
}

int hostYear() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // tm_year counts from 1900.
    return tm.tm_year + 1900;
}

// Central European time: UTC+1, daylight time UTC+2 from the last Sunday
// of March 02:00 to the last Sunday of October 03:00.
TIME_ZONE_INFORMATION centralEurope() {
    TIME_ZONE_INFORMATION z{};
    // A bias is the number of minutes to add to local time to get UTC, so zones east of Greenwich
    // are negative. In summer both add up: -60 and -60 make -120, or UTC+2.
    z.Bias = -60;
    z.DaylightBias = -60;
    // The fields run year, month, day of week, day, hour. Year 0 makes the date a yearly rule in
    // which day 5 stands for the last such weekday of the month, here Sunday (0).
    z.StandardDate = SYSTEMTIME{0, 10, 0, 5, 3, 0, 0, 0};
    z.DaylightDate = SYSTEMTIME{0, 3, 0, 5, 2, 0, 0, 0};
    const char16_t standard[] = u"W. Europe Standard Time";
    const char16_t daylight[] = u"W. Europe Daylight Time";
    // The array's end lies after its terminating null, so the terminator is copied too.
    std::copy(std::begin(standard), std::end(standard), z.StandardName);
    std::copy(std::begin(daylight), std::end(daylight), z.DaylightName);
    return z;
}

}  // namespace

TEST(DeviceTime, SetLocalTimeIsSeenByTheRootsProcessesOnly) {
    // The root made second is the one in force below. This first one is reached only through the
    // environment given to a peer.
    ScopedDeviceRoot other;
    const std::string otherRoot = "TVR_DEVICE_ROOT=" + other.path().string();
    ScopedDeviceRoot root;
    const std::time_t hostBefore = std::time(nullptr);

    const SYSTEMTIME wanted = makeTime(2031, 6, 15, 10, 30);
    ASSERT_TRUE(SetLocalTime(&wanted));
    EXPECT_EQ(localNow(), "2031-06-15 10:30");
    EXPECT_EQ(peerLocalTime(), "2031-06-15 10:30");
    // Nobody set a time in the other root, so its peer still shows the host's year.
    EXPECT_EQ(peerLocalTime({otherRoot}).substr(0, 4), std::to_string(hostYear()));
    // The host clock is not the device's.
    EXPECT_LT(std::time(nullptr) - hostBefore, 60);

    // And the other way round: a peer sets it, this process reads it.
    ClockPeer setter({"set-local", "2032", "1", "2", "3", "4"});
    // Waiting for the peer's answer puts its setting of the time before the read that follows.
    EXPECT_EQ(setter.line(kBoundMs), "set 1");
    EXPECT_EQ(localNow(), "2032-01-02 03:04");
}

TEST(DeviceTime, SetSystemTimeSetsTheDevicesUtc) {
    ScopedDeviceRoot root;
    const TIME_ZONE_INFORMATION cet = centralEurope();
    // The zone comes first because the local times below depend on it: 08:00 UTC in January is
    // 09:00 at UTC+1.
    ASSERT_TRUE(SetTimeZoneInformation(&cet));
    const SYSTEMTIME utc = makeTime(2030, 1, 10, 8, 0);
    ASSERT_TRUE(SetSystemTime(&utc));
    SYSTEMTIME t{};
    GetSystemTime(&t);
    EXPECT_EQ(text(t), "2030-01-10 08:00");
    EXPECT_EQ(localNow(), "2030-01-10 09:00");
    EXPECT_EQ(peerLocalTime(), "2030-01-10 09:00");
    // 30 February passes a plain range check of month and day, so refusing it takes the real
    // length of the month.
    SYSTEMTIME bad = makeTime(2030, 2, 30, 0, 0);
    EXPECT_FALSE(SetSystemTime(&bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetSystemTime(nullptr));
}

TEST(DeviceTime, VirtualTimeCarriesTheDateAndSetLocalTimeMovesIt) {
    ScopedDeviceRoot root;
    const SYSTEMTIME wanted = makeTime(2029, 12, 31, 23, 59);
    DeviceTestClock clock(0);
    ASSERT_TRUE(SetLocalTime(&wanted));
    EXPECT_EQ(peerLocalTime(), "2029-12-31 23:59");
    // 60'000 milliseconds are one minute, which carries 23:59 on 31 December into the next year.
    // The peer must see the step as well, so the virtual time can't live in this process alone.
    clock.advance(60'000);
    EXPECT_EQ(localNow(), "2030-01-01 00:00");
    EXPECT_EQ(peerLocalTime(), "2030-01-01 00:00");
}

TEST(DeviceTimeZone, IsTheDevicesAndDecidesLocalTime) {
    ScopedDeviceRoot root;
    TIME_ZONE_INFORMATION before{};
    EXPECT_EQ(GetTimeZoneInformation(&before), TIME_ZONE_ID_UNKNOWN);  // the host's, no dates

    const TIME_ZONE_INFORMATION cet = centralEurope();
    ASSERT_TRUE(SetTimeZoneInformation(&cet));
    TIME_ZONE_INFORMATION got{};
    GetTimeZoneInformation(&got);
    EXPECT_EQ(got.Bias, -60);
    EXPECT_EQ(std::u16string(got.StandardName), u"W. Europe Standard Time");
    EXPECT_EQ(got.DaylightDate.wMonth, 3);

    DeviceTestClock clock(0);  // time stands still between setting and reading
    struct Case {
        SYSTEMTIME utc;
        const char* local;
        DWORD id;
    };
    // The middle rows straddle both changes of 2026. On 29 March 01:00 UTC would be 02:00 standard
    // time, and the clock jumps to 03:00. On 25 October 00:59 UTC is still 02:59 daylight time,
    // and a minute later the clock falls back to 02:00.
    const Case cases[] = {
        {makeTime(2026, 1, 15, 12, 0), "2026-01-15 13:00", TIME_ZONE_ID_STANDARD},
        {makeTime(2026, 7, 1, 12, 0), "2026-07-01 14:00", TIME_ZONE_ID_DAYLIGHT},
        {makeTime(2026, 3, 29, 0, 59), "2026-03-29 01:59", TIME_ZONE_ID_STANDARD},
        {makeTime(2026, 3, 29, 1, 0), "2026-03-29 03:00", TIME_ZONE_ID_DAYLIGHT},
        {makeTime(2026, 10, 25, 0, 59), "2026-10-25 02:59", TIME_ZONE_ID_DAYLIGHT},
        {makeTime(2026, 10, 25, 1, 0), "2026-10-25 02:00", TIME_ZONE_ID_STANDARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.utc));
        ASSERT_TRUE(SetSystemTime(&c.utc));
        EXPECT_EQ(localNow(), c.local);
        EXPECT_EQ(GetTimeZoneInformation(&got), c.id);
    }
    // The virtual clock has not moved since the last row was set, so the peer reads that row's
    // local time.
    EXPECT_EQ(peerLocalTime(), "2026-10-25 02:00");
    // Setting local time goes through the zone: 14:00 in July is 12:00 UTC.
    const SYSTEMTIME summer = makeTime(2026, 7, 1, 14, 0);
    ASSERT_TRUE(SetLocalTime(&summer));
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    EXPECT_EQ(text(utc), "2026-07-01 12:00");
}

TEST(DeviceTimeZone, RefusesRecordsThatAreNoZone) {
    ScopedDeviceRoot root;
    const TIME_ZONE_INFORMATION good = centralEurope();
    ASSERT_TRUE(SetTimeZoneInformation(&good));
    // Copies the good zone and changes one field, so a refusal can only come from that field.
    auto with = [&](auto change) {
        TIME_ZONE_INFORMATION z = good;
        change(z);
        return z;
    };
    // Each value lies just past its limit: a bias over 24 hours (1441 minutes), month 13, a sixth
    // week, weekday 7, hour 24. The last record has a year, which makes it a fixed date instead of
    // a yearly rule, and 30 February does not exist.
    const TIME_ZONE_INFORMATION bad[] = {
        with([](auto& z) { z.Bias = 24 * 60 + 1; }),
        with([](auto& z) { z.StandardBias = -(24 * 60 + 1); }),
        with([](auto& z) { z.DaylightDate.wMonth = 13; }),
        with([](auto& z) { z.DaylightDate.wDay = 6; }),
        with([](auto& z) { z.StandardDate.wDayOfWeek = 7; }),
        with([](auto& z) { z.StandardDate.wHour = 24; }),
        with([](auto& z) { z.StandardDate = SYSTEMTIME{2026, 2, 0, 30, 3, 0, 0, 0}; }),
    };
    for (const auto& z : bad) {
        // Cleared on each turn, or the code left by the previous record could pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(SetTimeZoneInformation(&z));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(SetTimeZoneInformation(nullptr));
    EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
    TIME_ZONE_INFORMATION got{};
    GetTimeZoneInformation(&got);
    EXPECT_EQ(got.Bias, good.Bias);  // the good record stands
    EXPECT_EQ(got.StandardDate.wDayOfWeek, 0);
}
