// Translation between the extension-agent records (snmp_extension.h) and
// the system's SNMP value classes. Memory of the records comes from the
// SNMP utility routines (snmp_util.h).
//
// Record -> binding:
//   INTEGER, Unsigned32                     bindInt32
//   BIT STRING, OCTET STRING, SEQUENCE,
//   Opaque                                  bindOctStr
//   OBJECT IDENTIFIER                       bindOID
//   IpAddress                               tvr_SnmpIP of the first four bytes
//                                           read as one u32 in memory order
//   Counter32, Gauge32, TimeTicks           bindCounter, bindGauge, bindTimeTicks
//   anything else (NULL, Counter64, ...)    unsupported
// Value -> record, by the value's type: INTEGER; OCTET STRING (and
// SEQUENCE) as an owned copy; OBJECT IDENTIFIER as a copy; IpAddress as an
// owned 4-byte array holding the address's u32; Counter32, Gauge32,
// TimeTicks with the number; anything else type 0, unsupported.
#pragma once

#include "tvr_SnmpOID.h"
#include "tvr_SnmpVar.h"
#include "tvr_SnmpVarBind.h"

#include "tvr/platform/snmp_extension.h"

namespace tvr::extagent {

// The record's value into vb (the name is left alone). False, with vb
// unchanged, for an unsupported type or an IpAddress shorter than 4 bytes.
bool toBinding(const AsnAny& value, tvr_SnmpVarBind& vb);
// The value as a record whose memory the caller frees with snmp_any_free.
// False (out's type 0, nothing allocated) for an unsupported type or
// when memory could not be had.
bool fromValue(const tvr_SnmpVar* value, AsnAny& out);

// The OID's sub-identifiers as a record (an empty OID gives an empty one).
// False when memory could not be had.
bool toRecordOid(const tvr_SnmpOID& oid, AsnObjectIdentifier& out);
// A new OID of the record's sub-identifiers (none when the array is null).
tvr_SnmpOID fromRecordOid(const AsnObjectIdentifier& oid);

// Frees a binding's name and value (owned byte arrays only) and empties it.
void freeRecordBinding(SnmpVarBind& binding);

}  // namespace tvr::extagent
