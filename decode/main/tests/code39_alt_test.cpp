// The raw-profile Code 39 reader: blurred raw lines of zint symbols that
// the element reader cannot read, cut by the front end's set with strength
// classes; its settings and the lines it must leave alone.
#include "engine/linear_core.h"
#include "engine/linear_imager.h"
#include "linear/code39_alt.h"
#include "raw_line.h"
#include "symbol_scans.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace qdx::testing {
namespace {

constexpr std::uint8_t kProfileSet = 1;  // family 0: the set that stores strength classes

// Decodes a raw line cut with the given set of the family 0 rotation.
Decoded DecodeRawWithSet(std::vector<std::uint16_t> samples, std::uint8_t set = kProfileSet) {
    LinearImager.rotation = set;
    RawDesc in{};
    in.pRawData = samples.data();
    in.nWidth = static_cast<std::uint16_t>(samples.size());
    in.nHeight = 1;
    in.rawBufferFormat = kFormatRawLinear;
    std::vector<std::uint8_t> result(512, 0xEE);
    static const DecodeOptions kEveryLine{kModeNoRereadSuppression, nullptr, 0, nullptr};
    const std::uint8_t restart = 0;
    Decoded d;
    d.result = DecodeBuffer(&in, result.data(), 512, nullptr, &restart, &kEveryLine);
    d.nLabels = readLe32(result.data() + result::kLabelCount);
    d.status = readLe32(result.data() + result::kStatus);
    if (d.nLabels == 1) {
        const std::uint8_t* lab = result.data() + result::kLabel;
        d.symbology = readLe16(lab + label::kSymbology);
        d.data.assign(reinterpret_cast<const char*>(lab + label::kData), readLe32(lab + label::kLength));
    }
    return d;
}

scanline::RawLineOptions Blurred(double blur, std::uint32_t seed) {
    scanline::RawLineOptions o;
    o.blur = blur;
    o.noise = 4;
    o.illumination = 0.3;
    o.pixelsPerModule = 2.5 + 0.1 * seed;
    o.offset = 0.1 * seed;
    o.seed = seed;
    o.reversed = seed % 2 == 0;
    return o;
}

class Code39AltTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        UseAimPrefix();
        // Family 0 on every line, so that the rotation index picks the set.
        SetBlockWord(BlockId::LinearImager, 0, 1);
        LinearImagerInit();
        SetLinearParameterFamily(0);
    }
};

struct AltCase {
    const char* name;
    std::string data;
    std::uint16_t options;  // Code39 block options
    std::string expected;
    int zintOption = 0;  // 1: zint adds the modulo-43 check character
};

class Code39AltSymbolTest : public Code39AltTest, public ::testing::WithParamInterface<AltCase> {};

