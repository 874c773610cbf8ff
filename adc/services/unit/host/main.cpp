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

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

std::atomic<bool> stopping{false};
void onStop(int) { stopping = true; }

}  // namespace

int main() {
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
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
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}
