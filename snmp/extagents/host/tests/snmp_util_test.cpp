/*
 * Pins down the ownership, limit and error rules of the snmp_* helpers for OIDs, octet strings,
 * tagged values, memory blocks and uptime. Several tests walk a table of cases, and the OID tests
 * build their input either as a view over a vector or as an owned copy that the test frees again.
 * Stack arrays serve as borrowed storage, so a helper that freed or changed what it does not own
 * would show up. The last-error value is per thread and outlives a call, so tests reset it before
 * they check it.
 */
#include "snmp_util.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <numeric>
#include <vector>

namespace {

// An OID over caller-owned sub-identifiers (never freed through the record).
struct OidView {
    // oid() hands out a pointer into this vector, so the view has to outlive the record and must
    // not be resized while the record is in use.
    std::vector<UINT> ids;
    AsnObjectIdentifier oid() { return {static_cast<UINT>(ids.size()), ids.empty() ? nullptr : ids.data()}; }
};

// An owned OID of `count` sub-identifiers 1, 2, ...
AsnObjectIdentifier ownedOid(UINT count)
{
    std::vector<UINT> ids(count);
    std::iota(ids.begin(), ids.end(), 1u);
    AsnObjectIdentifier src{count, ids.data()};
    AsnObjectIdentifier dst{};
    // A count of 0 also returns 1 and leaves dst empty, which lets the append table start from
    // empty OIDs. The caller releases the result with snmp_oid_free().
    EXPECT_EQ(snmp_oid_copy(&dst, &src), 1);
    return dst;
}

std::vector<UINT> idsOf(const AsnObjectIdentifier& oid)
{
    return oid.ids == nullptr ? std::vector<UINT>{} : std::vector<UINT>(oid.ids, oid.ids + oid.count);
}

struct NcmpCase {
    std::vector<UINT> a;
    std::vector<UINT> b;
    UINT n;
    int expected;
};

TEST(SnmpOidNcmp, ComparesTheFirstNSubIdsAndThenTheCounts)
{
    // The first differing sub-identifier decides; if there is none, the counts do, each capped at
    // n. {1,3,6} against {1,3,6,1} gives 3 - 4 = -1 for n = 4, but 3 - 3 = 0 for n = 3. For n = 9,
    // five ids against three give 2, so the result can be a difference and not just a sign.
    const NcmpCase cases[] = {
        {{1, 3, 6}, {1, 3, 6, 1}, 4, -1},
        {{1, 3, 6}, {1, 3, 6, 1}, 3, 0},
        {{1, 3, 6, 1}, {1, 3, 6}, 4, 1},
        {{1, 3, 6, 1, 5}, {1, 3, 6}, 9, 2},
        {{1, 3, 6}, {1, 3, 6}, 128, 0},
        {{1, 3, 7}, {1, 3, 6, 9}, 4, 1},
        {{1, 3, 6}, {1, 4}, 4, -1},
        {{1, 3, 6}, {1, 4}, 1, 0},
        {{0xFFFFFFFFu}, {1}, 1, 1},  // unsigned comparison
        {{}, {}, 4, 0},
        {{}, {1}, 0, 0},
        {{}, {1}, 1, -1},
    };
    for (auto c : cases) {
        OidView a{c.a}, b{c.b};
        const auto oa = a.oid(), ob = b.oid();
        EXPECT_EQ(snmp_oid_ncmp(&oa, &ob, c.n), c.expected) << "n=" << c.n << " a.count=" << c.a.size();
    }
    OidView a{{1, 3}};
    const auto oa = a.oid();
    // A missing side gives 0, the same value as equality, so the result alone does not tell the
    // two apart.
    EXPECT_EQ(snmp_oid_ncmp(nullptr, &oa, 2), 0);
    EXPECT_EQ(snmp_oid_ncmp(&oa, nullptr, 2), 0);
}

TEST(SnmpOidAppend, StopsAtOneHundredTwentyEightSubIds)
{
    struct Case {
        UINT dstCount;
        UINT srcCount;
        int expected;
    };
    // The limit applies to the sum: 64 + 64 = 128 fits and 64 + 65 = 129 does not, while an empty
    // source is accepted even by a full destination. The 129 case also needs snmp_oid_copy() to
    // build an OID longer than the limit, since ownedOid() uses it for the source.
    const Case cases[] = {{127, 1, 1}, {128, 1, 0}, {0, 128, 1}, {0, 129, 0}, {64, 64, 1}, {64, 65, 0}, {128, 0, 1}};
    for (auto c : cases) {
        AsnObjectIdentifier dst = ownedOid(c.dstCount);
        AsnObjectIdentifier src = ownedOid(c.srcCount);
        SetLastError(0);
        EXPECT_EQ(snmp_oid_append(&dst, &src), c.expected) << c.dstCount << "+" << c.srcCount;
        if (c.expected == 1) {
            // Fatal on mismatch, because the loop below indexes dst.ids up to this count.
            ASSERT_EQ(dst.count, c.dstCount + c.srcCount);
            for (UINT i = 0; i < c.srcCount; ++i)
                EXPECT_EQ(dst.ids[c.dstCount + i], i + 1);
        } else {
            EXPECT_EQ(GetLastError(), SNMP_UTIL_ERROR_OID_TOO_LONG);
            EXPECT_EQ(dst.count, c.dstCount);  // left as it was
        }
        snmp_oid_free(&dst);
        snmp_oid_free(&src);
    }
}

TEST(SnmpOidAppend, AppendsAnOidToItself)
{
    AsnObjectIdentifier oid = ownedOid(3);
    // Source and destination are the same record, so growing the buffer or raising the count must
    // not disturb the ids still to be read: three become six, not more.
    ASSERT_EQ(snmp_oid_append(&oid, &oid), 1);
    EXPECT_EQ(idsOf(oid), (std::vector<UINT>{1, 2, 3, 1, 2, 3}));
    snmp_oid_free(&oid);
}

TEST(SnmpOidCopy, CopiesOwnedAndTreatsAnEmptySourceAsEmpty)
{
    OidView src{{1, 3, 6, 1, 4}};
    auto s = src.oid();
    AsnObjectIdentifier dst{};
    ASSERT_EQ(snmp_oid_copy(&dst, &s), 1);
    // A different address shows that the copy has storage of its own, which is what makes freeing
    // it below correct while src keeps its vector.
    EXPECT_NE(dst.ids, s.ids);
    EXPECT_EQ(idsOf(dst), src.ids);
    snmp_oid_free(&dst);
    EXPECT_EQ(dst.count, 0u);
    EXPECT_EQ(dst.ids, nullptr);

    UINT one = 7;
    // Either a zero count or a null pointer makes a source empty, so {3, nullptr} copies to count
    // 0 and not to 3.
    const AsnObjectIdentifier empties[] = {{0, &one}, {3, nullptr}, {0, nullptr}};
    for (const auto& e : empties) {
        AsnObjectIdentifier d{5, &one};  // taken as empty, never freed
        EXPECT_EQ(snmp_oid_copy(&d, &e), 1);
        EXPECT_EQ(d.count, 0u);
        EXPECT_EQ(d.ids, nullptr);
    }
}

// Every routine that takes a destination refuses a missing one the same way.
TEST(SnmpUtil, AMissingArgumentGivesZeroAndLastError87)
{
    AsnObjectIdentifier oid{};
    AsnOctetString octets{};
    AsnAny any{};
    // Lambdas without captures convert to plain function pointers, which lets calls with different
    // argument types share one list.
    const std::initializer_list<int (*)()> calls = {
        [] { return snmp_oid_copy(nullptr, nullptr); },
        [] {
            AsnObjectIdentifier s{};
            return snmp_oid_copy(nullptr, &s);
        },
        [] {
            AsnObjectIdentifier s{};
            return snmp_oid_append(nullptr, &s);
        },
        [] {
            AsnOctetString s{};
            return snmp_octets_copy(nullptr, &s);
        },
        [] {
            AsnAny s{};
            return snmp_any_copy(nullptr, &s);
        },
    };
    for (auto call : calls) {
        // Cleared for each call, so an error left by the previous one cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SetLastError(0);
    EXPECT_EQ(snmp_oid_copy(&oid, nullptr), 0);
    EXPECT_EQ(snmp_octets_copy(&octets, nullptr), 0);
    EXPECT_EQ(snmp_any_copy(&any, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The freeing routines take a missing record as nothing to do.
    snmp_oid_free(nullptr);
    snmp_octets_free(nullptr);
    snmp_any_free(nullptr);
}

TEST(SnmpOctets, TheOwnedFlagDecidesWhetherTheBytesAreFreed)
{
    BYTE text[] = {'a', 'b', 'c'};
    AsnOctetString borrowed{text, 3, FALSE};
    AsnOctetString copy{};
    ASSERT_EQ(snmp_octets_copy(&copy, &borrowed), 1);
    EXPECT_EQ(copy.owned, TRUE);
    EXPECT_EQ(copy.length, 3u);
    EXPECT_NE(copy.bytes, text);
    EXPECT_EQ(std::memcmp(copy.bytes, text, 3), 0);
    snmp_octets_free(&copy);  // LeakSanitizer sees it freed
    EXPECT_EQ(copy.bytes, nullptr);
    EXPECT_EQ(copy.length, 0u);
    EXPECT_EQ(copy.owned, FALSE);

    snmp_octets_free(&borrowed);  // not owned: the stack bytes stay untouched
    EXPECT_EQ(borrowed.bytes, nullptr);
    EXPECT_EQ(text[0], 'a');

    // A null pointer counts as empty whatever the length and owned flag say, and the copy clears
    // all three fields of the destination. dst claims to own stack bytes, so a copy that freed its
    // old contents first would release memory that was never allocated.
    AsnOctetString none{nullptr, 9, TRUE};
    AsnOctetString dst{text, 3, TRUE};  // taken as empty
    EXPECT_EQ(snmp_octets_copy(&dst, &none), 1);
    EXPECT_EQ(dst.bytes, nullptr);
    EXPECT_EQ(dst.length, 0u);
    EXPECT_EQ(dst.owned, FALSE);
}

TEST(SnmpAny, CopiesDeepAndFreesToNull)
{
    BYTE bytes[] = {10, 1, 2, 3};
    UINT ids[] = {1, 3, 6};
    struct Case {
        AsnAny value;
        // True when the value points to storage that a copy has to duplicate; the other types lie
        // wholly inside the union.
        bool deep;
    };
    std::vector<Case> cases;
    for (BYTE t : {ASN_BITS, ASN_OCTETSTRING, ASN_SEQUENCE, ASN_IPADDRESS, ASN_OPAQUE}) {
        AsnAny v{};
        v.type = t;
        v.value.string = {bytes, 4, FALSE};
        cases.push_back({v, true});
    }
    AsnAny oid{};
    oid.type = ASN_OBJECTIDENTIFIER;
    oid.value.object = {3, ids};
    cases.push_back({oid, true});
    for (BYTE t : {ASN_INTEGER, ASN_COUNTER32, ASN_GAUGE32, ASN_TIMETICKS, ASN_UNSIGNED32}) {
        AsnAny v{};
        v.type = t;
        v.value.unsigned32 = 0xDEADBEEFu;
        cases.push_back({v, false});
    }
    AsnAny big{};
    big.type = ASN_COUNTER64;
    big.value.counter64 = 0x0123456789ABCDEFull;
    cases.push_back({big, false});

    for (auto& c : cases) {
        AsnAny dst{};
        ASSERT_EQ(snmp_any_copy(&dst, &c.value), 1) << int(c.value.type);
        EXPECT_EQ(dst.type, c.value.type);
        if (c.value.type == ASN_OBJECTIDENTIFIER) {
            EXPECT_NE(dst.value.object.ids, ids);
            EXPECT_EQ(idsOf(dst.value.object), (std::vector<UINT>{1, 3, 6}));
        } else if (c.deep) {
            EXPECT_NE(dst.value.string.bytes, bytes);
            EXPECT_EQ(dst.value.string.owned, TRUE);
            EXPECT_EQ(std::memcmp(dst.value.string.bytes, bytes, 4), 0);
        } else {
            // Compares the whole union, so a 64-bit counter must keep both halves and a 32-bit
            // type must also match beyond its own member.
            EXPECT_EQ(std::memcmp(&dst.value, &c.value.value, sizeof dst.value), 0);
        }
        snmp_any_free(&dst);
        EXPECT_EQ(dst.type, ASN_NULL);
        // The OID source is left out because it is only a count and a pointer, with no owned flag
        // to say that its ids are a local array.
        if (c.deep && c.value.type != ASN_OBJECTIDENTIFIER) {
            snmp_any_free(&c.value);  // borrowed bytes (owned flag 0): left alone
            EXPECT_EQ(c.value.type, ASN_NULL);
        }
    }
    EXPECT_EQ(bytes[0], 10);
}

TEST(SnmpMem, ReallocFollowsTheNullAndZeroRules)
{
    auto* block = static_cast<BYTE*>(snmp_mem_alloc(16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block[i], 0);
    // Marks the last byte of the old block, to show that growing keeps the contents right to the
    // end.
    block[15] = 9;
    block = static_cast<BYTE*>(snmp_mem_realloc(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[15], 9);
    EXPECT_EQ(snmp_mem_realloc(block, 0), nullptr);  // freed
    // A null block turns the call into an allocation, zero-filled like that of snmp_mem_alloc().
    auto* fresh = static_cast<BYTE*>(snmp_mem_realloc(nullptr, 8));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh[7], 0);
    snmp_mem_free(fresh);
    snmp_mem_free(nullptr);
}

TEST(SnmpUptime, CountsCentisecondsAcrossTheTickWrap)
{
    // The start lies 0x100 = 256 ms before the 32-bit tick wraps. Advancing by 256 + 1234 = 1490
    // ms leaves the tick at 1234, yet the unsigned difference from the start is still 1490 ms, or
    // 149 centiseconds.
    tvr::plat::TestClock clock(0xFFFFFF00u);
    const DWORD start = GetTickCount();
    clock.advance(0x100 + 1234);  // wraps
    EXPECT_EQ(snmp_uptime(start), (0x100u + 1234u) / 10);
}

}  // namespace
