// The device's time zone: one record in the device root's clock state,
// read by every process of the root.
#include "clock_internal.h"
#include "clock_page.h"
#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"

#include <cstring>
#include <ctime>
#include <optional>

namespace tvr::plat {
namespace {

using namespace clockpage;

// Keeps the zone record in the clock page as atomic words and works out the UTC offset for an
// instant. SetTimeZoneInformation validates a record and writes it under the writer lock, with
// zoneSeq odd meanwhile; storedZone takes no lock and accepts a copy only if zoneSeq was even and
// unchanged around it. Without a usable record, queries fall back to the host zone. A bias is the
// minutes added to local time to get UTC, so offsets are negated biases. The record is copied
// whole with memcpy, hence this size check.
static_assert(sizeof(TIME_ZONE_INFORMATION) == kZoneWords * 4);
constexpr LONG kMaxBiasMinutes = 24 * 60;
// A reader gives up on a record that stays half-written (its writer died
// mid-way) after this many looks, and uses the host zone.
constexpr int kSeqLooks = 10000;

std::optional<TIME_ZONE_INFORMATION> storedZone(const Page* page) {
    if (!intact(page) || page->zoneSet.load() == 0) return std::nullopt;
    std::uint32_t words[kZoneWords];
    for (int look = 0; look < kSeqLooks; ++look) {
        const std::uint32_t before = page->zoneSeq.load(std::memory_order_acquire);
        // Odd means a write is under way; the look still counts towards the limit.
        if (before & 1) continue;
        for (std::size_t i = 0; i < kZoneWords; ++i) words[i] = page->zone[i].load(std::memory_order_relaxed);
        // Keeps the word loads ahead of the second look at zoneSeq; without it a mix of old and
        // new words could pass as intact.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (page->zoneSeq.load(std::memory_order_relaxed) == before) {
            TIME_ZONE_INFORMATION zone;
            std::memcpy(&zone, words, sizeof zone);
            return zone;
        }
    }
    reportDamage(page, "time-zone record left half-written");
    return std::nullopt;
}

// The instant (local wall-clock milliseconds) in `year` of a transition
// date: an absolute date applies to its own year only.
std::optional<std::int64_t> transitionIn(const SYSTEMTIME& d, unsigned year) {
    // Month 0 is the SYSTEMTIME convention for no transition.
    if (d.wMonth == 0) return std::nullopt;
    const std::int64_t timeOfDay = ((d.wHour * 60 + d.wMinute) * 60 + d.wSecond) * 1000LL + d.wMilliseconds;
    if (d.wYear != 0) {
        if (d.wYear != year) return std::nullopt;
        return daysFromCivil(year, d.wMonth, d.wDay) * kMsPerDay + timeOfDay;
    }
    const std::int64_t first = daysFromCivil(year, d.wMonth, 1);
    // With wYear 0, wDay is a week number, not a day. For the last Sunday (wDayOfWeek 0, wDay 5)
    // of a 31-day month starting on a Wednesday (3), this gives 1 + 4 + 28 = 33, and the loop
    // brings it back to 26.
    unsigned day = 1 + (d.wDayOfWeek + 7 - dayOfWeek(first)) % 7 + (d.wDay - 1) * 7u;
    while (day > daysInMonth(year, d.wMonth)) day -= 7;  // week 5: the last one
    return (first + day - 1) * kMsPerDay + timeOfDay;
}

bool inDaylightTime(const TIME_ZONE_INFORMATION& z, std::int64_t utcMs) {
    const std::int64_t standardMs = (z.Bias + z.StandardBias) * 60'000LL;
    const std::int64_t daylightMs = (z.Bias + z.DaylightBias) * 60'000LL;
    // The year is read in local standard time, so around New Year the transitions are those of the
    // local year, not the UTC one.
    const unsigned year = fromEpochMs(utcMs - standardMs).wYear;
    // Daylight time begins at its date in standard time and ends at the
    // standard date in daylight time.
    const auto begins = transitionIn(z.DaylightDate, year);
    const auto ends = transitionIn(z.StandardDate, year);
    if (!begins || !ends) return false;
    // Adding the bias in force before each change turns local time into UTC. With Bias 300 and
    // DaylightBias -60, a start at 02:00 is 07:00 UTC and an end at 02:00 is 06:00 UTC.
    const std::int64_t from = *begins + standardMs;
    const std::int64_t to = *ends + daylightMs;
    // When the start falls later in the year than the end, daylight time runs over New Year and
    // covers both ends of the year. The start instant is included, the end instant is not.
    return from < to ? utcMs >= from && utcMs < to : utcMs >= from || utcMs < to;  // south of the equator
}

bool hasTransitions(const TIME_ZONE_INFORMATION& z) { return z.StandardDate.wMonth != 0 && z.DaylightDate.wMonth != 0; }

std::int64_t offsetOf(const TIME_ZONE_INFORMATION& z, std::int64_t utcMs) {
    // Without both transitions only Bias counts. A Bias of -60 gives +3,600,000 ms.
    if (!hasTransitions(z)) return -z.Bias * 60'000LL;
    return -(z.Bias + (inDaylightTime(z, utcMs) ? z.DaylightBias : z.StandardBias)) * 60'000LL;
}

bool validTransition(const SYSTEMTIME& d) {
    if (d.wMonth == 0) return true;
    // An absolute date must be a real one; a yearly rule is checked below as week 1 to 5 and
    // weekday 0 to 6.
    if (d.wYear != 0) return validTime(d);
    return d.wMonth <= 12 && d.wDay >= 1 && d.wDay <= 5 && d.wDayOfWeek <= 6 && d.wHour < 24 && d.wMinute < 60 &&
           d.wSecond < 60 && d.wMilliseconds < 1000;
}

bool validBias(LONG minutes) { return minutes >= -kMaxBiasMinutes && minutes <= kMaxBiasMinutes; }

void copyName(WCHAR (&to)[32], const char* from) {
    std::size_t i = 0;
    // Stops at 31 to leave room for the terminator. The cast keeps bytes from 0x80 up from being
    // sign-extended; a null source gives an empty name.
    for (; from != nullptr && from[i] != 0 && i < 31; ++i) to[i] = static_cast<unsigned char>(from[i]);
    to[i] = 0;
}

TIME_ZONE_INFORMATION hostZone() {
    TIME_ZONE_INFORMATION z{};
    ::tzset();
    // Only the host's offset at this moment is carried over. The transition dates stay zero, so
    // GetTimeZoneInformation answers TIME_ZONE_ID_UNKNOWN for a host zone.
    z.Bias = static_cast<LONG>(-hostUtcOffsetMs(hostUtcMs()) / 60'000);
    copyName(z.StandardName, ::tzname[0]);
    copyName(z.DaylightName, ::tzname[1]);
    return z;
}

}  // namespace

// Reads the record on each call, so a zone set by another process takes effect at the next
// conversion.
std::int64_t zoneOffsetMs(const Page* page, std::int64_t utcMs) {
    if (const auto zone = storedZone(page)) return offsetOf(*zone, utcMs);
    return hostUtcOffsetMs(utcMs);
}

}  // namespace tvr::plat

