// Reread suppression under the test clock, the message-format prefix and
// the monitor commands.
#include "decoder_fixture.h"
#include "engine/linear_core.h"
#include "engine/linear_imager.h"
#include "engine/output_stage.h"
#include "linear/code25.h"
#include "linear/code_ean.h"
#include "linear_scans.h"

#include "tvr/platform/clock.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdx::testing {
namespace {

// Follows a label from a decoded line to what the caller gets: whether it is reported now or held
// back, what is put in front of it, and what the monitor dump shows of the line. Line turns zint
// symbols into element widths, and DecodeLine feeds them to the decoder with one of the two option
// sets here. Settings go into the parameter blocks first; changes to CodeEan and Code25M are
// followed by ResetDecoders, while those to DecSecurity and MsgFmt are not. Label, monitor and
// parameter state is global, so several tests reset it before they start.
const DecodeOptions kFiltered{kModePlain, nullptr, 0, nullptr};
const DecodeOptions kUnfiltered{kModeNoRereadSuppression, nullptr, 0, nullptr};

// EAN data is given without its check digit, which zint adds: 400638133393 has the weighted sum
// 89, so the symbol reads 4006381333931.
std::vector<std::uint16_t> Line(int symbology, const std::string& data) {
    return scanline::MakeLine(ZintSymbolOf(symbology, data).runs, {});
}

class RereadTest : public DecoderTest {
protected:
    // The fixture is built anew for each test, so each one starts at 100000 and no time carries
    // over.
    tvr::plat::TestClock clock{100000};
    // Advances the clock, reads the line once and says whether a label came.
    bool ReadAt(std::uint32_t advance, const std::vector<std::uint16_t>& line,
                const DecodeOptions& options = kFiltered) {
        clock.advance(advance);
        // Only status 1 counts as a label. A withheld label and a line that did not decode both
        // give false.
        return DecodeLine(line, 512, &options).status == 1;
    }
};

struct Sighting {
    std::uint32_t advance;  // ms since the line before
    bool reported;
};

struct RereadCase {
    const char* name;
    std::vector<Sighting> sightings;
};

void PrintTo(const RereadCase& c, std::ostream* os) { *os << c.name; }

class RereadTimeTest : public RereadTest, public ::testing::WithParamInterface<RereadCase> {};

TEST_P(RereadTimeTest, ReportsAsTheTimesAsk) {
    const auto line = Line(BARCODE_EANX, "400638133393");
    int i = 0;
    for (const Sighting& s : GetParam().sightings) {
        EXPECT_EQ(ReadAt(s.advance, line), s.reported) << GetParam().name << ", line " << i;
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, RereadTimeTest,
    ::testing::Values(
        RereadCase{"two lines 100 ms apart, then 400 ms later", {{0, true}, {100, false}, {400, true}}},
        RereadCase{"held over the label", [] {
                       // Twenty more lines, 100 ms apart. If the reread time ran from the first
                       // report, the label would come again within these 2000 ms; that it does not
                       // shows each sighting starts the time afresh.
                       std::vector<Sighting> s{{0, true}};
                       for (int t = 100; t <= 2000; t += 100) s.push_back({100, false});
                       return s;
                   }()},
        RereadCase{"inside and past the reread time", {{0, true}, {250, false}, {300, true}}}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest takes only letters, digits and underscores in parameter names. The cast
        // matters because isalnum is undefined for negative char values.
        for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Without a check character the first read is held until a second one agrees, 10 ms later.
TEST_F(RereadTest, Code39WithoutCheckNeedsTwoReads) {
    const auto line = Line(BARCODE_CODE39, "ABC123");
    EXPECT_FALSE(ReadAt(0, line));
    EXPECT_TRUE(ReadAt(10, line));
    SetCode39(Code39Options(1));
    const auto checked = scanline::MakeLine(ZintSymbolOf(BARCODE_CODE39, "XYZ", 1).runs, {});
    EXPECT_TRUE(ReadAt(1000, checked)) << "check mode 1: one read";
}

TEST_F(RereadTest, LabelWithItsAddOnCountsAsTheSameLabel) {
    SetBlockWord(BlockId::CodeEan, ean::kFlags, 0xFC8F | ean::kAddOn2);
    // With no extra reads asked for, the symbol without its add-on is reported at once, which
    // leaves the second line to be compared with it.
    SetBlockByte(BlockId::CodeEan, ean::kExtraReads, 0);
    ResetDecoders();
    EXPECT_TRUE(ReadAt(0, Line(BARCODE_EANX, "400638133393")));
    EXPECT_FALSE(ReadAt(100, Line(BARCODE_EANX, "400638133393+12")));
}

TEST_F(RereadTest, OptionalAddOnMissingAsksForItsExtraReads) {
    SetBlockWord(BlockId::CodeEan, ean::kFlags, 0xFC8F | ean::kAddOn5);
    SetBlockByte(BlockId::CodeEan, ean::kExtraReads, 3);
    ResetDecoders();
    const auto line = Line(BARCODE_EANX, "400638133393");
    // Three identical reads in all.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(ReadAt(10, line)) << "read " << i;
    EXPECT_TRUE(ReadAt(10, line));
}

// Redundancy 1 takes two reads and 2 takes three; 0 behaves like 2 and also takes three.
TEST_F(RereadTest, Matrix25NeedsOneReadMoreThanTheRedundancy) {
    SetBlockWord(BlockId::CodeEan, 0, 0);
    SetBlockWord(BlockId::Code25M, 0, 0x0031);
    ResetDecoders();
    const auto line = Line(BARCODE_C25MATRIX, "1234567");
    struct Case {
        std::uint16_t redundancy;
        int reads;
    };
    for (const Case& c : {Case{0, 3}, Case{1, 2}, Case{2, 3}}) {
        SetBlockWord(BlockId::DecSecurity, 4, c.redundancy);
        // Without this the label reported in the previous case would still be inside its reread
        // time, as the lines are only 10 ms apart.
        ResetMultiScanState();
        int reads = 0;
        bool reported = false;
        // The limit ends the loop when no label ever comes; the count of 10 then fails the
        // comparison.
        while (!reported && reads < 10) {
            reported = ReadAt(10, line);
            ++reads;
        }
        EXPECT_EQ(reads, c.reads) << "redundancy " << c.redundancy;
    }
}

TEST_F(RereadTest, NewLabelTimeHoldsADifferentLabel) {
    SetBlockWord(BlockId::DecSecurity, 2, 500);
    EXPECT_TRUE(ReadAt(0, Line(BARCODE_EANX, "400638133393")));
    EXPECT_FALSE(ReadAt(100, Line(BARCODE_EANX, "978030640615")));
    // Now 600 ms after the first label was reported and 500 ms after the withheld line, so the
    // new-label time of 500 has run out by either measure.
    EXPECT_TRUE(ReadAt(500, Line(BARCODE_EANX, "978030640615")));
}

TEST_F(RereadTest, NoSuppressionModeWithholdsNothing) {
    const auto line = Line(BARCODE_CODE39, "ABC123");
    // The very first read is reported too, although the same label needs two reads under
    // kFiltered.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ReadAt(10, line, kUnfiltered));
}

TEST_F(RereadTest, SignatureOfShortLabelsIsTheArcCrc) {
    const std::string text = "123456789";
    CurrentLabel = CurrentLabelRecord{};
    LabelStore(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::uint16_t a = 0, b = 0;
    LabelSignature(&a, &b);
    // 0xBB3D is the published check value of CRC-16/ARC over the digits 1 to 9. Only the second
    // output is compared.
    EXPECT_EQ(b, 0xBB3D);
}

// Message format over one EAN-13 label.
struct PrefixCase {
    std::uint16_t mode;
    std::string expected;
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << "mode " << c.mode; }

class PrefixTest : public DecoderTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixTest, AddsTheModesPrefix) {
    SetBlockWord(BlockId::MsgFmt, 0, GetParam().mode);
    EXPECT_EQ(DecodeLine(Line(BARCODE_EANX, "400638133393")).data, GetParam().expected);
}

// Mode 1 adds a one-character identifier, mode 2 the three-character AIM identifier; mode 3 leaves
// the data as bare as mode 0.
INSTANTIATE_TEST_SUITE_P(Modes, PrefixTest,
                         ::testing::Values(PrefixCase{0, "4006381333931"}, PrefixCase{1, "F4006381333931"},
                                           PrefixCase{2, "]E04006381333931"},
                                           PrefixCase{3, "4006381333931"}));

TEST_F(DecoderTest, PrefixLeftOutForAimLetterZeroAndProgrammingLabels) {
    SetBlockWord(BlockId::MsgFmt, 0, 2);
    CurrentLabel = CurrentLabelRecord{};
    CurrentLabel.kind = kKindOrdinary;
    CurrentLabel.aimLetter = '0';
    CurrentLabel.aimModifier = '0';
    EXPECT_EQ(LabelPrefixLength(), 0);
    CurrentLabel.aimLetter = 'C';
    CurrentLabel.aimExtraCount = 2;
    // Extra characters are packed two to a word, high byte first, and aimExtraCount counts
    // characters, not words. The prefix is thus three characters plus two, five in all.
    CurrentLabel.aimExtra[0] = ('A' << 8) | 'B';
    std::array<std::uint8_t, 8> out{};
    EXPECT_EQ(WriteLabelPrefix(out), 5);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 5), std::string("]C0AB"));
    CurrentLabel.kind = kKindProgramming;
    EXPECT_EQ(LabelPrefixLength(), 0);
    SetBlockWord(BlockId::MsgFmt, 0, 1);
    EXPECT_EQ(LabelPrefixLength(), 0);
}

class MonitorTest : public DecoderTest {};

TEST_F(MonitorTest, ElementDumpReportsWhatItWrote) {
    DecodeLine({100, 200, 300}, 512, nullptr, 1);
    const std::uint8_t dump[] = {0x41};
    std::array<std::uint8_t, 16> reply{};
    reply.fill(0xEE);
    std::uint32_t bytes = 77;
    // The dump needs 4 bytes plus 2 per element, 10 for three elements. With room for 9 the
    // command still returns 0 and leaves the byte count alone, so the return value does not tell
    // whether a dump was written.
    EXPECT_EQ(MonitorCommand(dump, 1, reply.data(), 9, &bytes), 0);
    EXPECT_EQ(reply[0], 0xEE) << "nothing written without room";
    EXPECT_EQ(bytes, 77u);
    EXPECT_EQ(MonitorCommand(dump, 1, reply.data(), 10, &bytes), 0);
    EXPECT_EQ(bytes, 10u);
    // Words are big-endian: the element count 3, one more word, then the widths, with 300 as 1, 44
    // (256 + 44).
    const std::array<std::uint8_t, 10> expected{0, 3, 0, 1, 0, 100, 0, 200, 1, 44};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reply.begin()));
    EXPECT_EQ(reply[10], 0xEE);
}

