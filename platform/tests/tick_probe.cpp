// Prints this process's tick count: lets the clock tests compare the tick
// of another process with their own.
#include "tvr/platform/clock.h"

#include <cstdio>

int main() {
    std::printf("%u\n", static_cast<unsigned>(GetTickCount()));
    return 0;
}
