// Scan passes, symbology masks and their restriction.
#include "decoder_fixture.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "scanline_bench.h"

#include "tvr/platform/clock.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <vector>

namespace qdx::testing {
namespace {

// Feeds hand-made element widths to the linear decoder core and checks how it picks a starting
// margin and which symbologies it runs. The margin tests load the shared Stream and run one
// backward pass; the others decode whole lines or read the mask and pass state. Block settings are
// written before ResetDecoders, and the derived values are checked after it.
class LinearCoreTest : public DecoderTest {
protected:
    std::uint8_t Passes(std::vector<std::uint16_t> line) {
        line_ = std::move(line);
        // The stream gets a bare pointer, so the widths live in a member that outlasts this call.
        ElementStreamBegin(line_.data(), static_cast<std::uint16_t>(line_.size()), 0);
        if (!ScanPassInit()) return 0;
        return ScanPassBackward();
    }
    std::vector<std::uint16_t> Code39Line() {
        return scanline::MakeLine(*scanline::ZintModuleRuns(BARCODE_CODE39, "CORE"), scanline::LineOptions{});
    }
    std::vector<std::uint16_t> line_;
};

TEST_F(LinearCoreTest, LineOf18ElementsIsNotDecoded) {
    auto line = Code39Line();
    line.resize(18);
    const Decoded d = DecodeLine(line);
    EXPECT_EQ(d.status, 0u);
    EXPECT_EQ(CurrentLabel.symbology, 0);
}

TEST_F(LinearCoreTest, MarginCandidates) {
    std::vector<std::uint16_t> narrow(40, 3);
    auto withMargin = [&](std::uint16_t m) {
        auto l = narrow;
        // The pass runs backward, so the last element is the first margin candidate. Beside
        // elements of 3, a margin of 9 has the ratio 3 and fails on its width; 10 passes and
        // leaves the cursor at 38, just before the margin at 39.
        l.back() = m;
        return l;
    };
    EXPECT_EQ(Passes(withMargin(9)), 0) << "narrower than the minimum margin";
    EXPECT_EQ(Passes(withMargin(10)), 1);
    EXPECT_EQ(Stream.cursor, 38);
    EXPECT_EQ(Passes(std::vector<std::uint16_t>(40, 20)), 0) << "ratio to the next elements below 3";
    std::vector<std::uint16_t> wide(40, 20);
    wide.back() = 65535;
    EXPECT_EQ(Passes(wide), 1) << "an unbounded margin needs no ratio";
    std::vector<std::uint16_t> spread(40, 3);
    spread.back() = 30;
    spread[36] = 30;  // 10 x the narrowest of its colour after the margin
    EXPECT_EQ(Passes(spread), 1) << "passes at the next margin candidate";
    EXPECT_LT(Stream.cursor, 36);
}

TEST_F(LinearCoreTest, RestrictionTakesEffectOnTheNextLineAndRunsOut) {
    tvr::plat::TestClock clock(1000);
    const auto line = Code39Line();
    ASSERT_EQ(DecodeLine(line).status, 1u);
    static int expired = 0;
    expired = 0;
    // Elapsed time then goes 400, 600, 1100 against the limits 500 and 1000, so the checks fall
    // before, between and after them.
    RestrictSymbologyMask(kMaskCode128, 500, [] { ++expired; }, 1000);
    EXPECT_EQ(DecodeLine(line).status, 0u) << "only Code 128 runs";
    clock.advance(400);
    EXPECT_EQ(DecodeLine(line).status, 0u);
    clock.advance(200);
    EXPECT_EQ(DecodeLine(line).status, 1u) << "first limit passed";
    EXPECT_EQ(expired, 0);
    clock.advance(500);
    DecodeLine(line);
    EXPECT_EQ(expired, 1) << "second limit passed";
    EXPECT_EQ(RestrictionActive(), 0);
}

TEST_F(LinearCoreTest, EveryThirtiethLineIsAlsoReadAsCode128) {
    SetBlockWord(BlockId::Code128, 0, 0);
    SetBlockWord(BlockId::Code128, 2, 0);
    ResetDecoders();
    ASSERT_EQ(GetSymbologyEnableMask() & kMaskCode128, 0u);
    int withCode128 = 0;
    // Sixty refreshes span two whole periods of thirty, so the count is 2 wherever the period
    // counter starts. With Code 128 disabled above, its bit can come only from that periodic line.
    for (int i = 0; i < 60; ++i) {
        RefreshActiveSymbologyMask();
        if (MaskState.activeMask & kMaskCode128) ++withCode128;
    }
    EXPECT_EQ(withCode128, 2);
}

TEST_F(LinearCoreTest, RssWidensTheMarginSpread) {
    SetBlockWord(BlockId::CodeRss, 0, 0x0001);
    ResetDecoders();
    EXPECT_EQ(ScanPass.spreadLimit, 9);
    EXPECT_EQ(ScanPass.minElements, 23);
    EXPECT_TRUE(GetSymbologyEnableMask() & kMaskRss14);
}

TEST_F(LinearCoreTest, DefaultMask) {
    EXPECT_EQ(GetSymbologyEnableMask(), kMaskCode39 | kMaskEan | kMaskCode128 | kMaskPdf417);
    EXPECT_EQ(SymbologyMaskBit(29), kMaskCode39);
    EXPECT_EQ(SymbologyMaskBit(35), kMaskCode128);
    EXPECT_EQ(SymbologyMaskBit(200), 0u);
}

}  // namespace
}  // namespace qdx::testing
