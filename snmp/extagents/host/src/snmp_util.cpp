/*
 * Keeps ownership in the extension-agent records simple: a copy gets arrays of its own from the
 * heap functions here, and the matching free leaves the record empty, so freeing it again does
 * nothing. The value routines choose the byte-array or OID routines by the type field, which
 * therefore has to match the union's content. Besides these there are an OID comparison by prefix
 * and the uptime clock.
 */
#include "snmp_util.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Value types whose union member is a byte array. SEQUENCE is carried as
// bytes as well, so it is copied and freed like the others.
bool holdsBytes(BYTE type)
{
    return type == ASN_BITS || type == ASN_OCTETSTRING || type == ASN_SEQUENCE || type == ASN_IPADDRESS ||
           type == ASN_OPAQUE;
}

}  // namespace

void* snmp_mem_alloc(std::size_t n)
{
    // calloc(0) may answer null; a 0-byte request still gets a block, so
    // that null always means the heap refused.
    return std::calloc(n == 0 ? 1 : n, 1);
}

// Bytes gained by growing an existing block are not zeroed, unlike those of a new one.
void* snmp_mem_realloc(void* block, std::size_t n)
{
    // Handled here because what realloc does with size 0 depends on the C library.
    if (n == 0) {
        std::free(block);
        return nullptr;
    }
    if (block == nullptr)
        return snmp_mem_alloc(n);
    return std::realloc(block, n);
}

void snmp_mem_free(void* block)
{
    std::free(block);
}

// dst and src must be different records: dst is cleared first, which would lose the array of a
// shared one. It also leaves dst empty when memory runs out.
int snmp_oid_copy(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src)
{
    if (dst == nullptr || src == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    dst->count = 0;
    dst->ids = nullptr;
    if (src->ids == nullptr || src->count == 0)
        return 1;
    auto* ids = static_cast<UINT*>(snmp_mem_alloc(std::size_t{src->count} * sizeof(UINT)));
    if (ids == nullptr) {
        SetLastError(SNMP_UTIL_ERROR_NO_MEMORY);
        return 0;
    }
    std::memcpy(ids, src->ids, std::size_t{src->count} * sizeof(UINT));
    dst->ids = ids;
    dst->count = src->count;
    return 1;
}

int snmp_oid_append(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src)
{
    if (dst == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (src == nullptr || src->ids == nullptr || src->count == 0)
        return 1;
    // Added as size_t so that two large counts do not wrap in 32 bits. 120 + 8 = 128 is still
    // accepted; 120 + 9 fails and leaves dst unchanged.
    const std::size_t total = std::size_t{dst->count} + src->count;
    if (total > SNMP_MAX_OID_LEN) {
        SetLastError(SNMP_UTIL_ERROR_OID_TOO_LONG);
        return 0;
    }
    // The result is held apart from dst until it is known to be good; on failure dst keeps its old
    // array and count.
    auto* ids = static_cast<UINT*>(snmp_mem_realloc(dst->ids, total * sizeof(UINT)));
    if (ids == nullptr) {
        SetLastError(SNMP_UTIL_ERROR_NO_MEMORY);
        return 0;
    }
    // src may be dst itself: its ids moved with the resize.
    const UINT* from = src == dst ? ids : src->ids;
    // Appending 1.3 to itself gives 1.3.1.3. The copy has to precede the update of dst->count,
    // which in that case is src->count too.
    std::memmove(ids + dst->count, from, std::size_t{src->count} * sizeof(UINT));
    dst->ids = ids;
    dst->count = static_cast<UINT>(total);
    return 1;
}

int snmp_oid_ncmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b, UINT n)
{
    if (a == nullptr || b == nullptr)
        return 0;
    const UINT ca = a->ids == nullptr ? 0 : a->count;
    const UINT cb = b->ids == nullptr ? 0 : b->count;
    const UINT compared = std::min({ca, cb, n});
    for (UINT i = 0; i < compared; ++i) {
        if (a->ids[i] != b->ids[i])
            return a->ids[i] < b->ids[i] ? -1 : 1;
    }
    if (compared == n)
        return 0;
    // The difference of two counts of at most 2^32 - 1 does not fit an int;
    // only its sign matters to callers, so it is kept within range.
    const long long diff = static_cast<long long>(ca) - static_cast<long long>(cb);
    return static_cast<int>(std::clamp<long long>(diff, -0x7fffffff, 0x7fffffff));
}

void snmp_oid_free(AsnObjectIdentifier* oid)
{
    if (oid == nullptr)
        return;
    snmp_mem_free(oid->ids);
    oid->ids = nullptr;
    oid->count = 0;
}

int snmp_octets_copy(AsnOctetString* dst, const AsnOctetString* src)
{
    if (dst == nullptr || src == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    dst->bytes = nullptr;
    dst->length = 0;
    dst->owned = FALSE;
    if (src->bytes == nullptr)
        return 1;
    // An array of length 0 still yields an owned block, so the copy keeps the difference between
    // empty and no bytes.
    auto* bytes = static_cast<BYTE*>(snmp_mem_alloc(src->length));
    if (bytes == nullptr) {
        SetLastError(SNMP_UTIL_ERROR_NO_MEMORY);
        return 0;
    }
    if (src->length != 0)
        std::memcpy(bytes, src->bytes, src->length);
    dst->bytes = bytes;
    dst->length = src->length;
    dst->owned = TRUE;
    return 1;
}

void snmp_octets_free(AsnOctetString* octets)
{
    if (octets == nullptr)
        return;
    // Bytes that are not owned are left to their holder; the record forgets them all the same.
    if (octets->owned == TRUE)
        snmp_mem_free(octets->bytes);
    octets->bytes = nullptr;
    octets->length = 0;
    octets->owned = FALSE;
}

int snmp_any_copy(AsnAny* dst, const AsnAny* src)
{
    if (dst == nullptr || src == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int ok = 1;
    if (holdsBytes(src->type))
        ok = snmp_octets_copy(&dst->value.string, &src->value.string);
    else if (src->type == ASN_OBJECTIDENTIFIER)
        ok = snmp_oid_copy(&dst->value.object, &src->value.object);
    else
        dst->value = src->value;
    // Set even when the copy failed: the array or OID in dst is then empty, so a later
    // snmp_any_free has nothing to free.
    dst->type = src->type;
    return ok;
}

void snmp_any_free(AsnAny* value)
{
    if (value == nullptr)
        return;
    if (holdsBytes(value->type))
        snmp_octets_free(&value->value.string);
    else if (value->type == ASN_OBJECTIDENTIFIER)
        snmp_oid_free(&value->value.object);
    // Changed last, because the type decides above which member is freed.
    value->type = ASN_NULL;
}

DWORD snmp_uptime(DWORD start)
{
    // The difference is taken in 32 bits before dividing: start 0xFFFFFF00 and a tick of 0x100
    // give 0x200, that is 512 ms or 51 centiseconds.
    return static_cast<DWORD>(GetTickCount() - start) / 10;
}
