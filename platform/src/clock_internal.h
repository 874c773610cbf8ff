// Pieces of the clock shared by its files: civil dates, the host's clocks
// and the device's time and zone.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>

namespace tvr::plat {

namespace clockpage {
struct Page;
}

inline constexpr std::int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
inline std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

inline bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

inline unsigned daysInMonth(unsigned y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// 0 = Sunday; 1970-01-01 was a Thursday.
inline unsigned dayOfWeek(std::int64_t days) { return static_cast<unsigned>(((days % 7) + 11) % 7); }

bool validTime(const SYSTEMTIME& t);
// Milliseconds since 1970 of the fields, read as they stand (no zone).
std::int64_t toEpochMs(const SYSTEMTIME& t);
SYSTEMTIME fromEpochMs(std::int64_t ms);

// The host's clocks, whatever the device's time: the monotonic tick with
// TVR_TICK_OFFSET, UTC, and the host zone's local minus UTC at an instant.
DWORD hostTick();
std::int64_t hostUtcMs();
std::int64_t hostUtcOffsetMs(std::int64_t utcMs);

// The device's UTC: the virtual clock's, else the host's plus the offset
// that SetLocalTime and SetSystemTime keep in the root.
std::int64_t deviceUtcMs(const clockpage::Page* page);
// Local minus UTC at an instant: by the zone record SetTimeZoneInformation
// stored, else the host's zone.
std::int64_t zoneOffsetMs(const clockpage::Page* page, std::int64_t utcMs);

}  // namespace tvr::plat
