// The element stream's narrow/wide matcher and the small label routines.
#include "decoder_fixture.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/utilities.h"

#include "tvr/platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qdx::testing {
namespace {

// A nine-element character, bars at the even positions, in reading order.
struct Char {
    // Width of each element in modules. Multiplied by moduleWidth it gives the widths stored in
    // the line, so one pattern can be printed at several sizes.
    std::array<int, 9> modules;
    std::uint16_t moduleWidth;
};

constexpr std::array<int, 9> kPatternA{1, 2, 1, 1, 2, 1, 2, 1, 1};  // bars 00110, spaces 1000
constexpr std::array<int, 9> kPatternZ{2, 1, 1, 2, 1, 1, 1, 1, 2};  // bars 10001, spaces 0100

// Sets up the shared Stream by hand, with a pattern table of only a few characters, so that the
// matcher runs without a symbology around it. The stream points into line_ and table_, which must
// stay in place while it is used.
class ElementStreamTest : public DecoderTest {
protected:
    // Characters in reading order, one narrow gap after each; the line is
    // stored reversed since matchers read towards lower indexes.
    void Begin(const std::vector<Char>& chars) {
        line_.clear();
        for (const Char& c : chars) {
            for (int m : c.modules) line_.push_back(static_cast<std::uint16_t>(m * c.moduleWidth));
            line_.push_back(c.moduleWidth);
        }
        std::reverse(line_.begin(), line_.end());
        ElementStreamBegin(line_.data(), static_cast<std::uint16_t>(line_.size()), 0);
        auto& s = Stream;
        s.elementsPerChar = 9;
        // Code 39 flags, read in the forward bit order
        s.flags = kFlagGap | kFlagPerChar | kFlagRowByColour1 | kFlagMeanWide1 | kFlagMeanNarrow1 | kFlagMeanNarrow2 | kFlagSingleWidth1;
        s.maxRatio = 96;
        s.minRatio = 20;
        s.colourRatio = 56;
        s.tolerances = 34;
        s.gapMode = 0;
        s.patternTable = &table_;
        // After the reversal the last index holds the first element in reading order, and matching
        // runs down from there.
        s.cursor = static_cast<int>(line_.size()) - 1;
        s.out = 0;
    }

    void SetUp() override {
        DecoderTest::SetUp();
        // 255 marks a pattern without a character. The row is chosen by the bar bits and the
        // column by the space bits, a set bit being a wide element.
        for (auto& row : cells_) row.fill(255);
        cells_[0b00110][0b1000] = 'A';
        // The top bit marks a character that ends a read. It is not part of the text: the retry
        // test below finds a plain 'Z' in the buffer.
        cells_[0b10001][0b0100] = 'Z' | 0x80;
        for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i] = cells_[i].data();
        table_ = PatternTable{rows_.data(), 32, 16};
    }

    std::vector<std::uint16_t> line_;
    std::array<std::array<std::uint8_t, 16>, 32> cells_{};
    std::array<const std::uint8_t*, 32> rows_{};
    PatternTable table_{};
};

TEST_F(ElementStreamTest, TwoToOneCharacterClassifiesWithEveryTolerance) {
    // Goes through all values of the six tolerance bits. A clean 2:1 character must not depend on
    // them.
    for (unsigned tolerances = 0; tolerances < 64; ++tolerances) {
        Begin({{kPatternA, 10}});
        Stream.tolerances = static_cast<std::uint8_t>(tolerances);
        // A count of 0 returns the pattern itself instead of looking it up, with the bar bits from
        // bit 8 up and the space bits in the low byte.
        EXPECT_EQ(MatchCharacters(0), (0b00110 << 8) | 0b1000) << "tolerances " << tolerances;
    }
}

TEST_F(ElementStreamTest, BitOrderFollowsTheReadingDirection) {
    Begin({{kPatternA, 10}});
    Stream.flags |= kFlagFromEnd;
    // Each group is mirrored on its own: bars 00110 become 01100 and spaces 1000 become 0001.
    EXPECT_EQ(MatchCharacters(0), (0b01100 << 8) | 0b0001);
}

TEST_F(ElementStreamTest, ElementAboveMaximumWideFails) {
    // Bars 10 10 10 70 10: the wide reference (the mean of the two widest)
    // is 40, and 70 lies above 1.5 x 40.
    cells_[0b00010][0b1000] = 'Q';
    Begin({{{1, 2, 1, 1, 1, 1, 7, 1, 1}, 10}});
    Stream.tolerances = 0x02;
    EXPECT_EQ(MatchCharacters(1), 0);
    EXPECT_EQ(Stream.failReason, kFailBounds);

    Begin({{{1, 2, 1, 1, 1, 1, 7, 1, 1}, 10}});
    Stream.tolerances = 0x32;  // maximum wide 4 x the reference
    EXPECT_EQ(MatchCharacters(1), 1);
    EXPECT_EQ(DecodedChars[0], 'Q');
    EXPECT_EQ(Stream.maxWide1, 160);
}

