// Typed SNMP values (SnmpTypes): the abstract value every SNMP component
// passes around, and the status codes of the SNMP value and container
// classes. Values live on the heap and belong to whoever holds them; text
// results are new arrays that the caller owns.
//
// Failures write one trace line "Exception: <where> - <what>\n" to the event
// log under SNMPTYPES_LOG_CODE, then raise tvr::plat::StructuredException
// (non-continuable, no parameters) with one of the codes below.
#pragma once

#include "tvr_SnmpPool.h"

#include "tvr/platform/types.h"

#include <cstdint>
#include <memory>

#ifndef TVR_SNMPTYPES_API
#define TVR_SNMPTYPES_API __attribute__((visibility("default")))
#endif

// Codes of SnmpTypes (facility 0x192).
inline constexpr DWORD SNMPTYPES_LOG_CODE = 0x01920000;
inline constexpr DWORD SNMPTYPES_E_NO_MEMORY = 0xC1920000;
// getIDAt / setIDAt position outside 1..count or above 128.
inline constexpr DWORD SNMPTYPES_E_SUBID_POSITION = 0xC1920001;
// strip by OID: the given OID is not a prefix.
inline constexpr DWORD SNMPTYPES_E_NOT_A_BASE = 0xC1920002;
// tvr_SnmpMsg::addVarBind with a type its form cannot bind.
inline constexpr DWORD SNMPTYPES_E_BAD_VAR_TYPE = 0xC1920003;
// An OID or IpAddress text that is not well formed; the object is unchanged.
inline constexpr DWORD SNMPTYPES_E_BAD_TEXT = 0xC1920004;
// An argument outside what the operation takes (concatAscii character codes).
inline constexpr DWORD SNMPTYPES_E_BAD_ARGUMENT = 0xC1920005;

// ASN.1 tags of the eight value classes.
inline constexpr BYTE SNMP_TYPE_INTEGER = 2;
inline constexpr BYTE SNMP_TYPE_OCTET_STRING = 4;
inline constexpr BYTE SNMP_TYPE_NULL = 5;
inline constexpr BYTE SNMP_TYPE_OID = 6;
inline constexpr BYTE SNMP_TYPE_IPADDRESS = 64;
inline constexpr BYTE SNMP_TYPE_COUNTER = 65;
inline constexpr BYTE SNMP_TYPE_GAUGE = 66;
inline constexpr BYTE SNMP_TYPE_TIMETICKS = 67;

// Base of every value. The type byte is set by the constructor of each
// class and never changes.
class TVR_SNMPTYPES_API tvr_SnmpVar {
public:
    // Values are made and freed by the dozen for every packet.
    TVR_SNMP_POOLED
    tvr_SnmpVar(const tvr_SnmpVar& other) = default;
    tvr_SnmpVar& operator=(const tvr_SnmpVar&) = delete;
    virtual ~tvr_SnmpVar();

    virtual BYTE getType() const;
    // New NUL-terminated wide text of the value.
    virtual std::unique_ptr<char16_t[]> toString() const = 0;

    // A copy of the same class and value, whatever the static type.
    std::unique_ptr<tvr_SnmpVar> clone() const { return std::unique_ptr<tvr_SnmpVar>(cloneVar()); }

protected:
    explicit tvr_SnmpVar(BYTE type) : type_(type) {}
    virtual tvr_SnmpVar* cloneVar() const = 0;

private:
    tvr_SnmpVar() : type_(0) {}

    BYTE type_;
};
