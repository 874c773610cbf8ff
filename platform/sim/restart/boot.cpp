// "\Windows\boot.exe": "-0" asks for a warm restart, "-1" for a cold one.
#include "restart_request.h"

#include <cstring>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-0") == 0) return tvr::sim::recordRestartRequest("warm");
    if (argc == 2 && std::strcmp(argv[1], "-1") == 0) return tvr::sim::recordRestartRequest("cold");
    std::fprintf(stderr, "usage: boot -0|-1\n");
    return 2;
}