TEST_F(ElementStreamTest, FailedCharacterIsRetriedWithThePreviousThresholds) {
    // The module width grows from 10 to 13 to 17, about 30% a step. The read gets through all of
    // it with a single retry.
    Begin({{kPatternA, 10}, {kPatternA, 13}, {kPatternA, 17}, {kPatternZ, 17}});
    ASSERT_EQ(MatchCharacters(1), 1);
    // The second call goes on where the first stopped and ends at the marked 'Z'. Its characters
    // are added behind the first one.
    ASSERT_EQ(MatchCharacters(255), 1);
    EXPECT_EQ(Stream.retries, 1);
    EXPECT_EQ(std::string(DecodedChars.begin(), DecodedChars.begin() + 4), "AAAZ");
}

TEST_F(ElementStreamTest, FirstCharacterOfAReadIsNeverRetried) {
    // The width doubles right where the second call begins. That read has no earlier character of
    // its own to fall back on, so it fails with no retry counted.
    Begin({{kPatternA, 10}, {kPatternA, 20}, {kPatternZ, 20}});
    ASSERT_EQ(MatchCharacters(1), 1);
    EXPECT_EQ(MatchCharacters(255), 0);
    EXPECT_EQ(Stream.failReason, kFailBounds);
    EXPECT_EQ(Stream.retries, 0);
}

TEST_F(ElementStreamTest, LineShorterThanOneCharacter) {
    Begin({});
    // Eight elements where a character needs nine. The cursor must stay at 7, so a line that is
    // too short uses up nothing.
    line_.assign(8, 10);
    ElementStreamBegin(line_.data(), 8, 0);
    Stream.elementsPerChar = 9;
    Stream.flags = kFlagGap | kFlagPerChar | kFlagRowByColour1 | kFlagMeanWide1 | kFlagMeanNarrow1 | kFlagMeanNarrow2 | kFlagSingleWidth1;
    Stream.patternTable = &table_;
    Stream.cursor = 7;
    EXPECT_EQ(MatchCharacters(1), 0);
    EXPECT_EQ(Stream.failReason, kFailShortLine);
    EXPECT_EQ(Stream.cursor, 7);
}

TEST_F(ElementStreamTest, BufferTakes149Characters) {
    Begin({{kPatternA, 10}, {kPatternA, 10}});
    // Pretends that 148 characters are already stored. The line holds two more, so the second
    // failure comes from the full buffer and not from the end of the line.
    Stream.out = 148;
    ASSERT_EQ(MatchCharacters(1), 1) << "character 149";
    EXPECT_EQ(MatchCharacters(1), 0) << "character 150";
    EXPECT_EQ(Stream.failReason, kFailBufferFull);
}

// Runs every edit on both storage directions. A label read from the far end lies backwards in the
// character buffer, and the edits must give the same text either way.
class LabelEditTest : public DecoderTest, public ::testing::WithParamInterface<bool> {
protected:
    // "ABCDE" stored forwards or backwards.
    void Store(const std::string& text) {
        auto& l = CurrentLabel;
        l.length = static_cast<std::uint16_t>(text.size());
        // Character i lies at data + i x direction: the 'C' is at 7 when stored forwards and at 18
        // when stored backwards.
        l.direction = GetParam() ? -1 : 1;
        l.data = GetParam() ? 20 : 5;
        for (std::size_t i = 0; i < text.size(); ++i) {
            DecodedChars[static_cast<std::size_t>(l.data + static_cast<int>(i) * l.direction)] =
                static_cast<std::uint8_t>(text[i]);
        }
    }
    std::string Text() {
        std::array<std::uint8_t, kCharBufferSize> out{};
        // Copies the label out in reading order, so the expected strings hold for both directions.
        const auto n = LabelText(out);
        return std::string(out.begin(), out.begin() + n);
    }
};

TEST_P(LabelEditTest, Edits) {
    Store("ABCDE");
    EXPECT_EQ(LabelEdit(1, 5, true), 4);
    EXPECT_EQ(Text(), "ABCE");
    Store("ABCDE");
    EXPECT_EQ(LabelEdit(2, 1, true), 3);
    EXPECT_EQ(Text(), "CDE");
    Store("ABCDE");
    // Opens two places behind the first two characters and returns the new length 7. What stands
    // in the gap is left open, so the comparison skips it.
    EXPECT_EQ(LabelEdit(2, 3, false), 7);
    EXPECT_EQ(Text().substr(0, 2) + Text().substr(4), "ABCDE");
    Store("ABCDE");
    // Bit n of the mask asks for an insertion after n characters of the original text. Bits 2 and
    // 4 turn ABCDE into AB-CD-E.
    LabelInsertChar('-', 0b10100);
    EXPECT_EQ(Text(), "AB-CD-E");
}