// The dump of a raw linear-imager line is in sample units: strength classes
// cleared when the set in force stores them, oversampling divided out.
TEST_F(MonitorTest, ElementDumpOfRawLinesUndoesTheFrontEnd) {
    struct Case {
        const char* name;
        std::uint8_t inputKind;
        std::uint16_t setFlags, oversampling;
        std::vector<std::uint16_t> dumped;
    };
    // 0x0C05 is class 3 over width 5; 0xFC00 | 1023 the largest of both.
    // Halves round down.
    const std::vector<std::uint16_t> line{0x0C05, 0xFC00 | 1023, 7, 0x0400 | 2};
    // A word holds the class in its upper six bits and the width in the lower ten. With flags 4
    // and oversampling 2, 0x0C05 becomes 5 and then 2. Flags 3 and 11 (8 + 2 + 1) lack the bit 4,
    // so the class stays and 0x0C05, which is 3077, is halved whole to 1538. A factor of 0 divides
    // nothing, and lines of kind kInputWidths are dumped unchanged.
    const Case cases[] = {
        {"classes and oversampling", kInputRawLinear, 4, 2, {2, 511, 3, 1}},
        {"classes only", kInputRawLinear, 4, 1, {5, 1023, 7, 2}},
        {"oversampling only", kInputRawLinear, 3, 2, {1538, 32767, 3, 513}},
        {"flags with more bits than 4", kInputRawLinear, 11, 1, {0x0C05, 0xFFFF, 7, 0x0402}},
        {"no oversampling factor", kInputRawLinear, 4, 0, {5, 1023, 7, 2}},
        {"element widths", kInputWidths, 4, 2, {0x0C05, 0xFFFF, 7, 0x0402}},
    };
    const std::uint8_t dump[] = {0x41};
    for (const Case& c : cases) {
        // Recorded again for each case, because a dump clears the classes in the recorded line.
        MonitorRecordLine(line.data(), static_cast<std::uint16_t>(line.size()), 0);
        CurrentInputKind = c.inputKind;
        LinearParameterSet set{};
        set.flags = c.setFlags;
        set.oversampling = c.oversampling;
        ApplyLinearParameterSet(set);
        std::array<std::uint8_t, 12> reply{};
        std::uint32_t bytes = 0;
        ASSERT_EQ(MonitorCommand(dump, 1, reply.data(), reply.size(), &bytes), 0) << c.name;
        ASSERT_EQ(bytes, 12u) << c.name;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto w = static_cast<std::uint16_t>(reply[4 + 2 * i] << 8 | reply[5 + 2 * i]);
            EXPECT_EQ(w, c.dumped[i]) << c.name << " element " << i;
        }
        // The classes are gone from the line itself: a second dump agrees.
        std::array<std::uint8_t, 12> again{};
        // This also shows that the division is not stored: otherwise a width of 5 would be dumped
        // as 2 first and as 1 the second time.
        MonitorCommand(dump, 1, again.data(), again.size(), &bytes);
        EXPECT_EQ(again, reply) << c.name;
    }
    SetLinearInputActive(0);
}

