// Control codes of the test stream driver (prefix TST).
#pragma once

#include "tvr/platform/types.h"

namespace tvr::devhost::testdriver {

// out[i] = in[n-1-i] for the input's bytes; bytes of out beyond stay as
// the caller filled them. Needs out at least as large as in.
inline constexpr DWORD kReverse = 0x10;
// Adds 1 to every byte of the output buffer as the caller filled it.
inline constexpr DWORD kIncrementOut = 0x11;
// Output: kStatWords DWORDs, see Stat.
inline constexpr DWORD kStats = 0x12;
// Output: the active key passed to Init (UTF-16, no terminator).
inline constexpr DWORD kActiveKey = 0x13;
// Input: a DWORD device priority. Starts a thread at it in the host and
// returns the host policy and SCHED_FIFO priority it runs at (two DWORDs).
inline constexpr DWORD kThreadPolicy = 0x14;
// Output: the device priority, host policy and SCHED_FIFO priority of the
// host thread that runs this call (three DWORDs).
inline constexpr DWORD kCallerPolicy = 0x15;

enum Stat : int { OpenContexts, BlockedReads, Closes, PowerDowns, PowerUps, DeviceContext, kStatWords };

}  // namespace tvr::devhost::testdriver
