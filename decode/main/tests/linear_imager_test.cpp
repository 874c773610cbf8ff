// The linear-imager front end: edge cases of the edge detector, the
// parameter rotation per family, strength classes, and zint symbols as
// blurred raw lines decoded through it (with a read-rate table by blur).
#include "engine/linear_core.h"
#include "engine/linear_imager.h"
#include "linear/code93.h"
#include "linear/codabar.h"
#include "raw_line.h"
#include "symbol_scans.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

namespace qdx::testing {
namespace {

// Drives raw sample lines through the linear imager front end, either whole, by DecodeBuffer, or
// just as far as the element widths, by CutLine. Both routes share the global LinearImager, whose
// parameter set moves on with each line, so the loops below depend on the order of calls and on
// SetUp starting the rotation afresh. Symbology and data are filled in only for a finished decode
// with exactly one label; callers therefore look at nLabels first.
Decoded DecodeRaw(std::vector<std::uint16_t> samples, std::uint32_t* rc = nullptr) {
    RawDesc in{};
    in.pRawData = samples.data();
    in.nWidth = static_cast<std::uint16_t>(samples.size());
    in.nHeight = 1;
    in.rawBufferFormat = kFormatRawLinear;
    // The fill makes a count or status that was not written read as 0xEEEEEEEE instead of a
    // believable 0.
    std::vector<std::uint8_t> result(512, 0xEE);
    // Tests send the same symbol many times in a row; with reread suppression on, a repeated label
    // could be held back and counted as a miss.
    static const DecodeOptions kEveryLine{kModeNoRereadSuppression, nullptr, 0, nullptr};
    const std::uint8_t restart = 0;
    Decoded d;
    d.result = DecodeBuffer(&in, result.data(), 512, nullptr, &restart, &kEveryLine);
    if (rc) *rc = d.result;
    d.nLabels = readLe32(result.data() + result::kLabelCount);
    d.status = readLe32(result.data() + result::kStatus);
    if (d.nLabels == 1 && d.result == kDecodeDone) {
        const std::uint8_t* lab = result.data() + result::kLabel;
        d.symbology = readLe16(lab + label::kSymbology);
        d.data.assign(reinterpret_cast<const char*>(lab + label::kData), readLe32(lab + label::kLength));
    }
    return d;
}

// Each width word holds the element width in its low 10 bits and an edge strength class in the 6
// bits above, so sums and comparisons of widths must mask with 0x3FF.
struct Cut {
    std::array<std::uint16_t, kLinearMaxElements> widths{};
    std::uint16_t count = 0, first = 0;
};

Cut CutLine(const std::vector<std::uint16_t>& samples) {
    Cut c;
    // Preparing comes first because it leaves the edges in LinearImager for the conversion to
    // read. It also takes the next parameter set, which is why the n-th call in a test sees set n.
    EXPECT_TRUE(PrepareLinearImagerLine(samples.data(), static_cast<std::uint16_t>(samples.size())));
    LinearImagerToWidths(c.widths, c.count, c.first);
    return c;
}

class LinearImagerTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
        // Init and then the family choice put the rotation at set 0 of family 0, the starting
        // point that the set numbers in the tests assume.
        LinearImagerInit();
        SetLinearParameterFamily(0);
    }
};

TEST_F(LinearImagerTest, ConstantLineIsOneElement) {
    const Cut c = CutLine(std::vector<std::uint16_t>(100, 500));
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c.widths[0] & 0x3FF, 100);
    EXPECT_EQ(c.first, 1);
}

TEST_F(LinearImagerTest, SingleStepIsTwoElementsOverTheLine) {
    std::vector<std::uint16_t> line(120, 100);
    std::fill(line.begin() + 50, line.end(), 900);
    for (int set = 0; set < 5; ++set) {
        const Cut c = CutLine(line);
        // Set 1 oversamples; its interpolation rings at the step, and the
        // ripple counts as edges at that set's low threshold.
        if (set != 1) {
            ASSERT_EQ(c.count, 2) << set;
        }
        unsigned sum = 0;
        for (std::uint16_t i = 0; i < c.count; ++i) sum += c.widths[i] & 0x3FF;
        // The widths must cover the line without gaps: 50 + 70 = 120 samples for the step at 50,
        // and 240 for set 1, which doubles the samples.
        EXPECT_EQ(sum, set == 1 ? 240u : 120u) << set;
    }
}

