// An extension-agent library for the host's end-to-end tests, set up by the
// environment of the host process:
//   EXTTEST_VIEWS   views 1.3.6.1.4.1.32473.99.V for V = 1..N (default 1, at most 9)
//   EXTTEST_TRAPS   traps handed out per signal of the trap event (default 3)
//   EXTTEST_LOG     file that gets one line per query: request code, OID,
//                   transaction id and the serial of the context block
// Every view holds .1.0 INTEGER 42, .2.0 and .5.0 writable INTEGERs
// (start 1), .3.0 OCTET STRING "ext V", .4.0 IpAddress 10.1.2.3, .6.0
// Counter32 7 and .7.0 TimeTicks 100. A SET to 666 fails its test with
// wrongValue, one to 777 fails its commit with commitFailed. The trap event
// is the manual-reset "ExtAgentTestTrap"; every trap has the enterprise
// .99.1 and the bindings .99.1.1.0 and .99.1.4.0 (and a Counter64, which the
// host drops).
//
// Built a second time with EXTTEST_NO_TRAP: views under .32473.98, no trap
// routine, a trap event
// "ExtAgentTestNoTrap" that is set from the start, and SnmpExtensionInit
// FALSE when EXTTEST_NOTRAP_FAIL is 1.
#include "snmp_util.h"

#include "tvr/platform/snmp_extension.h"
#include "tvr/platform/sync.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

#ifdef EXTTEST_NO_TRAP
constexpr UINT kBaseLast = 98;
#else
constexpr UINT kBaseLast = 99;
#endif
constexpr UINT kBase[] = {1, 3, 6, 1, 4, 1, 32473, kBaseLast};
constexpr UINT kBaseLength = 8;
constexpr UINT kObjects = 7;

// Guards the globals below; each exported entry takes it, directly or through query, and the
// helpers expect it to be held.
std::mutex g_lock;
UINT g_views = 1;
// The view the next SnmpExtensionInitEx call hands out; view 1 goes out through SnmpExtensionInit.
UINT g_nextView = 2;
#ifndef EXTTEST_NO_TRAP
UINT g_trapsPerSignal = 3;
UINT g_trapsSent = 0;
#endif
HANDLE g_trapEvent = nullptr;
std::FILE* g_log = nullptr;
// Counts the context blocks handed out. The number is stored in the block itself, so the log shows
// which calls shared one.
UINT g_contextSerial = 0;
// Writable objects: (view, object) -> value, and the values a commit replaced.
std::map<std::pair<UINT, UINT>, LONG> g_values;
// An entry lives from a commit until the undo or cleanup of the same object.
std::map<std::pair<UINT, UINT>, LONG> g_undo;
// Storage behind the view OIDs given to the host, indexed by view number. Row 0 stays unused, and
// ten rows are enough because EXTTEST_VIEWS is capped at 9.
UINT g_viewIds[10][kBaseLength + 1];

// The fallback applies only to a missing or empty variable. Text without leading digits reads as
// 0, and larger numbers are cut to max: "12" with max 9 gives 9.
UINT envNumber(const char* name, UINT fallback, UINT max)
{
    const char* v = std::getenv(name);
    if (v == nullptr || *v == 0)
        return fallback;
    const unsigned long n = std::strtoul(v, nullptr, 10);
    return n > max ? max : static_cast<UINT>(n);
}

// The returned OID points into g_viewIds and owns nothing, so it stays valid after the call and
// must not be freed. v must be at most 9.
AsnObjectIdentifier viewOid(UINT v)
{
    std::memcpy(g_viewIds[v], kBase, sizeof kBase);
    g_viewIds[v][kBaseLength] = v;
    return {kBaseLength + 1, g_viewIds[v]};
}

// Replaces name with base.view[.object][.0]. Object 0 leaves the object out: view 2, object 0
// without instance gives base.2, while view 1, object 3 with instance gives base.1.3.0.
void setName(AsnObjectIdentifier& name, UINT view, UINT object, bool instance)
{
    // The old ids are released first, so name must hold a valid OID or be zeroed.
    snmp_oid_free(&name);
    std::vector<UINT> ids(kBase, kBase + kBaseLength);
    ids.push_back(view);
    if (object != 0)
        ids.push_back(object);
    if (instance)
        ids.push_back(0);
    const AsnObjectIdentifier src{static_cast<UINT>(ids.size()), ids.data()};
    snmp_oid_copy(&name, &src);
}

