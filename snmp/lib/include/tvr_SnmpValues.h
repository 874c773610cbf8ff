// NULL, IpAddress and OCTET STRING.
#pragma once

#include "tvr_SmallVector.h"
#include "tvr_SnmpVar.h"

#include <cstdint>
#include <memory>
#include <vector>

class TVR_SNMPTYPES_API tvr_SnmpNull : public tvr_SnmpVar {
public:
    tvr_SnmpNull() : tvr_SnmpVar(SNMP_TYPE_NULL) {}
    tvr_SnmpNull(const tvr_SnmpNull& other) = default;
    ~tvr_SnmpNull() override;

    // "NULL".
    std::unique_ptr<char16_t[]> toString() const override;
    std::unique_ptr<tvr_SnmpNull> clone() const { return std::unique_ptr<tvr_SnmpNull>(cloneVar()); }

protected:
    tvr_SnmpNull* cloneVar() const override;
};

// Four address bytes in the order of the dotted text. As one 32-bit word
// (getValue, setValue) the first byte is the lowest-addressed one, the form
// an IPv4 socket address holds. The text must be four decimal parts of
// 0..255 joined by three dots, at most m_ciIP_STR_MAX - 1 characters;
// anything else is refused with SNMPTYPES_E_BAD_TEXT and changes nothing.
class TVR_SNMPTYPES_API tvr_SnmpIP : public tvr_SnmpVar {
public:
    // Characters of a dotted-quad text including its terminator.
    static const int m_ciIP_STR_MAX;

    tvr_SnmpIP() : tvr_SnmpVar(SNMP_TYPE_IPADDRESS) {}
    explicit tvr_SnmpIP(const char16_t* text);
    explicit tvr_SnmpIP(ULONG word);
    tvr_SnmpIP(const tvr_SnmpIP& other) = default;
    ~tvr_SnmpIP() override;

    void setValue(const char16_t* text);
    void setValue(ULONG word);
    ULONG getValue() const;
    // Byte i (0..3) of the address, first number first.
    BYTE byteAt(int i) const { return i >= 0 && i < 4 ? bytes_[i] : 0; }

    std::unique_ptr<char16_t[]> toString() const override;
    std::unique_ptr<tvr_SnmpIP> clone() const { return std::unique_ptr<tvr_SnmpIP>(cloneVar()); }

protected:
    tvr_SnmpIP* cloneVar() const override;

private:
    BYTE bytes_[4] = {0, 0, 0, 0};
};

namespace tvr::snmp {
// Octets of an OCTET STRING: up to 24 in the object itself.
using OctetBytes = SmallVector<BYTE, 24>;
}  // namespace tvr::snmp

// Octets of any value, zeros included.
class TVR_SNMPTYPES_API tvr_SnmpOctStr : public tvr_SnmpVar {
public:
    tvr_SnmpOctStr() : tvr_SnmpVar(SNMP_TYPE_OCTET_STRING) {}
    // A NUL-terminated byte string; the terminator is not stored.
    explicit tvr_SnmpOctStr(const char* text);
    // A negative length counts as 0.
    tvr_SnmpOctStr(const BYTE* bytes, int length);
    tvr_SnmpOctStr(const tvr_SnmpOctStr& other);
    ~tvr_SnmpOctStr() override;

    unsigned int getLength() const { return static_cast<unsigned int>(bytes_.size()); }
    // New copy of the octets with one NUL byte appended (length + 1 bytes).
    std::unique_ptr<BYTE[]> getValue() const;
    // The octets without a copy.
    const BYTE* data() const { return bytes_.data(); }
    // Copies min(length, max) octets into buffer and returns that count.
    unsigned int toByteArray(BYTE* buffer, unsigned int max) const;
    void setValue(const char* text);
    void setValue(const BYTE* bytes, int length);

    // The octets read as Windows-1252 text (a zero octet ends the text).
    std::unique_ptr<char16_t[]> toString() const override;
    std::unique_ptr<tvr_SnmpOctStr> clone() const { return std::unique_ptr<tvr_SnmpOctStr>(cloneVar()); }

protected:
    tvr_SnmpOctStr* cloneVar() const override;

private:
    // Moves values in and out of its own storage.
    friend class tvr_SnmpVarBind;

    tvr::snmp::OctetBytes bytes_;
};
