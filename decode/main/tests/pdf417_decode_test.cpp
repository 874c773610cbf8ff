// PDF417 symbols made by zint, read by the decoder from sweeps of tilted
// scan lines.
#include "pdf417_scans.h"

#include "engine/setup_blocks.h"

namespace qdx::testing {
namespace {

class Pdf417DecodeTest : public DecoderTest {};

TEST_F(Pdf417DecodeTest, Smoke) {
    scanline::ZintStackedOptions o;
    o.option1 = 2;
    o.option2 = 4;
    const auto m = ZintPdf("HELLO WORLD 12345", o);
    const auto lines = SweepLines(m, Sweep{});
    const auto r = FeedUntilLabel(lines, 2000);
    EXPECT_TRUE(r.decoded) << r.lines;
    EXPECT_EQ(r.data, "HELLO WORLD 12345");
    std::printf("lines %d partial %d\n", r.lines, r.partialReports);
}

}  // namespace
}  // namespace qdx::testing
