/*
 * Translates values and OIDs between the flat AsnAny records that extension libraries exchange and
 * the tvr_Snmp objects the host works with. toBinding reads a record into a binding; fromValue
 * builds a record from a value, with memory of its own that freeRecordBinding releases together
 * with the name. Both report a type or value they cannot carry by returning false, so test the
 * result before using the output.
 */
#include "ExtValueTranslation.h"

#include "snmp_util.h"

#include "tvr_SnmpInt32.h"
#include "tvr_SnmpValues.h"

#include <climits>
#include <cstring>

namespace tvr::extagent {

// Each refusal returns before vb is touched, so a false result leaves the binding with its earlier
// value.
bool toBinding(const AsnAny& value, tvr_SnmpVarBind& vb)
{
    switch (value.type) {
    case ASN_INTEGER:
        vb.bindInt32(value.value.number);
        return true;
    // The value is bound as a signed number with its bits kept, so 4294967295 arrives as -1.
    case ASN_UNSIGNED32:
        vb.bindInt32(static_cast<LONG>(value.value.unsigned32));
        return true;
    case ASN_BITS:
    case ASN_OCTETSTRING:
    case ASN_SEQUENCE:
    case ASN_OPAQUE: {
        const AsnOctetString& s = value.value.string;
        // No bytes reads as empty whatever the length says.
        const BYTE* bytes = s.bytes;
        const UINT length = bytes == nullptr ? 0 : s.length;
        // bindOctStr takes an int, so a length that would turn negative in the cast is refused
        // here.
        if (length > INT_MAX)
            return false;
        vb.bindOctStr(bytes, static_cast<int>(length));
        return true;
    }
    case ASN_OBJECTIDENTIFIER: {
        const tvr_SnmpOID oid = fromRecordOid(value.value.object);
        vb.bindOID(&oid);
        return true;
    }
    case ASN_IPADDRESS: {
        const AsnOctetString& s = value.value.string;
        if (s.bytes == nullptr || s.length < 4)
            return false;
        ULONG word;
        std::memcpy(&word, s.bytes, 4);
        vb.setVar(std::make_unique<tvr_SnmpIP>(word));
        return true;
    }
    case ASN_COUNTER32:
        vb.bindCounter(value.value.unsigned32);
        return true;
    case ASN_GAUGE32:
        vb.bindGauge(value.value.unsigned32);
        return true;
    case ASN_TIMETICKS:
        vb.bindTimeTicks(value.value.unsigned32);
        return true;
    default:
        return false;
    }
}

namespace {

// Stores a heap copy of the bytes, flagged as owned so that snmp_any_free releases it. out is
// written only once the allocation has succeeded.
bool ownedBytes(AsnAny& out, BYTE type, const BYTE* bytes, UINT length)
{
    const AsnOctetString src{const_cast<BYTE*>(bytes), length, FALSE};
    AsnOctetString copy{};
    // Even an empty string gets a block, so that the record has bytes.
    copy.bytes = static_cast<BYTE*>(snmp_mem_alloc(length));
    if (copy.bytes == nullptr)
        return false;
    if (length != 0)
        std::memcpy(copy.bytes, src.bytes, length);
    copy.length = length;
    copy.owned = TRUE;
    out.type = type;
    out.value.string = copy;
    return true;
}

}  // namespace

bool fromValue(const tvr_SnmpVar* value, AsnAny& out)
{
    // A failed call thus leaves type 0. The earlier contents are overwritten, not freed, so pass a
    // record that owns nothing.
    out = AsnAny{};
    if (value == nullptr)
        return false;
    const BYTE type = value->getType();
    switch (type) {
    case SNMP_TYPE_INTEGER: {
        const auto* v = dynamic_cast<const tvr_SnmpInt32*>(value);
        if (v == nullptr)
            return false;
        out.type = ASN_INTEGER;
        out.value.number = v->getValue();
        return true;
    }
    case SNMP_TYPE_OCTET_STRING:
    case ASN_SEQUENCE: {
        const auto* v = dynamic_cast<const tvr_SnmpOctStr*>(value);
        return v != nullptr && ownedBytes(out, type, v->data(), v->getLength());
    }
    case SNMP_TYPE_OID: {
        const auto* v = dynamic_cast<const tvr_SnmpOID*>(value);
        if (v == nullptr || !toRecordOid(*v, out.value.object))
            return false;
        out.type = ASN_OBJECTIDENTIFIER;
        return true;
    }
    case SNMP_TYPE_IPADDRESS: {
        const auto* v = dynamic_cast<const tvr_SnmpIP*>(value);
        if (v == nullptr)
            return false;
        const ULONG word = v->getValue();
        BYTE bytes[4];
        std::memcpy(bytes, &word, 4);
        return ownedBytes(out, ASN_IPADDRESS, bytes, 4);
    }
    case SNMP_TYPE_COUNTER:
    case SNMP_TYPE_GAUGE:
    case SNMP_TYPE_TIMETICKS: {
        const auto* v = dynamic_cast<const tvr_SnmpInt32*>(value);
        if (v == nullptr)
            return false;
        out.type = type;
        out.value.unsigned32 = static_cast<ULONG>(v->getValue());
        return true;
    }
    default:
        return false;
    }
}

bool toRecordOid(const tvr_SnmpOID& oid, AsnObjectIdentifier& out)
{
    // The view borrows the ids of oid; the cast only fits the struct, and snmp_oid_copy gives out
    // its own array.
    const AsnObjectIdentifier view{static_cast<UINT>(oid.countSubIDs()), const_cast<UINT*>(oid.data())};
    return snmp_oid_copy(&out, &view) == 1;
}

tvr_SnmpOID fromRecordOid(const AsnObjectIdentifier& oid)
{
    tvr_SnmpOID out;
    // An OID without ids, or with more than an int can count, yields a default tvr_SnmpOID and no
    // error.
    if (oid.ids != nullptr && oid.count != 0 && oid.count <= INT_MAX)
        out.setValue(static_cast<int>(oid.count), oid.ids);
    return out;
}

void freeRecordBinding(SnmpVarBind& binding)
{
    snmp_oid_free(&binding.name);
    snmp_any_free(&binding.value);
}

}  // namespace tvr::extagent
