/*
 * Answers get, get-next and set bindings from a static chain of objects in ascending OID order.
 * extQuery walks the list and calls extQueryBinding, which finds an object with extFind and passes
 * the binding to that object's handler. The handlers store what the value reader yields, and a
 * column's get-next may hand over to the following object. New names and values are built before
 * the old ones are freed. The code keeps no state of its own.
 */
#include "ExtObjectTable.h"

#include "snmp_util.h"

#include <cstring>

namespace tvr::extagent {

namespace {

bool wellFormed(const AsnObjectIdentifier& oid) { return oid.count == 0 || oid.ids != nullptr; }

AsnObjectIdentifier record(const ExtObject& object) { return {object.oidCount, const_cast<UINT*>(object.oid)}; }

// The binding's name becomes `count` sub-identifiers of `ids`, followed by
// `extra` when `withExtra`.
bool setName(SnmpVarBind& binding, const UINT* ids, UINT count, bool withExtra = false, UINT extra = 0) {
    const UINT total = count + (withExtra ? 1 : 0);
    auto* fresh = static_cast<UINT*>(snmp_mem_alloc(std::size_t{total == 0 ? 1 : total} * sizeof(UINT)));
    if (fresh == nullptr) return false;
    if (count != 0) std::memcpy(fresh, ids, count * sizeof(UINT));
    if (withExtra) fresh[count] = extra;
    // Freed only after the copy, so a failed allocation leaves the binding as it was and ids may
    // even point into the old name.
    snmp_oid_free(&binding.name);
    binding.name = {total, fresh};
    return true;
}

// OID order of `name` against `ids` followed by `last`: <0, 0, >0.
int compareWithInstance(const AsnObjectIdentifier& name, const UINT* ids, UINT count, UINT last) {
    const UINT total = count + 1;
    const UINT n = name.count < total ? name.count : total;
    for (UINT i = 0; i < n; ++i) {
        const UINT other = i < count ? ids[i] : last;
        if (name.ids[i] != other) return name.ids[i] < other ? -1 : 1;
    }
    // The shared positions are equal, so length decides: against .2.1.1.1.1 the name .2.1.1.1
    // gives -1 and .2.1.1.1.1.5 gives 1.
    if (name.count == total) return 0;
    return name.count < total ? -1 : 1;
}

LONG fill(SnmpVarBind& binding, ExtValueReader read) {
    AsnAny value{};
    value.type = ASN_NULL;
    const LONG status = read(value);
    if (status != SNMP_ERRORSTATUS_NOERROR) {
        snmp_any_free(&value);
        return status;
    }
    // The old value goes only once the read has succeeded; a failed read leaves it in the binding.
    snmp_any_free(&binding.value);
    binding.value = value;
    return SNMP_ERRORSTATUS_NOERROR;
}

// The first name after the view: the view with its last sub-identifier
// plus 1.
bool setPastView(const ExtAgentTable& table, SnmpVarBind& binding) {
    if (table.viewCount == 0) return false;
    if (!setName(binding, table.view, table.viewCount)) return false;
    // Changes the binding's own copy, not the static view: a view ending in 25.1 gives a name
    // ending in 25.2.
    ++binding.name.ids[binding.name.count - 1];
    return true;
}

}  // namespace

const ExtObject* extFind(const ExtAgentTable& table, const AsnObjectIdentifier& name, BYTE requestType) {
    const bool getNext = requestType == SNMP_EXTENSION_GETNEXT;
    UINT seen = 0;
    // The object count bounds the walk too, so a chain that loops back still ends.
    for (const ExtObject* object = table.first; object != nullptr && seen < table.objectCount;
         object = object->next, ++seen) {
        const AsnObjectIdentifier oid = record(*object);
        const int c = snmp_oid_ncmp(&name, &oid, object->oidCount);
        // The chain ascends, so the first object beyond the name is what a get-next wants, and a
        // get can stop because later objects lie further on. For .2 both scalars are passed and
        // the first column is returned.
        if (c < 0) return getNext ? object : nullptr;
        if (c > 0) continue;
        if (name.count == object->oidCount) {
            if (getNext && object->kind == ExtObjectKind::Scalar) continue;
            // A get of a column's bare OID comes out here as well; extColumnHandler then answers
            // noSuchName.
            return object;
        }
        // Nothing lies below a scalar's instance: a get-next of .1.1.0.5 goes on to .1.2.0.
        if (object->kind != ExtObjectKind::Column) continue;
        // A get names row r directly below the column. A get-next of any
        // name inside the column (row 0, row 1 and deeper names such as
        // 1.5 included) starts at the column, whose step then decides
        // whether its instance still follows the name.
        if (name.count == object->oidCount + 1 || getNext) return object;
    }
    return nullptr;
}

LONG extQueryBinding(const ExtAgentTable& table, BYTE requestType, SnmpVarBind& binding) {
    if (!wellFormed(binding.name)) return SNMP_ERRORSTATUS_GENERR;
    const ExtObject* object = extFind(table, binding.name, requestType);
    if (object == nullptr) return SNMP_ERRORSTATUS_NOSUCHNAME;
    if (requestType == SNMP_EXTENSION_GETNEXT && object->kind == ExtObjectKind::Scalar) {
        // The scalar handler neither renames the binding nor fills it for a get-next, so the name
        // is set here and the request becomes a get.
        if (!setName(binding, object->oid, object->oidCount)) return SNMP_ERRORSTATUS_GENERR;
        requestType = SNMP_EXTENSION_GET;
    }
    if (object->handler == nullptr) return SNMP_ERRORSTATUS_NOSUCHNAME;
    return object->handler(requestType, *object, binding);
}

BOOL extQuery(const ExtAgentTable& table, BYTE requestType, SnmpVarBindList* bindings, LONG* errorStatus,
              LONG* errorIndex) {
    if (bindings == nullptr || errorStatus == nullptr || errorIndex == nullptr) return FALSE;
    if (bindings->count != 0 && bindings->list == nullptr) return FALSE;
    *errorStatus = SNMP_ERRORSTATUS_NOERROR;
    for (UINT i = 0; i < bindings->count; ++i) {
        SnmpVarBind& binding = bindings->list[i];
        LONG status = extQueryBinding(table, requestType, binding);
        // In a get-next, noSuchName from the search or from the last column's step means the end
        // of the view and becomes a success; a get keeps the error.
        if (requestType == SNMP_EXTENSION_GETNEXT && status == SNMP_ERRORSTATUS_NOSUCHNAME)
            status = setPastView(table, binding) ? SNMP_ERRORSTATUS_NOERROR : SNMP_ERRORSTATUS_GENERR;
        // Bindings before the failed one keep their answers. The index is written only on failure,
        // so otherwise it holds what the caller put there.
        if (status != SNMP_ERRORSTATUS_NOERROR) {
            *errorStatus = status;
            *errorIndex = static_cast<LONG>(i + 1);
            break;
        }
    }
    return TRUE;
}

LONG extScalarHandler(BYTE requestType, const ExtObject&, SnmpVarBind& binding, ExtValueReader read) {
    switch (requestType) {
        case SNMP_EXTENSION_GET:
            return fill(binding, read);
        // The refusal comes with the commit request; test, undo and cleanup take the default and
        // answer noError.
        case SNMP_EXTENSION_SET_COMMIT:
            return SNMP_ERRORSTATUS_READONLY;
        default:
            return SNMP_ERRORSTATUS_NOERROR;
    }
}

LONG extColumnHandler(BYTE requestType, const ExtObject& object, SnmpVarBind& binding, ExtValueReader read) {
    switch (requestType) {
        case SNMP_EXTENSION_GET:
            // Only the column followed by 1 names the row; the column's own
            // OID (which may itself end in 1) is no instance.
            if (binding.name.count != object.oidCount + 1 ||
                compareWithInstance(binding.name, object.oid, object.oidCount, 1) != 0)
                return SNMP_ERRORSTATUS_NOSUCHNAME;
            return fill(binding, read);
        case SNMP_EXTENSION_GETNEXT:
            return extColumnGetNext(object, binding, read);
        case SNMP_EXTENSION_SET_COMMIT:
            return SNMP_ERRORSTATUS_READONLY;
        default:
            return SNMP_ERRORSTATUS_NOERROR;
    }
}

LONG extColumnGetNext(const ExtObject& object, SnmpVarBind& binding, ExtValueReader read) {
    if (!wellFormed(binding.name)) return SNMP_ERRORSTATUS_GENERR;
    // The bare column or a name under row 0 sorts before the instance and gets it; the instance
    // itself and later names move on to the next object.
    if (compareWithInstance(binding.name, object.oid, object.oidCount, 1) < 0) {
        if (!setName(binding, object.oid, object.oidCount, true, 1)) return SNMP_ERRORSTATUS_GENERR;
        return fill(binding, read);
    }
    const ExtObject* next = object.next;
    if (next == nullptr) return SNMP_ERRORSTATUS_NOSUCHNAME;
    // A scalar's OID is already its instance, while a column's sorts before its row 1, so the next
    // handler answers with its own row and the hand-over ends there. From .2.1.1.1.1 the name
    // becomes .2.1.1.2 and then .2.1.1.2.1.
    if (!setName(binding, next->oid, next->oidCount)) return SNMP_ERRORSTATUS_GENERR;
    if (next->handler == nullptr) return SNMP_ERRORSTATUS_NOSUCHNAME;
    return next->handler(next->kind == ExtObjectKind::Column ? SNMP_EXTENSION_GETNEXT : SNMP_EXTENSION_GET, *next,
                         binding);
}

LONG extSetOctets(AsnAny& value, const void* bytes, std::size_t length) {
    // The length is stored as a UINT, so a larger one would be cut off.
    if (length > 0xFFFFFFFFu) return SNMP_ERRORSTATUS_GENERR;
    auto* copy = static_cast<BYTE*>(snmp_mem_alloc(length == 0 ? 1 : length));
    if (copy == nullptr) return SNMP_ERRORSTATUS_GENERR;
    if (length != 0) std::memcpy(copy, bytes, length);
    value.type = ASN_OCTETSTRING;
    value.value.string = {copy, static_cast<UINT>(length), TRUE};
    return SNMP_ERRORSTATUS_NOERROR;
}

LONG extSetInteger(AsnAny& value, LONG number) {
    value.type = ASN_INTEGER;
    value.value.number = number;
    return SNMP_ERRORSTATUS_NOERROR;
}

LONG extSetTimeTicks(AsnAny& value, ULONG ticks) {
    value.type = ASN_TIMETICKS;
    value.value.unsigned32 = ticks;
    return SNMP_ERRORSTATUS_NOERROR;
}

LONG extSetIpAddress(AsnAny& value, const BYTE (&address)[4]) {
    // Copied to the heap because the address may be a reader's local, while the value outlives the
    // call.
    auto* copy = static_cast<BYTE*>(snmp_mem_alloc(4));
    if (copy == nullptr) return SNMP_ERRORSTATUS_GENERR;
    std::memcpy(copy, address, 4);
    value.type = ASN_IPADDRESS;
    value.value.string = {copy, 4, TRUE};
    return SNMP_ERRORSTATUS_NOERROR;
}

}  // namespace tvr::extagent
