// A trivial extension-agent library for run-agent-bench --agentx: the view
// 1.3.6.1.4.1.32473.97 with the one scalar .1.0, INTEGER 42, read-only.
#include "snmp_util.h"

#include "tvr/platform/snmp_extension.h"

namespace {

// Serves one constant integer to an SNMP master: init hands over the view, and each query then
// walks the bindings and rewrites them in place. The id arrays have static storage because the
// returned view points into them after init returns.
UINT g_view[] = {1, 3, 6, 1, 4, 1, 32473, 97};
UINT g_scalar[] = {1, 3, 6, 1, 4, 1, 32473, 97, 1, 0};
UINT g_past[] = {1, 3, 6, 1, 4, 1, 32473, 98};  // the first name after the view

}  // namespace

TVR_EXPORT BOOL SnmpExtensionInit(DWORD, HANDLE*, AsnObjectIdentifier* view)
{
    *view = {8, g_view};
    return TRUE;
}

TVR_EXPORT BOOL SnmpExtensionQueryEx(UINT request, UINT, SnmpVarBindList* bindings, AsnOctetString*,
                                     LONG* errorStatus, LONG* errorIndex)
{
    *errorStatus = 0;
    *errorIndex = 0;
    const AsnObjectIdentifier scalar{10, g_scalar};
    for (UINT i = 0; i < bindings->count; ++i) {
        SnmpVarBind& b = bindings->list[i];
        // The limit exceeds both lengths, so a longer name that merely begins with the scalar, say
        // 11 ids with limit 21, does not compare equal.
        const int order = snmp_oid_ncmp(&b.name, &scalar, 10 + b.name.count);
        if (request == SNMP_EXTENSION_GETNEXT && order < 0) {
            snmp_oid_free(&b.name);
            snmp_oid_copy(&b.name, &scalar);
        } else if (request == SNMP_EXTENSION_GETNEXT) {
            // At or after the scalar nothing is left here, so the name moves out of the view, from
            // 97 to 98.
            snmp_oid_free(&b.name);
            const AsnObjectIdentifier past{8, g_past};
            snmp_oid_copy(&b.name, &past);
            continue;
        } else if (request != SNMP_EXTENSION_GET) {
            *errorStatus = SNMP_ERRORSTATUS_NOTWRITABLE;
            *errorIndex = static_cast<LONG>(i + 1);
            return TRUE;
        } else if (order != 0) {
            b.value.type = SNMP_EXCEPTION_NOSUCHINSTANCE;
            continue;
        }
        snmp_any_free(&b.value);
        b.value.type = ASN_INTEGER;
        b.value.value.number = 42;
    }
    return TRUE;
}
