/*
 * Reads a Plessey symbol from the element stream in either direction, checks its CRC and fills
 * CurrentLabel. CodePlsDecode sets up Stream, learns the direction from the first pattern, then
 * collects characters up to the opposite pattern, with CodePlsRethreshold as the second try for
 * one that fails. The cursor counts down as elements are consumed, and the bounds for the two
 * colours have to change places whenever the phase moves by one element. A label that passes is
 * claimed with CodePlsFormat, which strips the check characters and sets the identifiers.
 */
#include "linear/code_plessey.h"

#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "linear/label_chars.h"

#include <array>
#include <bit>
#include <string_view>
#include <utility>

namespace qdx {

namespace {

using namespace code_pls;

constexpr std::uint8_t kTerminator = 0x80;
constexpr std::string_view kHex = "0123456789ABCDEF";

constexpr unsigned reverse4(unsigned v) {
    return ((v & 1) << 3) | ((v & 2) << 1) | ((v & 4) >> 1) | ((v & 8) >> 3);
}

// Row = 4-bit bar pattern with the first bar highest, column = the space
// pattern, its complement. Bits come least significant first, so row r is
// the digit of value reverse4(r). "B" is the start pattern read from its
// end and ends a read.
constexpr std::array<std::array<std::uint8_t, 16>, 16> kTable = [] {
    std::array<std::array<std::uint8_t, 16>, 16> t{};
    for (auto& row : t) row.fill(255);
    for (unsigned r = 0; r < 16; ++r) {
        const auto c = static_cast<std::uint8_t>(kHex[reverse4(r)]);
        // Row 13 is 1101 and reverse4 makes it 1011 = 11, so "B" with the terminator bit sits in
        // column 2 (0010). Pairs that are not complements keep 255.
        t[r][15 - r] = static_cast<std::uint8_t>(c | (c == 'B' ? kTerminator : 0));
    }
    return t;
}();

constexpr PatternRows kRows(kTable);
const PatternTable kPatternTable = kRows.table();

constexpr std::uint16_t kStreamFlags = kFlagPerChar | kFlagRowByColour1 | kFlagFromEnd | kFlagMeanWide1 | kFlagMeanNarrow2;
constexpr std::uint16_t kReferenceFlags = kFlagMeanWide1 | kFlagMeanNarrow1 | kFlagMeanWide2 | kFlagMeanNarrow2;
constexpr std::uint8_t kMaxRatio = 96;     // wide / narrow at most 6
constexpr std::uint8_t kMinRatio = 20;     // at least 1.25
constexpr std::uint8_t kColourRatio = 56;  // narrow bars and spaces within 3.5
constexpr std::uint8_t kTolerances = 34;   // narrow/4 minimum, no dead zone, 3 x wide maximum
constexpr std::uint16_t kClaimCount = 5;

// CRC polynomial x^8 + x^7 + x^6 + x^5 + x^3 + 1 without its x^8 term.
constexpr std::uint8_t kPolynomial = 0xE9;

std::uint16_t options() { return BlockWord(BlockId::CodePls, kOptions); }

bool fromEnd() { return Stream.flags & kFlagFromEnd; }

std::uint32_t e(int k) { return Stream.width(Stream.cursor - k); }

int hexValue(std::uint8_t c) {
    const auto at = kHex.find(static_cast<char>(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::uint16_t failed(std::uint16_t error, std::uint16_t result = 0) {
    LinearDecodeError = error;
    return result;
}

// Returns 1 in spite of the error once five characters are stored, otherwise 0; no label is
// claimed in either case.
std::uint16_t claimed(std::uint16_t error) { return failed(error, Stream.out >= kClaimCount ? 1 : 0); }

std::uint8_t lastStored() { return Stream.out > 0 ? DecodedChars[static_cast<std::size_t>(Stream.out - 1)] : 0; }

}  // namespace

void CodePlsReset() {}
void CodePlsStartLine() {}

std::uint16_t CodePlsStartTest() { return e(0) > e(1) && e(2) > e(3) ? 1 : 0; }

void CodePlsShiftPhase() {
    auto& s = Stream;
    --s.cursor;
    // One element on, colour 1 and colour 2 change places. Without the exchange, bars would be
    // judged by the bounds of spaces.
    std::swap(s.maxWide1, s.maxWide2);
    std::swap(s.minWide1, s.minWide2);
    std::swap(s.boundary1, s.boundary2);
    std::swap(s.minNarrow1, s.minNarrow2);
}

// Looks back over up to three stored characters for one with both widths in each colour,
// classifies it again for its thresholds, then returns to the failed character. This relies on
// each stored character having taken elementsPerChar elements.
std::uint16_t CodePlsRethreshold() {
    auto& s = Stream;
    const int failedAt = s.cursor;
    // Characters with one colour all alike give no thresholds.
    int back = 0, passedOver = 0;
    int chosen = -1;
    for (int k = 1; k <= 3; ++k) {
        const int index = s.out - k;
        if (index < 1) return 0;  // never the start or end marker
        const int v = hexValue(DecodedChars[static_cast<std::size_t>(index)]);
        if (v < 0) return 0;
        if (v == 0 || v == 15) {
            ++passedOver;
            continue;
        }
        back = k;
        chosen = v;
        break;
    }
    std::uint16_t barRules = 0, spaceRules = 0;  // bit 0 mean wide, bit 1 mean narrow
    if (chosen < 0) {
        if (passedOver != 3 || s.out - 4 < 1) return 0;
        // After three passed-over characters the fourth one back serves, whatever its value and
        // without mean rules; five characters must be stored.
        back = 4;
    } else {
        switch (std::popcount(static_cast<unsigned>(chosen))) {
        // A mean is used where a colour has several elements of one width: value 1 has one wide
        // and three narrow bars, so bars average narrow (2) and the complementary spaces average
        // wide (1).
        case 1: barRules = 2, spaceRules = 1; break;
        case 2: barRules = 3, spaceRules = 3; break;
        default: barRules = 1, spaceRules = 2; break;
        }
    }
    // Reading from the end, colour 1 of a character is its spaces.
    const std::uint16_t rules1 = fromEnd() ? spaceRules : barRules;
    const std::uint16_t rules2 = fromEnd() ? barRules : spaceRules;
    const std::uint16_t savedFlags = s.flags;
    std::uint16_t flags = static_cast<std::uint16_t>(savedFlags & ~kReferenceFlags);
    if (rules1 & 1) flags |= kFlagMeanWide1;
    if (rules1 & 2) flags |= kFlagMeanNarrow1;
    if (rules2 & 1) flags |= kFlagMeanWide2;
    if (rules2 & 2) flags |= kFlagMeanNarrow2;
    s.flags = static_cast<std::uint16_t>(flags | kFlagPerChar);
    s.cursor = failedAt + back * s.elementsPerChar;
    // This pass is run for its thresholds, not its character. A kFailBounds failure still allows
    // the retry; other failures do not.
    const std::uint16_t pattern = MatchCharacters(0);
    s.flags = static_cast<std::uint16_t>(savedFlags & ~kFlagPerChar);
    s.cursor = failedAt;
    if (pattern == 0xFFFF && s.failReason != kFailBounds) return 0;
    return MatchCharacters(1);
}

std::uint16_t CodePlsDecode(CharBuffer& buffer) {
    auto& s = Stream;
    LinearDecodeError = kErrNone;
    const std::uint16_t opt = options();
    const std::uint8_t minLen = minLength(opt);
    const int passCursor = s.cursor;

    // Eight elements per character plus 18: a minimum length of 6 needs 8 * 6 + 18 = 66. Up to 5,
    // the fixed 42 applies.
    const std::uint16_t needed = minLen > 5 ? static_cast<std::uint16_t>(8 * minLen + 18) : 42;
    if (passCursor + 1 < needed) return failed(kErrNoLabel);
    const std::uint32_t marginWidth = s.width(passCursor + 1);
    // A margin stored as 255 passes without comparison; otherwise e(1) = 20 asks for at least 60.
    if (marginWidth != 255 && marginWidth < 3 * e(1)) return failed(3);

    s.elementsPerChar = 8;
    s.maxRatio = kMaxRatio;
    s.minRatio = kMinRatio;
    s.colourRatio = kColourRatio;
    s.tolerances = kTolerances;
    s.gapMode = 0;
    s.flags = kStreamFlags;
    s.patternTable = &kPatternTable;
    s.out = 0;
    s.charCount = 0;

    if (!CodePlsStartTest()) return failed(2);
    if (!MatchCharacters(1)) return failed(2);
    // The first pattern is matched with kFlagFromEnd still set, so the forward start comes out as
    // '2' and the end pattern as '3'. They are rewritten to the markers 'B' and 'C'.
    if (buffer[0] == '2') {
        s.flags &= static_cast<std::uint16_t>(~kFlagFromEnd);
        buffer[0] = 'B';
    } else if (buffer[0] == '3') {
        CodePlsShiftPhase();
        buffer[0] = 'C';
    } else {
        return failed(2);
    }
    s.flags &= static_cast<std::uint16_t>(~kFlagPerChar);

    if (fromEnd()) {
        for (;;) {
            if (MatchCharacters(255) || CodePlsRethreshold()) {
                // The start pattern seen from its end closes the symbol;
                // a "B" among the first characters is data.
                if (lastStored() == 'B' && s.out > 4) break;
                continue;
            }
            return claimed(5);
        }
    } else {
        int stops = 0;
        for (;;) {
            const bool read = MatchCharacters(255) || CodePlsRethreshold();
            // The end pattern lies one element out of phase, so an unreadable character ends the
            // loop and is then tested as that pattern.
            if (!read) break;
            if (lastStored() != 'B') continue;
            // The two check characters can account for two "B"s at most, so a third ends the
            // attempt.
            if (++stops == 3) return claimed(5);
        }
        CodePlsShiftPhase();
        if (!MatchCharacters(1) || lastStored() != '3') return claimed(5);
        buffer[static_cast<std::size_t>(s.out - 1)] = 'C';
        // Only the check characters may hold a "B".
        int checkBs = 0;
        // With eight characters stored the end marker is at index 7 and the check characters are
        // at 6 and 5. A "B" counted elsewhere leaves checkBs below stops.
        for (int k = 2; k <= 3; ++k) {
            if (s.out - k >= 1 && buffer[static_cast<std::size_t>(s.out - k)] == 'B') ++checkBs;
        }
        if (checkBs != stops) return failed(5);
    }

    if (s.out < 5) return failed(kErrNoLabel);
    // A short closing margin is only recorded; decoding goes on and can still return 1.
    if (s.width(s.cursor) < 3 * s.width(s.cursor + 2)) LinearDecodeError = kErrReducedMargin;

    auto& l = CurrentLabel;
    SetLabelChars(1, s.out - 2, fromEnd());
    l.symbology = kSymPlessey;
    if (!CodePlsCrcCheck(l.data, l.length, l.direction)) return failed(kErrRejected, 1);
    ClaimLabel({.symbology = kSymPlessey, .format = CodePlsFormat, .startElement = passCursor, .endElement = s.cursor});
    return 1;
}

// Runs the data bits through an 8-bit register and compares its two halves, mirrored, with the
// last two characters. For "173" the digit 1 takes crc through E9, 3B, 76 and EC; E mirrored is 7
// and C mirrored is 3, so it passes.
std::uint16_t CodePlsCrcCheck(int data, std::uint16_t n, int direction) {
    if (n < 3) return 0;
    std::uint8_t crc = 0;
    for (int i = 0; i < n - 2; ++i) {
        const int v = hexValue(LabelCharAt(data, i, direction));
        if (v < 0) return 0;
        for (int b = 0; b < 4; ++b) {
            // Bits enter least significant first.
            const bool feedback = ((crc >> 7) ^ (v >> b)) & 1;
            crc = static_cast<std::uint8_t>(crc << 1);
            if (feedback) crc ^= kPolynomial;
        }
    }
    const int high = hexValue(LabelCharAt(data, n - 2, direction));
    const int low = hexValue(LabelCharAt(data, n - 1, direction));
    if (high < 0 || low < 0) return 0;
    return static_cast<unsigned>(high) == reverse4(crc >> 4) && static_cast<unsigned>(low) == reverse4(crc & 0xF)
               ? 1
               : 0;
}

void CodePlsSetAim() {
    auto& l = CurrentLabel;
    l.aimLetter = (options() & kSendCheck) ? 'P' : 'X';
    l.aimModifier = '0';
    CopyIdString(BlockId::CodePls, kIdString);
}

// Shortening the length is enough, since the check characters come last in reading order whichever
// way the label is stored.
void CodePlsStripCheck() {
    auto& l = CurrentLabel;
    l.length = static_cast<std::uint16_t>(l.length > 2 ? l.length - 2 : 0);
}

std::uint16_t CodePlsFormat(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t opt = options();
    if (l.symbology == kSymPlessey && !LabelLengthAtLeast(minLength(opt))) {
        CodePlsSetAim();
        LinearDecodeError = kErrRejected;
        return 0;
    }
    if (flag == 1) {
        if (l.symbology != kSymPlessey) return 0;
        // The length was tested above with the check characters still counted. A second call with
        // flag 1 would strip two more characters.
        if (!(opt & kSendCheck)) CodePlsStripCheck();
    }
    CodePlsSetAim();
    return 1;
}

}  // namespace qdx
