// Reread suppression of Code 11, MSI, Plessey and Telepen labels: the
// identical reads each symbology asks for, and one more after a reduced
// trailing margin.
#include "engine/linear_core.h"
#include "linear/code11.h"
#include "linear/code_msi.h"
#include "linear/code_plessey.h"
#include "linear/code_telepen.h"
#include "symbol_scans.h"
#include "tvr/platform/clock.h"

#include <zint.h>

#include <gtest/gtest.h>

namespace qdx::testing {
namespace {

struct RereadCase {
    const char* name;
    int symbology;
    std::string data;
    int option2;
    BlockId block;
    std::uint16_t options;
    std::uint16_t reducedMargin;  // first element for a margin that passes with error 13
    unsigned reads;               // identical reads before the label is reported
};

class CheckDigitCodesRereadTest : public DecoderTest, public ::testing::WithParamInterface<RereadCase> {};

// Lines of one unchanging scan, 10 ms apart; returns the scan on which
// the label was reported (0: never within eight).
unsigned ReportedOnScan(const std::vector<std::uint16_t>& line, tvr::plat::TestClock& clock) {
    static const DecodeOptions kFiltered{kModePlain, nullptr, 0, nullptr};
    for (unsigned scan = 1; scan <= 8; ++scan) {
        clock.advance(10);
        if (DecodeLine(line, 512, &kFiltered).status == 1) return scan;
    }
    return 0;
}

TEST_P(CheckDigitCodesRereadTest, ReadsBeforeReport) {
    const RereadCase& c = GetParam();
    SetBlockWord(c.block, 0, c.options);
    ResetDecoders();
    tvr::plat::TestClock clock(1000);
    auto line = scanline::MakeLine(Zint(c.symbology, c.data, c.option2).runs, {.moduleWidth = 10});
    EXPECT_EQ(ReportedOnScan(line, clock), c.reads);
    EXPECT_EQ(LinearDecodeError, kErrNone);

    // The same label after the reread time, now with a reduced margin.
    clock.advance(1000);
    line.front() = c.reducedMargin;
    EXPECT_EQ(ReportedOnScan(line, clock), c.reads + 1);
    EXPECT_EQ(LinearDecodeError, kErrReducedMargin);
}

INSTANTIATE_TEST_SUITE_P(
    Symbologies, CheckDigitCodesRereadTest,
    ::testing::Values(RereadCase{"code 11", BARCODE_CODE11, "123-45", 1, BlockId::Code11, 0x000B, 30, 2},
                      RereadCase{"msi", BARCODE_MSI_PLESSEY, "123456", 1, BlockId::CodeMsi, 0x006B, 30, 2},
                      RereadCase{"plessey", BARCODE_PLESSEY, "12A34C", 0, BlockId::CodePls, 0x0001, 25, 1}),
    [](const auto& info) { return CaseName(info); });

TEST_F(DecoderTest, TelepenNeedsTwoReads) {
    SetBlockWord(BlockId::CodeTlp, 0, 0x0001);
    ResetDecoders();
    tvr::plat::TestClock clock(1000);
    EXPECT_EQ(ReportedOnScan(scanline::MakeLine(Zint(BARCODE_TELEPEN, "ABC").runs, {}), clock), 2u);
}

}  // namespace
}  // namespace qdx::testing
