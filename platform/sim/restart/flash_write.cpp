// "\Windows\tvrWrite2Flash.exe": saves the configuration to flash.
#include "restart_request.h"
#include "usage.h"

#include <cstdio>

constexpr const char* kUsage = "usage: tvrWrite2Flash\n";

int main(int argc, char** argv) {
    // A negative answer means the command line left nothing to answer; only then is the flash
    // request recorded.
    if (const int answered = tvr::tools::answerNoArguments(argc, argv, kUsage); answered >= 0) return answered;
    return tvr::sim::recordRestartRequest("flash");
}