TEST_F(LinearImagerTest, TooShortAndTooLongLines) {
    // Nine samples are accepted, since CutLine expects success, but give no elements; one sample
    // over the maximum is refused outright.
    EXPECT_EQ(CutLine(std::vector<std::uint16_t>(9, 500)).count, 0);
    std::vector<std::uint16_t> huge(kLinearMaxSamples + 1, 500);
    EXPECT_FALSE(PrepareLinearImagerLine(huge.data(), static_cast<std::uint16_t>(huge.size())));
    std::uint32_t rc = 0;
    DecodeRaw(huge, &rc);
    EXPECT_EQ(rc, kDecodeBadInput);
}

// Thresholds tell the sets apart: family 0 10, 20, 15, 9, 15; family 1 7, 6, 10, 10.
std::vector<std::uint16_t> Thresholds(std::uint32_t mode, int lines) {
    SetBlockWord(BlockId::LinearImager, 0, static_cast<std::uint16_t>(mode));
    std::vector<std::uint16_t> t;
    for (int i = 0; i < lines; ++i) {
        // The content of this flat line does not matter; decoding it just moves the rotation on by
        // one set.
        DecodeRaw(std::vector<std::uint16_t>(50, 500));
        t.push_back(LinearImager.current ? LinearImager.current->threshold : 0);
    }
    return t;
}

TEST_F(LinearImagerTest, RotationFollowsTheFamily) {
    EXPECT_EQ(Thresholds(1, 7), (std::vector<std::uint16_t>{10, 20, 15, 9, 15, 10, 20}));
    // Seven lines left the five-set rotation part-way, so the SetUp steps are repeated to read
    // family 1 from its first set.
    LinearImagerInit();
    SetLinearParameterFamily(1);
    EXPECT_EQ(Thresholds(2, 6), (std::vector<std::uint16_t>{7, 6, 10, 10, 7, 6}));
    SetFixedParameterSet(true);
    const std::uint8_t rotation = LinearImager.rotation;
    // The last line used threshold 6 and the next in turn would be 10, so three 7s show that the
    // fixed mode goes to the family's first set rather than holding the latest one. The saved
    // rotation must not move meanwhile.
    EXPECT_EQ(Thresholds(2, 3), (std::vector<std::uint16_t>{7, 7, 7}));
    EXPECT_EQ(LinearImager.rotation, rotation);
    SetFixedParameterSet(false);
}

TEST_F(LinearImagerTest, OversampledSetCarriesStrengthClasses) {
    const auto runs = Zint(BARCODE_CODE39, "AB12").runs;
    const auto line = scanline::MakeRawLine(runs, {.pixelsPerModule = 3});
    for (int set = 0; set < 5; ++set) {
        const Cut c = CutLine(line);
        // A bit above the 10-bit width means that a strength class is present; one such element is
        // enough to mark the set.
        const bool classes = std::any_of(c.widths.begin(), c.widths.begin() + c.count, [](auto w) { return w >> 10; });
        EXPECT_EQ(classes, set == 1) << set;
        if (set == 1) {
            EXPECT_EQ(LinearImager.sampleCount, 2 * line.size());
        }
    }
}

TEST(EdgeStrength, QuantizeAndExpand) {
    // Classes are coarse: 600 is stored as 50 and comes back as 576. They stop at 63, the most
    // that fits in the 6 bits above the width.
    EXPECT_EQ(QuantizeEdgeStrength(600, 7), 50);
    EXPECT_EQ(ExpandEdgeStrength(50, 7), 576);
    EXPECT_EQ(QuantizeEdgeStrength(1000, 0), 63);
    EXPECT_EQ(QuantizeEdgeStrength(100, 2), 25);
    EXPECT_EQ(QuantizeEdgeStrength(200, 5), 38);
    EXPECT_EQ(ExpandEdgeStrength(63, 3), 504);
    EXPECT_EQ(ExpandEdgeStrength(60, 6), 896);
    EXPECT_EQ(ClampSample(-5, 0, 1023), 0);
    EXPECT_EQ(ClampSample(2000, 0, 1023), 1023);
}

struct RawCase {
    const char* name;
    int zint;
    std::string data;
    std::uint16_t symbology;
    std::string expected;
};

