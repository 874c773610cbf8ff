// Trap sending of the master agent: SNMPv1 traps to every trap destination,
// rate-limited by TrapThreshold within a 1000 ms window, and the conversion
// of a sub-agent's SNMPv2 notification into one.
#pragma once

#include "tvr/snmpengine/engine.h"
#include "tvr/snmpengine/trap.h"

#include <cstdint>
#include <optional>
#include <span>

namespace snmpmstr {

// The engine that encodes (and counts) the traps; none: traps encode
// without being counted.
void SetTrapEngine(tvr::snmpengine::Engine* engine);

// The agent address: the adapter address sharing most leading octets with
// `destination` (network order), the first adapter's without one or when
// none shares any; 0.0.0.0 without adapters. 0, or the platform's error.
int GetAgentAddress(std::uint32_t* address, const std::uint32_t* destination);

// A trap with the read community, `enterprise` (sysObjectID when empty),
// the agent address, generic, specific and the up time.
std::optional<tvr::snmpengine::TrapV1> CreateV1Trap(std::int32_t generic, std::int32_t specific,
                                                    std::size_t bindings, tvr::snmpengine::OidView enterprise);
void SendColdStartTrap();
void SendAuthFailureTrap();
// Sends `trap` to every destination unless the window's count is above
// TrapThreshold; returns the datagrams sent.
int tvrSendTrap(tvr::snmpengine::TrapV1& trap);

// The Notify-to-trap conversion (RFC 3584 section 3.1 and 3.2).
// 0, or 3 when the first binding is not snmpTrapOID.0 with an OID value.
int MapTrapOidToGeneric(std::int32_t* generic, std::int32_t* specific, const tvr::snmpengine::VarBind& first);
int MakeTrapEnterprise(std::int32_t generic, std::int32_t specific, tvr::snmpengine::OidView trapOid,
                       tvr::snmpengine::Oid* enterprise);
// 0, or 3 for a type an SNMPv1 trap cannot carry (Counter64 among them).
int CopyTrapBindings(tvr::snmpengine::TrapV1& trap, std::span<const tvr::snmpengine::VarBind> bindings);
// The trap of a Notify's bindings (sysUpTime.0 already removed by the
// caller or not: the first binding must be snmpTrapOID.0); nothing when it
// cannot be converted.
std::optional<tvr::snmpengine::TrapV1> NotifyToTrap(std::span<const tvr::snmpengine::VarBind> bindings);

// The rate window (tests).
void ResetTrapWindow();

}  // namespace snmpmstr
