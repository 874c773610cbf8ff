/*
 * Reads Code 39 symbols from the shared element stream and turns them into finished label text,
 * including Code 32, full-ASCII pairs and the extended pairs. Code39Decode checks size and leading
 * margin, settles the direction from the first character, reads to the matching stop and claims
 * the label with Code39Format as its formatter. Formatting then verifies check characters on the
 * raw text, expands it, tests its length, strips what is not to be sent and sets the AIM
 * identifier. The two stages share CurrentLabel and Code39LabelFlags, so formatting relies on the
 * flags left by the decode before it.
 */
#include "linear/code39.h"

#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "engine/setup_items.h"
#include "linear/check_digits.h"
#include "linear/code39_patterns.h"
#include "linear/label_chars.h"

#include <array>
#include <string_view>

namespace qdx {

// kDollarStart is written by Code39Decode, the pair and mod 11 flags by the formatting steps;
// Code39SetAim reads all three, so it has to run last.
std::uint16_t Code39LabelFlags = 0;

namespace {

using namespace code39;

// A character's position is its check value: A is 10, the space 38, % 42. Reordering the string
// would break the mod 43 check.
constexpr std::string_view kCharset = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
constexpr std::uint8_t kTerminator = 0x80;

// Character table of the element stream: row = 5-bit bar pattern, column =
// 4-bit space pattern, first element in the highest bit, a set bit a wide
// element; "*" and "$" carry the terminator bit (they may end a symbol).
constexpr std::array<std::array<std::uint8_t, 16>, 32> kTable = [] {
    // Patterns that belong to no character stay 255. The star,
    // narrow-wide-narrow-narrow-wide-narrow-wide-narrow-narrow, has bars 00110 and spaces 1000, so
    // it lands in row 6, column 8.
    std::array<std::array<std::uint8_t, 16>, 32> t{};
    for (auto& row : t) row.fill(255);
    for (const CharPattern& p : kCharPatterns) {
        const auto c = static_cast<std::uint8_t>(p.character);
        t[BarBits(p.wide)][SpaceBits(p.wide)] = c == '*' || c == '$' ? static_cast<std::uint8_t>(c | kTerminator) : c;
    }
    return t;
}();

constexpr PatternRows kRows(kTable);
const PatternTable kPatternTable = kRows.table();

constexpr std::uint16_t kStreamFlags = kFlagGap | kFlagPerChar | kFlagRowByColour1 | kFlagFromEnd | kFlagMeanWide1 |
                                       kFlagMeanNarrow1 | kFlagMeanNarrow2 | kFlagSingleWidth1;
// The three ratios are in sixteenths: 96/16 is 6, 20/16 is 1.25 and 56/16 is 3.5.
constexpr std::uint8_t kMaxRatio = 96;     // wide / narrow at most 6
constexpr std::uint8_t kMinRatio = 20;     // at least 1.25
constexpr std::uint8_t kColourRatio = 56;  // narrow bars and spaces within 3.5
constexpr std::uint8_t kTolerances = 34;   // narrow/4 minimum, no dead zone, 3 x wide maximum
constexpr std::uint16_t kGapMode = 5;      // gap at most one character width

// Least quiet zone in narrow widths, indexed by the margin setting.
constexpr unsigned kMarginFactor[4] = {4, 7, 10, 10};

// Nine decimal digits of the Code 32 symbol last converted.
std::array<std::uint8_t, 9> gCode32Digits{};

std::uint16_t options() { return BlockWord(BlockId::Code39, kOptions); }

// Narrow width estimate of the character whose first element (in reading
// order) is `first`: its first two elements, or its last two when the
// second is a wide one.
std::uint32_t narrowEstimate(int first) {
    // Needs first >= 8. The smaller of the second and the eighth element tells which end of the
    // character is narrow at both places; the mean is rounded up. A star read forwards has a wide
    // second element, so its last two are used; read from its end, its first two.
    const auto& s = Stream;
    const std::uint32_t e0 = s.width(first), e1 = s.width(first - 1);
    const std::uint32_t e7 = s.width(first - 7), e8 = s.width(first - 8);
    return e1 < e7 ? (e0 + e1 + 1) / 2 : (e7 + e8 + 1) / 2;
}

// Decode clears kFlagFromEnd for a reversed symbol, so the flags must be set afresh for every
// attempt, as must the output position and the count.
void setUpStream() {
    auto& s = Stream;
    s.elementsPerChar = 9;
    s.maxRatio = kMaxRatio;
    s.minRatio = kMinRatio;
    s.colourRatio = kColourRatio;
    s.tolerances = kTolerances;
    s.gapMode = kGapMode;
    s.flags = kStreamFlags;
    s.patternTable = &kPatternTable;
    s.out = 0;
    s.charCount = 0;
}

// Records the error but still returns 1 once four characters have been read, so a failure that far
// into a symbol claims the line.
std::uint16_t claimed(std::uint16_t error) {
    LinearDecodeError = error;
    return Stream.out >= 4 ? 1 : 0;
}

// Full-ASCII value of a shift character followed by a letter, or -1.
int fullAsciiValue(std::uint8_t shift, std::uint8_t letter) {
    // Examples: $A gives 1, +A gives 97 (a), /A gives 33 (!). A result of -1 tells the caller to
    // keep both characters as they are.
    if (letter < 'A' || letter > 'Z') return -1;
    const int i = letter - 'A';
    switch (shift) {
    case '$': return 1 + i;
    case '+': return 97 + i;
    case '/': return 33 + i;
    case '%': return i < 23 ? kPercentShift[i] : -1;  // %X, %Y and %Z stay as they are
    default: return -1;
    }
}

bool isLetter(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

int Code39Value(std::uint8_t c) {
    const auto at = kCharset.find(static_cast<char>(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

void Code39Defaults() { DefaultSetupBlock(BlockId::Code39); }
void Code39Reset() { Code39LabelFlags = 0; }
void Code39StartLine() {}

std::uint16_t Code39Decode(CharBuffer& buffer) {
    auto& s = Stream;
    LinearDecodeError = kErrNone;
    const std::uint16_t opt = options();
    const std::uint8_t minLength = BlockByte(BlockId::Code39, kMinLength);
    const unsigned mode = checkMode(opt);
    const int passCursor = s.cursor;

    // A character takes ten elements, nine and its gap. The mod 11 form is nine characters long,
    // hence 90. A Code 32 symbol has eight before expansion, so a larger configured minimum must
    // not demand more than 80 elements here.
    int needed = minLength > 3 ? 10 * minLength : 30;
    if (mode == kMod11Form) needed = 90;
    if (mode == kCode32 && needed > 80) needed = 80;
    if (passCursor + 1 < needed) {
        LinearDecodeError = 1;
        return 0;
    }

    const std::uint32_t factor = kMarginFactor[marginSetting(opt)];
    if (s.width(passCursor + 1) < factor * narrowEstimate(passCursor)) {
        LinearDecodeError = 3;
        return 0;
    }

    setUpStream();
    if (!MatchCharacters(1)) {
        LinearDecodeError = 2;
        return 0;
    }
    std::uint8_t start = buffer[0];
    const bool stars = opt & kStartStar, dollars = opt & kStartDollar;
    // A star read backwards has the pattern of P, and a dollar that of %. Storing the true
    // character lets the closing test below compare against it, and clearing kFlagFromEnd makes
    // the matcher read the rest the other way round.
    if (start == 'P' && stars) {
        // The start character of a symbol lying the other way on the line.
        start = buffer[0] = '*';
        s.flags &= static_cast<std::uint16_t>(~kFlagFromEnd);
    } else if (start == '%' && dollars) {
        start = buffer[0] = '$';
        s.flags &= static_cast<std::uint16_t>(~kFlagFromEnd);
    } else if (!((start == '*' && stars) || (start == '$' && dollars))) {
        LinearDecodeError = 2;
        return 0;
    }
    if (start == '$') Code39LabelFlags |= kDollarStart;
    else Code39LabelFlags &= static_cast<std::uint16_t>(~kDollarStart);

    // Read up to the closing start/stop character; other terminating
    // characters do not end the symbol.
    for (;;) {
        const std::uint16_t ok = MatchCharacters(255);
        // More than one character must be out, or the start would count as its own stop. In a
        // symbol started by a star, a $ ends a matcher run without closing the symbol, and the
        // loop reads on.
        const bool closed = s.out > 1 && buffer[static_cast<std::size_t>(s.out - 1)] == start;
        if (ok && closed) break;
        if (ok) continue;
        // The gap after the closing character is the trailing margin.
        if (s.failReason == kFailGap && closed) break;
        return claimed(5);
    }

    // Start and stop alone are no label; at least one character must stand between them.
    if (s.out < 3) {
        LinearDecodeError = 1;
        return 0;
    }

    // MatchCharacters has moved past the element after the closing character.
    const int trailingMargin = s.cursor + 1;
    // The closing character fills the nine elements above the margin, so its first one is at
    // trailingMargin + 9.
    const std::uint32_t estimate = narrowEstimate(trailingMargin + 9);
    const std::uint32_t margin = s.width(trailingMargin);
    if (margin < factor * estimate) {
        // Only the lowest margin setting tolerates a tighter end. With an estimate of 10, a margin
        // of 40 passes plainly, 20 to 39 passes with kErrReducedMargin left set, and 19 fails.
        if (marginSetting(opt) == 0 && margin >= 2 * estimate) {
            LinearDecodeError = kErrReducedMargin;
        } else {
            return claimed(4);
        }
    }

    // The label keeps its start and stop characters; the checks and conversions below index on
    // that.
    SetLabelChars(0, s.out, s.flags & kFlagFromEnd);
    ClaimLabel({.symbology = kSymCode39, .format = Code39Format, .startElement = passCursor, .endElement = s.cursor});
    return 1;
}

// The length counts start and stop, so the check character is at length - 2 and the sum covers
// positions 1 to length - 3. For *A1B* the sum is 10 + 1 = 11, the value of B, and it passes. A
// character outside the set fails the check.
std::uint16_t Code39CheckMod43(int data, std::uint16_t length, int direction) {
    if (length < 3) return 0;
    int sum = 0;
    for (int i = 1; i < length - 2; ++i) {
        const int v = Code39Value(LabelCharAt(data, i, direction));
        if (v < 0) return 0;
        sum += v;
    }
    return Code39Value(LabelCharAt(data, length - 2, direction)) == sum % 43 ? 1 : 0;
}

// Takes a star, six base-32 characters and a star. The digits are published to gCode32Digits only
// after every test has passed, so a failed call leaves the previous ones there.
std::uint16_t Code32Convert(int data, std::uint16_t length, int direction) {
    static constexpr std::string_view kCode32Digits = "0123456789BCDFGHJKLMNPQRSTUVWXYZ";
    if (length != 8 || LabelCharAt(data, 0, direction) != '*' || LabelCharAt(data, 7, direction) != '*') return 0;
    std::uint64_t value = 0;
    for (int i = 1; i <= 6; ++i) {
        const auto at = kCode32Digits.find(static_cast<char>(LabelCharAt(data, i, direction)));
        if (at == std::string_view::npos) return 0;
        value = value * 32 + at;
    }
    // Code 32 is nine decimal digits; six base-32 characters reach ten.
    if (value >= 1000000000u) return 0;
    std::array<std::uint8_t, 9> digits{};
    for (int i = 8; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value % 10);
        value /= 10;
    }
    int sum = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = digits[static_cast<std::size_t>(i)];
        // Every second digit is doubled and its own digits are added. For 01234567 the sum is
        // 0+2+2+6+4+1+6+5 = 26, so the ninth digit must be 6.
        if (i % 2 == 0) {
            sum += d;
        } else {
            const int doubled = 2 * d;
            sum += doubled / 10 + doubled % 10;
        }
    }
    if (sum % 10 != digits[8]) return 0;
    for (std::size_t i = 0; i < digits.size(); ++i) gCode32Digits[i] = static_cast<std::uint8_t>('0' + digits[i]);
    return 1;
}

// Valid only after Code32Convert has returned 1. The stars are put back so that Code39Format can
// strip this label like any other.
void Code32Expand() {
    std::array<std::uint8_t, 11> text{};
    text[0] = '*';
    std::copy(gCode32Digits.begin(), gCode32Digits.end(), text.begin() + 1);
    text[10] = '*';
    LabelStore(text);
}

// Rewrites the label with its shift pairs replaced. Each replacement yields one character for two
// or three, so the result cannot outgrow its buffer.
void Code39FullAscii() {
    const std::uint16_t opt = options();
    const unsigned mode = checkMode(opt);
    const unsigned extended = extendedMode(opt);
    std::array<std::uint8_t, kCharBufferSize> text{};
    const std::uint16_t length = LabelText(text);
    if (length < 2) return;
    // The walk stops before the stop and the check character, so a shift character in the last
    // data place cannot swallow the check. In *+A1C* with mod 43, walkEnd is 4 and the result is
    // *a1C*.
    const int walkEnd = length - 1 - ((mode == kMod43 || mode == kMod11Form) ? 1 : 0);
    // At most two data characters, counted with start, stop and a mod 43 check. In extended mode 2
    // such labels convert pairs anywhere, longer ones only after a dash, which is dropped with the
    // pair.
    const bool shortLabel = length <= (mode == kMod43 ? 5 : 4);
    const bool extendAll = extended != 0 && (shortLabel || extended == 1);
    const bool extendAfterDash = extended == 2 && !shortLabel;

    std::array<std::uint8_t, kCharBufferSize> result{};
    int n = 0;
    result[n++] = text[0];
    for (int i = 1; i < walkEnd; ++i) {
        const std::uint8_t c = text[static_cast<std::size_t>(i)];
        const bool hasNext = i + 1 < walkEnd;
        const std::uint8_t next = hasNext ? text[static_cast<std::size_t>(i + 1)] : 0;
        if ((opt & kFullAscii) && hasNext) {
            const int v = fullAsciiValue(c, next);
            if (v >= 0) {
                result[n++] = static_cast<std::uint8_t>(v);
                // Only full-ASCII pairs set this flag; the extended pairs below leave the AIM
                // modifier alone.
                Code39LabelFlags |= kPairReplaced;
                ++i;
                continue;
            }
        }
        if (extendAll && hasNext && (c == '.' || c == '0') && isLetter(next)) {
            result[n++] = static_cast<std::uint8_t>((c == '.' ? 128 : 152) + (next - 'A'));
            ++i;
            continue;
        }
        if (extendAfterDash && c == '-' && i + 2 < walkEnd) {
            const std::uint8_t shift = next, letter = text[static_cast<std::size_t>(i + 2)];
            if ((shift == '.' || shift == '0') && isLetter(letter)) {
                result[n++] = static_cast<std::uint8_t>((shift == '.' ? 128 : 152) + (letter - 'A'));
                i += 2;
                continue;
            }
        }
        result[n++] = c;
    }
    // With length 2 and a check mode walkEnd is 0; starting from 1 keeps the first character from
    // being copied twice.
    for (int i = std::max(walkEnd, 1); i < length; ++i) result[n++] = text[static_cast<std::size_t>(i)];
    LabelStore(std::span<const std::uint8_t>(result.data(), static_cast<std::size_t>(n)));
}

// X0 stands unless the label is plain Code 39 with its stars removed. Mod 43 with the check
// stripped gives 3, and a replaced pair adds 4, so both together give A7.
void Code39SetAim() {
    const std::uint16_t opt = options();
    auto& l = CurrentLabel;
    l.aimLetter = 'X';
    l.aimModifier = '0';
    if ((opt & kSendStartStop) || (Code39LabelFlags & kDollarStart)) return;
    if ((Code39LabelFlags & kMod11Verified) && !(opt & kSendCheck)) return;
    if (l.symbology != kSymCode39) return;
    l.aimLetter = 'A';
    int modifier = 0;
    if (checkMode(opt) == kMod43) modifier = (opt & kSendCheck) ? 1 : 3;
    if ((opt & kFullAscii) && (Code39LabelFlags & kPairReplaced)) modifier += 4;
    l.aimModifier = static_cast<std::uint8_t>('0' + modifier);
}

std::uint16_t Code39Format(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t opt = options();
    const unsigned mode = checkMode(opt);
    // kDollarStart survives here because it comes from the decode; the other two must not carry
    // over from an earlier label.
    Code39LabelFlags &= static_cast<std::uint16_t>(~(kPairReplaced | kMod11Verified));

    bool ok = true;
    switch (mode) {
    case kMod43: ok = Code39CheckMod43(l.data, l.length, l.direction); break;
    case kMod11Form:
        ok = LabelCharAt(l.data, 0, l.direction) == '*' && l.length == 9 && CheckMod11Weighted(l.data, 8, l.direction);
        if (ok) Code39LabelFlags |= kMod11Verified;
        break;
    case kCode32:
        // A failed conversion is no rejection: the label goes on as ordinary Code 39 and meets the
        // minimum length test.
        if (LabelCharAt(l.data, 0, l.direction) == '*' && Code32Convert(l.data, l.length, l.direction)) {
            l.symbology = kSymCode32;
        }
        break;
    default: break;
    }
    if (!ok) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    if (l.symbology == kSymCode32) Code32Expand();
    // Must follow the check tests, which need the characters as printed, and precede the length
    // test, which therefore counts a replaced pair as one character.
    if ((opt & kFullAscii) || extendedMode(opt) != 0) Code39FullAscii();

    bool lengthOk = true;
    if (l.symbology == kSymCode39) {
        lengthOk = mode == kMod11Form ? l.length == 9 : LabelLengthAtLeast(BlockByte(BlockId::Code39, kMinLength));
    }

    if (flag == 1 && (l.symbology == kSymCode39 || l.symbology == kSymCode32)) {
        if (!(opt & kSendStartStop)) {
            l.length = static_cast<std::uint16_t>(l.length >= 2 ? l.length - 2 : 0);
            // Moving by the direction steps over the start character either way: with direction -1
            // and data at 3, a four-character label becomes two characters from 2.
            l.data += l.direction;
        }
        const bool hasCheck = (l.symbology == kSymCode39 && (mode == kMod43 || mode == kMod11Form)) ||
                              (l.symbology == kSymCode32 && mode == kCode32);
        if (hasCheck && !(opt & kSendCheck) && l.length > 0) {
            // With start and stop kept, the check is the last but one character, and merely
            // shortening the label would drop the stop instead.
            if (opt & kSendStartStop) LabelEdit(1, l.length, true);
            else --l.length;
        }
    }

    Code39SetAim();
    // Capped at 4 because the identifier is held in two 16-bit words.
    l.idLength = std::min<std::uint16_t>(BlockWord(BlockId::Code39, kIdString), 4);
    l.idString[0] = BlockWord(BlockId::Code39, kIdString + 2);
    l.idString[1] = BlockWord(BlockId::Code39, kIdString + 4);
    // On this rejection the label has already been stripped and given its identifiers.
    if (!lengthOk) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    return 1;
}

void Code39Setup(KwalRequest& r) {
    if (const KwalGroupRow* row = FindKwalGroupRow(0x42)) RunSetupItems(*row, r);
}

}  // namespace qdx
