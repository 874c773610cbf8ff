// The object identifier: it names every binding, every registered subtree
// and every table entry, and its order is the order of every OID table.
//
// Text form: decimal sub-ids joined by "." (".1.3.6" and "1.3.6." are taken
// as "1.3.6"). A text is refused with SNMPTYPES_E_BAD_TEXT, leaving the
// object as it was, when a part is empty ("1..3"), holds anything but
// digits, is longer than m_ciSUB_ID_MAX characters or exceeds 4294967295.
// The empty text is the empty OID.
//
// Positions are 1-based unless said otherwise; getIDAt and setIDAt reach at
// most position 128 even on longer OIDs.
#pragma once

#include "tvr_SmallVector.h"
#include "tvr_SnmpVar.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tvr::snmp {
// Sub-ids of an OID: up to 20 in the object itself.
using OidIds = SmallVector<ULONG, 20>;
}  // namespace tvr::snmp

class TVR_SNMPTYPES_API tvr_SnmpOID : public tvr_SnmpVar {
public:
    // Longest sub-id text between two dots that the parser takes.
    static const int m_ciSUB_ID_MAX;
    // Characters of the first text buffer of toString, and its growth step.
    static const int m_ciOID_DEFAULT_STRING_SIZE;
    // Highest position getIDAt and setIDAt reach.
    static constexpr int kMaxIdPosition = 128;

    tvr_SnmpOID() : tvr_SnmpVar(SNMP_TYPE_OID) {}
    tvr_SnmpOID(const tvr_SnmpOID& other);
    explicit tvr_SnmpOID(const char16_t* text);
    tvr_SnmpOID(const tvr_SnmpOID& base, const char16_t* text);
    tvr_SnmpOID(const tvr_SnmpOID& first, const tvr_SnmpOID& second);
    ~tvr_SnmpOID() override = default;

    // Copies the sub-ids; a source that is this object or empty changes
    // nothing. The include flag stays.
    tvr_SnmpOID& operator=(const tvr_SnmpOID& other);

    // An empty text empties the OID.
    void setValue(const char16_t* text);
    // A source without sub-ids leaves the OID unchanged.
    void setValue(const tvr_SnmpOID& other);
    void setValue(int count, const ULONG* ids);

    // New copy of the sub-ids (countSubIDs() entries).
    std::unique_ptr<ULONG[]> getValue() const;
    int countSubIDs() const { return static_cast<int>(ids_.size()); }
    // The sub-ids without a copy, for the codec and the ordering.
    const ULONG* data() const { return ids_.data(); }

    ULONG getIDAt(int position) const;
    void setIDAt(int position, ULONG value);

    std::unique_ptr<char16_t[]> toString() const override;
    // The sub-ids from the 0-based start, at most count of them; with
    // asChars each becomes one character (itself in 32..126, else ".")
    // without separators.
    std::unique_ptr<char16_t[]> toString(int start, int count, int asChars) const;
    // The asChars text of count sub-ids from the 1-based start, as
    // NUL-terminated Windows-1252 bytes: the reverse of concatAscii.
    std::unique_ptr<char[]> toAscii(int start, int count) const;

    void concat(const tvr_SnmpOID& other);
    // An empty text appends nothing.
    void concat(const char16_t* text);
    // One sub-id per byte, its value.
    void concatAscii(const char* bytes);
    // The character code n times; codes outside 1..255 are refused with
    // SNMPTYPES_E_BAD_ARGUMENT; n <= 0 appends nothing.
    void concatAscii(char16_t character, int n);

    // -1, 0 or 1: sub-ids compared unsigned up to the shorter length, then
    // the shorter OID first. A null pointer compares as the empty OID.
    int compare(const tvr_SnmpOID& other) const { return compare(this, &other); }
    static int compare(const tvr_SnmpOID& a, const tvr_SnmpOID& b) { return compare(&a, &b); }
    static int compare(const tvr_SnmpOID* a, const tvr_SnmpOID* b);
    bool operator<(const tvr_SnmpOID& other) const { return compare(other) == -1; }
    bool operator==(const tvr_SnmpOID& other) const { return compare(other) == 0; }
    bool operator!=(const tvr_SnmpOID& other) const { return compare(other) != 0; }
    bool operator>(const tvr_SnmpOID& other) const { return compare(other) == 1; }

    // base is a prefix of this OID (equal OIDs included).
    bool inFamily(const tvr_SnmpOID& base) const;
    // This OID has at least n sub-ids and its first n equal the first n of
    // base; n <= 0 gives true, a base shorter than n gives false.
    bool inFamily(const tvr_SnmpOID& base, int n) const { return inFamily(*this, base, n); }
    static bool inFamily(const tvr_SnmpOID& oid, const tvr_SnmpOID& base, int n);
    int findCommonBaseOffset(const tvr_SnmpOID& other) const;

    // Without the first n sub-ids (n < 0 counts as 0; past the end: empty).
    std::unique_ptr<tvr_SnmpOID> strip(int n) const;
    // Without the prefix base; SNMPTYPES_E_NOT_A_BASE when it is not one.
    std::unique_ptr<tvr_SnmpOID> strip(const tvr_SnmpOID& base) const;
    // The part after the column sub-id at position n; null for n <= 0.
    std::unique_ptr<tvr_SnmpOID> getInstanceOID(int n) const;
    // The first n sub-ids; null for n < 0 or when the OID is shorter.
    std::unique_ptr<tvr_SnmpOID> getBaseOID(int n) const;

    // A copy (the include flag false, as for every new OID).
    std::unique_ptr<tvr_SnmpOID> clone() const { return std::unique_ptr<tvr_SnmpOID>(cloneVar()); }

    // Whether a get-next walk starting at this OID may return it.
    void setInclude(bool include) { include_ = include; }
    bool isIncluded() const { return include_; }

protected:
    tvr_SnmpOID* cloneVar() const override;

private:
    // Moves names in and out of its own storage.
    friend class tvr_SnmpVarBind;

    tvr::snmp::OidIds ids_;
    bool include_ = false;
};