TEST_P(LabelEditTest, GrowthBeyondTheBufferIsRefused) {
    Store("ABCDE");
    // 145 more would make 150 characters, one above the 149 that fit. The old length comes back
    // and the text is unchanged.
    EXPECT_EQ(LabelEdit(145, 1, false), 5);
    EXPECT_EQ(Text(), "ABCDE");
}

INSTANTIATE_TEST_SUITE_P(Storage, LabelEditTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "backwards" : "forwards"; });

TEST_F(ElementStreamTest, KeyedReadStopsAtAWidthChangeOfAQuarter) {
    // Three-element "characters" of 4 modules, keyed by their two pairs.
    static constexpr std::uint32_t kKeys[] = {0x23, 0x32, 0x33};
    static constexpr std::uint16_t kValues[] = {'b', 'c', 'd'};
    auto run = [&](std::vector<std::uint16_t> widths) {
        line_ = widths;
        std::reverse(line_.begin(), line_.end());
        ElementStreamBegin(line_.data(), static_cast<std::uint16_t>(line_.size()), 0);
        auto& s = Stream;
        s.elementsPerChar = 3;
        s.modulesPerChar = 4;
        s.keyTable = kKeys;
        s.keyValues = kValues;
        s.keyCount = 3;
        s.keyNibbleOrder = 1;
        s.cursor = static_cast<int>(line_.size()) - 1;
        // For this reader the field holds the index of the last stored character, hence -1 for
        // none and out + 1 as the length below.
        s.out = -1;
        // The width the first character is compared with: four modules of 10.
        s.prevCharWidth = 40;
        const std::uint16_t r = ReadKeyedCharacters(10, 0xFF);
        return std::make_pair(r, std::string(DecodedChars.begin(), DecodedChars.begin() + (s.out + 1)));
    };
    // 10 10 20: pairs 20 and 30 of 40 are 2 and 3 modules.
    auto [ok, text] = run({10, 10, 20, 10, 20, 10, 20, 10, 10, 13, 13, 26});
    EXPECT_EQ(ok, 0) << "the fourth character is 30% wider";
    EXPECT_EQ(text, "bdc");
    std::tie(ok, text) = run({10, 10, 20, 0, 0, 0});
    EXPECT_EQ(ok, 0) << "a character without width has no key";
    EXPECT_EQ(text, "b");
}

TEST_F(ElementStreamTest, ModuleCharacterWithoutWidthFails) {
    // Eight elements are enough for two characters of four, so the failure must come from the zero
    // widths and not from a short line.
    line_.assign(8, 0);
    ElementStreamBegin(line_.data(), 8, 0);
    Stream.elementsPerChar = 4;
    Stream.modulesPerChar = 7;
    Stream.flags = kFlagModuleWidth | kFlagPerChar;
    Stream.patternTable = &table_;
    Stream.cursor = 7;
    EXPECT_EQ(MatchModuleCharacters(1), 0);
    EXPECT_EQ(Stream.failReason, kFailBounds);
}

TEST_F(ElementStreamTest, SmallRoutines) {
    // Zero counts as not set, so the other value wins even when it is larger.
    EXPECT_EQ(MinNonZero(0, 7), 7);
    EXPECT_EQ(MinNonZero(5, 7), 5);
    EXPECT_EQ(MinNonZero(9, 0), 9);
    // The two divisions differ at an exact half: 3.5 becomes 4 here and 3 in RoundedDivide.
    // Division by zero gives 0xFFFF.
    EXPECT_EQ(RoundDiv(7, 2), 4);
    EXPECT_EQ(RoundDiv(5, 0), 0xFFFF);
    EXPECT_EQ(RoundedDivide(7, 2), 3);
    EXPECT_EQ(RoundedDivide(8, 3), 3);
    EXPECT_EQ(RoundedDivide(9, 4), 2);
    // The widths add up to 70005, more than 16 bits hold, so the position after the third element
    // wraps to 4469.
    line_ = {40000, 30000, 5};
    ElementStreamBegin(line_.data(), 3, 1);
    EXPECT_EQ(ElementPosition(-1), 0);
    EXPECT_EQ(ElementPosition(0), 40000);
    EXPECT_EQ(ElementPosition(2), (70005) % 65536);
    EXPECT_EQ(FirstElementPolarity(0), 1);
    EXPECT_EQ(FirstElementPolarity(2), 0);
}

TEST_F(ElementStreamTest, ElapsedTicksAcrossTheWrap) {
    // The counter starts 0x100 ticks before its 32-bit wrap, and the unsigned difference still
    // gives 0x200. After 70000 more ticks the total of 70512 is held at 65535 instead of wrapping
    // to a small number.
    tvr::plat::TestClock clock(0xFFFFFF00u);
    const std::uint32_t start = GetTickCount();
    clock.advance(0x200);
    EXPECT_EQ(ElapsedTicks16(start), 0x201 - 1);
    clock.advance(70000);
    EXPECT_EQ(ElapsedTicks16(start), 65535);
}

}  // namespace
}  // namespace qdx::testing
