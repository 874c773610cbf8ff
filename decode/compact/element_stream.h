// The element line every decoder reads (ZelElementStream), the shared
// measurement record (ZelDecoderState) with the character operations, and
// the start search with its quiet-zone rules.
//
// A stream holds at most 2048 widths and always ends with the end marker
// 0xFFFF at index count - 1; reads never go past it. Widths and their sums
// are kept in 32 bits: a line of 0xFFFE widths must not wrap a sum into a
// plausible character.
#pragma once

#include "status.h"

#include <array>
#include <cstdint>
#include <span>

namespace zel {

inline constexpr std::uint16_t kStreamMaxElements = 2048;
inline constexpr std::size_t kOrderRows = 19;

struct ZelElementStream {
    std::uint32_t direction = 1;
    std::uint16_t mergeAfterSpace = 0;
    std::uint16_t mergeAfterBar = 0;
    std::uint16_t count = 1;  // elements, the end marker included
    std::uint16_t end = 0;    // index of the end marker
    std::uint16_t cursor = 0;
    std::array<std::uint16_t, 11> scratch{};
    // One spare slot: a line without a marker among its values gets one.
    std::array<std::uint16_t, kStreamMaxElements + 1> widths{};

    std::uint16_t at(std::size_t index) const { return widths[index]; }
};

struct ZelOrderRow {
    std::uint16_t successCount = 0;
    std::uint32_t decoder = 0;
};

struct ZelDecoderState {
    std::uint16_t orderCount = 0;
    std::uint16_t lastStatus = kDecoded;
    std::int32_t direction = 1;  // 1 read forward, 2 stop found first
    std::uint32_t barThreshold = 0;
    std::uint32_t spaceThreshold = 0;
    std::uint16_t word1 = 0;
    std::uint16_t word2 = 0;
    std::uint32_t previousWidth = 0;
    std::uint32_t characterWidth = 0;
    std::uint32_t barMax = 0, barMin = 0xFFFF, spaceMax = 0, spaceMin = 0xFFFF;
    std::uint8_t character = 0;
    std::array<std::uint32_t, 20> elements{};
    std::array<ZelOrderRow, kOrderRows> order{};
};

ZelDecoderState& DecoderState();

// Cursor operations.
ZelStatus StreamOpen(ZelElementStream& s);
void StreamSeek(ZelElementStream& s, std::uint32_t index);
void StreamSkip(ZelElementStream& s, std::uint32_t n);
std::uint32_t StreamSum(const ZelElementStream& s, std::uint32_t n);
std::uint32_t StreamReadRaw(ZelElementStream& s);
std::uint32_t StreamReadBar(ZelElementStream& s);
std::uint32_t StreamReadSpace(ZelElementStream& s);
std::uint32_t ElementBefore(const ZelElementStream& s);
// A quiet zone at either end of the line is unbounded: larger than any sum
// of widths, so a pattern that starts the line always passes its test.
inline constexpr std::uint32_t kUnboundedQuietZone = 0xFFFFFFFF;
std::uint32_t QuietZoneBefore(const ZelElementStream& s, std::uint32_t index);
std::uint32_t QuietZoneAfter(const ZelElementStream& s, std::uint32_t index);
// Elements left before the end marker.
inline std::uint32_t StreamRemaining(const ZelElementStream& s) { return s.cursor < s.end ? s.end - s.cursor : 0; }

// Character measurement.
ZelStatus ReadCharacter(ZelDecoderState& state, ZelElementStream& s, std::uint32_t n);
ZelStatus CheckCharacterRatio(const ZelDecoderState& state, std::uint32_t k);
ZelStatus WidthsToPattern(const ZelDecoderState& state, std::uint32_t n, std::uint32_t& out);

// Start search. check returns 1 when the pattern at the cursor is accepted
// (leaving cursor and state on it).
using StartCheck = int (*)(ZelElementStream& s, ZelDecoderState& state, void* context);
struct StartSearch {
    std::uint32_t minElements;
    std::uint32_t sumCount;
    std::uint32_t mergeDivisor;
    std::uint32_t quietDivisor;
    bool fromCentre;
    std::uint32_t quietFactor;
};
enum class StartResult : int { Found = 0, NoQuietZone = 1, PatternFailed = 2 };
StartResult FindStartPattern(ZelElementStream& s, const StartSearch& search, StartCheck check, ZelDecoderState& state,
                             void* context = nullptr);
// A decoder's status for the search's answer: 502 found, 525 no quiet
// zone, 517 a pattern behind a quiet zone failed.
inline ZelStatus StartStatus(StartResult r) {
    return r == StartResult::Found ? kDecoded : r == StartResult::NoQuietZone ? kNoStart : kStartFailed;
}

// The search takes a pattern on the line's first two elements to stand
// behind an unbounded quiet zone. Where a start pattern also occurs inside
// the data (2 of 5, Codabar), a cut scan would then give a shorter label:
// such decoders refuse a pattern on the first element (no quiet zone seen)
// and measure the first element as the quiet zone of one on the second.
// The cursor is left on position.
bool LeadingQuietZoneSeen(ZelElementStream& s, const StartSearch& search, std::uint32_t position);

// The same at the line's end: QuietZoneAfter takes the quiet zone after the
// line's last element as unbounded. Where a stop also occurs inside the
// data, a cut scan ending on one is no label: the decoder asks for an
// element after the stop, the cursor standing behind it.
inline bool TrailingQuietZoneSeen(const ZelElementStream& s) { return s.cursor > 0 && s.cursor < s.end; }

// The widths at list positions span - rankA and span - rankB of the distinct
// widths among elements first .. first + span, largest first (0 when the
// list is shorter, or when rankA >= rankB or span < rankB).
struct RankPair {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};
RankPair RankWindow(ZelElementStream& s, std::uint32_t first, std::uint32_t span, std::uint32_t rankA,
                    std::uint32_t rankB);
bool FindUniformRegion(ZelElementStream& s, std::uint32_t maxRatio, std::uint32_t span, std::uint32_t rankA,
                       std::uint32_t rankB, std::uint32_t runLength, std::uint32_t& regionStart);

}  // namespace zel
