// tvrevent: sets, resets or waits for a named event of the device root
// (TVR_DEVICE_ROOT).
//
//   tvrevent set NAME          set the event
//   tvrevent reset NAME        reset it
//   tvrevent wait NAME [MS]    wait for it (made, manual-reset, when missing),
//                              at most MS milliseconds
//
// Exit status 0 done, 1 the event does not exist (set, reset), could not be
// opened or made, or the wait ran out, 2 bad arguments.
// `tvrevent set TVR_SNMP_MASTERSHUTDOWN_EVT` stops the SNMP master agent.
//
// Set and reset only open an event that exists: an event nobody holds ends
// with this tool's handle anyway, and making one would take the name from a
// program about to make it (the SNMP master agent then gives up its stop).
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

constexpr const char* kUsage = "usage: tvrevent set|reset NAME | tvrevent wait NAME [MS]\n";

int main(int argc, char** argv) {
    if (const int answered = tvr::tools::answerFirstArgument(argc, argv, kUsage); answered >= 0) return answered;
    if (argc < 3 || argc > 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    const std::u16string name = tvr::str::fromUtf8(argv[2]);
    if (command != "set" && command != "reset" && command != "wait") {
        std::fprintf(stderr, "tvrevent: unknown command %s\n", argv[1]);
        return 2;
    }
    if (argc == 4 && command != "wait") {
        std::fprintf(stderr, "tvrevent: only wait takes a time\n");
        return 2;
    }
    DWORD wait = INFINITE;
    if (argc == 4) {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(argv[3], &end, 10);
        if (end == argv[3] || *end != 0 || ms >= INFINITE) {
            std::fprintf(stderr, "tvrevent: bad time %s\n", argv[3]);
            return 2;
        }
        wait = static_cast<DWORD>(ms);
    }
    HANDLE event = command == "wait" ? CreateEventW(nullptr, TRUE, FALSE, name.c_str())
                                     : OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event == nullptr && command != "wait" && GetLastError() == ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "tvrevent: no event %s\n", argv[2]);
        return 1;
    }
    if (event == nullptr) {
        std::fprintf(stderr, "tvrevent: cannot open event %s (error %u)\n", argv[2], static_cast<unsigned>(GetLastError()));
        return 1;
    }
    int code = 0;
    if (command == "set") {
        if (!SetEvent(event)) code = 1;
    } else if (command == "reset") {
        if (!ResetEvent(event)) code = 1;
    } else if (WaitForSingleObject(event, wait) != WAIT_OBJECT_0) {
        code = 1;
    }
    CloseHandle(event);
    if (code != 0) std::fprintf(stderr, "tvrevent: %s %s failed\n", argv[1], argv[2]);
    return code;
}
