#include "decoder_fixture.h"
#include "scanline_bench.h"

#include <zint.h>

#include <gtest/gtest.h>

namespace qdx::testing {
namespace {

using scanline::LineOptions;

scanline::ModuleRuns Zint(int symbology, const std::string& data, int option2 = 0) {
    std::string error;
    auto runs = scanline::ZintModuleRuns(symbology, data, option2, &error);
    EXPECT_TRUE(runs.has_value()) << error;
    return runs.value_or(scanline::ModuleRuns{});
}

class Code39Test : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
    }
};

TEST_F(Code39Test, PlainSymbolBothWays) {
    const auto runs = Zint(BARCODE_CODE39, "ABC-123");
    for (bool reversed : {false, true}) {
        LineOptions o;
        o.reversed = reversed;
        const Decoded d = DecodeLine(scanline::MakeLine(runs, o));
        EXPECT_EQ(d.result, 0u);
        EXPECT_EQ(d.status, 1u) << "reversed " << reversed;
        EXPECT_EQ(d.symbology, kSymCode39);
        EXPECT_EQ(d.data, "]A0ABC-123");
        EXPECT_LE(d.start, d.end);
    }
}

}  // namespace
}  // namespace qdx::testing