namespace clockpage = tvr::plat::clockpage;

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone) {
    if (zone == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    const clockpage::Page* page = clockpage::page();
    const auto stored = tvr::plat::storedZone(page);
    *zone = stored ? *stored : tvr::plat::hostZone();
    if (!tvr::plat::hasTransitions(*zone)) return TIME_ZONE_ID_UNKNOWN;
    // Judged by the device's clock, which need not agree with the host's.
    return tvr::plat::inDaylightTime(*zone, tvr::plat::deviceUtcMs(page)) ? TIME_ZONE_ID_DAYLIGHT
                                                                           : TIME_ZONE_ID_STANDARD;
}

BOOL SetTimeZoneInformation(const TIME_ZONE_INFORMATION* zone) {
    using namespace tvr::plat;
    // Everything is checked before the page is fetched or created, so a rejected record leaves the
    // stored zone as it was.
    if (zone == nullptr || !validBias(zone->Bias) || !validBias(zone->StandardBias) ||
        !validBias(zone->DaylightBias) || !validTransition(zone->StandardDate) ||
        !validTransition(zone->DaylightDate)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    clockpage::Page* page = clockpage::pageCreating();
    if (!clockpage::intact(page)) {
        if (page != nullptr) clockpage::reportDamage(page, "bad magic, layout or mode");
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    std::uint32_t words[clockpage::kZoneWords];
    std::memcpy(words, zone, sizeof words);
    // Keeps writers apart; readers rely on zoneSeq alone.
    clockpage::FileLock lock(clockpage::LockRange::Writer);
    // Odd while writing; a writer that died mid-way left it odd, which this
    // write ends.
    const std::uint32_t seq = page->zoneSeq.load() | 1u;
    // From 6 this stores 7 and the last store makes it 8; a leftover 7 stays 7 and also ends at 8.
    page->zoneSeq.store(seq);
    // Makes sure a reader that sees any new word also sees the odd count or a later one, and so
    // discards its copy.
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < clockpage::kZoneWords; ++i) page->zone[i].store(words[i], std::memory_order_relaxed);
    // Set after the words and before the count turns even, so the first record cannot be read
    // before it is filled in.
    page->zoneSet.store(1);
    page->zoneSeq.store(seq + 1, std::memory_order_release);
    return TRUE;
}
