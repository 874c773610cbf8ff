// SNMPv1 traps (RFC 1157): the message an agent sends, from its parts.
#pragma once

#include "tvr/snmpengine/engine.h"

#include <array>

namespace tvr::snmpengine {

// Generic trap numbers.
enum class GenericTrap : std::int32_t {
    coldStart = 0,
    warmStart = 1,
    linkDown = 2,
    linkUp = 3,
    authenticationFailure = 4,
    egpNeighborLoss = 5,
    enterpriseSpecific = 6,
};

struct TrapV1 {
    std::vector<std::uint8_t> community;
    Oid enterprise;
    std::array<std::uint8_t, 4> agentAddress{};
    std::int32_t generic = 0;
    std::int32_t specific = 0;
    std::uint32_t timeStamp = 0;  // centiseconds, sysUpTime
    std::vector<VarBind> varBinds;
};

// The encoded Trap message into `out`; false, and nothing to send, when a
// name or value has no SNMPv1 form (Counter64, the v2 exceptions, an OID
// that cannot be encoded) or the message would exceed `maxMessage`.
bool encodeTrapV1(const TrapV1& trap, std::vector<std::uint8_t>& out, std::size_t maxMessage = 1400);

}  // namespace tvr::snmpengine
