/*
 * Gives a test plain function pointers that lead back to a scripted C++ object. Both entry points
 * zero the error index and pass on to one handler, which finds the object through currentFake(),
 * logs the call, runs the behaviour and may then drop the list. A test has to set currentFake()
 * before an entry point is called, because the handler reads through that pointer.
 */
#include "fake_library.h"

namespace tvr::extagent::test {

namespace {

BOOL handle(UINT request, UINT transactionId, SnmpVarBindList* bindings, AsnOctetString* context, LONG* errorStatus)
{
    FakeLibrary* fake = currentFake();
    SnmpVarBind& b = bindings->list[0];
    // Logged before the behaviour runs, so name and type are those the host handed over, not the
    // answer later written into the same binding.
    fake->calls.push_back({request, transactionId, idsOf(b.name), b.value.type, context});
    *errorStatus = 0;
    // With no behaviour set the call succeeds and leaves the binding as it came.
    const BOOL result = fake->behaviour ? fake->behaviour(request, b, context, *errorStatus) : TRUE;
    if (fake->dropList) {
        snmp_oid_free(&b.name);
        snmp_any_free(&b.value);
        snmp_mem_free(bindings->list);
        bindings->list = nullptr;
        bindings->count = 0;
    }
    return result;
}

BOOL fakeQueryEx(UINT request, UINT transactionId, SnmpVarBindList* bindings, AsnOctetString* context,
                 LONG* errorStatus, LONG* errorIndex)
{
    *errorIndex = 0;
    return handle(request, transactionId, bindings, context, errorStatus);
}

BOOL fakeQuery(BYTE request, SnmpVarBindList* bindings, LONG* errorStatus, LONG* errorIndex)
{
    *errorIndex = 0;
    return handle(request, 0, bindings, nullptr, errorStatus);
}

}  // namespace

FakeLibrary*& currentFake()
{
    static FakeLibrary* fake = nullptr;
    return fake;
}

ExtAgent FakeLibrary::agent(bool withEx, bool withQuery) const
{
    ExtAgent a;
    if (withEx)
        a.queryEx = fakeQueryEx;
    if (withQuery)
        a.query = fakeQuery;
    return a;
}

}  // namespace tvr::extagent::test
