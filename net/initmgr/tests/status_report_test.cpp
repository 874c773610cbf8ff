// The packed status of the manager's reports, and the reports as the
// event log's reader shows them.
#include "initmgr_fixture.h"

#include <array>
#include <cstdio>
#include <string>

namespace tvr::initmgr::test {
namespace {

// Puts the manager into known states and checks the 32-bit word and detail it reports. SetUp keeps
// in block_ the status block that Registrar returns; the tests overwrite it directly and fill
// member records through a client's SetStatus. PackStatus joins both sources, LogStatusReport
// reports them and then resets part of that state, and the last test looks for the same words in
// the reader program's output.
class StatusReportTest : public InitMgrFixture {
protected:
    void SetUp() override {
        InitMgrFixture::SetUp();
        setAdvancedMembers(0, 1, 0);
        block_ = mgr().Registrar(nullptr, nullptr, true, true);
        ASSERT_EQ(block_->status, NXL_SUCCESS);
    }
    NXL_STATUS_EX* block_ = nullptr;
};

// The fields managerStatus to managerDetail fill the status block, and status to detail fill the
// member's record. For a row of 3 or more the member fields are not stored, so they cannot affect
// the result.
struct PackCase {
    const char* name;
    int row;
    bool fault;
    NXL_STATUS managerStatus;
    DWORD operation;
    E_SS_ID faultMember;
    DWORD resetCount;
    DWORD managerDetail;
    // the member record (message or fault as `fault` selects)
    NXL_STATUS status;
    WORD value;
    E_SS_ID id;
    DWORD detail;
    DWORD packed;
    DWORD packedDetail;
};

// From bit 0 upward come manager status, member status, value and operation, five bits each, then
// four-bit ids at bits 20 and 24; bit 30 marks a reset and bit 31 a fault report. The id at bit 20
// follows the row in a plain report but faultMember in a fault report. The id at bit 24 comes from
// the member's record, where SS_ID_NONE packs as 0xF.
TEST_F(StatusReportTest, PackStatusKeepsTheLowBitsOfEachField) {
    // Rows: 0 NetConfigMgr, 1 NetConfigAgent, 2 TVRDovrant, 3.. free.
    // Bits 28-29: no command runs (7 = none, low bits 3).
    const DWORD idle = 3u << 28;
    // Oversized fields are masked, not clamped: manager status 0x1234 leaves 0x14, member status
    // 0x25 leaves 5, and operation 33 leaves 1.
    const PackCase cases[] = {
        {"all zero, member row 1", 1, false, NXL_SUCCESS, 0, SS_ID_NONE, 0, 0, NXL_SUCCESS, 0, SS_ID_NONE, 0,
         idle | (0xFu << 24) | (1u << 20), 0},
        {"a member status", 2, false, static_cast<NXL_STATUS>(9), 4, SS_ID_NONE, 0, 0x77, static_cast<NXL_STATUS>(9),
         3, SS_ID_DOVRANT, 0, idle | (4u << 24) | (4u << 20) | (4u << 15) | (3u << 10) | (9u << 5) | 9u, 0x77},
        {"member detail wins", 2, false, NXL_SUCCESS, 0, SS_ID_NONE, 0, 0x77, NXL_EXCEPTION, 0, SS_ID_NONE,
         0xC0000005, idle | (0xFu << 24) | (4u << 20) | (17u << 5), 0xC0000005},
        {"operation 33 loses its top bit", 0, false, static_cast<NXL_STATUS>(5), IM_OP_LOAD, SS_ID_NONE, 0, 0,
         NXL_SUCCESS, 0, SS_ID_NONE, 0, idle | (0xFu << 24) | (0u << 20) | (1u << 15) | 5u, 0},
        {"status and value beyond 31", 1, false, static_cast<NXL_STATUS>(0x1234), 0, SS_ID_NONE, 0, 0,
         static_cast<NXL_STATUS>(0x25), 0x3F, SS_ID_NONE, 0,
         idle | (0xFu << 24) | (1u << 20) | (0x1Fu << 10) | (5u << 5) | 0x14u, 0},
        {"a fault report", 1, true, NXL_MEMBER_FAULT, 0, SS_ID_CFG_AGENT, 0, 0, NXL_MEMBER_FAULT, 2, SS_ID_DOVRANT, 0,
         (1u << 31) | idle | (4u << 24) | (1u << 20) | (2u << 10) | (22u << 5) | 22u, 0},
        {"a reset has happened", 1, true, NXL_SUCCESS, 0, SS_ID_NO_SINGLE, 1, 0, NXL_SUCCESS, 0, SS_ID_NONE, 0,
         (1u << 31) | (1u << 30) | idle | (0xFu << 24) | (9u << 20), 0},
        {"a free row has no record", 4, false, static_cast<NXL_STATUS>(18), 0, SS_ID_NONE, 0, 5, NXL_SUCCESS, 0,
         SS_ID_NONE, 0, idle | (0xFu << 20) | (25u << 5) | 18u, 5},
        {"row 7: no member", 7, false, static_cast<NXL_STATUS>(18), 0, SS_ID_NONE, 0, 5, NXL_SUCCESS, 0, SS_ID_NONE,
         0, idle | 18u, 5},
        {"row 7 on a fault report", 7, true, NXL_SUCCESS, 0, SS_ID_DOVRANT, 0, 0, NXL_SUCCESS, 0, SS_ID_NONE, 0,
         (1u << 31) | idle | (4u << 20), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *block_ = {c.managerStatus, c.managerDetail, c.resetCount, c.operation, c.faultMember};
        if (c.row < 3) {
            CInitClient* client = mgr().Row(c.row).client;
            ASSERT_NE(client, nullptr);
            const std::uint32_t which = c.fault ? NXL_FLG_FAULT_RECORD : 0u;
            client->SetStatus(which | 0x0AE, c.status, c.value, c.id, c.detail, NXL_SEV_INFO);
        }
        // The nonzero start value proves that a detail of 0 is really written. A nonzero member
        // detail is preferred; otherwise the block's is given, like 0x77 in the second case.
        DWORD detail = 0xDEAD;
        EXPECT_EQ(mgr().PackStatus(c.row, c.fault, &detail), c.packed) << std::hex << mgr().PackStatus(c.row, c.fault, nullptr);
        EXPECT_EQ(detail, c.packedDetail);
    }
}

// The manager status drops to NXL_SUCCESS only when both the report and the member's record have
// NXL_SEV_INFO; a fault severity on either side keeps the 9.
TEST_F(StatusReportTest, AReportClearsAStatusOfSeverityOneAndKeepsAFault) {
    CInitClient* agent = mgr().Row(1).client;
    struct Case {
        t_NXL_SEVERITY reportSeverity;
        t_NXL_SEVERITY memberSeverity;
        NXL_STATUS left;
    } cases[] = {{NXL_SEV_INFO, NXL_SEV_INFO, NXL_SUCCESS},
                 {NXL_SEV_INFO, NXL_SEV_FAULT, static_cast<NXL_STATUS>(9)},
                 {NXL_SEV_FAULT, NXL_SEV_INFO, static_cast<NXL_STATUS>(9)}};
    for (const auto& c : cases) {
        // Filled again on each pass, because the previous report has reset the record.
        agent->SetStatus(0x0AE, static_cast<NXL_STATUS>(9), 1, SS_ID_DOVRANT, 3, c.memberSeverity);
        *block_ = {static_cast<NXL_STATUS>(9), 5, 0, 6, SS_ID_NONE};
        EXPECT_EQ(mgr().LogStatusReport(IM_EV_MEMBER_STATUS, 1, c.reportSeverity, false), c.left);
        EXPECT_EQ(block_->detail, 0u);
        EXPECT_EQ(block_->operation, 0u);
        // The member's record is reset either way.
        EXPECT_EQ(agent->m_msgRecord.status, NXL_SUCCESS);
        EXPECT_EQ(agent->m_msgRecord.id, SS_ID_NONE);
        EXPECT_EQ(agent->m_msgRecord.severity, NXL_SEV_INFO);
    }
    // Code 0 is written as the general report.
    mgr().LogStatusReport(0, kImNoRow, NXL_SEV_INFO, false);
    EXPECT_EQ(logged(IM_EV_REPORT).size(), 1u);
}

TEST_F(StatusReportTest, TheEventLogReaderShowsTheReports) {
    *block_ = {static_cast<NXL_STATUS>(5), 0x7E, 0, IM_OP_LOAD, SS_ID_NONE};
    mgr().LogStatusReport(IM_EV_LOAD_FAILED, 1, NXL_SEV_INFO, false);
    *block_ = {NXL_NO_ENTRY, 0, 0, 0, SS_ID_NONE};
    mgr().LogStatusReport(IM_EV_CONNECT_FAILED, 2, NXL_SEV_FAULT, false);
    std::string out;
    FILE* pipe = popen(EVTLOG_PROGRAM " --facility 0x1F7", "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe) != nullptr) out += line.data();
    // The pipe has been read to its end by now, so the reader could finish writing; 0 means that
    // it exited normally with code 0.
    EXPECT_EQ(pclose(pipe), 0);
    char expected[128];
    std::snprintf(expected, sizeof expected, "0x%08X event 0x%08X 0x%08X", IM_EV_LOAD_FAILED,
                  (3u << 28) | (0xFu << 24) | (1u << 20) | (1u << 15) | 5u, 0x7Eu);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    // Bit 31 stays clear although the severity is NXL_SEV_FAULT, so severity alone does not make a
    // fault report.
    std::snprintf(expected, sizeof expected, "0x%08X event 0x%08X 0x%08X", IM_EV_CONNECT_FAILED,
                  (3u << 28) | (0xFu << 24) | (4u << 20) | 12u, 0u);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

}  // namespace
}  // namespace tvr::initmgr::test
