// ExtAgentHost: serves the extension-agent libraries listed under the
// registry's ExtensionAgents key to the SNMP master agent as the AgentX
// sub-agent "ExtAgentHost". No arguments; it runs in the device root named
// by TVR_DEVICE_ROOT until the master closes its session, or SIGTERM or
// SIGINT, which take the same orderly shutdown. Exit status 0.
#include "ExtAgentHost.h"

#include "tvr/platform/sync.h"

#include <csignal>
#include <thread>

#include <pthread.h>

int main()
{
    // Every thread started from here on leaves the stop signals to the
    // waiter below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread([stopSignals, stop] {
        int signal = 0;
        if (sigwait(&stopSignals, &signal) == 0 && stop != nullptr)
            SetEvent(stop);
    }).detach();
    int code = 0;
    {
        ExtAgentHost host;
        code = host.run(stop);
    }
    return code;
}
