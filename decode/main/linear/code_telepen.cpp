/*
 * Reads a Telepen symbol from the element stream in either direction, checks its modulo-127 sum
 * and fills CurrentLabel. CodeTlpDecode sets up Stream and lets CodeTlpStartEnd find the
 * direction; CodeTlpReadChars then classifies 16 elements at a time and moves on by the number
 * CodeTlpDecodeChar says the character used. The start and end characters are stored with the
 * data, so the check and CodeTlpFormat both step over them. With the numeric option, formatting
 * also rewrites DecodedChars.
 */
#include "linear/code_telepen.h"

#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "linear/label_chars.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

namespace qdx {

namespace {

using namespace code_tlp;

constexpr std::uint16_t kStreamFlags =
    kFlagPerChar | kFlagRowByColour1 | kFlagFromEnd | kFlagMeanNarrow1 | kFlagMeanNarrow2 | kFlagSingleWidth1;
constexpr std::uint8_t kMaxRatio = 96;     // wide / narrow at most 6
constexpr std::uint8_t kMinRatio = 20;     // at least 1.25
constexpr std::uint8_t kColourRatio = 56;  // narrow bars and spaces within 3.5
constexpr std::uint8_t kTolerances = 38;   // narrow/4 minimum, half/16 dead zone, 3 x wide maximum
constexpr std::uint16_t kCharElements = 16;

// '_' is 0x5F, least significant bit first 11111 010: five narrow pairs and one wide pair, 12
// elements. 'z' has the wide pair first and five narrow ones after it; its last space runs into
// the margin, which leaves 11.
constexpr std::uint8_t kStart = '_';
constexpr std::uint8_t kStop = 'z';
constexpr std::uint8_t kDle = 16;

std::uint16_t options() { return BlockWord(BlockId::CodeTlp, kOptions); }

bool fromEnd() { return Stream.flags & kFlagFromEnd; }

std::uint16_t failed(std::uint16_t error) {
    LinearDecodeError = error;
    return 0;
}

void exchangeBounds() {
    auto& s = Stream;
    std::swap(s.maxWide1, s.maxWide2);
    std::swap(s.minWide1, s.minWide2);
    std::swap(s.boundary1, s.boundary2);
    std::swap(s.minNarrow1, s.minNarrow2);
}

bool store(std::uint8_t value) {
    auto& s = Stream;
    if (s.out < 0 || s.out >= s.charBufferEnd) {
        s.failReason = kFailBufferFull;
        return false;
    }
    DecodedChars[static_cast<std::size_t>(s.out++)] = value;
    ++s.charCount;
    return true;
}

// Classification of count elements at the cursor with the thresholds in
// the stream.
std::uint16_t classify(std::uint16_t count) {
    // ClassifyCharacter takes its element count from the stream, so the count is set for this call
    // and then put back.
    auto& s = Stream;
    const std::uint16_t saved = s.elementsPerChar;
    s.elementsPerChar = count;
    const std::uint16_t pattern = ClassifyCharacter();
    s.elementsPerChar = saved;
    return pattern;
}

}  // namespace

void CodeTlpReset() {}
void CodeTlpStartLine() {}

std::uint16_t CodeTlpStartEnd(std::uint16_t startFlag) {
    auto& s = Stream;
    std::uint8_t value = 0;
    if (startFlag) {
        s.elementsPerChar = 12;
        if (s.cursor + 1 < s.elementsPerChar || !ComputeWidthThresholds()) return 0;
        const std::uint16_t pattern = ClassifyCharacter();
        if (pattern != 0xFFFF && (pattern & 0x1FFF) == 0x1020) {
            // The end character seen from the symbol's end, whose last
            // space is part of the margin: from here on colour 1 is the
            // spaces.
            exchangeBounds();
            s.flags |= kFlagFromEnd;
            ++s.cursor;
            value = kStop;
        } else if (pattern == 0x2020) {
            s.flags &= static_cast<std::uint16_t>(~kFlagFromEnd);
            value = kStart;
        } else {
            return 0;
        }
    } else {
        s.elementsPerChar = 11;
        if (s.cursor + 1 < s.elementsPerChar + (fromEnd() ? 1 : 0)) return 0;
        const std::uint16_t pattern = ClassifyCharacter();
        if (!fromEnd() && pattern == 0x2010) {
            value = kStop;
        } else if (fromEnd() && pattern == 0x0101) {
            --s.cursor;
            value = kStart;
        } else {
            return 0;
        }
    }
    if (!store(value)) return 0;
    s.cursor -= s.elementsPerChar;
    return 1;
}

// Turns bar/space pairs into bits until eight are collected. 'A' is 1 00 00 010: a narrow pair,
// two wide bars with narrow spaces and a wide pair, 8 elements in all. A last pair that overshoots
// eight bits makes the pattern invalid.
std::uint8_t CodeTlpDecodeChar(std::uint16_t pattern, std::uint16_t& elements) {
    if (pattern == 0xFFFF) return 255;
    const unsigned bars = pattern >> 8, spaces = pattern & 0xFF;
    const bool reversed = fromEnd();
    unsigned bits = 0, count = 0;
    bool narrowWideSeen = false;
    auto append = [&](unsigned bit) {
        if (count < 9) bits |= bit << count;
        ++count;
    };
    for (unsigned k = 0; k < 8 && count < 8; ++k) {
        const unsigned at = reversed ? k : 7 - k;
        const bool wideBar = (bars >> at) & 1, wideSpace = (spaces >> at) & 1;
        if (!wideBar && !wideSpace) {
            append(1);
        } else if (wideBar && !wideSpace) {
            append(0), append(0);
        } else if (!wideBar) {
            // The 0 1 ... 1 0 runs: narrow bar, wide space opens and closes.
            if (narrowWideSeen) append(1), append(0);
            else append(0), append(1);
            narrowWideSeen = !narrowWideSeen;
        } else {
            append(0), append(1), append(0);
        }
        elements = static_cast<std::uint16_t>(2 * (k + 1));
    }
    if (count != 8) return 255;
    // From the end, the bits arrive most significant first. The pair codes still hold, since 1, 00
    // and 010 read the same both ways and 01 and 10 trade places.
    if (reversed) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b) r |= ((bits >> b) & 1u) << (7 - b);
        bits = r;
    }
    // Bit 7 is the parity bit: 'z' arrives as 0xFA with six ones and becomes 0x7A once it is
    // dropped.
    if (std::popcount(bits) % 2 != 0) return 255;
    return static_cast<std::uint8_t>(bits & 0x7F);
}

