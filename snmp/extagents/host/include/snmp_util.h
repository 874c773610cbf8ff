// SNMP utility routines over the extension-agent records (snmp_extension.h):
// memory, OIDs, byte arrays and values. Every deliverable that hands such
// records across (the host, each extension library, the MIB-II globals
// library) carries its own copy, compiled in from the same source, so that
// both sides of a hand-over allocate and free with the same heap functions.
//
// Failures set the thread's last error: ERROR_INVALID_PARAMETER (87) for a
// missing argument, 1 when memory could not be had, 12 when an OID would
// grow beyond SNMP_MAX_OID_LEN (128) sub-identifiers.
#pragma once

#include "tvr/platform/snmp_extension.h"

#include <cstddef>

inline constexpr DWORD SNMP_UTIL_ERROR_NO_MEMORY = 1;
inline constexpr DWORD SNMP_UTIL_ERROR_OID_TOO_LONG = 12;

// A zero-filled block of n bytes, or null.
void* snmp_mem_alloc(std::size_t n);
// n = 0 frees the block and returns null; a null block allocates as
// snmp_mem_alloc; otherwise resizes (the block may move; null on failure,
// the old block then stays valid).
void* snmp_mem_realloc(void* block, std::size_t n);
void snmp_mem_free(void* block);

// dst becomes a copy of src (dst's old array is not freed: dst is taken as
// empty). An empty src (no array or count 0) leaves dst empty. 1 or 0.
int snmp_oid_copy(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src);
// Appends src's sub-identifiers to dst. 1 or 0.
int snmp_oid_append(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src);
// Compares the first min(count a, count b, n) sub-identifiers as unsigned
// numbers: -1 or 1 at the first difference; when all are equal, 0 if n were
// compared, else count a - count b. A missing a or b gives 0.
int snmp_oid_ncmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b, UINT n);
// Frees the array; count 0, array null.
void snmp_oid_free(AsnObjectIdentifier* oid);

// dst becomes an owned copy of src's bytes (dst taken as empty). 1 or 0.
int snmp_octets_copy(AsnOctetString* dst, const AsnOctetString* src);
// Frees the bytes only when the record owns them; then clears the record.
void snmp_octets_free(AsnOctetString* octets);

// dst becomes a deep copy of src (byte arrays and OIDs copied, other
// values as they are) and takes its type. 1 or 0.
int snmp_any_copy(AsnAny* dst, const AsnAny* src);
// Frees what the value owns; the type becomes ASN_NULL.
void snmp_any_free(AsnAny* value);

// Centiseconds since `start` (a tick count in milliseconds), unsigned and
// correct across the tick's wrap.
DWORD snmp_uptime(DWORD start);
