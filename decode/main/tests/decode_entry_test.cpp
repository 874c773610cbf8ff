// The decode entry: input checks, the result record and its size limits.
#include "decoder_fixture.h"
#include "engine/linear_core.h"
#include "scanline_bench.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qdx::testing {
namespace {

class DecodeEntryTest : public DecoderTest {
protected:
    std::vector<std::uint16_t> Line(const std::string& data) {
        return scanline::MakeLine(*scanline::ZintModuleRuns(BARCODE_CODE39, data), scanline::LineOptions{});
    }
    // One decode call with restart set and no reply buffer. The width is the number of 16-bit
    // entries for each format, so the image cases treat that same number as pixels per row.
    std::uint32_t Call(std::vector<std::uint16_t>& widths, std::uint16_t height, std::uint32_t format,
                       std::uint8_t* result, std::uint32_t resultBytes, const DecodeOptions* options = nullptr) {
        RawDesc in{};
        in.pRawData = widths.data();
        in.nWidth = static_cast<std::uint16_t>(widths.size());
        in.nHeight = height;
        in.rawBufferFormat = format;
        const std::uint8_t restart = 1;
        // These cases are about the record, not the reread filter.
        static const DecodeOptions kEveryLine{kModeNoRereadSuppression, nullptr, 0, nullptr};
        return DecodeBuffer(&in, result, resultBytes, nullptr, &restart, options ? options : &kEveryLine);
    }
};

TEST_F(DecodeEntryTest, InputCombinations) {
    auto line = Line("ABC");
    std::vector<std::uint8_t> result(512, 0xEE);
    // Height, format and the expected return value, where 1 is refused input and 0 is accepted
    // input, whether or not a label was found.
    struct Case {
        std::uint16_t height;
        std::uint32_t format;
        std::uint32_t expected;
    };
    // Element widths must come as a single row, a grey image needs more than one, and a raw line
    // needs at least one. Format 3 is refused. Two image rows of n bytes fill exactly the n 16-bit
    // entries of the line.
    for (const Case c : {Case{2, kFormatElementWidths, 1}, Case{1, 3, 1}, Case{1, kFormatGreyImage, 1},
                         Case{0, kFormatRawLinear, 1}, Case{1, kFormatRawLinear, 0}, Case{2, kFormatGreyImage, 0},
                         Case{1, kFormatElementWidths, 0}}) {
        // Refilled for each case, so that a status of 0 shows the call cleared it, even when it
        // refused the input.
        std::fill(result.begin(), result.end(), 0xEE);
        EXPECT_EQ(Call(line, c.height, c.format, result.data(), 512), c.expected)
            << "height " << c.height << " format " << c.format;
        EXPECT_EQ(readLe32(result.data() + result::kStatus), c.format == kFormatElementWidths && c.height == 1 ? 1u : 0u);
    }
    EXPECT_EQ(DecodeBuffer(nullptr, result.data(), 512, nullptr, nullptr, nullptr), 1u);
    // The data pointer stays null here. That is refused as long as the width promises elements,
    // and accepted once the width is 0.
    RawDesc in{};
    in.nWidth = 5;
    in.nHeight = 1;
    in.rawBufferFormat = kFormatElementWidths;
    EXPECT_EQ(DecodeBuffer(&in, result.data(), 512, nullptr, nullptr, nullptr), 1u) << "widths missing";
    in.nWidth = 0;
    EXPECT_EQ(DecodeBuffer(&in, result.data(), 512, nullptr, nullptr, nullptr), 0u) << "an empty line";
    EXPECT_EQ(readLe32(result.data() + result::kLabelCount), 0u);
}

// The offsets are written as plain numbers and not through the named constants. A change to the
// constants would move the record for its readers, and this test would then fail.
TEST_F(DecodeEntryTest, LabelRecordLayout) {
    UseAimPrefix();
    auto line = Line("ABC");
    std::vector<std::uint8_t> result(512, 0xEE);
    ASSERT_EQ(Call(line, 1, kFormatElementWidths, result.data(), 512), 0u);
    EXPECT_EQ(readLe32(result.data() + 0), 1u);
    EXPECT_EQ(readLe32(result.data() + 4), 1u);
    EXPECT_EQ(readLe16(result.data() + 12), kSymCode39);
    EXPECT_EQ(readLe32(result.data() + 40), kKindOrdinary);
    // Three bytes of AIM prefix and three of data: the length counts both.
    EXPECT_EQ(readLe32(result.data() + 44), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.data() + 48), 6), "]A0ABC");
    // The start and end positions lie four bytes apart, and the fields between and after them keep
    // the 0xEE fill.
    EXPECT_LT(readLe16(result.data() + 14), readLe16(result.data() + 18));
    EXPECT_EQ(readLe16(result.data() + 16), 0xEEEE) << "only the first two x values are written";
    EXPECT_EQ(readLe16(result.data() + 20), 0xEEEE);
    EXPECT_EQ(readLe32(result.data() + 36), 0xEEEEEEEEu) << "extent is left as it was";
}

