// libFuzzer target over the extension view handler and its value
// translation. The input scripts both sides:
//   byte 0 even: one record (type and contents from the input) is taken
//                into a binding and, when that works, back into a record,
//                which must hold the same value;
//   byte 0 odd:  a sequence of operations on an ExtViewAccess whose
//                library answers from the input (BOOL, error status, a
//                value of any type, a name of any length, context bytes,
//                a thrown exception); every status must be one the
//                handler may give, every block and value is freed by the
//                end (LeakSanitizer) and the transaction map empties.
#include "ExtValueTranslation.h"
#include "ExtViewAccess.h"
#include "snmp_util.h"

#include "tvr_SnmpInt32.h"
#include "tvr_SnmpMsg.h"
#include "tvr_SnmpValues.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using namespace tvr::extagent;

// Turns one input into either a round trip of a value or a short session with a view handler, and
// aborts when a result breaks a rule. In a session dispatch plays the request thread and answer
// plays the library. Both draw from one provider, answer through g_in, so the order of reads
// decides what each later byte means. Records are allocated and freed with the SNMP utility
// routines, because handler and translation work on the same memory.
const UINT kView[] = {1, 3, 6, 1, 4, 1, 32473, 99, 1};
// Supported and unsupported types stand side by side; record picks from here about half the time
// and otherwise takes any byte, so known types come up often without shutting out the rest.
constexpr BYTE kTypes[] = {ASN_INTEGER, ASN_BITS, ASN_OCTETSTRING, ASN_NULL, ASN_OBJECTIDENTIFIER, ASN_SEQUENCE,
                           ASN_IPADDRESS, ASN_COUNTER32, ASN_GAUGE32, ASN_TIMETICKS, ASN_OPAQUE, ASN_COUNTER64,
                           ASN_UNSIGNED32, SNMP_EXCEPTION_NOSUCHOBJECT, SNMP_EXCEPTION_NOSUCHINSTANCE,
                           SNMP_EXCEPTION_ENDOFMIBVIEW, 0x00, 0x45, 0xFF};

// The library entry points have no parameter for user data, so the provider reaches answer through
// this pointer. It is set only while one input runs.
FuzzedDataProvider* g_in = nullptr;

std::vector<UINT> ids(FuzzedDataProvider& in, std::size_t max)
{
    std::vector<UINT> out(in.ConsumeIntegralInRange<std::size_t>(0, max));
    // Small ids make names that are close to each other likely, while the full range reaches
    // values up to 4294967295.
    for (auto& id : out)
        id = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 9) : in.ConsumeIntegral<UINT>();
    return out;
}

// A record whose memory the caller frees with snmp_any_free.
AsnAny record(FuzzedDataProvider& in)
{
    AsnAny a{};
    a.type = in.ConsumeBool() ? in.PickValueInArray(kTypes) : in.ConsumeIntegral<BYTE>();
    switch (a.type) {
    case ASN_BITS:
    case ASN_OCTETSTRING:
    case ASN_SEQUENCE:
    case ASN_IPADDRESS:
    case ASN_OPAQUE: {
        const std::vector<BYTE> bytes = in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
        // The record borrows the vector's bytes, hence FALSE for ownership; snmp_octets_copy then
        // makes the copy that the caller frees.
        const AsnOctetString src{const_cast<BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()), FALSE};
        // An empty string comes in two forms: passed through the copy routine, or left as a null
        // pointer with length 0.
        if (!bytes.empty() || in.ConsumeBool())
            snmp_octets_copy(&a.value.string, &src);
        break;
    }
    case ASN_OBJECTIDENTIFIER: {
        // Up to 200 ids goes past the 128 that SNMP allows in an OID, so overlong names are tried
        // too.
        std::vector<UINT> v = ids(in, 200);
        const AsnObjectIdentifier src{static_cast<UINT>(v.size()), v.data()};
        snmp_oid_copy(&a.value.object, &src);
        break;
    }
    default:
        // Fills eight bytes of the union whatever the type, so a 32-bit type takes part of them
        // and a type without contents carries stray bytes.
        a.value.counter64 = in.ConsumeIntegral<std::uint64_t>();
        break;
    }
    return a;
}

