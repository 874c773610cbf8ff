// kwal-host: starts the KWAL sub-agent as the ADC services host does and
// keeps it until SIGTERM or SIGINT.
//
//   kwal-host
//
// The master agent (SnmpHub) and the label broker must run on the same
// device root. Prints "started 0x%08X" with the start status (0 when the
// sub-agent serves its subtree) and, at the end, "stopped". Exit status 0,
// or 1 when the sub-agent did not start.
#include "KWALSubAgent.h"

#include "tvr/platform/com.h"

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
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD status = 0;
    std::unique_ptr<KWALSubAgent> agent = StartKWALSubAgent(&status);
    std::printf("started 0x%08X\n", static_cast<unsigned>(status));
    std::fflush(stdout);
    if (agent == nullptr) return 1;
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    agent.reset();
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}
