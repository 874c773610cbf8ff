// TVRADCServices: the process that hosts the keyboard wedge and the Unit,
// KWAL and Virtual Wedge sub-agents, starts them in a fixed order (each step
// on its own: a failing one is logged and the next runs), applies the
// reader-configuration scripts and then waits until it is ended.
#pragma once

#include "tvr/platform/types.h"

#include <memory>

class CUnitSubAgent;
class CVirtualWedge;
class KWALSubAgent;
class VirtualWedgeSubAgent;

namespace adcservices {

// Log codes of the host (facility 0x15E).
inline constexpr DWORD kLogEntryExit = 0x015E0000;
inline constexpr DWORD kLogProgress = 0x415E0000;
inline constexpr DWORD kLogWarning = 0x815E0000;
inline constexpr DWORD kLogError = 0xC15E0000;

// The source-line numbers the host's "[%d]" texts carry; readers of the
// device log match on them, so they stay fixed whatever this file becomes.
inline constexpr int kLineEntry = 83;
inline constexpr int kLineStartWedge = 114;
inline constexpr int kLineWedgeError = 119;
inline constexpr int kLineStartUnit = 124;
inline constexpr int kLineUnitError = 129;
inline constexpr int kLineStartKwal = 134;
inline constexpr int kLineKwalError = 139;
inline constexpr int kLineStartVwAgent = 144;
inline constexpr int kLineVwAgentError = 149;
inline constexpr int kLineEventError = 167;
inline constexpr int kLineExit = 179;

// The name of the mutex that marks a running instance.
inline constexpr char16_t kRunningMutexName[] = u"ADCServicesIsRunning";

// The host's long-lived objects, made in this order and destroyed in the
// reverse one (the sub-agents close their sessions, then the wedge stops).
struct HostObjects {
    HostObjects();
    ~HostObjects();
    std::unique_ptr<CVirtualWedge> wedge;
    std::unique_ptr<VirtualWedgeSubAgent> vwagent;
    std::unique_ptr<KWALSubAgent> kwal;
    std::unique_ptr<CUnitSubAgent> unit;
};

// The host's objects while ADCServicesMain runs, or null.
HostObjects* GetHostObjects();

// The program's body: returns 0, or 1 when COM cannot be initialised.
// `stopEvent`, when not null, is the event the final wait uses in place of
// one that nothing signals; the program's SIGTERM handling sets it so that
// the host ends in order.
int ADCServicesMain(HostObjects& objects, HANDLE stopEvent = nullptr);

}  // namespace adcservices