// Called only after toBinding has accepted the record, so unsupported types and addresses under
// four bytes do not get here.
bool sameValue(const AsnAny& in, const AsnAny& out)
{
    switch (in.type) {
    case ASN_INTEGER:
    case ASN_UNSIGNED32:
        // Unsigned32 comes back as INTEGER, so the bits are compared and not the sign: 4294967295
        // matches -1.
        return out.type == ASN_INTEGER && out.value.unsigned32 == in.value.unsigned32;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
        return out.type == in.type && out.value.unsigned32 == in.value.unsigned32;
    case ASN_IPADDRESS:
        // Only the first four bytes survive the trip: a six-byte address must return with length
        // 4.
        return out.type == ASN_IPADDRESS && out.value.string.length == 4 &&
               std::memcmp(out.value.string.bytes, in.value.string.bytes, 4) == 0;
    case ASN_OBJECTIDENTIFIER: {
        // A null array counts as empty, whatever the count says.
        const UINT n = in.value.object.ids == nullptr ? 0 : in.value.object.count;
        return out.type == ASN_OBJECTIDENTIFIER && out.value.object.count == n &&
               (n == 0 || std::memcmp(out.value.object.ids, in.value.object.ids, n * sizeof(UINT)) == 0);
    }
    default: {
        const UINT n = in.value.string.bytes == nullptr ? 0 : in.value.string.length;
        // BIT STRING, SEQUENCE and Opaque all come back as OCTET STRING; only the bytes have to
        // match.
        return out.type == ASN_OCTETSTRING && out.value.string.length == n &&
               (n == 0 || std::memcmp(out.value.string.bytes, in.value.string.bytes, n) == 0);
    }
    }
}

void translation(FuzzedDataProvider& in)
{
    AsnAny a = record(in);
    tvr_SnmpVarBind vb;
    vb.bindNull();
    // A refused record is a valid outcome. Once it is accepted, failing to translate it back is an
    // error just as a changed value is.
    if (toBinding(a, vb)) {
        AsnAny back{};
        if (!fromValue(vb.getVar(), back) || !sameValue(a, back))
            std::abort();
        snmp_any_free(&back);
    }
    snmp_any_free(&a);
}

// The library: answers from the input.
BOOL answer(UINT, UINT, SnmpVarBindList* bindings, AsnOctetString* context, LONG* errorStatus, LONG* errorIndex)
{
    FuzzedDataProvider& in = *g_in;
    *errorIndex = 0;
    *errorStatus = in.ConsumeBool() ? 0 : in.ConsumeIntegral<LONG>();
    SnmpVarBind& b = bindings->list[0];
    // The bits choose what the library changes: 1 the value, 2 the name, 4 the context. So 5
    // replaces value and context, while 7 throws instead of replacing all three.
    const int what = in.ConsumeIntegralInRange<int>(0, 7);
    if (what == 7)
        throw std::runtime_error("library fault");
    if (what & 1) {
        // The old value is freed before it is overwritten, as its memory would otherwise leak;
        // name and context below follow the same rule.
        snmp_any_free(&b.value);
        b.value = record(in);
    }
    if (what & 2) {
        // About half the names begin with the view, which gives get-next answers inside it; the
        // others begin with up to 20 arbitrary ids. The tail can bring a name to 220 ids.
        std::vector<UINT> name = in.ConsumeBool() ? std::vector<UINT>(std::begin(kView), std::end(kView)) : ids(in, 20);
        std::vector<UINT> tail = ids(in, 200);
        name.insert(name.end(), tail.begin(), tail.end());
        snmp_oid_free(&b.name);
        const AsnObjectIdentifier src{static_cast<UINT>(name.size()), name.data()};
        snmp_oid_copy(&b.name, &src);
    }
    if ((what & 4) && context != nullptr) {
        snmp_octets_free(context);
        const std::vector<BYTE> bytes = in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<std::size_t>(0, 16));
        const AsnOctetString src{const_cast<BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()), FALSE};
        snmp_octets_copy(context, &src);
    }
    // Also returns values that are neither TRUE nor FALSE.
    return in.ConsumeBool() ? TRUE : in.ConsumeIntegral<BOOL>();
}