// At blur widths where the element reader reads almost nothing, the
// profile reader reads most lines, and never a wrong label. The read rates
// by blur are printed as a baseline.
TEST_P(Code39AltSymbolTest, ReadsBlurredLinesTheElementReaderCannot) {
    const AltCase& c = GetParam();
    const auto runs = Zint(BARCODE_CODE39, c.data, c.zintOption).runs;
    std::printf("raw-profile Code 39 %s, read by blur (element reader / profile reader):", c.name);
    for (const double blur : {0.5, 0.6, 0.7}) {
        int element = 0, profile = 0, lines = 0;
        for (std::uint32_t seed = 1; seed <= 10; ++seed) {
            const auto line = scanline::MakeRawLine(runs, Blurred(blur, seed));
            ++lines;
            // The element reader alone, with every set of the rotation.
            SetCode39(static_cast<std::uint16_t>(c.options & ~code39::kAltPass));
            ResetDecoders();
            bool any = false;
            for (std::uint8_t set = 0; set < 5; ++set) {
                const Decoded d = DecodeRawWithSet(line, set);
                if (d.nLabels == 1) {
                    EXPECT_EQ(d.data, c.expected) << "set " << int{set};
                }
                any = any || d.nLabels == 1;
            }
            element += any ? 1 : 0;
            SetCode39(c.options);
            ResetDecoders();
            const Decoded d = DecodeRawWithSet(line);
            if (d.nLabels != 1) continue;
            ++profile;
            EXPECT_EQ(d.symbology, kSymCode39);
            EXPECT_EQ(d.data, c.expected) << "blur " << blur << " seed " << seed;
        }
        std::printf(" %.2f:%d/%d/%d", blur, element, profile, lines);
        EXPECT_LE(element * 10, lines * 2) << "blur " << blur << ": the element reader reads these lines";
        EXPECT_GE(profile * 10, lines * 6) << "blur " << blur;
    }
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(
    Symbols, Code39AltSymbolTest,
    ::testing::Values(AltCase{"letters_and_digits", "ALT39", 0x0025, "]A0ALT39"},
                      AltCase{"punctuation", "CODE-39 $/+%.", 0x0025, "]A0CODE-39 $/+%."},
                      AltCase{"start_and_stop_sent", "XJ7", 0x0025 | code39::kSendStartStop, "]X0*XJ7*"},
                      AltCase{"check_character", "MOD43", 0x0025 | (1u << 6), "]A3MOD43", 1}),
    [](const auto& info) { return CaseName(info); });

TEST_F(Code39AltTest, CheckCharacterStillDecides) {
    // zint's check character makes the label pass check mode 1; a label
    // without one fails it even when the profile is read.
    const auto line = scanline::MakeRawLine(Zint(BARCODE_CODE39, "NOCHECK").runs, Blurred(0.6, 3));
    SetCode39(0x0025);
    ResetDecoders();
    ASSERT_EQ(DecodeRawWithSet(line).data, "]A0NOCHECK");
    SetCode39(0x0025 | (1u << 6));
    ResetDecoders();
    EXPECT_EQ(DecodeRawWithSet(line).nLabels, 0u);
}

// The reader runs only for Code 39 with its pass enabled, on raw lines cut
// with strength classes.
TEST_F(Code39AltTest, RunsOnlyWhereItApplies) {
    const auto line = scanline::MakeRawLine(Zint(BARCODE_CODE39, "GATED").runs, Blurred(0.6, 3));
    struct Case {
        const char* name;
        std::uint16_t options;
        std::uint8_t set;
        bool reads;
    };
    const Case cases[] = {
        {"default settings", 0x0025, kProfileSet, true},
        {"pass switched off", 0x0021, kProfileSet, false},
        {"Code 39 disabled", 0x0024, kProfileSet, false},
        {"set without classes", 0x0025, 3, false},
    };
    for (const Case& c : cases) {
        SetCode39(c.options);
        ResetDecoders();
        EXPECT_EQ(DecodeRawWithSet(line, c.set).nLabels, c.reads ? 1u : 0u) << c.name;
    }
    // The same element widths given as an element line are no raw profile.
    SetCode39(0x0025);
    ResetDecoders();
    std::array<std::uint16_t, kLinearMaxElements> widths{};
    std::uint16_t count = 0, first = 0;
    LinearImager.rotation = kProfileSet;
    ASSERT_TRUE(PrepareLinearImagerLine(line.data(), static_cast<std::uint16_t>(line.size())));
    LinearImagerToWidths(widths, count, first);
    const Decoded d = DecodeLine(std::vector<std::uint16_t>(widths.begin(), widths.begin() + count));
    EXPECT_EQ(d.nLabels, 0u) << d.data;
    EXPECT_EQ(Code39AltDecode(DecodedChars), 0);
    EXPECT_EQ(LinearDecodeError, 2);
}

// Marks before the quiet zone on either side do not hide the symbol.
TEST_F(Code39AltTest, FindsTheSymbolBehindOtherMarks) {
    const auto symbol = scanline::MakeRawLine(Zint(BARCODE_CODE39, "INSIDE").runs, Blurred(0.6, 5));
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        const auto marks = scanline::RandomRawLine(seed, 40 + 10 * seed);
        std::vector<std::uint16_t> line = seed % 2 ? marks : symbol;
        line.insert(line.end(), seed % 2 ? symbol.begin() : marks.begin(), seed % 2 ? symbol.end() : marks.end());
        EXPECT_EQ(DecodeRawWithSet(line).data, "]A0INSIDE") << seed;
    }
}

TEST_F(Code39AltTest, RandomAndTruncatedLinesGiveNoMisread) {
    for (std::uint32_t seed = 1; seed <= 600; ++seed) {
        const Decoded d = DecodeRawWithSet(scanline::RandomRawLine(seed, 200 + seed % 700));
        EXPECT_EQ(d.nLabels, 0u) << seed << ": " << d.data;
    }
    for (const double blur : {0.5, 0.65}) {
        const auto line = scanline::MakeRawLine(Zint(BARCODE_CODE39, "TRUNCATED39").runs, Blurred(blur, 1));
        for (std::size_t cut = 20; cut + 20 < line.size(); cut += 3) {
            const Decoded head = DecodeRawWithSet(std::vector<std::uint16_t>(line.begin(), line.begin() + static_cast<long>(cut)));
            const Decoded tail = DecodeRawWithSet(std::vector<std::uint16_t>(line.begin() + static_cast<long>(cut), line.end()));
            EXPECT_TRUE(head.nLabels == 0 || head.data == "]A0TRUNCATED39") << cut << ": " << head.data;
            EXPECT_TRUE(tail.nLabels == 0 || tail.data == "]A0TRUNCATED39") << cut << ": " << tail.data;
        }
    }
}

}  // namespace
}  // namespace qdx::testing
