// The load list from the network settings' Advanced group, and the
// libraries Registrar loads for it.
#include "initmgr_fixture.h"

namespace tvr::initmgr::test {
namespace {

using LoadListTest = InitMgrFixture;

// One set of registry values and the load list it must give. The lists are compared in row order,
// as loadList() walks the rows from 0 and skips the empty ones.
struct EnableCase {
    DWORD cfgMgr, cfgSA, dovr;
    std::vector<E_SS_ID> list;
};

TEST_F(LoadListTest, TheEnableValuesChooseTheMembers) {
    const std::vector<E_SS_ID> fallback = {SS_ID_CFG_MGR, SS_ID_CFG_AGENT};
    // Among the values 0 and 1 only cfgSA changes the list: {0,1,0} and {1,1,1} give the same
    // three members, and cfgSA 0 drops the agent. A single value outside 0 and 1 selects the
    // fallback for the whole group, so {0,0,2} lists the agent although cfgSA is 0, and leaves
    // SS_ID_DOVRANT out.
    const EnableCase cases[] = {
        {0, 1, 0, {SS_ID_CFG_MGR, SS_ID_CFG_AGENT, SS_ID_DOVRANT}},
        {1, 1, 1, {SS_ID_CFG_MGR, SS_ID_CFG_AGENT, SS_ID_DOVRANT}},
        {0, 0, 0, {SS_ID_CFG_MGR, SS_ID_DOVRANT}},
        {1, 0, 1, {SS_ID_CFG_MGR, SS_ID_DOVRANT}},
        {0, 0, 2, fallback},
        {3, 1, 0, fallback},
        {0, 0xFFFFFFFF, 0, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cfgMgr << " " << c.cfgSA << " " << c.dovr);
        // mgr() builds a new manager on its next call, so no row of the case before is left in the
        // list.
        mgr_.reset();
        setAdvancedMembers(c.cfgMgr, c.cfgSA, c.dovr);
        EXPECT_EQ(mgr().Registrar(nullptr, nullptr, true, true)->status, NXL_SUCCESS);
        EXPECT_EQ(loadList(), c.list);
        for (int row = 0; row < static_cast<int>(c.list.size()); ++row) {
            EXPECT_NE(mgr().Row(row).module, nullptr) << "row " << row;
            EXPECT_NE(mgr().Row(row).client, nullptr) << "row " << row;
        }
        mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
    }
}

TEST_F(LoadListTest, AnUnreadableAdvancedGroupSelectsTheFallback) {
    // No key at all.
    EXPECT_EQ(mgr().Registrar(nullptr, nullptr, true, true)->status, NXL_SUCCESS);
    EXPECT_EQ(loadList(), (std::vector<E_SS_ID>{SS_ID_CFG_MGR, SS_ID_CFG_AGENT}));
    mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
    mgr_.reset();
    // A value of the wrong type.
    setAdvancedMembers(0, 0, 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Travenor\\Network\\Parms\\Advanced", 0, KEY_ALL_ACCESS,
                            &key),
              ERROR_SUCCESS);
    const char16_t text[] = u"1";
    // With its terminator the string takes 4 bytes, the size of a DWORD, so the type alone sets
    // this value apart; the other two values stay a valid 0.
    ASSERT_EQ(RegSetValueExW(key, u"EnableDovr", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(mgr().Registrar(nullptr, nullptr, true, true)->status, NXL_SUCCESS);
    EXPECT_EQ(loadList(), (std::vector<E_SS_ID>{SS_ID_CFG_MGR, SS_ID_CFG_AGENT}));
}

TEST_F(LoadListTest, WithoutBuildOnlyTheConfigurationManagerIsListed) {
    setAdvancedMembers(0, 1, 0);
    EXPECT_EQ(mgr().Registrar(nullptr, nullptr, false, false)->status, NXL_SUCCESS);
    EXPECT_EQ(loadList(), (std::vector<E_SS_ID>{SS_ID_CFG_MGR}));
    // The test install has a NetConfigMgr: it is driven like any member.
    ASSERT_NE(mgr().Row(0).client, nullptr);
    EXPECT_EQ(mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    // Step 8 goes out before 7: the test member sets its state to 8 when its gate opens, and its
    // ready check answers out of order in any other state.
    EXPECT_EQ(stepsOf(SS_ID_CFG_MGR), (std::vector<DWORD>{1, 3, 4, 5, 6, 8, 7}));
    // The second pass adds the others; the manager, already up, gets step 1 only.
    EXPECT_EQ(bringUpAll(), NXL_SUCCESS);
    // The log was not cleared after the first pass, so its seven steps stand before the new 1.
    EXPECT_EQ(stepsOf(SS_ID_CFG_MGR), (std::vector<DWORD>{1, 3, 4, 5, 6, 8, 7, 1}));
    EXPECT_EQ(stepsOf(SS_ID_DOVRANT), (std::vector<DWORD>{1, 3, 4, 5, 6, 8, 7}));
}

TEST_F(LoadListTest, AMemberWithoutAnObjectIsReportedAndLeftOut) {
    setAdvancedMembers(0, 1, 0);
    // GetDllObjPointer looks at this value when it is called, so it has to be in the registry
    // before Registrar loads the library.
    script(SS_ID_CFG_AGENT, u"NullObject", 1);
    EXPECT_EQ(mgr().Registrar(nullptr, nullptr, true, true)->status, NXL_SUCCESS);
    const auto reports = logged(IM_EV_LOAD_FAILED);
    ASSERT_EQ(reports.size(), 1u);
    // p1 is packed: bits 0 to 4 hold the status, bits 20 to 23 the member.
    EXPECT_EQ(reports[0].p1 & 0x1F, NXL_NO_OBJECT);
    EXPECT_EQ((reports[0].p1 >> 20) & 0xF, static_cast<DWORD>(SS_ID_CFG_AGENT));
    EXPECT_EQ(mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    EXPECT_TRUE(stepsOf(SS_ID_CFG_AGENT).empty());
    EXPECT_EQ(reached(IS_IDENTIFY), (std::vector<E_SS_ID>{SS_ID_CFG_MGR, SS_ID_DOVRANT}));
}

}  // namespace
}  // namespace tvr::initmgr::test