// The fixed part of the record counts 52 bytes. A buffer of 60 leaves 8 for 20 characters, so the
// call returns 2 with status 1 and no label; 72 bytes leave exactly 20.
TEST_F(DecodeEntryTest, LabelThatDoesNotFitIsReportedAndNotLost) {
    auto line = Line("ABCDEFGHIJKLMNOPQRST");
    std::vector<std::uint8_t> small(60);
    EXPECT_EQ(Call(line, 1, kFormatElementWidths, small.data(), 60), 2u);
    EXPECT_EQ(readLe32(small.data() + result::kStatus), 1u);
    EXPECT_EQ(readLe32(small.data() + result::kLabelCount), 0u);
    // The caller grows its buffer and reads the same line again.
    std::vector<std::uint8_t> large(512);
    // The line must decode again after the failed call, so a label that was not delivered may not
    // count as already read.
    EXPECT_EQ(Call(line, 1, kFormatElementWidths, large.data(), 512), 0u);
    EXPECT_EQ(readLe32(large.data() + result::kLabelCount), 1u);
    EXPECT_EQ(readLe32(large.data() + 44), 20u);
    EXPECT_EQ(Call(line, 1, kFormatElementWidths, large.data(), 72), 0u) << "exactly 20 bytes of room";
}

TEST_F(DecodeEntryTest, ResultSmallerThanTheRecordHeaderIsRefused) {
    auto line = Line("ABC");
    // All sizes below 52 are refused, the last being 51, one byte short of the fixed part.
    for (std::uint32_t bytes : {0u, 1u, 4u, 7u, 8u, 12u, 20u, 47u, 51u}) {
        // Exactly sized, so that any write past it is caught.
        auto result = std::make_unique<std::uint8_t[]>(std::max(bytes, 1u));
        std::fill_n(result.get(), std::max(bytes, 1u), 0xEE);
        EXPECT_EQ(Call(line, 1, kFormatElementWidths, result.get(), bytes), 2u) << bytes;
        // The label count takes the first four bytes and the status the next four. Each is cleared
        // only when it fits as a whole.
        if (bytes >= 4) {
            EXPECT_EQ(readLe32(result.get() + result::kLabelCount), 0u);
        }
        if (bytes >= 8) {
            EXPECT_EQ(readLe32(result.get() + result::kStatus), 0u);
        }
    }
    auto small = std::make_unique<std::uint8_t[]>(20);
    // Both the height and the result size are wrong here. The answer is 1, not 2, so the order of
    // the two checks is part of the interface.
    EXPECT_EQ(Call(line, 2, kFormatElementWidths, small.get(), 20), 1u) << "the input is checked first";
    // 52 bytes plus the three characters of the label, the smallest buffer that works for it.
    auto exact = std::make_unique<std::uint8_t[]>(52 + 3);
    EXPECT_EQ(Call(line, 1, kFormatElementWidths, exact.get(), 55), 0u);
    EXPECT_EQ(readLe32(exact.get() + 44), 3u);
}