TEST_F(MonitorTest, FlagCommands) {
    struct Case {
        std::vector<std::uint8_t> command;
        std::uint16_t flags;
    };
    // The flags build up from row to row, so the order matters. 0x40 switches bit 1; 0x43 sets bit
    // 4 with 1 and clears it with 2; 0x44 sets bit 8 with 3 and clears it with 0. 0x45 and 0x3F
    // change nothing.
    const Case cases[] = {
        {{0x40, 1}, 0x1}, {{0x43, 1}, 0x5}, {{0x44, 3}, 0xD}, {{0x43, 2}, 0x9},
        {{0x40, 0}, 0x8}, {{0x45, 1}, 0x8}, {{0x3F, 1}, 0x8}, {{0x44, 0}, 0x0},
    };
    MonitorReset();
    for (const Case& c : cases) {
        std::uint32_t bytes = 0;
        EXPECT_EQ(MonitorCommand(c.command.data(), static_cast<std::uint32_t>(c.command.size()), nullptr, 0, &bytes), 0);
        EXPECT_EQ(MonitorFlags(), c.flags) << std::hex << int{c.command[0]};
    }
    EXPECT_EQ(MonitorCommand(nullptr, 0, nullptr, 0, nullptr), 0);
}

// The quiet zone before a Matrix 2 of 5 symbol's start must be six narrow
// widths (the scan here meets the start first), unless the line gives it
// as unbounded (a 16-bit 65535; 255 is an ordinary width).
TEST_F(DecoderTest, Matrix25UnboundedMarginIsTheSixteenBitValue) {
    SetBlockWord(BlockId::CodeEan, 0, 0);
    SetBlockWord(BlockId::Code25M, 0, 0x0031);
    ResetDecoders();
    const auto runs = ZintSymbolOf(BARCODE_C25MATRIX, "1234567").runs;
    scanline::LineOptions wide;
    // Six narrow widths of 11000 are 66000, more than 16 bits can hold, so no ordinary margin
    // could be wide enough and only the unbounded value lets the symbol decode.
    wide.moduleWidth = 11000;
    wide.reversed = true;
    auto line = scanline::MakeLine(runs, wide);
    line.front() = line.back() = code25::kUnboundedMargin;
    EXPECT_EQ(DecodeLine(line).data, "1234567");

    scanline::LineOptions narrow;
    narrow.moduleWidth = 50;
    narrow.reversed = true;
    line = scanline::MakeLine(runs, narrow);
    // The line is reversed, so the margin before the start pattern is the last element.
    line.back() = 255;
    EXPECT_EQ(DecodeLine(line).status, 0u) << "255 is below six narrow widths of 50";
    // Exactly six times 50: the limit itself is accepted.
    line.back() = 300;
    EXPECT_EQ(DecodeLine(line).data, "1234567");
}

}  // namespace
}  // namespace qdx::testing
