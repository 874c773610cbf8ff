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
#include "usage.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>

constexpr const char* kUsage = "usage: kwal-host\n";

int main(int argc, char** argv) {
    if (const int answered = tvr::tools::answerNoArguments(argc, argv, kUsage); answered >= 0) return answered;
    // Taken by sigwait below only: blocked before any thread starts, so
    // that they inherit the mask and the main thread sleeps until the stop
    // instead of waking to look for it.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD status = 0;
    std::unique_ptr<KWALSubAgent> agent = StartKWALSubAgent(&status);
    std::printf("started 0x%08X\n", static_cast<unsigned>(status));
    std::fflush(stdout);
    if (agent == nullptr) return 1;
    int signal = 0;
    while (sigwait(&stop, &signal) != 0) {
    }
    agent.reset();
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}
