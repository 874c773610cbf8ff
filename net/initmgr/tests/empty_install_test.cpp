// An install without any member library.
#include "initmgr_fixture.h"

namespace tvr::initmgr::test {
namespace {

using EmptyInstallTest = InitMgrFixture;

TEST_F(EmptyInstallTest, MissingMembersAreReportedWithFiveAndTheRestGoesOn) {
    setAdvancedMembers(0, 1, 0);
    EXPECT_EQ(mgr().Registrar(nullptr, nullptr, false, false)->status, NXL_SUCCESS);
    // The first pass looks for member 0 alone, and its absence is not reported.
    EXPECT_TRUE(logged(IM_EV_LOAD_FAILED).empty());
    EXPECT_EQ(mgr().Registrar(nullptr, nullptr, true, true)->status, NXL_SUCCESS);
    const auto reports = logged(IM_EV_LOAD_FAILED);
    ASSERT_EQ(reports.size(), 2u);  // identifier 0 is silent
    const DWORD ids[] = {SS_ID_CFG_AGENT, SS_ID_DOVRANT};
    for (int i = 0; i < 2; ++i) {
        // p1 holds the status in bits 0 to 4, the status of the member's record in bits 5 to 9 and
        // the identifier in bits 20 to 23; for member 4 the shift by 20 gives 4.
        EXPECT_EQ(reports[i].p1 & 0x1F, NXL_LOAD_FAILED);
        EXPECT_EQ((reports[i].p1 >> 5) & 0x1F, NXL_RESET_EXCEPTION);  // the row has no record
        EXPECT_EQ((reports[i].p1 >> 20) & 0xF, ids[i]);
        EXPECT_NE(reports[i].p2, 0u);  // the loader's error
    }
    for (int row = 0; row < kImRows; ++row) EXPECT_EQ(mgr().Row(row).module, nullptr);
    // With no module in the rows the bring-up has nothing to connect and succeeds, unlike one that
    // finds a library without InitIC.
    EXPECT_EQ(mgr().Sequencer(IM_CMD_BRING_UP, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
    EXPECT_EQ(mgr().SubSystemIsLoaded(SS_ID_DOVRANT, nullptr), NXL_NOT_LOADED);
    EXPECT_EQ(mgr().Sequencer(IM_CMD_EXIT_BACK_DOWN, IS_NONE, SS_ID_NONE)->status, NXL_SUCCESS);
}

}  // namespace
}  // namespace tvr::initmgr::test
