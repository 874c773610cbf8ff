#include "linear/code11.h"

#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "linear/label_chars.h"

#include <array>
#include <string_view>

namespace qdx {

namespace {

using namespace code11;

constexpr std::uint8_t kTerminator = 0x80;

// The published character patterns, five elements (bar, space, bar, space,
// bar) each, "1" for a wide element.
struct Pattern {
    char c;
    std::string_view elements;
};
constexpr Pattern kPatterns[] = {
    {'0', "00001"}, {'1', "10001"}, {'2', "01001"}, {'3', "11000"}, {'4', "00101"}, {'5', "10100"},
    {'6', "01100"}, {'7', "00011"}, {'8', "10010"}, {'9', "10000"}, {'-', "00100"}, {'*', "00110"},
};

// Row = 3-bit bar pattern, column = 2-bit space pattern, first element in
// the highest bit. "6" is the start/stop character read the other way, so
// it ends a read as "*" does.
constexpr std::array<std::array<std::uint8_t, 4>, 8> kTable = [] {
    std::array<std::array<std::uint8_t, 4>, 8> t{};
    for (auto& row : t) row.fill(255);
    for (const Pattern& p : kPatterns) {
        const unsigned bars = (p.elements[0] == '1' ? 4u : 0u) | (p.elements[2] == '1' ? 2u : 0u) |
                              (p.elements[4] == '1' ? 1u : 0u);
        const unsigned spaces = (p.elements[1] == '1' ? 2u : 0u) | (p.elements[3] == '1' ? 1u : 0u);
        const bool terminating = p.c == '*' || p.c == '6';
        t[bars][spaces] = static_cast<std::uint8_t>(p.c | (terminating ? kTerminator : 0));
    }
    return t;
}();

constexpr PatternRows kRows(kTable);
const PatternTable kPatternTable = kRows.table();

// narrowRef1 the mean of the two narrowest bars
constexpr std::uint16_t kStartFlags = kFlagGap | kFlagPerChar | kFlagRowByColour1 | kFlagFromEnd | kFlagMeanNarrow1 | kFlagSingleWidth2;
// narrowRef1 the narrowest bar
constexpr std::uint16_t kDataFlags = kFlagGap | kFlagPerChar | kFlagRowByColour1 | kFlagFromEnd | kFlagSingleWidth2;
constexpr std::uint8_t kMaxRatio = 96;         // wide / narrow at most 6
constexpr std::uint8_t kMinRatio = 24;         // at least 1.5
constexpr std::uint8_t kColourRatio = 56;      // narrow bars and spaces within 3.5
constexpr std::uint8_t kTolerances = 34;       // narrow/4 minimum, no dead zone, 3 x wide maximum
constexpr std::uint16_t kGapMode = 5;          // gap at most one character width
constexpr std::uint16_t kClaimCount = 6;       // characters that claim a line that fails later

std::uint16_t options() { return BlockWord(BlockId::Code11, kOptions); }

int charValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    return c == '-' ? 10 : -1;
}

std::uint16_t failed(std::uint16_t error, std::uint16_t result = 0) {
    LinearDecodeError = error;
    return result;
}

}  // namespace

void Code11Reset() {}
void Code11StartLine() {}

