/*
 * Checks the globals library through its exported functions: the zero start, growth of the table,
 * empty and null OIDs, the trap flag, freeing and initialising again, and the record layouts.
 * Fixture tests begin with a fresh state and free it afterwards, since the library keeps one state
 * per process. They add rows through a helper and read them back through the live array that
 * GetSysORInfo exposes.
 */
#include "MIBIIGlobals.h"

#include "snmp_util.h"

#include "tvr/platform/clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class Mib2Globals : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, which would otherwise work without
    // a table.
    void SetUp() override { ASSERT_EQ(InitMIBIIGlobals(), 1); }
    void TearDown() override { FreeMIBIIGlobals(); }

    static SysORTableInfo info()
    {
        SysORTableInfo out{};
        EXPECT_EQ(GetSysORInfo(&out), 0);
        return out;
    }
    // The vector is taken by value because the OID struct holds a non-const pointer. It dies on
    // return, so rows read later must hold the table's own copies.
    static int add(std::vector<UINT> ids)
    {
        AsnObjectIdentifier oid{static_cast<UINT>(ids.size()), ids.empty() ? nullptr : ids.data()};
        return AddEntryToSysORTable(&oid);
    }
    static std::vector<UINT> idsOf(const SysOREntry& e)
    {
        return e.oidIds == nullptr ? std::vector<UINT>{} : std::vector<UINT>(e.oidIds, e.oidIds + e.oidCount);
    }
};

TEST_F(Mib2Globals, StartsEmptyWithTenFreeEntries)
{
    const auto table = info();
    EXPECT_EQ(table.reserved, 0u);
    EXPECT_EQ(table.count, 0u);
    EXPECT_EQ(table.capacity, 10u);
    EXPECT_EQ(table.state, 3u);
    ASSERT_NE(table.entries, nullptr);
    for (DWORD i = 0; i < table.capacity; ++i)
        EXPECT_EQ(table.entries[i].oidIds, nullptr);
    SnmpGroupBlock block;
    // The 0xAB fill shows that the call overwrites all 120 bytes; a zeroed buffer would pass even
    // if nothing were copied.
    std::memset(&block, 0xAB, sizeof block);
    EXPECT_EQ(GetSnmpStruct(&block), 0);
    const SnmpGroupBlock zero{};
    EXPECT_EQ(std::memcmp(&block, &zero, sizeof block), 0);
}

TEST_F(Mib2Globals, TheEleventhEntryGrowsTheTableAndKeepsTheFirstTen)
{
    tvr::plat::TestClock clock(5000);
    for (UINT i = 1; i <= 11; ++i) {
        // The clock moves before each add, so row 0 is stamped 5010 and row 10 is stamped 5110, as
        // the loop below expects.
        clock.advance(10);
        ASSERT_EQ(add({1, 3, 6, 1, 4, 1, 32473, 25, i}), 1);
        const auto table = info();
        EXPECT_EQ(table.count, i);
        EXPECT_EQ(table.capacity, i <= 10 ? 10u : 20u);
    }
    const auto table = info();
    for (UINT i = 0; i < 11; ++i) {
        const SysOREntry& e = table.entries[i];
        EXPECT_EQ(idsOf(e), (std::vector<UINT>{1, 3, 6, 1, 4, 1, 32473, 25, i + 1}));
        EXPECT_STREQ(e.description, "Sample SysOR Description ...");
        EXPECT_EQ(e.descriptionLength, std::strlen("Sample SysOR Description ..."));
        EXPECT_EQ(e.time, 5000 + 10 * (i + 1));
        EXPECT_EQ(e.kind, 2u);
    }
    for (DWORD i = 11; i < 20; ++i)  // the grown part is zero-filled
        EXPECT_EQ(table.entries[i].kind, 0u);
    // Ten more rows make 21: the twentieth fills the capacity of 20 and the next one raises it to
    // 30.
    for (UINT i = 12; i <= 21; ++i)
        ASSERT_EQ(add({i}), 1);
    EXPECT_EQ(info().capacity, 30u);
    EXPECT_EQ(idsOf(info().entries[0]).back(), 1u);
}

