// The SNMP extension-agent interface: the records an extension-agent library
// and its host hand each other, the request codes, and the entry points a
// library exports by name. The host loads a library through the module
// loader (module.h) and looks the entry points up with GetProcAddress.
//
// Memory that crosses between host and library (returned bindings, byte
// arrays, OID arrays) is allocated and freed with the SNMP utility routines
// (snmp_util.h), which every deliverable carries a copy of.
#pragma once

#include "tvr/platform/module.h"
#include "tvr/platform/types.h"

// ASN.1 / SNMP value type codes (the type byte of AsnAny).
inline constexpr BYTE ASN_INTEGER = 0x02;
inline constexpr BYTE ASN_BITS = 0x03;
inline constexpr BYTE ASN_OCTETSTRING = 0x04;
inline constexpr BYTE ASN_NULL = 0x05;
inline constexpr BYTE ASN_OBJECTIDENTIFIER = 0x06;
inline constexpr BYTE ASN_SEQUENCE = 0x30;
inline constexpr BYTE ASN_IPADDRESS = 0x40;
inline constexpr BYTE ASN_COUNTER32 = 0x41;
inline constexpr BYTE ASN_GAUGE32 = 0x42;
inline constexpr BYTE ASN_TIMETICKS = 0x43;
inline constexpr BYTE ASN_OPAQUE = 0x44;
inline constexpr BYTE ASN_COUNTER64 = 0x46;
inline constexpr BYTE ASN_UNSIGNED32 = 0x47;
// Exception values a library answers in place of a value.
inline constexpr BYTE SNMP_EXCEPTION_NOSUCHOBJECT = 0x80;
inline constexpr BYTE SNMP_EXCEPTION_NOSUCHINSTANCE = 0x81;
inline constexpr BYTE SNMP_EXCEPTION_ENDOFMIBVIEW = 0x82;

// Request codes passed to SnmpExtensionQuery / SnmpExtensionQueryEx (the
// first three are the SNMP PDU tags of get, get-next and set).
inline constexpr BYTE SNMP_EXTENSION_GET = 0xA0;
inline constexpr BYTE SNMP_EXTENSION_GETNEXT = 0xA1;
inline constexpr BYTE SNMP_EXTENSION_SET_COMMIT = 0xA3;
inline constexpr BYTE SNMP_EXTENSION_SET_TEST = 0xE0;
inline constexpr BYTE SNMP_EXTENSION_SET_UNDO = 0xE1;
inline constexpr BYTE SNMP_EXTENSION_SET_CLEANUP = 0xE2;

// Error statuses a library answers (SNMPv2 numbering, 0..18).
inline constexpr LONG SNMP_ERRORSTATUS_NOERROR = 0;
inline constexpr LONG SNMP_ERRORSTATUS_TOOBIG = 1;
inline constexpr LONG SNMP_ERRORSTATUS_NOSUCHNAME = 2;
inline constexpr LONG SNMP_ERRORSTATUS_BADVALUE = 3;
inline constexpr LONG SNMP_ERRORSTATUS_READONLY = 4;
inline constexpr LONG SNMP_ERRORSTATUS_GENERR = 5;
inline constexpr LONG SNMP_ERRORSTATUS_NOACCESS = 6;
inline constexpr LONG SNMP_ERRORSTATUS_WRONGTYPE = 7;
inline constexpr LONG SNMP_ERRORSTATUS_WRONGLENGTH = 8;
inline constexpr LONG SNMP_ERRORSTATUS_WRONGENCODING = 9;
inline constexpr LONG SNMP_ERRORSTATUS_WRONGVALUE = 10;
inline constexpr LONG SNMP_ERRORSTATUS_NOCREATION = 11;
inline constexpr LONG SNMP_ERRORSTATUS_INCONSISTENTVALUE = 12;
inline constexpr LONG SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE = 13;
inline constexpr LONG SNMP_ERRORSTATUS_COMMITFAILED = 14;
inline constexpr LONG SNMP_ERRORSTATUS_UNDOFAILED = 15;
inline constexpr LONG SNMP_ERRORSTATUS_AUTHORIZATIONERROR = 16;
inline constexpr LONG SNMP_ERRORSTATUS_NOTWRITABLE = 17;
inline constexpr LONG SNMP_ERRORSTATUS_INCONSISTENTNAME = 18;