// Signed values pass through the unsigned member too; 42 or -5 keeps its bits and is read back
// through number.
void setNumber(AsnAny& value, BYTE type, ULONG number)
{
    snmp_any_free(&value);
    value.type = type;
    value.value.unsigned32 = number;
}

void setBytes(AsnAny& value, BYTE type, const void* bytes, UINT length)
{
    snmp_any_free(&value);
    // Marked as not owned because it only borrows the caller's bytes. snmp_octets_copy duplicates
    // them, which lets valueOf pass the text of a local string.
    const AsnOctetString src{static_cast<BYTE*>(const_cast<void*>(bytes)), length, FALSE};
    snmp_octets_copy(&value.value.string, &src);
    value.type = type;
}

bool writable(UINT object) { return object == 2 || object == 5; }

// Fills the value of object `object` of view `view`.
void valueOf(UINT view, UINT object, AsnAny& value)
{
    static const BYTE ip[] = {10, 1, 2, 3};
    switch (object) {
    case 1: setNumber(value, ASN_INTEGER, 42); break;
    case 3: {
        // One digit is enough because view numbers stop at 9; view 3 gives "ext 3".
        const std::string text = "ext " + std::string(1, static_cast<char>('0' + view));
        setBytes(value, ASN_OCTETSTRING, text.data(), static_cast<UINT>(text.size()));
        break;
    }
    case 4: setBytes(value, ASN_IPADDRESS, ip, 4); break;
    case 6: setNumber(value, ASN_COUNTER32, 7); break;
    case 7: setNumber(value, ASN_TIMETICKS, 100); break;
    default: {
        // Reached by the writable objects 2 and 5. An object that has had no commit is not in the
        // map and reads as its start value 1.
        const auto it = g_values.find({view, object});
        setNumber(value, ASN_INTEGER, static_cast<ULONG>(it == g_values.end() ? 1 : it->second));
        break;
    }
    }
}

// (view, object) of an instance name base.V.O.0, or {0, 0}.
std::pair<UINT, UINT> objectOf(const AsnObjectIdentifier& name)
{
    // Only a full instance name qualifies: eight base sub-ids plus view, object and 0, eleven in
    // all. The length check also makes the three reads below stay within ids.
    if (name.ids == nullptr || name.count != kBaseLength + 3)
        return {0, 0};
    const AsnObjectIdentifier base{kBaseLength, const_cast<UINT*>(kBase)};
    if (snmp_oid_ncmp(&name, &base, kBaseLength) != 0)
        return {0, 0};
    const UINT v = name.ids[kBaseLength], o = name.ids[kBaseLength + 1];
    if (v < 1 || v > g_views || o < 1 || o > kObjects || name.ids[kBaseLength + 2] != 0)
        return {0, 0};
    return {v, o};
}

// The first object after `name` in this library's order: base.V.O.0.
std::pair<UINT, UINT> nextAfter(const AsnObjectIdentifier& name)
{
    // Candidates are built in ascending order, so the first one greater than name is the
    // successor. After base.1.2.0 comes base.1.3.0, and after base.1.7.0 comes base.2.1.0 if there
    // is a second view. {0, 0} means the end was passed.
    for (UINT v = 1; v <= g_views; ++v) {
        for (UINT o = 1; o <= kObjects; ++o) {
            const UINT ids[] = {1, 3, 6, 1, 4, 1, 32473, kBaseLast, v, o, 0};
            const AsnObjectIdentifier candidate{kBaseLength + 3, const_cast<UINT*>(ids)};
            // The longer count is used so that whole names are compared and not just a common
            // prefix.
            const UINT n = std::max(candidate.count, name.count);
            if (snmp_oid_ncmp(&name, &candidate, n) < 0)
                return {v, o};
        }
    }
    return {0, 0};
}

// Writes one line for one binding, so a query with three bindings gives three lines. A GET without
// a context block looks like "A0 1.3.6.1.4.1.32473.99.1.1.0 7 0".
void log(UINT request, const AsnObjectIdentifier& name, UINT transaction, const AsnOctetString* context)
{
    if (g_log == nullptr)
        return;
    std::string oid;
    for (UINT i = 0; name.ids != nullptr && i < name.count; ++i) {
        // A dot, ten digits and the terminator take 12 bytes, so the largest sub-id fits.
        char part[16];
        std::snprintf(part, sizeof part, i ? ".%u" : "%u", name.ids[i]);
        oid += part;
    }
    UINT serial = 0;
    // Only a block of exactly this size is read as a serial; a missing or empty one is logged as
    // 0.
    if (context != nullptr && context->bytes != nullptr && context->length == sizeof serial)
        std::memcpy(&serial, context->bytes, sizeof serial);
    std::fprintf(g_log, "%02X %s %u %u\n", request, oid.c_str(), transaction, serial);
    // Flushed per line, so a test can read the file while the host is still running.
    std::fflush(g_log);
}