// Turns on Code 93 and Codabar, which the default mask leaves out; Code 39 is already in it.
// ResetDecoders has to follow the block writes for them to take effect.
void Enable() {
    SetBlockWord(BlockId::Code93, code93::kFlags, 1);
    SetBlockWord(BlockId::Codabar, codabar::kOptions, codabar::kEnable);
    ResetDecoders();
}

class RawSymbolTest : public LinearImagerTest, public ::testing::WithParamInterface<RawCase> {};

// Lines at several blur widths, with noise and uneven light; every line
// goes through the rotation. Rates are printed as a baseline.
TEST_P(RawSymbolTest, DecodesThroughTheFrontEnd) {
    const RawCase& c = GetParam();
    Enable();
    const auto runs = Zint(c.zint, c.data).runs;
    std::printf("read rate of %s by blur (modules):", c.name);
    for (const double blur : {0.0, 0.2, 0.35, 0.5, 0.65}) {
        int read = 0, lines = 0;
        for (std::uint32_t seed = 1; seed <= 10; ++seed) {
            scanline::RawLineOptions o;
            o.blur = blur;
            o.noise = 4;
            o.illumination = 0.3;
            // Seeds 1 to 10 give 3.7 to 5.5 pixels per module, so module edges fall at varying
            // places between samples. Even seeds are reversed, which makes five lines each way.
            o.pixelsPerModule = 3.5 + 0.2 * seed;
            o.offset = 0.1 * seed;
            o.seed = seed;
            o.reversed = seed % 2 == 0;
            const Decoded d = DecodeRaw(scanline::MakeRawLine(runs, o));
            ++lines;
            // A line without a read lowers the rate but is no failure; a line that does read must
            // match exactly.
            if (d.nLabels != 1) continue;
            ++read;
            EXPECT_EQ(d.symbology, c.symbology);
            EXPECT_EQ(d.data, c.expected) << "blur " << blur << " seed " << seed;
        }
        std::printf(" %.2f:%d/%d", blur, read, lines);
        // Of the five sets in rotation the seven-sample mean and the
        // oversampled set (cut for the Code 39 profile reader) rarely read.
        if (blur <= 0.35) {
            // In whole numbers this asks for at least 3 reads in 10 lines. Blurs of 0.5 and 0.65
            // are printed without a required rate.
            EXPECT_GE(read * 10, lines * 3) << "blur " << blur;
        }
    }
    std::printf("\n");
}

// Expected texts carry the AIM prefix, and Codabar drops its start and stop characters: A40156B
// becomes ]F040156. The lower-case case covers Code 93 characters that need a shift pair.
INSTANTIATE_TEST_SUITE_P(Symbols, RawSymbolTest,
                         ::testing::Values(RawCase{"code93", BARCODE_CODE93, "RAW93 LINE", kSymCode93, "]G0RAW93 LINE"},
                                           RawCase{"code93_ascii", BARCODE_CODE93, "raw:93", kSymCode93, "]G0raw:93"},
                                           RawCase{"codabar", BARCODE_CODABAR, "A40156B", kSymCodabar, "]F040156"},
                                           RawCase{"code39", BARCODE_CODE39, "RAW39", kSymCode39, "]A0RAW39"}),
                         [](const auto& info) { return CaseName(info); });

TEST_F(LinearImagerTest, RandomAndTruncatedRawLinesGiveNoMisread) {
    Enable();
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        const Decoded d = DecodeRaw(scanline::RandomRawLine(seed, 200 + seed % 600));
        EXPECT_EQ(d.nLabels, 0u) << seed << ": " << d.data;
    }
    const auto line = scanline::MakeRawLine(Zint(BARCODE_CODE93, "TRUNCATED").runs, {.blur = 0.2});
    // Both pieces keep at least 40 samples. A cut that falls in a quiet zone can leave the symbol
    // whole, so the full label is accepted, but a shortened or altered one is not.
    for (std::size_t cut = 40; cut + 40 < line.size(); cut += 7) {
        const Decoded head = DecodeRaw(std::vector<std::uint16_t>(line.begin(), line.begin() + static_cast<long>(cut)));
        const Decoded tail = DecodeRaw(std::vector<std::uint16_t>(line.begin() + static_cast<long>(cut), line.end()));
        EXPECT_TRUE(head.nLabels == 0 || head.data == "]G0TRUNCATED") << head.data;
        EXPECT_TRUE(tail.nLabels == 0 || tail.data == "]G0TRUNCATED") << tail.data;
    }
}

}  // namespace
}  // namespace qdx::testing
