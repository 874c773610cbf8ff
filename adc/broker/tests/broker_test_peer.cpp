// A peer process for the host-thread tests. Arguments, in order:
//   set:NAME   open or create the manual-reset event NAME and set it
//   wait       print "READY" and sleep until killed
//   pong:GO:PING  print "READY", then set PING each time the auto-reset
//                 event GO is set, until GO stays unset for 5 s
// It prints "DONE" after its sets.
#include "tvr/platform/clock.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("set:", 0) == 0) {
            HANDLE e = CreateEventW(nullptr, TRUE, FALSE, tvr::str::fromUtf8(arg.substr(4)).c_str());
            if (e == nullptr) return 2;
            SetEvent(e);
            CloseHandle(e);
        } else if (arg.rfind("pong:", 0) == 0) {
            const std::size_t colon = arg.find(':', 5);
            HANDLE go = CreateEventW(nullptr, FALSE, FALSE, tvr::str::fromUtf8(arg.substr(5, colon - 5)).c_str());
            HANDLE ping = CreateEventW(nullptr, TRUE, FALSE, tvr::str::fromUtf8(arg.substr(colon + 1)).c_str());
            std::printf("READY\n");
            std::fflush(stdout);
            while (WaitForSingleObject(go, 5000) == WAIT_OBJECT_0) SetEvent(ping);
            CloseHandle(go);
            CloseHandle(ping);
        } else if (arg == "wait") {
            std::printf("READY\n");
            std::fflush(stdout);
            for (;;) Sleep(1000);
        }
    }
    std::printf("DONE\n");
    std::fflush(stdout);
    return 0;
}
