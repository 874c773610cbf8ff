// The shared cursor over the element widths of the current line and the
// character matchers that the one-dimensional decoders read with.
//
// Decoders read a symbol from the end of the width array towards its start:
// the cursor is the element nearest the margin where reading begins and the
// next element has the next lower index. Colour 1 of a character is the
// element at the cursor and every second one after it; colour 2 the others.
#pragma once

#include "engine/current_label.h"
#include "qdx/decoder_interface.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qdx {

// Character flags.
enum StreamFlag : std::uint16_t {
    kFlagGap = 0x0001,             // characters are separated by one gap element
    kFlagModuleWidth = 0x0002,     // ComputeModuleWidth computes moduleWidth4
    kFlagCorrection = 0x0004,      // ComputeModuleWidth computes the correction
    kFlagPerChar = 0x0008,         // thresholds per character, with retry
    kFlagExcessSign = 0x0010,      // correction sign from bar/space excess
    kFlagRowByColour1 = 0x0020,    // pattern table row chosen by colour 1
    kFlagFromEnd = 0x0040,         // symbol read from its end
    kFlagInterleaved = 0x0080,     // colour 1 and colour 2 carry different characters
    kFlagShareBounds = 0x0100,     // colour 2 uses the colour-1 thresholds
    kFlagMeanWide1 = 0x0200,
    kFlagMeanNarrow1 = 0x0400,
    kFlagMeanWide2 = 0x0800,
    kFlagMeanNarrow2 = 0x1000,
    kFlagSingleWidth1 = 0x2000,
    kFlagSingleWidth2 = 0x4000,
    kFlagComposeBoth = 0x8000,
};

enum FailReason : std::uint16_t {
    kFailRatio = 1,
    kFailColour2Ratio = 2,
    kFailBounds = 4,
    kFailGap = 5,
    kFailRetry = 6,
    kFailShortLine = 7,
    kFailBufferFull = 8,
};

// Two-level character table: rows of byte values; 255 no character, bit 7 a
// terminating character.
struct PatternTable {
    const std::uint8_t* const* rows;
    std::uint16_t rowCount;
    std::uint16_t columnCount;
};

// The row pointers of a PatternTable over a table of equal rows held in
// static storage: `constexpr PatternRows kRows(kTable);` then
// `const PatternTable kPatternTable = kRows.table();`.
template <std::size_t Rows, std::size_t Columns>
struct PatternRows {
    std::array<const std::uint8_t*, Rows> pointers{};
    constexpr explicit PatternRows(const std::array<std::array<std::uint8_t, Columns>, Rows>& t) {
        for (std::size_t i = 0; i < Rows; ++i) pointers[i] = t[i].data();
    }
    constexpr PatternTable table() const {
        return {pointers.data(), static_cast<std::uint16_t>(Rows), static_cast<std::uint16_t>(Columns)};
    }
};

using CharCheckFn = std::uint16_t (*)(std::uint16_t value);

struct ElementStream {
    std::uint16_t* lineStart = nullptr;
    std::uint16_t* widths = nullptr;
    std::uint16_t count = 0;
    int charBufferEnd = kCharBufferLast;  // index of the last buffer byte
    std::uint16_t polarity = 0;
    // Cleared for every line from here on.
    std::uint16_t flags = 0;
    std::uint16_t modulesPerChar = 0;
    std::uint16_t moduleWidth4 = 0;
    std::int16_t correction = 0;
    std::uint8_t maxRatio = 0;
    std::uint8_t minRatio = 0;
    std::uint8_t colourRatio = 0;
    std::uint8_t tolerances = 0;
    std::uint16_t elementsPerChar = 0;
    std::uint16_t gapMode = 0;
    std::uint16_t charCount = 0;
    const PatternTable* patternTable = nullptr;
    int cursor = 0;  // element index; below 0 when past the line start
    int out = 0;     // index into the decoded-character buffer
    std::uint16_t wideRef1 = 0, narrowRef1 = 0, wideRef2 = 0, narrowRef2 = 0;
    std::uint16_t maxWide1 = 0, minWide1 = 0, boundary1 = 0, minNarrow1 = 0;
    std::uint16_t maxWide2 = 0, minWide2 = 0, boundary2 = 0, minNarrow2 = 0;
    std::uint16_t failReason = 0;
    std::uint16_t retries = 0;
    std::uint16_t pattern = 0;
    std::uint16_t charWidth = 0;
    std::uint16_t keyCount = 0;
    std::uint16_t keyBits = 0;
    const std::uint32_t* keyTable = nullptr;
    const std::uint16_t* keyValues = nullptr;
    std::uint32_t key = 0;
    std::uint16_t prevCharWidth = 0;
    std::uint32_t keyForward = 0;
    std::uint32_t keyNibbleOrder = 0;
    CharCheckFn charCheck = nullptr;

    std::uint16_t width(int index) const {
        return index >= 0 && index < count ? widths[index] : 0;
    }
};

extern ElementStream Stream;

void ElementStreamBegin(std::uint16_t* widths, std::uint16_t count, std::uint8_t polarity);

std::uint16_t MatchCharacters(std::uint16_t n);
std::uint16_t ClassifyCharacter();
std::uint16_t ComputeWidthThresholds();
std::uint8_t LookupPattern(std::uint16_t pattern);
std::uint16_t CheckCharacterGap(int element);

std::uint16_t MatchModuleCharacters(std::uint16_t n);
std::uint16_t ClassifyModules();
void ComputeModuleWidth();

void PairKey();
void ElementKey();
std::uint32_t FindKey();
std::uint16_t ReadKeyedCharacter();
std::uint16_t ReadKeyedCharacters(std::uint16_t n, std::uint16_t stopValue);

std::uint16_t RoundDiv(std::uint32_t a, std::uint32_t b);
std::uint16_t ElementPosition(int element);

// What a decoder fills in the current label when it has read one: its
// symbology, kind, format routine and extra rereads, and the elements
// where the symbol starts and ends on the line.
struct LabelClaim {
    std::uint8_t symbology = 0;
    FormatFn format = nullptr;
    int startElement = 0;
    int endElement = 0;
    std::uint32_t kind = kKindOrdinary;
    std::uint16_t extraRedundancy = 0;
};
void ClaimLabel(const LabelClaim& claim);
// The label's characters: `count` of them stored from buffer index
// `first` on, read backwards from the last one when `reversed`.
void SetLabelChars(int first, int count, bool reversed);
std::uint16_t FirstElementPolarity(std::uint16_t option);
std::uint16_t LabelLengthAtLeast(std::uint8_t minimum);
std::uint16_t MinNonZero(std::uint16_t a, std::uint16_t b);
std::uint16_t LabelEdit(std::uint16_t count, std::uint16_t position, bool remove);
void LabelInsertChar(std::uint8_t character, std::uint32_t positions);

}  // namespace qdx
