// A scripted extension library in the test process: the entry points of an
// ExtAgent lead to a behaviour the test sets, and every call is logged with
// what the library was handed.
#pragma once

#include "ExtAgent.h"
#include "snmp_util.h"

#include <functional>
#include <string>
#include <vector>

namespace tvr::extagent::test {

struct LoggedCall {
    UINT request;
    UINT transactionId;
    std::vector<UINT> name;
    BYTE valueType;
    AsnOctetString* context;  // null for SnmpExtensionQuery
};

// What the library does with the one binding it is handed; returns the BOOL.
using Behaviour = std::function<BOOL(UINT request, SnmpVarBind& binding, AsnOctetString* context, LONG& errorStatus)>;

struct FakeLibrary {
    Behaviour behaviour;
    std::vector<LoggedCall> calls;
    // After the behaviour: hand back no list at all (the binding it was
    // given is freed here, as a library that swaps lists would have to).
    bool dropList = false;

    ExtAgent agent(bool withEx = true, bool withQuery = true) const;
};

// The library the entry points reach (one at a time per process).
FakeLibrary*& currentFake();

// Replaces the binding's value with an owned copy of `value`.
inline void answerWith(SnmpVarBind& binding, const AsnAny& value)
{
    snmp_any_free(&binding.value);
    snmp_any_copy(&binding.value, &value);
}

inline std::vector<UINT> idsOf(const AsnObjectIdentifier& oid)
{
    return oid.ids == nullptr ? std::vector<UINT>{} : std::vector<UINT>(oid.ids, oid.ids + oid.count);
}

}  // namespace tvr::extagent::test
