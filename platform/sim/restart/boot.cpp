// "\Windows\boot.exe": "-0" asks for a warm restart, "-1" for a cold one.
#include "restart_request.h"
#include "usage.h"

#include <cstring>
#include <cstdio>

constexpr const char* kUsage = "usage: boot -0|-1\n";

// The exit code is recordRestartRequest's result, 0 once the word is written and 1 on failure.
// Both requests need exactly one argument, so "-0 x" records nothing.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-0") == 0) return tvr::sim::recordRestartRequest("warm");
    if (argc == 2 && std::strcmp(argv[1], "-1") == 0) return tvr::sim::recordRestartRequest("cold");
    if (argc >= 2 && tvr::tools::isHelpOption(argv[1])) return tvr::tools::printHelp(kUsage);
    if (argc >= 2 && argv[1][0] == '-') return tvr::tools::unknownOption(kUsage, argv[1]);
    // Reached without arguments, or when the first has no leading dash.
    std::fputs(kUsage, stderr);
    return 2;
}
