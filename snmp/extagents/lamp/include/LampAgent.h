// LampAgent: the status-light extension agent. It publishes the light as
// StatLampMgr keeps it in the shared memory StatLampShMem under the view
// 1.3.6.1.4.1.32473.25.1 and turns each change of the light (the manager
// sets StatLampTrapEvent) into an enterprise-specific trap.
//
// The library exports the extension-agent entry points SnmpExtensionInit,
// SnmpExtensionQuery, SnmpExtensionTrap and SnmpExtensionClose
// (snmp_extension.h); the functions below are what they run.
#pragma once

#include "ExtObjectTable.h"

#include "tvr/platform/snmp_extension.h"

#include <cstddef>

namespace tvr::lampagent {

inline constexpr UINT kView[] = {1, 3, 6, 1, 4, 1, 32473, 25, 1};
inline constexpr UINT kViewCount = sizeof kView / sizeof kView[0];

// The status-light manager's shared objects.
inline constexpr char16_t kShMemName[] = u"StatLampShMem";
inline constexpr char16_t kAccessMutexName[] = u"StatLampShMemAccessMutex";
inline constexpr char16_t kPingEventName[] = u"StatLampShMemPingEvent";
inline constexpr char16_t kPingResponseEventName[] = u"StatLampShMemPingRespEvent";
inline constexpr char16_t kPingMutexName[] = u"StatLampShMemPingMutex";
inline constexpr char16_t kTrapEventName[] = u"StatLampTrapEvent";

// StatLampShMem: u32 tick of the last state change (written here when the
// trap goes out), u32 light mode (1 off, 2 blinking, 3 on), 8-bit reason
// text of at most 255 characters; a reason without its NUL is cut there.
inline constexpr std::size_t kShMemSize = 264;
inline constexpr std::size_t kShMemTickOffset = 0;
inline constexpr std::size_t kShMemModeOffset = 4;
inline constexpr std::size_t kShMemReasonOffset = 8;
inline constexpr std::size_t kShMemReasonMax = 255;
static_assert(kShMemReasonOffset + kShMemReasonMax + 1 == kShMemSize);

inline constexpr char kVersionText[] = "1.0";
inline constexpr LONG kTrapSpecific = 1;

// The ping of initialisation waits up to 30 s on the ping mutex and again
// on the answer. The ping before a column read waits at most 1500 ms in
// all: it runs on the host's one request thread, which also serves the
// other libraries, under an AgentX time-out of 2000 ms.
inline constexpr DWORD kInitPingTimeoutMs = 30000;
inline constexpr DWORD kReadPingBudgetMs = 1500;

BOOL init(DWORD timeZeroReference, HANDLE* trapEvent, AsnObjectIdentifier* view);
BOOL query(BYTE requestType, SnmpVarBindList* bindings, LONG* errorStatus, LONG* errorIndex);
BOOL trap(AsnObjectIdentifier* enterprise, LONG* genericTrap, LONG* specificTrap, DWORD* timeStamp,
          SnmpVarBindList* bindings);
void close();

// Whether the manager answers a ping within the time-out (each of the two
// waits gets `timeoutMs`, or the two share it when `shared`).
bool PingStatLampMgr(DWORD timeoutMs, bool shared);

const extagent::ExtAgentTable& table();

}  // namespace tvr::lampagent
