/*
 * Checks which notification OID a trap's enterprise, generic and specific numbers lead to, and
 * when the enterprise is added to the bindings. Each row gets a fresh list holding one binding, so
 * the count after the call tells whether another was appended.
 */
#include "ExtAgentHost.h"

#include "tvr_SnmpValues.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<ULONG> idsOf(const tvr_SnmpOID& oid) { return {oid.data(), oid.data() + oid.countSubIDs()}; }

// A library's trap (enterprise, generic, specific) as the notification the
// host sends: the master's SNMPv1 form of it must give the same three back.
TEST(ExtTrapOid, EachGenericIdHasItsNotification)
{
    UINT enterpriseIds[] = {1, 3, 6, 1, 4, 1, 32473, 25, 1};
    const AsnObjectIdentifier enterprise{9, enterpriseIds};
    const std::vector<ULONG> ent(enterpriseIds, enterpriseIds + 9);
    auto with = [&](std::vector<ULONG> tail) {
        std::vector<ULONG> out = ent;
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    const std::vector<ULONG> traps = {1, 3, 6, 1, 6, 3, 1, 1, 5};
    auto standard = [&](ULONG n) {
        std::vector<ULONG> out = traps;
        out.push_back(n);
        return out;
    };
    // Generic 6 puts 0 and the specific number after the enterprise, so 6 with 70000 ends in 0,
    // 70000. Generic 0, 4 and 5 give the standard prefix followed by generic + 1, so 4 ends in 5
    // and its specific 9 plays no part. Generic 7 and -1 give no OID.
    const struct {
        LONG generic, specific;
        std::vector<ULONG> expected;  // empty: not sent
        bool enterpriseAppended;
    } cases[] = {
        {6, 1, with({0, 1}), false},      {6, 0, with({0, 0}), false},   {6, 70000, with({0, 70000}), false},
        {0, 0, standard(1), true},        {4, 9, standard(5), true},      {5, 0, standard(6), true},
        {7, 1, {}, false},                {-1, 1, {}, false},
    };
    for (const auto& c : cases) {
        tvr_VarBindListPtr list(new tvr_SnmpVarBindList);
        tvr_SnmpVarBindList& bindings = *list;
        bindings.append(new tvr_SnmpVarBind(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.4.1.32473.25.1.1.1.0"),
                                            std::make_unique<tvr_SnmpNull>()));
        const std::unique_ptr<tvr_SnmpOID> oid = ExtNotificationOid(enterprise, c.generic, c.specific, bindings);
        if (c.expected.empty()) {
            EXPECT_EQ(oid, nullptr) << c.generic;
        } else {
            ASSERT_NE(oid, nullptr) << c.generic;
            EXPECT_EQ(idsOf(*oid), c.expected) << c.generic;
        }
        // Holds for refused traps too: their list must still have just the one binding.
        ASSERT_EQ(bindings.getCount(), c.enterpriseAppended ? 2 : 1) << c.generic;
        if (c.enterpriseAppended) {
            tvr_SnmpVarBindList::Enumeration e(bindings);
            // Steps over the original binding, since the enterprise is expected after it.
            e.nextElement();
            const tvr_SnmpVarBind* last = e.nextElement();
            EXPECT_EQ(idsOf(*last->getOID()), (std::vector<ULONG>{1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0}));
            // Fatal on mismatch, because the static_cast below is valid only for an OID value.
            ASSERT_EQ(last->getVar()->getType(), SNMP_TYPE_OID);
            EXPECT_EQ(idsOf(*static_cast<const tvr_SnmpOID*>(last->getVar())), ent);
        }
    }
}

}  // namespace
