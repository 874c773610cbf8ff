/*
 * Reads MSI symbols from the element widths in Stream, moving from the cursor toward lower
 * indices. CodeMsiDecode sets up the matcher, lets CodeMsiStart settle the reading direction, and
 * collects digits into DecodedChars until CodeMsiEnd recognises the closing pattern. Digits that
 * defeat the matcher's thresholds are recognised by CodeMsiZeroChar through plain width
 * comparison. The finished read goes to ClaimLabel together with CodeMsiFormat, which tests length
 * and check digits and sets the reported form. The cursor, the direction flag and the character
 * count in Stream link these steps, so their order matters.
 */
#include "linear/code_msi.h"

#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "linear/label_chars.h"

#include <array>

namespace qdx {

namespace {

using namespace code_msi;

// Digit d: its four bits as bars (a wide bar for a 1, first bit highest)
// and the complement as spaces.
constexpr std::array<std::array<std::uint8_t, 16>, 16> kTable = [] {
    std::array<std::array<std::uint8_t, 16>, 16> t{};
    for (auto& row : t) row.fill(255);
    // The row is the bar pattern and the column its four-bit complement: digit 5 has bars 0101 and
    // spaces 1010, so it sits at row 5, column 10. Other pairings keep 255.
    for (unsigned d = 0; d < 10; ++d) t[d][15 - d] = static_cast<std::uint8_t>('0' + d);
    return t;
}();

constexpr PatternRows kRows(kTable);
const PatternTable kPatternTable = kRows.table();

constexpr std::uint16_t kStreamFlags =
    kFlagPerChar | kFlagRowByColour1 | kFlagFromEnd | kFlagSingleWidth1 | kFlagSingleWidth2;
// The three ratios are in sixteenths: 96 / 16 = 6, 20 / 16 = 1.25, 56 / 16 = 3.5.
constexpr std::uint8_t kMaxRatio = 96;     // wide / narrow at most 6
constexpr std::uint8_t kMinRatio = 20;     // at least 1.25
constexpr std::uint8_t kColourRatio = 56;  // narrow bars and spaces within 3.5
constexpr std::uint8_t kTolerances = 34;   // narrow/4 minimum, no dead zone, 3 x wide maximum
constexpr std::uint16_t kClaimCount = 4;
// Below this many times the end pattern's first element the element after
// it is part of a symbol, not a margin.
constexpr std::uint32_t kLeastMargin = 3;

std::uint16_t options() { return BlockWord(BlockId::CodeMsi, kOptions); }

bool fromEnd() { return Stream.flags & kFlagFromEnd; }

// Element k after the cursor.
std::uint32_t elementWidth(int k) { return Stream.width(Stream.cursor - k); }

std::uint16_t failed(std::uint16_t error, std::uint16_t result = 0) {
    LinearDecodeError = error;
    return result;
}

// From four characters on, the result is 1 although LinearDecodeError is set; a shorter read
// returns 0.
std::uint16_t claimed(std::uint16_t error) { return failed(error, Stream.charCount >= kClaimCount ? 1 : 0); }

}  // namespace

void CodeMsiReset() {}
void CodeMsiStartLine() {}

// Needs kFlagFromEnd already set, since it only ever clears it. On success the cursor stands on
// the first element of a character: a bar when read forward, a space when read from the end.
std::uint16_t CodeMsiStart() {
    auto& s = Stream;
    if (elementWidth(0) > elementWidth(1)) {
        // Wide bar, narrow space: the start pattern, the symbol lies the
        // other way on the line.
        s.flags &= static_cast<std::uint16_t>(~kFlagFromEnd);
        s.cursor -= 2;
        return 1;
    }
    if (elementWidth(1) > elementWidth(2)) {
        s.cursor -= 3;
        return 1;
    }
    return 0;
}

std::uint16_t CodeMsiEnd() {
    // Read forward, the end is narrow bar, wide space, narrow bar. Read from the end, it is the
    // start pattern reversed, a narrow space and then the wide bar, so two elements decide.
    if (!(elementWidth(1) > elementWidth(0))) return 0;
    return fromEnd() || elementWidth(1) > elementWidth(2) ? 1 : 0;
}

std::uint16_t CodeMsiZeroChar() {
    auto& s = Stream;
    if (s.cursor + 1 < 8) return 0;
    // Four narrow-bar/wide-space pairs, told by comparison alone.
    for (int k = 0; k < 8; k += 2) {
        // Each wide space must exceed the bars on both sides, except where the neighbour lies
        // outside these eight elements (k == 0 from the end, k == 6 forward).
        const bool ok = fromEnd() ? (elementWidth(k) > elementWidth(k + 1) && (k == 0 || elementWidth(k) > elementWidth(k - 1)))
                                  : (elementWidth(k + 1) > elementWidth(k) && (k == 6 || elementWidth(k + 1) > elementWidth(k + 2)));
        if (!ok) return 0;
    }
    // Leading zeros only move the cursor, because CodeMsiDecode rewinds and reads them again;
    // storing them here would count them twice.
    if (s.charCount > 0) {
        if (s.out < 0 || s.out >= s.charBufferEnd) return 0;
        DecodedChars[static_cast<std::size_t>(s.out++)] = '0';
        ++s.charCount;
    }
    s.cursor -= 8;
    return 1;
}

std::uint16_t CodeMsiDecode(CharBuffer&) {
    auto& s = Stream;
    LinearDecodeError = kErrNone;
    const std::uint16_t opt = options();
    const std::uint8_t minLen = minLength(opt);
    const int passCursor = s.cursor;
    CurrentLabel.kind = kKindOrdinary;

    std::uint16_t needed = checkMode(opt) == 2 ? 30 : 22;
    // Eight elements per character plus six for the start pattern, end pattern and closing margin:
    // a minimum of 4 needs 8 * 4 + 6 = 38. The defaults 22 and 30 are two and three characters.
    if (minLen > 2) needed = static_cast<std::uint16_t>(8 * minLen + 6);
    if (passCursor + 1 < needed) return failed(kErrNoLabel);
    if (s.width(passCursor + 1) < 4 * elementWidth(1)) return failed(3);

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

    if (!CodeMsiStart()) return failed(2);

    // A leading 0 has single-width bars and spaces and defeats its own
    // thresholds; it is read again with those of the next character.
    const int first = s.cursor;
    bool zeroFallback = false;
    if (!MatchCharacters(1)) {
        if (!CodeMsiZeroChar()) return failed(2);
        zeroFallback = true;
    }
    for (;;) {
        if (MatchCharacters(1)) {
            // Output and count restart with the cursor, or the character that supplied the
            // thresholds would be stored twice.
            if (zeroFallback) {
                s.cursor = first;
                s.out = 0;
                s.charCount = 0;
            }
            MatchCharacters(255);
            if (!CodeMsiEnd()) return claimed(5);
            break;
        }
        if (CodeMsiZeroChar()) continue;
        if (CodeMsiEnd()) break;
        return claimed(5);
    }

    const std::uint16_t n = s.charCount;
    // A symbol in which every character was passed over as a leading zero ends here with nothing
    // stored, and is refused.
    if (n == 0) return failed(5);

    // The closing pattern is two elements long from the end and three forward, so the margin is
    // the element after it. With a narrow element of 10, a margin of 29 fails, 35 is accepted as
    // reduced and 40 is full. A margin off the line counts as 0.
    const int marginAt = s.cursor - (fromEnd() ? 2 : 3);
    const std::uint32_t margin = marginAt >= 0 ? s.width(marginAt) : 0;
    if (margin < 4 * elementWidth(0)) {
        if (margin < kLeastMargin * elementWidth(0)) return failed(4);
        LinearDecodeError = kErrReducedMargin;
    }

    auto& l = CurrentLabel;
    // Reading from the end stores the last printed digit first, so the label starts at the last
    // stored character and runs backward.
    if (fromEnd()) {
        l.data = s.out - 1;
        l.direction = -1;
    } else {
        l.data = 0;
        l.direction = 1;
    }
    l.length = n;
    ClaimLabel({.symbology = kSymMsi, .format = CodeMsiFormat, .startElement = passCursor, .endElement = s.cursor - 2});
    return 1;
}

// Counts from the check digit leftward, doubling every second digit and taking 9 off results above
// 9. For 1230 the sum is 0 + 6 + 2 + 2 = 10, which passes. A non-digit or fewer than two
// characters fails.
std::uint16_t CodeMsiCheckMod10(int data, std::uint16_t n, int direction) {
    if (n < 2) return 0;
    unsigned sum = 0;
    for (int i = n - 1, distance = 0; i >= 0; --i, ++distance) {
        const std::uint8_t c = LabelCharAt(data, i, direction);
        if (c < '0' || c > '9') return 0;
        unsigned v = c - '0';
        if (distance % 2 == 1) {
            v *= 2;
            if (v > 9) v -= 9;
        }
        sum += v;
    }
    return sum % 10 == 0 ? 1 : 0;
}

std::uint16_t CodeMsiCheckTwo(int data, std::uint16_t n, int direction) {
    if (n < 3) return 0;
    // The first check digit covers the digits before it, the second covers the first as well:
    // 12302 passes because 1230 sums to 10 and 12302 to 2 + 0 + 3 + 4 + 1 = 10.
    return CodeMsiCheckMod10(data, static_cast<std::uint16_t>(n - 1), direction) &&
                   CodeMsiCheckMod10(data, n, direction)
               ? 1
               : 0;
}

void CodeMsiSetAim() {
    const std::uint16_t opt = options();
    auto& l = CurrentLabel;
    if (checkMode(opt) == 1) {
        l.aimLetter = 'M';
        l.aimModifier = (opt & kSendCheck) ? '0' : '1';
    } else {
        l.aimLetter = 'X';
        l.aimModifier = '0';
    }
    CopyIdString(BlockId::CodeMsi, kIdString);
}

void CodeMsiStripCheck() {
    auto& l = CurrentLabel;
    const unsigned mode = checkMode(options());
    const std::uint16_t digits = mode == 1 ? 1 : mode == 2 ? 2 : 0;
    // Shortening the length drops the trailing digits in either direction, as data marks the first
    // printed character. A label no longer than its check digits becomes empty.
    l.length = static_cast<std::uint16_t>(l.length > digits ? l.length - digits : 0);
}

std::uint16_t CodeMsiFormat(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t opt = options();
    // The minimum length counts the check digits, since stripping comes later; it must, because
    // the checks need those digits.
    bool ok = l.symbology != kSymMsi || LabelLengthAtLeast(minLength(opt));
    if (ok) {
        switch (checkMode(opt)) {
        case 1: ok = CodeMsiCheckMod10(l.data, l.length, l.direction); break;
        case 2: ok = CodeMsiCheckTwo(l.data, l.length, l.direction); break;
        default: break;
        }
    }
    if (!ok) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    if (flag == 1 && l.symbology == kSymMsi && !(opt & kSendCheck)) CodeMsiStripCheck();
    CodeMsiSetAim();
    return 1;
}

}  // namespace qdx