BOOL answerQuery(BYTE request, SnmpVarBindList* bindings, LONG* errorStatus, LONG* errorIndex)
{
    return answer(request, 0, bindings, nullptr, errorStatus, errorIndex);
}

bool allowed(tvr_SnmpStatus status) { return (status >= 0 && status <= 18) || (status >= 128 && status <= 130); }

std::unique_ptr<tvr_SnmpVar> value(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return std::make_unique<tvr_SnmpInt32>(in.ConsumeIntegral<LONG>());
    case 1: {
        const auto bytes = in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<std::size_t>(0, 32));
        return std::make_unique<tvr_SnmpOctStr>(bytes.data(), static_cast<int>(bytes.size()));
    }
    case 2: return std::make_unique<tvr_SnmpIP>(in.ConsumeIntegral<ULONG>());
    case 3: return std::make_unique<tvr_SnmpCounter>(in.ConsumeIntegral<ULONG>());
    case 4: {
        auto o = std::make_unique<tvr_SnmpOID>();
        std::vector<UINT> v = ids(in, 40);
        o->setValue(static_cast<int>(v.size()), v.data());
        return o;
    }
    default: return std::make_unique<tvr_SnmpNull>();
    }
}

void dispatch(FuzzedDataProvider& in)
{
    ExtAgent agent;
    // 0 leaves the library without a query entry, 1 gives it queryEx, 2 query, and 3 both.
    const int kind = in.ConsumeIntegralInRange<int>(0, 3);
    if (kind & 1)
        agent.queryEx = answer;
    if (kind & 2)
        agent.query = answerQuery;
    const AsnObjectIdentifier view{9, const_cast<UINT*>(kView)};
    // The handler keeps a reference to agent, which is declared earlier and so destroyed later.
    ExtViewAccess access(view, agent);
    tvr_SnmpMsg msg;
    const int count = in.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < count; ++i) {
        std::vector<UINT> name(std::begin(kView), std::end(kView));
        std::vector<UINT> tail = ids(in, 12);
        name.insert(name.end(), tail.begin(), tail.end());
        auto oid = std::make_unique<tvr_SnmpOID>();
        oid->setValue(static_cast<int>(name.size()), name.data());
        msg.addVarBind(std::make_unique<tvr_SnmpVarBind>(std::move(oid), value(in)));
    }
    // Ends with the input, since an exhausted provider would only repeat the same fixed choices.
    for (int step = 0; step < 16 && in.remaining_bytes() > 0; ++step) {
        const int position = in.ConsumeIntegralInRange<int>(1, count);
        tvr_SnmpVarBind& vb = *msg.getPDU()->getVarBind(position);
        // Nine is the length of kView. The remainder is copied before the call, because a get-next
        // may rename vb.
        const tvr_SnmpOID instance = *vb.getOID()->strip(9);
        // With three ids, steps often return to an earlier transaction or break into one. The
        // order is free, so a set or cleanup may arrive without a test before it.
        const ULONG tx = in.ConsumeIntegralInRange<ULONG>(1, 3);
        tvr_SnmpStatus status = 0;
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: status = access.get(msg, vb, instance, tx); break;
        case 1:
            status = access.getNext(msg, vb, instance, tx);
            if (status == 0 && !vb.getOID()->inFamily(access.getOID()))
                std::abort();  // an answer outside the view is the end of the view
            break;
        case 2: status = access.query(msg, vb, instance, tx); break;
        case 3: status = access.set(msg, vb, instance, tx); break;
        case 4: status = access.cleanup(msg, vb, instance, tx, CLEANUP_UNDO); break;
        default: status = access.cleanup(msg, vb, instance, tx, CLEANUP_COMMITTED); break;
        }
        // The status must also be recorded in the binding, not merely returned.
        if (!allowed(status) || vb.getErrorStat() != status)
            std::abort();
        if (access.openTransactions() > 1)
            std::abort();  // one set transaction at a time
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Must come first: without a byte there is no data[0], and size - 1 would wrap around.
    if (size == 0)
        return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    g_in = &in;
    if (data[0] % 2 == 0)
        translation(in);
    else
        dispatch(in);
    // The provider is local to this call, so the pointer must not outlive it.
    g_in = nullptr;
    return 0;
}
