// Log events of the IPC channel class and the logged waits it makes.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>
#include <initializer_list>

namespace tvrcom::ipc {

inline constexpr DWORD EVT_CONSTRUCTED = 0x41360000;     // outer unknown
inline constexpr DWORD EVT_DESTROYED = 0x41360001;
inline constexpr DWORD EVT_FACTORY_CREATED = 0x41360002;
inline constexpr DWORD EVT_QUERY = 0x41360003;
inline constexpr DWORD EVT_CLIENT_CLOSE = 0x41360008;    // channel number
inline constexpr DWORD EVT_ACCEPTED = 0x41360009;        // channel number
inline constexpr DWORD EVT_CLOSE_SEEN = 0x4136000A;      // channel number
inline constexpr DWORD EVT_WAIT = 0x4136000B;            // wait, 0 before / 1 after
inline constexpr DWORD EVT_READ = 0x4136000C;            // buffer, thread id
inline constexpr DWORD EVT_WRITE = 0x4136000D;           // data, thread id
inline constexpr DWORD EVT_DISCONNECT_OPEN = 0xC1360018;  // system error
// Not in the numbered list of waits: a client's close whose wait for the
// server's release ran out (channel number, time-out).
inline constexpr DWORD EVT_RELEASE_TIMEOUT = 0x81360011;
// The server's close could not find the channel in the connected list
// (channel number).
inline constexpr DWORD EVT_NOT_CONNECTED = 0xC136000D;

// What a logged wait is for (first parameter of EVT_WAIT).
enum Wait : DWORD {
    kWaitOpen = 1,
    kWaitAccept = 2,
    kWaitReady = 3,
    kWaitRead = 4,
    kWaitWriteMutex = 5,
    kWaitAcceptance = 6,
    kWaitQueryRead = 7,
    kWaitQueryWrite = 8,
    kWaitClientClose = 9,
    kWaitListMove = 10,
    kWaitListMoveBack = 11,
    kWaitTakeFree = 12,
};

// WaitForSingleObject between the two EVT_WAIT events.
DWORD loggedWait(Wait what, HANDLE handle, DWORD timeout);
// The time left of timeout ms since start (GetTickCount), INFINITE kept.
DWORD remaining(DWORD start, DWORD timeout);

// Raises code with its parameters as a structured exception.
[[noreturn]] void raise(HRESULT code, std::initializer_list<std::uintptr_t> params = {});

}  // namespace tvrcom::ipc
