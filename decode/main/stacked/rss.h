// GS1 DataBar (RSS): RSS-14 with its stacked forms, RSS Limited and RSS
// Expanded, and the building blocks they share.
#pragma once

#include "engine/current_label.h"

#include <cstdint>
#include <span>
#include <string>

namespace qdx {

namespace rss {
struct CharGroup;
}

// CodeRss block layout.
namespace rss {
inline constexpr std::size_t kFlags = 0;            // u16: bit 0 RSS-14, 1 Limited, 2 Expanded
inline constexpr std::size_t kIdRss14 = 2;          // u16 length + 2 words
inline constexpr std::size_t kIdLimited = 8;
inline constexpr std::size_t kIdExpanded = 14;
}  // namespace rss

// One character position joined over several lines by votes.
struct RssCharSlot {
    std::uint16_t primary = 0xFFFF;
    std::uint8_t primaryFinder = 0;
    std::uint8_t checksum = 0;
    std::uint16_t alternative = 0xFFFF;
    std::uint8_t alternativeFinder = 0;
    std::uint8_t votes = 0;
};

enum class RssFinderKind : std::uint8_t { Rss14, Expanded };

// Finder with its last element (reading towards lower indices) at cursor;
// the finder value, or 255. orientation 1: the finder's narrow end lies at
// the cursor side.
std::uint8_t RssReadFinder(int cursor, RssFinderKind kind, std::uint8_t* orientation = nullptr);
// Element widths in modules of 2 x pairs elements given in character order
// (elements[2 x pairs] is the known element beyond the last); mode 1 for
// characters, 2 for the RSS Limited check pattern.
bool RssRecoverWidths(const std::uint16_t* elements, int modules, int pairs, int anchor, int mode,
                      std::uint8_t* widths);
// Widths of a character of count elements whose element next to the finder
// (the last in character order) is at index near, the others running in
// steps of step away from it; the finder element beyond it is anchor
// modules wide. False when an element lies outside [0, windowEnd].
bool RssCharWidths(int near, int step, int count, int modules, int anchor, int windowEnd, std::uint8_t* widths);
// A character's module widths split into its odd elements (character
// order 0, 2, ...) and its even ones, with each set's statistics.
inline constexpr int kRssMaxPairs = 7;
struct RssElementSet {
    std::uint8_t widths[kRssMaxPairs]{};
    int total = 0;
    int widest = 0;
    bool narrow = false;  // some element is one module wide
};
struct RssOddEven {
    RssElementSet odd, even;
    int pairs = 0;  // elements in each set
};
// Splits the 2 x pairs widths (pairs <= kRssMaxPairs).
RssOddEven RssSplitOddEven(const std::uint8_t* widths, int pairs);

enum class RssSet : std::uint8_t { Odd, Even };
// The value of a character of group g: the `selecting` set's value times
// the group's multiplier plus the other set's value, after the group's
// base; the `noNarrow` set is valued without the one-module rule. False
// when the sets' totals or widest elements do not fit the group or a value
// lies outside it.
bool RssGroupValue(const RssOddEven& split, const rss::CharGroup& g, RssSet selecting, RssSet noNarrow,
                   std::uint32_t& value);

// Value of one odd or even element set; 65535 when it has no value.
std::uint16_t RssValue(const std::uint8_t* widths, int count, int widest, bool noNarrow);
std::uint16_t RssCombinations(int n, int r);
// Writes the GTIN check digit after 13 digits at digits[13], NUL at [14].
void RssAppendCheckDigit(std::uint8_t* digits);

// Bit string of 16-bit words, most significant bit first.
inline constexpr int kRssMaxBits = 1600;
struct RssBits {
    std::uint16_t words[kRssMaxBits / 16]{};
};
std::uint32_t RssReadBits(const RssBits& bits, int from, int count);
void RssWriteBits(RssBits& bits, int from, int count, std::uint32_t value);

// Voting into a slot; returns nothing, the slot records the outcome.
void RssStoreChar(RssCharSlot& slot, std::uint16_t value, std::uint8_t checksum, std::uint8_t finder,
                  std::uint8_t maxVotes, bool keepCountOnNewAlternative);
void Rss14StoreChar(RssCharSlot& slot, std::uint16_t value, std::uint8_t checksum, std::uint8_t finder);

// Polarity of element i of the line: 1 bar, 0 space.
std::uint16_t RssElementPolarity(int element);

// Module contract.
void CodeRssReset();
std::uint16_t CodeRss14Decode(CharBuffer& buffer);
std::uint16_t CodeRssLimitedDecode(CharBuffer& buffer);
std::uint16_t CodeRssExpandedDecode(CharBuffer& buffer);
std::uint16_t CodeRssFormat(std::uint16_t flag);
void RssExpReset();
// The element string of a complete RSS Expanded symbol.
bool RssExpDecodeData(CharBuffer& buffer);
bool RssExpDecodeFields(const RssBits& bits, int count, int method, std::string& out);
bool RssExpGeneralPurpose(const RssBits& bits, int from, int to, std::string& out);
// Both RSS-14 and RSS Expanded slots.
void RssResetMultiScan();

// State of the RSS-14 joining, for tests.
const RssCharSlot* Rss14Slots();

}  // namespace qdx
