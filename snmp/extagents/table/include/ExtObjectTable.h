// The object table and query dispatch of the system's extension-agent
// libraries (LampAgent, DeviceInfoAgent): a static table of the objects
// under the library's view in ascending OID order, chained through `next`,
// a search for the object of a get or get-next, and the scalar and column
// handlers that fill a binding's value. Each library supplies its view, its
// table and one value reader per object; this code is compiled into each.
//
// Statuses are SNMPv1 error statuses: 0 noError, 2 noSuchName, 4 readOnly,
// 5 genErr. Names handed back and values filled are allocated with the
// SNMP utility routines, so that the host can free them.
#pragma once

#include "tvr/platform/snmp_extension.h"

#include <cstddef>

namespace tvr::extagent {

// Scalar: the OID already ends in the instance 0. Column: a column of a
// table with the single row 1.
enum class ExtObjectKind : UINT { Scalar = 0, Column = 1 };

struct ExtObject;

// handler(request type, object, binding) -> SNMPv1 error status.
using ExtObjectHandler = LONG (*)(BYTE requestType, const ExtObject& object, SnmpVarBind& binding);

struct ExtObject {
    UINT oidCount;
    const UINT* oid;
    ExtObjectKind kind;
    UINT valueType;  // ASN type of the value (informational)
    UINT reserved;   // 0
    ExtObjectHandler handler;
    const ExtObject* next;  // the following object, null for the last
};

struct ExtAgentTable {
    UINT viewCount;
    const UINT* view;
    const ExtObject* first;
    UINT objectCount;
};

// Fills `value` (which starts as NULL): 0, or genErr with nothing left
// allocated in it.
using ExtValueReader = LONG (*)(AsnAny& value);

// The object that answers `name` for the request type, or null.
const ExtObject* extFind(const ExtAgentTable& table, const AsnObjectIdentifier& name, BYTE requestType);

// One binding: find, a get-next on a scalar handled as a get of the
// scalar, the object's handler. A status; noSuchName when nothing answers.
LONG extQueryBinding(const ExtAgentTable& table, BYTE requestType, SnmpVarBind& binding);

// The libraries' SnmpExtensionQuery: every binding in order. A get-next
// that finds nothing more answers noError with the name just past the view
// (the view with its last sub-identifier plus 1). Any other failure stores
// the status and the 1-based position of the binding and stops. FALSE only
// for missing arguments.
BOOL extQuery(const ExtAgentTable& table, BYTE requestType, SnmpVarBindList* bindings, LONG* errorStatus,
              LONG* errorIndex);

// Scalar: get fills the value, set answers readOnly, other requests noError
// without change.
LONG extScalarHandler(BYTE requestType, const ExtObject& object, SnmpVarBind& binding, ExtValueReader read);
// Column: get needs the name to be the column followed by 1; get-next is
// the column get-next step; set answers readOnly; others noError.
LONG extColumnHandler(BYTE requestType, const ExtObject& object, SnmpVarBind& binding, ExtValueReader read);
// The column get-next step: the column's instance when it lies after the
// name, else the first instance of the following object.
LONG extColumnGetNext(const ExtObject& object, SnmpVarBind& binding, ExtValueReader read);

template <ExtValueReader Read>
LONG extScalar(BYTE requestType, const ExtObject& object, SnmpVarBind& binding) {
    return extScalarHandler(requestType, object, binding, Read);
}
template <ExtValueReader Read>
LONG extColumn(BYTE requestType, const ExtObject& object, SnmpVarBind& binding) {
    return extColumnHandler(requestType, object, binding, Read);
}

// Value makers for readers: owned copies from snmp_mem_alloc. 0 or genErr.
LONG extSetOctets(AsnAny& value, const void* bytes, std::size_t length);
LONG extSetInteger(AsnAny& value, LONG number);
LONG extSetTimeTicks(AsnAny& value, ULONG ticks);
// The four bytes in network order (10.1.2.3 is 10, 1, 2, 3).
LONG extSetIpAddress(AsnAny& value, const BYTE (&address)[4]);

}  // namespace tvr::extagent
