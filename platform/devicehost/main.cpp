// tvrdevhost: the device host of one device root (TVR_DEVICE_ROOT). Started
// by the platform on the first ActivateDevice; ends when no driver is
// active and no client is connected, or when its device root goes away.
//
// TVR_HOST_REALTIME set (and not "0"): the drivers' threads run under the
// host's real-time policy by their device priorities, where the host allows
// it (tvr/platform/thread.h); off by default.
#include "device_host.h"

#include "tvr/platform/thread.h"
#include "usage.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr const char* kUsage = "usage: tvrdevhost [--ready-fd=FD]\n";

int main(int argc, char** argv) {
    int readyFd = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--ready-fd=", 11) == 0) readyFd = std::atoi(argv[i] + 11);
        else if (tvr::tools::isHelpOption(argv[i])) return tvr::tools::printHelp(kUsage);
        else return tvr::tools::unknownOption(kUsage, argv[i]);
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (const char* rt = std::getenv("TVR_HOST_REALTIME"); rt != nullptr && *rt != 0 && std::strcmp(rt, "0") != 0) {
        if (!tvr::plat::setHostRealTimePriorities(true))
            std::fprintf(stderr, "tvrdevhost: the host refuses real-time threads; TVR_HOST_REALTIME has no effect\n");
    }
    tvr::devhost::DeviceHost host;
    return host.run(readyFd);
}