// Generic trap numbers (SnmpExtensionTrap's generic id).
inline constexpr LONG SNMP_GENERICTRAP_ENTERSPECIFIC = 6;

// The longest OID the utility routines build (sub-identifiers).
inline constexpr UINT SNMP_MAX_OID_LEN = 128;

// A byte array. `owned` set: the bytes were allocated with snmp_mem_alloc
// and belong to the record (snmp_octets_free frees them); clear: they
// belong to someone else and are never freed through the record.
struct AsnOctetString {
    BYTE* bytes;
    UINT length;
    BOOL owned;
};

// An OID: `count` sub-identifiers in `ids` (allocated with snmp_mem_alloc
// when the record owns them, which it always does once copied).
struct AsnObjectIdentifier {
    UINT count;
    UINT* ids;
};

// A value: the type byte and the member the type selects.
//   number     ASN_INTEGER
//   unsigned32 ASN_UNSIGNED32, ASN_COUNTER32, ASN_GAUGE32, ASN_TIMETICKS
//   counter64  ASN_COUNTER64
//   string     ASN_BITS, ASN_OCTETSTRING, ASN_SEQUENCE, ASN_IPADDRESS
//              (4 bytes, the address's u32 in memory order), ASN_OPAQUE
//   object     ASN_OBJECTIDENTIFIER
struct AsnAny {
    BYTE type;
    union {
        LONG number;
        ULONG unsigned32;
        std::uint64_t counter64;
        AsnOctetString string;
        AsnObjectIdentifier object;
    } value;
};

struct SnmpVarBind {
    AsnObjectIdentifier name;
    AsnAny value;
};

// `count` bindings in `list` (an array from snmp_mem_alloc).
struct SnmpVarBindList {
    SnmpVarBind* list;
    UINT count;
};

// The entry points an extension-agent library exports (plain C names).
// A library defines the ones it offers; only SnmpExtensionInit is required.
//
// SnmpExtensionInit(time-zero reference in centiseconds, trap event out or
// left null, first view out) -> TRUE when the library is ready.
// SnmpExtensionInitEx(further view out) -> TRUE while there is another.
// SnmpExtensionQuery(request code, bindings in/out, error status out,
// error index out) -> FALSE when the request could not be handled at all.
// SnmpExtensionQueryEx(request code, transaction id, bindings in/out,
// transaction context in/out, error status out, error index out).
// SnmpExtensionTrap(enterprise out, generic id out, specific id out, time
// stamp in/out, bindings out) -> TRUE while there is a trap to send.
// SnmpExtensionClose() before the library is unloaded.
TVR_EXPORT BOOL SnmpExtensionInit(DWORD timeZeroReference, HANDLE* trapEvent, AsnObjectIdentifier* view);
TVR_EXPORT BOOL SnmpExtensionInitEx(AsnObjectIdentifier* view);
TVR_EXPORT BOOL SnmpExtensionQuery(BYTE requestType, SnmpVarBindList* bindings, LONG* errorStatus,
                                   LONG* errorIndex);
TVR_EXPORT BOOL SnmpExtensionQueryEx(UINT requestType, UINT transactionId, SnmpVarBindList* bindings,
                                     AsnOctetString* context, LONG* errorStatus, LONG* errorIndex);
TVR_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, LONG* genericTrap, LONG* specificTrap,
                                  DWORD* timeStamp, SnmpVarBindList* bindings);
TVR_EXPORT void SnmpExtensionClose();

// The same entry points as the host holds them after GetProcAddress.
using SnmpExtensionInitFn = decltype(&SnmpExtensionInit);
using SnmpExtensionInitExFn = decltype(&SnmpExtensionInitEx);
using SnmpExtensionQueryFn = decltype(&SnmpExtensionQuery);
using SnmpExtensionQueryExFn = decltype(&SnmpExtensionQueryEx);
using SnmpExtensionTrapFn = decltype(&SnmpExtensionTrap);
using SnmpExtensionCloseFn = decltype(&SnmpExtensionClose);
