// A second process for the device-clock tests. It reports on standard
// output, one line per event, flushed at once:
//   wait <event> <ms>            "start <tick>", then "end <result> <tick>"
//   ladder <event> <n> <ms>      "start <tick>", then n times "step <result> <tick>"
//   after <go> <event> <ms>      "ready <tick>", waits for event <go> without a
//                                time-out, then as wait
//   sleep <ms>                   "start <tick>", then "end 0 <tick>"
//   time                         "local YYYY-MM-DD HH:MM" and "utc YYYY-MM-DD HH:MM"
//   set-local YYYY MM DD HH MM   SetLocalTime, then "set <result>"
//   tick                         "tick <tick>"
// <event> names a manual-reset event of the device root (created if missing).
#include "tvr/platform/clock.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void say(const char* format, unsigned long a, unsigned long b = 0) {
    std::printf(format, a, b);
    std::fflush(stdout);
}

HANDLE event(const char* name) {
    return CreateEventW(nullptr, TRUE, FALSE, tvr::str::fromUtf8(name).c_str());
}

void printTime(const char* label, const SYSTEMTIME& t) {
    std::printf("%s %04u-%02u-%02u %02u:%02u\n", label, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 99;
    const std::string_view cmd = argv[1];
    if (cmd == "wait" && argc == 4) {
        HANDLE ev = event(argv[2]);
        if (ev == nullptr) return 98;
        say("start %lu\n", GetTickCount());
        const DWORD r = WaitForSingleObject(ev, static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0)));
        say("end %lu %lu\n", r, GetTickCount());
        return 0;
    }
    if (cmd == "after" && argc == 5) {
        HANDLE go = event(argv[2]);
        HANDLE ev = event(argv[3]);
        if (go == nullptr || ev == nullptr) return 98;
        say("ready %lu\n", GetTickCount());
        if (WaitForSingleObject(go, INFINITE) != WAIT_OBJECT_0) return 97;
        say("start %lu\n", GetTickCount());
        const DWORD r = WaitForSingleObject(ev, static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0)));
        say("end %lu %lu\n", r, GetTickCount());
        return 0;
    }
    if (cmd == "ladder" && argc == 5) {
        HANDLE ev = event(argv[2]);
        if (ev == nullptr) return 98;
        const unsigned long n = std::strtoul(argv[3], nullptr, 0);
        const auto ms = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0));
        say("start %lu\n", GetTickCount());
        for (unsigned long i = 0; i < n; ++i) {
            const DWORD r = WaitForSingleObject(ev, ms);
            say("step %lu %lu\n", r, GetTickCount());
        }
        return 0;
    }
    if (cmd == "sleep" && argc == 3) {
        say("start %lu\n", GetTickCount());
        Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)));
        say("end 0 %lu\n", GetTickCount());
        return 0;
    }
    if (cmd == "time" && argc == 2) {
        SYSTEMTIME t{};
        GetLocalTime(&t);
        printTime("local", t);
        GetSystemTime(&t);
        printTime("utc", t);
        std::fflush(stdout);
        return 0;
    }
    if (cmd == "set-local" && argc == 7) {
        SYSTEMTIME t{};
        t.wYear = static_cast<WORD>(std::atoi(argv[2]));
        t.wMonth = static_cast<WORD>(std::atoi(argv[3]));
        t.wDay = static_cast<WORD>(std::atoi(argv[4]));
        t.wHour = static_cast<WORD>(std::atoi(argv[5]));
        t.wMinute = static_cast<WORD>(std::atoi(argv[6]));
        say("set %lu\n", SetLocalTime(&t) ? 1ul : 0ul);
        return 0;
    }
    if (cmd == "tick" && argc == 2) {
        say("tick %lu\n", GetTickCount());
        return 0;
    }
    return 99;
}