std::uint16_t Code11Decode(CharBuffer& buffer) {
    auto& s = Stream;
    LinearDecodeError = kErrNone;
    const std::uint8_t minLen = minLength(options());
    const int passCursor = s.cursor;

    const std::uint16_t needed = minLen > 2 ? static_cast<std::uint16_t>(6 * (minLen + 2)) : 24;
    if (passCursor + 1 < needed) {
        LowerMinimumElements(needed);
        return failed(kErrNoLabel);
    }
    if (s.width(passCursor + 1) < 4u * s.width(passCursor)) return failed(3);

    s.elementsPerChar = 5;
    s.maxRatio = kMaxRatio;
    s.minRatio = kMinRatio;
    s.colourRatio = kColourRatio;
    s.tolerances = kTolerances;
    s.gapMode = kGapMode;
    s.flags = kStartFlags;
    s.patternTable = &kPatternTable;
    s.out = 0;
    s.charCount = 0;

    if (!MatchCharacters(1)) return failed(2);
    s.flags = kDataFlags;
    if (buffer[0] == '6') {
        // The stop character seen from the symbol's start: read on in
        // forward bit order.
        s.flags &= static_cast<std::uint16_t>(~kFlagFromEnd);
    } else if (buffer[0] != '*') {
        return failed(2);
    }
    s.out = 0;
    s.charCount = 0;

    auto lastIsStop = [&] { return s.out > 0 && buffer[static_cast<std::size_t>(s.out - 1)] == '*'; };
    for (;;) {
        const std::uint16_t ok = MatchCharacters(255);
        if (ok && lastIsStop()) break;
        if (ok) continue;
        // The closing character's trailing margin fails the gap test.
        if (s.failReason == kFailGap && lastIsStop()) break;
        return failed(5, s.out >= kClaimCount ? 1 : 0);
    }

    const int n = s.out - 1;
    if (n < 2) return failed(kErrNoLabel);

    // MatchCharacters has moved past the element after the closing character.
    const int margin = s.cursor + 1;
    const std::uint32_t lastElement = s.width(margin + 1);
    const std::uint32_t marginWidth = s.width(margin);
    if (marginWidth < 4 * lastElement) {
        if (marginWidth < 2 * lastElement) return failed(4, n >= kClaimCount ? 1 : 0);
        LinearDecodeError = kErrReducedMargin;
    }
    // Code 11 has one check digit or none, and a character set whose
    // inner characters read as its start character the other way: a line
    // that caught part of a symbol (a tilted line leaving through the bars'
    // ends) can read as another valid-looking label. The line must pass
    // the margin test from the symbol's other end too, as a pass from that
    // end would apply it. (The element count from that end holds by
    // itself: it counts this symbol and both its margins.)
    if (!ScanPassAcceptsMargin(margin, +1)) return failed(4, n >= kClaimCount ? 1 : 0);

    SetLabelChars(0, n, s.flags & kFlagFromEnd);
    ClaimLabel({.symbology = kSymCode11, .format = Code11Format, .startElement = passCursor, .endElement = s.cursor});
    return 1;
}

std::uint16_t Code11CheckDigit(int data, std::uint16_t n, int direction, unsigned maxWeight) {
    if (n == 0 || maxWeight == 0) return 0;
    const int check = charValue(LabelCharAt(data, n - 1, direction));
    if (check < 0) return 0;
    unsigned sum = 0, weight = 1;
    for (int i = n - 2; i >= 0; --i) {
        const int v = charValue(LabelCharAt(data, i, direction));
        if (v < 0) return 0;
        sum += weight * static_cast<unsigned>(v);
        weight = weight == maxWeight ? 1 : weight + 1;
    }
    return static_cast<int>(sum % 11) == check ? 1 : 0;
}

std::uint16_t Code11CheckCK(int data, std::uint16_t n, int direction) {
    if (n < 3) return 0;
    return Code11CheckDigit(data, static_cast<std::uint16_t>(n - 1), direction, 10) &&
                   Code11CheckDigit(data, n, direction, 9)
               ? 1
               : 0;
}

void Code11SetAim() {
    const std::uint16_t opt = options();
    auto& l = CurrentLabel;
    l.aimLetter = 'H';
    if (!(opt & kSendCheck)) l.aimModifier = '3';
    else l.aimModifier = checkMode(opt) == 2 ? '1' : '0';
    CopyIdString(BlockId::Code11, kIdString);
}

void Code11StripCheck() {
    auto& l = CurrentLabel;
    const unsigned mode = checkMode(options());
    const std::uint16_t digits = mode == 1 ? 1 : mode == 2 ? 2 : 0;
    l.length = static_cast<std::uint16_t>(l.length > digits ? l.length - digits : 0);
}

std::uint16_t Code11Format(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t opt = options();
    bool ok = l.symbology != kSymCode11 || LabelLengthAtLeast(minLength(opt));
    if (ok) {
        switch (checkMode(opt)) {
        case 1: ok = Code11CheckDigit(l.data, l.length, l.direction, 10); break;
        case 2: ok = Code11CheckCK(l.data, l.length, l.direction); break;
        default: break;
        }
    }
    if (!ok) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    if (flag == 1 && l.symbology == kSymCode11 && !(opt & kSendCheck)) Code11StripCheck();
    Code11SetAim();
    return 1;
}

}  // namespace qdx
