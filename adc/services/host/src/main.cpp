// TVRADCServices: the ADC services host. No arguments; run it in the device
// root after SnmpHub and the label broker. SIGTERM or SIGINT ends it in
// order: the start steps' objects are destroyed last made first, each
// sub-agent closing its session with the master agent.
#include "ADCServicesHost.h"

#include "tvr/platform/sync.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

int main() {
    // The stop signals are taken by one thread with sigwait, which sets the
    // event the host's final wait is on; every other thread blocks them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread watcher([&] {
        int signal = 0;
        sigwait(&stops, &signal);
        SetEvent(stop);
    });
    watcher.detach();

    int result = 0;
    {
        adcservices::HostObjects objects;
        result = adcservices::ADCServicesMain(objects, stop);
    }
    return result;
}
