// tvrclock: shows and drives the clock of a device root (TVR_DEVICE_ROOT).
//
//   tvrclock status                  host or virtual, tick, local time, sleepers
//   tvrclock virtual [TICK]          switch to virtual time (at TICK)
//   tvrclock advance MS              move virtual time on, waking what is due
//   tvrclock run-until-idle [MS]     advance deadline by deadline until no wait is left
//   tvrclock host                    back to host time (also repairs a damaged state)
//
// Exit status 0 done, 1 failure, 2 bad arguments.
#include "tvr/platform/clock.h"
#include "tvr/platform/device_clock.h"
#include "usage.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using tvr::plat::ClockResult;

// Printed to stderr by usage() and also handed to answerFirstArgument, so both show the same text.
constexpr const char* kUsageText =
    "usage: tvrclock status\n"
    "       tvrclock virtual [TICK]\n"
    "       tvrclock advance MS\n"
    "       tvrclock run-until-idle [LIMIT_MS]\n"
    "       tvrclock host\n";

// Returns the status for bad arguments, so main can end with "return usage()".
int usage() {
    std::fputs(kUsageText, stderr);
    return 2;
}

// A whole number (decimal, or hex after 0x) up to `max`; nothing else.
std::optional<std::uint64_t> number(const char* s, std::uint64_t max) {
    // strtoull would skip leading blanks and accept a sign, turning "-5" into a huge unsigned
    // value, so the first character must already be a digit. This also refuses null and the empty
    // string.
    if (s == nullptr || *s < '0' || *s > '9') return std::nullopt;  // no sign, no blank
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so a value left from an earlier call
    // would look like a failure here.
    errno = 0;
    const unsigned long long v = std::strtoull(s, &end, 0);
    // Three different refusals meet here: errno for more than 64 bits, *end for trailing text as
    // in "5ms", and max for a number that parses but is out of the caller's range.
    if (errno != 0 || end == s || *end != '\0' || v > max) return std::nullopt;
    return v;
}

// Names the argument and its upper limit, then returns 2 so that the caller can return the result
// directly.
int badNumber(const char* what, const char* text, std::uint64_t max) {
    std::fprintf(stderr, "tvrclock: %s must be a whole number from 0 to %llu, not '%s'\n", what,
                 static_cast<unsigned long long>(max), text);
    return 2;
}

// Turns a ClockResult into the exit status, with the message on stderr. Despite the name it also
// takes Done, which gives 0 and prints nothing, so callers go on only when the result is 0.
int failed(ClockResult r) {
    switch (r) {
    case ClockResult::Done: return 0;
    case ClockResult::NotVirtual: std::fputs("tvrclock: the device root is on host time\n", stderr); break;
    case ClockResult::Unusable:
        std::fputs("tvrclock: the device root's clock state is missing or damaged (host time; "
                   "'tvrclock host' replaces it)\n",
                   stderr);
        break;
    case ClockResult::TooLarge: std::fputs("tvrclock: step too large\n", stderr); break;
    case ClockResult::Bounded: std::fputs("tvrclock: waits still pending at the limit\n", stderr); break;
    }
    return 1;
}

int status() {
    const tvr::plat::ClockStatus s = tvr::plat::deviceClockStatus();
    // usable is tested first: a damaged state is reported as such whatever virtualTime says.
    std::printf("clock: %s\n", !s.usable ? "damaged (host time)" : s.virtualTime ? "virtual" : "host");
    std::printf("tick: %lu (0x%08lX)\n", static_cast<unsigned long>(s.tick), static_cast<unsigned long>(s.tick));
    const SYSTEMTIME& t = s.localTime;
    std::printf("local time: %04u-%02u-%02u %02u:%02u:%02u.%03u\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
    if (s.virtualTime) {
        std::printf("sleepers: %zu\n", s.sleepers.size());
        for (const auto& w : s.sleepers)
            std::printf("  pid %lu tid %lu: deadline tick %lu, %lu ms left (timeout %lu ms)\n",
                        static_cast<unsigned long>(w.pid), static_cast<unsigned long>(w.tid),
                        static_cast<unsigned long>(w.deadlineTick), static_cast<unsigned long>(w.remainingMs),
                        static_cast<unsigned long>(w.timeoutMs));
    }
    // A damaged state still gets the full printout, but scripts can tell it by the status 1.
    return s.usable ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A negative result means the first argument was not answered there and the commands below get
    // their turn; anything else is the exit status.
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsageText); answered >= 0) return answered;
    // Must come before argv[1] is made into a string, since it is null when no argument was given.
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    // Each command checks its argument count in the same condition, so a known command with too
    // many or too few arguments falls through to usage() at the end.
    if (cmd == "status" && argc == 2) return status();
    if (cmd == "host" && argc == 2) return failed(tvr::plat::switchToHostTime());
    if (cmd == "virtual" && argc <= 3) {
        // Stays empty when no TICK is given, which leaves the choice of the starting tick to
        // switchToVirtualTime.
        std::optional<DWORD> tick;
        if (argc == 3) {
            // Ticks are 32 bits wide. The limit makes the cast to DWORD below lossless:
            // 0x100000000 is refused, not cut to 0.
            const auto v = number(argv[2], 0xFFFFFFFFu);
            if (!v) return badNumber("TICK", argv[2], 0xFFFFFFFFu);
            tick = static_cast<DWORD>(*v);
        }
        if (const int rc = failed(tvr::plat::switchToVirtualTime(tick)); rc != 0) return rc;
        std::printf("virtual time, tick %lu\n", static_cast<unsigned long>(GetTickCount()));
        return 0;
    }
    if (cmd == "advance" && argc == 3) {
        const auto ms = number(argv[2], tvr::plat::kMaxClockAdvanceMs);
        if (!ms) return badNumber("MS", argv[2], tvr::plat::kMaxClockAdvanceMs);
        if (const int rc = failed(tvr::plat::advanceDeviceClock(*ms)); rc != 0) return rc;
        // The tick is read back after the step and wraps at 32 bits: 9999 ms on from 0xFFFFF830
        // prints 7999.
        std::printf("tick %lu\n", static_cast<unsigned long>(GetTickCount()));
        return 0;
    }
    if (cmd == "run-until-idle" && argc <= 3) {
        std::uint64_t limit = tvr::plat::kDefaultIdleLimitMs;
        if (argc == 3) {
            const auto v = number(argv[2], tvr::plat::kMaxClockAdvanceMs);
            if (!v) return badNumber("LIMIT_MS", argv[2], tvr::plat::kMaxClockAdvanceMs);
            limit = *v;
        }
        std::uint64_t advanced = 0;
        const ClockResult r = tvr::plat::runDeviceClockUntilIdle(limit, &advanced);
        // Bounded has moved the clock too, up to the limit, so the distance is printed although
        // failed() then returns 1. The other results print only their error.
        if (r == ClockResult::Done || r == ClockResult::Bounded)
            std::printf("advanced %llu ms, tick %lu\n", static_cast<unsigned long long>(advanced),
                        static_cast<unsigned long>(GetTickCount()));
        return failed(r);
    }
    return usage();
}