std::uint16_t CodeTlpReadChars(std::uint16_t n) {
    auto& s = Stream;
    s.failReason = 0;
    s.retries = 0;
    if (n < 2) return 0;
    for (unsigned i = 0; i < n; ++i) {
        // A character takes at least 6 elements and the end character 11, so 17 or more remain
        // while a character is due. With fewer than 16, only the end character can follow.
        if (s.cursor + 1 < kCharElements) {
            if (CodeTlpStartEnd(0)) return 1;
            s.failReason = kFailShortLine;
            return 0;
        }
        s.elementsPerChar = kCharElements;
        std::uint16_t pattern = classify(kCharElements);
        if (pattern == 0xFFFF) {
            // The window may have run past the end character into the margin. CodeTlpStartEnd
            // leaves elementsPerChar at 11, so it is restored when that test fails.
            if (CodeTlpStartEnd(0)) return 1;
            s.elementsPerChar = kCharElements;
        }
        std::uint16_t used = 0;
        std::uint8_t value = CodeTlpDecodeChar(pattern, used);
        if (value == 255) {
            // The opening character has at least 11 elements and a decoded one at least 6, so from
            // i = 1 on the 16 elements behind the cursor lie inside the symbol.
            if (!(s.flags & kFlagPerChar) || i == 0) {
                s.failReason = kFailBounds;
                return 0;
            }
            ++s.retries;
            // Thresholds from the elements just before the failed character.
            s.cursor += kCharElements;
            const std::uint16_t ok = ComputeWidthThresholds();
            s.cursor -= kCharElements;
            if (ok) {
                pattern = classify(kCharElements);
                value = CodeTlpDecodeChar(pattern, used);
            }
            if (!ok || value == 255) {
                s.failReason = kFailRetry;
                return 0;
            }
        }
        if (!store(value)) return 0;
        s.cursor -= used;
    }
    return 1;
}

