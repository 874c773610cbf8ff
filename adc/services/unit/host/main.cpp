// unit-subagent-host: runs the Unit sub-agent alone, constructed and started
// as the ADC services host does it, for the tests and benchmarks.
//
//   unit-subagent-host
//
// Prints "started 0" once the sub-agent registered its groups, or "failed
// 0xCODE" with the structured exception its Initialize raised (exit status
// 1). SIGTERM or SIGINT ends it; its session then closes.
#include "CUnitSubAgent.h"

#include "TVREventLog.h"

#include "tvr/platform/seh.h"
#include "usage.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>

constexpr const char* kUsage = "usage: unit-subagent-host\n";

int main(int argc, char** argv) {
    if (const int answered = tvr::tools::answerNoArguments(argc, argv, kUsage); answered >= 0) return answered;
    // Taken by sigwait below only: blocked before the sub-agent's threads
    // start, so that they inherit the mask and the main thread sleeps
    // until the stop instead of waking to look for it.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    auto agent = MakeUnitSubAgent();
    try {
        StartUnitSubAgent(*agent);
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogString(0xC14B0000, "unit-subagent-host - Initialize raised 0x%08X", static_cast<unsigned>(e.code()));
        std::printf("failed 0x%08X\n", static_cast<unsigned>(e.code()));
        std::fflush(stdout);
        return 1;
    }
    std::printf("started 0\n");
    std::fflush(stdout);
    int signal = 0;
    while (sigwait(&stop, &signal) != 0) {
    }
    return 0;
}
