// A child process for the platform tests: "tick" prints this process's tick
// count, "debug" writes a line to the debug output.
#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "tick") == 0) {
        std::printf("%u\n", static_cast<unsigned>(GetTickCount()));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "debug") == 0) {
        OutputDebugStringW(u"caf\u00e9 \u20ac\n");
        return 0;
    }
    return 2;
}
