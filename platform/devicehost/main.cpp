// tvrdevhost: the device host of one device root (TVR_DEVICE_ROOT). Started
// by the platform on the first ActivateDevice; ends when no driver is
// active and no client is connected, or when its device root goes away.
#include "device_host.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int readyFd = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--ready-fd=", 11) == 0) readyFd = std::atoi(argv[i] + 11);
    }
    std::signal(SIGPIPE, SIG_IGN);
    tvr::devhost::DeviceHost host;
    return host.run(readyFd);
}
