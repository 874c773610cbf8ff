// Between the AgentX codec's records and the SNMP value classes: requests
// become tvr_SnmpMsg for the handlers, answered bindings become AgentX
// bindings for Responses and Notifies.
#pragma once

#include "tvr_SnmpMsg.h"
#include "tvr_SnmpOID.h"
#include "tvr_SnmpVarBind.h"

#include "tvr/snmpengine/agentx.h"

#include <memory>

namespace tvr::subagent {

agentx::Oid toAgentx(const tvr_SnmpOID& oid);
void fromAgentx(const agentx::Oid& from, tvr_SnmpOID& to);

// A request's message: a request/response PDU (request id = the packet id)
// with one binding per search range (start OID, include flag) or per
// binding (INTEGER, OCTET STRING, OBJECT IDENTIFIER, IpAddress, Counter32,
// Gauge32 and TimeTicks values; every other type as NULL), and the context
// of a request that names one.
std::unique_ptr<tvr_SnmpMsg> convertToInternalForm(const agentx::Pdu& pdu);

// A binding as it goes back: its value when its error is 0-127, the
// exception for 128-130, NULL above.
agentx::VarBind toAgentx(const tvr_SnmpVarBind& vb);

}  // namespace tvr::subagent
