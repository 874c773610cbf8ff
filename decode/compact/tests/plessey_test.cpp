// Plessey over zint symbols: both directions, the cyclic check and its
// transmission, identifiers.
#include "decoders.h"
#include "symbol_sweep.h"

#include <zint.h>

namespace zel::testing {
namespace {

// The start search wants a quiet zone of one character (16 modules).
constexpr double kQuietZone = 20;

class PlesseyTest : public ZelTest {
protected:
    void SetUp() override {
        ZelTest::SetUp();
        Configure({0x47, 0x40, 1});
    }
};

TEST_F(PlesseyTest, SymbolsDecodeAtEveryScale) {
    SweepRange range;
    range.moduleWidths = {3, 4, 5, 7, 10, 14, 20};
    range.inkSpreads = {-0.4, -0.2, 0, 0.2, 0.4};
    range.jitters = {0, 0.15};
    range.quietZone = kQuietZone;
    for (const char* data : {"12345ABC", "0", "FEDCBA9876543210"}) EXPECT_SWEEP_DECODES(Runs(BARCODE_PLESSEY, data), Label(9, data), range);
}

TEST_F(PlesseyTest, CheckDigits) {
    const auto runs = Runs(BARCODE_PLESSEY, "12345ABC");
    // The two check values are the 16 elements before the 9 of the stop;
    // one bit of the last one flipped.
    auto flipped = runs;
    const std::size_t lastBit = flipped.size() - 9 - 2;
    std::swap(flipped[lastBit], flipped[lastBit + 1]);
    const std::string checks = [&] {
        Configure({0x47, 0x54, 1});
        const std::string text = DecodeLine(scanline::MakeLine(runs, {.quietZone = kQuietZone})).text;
        ZelLoadDefaults();
        Configure({0x47, 0x40, 1});
        return text.substr(8);
    }();
    ASSERT_EQ(checks.size(), 2u);
    scanline::LineOptions o;
    o.quietZone = kQuietZone;
    ExpectSettingsCases(PlesseyDecode, {0x47, 0x40, 1}, {
        {"checks removed by default", runs, {}, Label(9, "12345ABC")},
        {"checks sent", runs, {0x47, 0x54, 1}, Label(9, "12345ABC" + checks)},
        {"one bit changed", flipped, {}, {kCheckFailed, 0, ""}},
        {"identifier", runs, {0xFF, 0x4D, 1}, Label(9, "]P012345ABC")},
        {"own identifier", runs, {0xFF, 0x4D, 2}, Label(9, "C212345ABC")},
    }, o);
    // Plessey off: not read.
    Configure({0x47, 0x40, 0});
    EXPECT_EQ(DecodeWith(PlesseyDecode, scanline::MakeLine(runs, {.quietZone = kQuietZone})).status, kNoLabel);
}

}  // namespace
}  // namespace zel::testing