// Serves both query entries. TRUE means that the request was handled, possibly with an error in
// errorStatus; FALSE is left for a missing list and an unknown request code. Bindings are worked
// through in order and the first failure ends the call, so later bindings stay untouched.
BOOL query(UINT request, UINT transaction, SnmpVarBindList* bindings, AsnOctetString* context, LONG* errorStatus,
           LONG* errorIndex)
{
    std::lock_guard lock(g_lock);
    *errorStatus = 0;
    *errorIndex = 0;
    if (bindings == nullptr || bindings->list == nullptr)
        return FALSE;
    // Only the first test of a transaction finds the block empty. The later phases get the same
    // bytes back, so their log lines carry the same serial.
    if (request == SNMP_EXTENSION_SET_TEST && context != nullptr && context->bytes == nullptr) {
        const UINT serial = ++g_contextSerial;
        context->bytes = static_cast<BYTE*>(snmp_mem_alloc(sizeof serial));
        std::memcpy(context->bytes, &serial, sizeof serial);
        context->length = sizeof serial;
        context->owned = TRUE;
    }
    for (UINT i = 0; i < bindings->count; ++i) {
        SnmpVarBind& b = bindings->list[i];
        log(request, b.name, transaction, context);
        // errorIndex counts from 1, so a failure of the first binding gives 1.
        auto fail = [&](LONG status) {
            *errorStatus = status;
            *errorIndex = static_cast<LONG>(i + 1);
            return TRUE;
        };
        if (request == SNMP_EXTENSION_GETNEXT) {
            const auto [v, o] = nextAfter(b.name);
            if (v == 0) {
                // Past the last object the name moves to the first view number not served, base.2
                // when there is one view. That lies outside every view of this library, which
                // tells the host that the walk is over.
                setName(b.name, g_views + 1, 0, false);
                setNumber(b.value, ASN_NULL, 0);
                continue;
            }
            setName(b.name, v, o, true);
            valueOf(v, o, b.value);
            continue;
        }
        const auto [v, o] = objectOf(b.name);
        switch (request) {
        case SNMP_EXTENSION_GET:
            if (v == 0) {
                setNumber(b.value, SNMP_EXCEPTION_NOSUCHINSTANCE, 0);
                continue;
            }
            valueOf(v, o, b.value);
            continue;
        case SNMP_EXTENSION_SET_TEST:
            if (v == 0)
                return fail(SNMP_ERRORSTATUS_NOCREATION);
            if (!writable(o))
                return fail(SNMP_ERRORSTATUS_NOTWRITABLE);
            if (b.value.type != ASN_INTEGER)
                return fail(SNMP_ERRORSTATUS_WRONGTYPE);
            if (b.value.value.number == 666)
                return fail(SNMP_ERRORSTATUS_WRONGVALUE);
            continue;
        case SNMP_EXTENSION_SET_COMMIT:
            // The conditions of the test are checked again, since a commit may come without one.
            // 777 is let through by the test and fails only here, which gives the host something
            // to undo.
            if (v == 0 || !writable(o) || b.value.type != ASN_INTEGER || b.value.value.number == 777)
                return fail(SNMP_ERRORSTATUS_COMMITFAILED);
            {
                // The old value must be saved before the new one is written. valueOf supplies 1
                // for an object not set before, so an undo then stores 1.
                AsnAny old{};
                valueOf(v, o, old);
                g_undo[{v, o}] = old.value.number;
                g_values[{v, o}] = b.value.value.number;
            }
            continue;
        case SNMP_EXTENSION_SET_UNDO:
            // An object whose commit did not happen has no entry, so its undo changes nothing and
            // still succeeds.
            if (const auto it = g_undo.find({v, o}); it != g_undo.end()) {
                g_values[{v, o}] = it->second;
                g_undo.erase(it);
            }
            continue;
        case SNMP_EXTENSION_SET_CLEANUP:
            // Once cleaned up, the commit is final: a later undo finds no entry.
            g_undo.erase({v, o});
            continue;
        default:
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

// Hands out view 1 and the trap event, and must run before SnmpExtensionInitEx, because it sets
// the number of views and restarts their numbering.
TVR_EXPORT BOOL SnmpExtensionInit(DWORD, HANDLE* trapEvent, AsnObjectIdentifier* view)
{
    std::lock_guard lock(g_lock);
#ifdef EXTTEST_NO_TRAP
    if (envNumber("EXTTEST_NOTRAP_FAIL", 0, 1) == 1)
        return FALSE;
    g_views = 1;
    // Manual reset and signalled from the start, so a host that waits on it finds it ready at
    // once.
    g_trapEvent = CreateEventW(nullptr, TRUE, TRUE, u"ExtAgentTestNoTrap");
#else
    g_views = envNumber("EXTTEST_VIEWS", 1, 9);
    g_trapsPerSignal = envNumber("EXTTEST_TRAPS", 3, 1000);
    g_trapEvent = CreateEventW(nullptr, TRUE, FALSE, u"ExtAgentTestTrap");
    // The null check keeps a log that is already open when the library is initialised again
    // without a close.
    if (const char* path = std::getenv("EXTTEST_LOG"); path != nullptr && g_log == nullptr)
        g_log = std::fopen(path, "a");
#endif
    *trapEvent = g_trapEvent;
    *view = viewOid(1);
    g_nextView = 2;
    return TRUE;
}

// Called repeatedly until it answers FALSE. With EXTTEST_VIEWS=3 it gives views 2 and 3 and then
// FALSE; with one view it answers FALSE at once.
TVR_EXPORT BOOL SnmpExtensionInitEx(AsnObjectIdentifier* view)
{
    std::lock_guard lock(g_lock);
    if (g_nextView > g_views)
        return FALSE;
    *view = viewOid(g_nextView++);
    return TRUE;
}

TVR_EXPORT BOOL SnmpExtensionQueryEx(UINT request, UINT transaction, SnmpVarBindList* bindings, AsnOctetString* context,
                                     LONG* errorStatus, LONG* errorIndex)
{
    return query(request, transaction, bindings, context, errorStatus, errorIndex);
}

// Has no transaction id or context block to pass on, so its log lines show 0 for both.
TVR_EXPORT BOOL SnmpExtensionQuery(BYTE request, SnmpVarBindList* bindings, LONG* errorStatus, LONG* errorIndex)
{
    return query(request, 0, bindings, nullptr, errorStatus, errorIndex);
}

#ifndef EXTTEST_NO_TRAP
// Gives one trap per call and is meant to be called until FALSE. With three traps per signal,
// calls one to three return TRUE with specific traps 1, 2 and 3; the fourth resets the event and
// the counter and returns FALSE.
TVR_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, LONG* genericTrap, LONG* specificTrap, DWORD*,
                                  SnmpVarBindList* bindings)
{
    std::lock_guard lock(g_lock);
    // A timeout of 0 only polls. The event is manual-reset, so this check does not consume the
    // signal and the next call still sees it.
    if (g_trapEvent == nullptr || WaitForSingleObject(g_trapEvent, 0) != WAIT_OBJECT_0)
        return FALSE;
    if (g_trapsSent == g_trapsPerSignal) {
        g_trapsSent = 0;
        ResetEvent(g_trapEvent);
        return FALSE;
    }
    ++g_trapsSent;
    // Static because the caller gets a pointer to these ids and reads them after the return. They
    // are not heap memory and must not be freed.
    static UINT enterpriseIds[] = {1, 3, 6, 1, 4, 1, 32473, 99, 1};
    *enterprise = {9, enterpriseIds};
    *genericTrap = SNMP_GENERICTRAP_ENTERSPECIFIC;
    *specificTrap = static_cast<LONG>(g_trapsSent);
    bindings->count = 3;
    bindings->list = static_cast<SnmpVarBind*>(snmp_mem_alloc(3 * sizeof(SnmpVarBind)));
    setName(bindings->list[0].name, 1, 1, true);
    valueOf(1, 1, bindings->list[0].value);
    setName(bindings->list[1].name, 1, 4, true);
    valueOf(1, 4, bindings->list[1].value);
    setName(bindings->list[2].name, 1, 6, true);
    bindings->list[2].value.type = ASN_COUNTER64;
    bindings->list[2].value.value.counter64 = 1;
    return TRUE;
}
#endif

// The handles are set to null after closing, so a second close does nothing and a new
// SnmpExtensionInit can open the log again.
TVR_EXPORT void SnmpExtensionClose()
{
    std::lock_guard lock(g_lock);
    if (g_log != nullptr)
        std::fclose(g_log);
    g_log = nullptr;
    if (g_trapEvent != nullptr)
        CloseHandle(g_trapEvent);
    g_trapEvent = nullptr;
}