std::uint16_t CodeTlpDecode(CharBuffer&) {
    auto& s = Stream;
    LinearDecodeError = kErrNone;
    const std::uint16_t opt = options();
    const std::uint8_t minLen = minLength(opt);
    const int passCursor = s.cursor;

    // 29 is the start (12), one shortest character (6) and the end (11). A minimum of 4 needs 4 *
    // 6 + 23 = 47, or 4 * 3 + 23 = 35 in numeric mode, where two digits share a character.
    std::uint16_t needed = 29;
    if (minLen >= 2) needed = static_cast<std::uint16_t>(minLen * ((opt & kNumeric) ? 3 : 6) + 23);
    if (passCursor + 1 < needed) return failed(kErrNoLabel);
    if (s.width(passCursor + 1) < 4u * s.width(passCursor)) return failed(3);

    s.maxRatio = kMaxRatio;
    s.minRatio = kMinRatio;
    s.colourRatio = kColourRatio;
    s.tolerances = kTolerances;
    s.gapMode = 0;
    s.flags = kStreamFlags;
    s.patternTable = nullptr;
    s.out = 0;
    s.charCount = 0;

    if (!CodeTlpStartEnd(1)) return failed(2);
    s.elementsPerChar = kCharElements;
    if (!CodeTlpReadChars(255)) return failed(5);
    // The cursor now rests on the far margin, which must be at least four times the last element
    // read.
    if (s.width(s.cursor) < 4u * s.width(s.cursor + 1)) return failed(4);

    auto& l = CurrentLabel;
    SetLabelChars(0, s.out, fromEnd());
    l.symbology = kSymTelepen;
    if (l.length == 0) return failed(kErrNoLabel);
    if (!CodeTlpCheck(l.data, l.length, l.direction)) return failed(kErrRejected);
    ClaimLabel({.symbology = kSymTelepen, .format = CodeTlpFormat, .startElement = passCursor, .endElement = s.cursor});
    return 1;
}

// Adds the characters between start and end, check character included; the total must be 0 modulo
// 127. For "_A>z" that is 65 + 62 = 127, reduced to 0. With n of 2 or less there is nothing to add
// and the result is 1.
std::uint16_t CodeTlpCheck(int data, std::uint16_t n, int direction) {
    if (n <= 2) return 1;
    unsigned sum = 0;
    for (int i = 1; i < n - 1; ++i) {
        sum += LabelCharAt(data, i, direction);
        if (sum > 126) sum -= 127;
    }
    return sum == 0 ? 1 : 0;
}

bool CodeTlpNumeric() {
    auto& l = CurrentLabel;
    if (l.length == 0) return true;
    // Up to two digits per character; built aside so that no character is
    // overwritten before it is expanded.
    std::array<std::uint8_t, 2 * kCharBufferSize> digits{};
    std::size_t n = 0;
    for (int i = 0; i < l.length; ++i) {
        std::uint8_t c = LabelCharAt(l.data, i, l.direction);
        // The character after kDle is copied unchanged and kDle is dropped; a kDle in last place
        // is kept as it is.
        if (c == kDle && i + 1 < l.length) {
            digits[n++] = LabelCharAt(l.data, ++i, l.direction);
        } else if (c >= 17 && c <= 26) {
            // One digit and a filler: 20 gives "3X".
            digits[n++] = static_cast<std::uint8_t>('0' + (c - 17));
            digits[n++] = 'X';
        } else if (c >= 27 && c <= 126) {
            // 27 to 126 stand for 00 to 99: 70 - 27 = 43 gives "43".
            digits[n++] = static_cast<std::uint8_t>('0' + (c - 27) / 10);
            digits[n++] = static_cast<std::uint8_t>('0' + (c - 27) % 10);
        } else {
            digits[n++] = c;
        }
    }
    if (n > static_cast<std::size_t>(kCharBufferSize)) return false;
    // The digits are already in reading order, so direction becomes 1 even for a label read from
    // its end.
    const std::size_t at = static_cast<std::size_t>(kCharBufferSize) - n;
    std::copy(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(n), DecodedChars.begin() + static_cast<std::ptrdiff_t>(at));
    l.data = static_cast<int>(at);
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(n);
    return true;
}

void CodeTlpSetAim() {
    auto& l = CurrentLabel;
    l.aimLetter = 'B';
    l.aimModifier = (options() & kNumeric) ? '1' : '0';
    CopyIdString(BlockId::CodeTlp, kIdString);
}

std::uint16_t CodeTlpFormat(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t opt = options();
    std::uint16_t result = 1;
    if (flag == 1) {
        if (l.symbology == kSymTelepen) {
            // Start, check and end characters.
            if (l.length >= 3) {
                // "_A>z" becomes the single character 'A'. Stepping by direction finds it in a
                // label stored backwards too. A second call with flag 1 would cut three more
                // characters.
                l.data += l.direction;
                l.length = static_cast<std::uint16_t>(l.length - 3);
            } else {
                l.length = 0;
            }
            if ((opt & kNumeric) && !CodeTlpNumeric()) result = 0;
        } else {
            result = 0;
        }
    }
    // With flag 1 the length is tested after stripping and expansion, so in numeric mode the
    // minimum counts digits.
    if (result && l.symbology == kSymTelepen && !LabelLengthAtLeast(minLength(opt))) result = 0;
    CodeTlpSetAim();
    if (!result) LinearDecodeError = kErrRejected;
    return result;
}

}  // namespace qdx
