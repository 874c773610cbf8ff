// DeviceInfoAgent: the device-information extension agent. Read-only facts
// about the device under the view 1.3.6.1.4.1.32473.25.2: model, hardware
// configuration, firmware version, the two operating-system texts and the
// serial number from the PALSysinfo functions of the platform abstraction
// library (bound by name through LoadKVZPAL on each read), and the first
// adapter's IP address from the IP helper. No traps.
//
// The library exports SnmpExtensionInit, SnmpExtensionQuery,
// SnmpExtensionTrap and SnmpExtensionClose (snmp_extension.h).
#pragma once

#include "ExtObjectTable.h"

#include "tvr/platform/snmp_extension.h"

#include <cstddef>

namespace tvr::devinfoagent {

inline constexpr UINT kView[] = {1, 3, 6, 1, 4, 1, 32473, 25, 2};
inline constexpr UINT kViewCount = sizeof kView / sizeof kView[0];

inline constexpr char kVersionText[] = "1.0";

// Each PALSysinfo text is written into a buffer of this size; the value is
// its bytes up to the NUL, or all of them when there is none.
inline constexpr std::size_t kTextBufferBytes = 64;

// The adapter list is read into a buffer of this size (grown once when the
// helper asks for more).
inline constexpr std::size_t kAdapterBufferBytes = 10240;
// Reads of the address, 1 s apart, while none other than 0.0.0.0 is found;
// they stop after 1500 ms in all, before the host's AgentX time-out of
// 2000 ms, and the answer is then 0.0.0.0.
inline constexpr int kAddressTries = 5;
inline constexpr DWORD kAddressRetryMs = 1000;
inline constexpr DWORD kAddressBudgetMs = 1500;

BOOL init(DWORD timeZeroReference, HANDLE* trapEvent, AsnObjectIdentifier* view);
BOOL query(BYTE requestType, SnmpVarBindList* bindings, LONG* errorStatus, LONG* errorIndex);

const extagent::ExtAgentTable& table();

}  // namespace tvr::devinfoagent
