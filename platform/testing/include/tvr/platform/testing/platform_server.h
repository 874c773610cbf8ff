// Test helpers around the platform server (tvrplatd) of the current
// device root, so that no test leaves a server running behind it.
#pragma once

#include "tvr/platform/types.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace tvr::plat::testing {

struct PlatformServerInfo {
    DWORD status;  // ERROR_SUCCESS when a server answered
    std::uint32_t pid;
    std::uint32_t clients;
};

// Asks the server (starting it if needed) for its pid and client count.
PlatformServerInfo platformServerInfo();

// True once pid has exited (a zombie counts), waiting at most limit.
bool waitProcessGone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Drops this process's connection, tells the root's server (if one runs)
// to end as soon as it has no client, and waits until it has ended; a
// server that other processes started counts too. Never starts a server.
// False if one was still running at the limit. ScopedDeviceRoot calls it.
bool stopPlatformServer(std::chrono::milliseconds limit = std::chrono::seconds(10));

// Sets a short grace period for servers started from now on.
void useShortServerGrace();

}  // namespace tvr::plat::testing