TEST_F(DecodeEntryTest, LinearStatusRecord) {
    auto line = Line("ABC");
    std::uint8_t status[4] = {0, 0, 0, 0};
    // A start value other than any expected count, so that the 2 and the later zeros must have
    // been written by the call.
    std::uint32_t statusBytes = 77;
    DecodeOptions options{kModeLinearStatus, status, sizeof status, &statusBytes};
    std::vector<std::uint8_t> result(512);
    ASSERT_EQ(Call(line, 1, kFormatElementWidths, result.data(), 512, &options), 0u);
    EXPECT_EQ(statusBytes, 2u);
    EXPECT_EQ(status[0], '@');
    EXPECT_EQ(status[1], 0);
    // The record needs two bytes. With room for one, nothing is written and the count becomes 0,
    // but the decode itself still succeeds.
    options.statusCapacity = 1;
    EXPECT_EQ(Call(line, 1, kFormatElementWidths, result.data(), 512, &options), 0u);
    EXPECT_EQ(statusBytes, 0u);
    // 640 entries of two bytes hold two rows of 640 one-byte pixels.
    std::vector<std::uint16_t> image(640 * 2 / 2, 128);
    options.statusCapacity = 4;
    EXPECT_EQ(Call(image, 2, kFormatGreyImage, result.data(), 2100, &options), 0u);
    EXPECT_EQ(statusBytes, 0u) << "no status record for images";
}

TEST_F(DecodeEntryTest, ReversedLabelInLineOrder) {
    auto runs = *scanline::ZintModuleRuns(BARCODE_CODE39, "REVERSE");
    scanline::LineOptions o;
    const Decoded forward = DecodeLine(scanline::MakeLine(runs, o));
    // The same symbol scanned from the other side. The data must come out in reading order, while
    // start and end stay in line order, so start is the smaller in both directions.
    o.reversed = true;
    const Decoded reversed = DecodeLine(scanline::MakeLine(runs, o));
    ASSERT_EQ(forward.status, 1u);
    ASSERT_EQ(reversed.status, 1u);
    EXPECT_EQ(forward.data, reversed.data);
    EXPECT_LT(forward.start, forward.end);
    EXPECT_LT(reversed.start, reversed.end);
}

TEST_F(DecodeEntryTest, BadWidthsGiveNoLabel) {
    auto good = Line("ABC");
    // Widths of zero, widths whose sum overflows 16 bits, and lines as long as the 16-bit width
    // field allows.
    std::vector<std::vector<std::uint16_t>> lines{
        std::vector<std::uint16_t>(200, 0),
        std::vector<std::uint16_t>(200, 65535),
        std::vector<std::uint16_t>(65535, 7),
        scanline::RandomLine(3, 65535, 65535),
    };
    auto holed = good;
    // Steps of seven, and of five below, are odd, so the damage falls on bars and spaces alike.
    for (std::size_t i = 1; i < holed.size(); i += 7) holed[i] = 0;
    lines.push_back(holed);
    auto unbounded = good;
    for (std::size_t i = 2; i < unbounded.size(); i += 5) unbounded[i] = 65535;
    lines.push_back(unbounded);
    for (auto& l : lines) {
        const Decoded d = DecodeLine(l);
        // Bad widths are no input error: the call succeeds and merely reports no label.
        EXPECT_EQ(d.result, 0u);
        EXPECT_EQ(d.status, 0u);
    }
    // One element more than the line, so that the pointer moved by one byte stays inside the
    // allocation. Its address is odd, and the entry refuses it for 16-bit widths.
    auto misaligned = std::make_unique<std::uint16_t[]>(good.size() + 1);
    RawDesc in{};
    in.pRawData = reinterpret_cast<std::uint8_t*>(misaligned.get()) + 1;
    in.nWidth = 10;
    in.nHeight = 1;
    in.rawBufferFormat = kFormatElementWidths;
    std::vector<std::uint8_t> result(512);
    EXPECT_EQ(DecodeBuffer(&in, result.data(), 512, nullptr, nullptr, nullptr), 1u);
}

}  // namespace
}  // namespace qdx::testing
