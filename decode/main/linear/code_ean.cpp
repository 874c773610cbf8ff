#include "linear/code_ean.h"

#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/check_digits.h"

#include <array>
#include <cstdlib>
#include <string>

namespace qdx {

std::uint8_t CodeEanMinElements = 1;

namespace {
// Set-B patterns of the last label and add-on, and whether the last UPC-E
// was expanded.
std::uint16_t gLabelParity = 0;
std::uint8_t gAddOnParity = 0;
std::uint16_t gUpcEExpanded = 0;
}  // namespace

namespace {

using namespace ean;

// Module widths of number set A, space first. Set C has the same widths
// bar first; set B is set A mirrored.
constexpr std::array<std::array<int, 4>, 10> kSetA{{{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1},
                                                    {1, 1, 3, 2}, {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2},
                                                    {1, 2, 1, 3}, {3, 1, 1, 2}}};

// Set-B pattern of the six left-hand digits (leftmost in bit 5) that
// carries the thirteenth digit.
constexpr std::array<std::uint8_t, 10> kLeadingDigitParity{0b000000, 0b001011, 0b001101, 0b001110, 0b010011,
                                                           0b011001, 0b011100, 0b010101, 0b010110, 0b011010};
// UPC-E set-B pattern by check digit, number system 0 (system 1 is the
// complement).
constexpr std::array<std::uint8_t, 10> kUpcEParity{0b111000, 0b110100, 0b110010, 0b110001, 0b101100,
                                                   0b100110, 0b100011, 0b101010, 0b101001, 0b100101};
// 5-digit add-on set-B pattern by check value.
constexpr std::array<std::uint8_t, 10> kAddOn5Parity{0b11000, 0b10100, 0b10010, 0b10001, 0b01100,
                                                     0b00110, 0b00011, 0b01010, 0b01001, 0b00101};

constexpr char kIsbnCheck[] = "0X987654321";

std::uint16_t flags() { return BlockWord(BlockId::CodeEan, kFlags); }
std::uint8_t flags2() { return BlockByte(BlockId::CodeEan, kFlags2); }

// Character table of the module matcher, rows by the colour-1 pattern (the
// element at the cursor and the one two further, two bits each), columns
// by the colour-2 pattern. Number set A as '0'..'9', set B (set A
// mirrored) with 0x40 added; set C has the widths of set A bar first, so
// it reads as set A.
struct DigitRows {
    std::array<std::array<std::uint8_t, 16>, 16> cells{};
};

constexpr DigitRows buildDigitRows() {
    DigitRows t{};
    for (auto& row : t.cells) {
        for (auto& v : row) v = 255;
    }
    for (int d = 0; d < 10; ++d) {
        const auto& a = kSetA[static_cast<std::size_t>(d)];
        const std::array<int, 4> b{a[3], a[2], a[1], a[0]};
        t.cells[static_cast<std::size_t>((a[0] - 1) << 2 | (a[2] - 1))]
               [static_cast<std::size_t>((a[1] - 1) << 2 | (a[3] - 1))] = static_cast<std::uint8_t>('0' + d);
        t.cells[static_cast<std::size_t>((b[0] - 1) << 2 | (b[2] - 1))]
               [static_cast<std::size_t>((b[1] - 1) << 2 | (b[3] - 1))] = static_cast<std::uint8_t>(('0' + d) | 0x40);
    }
    return t;
}

constexpr DigitRows kDigitRows = buildDigitRows();

constexpr PatternRows kDigitRowPointers(kDigitRows.cells);
const PatternTable kDigitTable = kDigitRowPointers.table();

constexpr std::uint8_t kSetBMark = 0x40;
constexpr std::uint16_t kMainFlags = kFlagModuleWidth | kFlagCorrection | kFlagPerChar | kFlagExcessSign | kFlagRowByColour1;

// Where the add-on digits are read to: well past any main symbol.
constexpr int kAddOnOut = 120;

// Module count of element i, with the bar-growth correction taken off the
// elements of the colour the cursor stands on.
int modulesAt(int i) {
    const auto& st = Stream;
    if (i < 0 || i >= st.count || st.moduleWidth4 == 0) return 0;
    const bool colour1 = ((st.cursor - i) & 1) == 0;
    const std::int32_t w = std::int32_t{st.widths[i]} + (colour1 ? -st.correction : st.correction);
    return w > 0 ? RoundDiv(4u * static_cast<std::uint32_t>(w), st.moduleWidth4) : 0;
}

// Elements first, first + step, ... are of the module counts given.
bool elementsFit(int first, int step, std::initializer_list<int> modules) {
    int i = first;
    for (const int m : modules) {
        if (modulesAt(i) != m) return false;
        i += step;
    }
    return true;
}

// What one read of a symbol found.
struct SymbolRead {
    int pass = 0;            // the pass's first element
    bool fromEnd = false;    // the symbol was read from its end
    int rounds = 0;          // re-estimations of the module width
    bool retried = false;    // a character read with the previous one's width
    int halfDigits = 6;
    std::uint8_t symbology = 0;
    int last = 0;            // the symbol's last element in reading order
    int guardEnd = 0;        // first element of the end guard in reading order
    std::uint16_t savedWidth = 0;
    std::int16_t savedCorrection = 0;
    bool tryReverse = false;  // a failure here may be a UPC-E seen from its end
    std::uint16_t parity = 0;  // set-B digits, leftmost printed digit highest
    std::string text;        // in printed order
};

void measureModuleWidth(int cursor, std::uint16_t elements, std::uint16_t modules) {
    auto& st = Stream;
    const int savedCursor = st.cursor;
    const std::uint16_t savedElements = st.elementsPerChar, savedModules = st.modulesPerChar;
    st.cursor = cursor;
    st.elementsPerChar = elements;
    st.modulesPerChar = modules;
    ComputeModuleWidth();
    st.cursor = savedCursor;
    st.elementsPerChar = savedElements;
    st.modulesPerChar = savedModules;
}

// The module width of the four one-module centre-guard elements above the
// cursor, and the correction from the difference of their two colours.
void centreGuardWidth() {
    auto& st = Stream;
    std::int32_t colour1 = 0, colour2 = 0;
    for (int k = 1; k <= 4; ++k) (k % 2 == 0 ? colour1 : colour2) += st.width(st.cursor + k);
    st.moduleWidth4 = static_cast<std::uint16_t>(std::min<std::int32_t>(colour1 + colour2, 0xFFFF));
    const std::int32_t c = (std::abs(colour1 - colour2) + 2) / 4;
    st.correction = static_cast<std::int16_t>(std::min<std::int32_t>(c, 127) * (colour1 < colour2 ? -1 : 1));
}

// Reads `want` digits from the cursor. A digit that does not read makes
// one re-estimation round: a new module width (from the centre guard next
// to the right half while fewer than 8 digits are read in all, else over
// the last digit read and the failing one), one digit read with it, and
// the rest of the run read again. Returns the digits read.
int readDigitRun(int want, bool rightHalf, int digitsBefore, SymbolRead& r, bool& complete) {
    auto& st = Stream;
    int got = 0;
    complete = false;
    while (got < want) {
        const int before = st.out;
        const std::uint16_t ok = MatchModuleCharacters(static_cast<std::uint16_t>(want - got));
        got += st.out - before;
        if (st.retries) r.retried = true;
        if (ok) break;
        if (st.failReason == kFailShortLine || st.failReason == kFailBufferFull) return got;
        r.savedWidth = st.moduleWidth4;
        r.savedCorrection = st.correction;
        if (rightHalf && digitsBefore + got < 8) centreGuardWidth();
        else if (got >= 2) measureModuleWidth(st.cursor + 4, 8, 14);
        else st.correction = 0;
        st.flags = static_cast<std::uint16_t>(st.flags & ~kFlagPerChar);
        const int single = st.out;
        const std::uint16_t one = MatchModuleCharacters(1);
        st.flags = static_cast<std::uint16_t>(st.flags | kFlagPerChar);
        if (!one || st.out == single) return got;
        ++got;
        ++r.rounds;
    }
    complete = got >= want;
    return got;
}

std::string digitsRead(int count, bool reverse) {
    std::string t;
    for (int i = 0; i < count; ++i) t += static_cast<char>(DecodedChars[static_cast<std::size_t>(i)]);
    if (reverse) t.assign(t.rbegin(), t.rend());
    return t;
}

int setBPattern(const std::string& printed, std::size_t from, std::size_t count) {
    int pattern = 0;
    for (std::size_t i = 0; i < count; ++i) pattern = (pattern << 1) | ((printed[from + i] & kSetBMark) ? 1 : 0);
    return pattern;
}

void clearSetBMarks(std::string& t) {
    for (char& ch : t) ch = static_cast<char>(ch & ~kSetBMark);
}

// Six UPC-E digits in printed order with their set-B marks (complemented
// when the read took set A for set B): the label of number system, six
// digits and check, or an error.
std::uint16_t upcEParity(std::string printed, bool complement, SymbolRead& r) {
    int pattern = setBPattern(printed, 0, 6);
    if (complement) pattern = ~pattern & 0x3F;
    r.parity = static_cast<std::uint16_t>(pattern);
    if (__builtin_popcount(static_cast<unsigned>(pattern)) != 3) return 7;
    const bool system0 = pattern & 0x20;
    if (!system0 && !(flags2() & kUpcENumberSystem1)) return 9;
    int check = -1;
    for (int k = 0; k < 10; ++k) {
        const int p = system0 ? kUpcEParity[static_cast<std::size_t>(k)] : (~kUpcEParity[static_cast<std::size_t>(k)] & 0x3F);
        if (p == pattern) check = k;
    }
    if (check < 0) return 7;
    clearSetBMarks(printed);
    r.text = std::string(1, system0 ? '0' : '1') + printed.substr(0, 6) + static_cast<char>('0' + check);
    r.symbology = kSymUpcE;
    return 0;
}

void setUpMatcher(std::uint16_t flags, int cursor) {
    auto& st = Stream;
    st.elementsPerChar = 4;
    st.modulesPerChar = 7;
    st.flags = flags;
    st.gapMode = 0;
    st.patternTable = &kDigitTable;
    st.moduleWidth4 = 0;
    st.correction = 0;
    st.cursor = cursor;
    st.out = 0;
}

// A UPC-E scanned from its end: the pass starts at the six-element end
// guard.
std::uint16_t readUpcEReverse(SymbolRead& r) {
    auto& st = Stream;
    const int c = r.pass;
    r = SymbolRead{};
    r.pass = c;
    r.fromEnd = true;
    setUpMatcher(kMainFlags | kFlagFromEnd, c - 6);
    if (!MatchModuleCharacters(1)) return 2;
    if (!elementsFit(c, -1, {1, 1, 1, 1, 1, 1})) return 10;
    bool complete = false;
    readDigitRun(5, false, 1, r, complete);
    if (!complete || r.rounds >= 2) return 5;
    // The start guard, then its quiet zone, which must be on the line.
    const int guard = st.cursor;
    if (!elementsFit(guard, -1, {1, 1, 1})) return 4;
    if (guard - 3 < 0) return 4;
    const bool narrowQuiet = std::uint32_t{st.width(guard - 3)} < 4u * st.width(guard - 2);
    if (const std::uint16_t e = upcEParity(digitsRead(6, true), false, r)) return e;
    r.last = guard - 2;
    r.guardEnd = c;
    return narrowQuiet || r.rounds || r.retried ? 13 : 0;
}

std::uint16_t upcEAfterLeftHalf(SymbolRead& r, bool complement) {
    const int g = Stream.cursor;  // the six-element end guard
    if (!(flags() & kUpcE)) return 5;
    if (std::uint32_t{Stream.width(g - 6)} < 4u * Stream.width(g - 5) || g - 6 < 0 || !elementsFit(g - 4, -1, {1, 1})) {
        return 4;
    }
    if (const std::uint16_t e = upcEParity(digitsRead(6, false), complement, r)) return e;
    r.fromEnd = false;
    r.last = g - 5;
    r.guardEnd = g;
    return r.rounds || r.retried ? 13 : 0;
}

// The main read, toward the line start from the pass's first element (the
// first bar of a start guard). 0 or 13 on success, else the error.
std::uint16_t readSymbolOnce(SymbolRead& r) {
    auto& st = Stream;
    const int c = r.pass;
    if (c + 1 < CodeEanMinElements) return 1;
    if (std::uint32_t{st.width(c + 1)} < 3u * st.width(c - 1)) return 3;
    setUpMatcher(kMainFlags, c - 3);
    r.tryReverse = true;
    if (!MatchModuleCharacters(1)) return 2;
    const bool firstSetB = DecodedChars[0] & kSetBMark;
    if (!elementsFit(c, -1, {1, 1, 1})) return 2;
    if (firstSetB) st.flags = static_cast<std::uint16_t>(st.flags | kFlagFromEnd);
    st.cursor = c - 3;
    st.out = 0;
    bool complete = false;
    const int left = readDigitRun(6, false, 0, r, complete);
    if (!complete) {
        if (left != 4) return 5;
        r.halfDigits = 4;
        st.moduleWidth4 = r.savedWidth;
        st.correction = r.savedCorrection;
    }
    if (!elementsFit(st.cursor, -1, {1, 1, 1, 1, 1})) return 2;
    if (r.halfDigits == 6) r.tryReverse = false;
    const int available = c + 1;
    if (r.halfDigits == 6 && available < 56) return upcEAfterLeftHalf(r, firstSetB);
    if (r.halfDigits == 4 && available < 43) return 5;
    const int centre = st.cursor;
    st.cursor = centre - 5;
    // The correction is the growth of the colour the cursor stands on; the
    // right half starts on the other colour.
    st.correction = static_cast<std::int16_t>(-st.correction);
    const int right = readDigitRun(r.halfDigits, true, r.halfDigits, r, complete);
    if (!complete) {
        if (r.halfDigits == 6 && right == 0) {
            st.cursor = centre;
            return upcEAfterLeftHalf(r, firstSetB);
        }
        return 5;
    }
    r.tryReverse = false;
    if (r.rounds >= 2) return 5;
    r.fromEnd = firstSetB;
    std::string printed = digitsRead(2 * r.halfDigits, r.fromEnd);
    const int leftPattern = setBPattern(printed, 0, static_cast<std::size_t>(r.halfDigits));
    const int rightPattern = setBPattern(printed, static_cast<std::size_t>(r.halfDigits), static_cast<std::size_t>(r.halfDigits));
    clearSetBMarks(printed);
    r.parity = static_cast<std::uint16_t>(leftPattern << r.halfDigits | rightPattern);
    r.guardEnd = st.cursor;
    r.last = st.cursor - 2;
    if (r.halfDigits == 4) {
        if (leftPattern || rightPattern) return 9;
        if (st.cursor - 3 < 0 || std::uint32_t{st.width(st.cursor - 3)} < 4u * st.width(st.cursor - 1)) return 4;
        if (!(flags() & kEan8)) return 9;
        r.text = printed;
        r.symbology = kSymEan8;
    } else {
        if (rightPattern) return 9;
        int leading = -1;
        for (int k = 0; k < 10; ++k) {
            if (kLeadingDigitParity[static_cast<std::size_t>(k)] == leftPattern) leading = k;
        }
        if (leading < 0) return 9;
        r.symbology = leading == 0 ? kSymUpcA : kSymEan13;
        if (!(flags() & (leading == 0 ? kUpcA : kEan13))) return 9;
        r.text = static_cast<char>('0' + leading) + printed;
    }
    for (std::size_t i = 0; i < r.text.size(); ++i) DecodedChars[i] = static_cast<std::uint8_t>(r.text[i]);
    if (!CheckMod10Weight3(0, static_cast<std::uint16_t>(r.text.size()), 1)) return 7;
    return r.rounds || r.retried ? 13 : 0;
}

// The main read, and a UPC-E from its end guard where the main read could
// not begin.
std::uint16_t readSymbol(SymbolRead& r) {
    const std::uint16_t e = readSymbolOnce(r);
    if (e == kErrNone || e == kErrReducedMargin || !r.tryReverse || !(flags() & kUpcE)) return e;
    // The reverse read sets the matcher up afresh: its characters decide
    // whether the line is claimed.
    Stream.charCount = 0;
    return readUpcEReverse(r);
}

struct AddOn {
    std::string digits;
    std::uint16_t error = 0;
    bool someDigits = false;  // a guard and digits were read, but no whole add-on
};

// The add-on printed after the symbol past one space, read in the direction
// the symbol was read: toward the line start (step -1) when the symbol was
// read from its start, else from the line end toward the symbol, so that
// its digits classify in printed order.
AddOn readAddOn(const SymbolRead& r, bool required) {
    auto& st = Stream;
    AddOn a;
    const std::uint16_t f = flags();
    const int step = r.fromEnd ? 1 : -1;
    const int endGuard = r.symbology == kSymUpcE ? 6 : 3;
    const int g = r.fromEnd ? r.pass + 2 : r.guardEnd - endGuard - 1;
    const auto index = [&](int k) { return g + step * k; };
    const auto elementsFrom = [&](int k) { return r.fromEnd ? st.count - index(k) : index(k) + 1; };
    const int needed = !required ? 5 : (f & kAddOn2) ? 11 : 29;
    if (elementsFrom(0) < needed) {
        a.error = 1;
        return a;
    }
    if (r.fromEnd) {
        // Module width from the symbol digit next to the add-on.
        st.flags = kMainFlags;
        measureModuleWidth(r.pass - endGuard, 4, 7);
        st.cursor = r.pass - endGuard;
    }
    if (!elementsFit(index(0), step, {1, 1, 2})) {
        a.error = 2;
        return a;
    }
    st.flags = static_cast<std::uint16_t>(r.fromEnd ? kMainFlags | kFlagFromEnd : kMainFlags);
    st.out = kAddOnOut;
    // One digit at printed offset k; the delineator before it is tested
    // with its module width.
    const auto readAt = [&](int k, bool delineatorBefore) -> int {
        const int first = index(k);
        const int cursor = r.fromEnd ? first + 3 : first;
        if (cursor < 0 || cursor >= st.count || (r.fromEnd ? first : first - 3) < 0) return -1;
        st.cursor = cursor;
        const int out = st.out;
        if (!MatchModuleCharacters(1)) {
            st.out = out;
            return -1;
        }
        if (delineatorBefore && !elementsFit(index(k - 2), step, {1, 1})) return -2;
        return DecodedChars[static_cast<std::size_t>(out)];
    };
    std::string digits;
    for (int k : {3, 9}) {
        const int v = readAt(k, k == 9);
        if (v == -2) {
            a.error = 8;
            a.someDigits = true;
            return a;
        }
        if (v < 0) {
            a.error = 5;
            a.someDigits = !digits.empty();
            return a;
        }
        digits += static_cast<char>(v);
    }
    // Each further digit takes its delineator and its four elements; the
    // last needs nothing after it (the line may end at its quiet zone, as
    // a line across a frame does): sixteen elements hold three digits.
    const int e = elementsFrom(15);
    const int further = e <= 0 ? 0 : std::min((e + 2) / 6, 3);
    for (int j = 0; j < further; ++j) {
        const int v = readAt(15 + 6 * j, true);
        if (v == -2) {
            a.error = 8;
            a.someDigits = true;
            return a;
        }
        if (v >= 0) digits += static_cast<char>(v);
    }
    a.someDigits = true;
    const int n = static_cast<int>(digits.size());
    if (n != 2 && n != 5) {
        a.error = 5;
        return a;
    }
    const int pattern = setBPattern(digits, 0, static_cast<std::size_t>(n));
    clearSetBMarks(digits);
    const auto d = [&](int i) { return digits[static_cast<std::size_t>(i)] - '0'; };
    if (n == 2) {
        if (!(f & kAddOn2)) {
            a.error = 9;
            return a;
        }
        // A 2-digit add-on ends at its quiet zone, five modules at the
        // least. Anything narrower after the second digit is the
        // delineator of a 5-digit add-on whose further digits did not read
        // (blurred: its one-module bar lost in the spaces round it), and
        // its first two digits passed the 2-digit parity in one case of
        // four ("54" of "54321").
        if (modulesAt(index(13)) < 5) {
            a.error = 5;
            return a;
        }
        if (pattern != (10 * d(0) + d(1)) % 4) {
            a.error = 7;
            return a;
        }
    } else {
        if (!(f & kAddOn5)) {
            a.error = 9;
            return a;
        }
        const int check = (3 * (d(0) + d(2) + d(4)) + 9 * (d(1) + d(3))) % 10;
        if (pattern != kAddOn5Parity[static_cast<std::size_t>(check)]) {
            a.error = 7;
            return a;
        }
    }
    gAddOnParity = static_cast<std::uint8_t>(pattern);
    a.digits = digits;
    return a;
}

void storeText(const std::string& text) {
    for (std::size_t i = 0; i < text.size() && i < static_cast<std::size_t>(kCharBufferLast); ++i) {
        DecodedChars[i] = static_cast<std::uint8_t>(text[i]);
    }
    auto& l = CurrentLabel;
    l.data = 0;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(text.size());
}

std::string labelString() {
    std::array<std::uint8_t, kCharBufferSize> text{};
    const std::uint16_t n = LabelText(text);
    return std::string(reinterpret_cast<const char*>(text.data()), n);
}

void copyIdString(std::size_t offset) {
    auto& l = CurrentLabel;
    l.idLength = std::min<std::uint16_t>(BlockWord(BlockId::CodeEan, offset), 4);
    l.idString[0] = BlockWord(BlockId::CodeEan, offset + 2);
    l.idString[1] = BlockWord(BlockId::CodeEan, offset + 4);
}

}  // namespace


std::uint8_t CodeEanReset() {
    const std::uint16_t f = flags();
    if (f & kUpcE) CodeEanMinElements = 34;
    else if (f & kEan8) CodeEanMinElements = 44;
    else if (f & (kEan13 | kUpcA)) CodeEanMinElements = 57;
    else CodeEanMinElements = 1;
    return CodeEanMinElements;
}

void CodeEanStartLine() {}

bool CodeEanExpandUpcE(const std::uint8_t* e, std::uint8_t* out) {
    const auto d = [e](int i) { return e[i]; };
    std::string body;  // the ten digits between number system and check
    const std::uint8_t last = d(6);
    if (last <= '2') body = {char(d(1)), char(d(2)), char(last), '0', '0', '0', '0', char(d(3)), char(d(4)), char(d(5))};
    else if (last == '3') body = {char(d(1)), char(d(2)), char(d(3)), '0', '0', '0', '0', '0', char(d(4)), char(d(5))};
    else if (last == '4') body = {char(d(1)), char(d(2)), char(d(3)), char(d(4)), '0', '0', '0', '0', '0', char(d(5))};
    else body = {char(d(1)), char(d(2)), char(d(3)), char(d(4)), char(d(5)), '0', '0', '0', '0', char(last)};
    const std::string full = std::string("0") + char(d(0)) + body + char(d(7));
    int sum = 0;
    for (int i = 0; i < 13; ++i) {
        const int v = full[static_cast<std::size_t>(12 - i)] - '0';
        if (v < 0 || v > 9) return false;
        sum += v * (i % 2 == 0 ? 1 : 3);
    }
    for (int i = 0; i < 13; ++i) out[i] = static_cast<std::uint8_t>(full[static_cast<std::size_t>(i)]);
    return sum % 10 == 0;
}

std::uint16_t CodeEanToIsbn() {
    std::string t = labelString();
    // Only the 978 prefix has an ISBN-10 form; 979 numbers are ISBN-13 only.
    if (t.size() != 13 || t.compare(0, 3, "978") != 0) return 0;
    int s = 0;
    for (int i = 0; i < 9; ++i) s += (t[static_cast<std::size_t>(3 + i)] - '0') * (10 - i);
    std::string isbn = t.substr(3, 9);
    isbn += kIsbnCheck[s % 11];
    storeText(isbn);
    CurrentLabel.symbology = kSymIsbn;
    return 1;
}

std::uint16_t CodeEanDecode(CharBuffer&) {
    auto& l = CurrentLabel;
    const std::uint16_t f = flags();
    const std::uint8_t f2 = flags2();
    gUpcEExpanded = 0;
    l.kind = kKindOrdinary;
    Stream.charCount = 0;
    SymbolRead r;
    r.pass = Stream.cursor;
    const std::uint16_t readError = readSymbol(r);
    if (readError != kErrNone && readError != kErrReducedMargin) {
        // A read that got six characters far claims the line, so that no
        // other decoder takes a fragment of it.
        LinearDecodeError = 5;
        return Stream.charCount >= 6 ? 1 : 0;
    }
    LinearDecodeError = readError;
    gLabelParity = r.parity;

    l.format = CodeEanFormat;
    l.extraRedundancy = 0;
    l.symbology = r.symbology;
    storeText(r.text);
    l.start = ElementPosition(r.pass);
    l.end = ElementPosition(r.last);

    const bool fourteen = f2 & kFourteenDigits;
    const bool required = (f & kAddOnRequired) != 0 ||
                          (r.symbology == kSymEan13 && (f & kAddOn5) &&
                           (r.text.rfind("378", 0) == 0 || r.text.rfind("379", 0) == 0));
    if (l.symbology == kSymUpcE) {
        std::array<std::uint8_t, 13> full{};
        std::array<std::uint8_t, 8> e{};
        for (int i = 0; i < 8; ++i) e[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(r.text[static_cast<std::size_t>(i)]);
        if (!CodeEanExpandUpcE(e.data(), full.data())) {
            LinearDecodeError = 9;
            return 1;
        }
        if ((f & kUpcEExpanded) || fourteen) {
            storeText(std::string(full.begin(), full.end()));
            l.symbology = kSymUpcA;
            gUpcEExpanded = 1;
        }
    }
    if (l.symbology == kSymEan8 && ((f & kEan8AsEan13) || fourteen)) {
        storeText("00000" + labelString());
        l.symbology = kSymEan13;
    }
    if (l.symbology == kSymUpcA && ((f & kUpcAAsEan13) || fourteen)) l.symbology = kSymEan13;

    bool addOnFound = false;
    if ((f & (kAddOn2 | kAddOn5)) && !fourteen) {
        const std::uint16_t symbolError = LinearDecodeError;
        const AddOn a = readAddOn(r, required);
        if (a.digits.empty()) {
            if (required || a.someDigits) {
                LinearDecodeError = 5;
                return 1;
            }
            LinearDecodeError = symbolError;
            l.extraRedundancy = BlockByte(BlockId::CodeEan, kExtraReads);
        } else {
            storeText(labelString() + a.digits);
            l.symbology = static_cast<std::uint8_t>(l.symbology + (a.digits.size() == 2 ? 4 : 8));
            addOnFound = true;
        }
        LinearDecodeError = symbolError;
    }
    // An ISBN with an add-on stays EAN-13: no other form names such a label.
    if (l.symbology == kSymEan13 && !addOnFound && (f2 & kIsbn) && !fourteen) CodeEanToIsbn();

    if (l.symbology >= kSymEan13 && l.symbology <= kSymUpcE) {
        static constexpr std::uint32_t kModules[5] = {0, 95, 67, 95, 50};
        LabelModuleCount = kModules[l.symbology];
    }
    // The cursor rests past the symbol in reading order.
    Stream.cursor = r.fromEnd ? r.pass + 1 : r.last - 1;
    return 1;
}

std::uint16_t CodeEanFormat(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t f = flags();
    const bool fourteen = flags2() & kFourteenDigits;
    std::string t = labelString();
    const std::uint8_t s = l.symbology;
    if (s == kSymEan13 && fourteen) t.insert(t.begin(), '0');
    const int base = s >= 1 && s <= 12 ? (s - 1) % 4 + 1 : 0;
    const std::size_t addOn = s >= 5 && s <= 8 ? 2 : (s >= 9 && s <= 12 ? 5 : 0);
    if (flag && !fourteen && base != 0 && t.size() > addOn) {
        std::string main = t.substr(0, t.size() - addOn);
        const std::string tail = t.substr(t.size() - addOn);
        switch (base) {
        case kSymEan13:
            if (!(f & kSendEan13Check) && !main.empty()) main.pop_back();
            break;
        case kSymEan8:
            if (!(f & kSendEan8Check) && !main.empty()) main.pop_back();
            break;
        case kSymUpcA:
            if (!main.empty()) main.erase(0, 1);
            if (!(f & kSendUpcANumberSystem) && !main.empty()) main.erase(0, 1);
            if (!(f & kSendUpcACheck) && !main.empty()) main.pop_back();
            break;
        case kSymUpcE:
            if (!(f & kSendUpcENumberSystem) && !main.empty()) main.erase(0, 1);
            if (!(f & kSendUpcECheck) && !main.empty()) main.pop_back();
            break;
        default: break;
        }
        t = main + tail;
    }
    storeText(t);

    const std::size_t n = t.size();
    l.aimLetter = 'X';
    l.aimModifier = '0';
    if (((s == 1 || s == 3 || s == 4) && n == 13)) {
        l.aimLetter = 'E';
    } else if (s == 2 && n == 8) {
        l.aimLetter = 'E';
        l.aimModifier = '4';
    } else if (((s == 5 || s == 7 || s == 8) && n == 15) || ((s == 9 || s == 11 || s == 12) && n == 18)) {
        l.aimLetter = 'E';
        l.aimModifier = '3';
    }
    switch (base) {
    case kSymEan13: copyIdString(kIdEan13); break;
    case kSymEan8: copyIdString(kIdEan8); break;
    case kSymUpcA: copyIdString(kIdUpcA); break;
    case kSymUpcE: copyIdString(kIdUpcE); break;
    default:
        if (s == kSymIsbn) copyIdString(kIdEan13);
        break;
    }
    return 1;
}

}  // namespace qdx
