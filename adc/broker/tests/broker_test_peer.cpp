// A peer process for the host-thread tests. Arguments, in order:
//   set:NAME   open or create the manual-reset event NAME and set it
//   wait       print "READY" and sleep until killed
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
