// Member libraries that lack an entry point (NetConfigAgent without
// InitIC, TVRDovrant without DeleteDllObj) and an install without
// NetConfigMgr.
#include "initmgr_fixture.h"

#include "tvr/platform/module.h"

namespace tvr::initmgr::test {
namespace {

class BareMemberTest : public InitMgrFixture {
protected:
    void SetUp() override {
        InitMgrFixture::SetUp();
        // The same settings as in the fault watch tests, where they put members 0, 1 and 4 in
        // play.
        setAdvancedMembers(0, 1, 0);
    }
};

TEST_F(BareMemberTest, WithoutTheConfigurationManagerTheFirstPassLoadsNothing) {
    EXPECT_EQ(mgr().Registrar(nullptr, nullptr, false, false)->status, NXL_SUCCESS);
    EXPECT_EQ(loadList(), (std::vector<E_SS_ID>{SS_ID_CFG_MGR}));
    // The row keeps its identifier in the load list although no library came in, so the list alone
    // does not tell whether a member is loaded.
    EXPECT_EQ(mgr().Row(0).module, nullptr);
    EXPECT_TRUE(logged(IM_EV_LOAD_FAILED).empty());  // its absence is normal
    // A bring-up with nothing loaded succeeds and sends no step.
    EXPECT_EQ(mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    EXPECT_TRUE(received().empty());
}

TEST_F(BareMemberTest, AMemberWithoutInitICFailsTheBringUpWithTwelve) {
    ASSERT_EQ(mgr().Registrar(nullptr, nullptr, true, true)->status, NXL_SUCCESS);
    NXL_STATUS_EX* block = mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE);
    EXPECT_EQ(block->status, NXL_NO_ENTRY);
    EXPECT_EQ(mgr().Phase(), IM_PHASE_FAILED);
    const auto reports = logged(IM_EV_CONNECT_FAILED);
    ASSERT_EQ(reports.size(), 1u);
    // The report packs the status into the low five bits of p1 and the member into bits 20 to 23:
    // status 12 from member 1 gives 0x10000C for these two fields.
    EXPECT_EQ(reports[0].p1 & 0x1F, NXL_NO_ENTRY);
    EXPECT_EQ((reports[0].p1 >> 20) & 0xF, static_cast<DWORD>(SS_ID_CFG_AGENT));
    EXPECT_TRUE(received().empty()) << "a step was sent after a member failed to connect";
}

TEST_F(BareMemberTest, AMemberWithoutDeleteDllObjIsStillFreedAndReported) {
    ASSERT_EQ(mgr().Registrar(nullptr, nullptr, true, true)->status, NXL_SUCCESS);
    // Proves that the library was in the process beforehand; otherwise the null handle at the end
    // would say nothing about its being freed.
    ASSERT_NE(GetModuleHandleW(u"TVRDovrant.DLL"), nullptr);
    // Leaves only the reports of the back-down to count.
    TVRClearEventLog();
    mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE);
    const auto reports = logged(IM_EV_UNLOAD_FAILED);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].p1 & 0x1F, NXL_NO_DELETE_ENTRY);
    EXPECT_EQ((reports[0].p1 >> 20) & 0xF, 0xFu);  // the row was freed before the report
    // Only the row whose library never loaded keeps its identifier.
    EXPECT_EQ(loadList(), (std::vector<E_SS_ID>{SS_ID_CFG_MGR}));
    for (int row = 0; row < kImRows; ++row) EXPECT_EQ(mgr().Row(row).module, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"TVRDovrant.DLL"), nullptr);
}

}  // namespace
}  // namespace tvr::initmgr::test