TEST_F(Mib2Globals, AnEmptyOidAddsAnEntryWithCountZero)
{
    ASSERT_EQ(add({}), 1);
    const auto table = info();
    ASSERT_EQ(table.count, 1u);
    EXPECT_EQ(table.entries[0].oidCount, 0u);
    EXPECT_EQ(table.entries[0].oidIds, nullptr);
    EXPECT_STREQ(table.entries[0].description, "Sample SysOR Description ...");
    EXPECT_EQ(AddEntryToSysORTable(nullptr), 0);
    EXPECT_EQ(info().count, 1u);
}

TEST_F(Mib2Globals, OnlyOneEnablesAuthenticationTraps)
{
    // A 1 stands before each other value, so a resulting 0 must come from the call and not from
    // the starting state.
    const struct {
        DWORD value;
        DWORD flag;
    } cases[] = {{1, 1}, {2, 0}, {1, 1}, {0, 0}, {1, 1}, {0xFFFFFFFFu, 0}};
    for (auto c : cases) {
        EXPECT_EQ(SetSnmpEnableAuthenTraps(c.value), 0);
        SnmpGroupBlock block{};
        GetSnmpStruct(&block);
        BYTE raw[120];
        std::memcpy(raw, &block, sizeof raw);
        DWORD at108;
        std::memcpy(&at108, raw + 108, 4);
        EXPECT_EQ(at108, c.flag) << "value " << c.value;
        for (int i = 0; i < 120; ++i)
            if (i < 108 || i >= 112) {
                ASSERT_EQ(raw[i], 0) << i;
            }
    }
}

TEST_F(Mib2Globals, FreeingLeavesNothingToReadAndInitStartsAfresh)
{
    ASSERT_EQ(add({1, 3, 6}), 1);
    FreeMIBIIGlobals();
    SysORTableInfo table{};
    // A nonzero count shows that the call clears the caller's struct instead of leaving it alone.
    table.count = 77;
    EXPECT_EQ(GetSysORInfo(&table), 0);
    EXPECT_EQ(table.count, 0u);
    EXPECT_EQ(table.entries, nullptr);
    EXPECT_EQ(add({1}), 0);
    FreeMIBIIGlobals();  // twice is harmless
    ASSERT_EQ(InitMIBIIGlobals(), 1);
    ASSERT_EQ(add({1}), 1);
    ASSERT_EQ(InitMIBIIGlobals(), 1);  // the first state is freed, not leaked
    EXPECT_EQ(info().count, 0u);
}

TEST(Mib2Layout, RecordsKeepTheirFieldOrderAndSizes)
{
    EXPECT_EQ(sizeof(SnmpGroupBlock), 120u);
    EXPECT_EQ(offsetof(SnmpGroupBlock, enableAuthenTraps), 108u);
    // Four-byte fields around native pointers: 24 and 20 bytes on a 32-bit
    // build, 40 and 32 on a 64-bit one.
    if (sizeof(void*) == 8) {
        // Count 4, padding 4, two 8-byte pointers and three 4-byte words make 36, rounded up to 40
        // for the pointer alignment.
        EXPECT_EQ(sizeof(SysOREntry), 40u);
        EXPECT_EQ(offsetof(SysOREntry, oidIds), 8u);
        EXPECT_EQ(offsetof(SysOREntry, description), 16u);
        EXPECT_EQ(offsetof(SysOREntry, descriptionLength), 24u);
        EXPECT_EQ(offsetof(SysOREntry, time), 28u);
        EXPECT_EQ(offsetof(SysOREntry, kind), 32u);
        EXPECT_EQ(sizeof(SysORTableInfo), 32u);
        EXPECT_EQ(offsetof(SysORTableInfo, entries), 16u);
        EXPECT_EQ(offsetof(SysORTableInfo, state), 24u);
    } else {
        EXPECT_EQ(sizeof(SysOREntry), 24u);
        EXPECT_EQ(sizeof(SysORTableInfo), 20u);
    }
}

}  // namespace
