/*
 * Decodes Code 128 symbols from the element widths in Stream and, when configured, joins two ISBT
 * 128 labels on one line into a single text. Code128Decode reads a label through
 * Code128DecodeLabel, which matches characters, checks the sum, scans the code sets and then
 * translates the values to text in DecodedChars. With concatenation on, it looks for a partner
 * past the trailing margin and joins, reports, withholds or replays. CurrentLabel, Code128State
 * and gConcat carry the results between these steps, so a second read overwrites the first label
 * unless it was copied beforehand. Code128Format runs later, through the label's format pointer.
 */
#include "linear/code128.h"

#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "engine/setup_items.h"
#include "linear/check_digits.h"
#include "linear/label_chars.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qdx {

// Flags here outlive a single label: each step clears just the bits it is about to decide, so a
// new flag needs its own place where it is cleared.
Code128StateRecord Code128State;

namespace code128 {
// clang-format off
const std::array<std::array<std::uint8_t, 6>, 108> kPatterns{{
    {2,1,2,2,2,2}, {2,2,2,1,2,2}, {2,2,2,2,2,1}, {1,2,1,2,2,3}, {1,2,1,3,2,2}, {1,3,1,2,2,2}, {1,2,2,2,1,3},
    {1,2,2,3,1,2}, {1,3,2,2,1,2}, {2,2,1,2,1,3}, {2,2,1,3,1,2}, {2,3,1,2,1,2}, {1,1,2,2,3,2}, {1,2,2,1,3,2},
    {1,2,2,2,3,1}, {1,1,3,2,2,2}, {1,2,3,1,2,2}, {1,2,3,2,2,1}, {2,2,3,2,1,1}, {2,2,1,1,3,2}, {2,2,1,2,3,1},
    {2,1,3,2,1,2}, {2,2,3,1,1,2}, {3,1,2,1,3,1}, {3,1,1,2,2,2}, {3,2,1,1,2,2}, {3,2,1,2,2,1}, {3,1,2,2,1,2},
    {3,2,2,1,1,2}, {3,2,2,2,1,1}, {2,1,2,1,2,3}, {2,1,2,3,2,1}, {2,3,2,1,2,1}, {1,1,1,3,2,3}, {1,3,1,1,2,3},
    {1,3,1,3,2,1}, {1,1,2,3,1,3}, {1,3,2,1,1,3}, {1,3,2,3,1,1}, {2,1,1,3,1,3}, {2,3,1,1,1,3}, {2,3,1,3,1,1},
    {1,1,2,1,3,3}, {1,1,2,3,3,1}, {1,3,2,1,3,1}, {1,1,3,1,2,3}, {1,1,3,3,2,1}, {1,3,3,1,2,1}, {3,1,3,1,2,1},
    {2,1,1,3,3,1}, {2,3,1,1,3,1}, {2,1,3,1,1,3}, {2,1,3,3,1,1}, {2,1,3,1,3,1}, {3,1,1,1,2,3}, {3,1,1,3,2,1},
    {3,3,1,1,2,1}, {3,1,2,1,1,3}, {3,1,2,3,1,1}, {3,3,2,1,1,1}, {3,1,4,1,1,1}, {2,2,1,4,1,1}, {4,3,1,1,1,1},
    {1,1,1,2,2,4}, {1,1,1,4,2,2}, {1,2,1,1,2,4}, {1,2,1,4,2,1}, {1,4,1,1,2,2}, {1,4,1,2,2,1}, {1,1,2,2,1,4},
    {1,1,2,4,1,2}, {1,2,2,1,1,4}, {1,2,2,4,1,1}, {1,4,2,1,1,2}, {1,4,2,2,1,1}, {2,4,1,2,1,1}, {2,2,1,1,1,4},
    {4,1,3,1,1,1}, {2,4,1,1,1,2}, {1,3,4,1,1,1}, {1,1,1,2,4,2}, {1,2,1,1,4,2}, {1,2,1,2,4,1}, {1,1,4,2,1,2},
    {1,2,4,1,1,2}, {1,2,4,2,1,1}, {4,1,1,2,1,2}, {4,2,1,1,1,2}, {4,2,1,2,1,1}, {2,1,2,1,4,1}, {2,1,4,1,2,1},
    {4,1,2,1,2,1}, {1,1,1,1,4,3}, {1,1,1,3,4,1}, {1,3,1,1,4,1}, {1,1,4,1,1,3}, {1,1,4,3,1,1}, {4,1,1,1,1,3},
    {4,1,1,3,1,1}, {1,1,3,1,4,1}, {1,1,4,1,3,1}, {3,1,1,1,4,1}, {4,1,1,1,3,1}, {2,1,1,4,1,2}, {2,1,1,2,1,4},
    {2,1,1,2,3,2}, {2,3,3,1,1,1}, {2,1,1,1,3,3},
}};
// clang-format on
}  // namespace code128

namespace {

using namespace code128;

// A power of two, matching the 7 key bits set in setUpMatcher; the 108 patterns fill the lower
// rows and padding fills the rest.
constexpr std::size_t kKeyRows = 128;
// Real keys are five 4-bit sums and so stay within 20 bits. This value is larger than any of them,
// which makes the padding sort to the end.
constexpr std::uint32_t kNoKey = 0x7FFFFFFF;

struct KeyTables {
    std::array<std::uint32_t, kKeyRows> keys{};
    std::array<std::uint16_t, kKeyRows> values{};
    std::array<std::uint8_t, 108> barModules{};
};

// Edge-distance keys of the published patterns, ascending, padded with a
// key that no character gives.
const KeyTables kTables = [] {
    KeyTables t;
    std::array<std::pair<std::uint32_t, std::uint16_t>, kKeyRows> rows{};
    for (std::size_t v = 0; v < kPatterns.size(); ++v) {
        const auto& p = kPatterns[v];
        std::uint32_t key = 0;
        // Each nibble is the sum of two neighbouring elements, which stays the same when bars grow
        // and spaces shrink by equal amounts. Pattern 2,1,2,2,2,2 gives 3,3,4,4,4, so its key is
        // 0x33444.
        for (int k = 0; k < 5; ++k) key = (key << 4) | static_cast<std::uint32_t>(p[k] + p[k + 1]);
        rows[v] = {key, static_cast<std::uint16_t>(v)};
        // Bars are the even elements of a pattern: 2,1,2,2,2,2 has 6 bar modules. The key cannot
        // show bar growth, so Code128CheckBars tests this separately.
        t.barModules[v] = static_cast<std::uint8_t>(p[0] + p[2] + p[4]);
    }
    for (std::size_t i = kPatterns.size(); i < kKeyRows; ++i) rows[i] = {kNoKey, 0};
    std::sort(rows.begin(), rows.end());
    for (std::size_t i = 0; i < kKeyRows; ++i) {
        t.keys[i] = rows[i].first;
        t.values[i] = rows[i].second;
    }
    return t;
}();

std::uint16_t options() { return BlockWord(BlockId::Code128, kOptions); }
std::uint16_t options2() { return BlockWord(BlockId::Code128, kOptions2); }

// Whether the last Code128DecodeLabel found a start (or reversed stop)
// character, whatever became of the label.
bool gStartRead = false;

// Records the error, yet still returns 1 once three values were read: a nonzero result with an
// error set means the line was taken as Code 128 without giving a usable label. Callers must look
// at both.
std::uint16_t claimed(std::uint16_t error, int valuesRead) {
    LinearDecodeError = error;
    return valuesRead >= 3 ? 1 : 0;
}

// Prepares Stream for reading towards lower element indexes in the symbol's own order.
// Code128DecodeLabel changes keyForward, keyNibbleOrder and the from-end flag while it works, so
// this must run before each label. With out at -1 the first value lands in DecodedChars[0].
void setUpMatcher() {
    auto& s = Stream;
    s.elementsPerChar = 6;
    s.modulesPerChar = 11;
    s.keyCount = kKeyRows;
    s.keyBits = 7;
    s.keyTable = kTables.keys.data();
    s.keyValues = kTables.values.data();
    s.charCheck = Code128CheckBars;
    s.keyForward = 0;
    s.keyNibbleOrder = 1;
    s.flags &= static_cast<std::uint16_t>(~kFlagFromEnd);
    s.out = -1;
    s.charCount = 0;
}

// Symbol value i counted from the start character, whichever way the symbol was scanned. It uses
// the raw fields, so it still works after Code128Translate has pointed data at the translated
// text. For n values, n - 1 is the stop, n - 2 the check value and n - 3 the last data value.
std::uint8_t rawValue(int i) {
    const auto& l = CurrentLabel;
    return LabelCharAt(l.rawData, i, l.rawDirection);
}

// Concatenation state of the ISBT 128 pairs.
struct ConcatStateRecord {
    // A label is recognised by its first two characters and its check value, not by its whole
    // text.
    struct Remembered {
        std::uint8_t c0 = 0, c1 = 0, check = 0;
        bool valid = false;
    };
    // Newest first; a new label pushes out the older of the two.
    std::array<Remembered, 2> last{};
    std::uint16_t firstCode = 0, secondCode = 0;
    // Copy of the first label's text, needed because reading the second label reuses DecodedChars.
    std::array<std::uint8_t, kCharBufferSize> firstChars{};
    std::uint16_t firstLength = 0;
    std::uint16_t firstStart = 0, firstEnd = 0;
    // The text last passed to ConcatStore, joined or single, which ConcatReplay hands out again.
    std::array<std::uint8_t, kCharBufferSize> output{};
    std::uint16_t outputLength = 0;
    std::uint16_t outputError = 0;
    bool outputJoined = false;
    bool seenAgain = false;
};
ConcatStateRecord gConcat;

}  // namespace

void Code128Reset() { Code128State = Code128StateRecord{}; }
void Code128ConcatReset() { gConcat = ConcatStateRecord{}; }
void Code128StartLine() {}

// Compares the character's share of bar width with its pattern, within 1.5 modules for setting 1
// and 1.25 for setting 2; settings 0 and 3 accept everything. The matcher calls this through
// charCheck after a character, with the cursor already just past it.
std::uint16_t Code128CheckBars(std::uint16_t value) {
    const unsigned tolerance = options2() & kToleranceMask;
    if (tolerance == 0 || tolerance == 3 || value >= kTables.barModules.size()) return 1;
    const auto& s = Stream;
    const int t = tolerance == 1 ? 6 : 5;
    std::uint32_t width = 0, bars = 0;
    for (int k = 0; k < 6; ++k) {
        // The six elements just read lie behind the cursor, which is below them when reading down
        // and above them when reading up.
        const int at = s.keyForward ? s.cursor - 6 + k : s.cursor + 6 - k;
        const std::uint32_t w = s.width(at);
        width += w;
        // In symbol order a character begins with a bar. A symbol read from its end delivers each
        // character mirrored, beginning with a space, so there the odd elements are the bars.
        if ((k % 2 == 0) == (s.keyNibbleOrder != 0)) bars += w;
    }
    const int b = kTables.barModules[value];
    // Both sides are scaled by 4 * 11 to avoid division. For 6 bar modules, width 110 and bars 60,
    // measured is 2640 and must lie above 18 * 110 = 1980 and at most 30 * 110 = 3300. The
    // smallest bar count in the table is 4, so 4 * b - t stays positive before the cast.
    const std::uint64_t low = static_cast<std::uint64_t>(4 * b - t) * width;
    const std::uint64_t high = static_cast<std::uint64_t>(4 * b + t) * width;
    const std::uint64_t measured = 44ull * bars;
    return low < measured && measured <= high ? 1 : 0;
}

// Sums the start value and each data value times its position, modulo 103. Start B (104) with the
// single value 33 gives 104 + 1 * 33 = 137, so the check value must be 34. The length counts
// start, check and stop.
std::uint16_t Code128Check103(int data, std::uint16_t length, int direction) {
    if (length < 3) return 0;
    std::uint32_t sum = LabelCharAt(data, 0, direction);
    for (int i = 1; i < length - 2; ++i) sum += static_cast<std::uint32_t>(i) * LabelCharAt(data, i, direction);
    return sum % 103 == LabelCharAt(data, length - 2, direction) ? 1 : 0;
}

// Reads one symbol whose first bar is at the cursor, in either direction, and fills CurrentLabel.
// On success the cursor rests on the trailing margin, which Code128Decode uses to look for a
// second label.
std::uint16_t Code128DecodeLabel(CharBuffer& buffer) {
    (void)buffer;
    auto& s = Stream;
    auto& l = CurrentLabel;
    LinearDecodeError = kErrNone;
    gStartRead = false;
    const int passCursor = s.cursor;
    const int minLength = BlockByte(BlockId::Code128, kMinLength);
    // Start, check and stop take 18 elements, the stop's extra bar and the far margin 2 more, and
    // a data character at least 3, since set C packs two digits into six elements. 26 is the size
    // of a symbol with one data value: 4 * 6 + 2.
    if (passCursor + 1 < std::max(3 * minLength + 20, 26)) {
        LinearDecodeError = 1;
        return 0;
    }
    // The first space of each start character, and of the stop seen from its end, is one module
    // wide, so this asks for a leading margin of three modules.
    if (s.width(passCursor + 1) < 3u * s.width(passCursor - 1)) {
        LinearDecodeError = 3;
        return 0;
    }
    setUpMatcher();
    if (!ReadKeyedCharacter() || DecodedChars[static_cast<std::size_t>(s.out)] < kStartA) {
        LinearDecodeError = 2;
        return 0;
    }
    const bool backward = DecodedChars[0] == kStopReversed;
    if (backward) {
        s.out = -1;
        // The stop has seven elements, 2,3,3,1,1,1,2. From the end, its first six match the
        // reversed stop; reading back up from the cursor covers the other six, so the seventh bar
        // is verified too.
        s.keyForward = 1;
        if (!ReadKeyedCharacter() || DecodedChars[0] != kStop) {
            LinearDecodeError = 2;
            return 0;
        }
        // The upward read brought the cursor back to the first bar. Seven elements down is the
        // first element after the stop.
        s.cursor -= 7;
        s.keyForward = 0;
        // From here each character arrives mirrored, so its key has to be built in the opposite
        // order.
        s.keyNibbleOrder = 0;
        s.flags |= kFlagFromEnd;
    }
    gStartRead = true;
    s.prevCharWidth = s.charWidth;
    if (!ReadKeyedCharacters(255, kStartA)) return claimed(5, s.out + 1);
    // Four values are the least possible: start, one data value, check and stop.
    if (s.out + 1 < 4) {
        LinearDecodeError = 1;
        return 0;
    }
    const std::uint8_t last = DecodedChars[static_cast<std::size_t>(s.out)];
    if (!backward) {
        if (last != kStop) return claimed(10, s.out + 1);
        // Frees the stop's slot so that the upward re-read, which includes the final bar, writes
        // into it. The slot then holds the reversed stop and is set back to kStop, keeping the
        // value count unchanged.
        --s.out;
        s.keyForward = 1;
        if (!ReadKeyedCharacter() || DecodedChars[static_cast<std::size_t>(s.out)] != kStopReversed) {
            LinearDecodeError = 2;
            return 0;
        }
        DecodedChars[static_cast<std::size_t>(s.out)] = kStop;
        s.keyForward = 0;
        // The re-read began on the final bar and moved up six; seven down lands on the element
        // after that bar, the trailing margin.
        s.cursor -= 7;
    } else if (last >= kStop) {
        return claimed(10, s.out + 1);
    }
    const int values = s.out + 1;
    l.start = ElementPosition(passCursor);
    l.end = ElementPosition(s.cursor);
    if (s.width(s.cursor) < 3u * s.width(s.cursor - 2)) LinearDecodeError = kErrReducedMargin;

    // For a symbol read from its end the start character was stored last, so the label begins at
    // that index and runs downwards. The raw fields keep this view of the values for rawValue.
    l.data = backward ? s.out : 0;
    l.direction = backward ? -1 : 1;
    l.length = static_cast<std::uint16_t>(values);
    l.symbology = kSymCode128;
    l.kind = kKindOrdinary;
    l.extraRedundancy = 0;
    l.rawData = l.data;
    l.rawDirection = l.direction;
    l.rawLength = l.length;
    l.rawSymbology = kSymCode128;
    if (!Code128Check103(l.data, l.length, l.direction)) return claimed(kErrRejected, values);
    Code128State.checkValue = rawValue(values - 2);
    Code128State.flags &= static_cast<std::uint16_t>(~(kProgramming | kFnc4Seen));
    Code128State.holdMark = 0;

    // Reader-programming labels: start B with FNC3 first, or FNC3 last
    // outside code set C.
    bool programming = false;
    if (rawValue(0) == kStartB && values >= 4) {
        const int lastData = values - 3;
        if (lastData >= 1 && rawValue(lastData) == kFnc3) {
            int set = 0;
            // The nearest switch value before the FNC3 decides the set. A 99 met inside set C is a
            // digit pair, but the set is C all the same; with no switch at all the label is still
            // in set B.
            for (int i = lastData - 1; i >= 1 && set == 0; --i) {
                const std::uint8_t v = rawValue(i);
                if (v == kCodeC || v == kCodeB || v == kCodeA) set = v;
            }
            if (set != kCodeC) {
                programming = true;
                if (lastData >= 2 && rawValue(lastData - 1) == kCodeB) Code128State.flags |= kFnc4Seen;
            }
        }
        // Five values mean that at least one data value follows the leading FNC3; with four, the
        // FNC3 is also the last data value and was handled above.
        if (values >= 5 && rawValue(1) == kFnc3) programming = true;
    }
    if (programming) {
        Code128State.flags |= kProgramming;
        l.kind = kKindProgramming;
    } else if (!Code128ScanSets() || !Code128Translate()) {
        return claimed(6, values);
    }
    l.format = Code128Format;
    return 1;
}

// Walks the data values once without producing text, following code set changes to collect flags
// and reject invalid sequences. It must run before Code128Translate, which relies on kFnc1First
// and kGtinForm and repeats the walk without these checks.
std::uint16_t Code128ScanSets() {
    auto& st = Code128State;
    const auto& l = CurrentLabel;
    st.flags &= static_cast<std::uint16_t>(~(kFnc1Second | kGtinForm | kFnc1First));
    const std::uint16_t opt = options();
    const int n = l.rawLength;
    const std::uint8_t start = rawValue(0);
    int set = start;  // 103 A, 104 B, 105 C
    const int lastData = n - 3;
    bool setChanged = false;

    // The hold mark looks at the last value in the code set in force there:
    // 99 is "Code C" only in sets A and B (in set C it is the pair 99), and
    // the set's own switch value is FNC4, not a change.
    st.holdMark = 0;
    auto markClosingChange = [&](int here, std::uint8_t v) {
        int to = 0;
        if (here == kStartC) to = v == kCodeB ? kStartB : v == kCodeA ? kStartA : 0;
        else if (v == kCodeC) to = kStartC;
        else if (v == kCodeB && here != kStartB) to = kStartB;
        else if (v == kCodeA && here != kStartA) to = kStartA;
        if (to == 0 || to == start) return;
        // Start A: C 2, B 1; start B: C 2, A 1; start C: B 2, A 1.
        const bool first = start == kStartC ? to == kStartB : to == kStartC;
        st.holdMark = first ? 2 : 1;
    };

    for (int i = 1; i <= lastData; ++i) {
        std::uint8_t v = rawValue(i);
        int here = set;
        // In set C the shift value is an ordinary digit pair, and as the last data value it has
        // nothing to act on.
        if (v == kShift && set != kStartC && i < lastData) {
            here = set == kStartA ? kStartB : kStartA;
            v = rawValue(++i);
            // Only a character value or FNC2 may follow a shift; switches, FNC1, FNC3 and another
            // shift reject the label.
            if (v >= kFnc3 && v != kFnc2) return 0;
        } else if (i == lastData) {
            markClosingChange(here, v);
        }
        if (here == kStartC) {
            if (v == kCodeB) set = kStartB, setChanged = true;
            else if (v == kCodeA) set = kStartA, setChanged = true;
        } else if (v == kFnc3) {
            return 0;
        } else if (v == kFnc2) {
            st.flags |= kFnc2Seen;
        } else if (v == kCodeC) {
            set = kStartC;
            setChanged = true;
        } else if (v == kCodeB) {
            if (here == kStartB) st.flags |= kFnc4Seen;
            else set = kStartB, setChanged = true;
        } else if (v == kCodeA) {
            if (here == kStartA) st.flags |= kFnc4Seen;
            else set = kStartA, setChanged = true;
        }
        if (v == kFnc1) {
            // Positions are raw indexes, so 1 is directly after the start character. FNC1 there
            // marks a UCC/EAN-128 label and is refused unless that is enabled.
            if (i == 1) {
                if (!(options2() & kUccEnable)) return 0;
                st.flags |= kGtinForm | kFnc1First;
            } else if (i == 2) {
                st.flags |= kFnc1Second;
            }
        }
    }
    if ((st.flags & kFnc1First) && (st.flags & kFnc1Second)) return 0;
    // The GTIN form also needs value 1 right after FNC1, which in set C is the digit pair 01.
    if (rawValue(2) != 1 || lastData < 2) st.flags &= static_cast<std::uint16_t>(~kGtinForm);
    if ((opt & kCheck14) && setChanged) return 0;
    if (!(opt & kGtinOnly)) st.flags &= static_cast<std::uint16_t>(~kGtinForm);
    return 1;
}

// Turns the raw values into text, held in a local buffer until complete. It returns 0 when the
// text has no room or fails the GTIN or 14-character rules.
std::uint16_t Code128Translate() {
    auto& l = CurrentLabel;
    auto& st = Code128State;
    const std::uint16_t opt = options();
    const int n = l.rawLength;
    // Eleven modules per character plus the stop's final two-module bar: four values make 46.
    LabelModuleCount = 11u * static_cast<std::uint32_t>(n) + 2;
    std::array<std::uint8_t, kCharBufferSize> text{};
    int out = 0;
    // The text is placed behind the n raw values in DecodedChars, which must survive for rawValue,
    // so only the remaining space may be used.
    const int room = kCharBufferSize - n;
    auto put = [&](int c) {
        if (out >= room) return false;
        text[static_cast<std::size_t>(out++)] = static_cast<std::uint8_t>(c);
        return true;
    };
    const bool ucc = (options2() & kUccEnable) && (st.flags & kFnc1First);
    if (ucc) {
        l.symbology = kSymUccEan128;
        if ((opt & kC1InData) && !(st.flags & kGtinForm)) {
            if (!put(']') || !put('C') || !put('1')) return 0;
        }
    }
    int set = rawValue(0);
    // FNC4 gives the next character 128 more (or, latched, 128 less); two
    // FNC4 in a row latch the upper half for the characters that follow,
    // two more end the latch.
    bool upper = false, latched = false;
    const int lastData = n - 3;
    auto isFnc4 = [](int inSet, std::uint8_t v) {
        return (inSet == kStartB && v == kCodeB) || (inSet == kStartA && v == kCodeA);
    };
    for (int i = 1; i <= lastData; ++i) {
        std::uint8_t v = rawValue(i);
        int here = set;
        if (v == kShift && set != kStartC && i < lastData) {
            here = set == kStartA ? kStartB : kStartA;
            v = rawValue(++i);
        }
        // The pair must be recognised before single values are handled; otherwise each FNC4 would
        // just mark the next character. Skipping both also drops a pending single FNC4.
        if (here == set && isFnc4(set, v) && i < lastData && isFnc4(set, rawValue(i + 1))) {
            latched = !latched;
            upper = false;
            ++i;
            continue;
        }
        int c = -1;
        if (here == kStartC) {
            if (v < 100) {
                // Value 7 gives "07": both digits are written, so leading zeros are kept.
                if (!put('0' + v / 10) || !put('0' + v % 10)) return 0;
                continue;
            }
            if (v == kCodeB) set = kStartB;
            else if (v == kCodeA) set = kStartA;
        } else if (v < 96) {
            // The sets agree below 64 and part above it: value 65 is control character 1 in set A
            // and "a" (97) in set B.
            if (here == kStartA) c = v < 64 ? v + 32 : v - 64;
            else c = v + 32;
        } else if (v == kCodeC) {
            set = kStartC;
        } else if (v == kCodeB) {
            if (here == kStartB) upper = true;
            else set = kStartB;
        } else if (v == kCodeA) {
            if (here == kStartA) upper = true;
            else set = kStartA;
        }
        // A leading FNC1 of a UCC/EAN-128 label and one in second position are left out of the
        // text; Code128SetAim can report them instead. Elsewhere it becomes the configured
        // character.
        if (v == kFnc1 && !(i == 1 && ucc) && i != 2) c = opt & kFnc1CharMask;
        if (c >= 0) {
            if (v != kFnc1) {
                // A single FNC4 inverts the latched state for one character. FNC4 followed by
                // value 73 in set B gives 73 + 32 + 128 = 233. An FNC1 neither is raised nor uses
                // up the pending FNC4.
                if (upper != latched) c += 128;
                upper = false;
            }
            if (!put(c)) return 0;
        }
    }
    l.data = n;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(out);
    std::copy_n(text.begin(), out, DecodedChars.begin() + n);

    if ((opt & kGtinOnly) && (options2() & kUccEnable)) {
        // Sixteen characters are the two identifier digits and the 14-digit number that
        // Code128Format later cuts out.
        if (l.length < 16) st.flags &= static_cast<std::uint16_t>(~kGtinForm);
        if (!(st.flags & kGtinForm)) return 0;
    }
    if (opt & kCheck14) {
        if (l.length != 14 || !CheckMod11Weighted(l.data, 7, 1)) return 0;
    }
    return 1;
}

// Derives the AIM letter and modifier from symbology, flags and options. Combinations without a
// case of their own keep "0" for both, as when "]C1" is already part of the text.
void Code128SetAim() {
    auto& l = CurrentLabel;
    const auto flags = Code128State.flags;
    const std::uint16_t opt = options();
    std::uint8_t letter = '0', modifier = '0';
    switch (l.symbology) {
    case kSymCode128:
        letter = 'C';
        modifier = (flags & kFnc1Second) ? '2' : '0';
        break;
    case kSymUccEan128:
        if (flags & kGtinForm) letter = 'X';
        else if (!(opt & kC1InData)) letter = 'C', modifier = '1';
        break;
    case kSymCode128Joined:
        if (flags & kJoined) {
            if (opt & kConcatAnyPair) letter = 'X';
            else letter = 'C', modifier = '4';
        } else {
            letter = 'C';
        }
        break;
    default: break;
    }
    l.aimLetter = letter;
    l.aimModifier = modifier;
    l.aimExtraCount = 0;
}

// Applies the minimum length to the translated text and sets the identifiers. In GTIN-only mode it
// also trims the label in place, so a second call on the same label would drop two more
// characters.
std::uint16_t Code128Format(std::uint16_t) {
    auto& l = CurrentLabel;
    if (l.kind == kKindProgramming) return l.length >= 2 ? 1 : 0;
    const std::uint16_t opt = options();
    switch (l.symbology) {
    case kSymCode128:
    case kSymUccEan128:
    case kSymCode128Joined:
        if (!LabelLengthAtLeast(BlockByte(BlockId::Code128, kMinLength))) {
            LinearDecodeError = kErrRejected;
            return 0;
        }
        if ((opt & kGtinOnly) && (Code128State.flags & kGtinForm) && l.length >= 2) {
            // Skips the identifier 01 and keeps the 14 digits after it.
            l.data += 2 * l.direction;
            l.length = 14;
        }
        break;
    case kSymCodablockF:
        l.aimLetter = 'O';
        CopyIdString(BlockId::CodeCdb, 8);
        return 1;
    default: return 0;
    }
    Code128SetAim();
    CopyIdString(BlockId::Code128, l.symbology == kSymUccEan128 ? kIdString2 : kIdString);
    l.suppressed = Code128State.holdMark;
    return 1;
}

// ---- ISBT 128 concatenation ----

namespace {

// Pair scratch of one line: the identifier codes and the second label.
struct PairScratch {
    std::uint16_t secondError = 0;
    bool firstSeen = false, secondSeen = false;
};
PairScratch gPair;

std::uint16_t gIdentifier = 0;  // code of the label just identified, 0 none

// Maps the first two characters of a label to a code, 0 for none. Codes below 5 stand for labels
// of variable length; larger ones also carry the expected width, which expectedModules extracts.
std::uint16_t classify(std::uint8_t a, std::uint8_t b) {
    const bool upperOrDigit = (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    if (a == '=') {
        if (upperOrDigit) return 580;
        switch (b) {
        case ')':
        case '*': return 1;
        case '<': return 581;
        case '>': return 405;
        case '%': return 404;
        default: return 0;
        }
    }
    if (a == '&') {
        if ((b >= 'a' && b <= 'z') || b == '(' || b == ')' || b == '*') return 1;
        switch (b) {
        case ';': return 4;
        case '<': return 2;
        case '>': return 492;
        case '!': return 3;
        default: return 0;
        }
    }
    return 0;
}

std::uint16_t expectedModules(std::uint16_t code, std::uint16_t characters) {
    // Larger codes hold four times the module count, the remainder telling apart codes of equal
    // width: 580 and 581 both give 145 (13 * 11 + 2), 404 and 405 give 101, 492 gives 123.
    return code < 5 ? static_cast<std::uint16_t>(11 * characters + 2) : static_cast<std::uint16_t>(code / 4);
}

// Tried both ways round, because either label of a pair may be scanned first. Codes 1 and 0 belong
// to no pair.
bool partOfPair(std::uint16_t a, std::uint16_t b) {
    auto one = [](std::uint16_t x, std::uint16_t y) {
        if (x == 580) return y == 3 || y == 4 || y == 404;
        if (x == 581 || x == 2) return y == 405 || y == 492;
        return false;
    };
    return one(a, b) || one(b, a);
}

void copyText(std::array<std::uint8_t, kCharBufferSize>& to, std::uint16_t& length) {
    length = LabelText(to);
}

}  // namespace

// Sets gIdentifier and, for a known code, gConcat.seenAgain. A label not seen before is remembered
// at once, so two equal labels on one line make the second count as seen.
std::uint16_t IsbtIdentify() {
    const auto& l = CurrentLabel;
    gIdentifier = 0;
    if (l.length < 2) return 0;
    const std::uint8_t a = LabelCharAt(l.data, 0, l.direction), b = LabelCharAt(l.data, 1, l.direction);
    gIdentifier = classify(a, b);
    if (gIdentifier == 0) return 0;
    gConcat.seenAgain = false;
    for (const auto& r : gConcat.last) {
        if (r.valid && r.c0 == a && r.c1 == b && r.check == Code128State.checkValue) gConcat.seenAgain = true;
    }
    if (!gConcat.seenAgain) {
        gConcat.last[1] = gConcat.last[0];
        gConcat.last[0] = {a, b, Code128State.checkValue, true};
    }
    return 1;
}

// Needs firstCode and secondCode set by Code128Decode. The any-pair option skips the table of
// matching codes.
std::uint16_t IsbtPairAllowed() {
    const std::uint16_t opt = options();
    if (concatMode(opt) == 0) return 0;
    if (opt & kConcatAnyPair) return 1;
    if (gConcat.secondCode == 1) return 0;
    return partOfPair(gConcat.firstCode, gConcat.secondCode) ? 1 : 0;
}

// The element at the cursor is the space after the first label; the second
// label must begin close behind it.
std::uint16_t FindSecondLabel() {
    const auto& s = Stream;
    const int gap = s.cursor;
    // The elements below the gap must hold at least a one-value symbol of 25 elements and its far
    // margin.
    if (gap < 26) return 0;
    std::uint32_t w = 0;
    // Total width of the first label, from its last bar back to where it began.
    for (int i = s.cursor + 1; i <= ScanPass.backCursor && i < s.count; ++i) w += s.width(i);
    const std::uint32_t m = expectedModules(gConcat.firstCode, gConcat.firstLength);
    if (m == 0 || w == 0) return 0;
    std::uint32_t u = 0;
    // From 10923 on, 6 * w exceeds 65535, and this branch divides first. Its rounding differs
    // slightly: w = 11000 with m = 145 gives 90 here, where the other formula would give 91.
    if (w >= 10923) {
        const std::uint32_t q = w / m;
        u = q + q / 5;
    } else {
        // u is the module width plus a fifth. A label 1450 wide with 145 modules gives 12, so the
        // gap must stay below 624, about 62 modules.
        u = 6 * w / (5 * m);
    }
    return s.width(gap) < 52 * u ? 1 : 0;
}

// Builds the joined text from the stored first label and the current, second one. Both texts are
// gathered in local buffers before DecodedChars is overwritten, since the second label's text lies
// there.
void ConcatJoin() {
    auto& l = CurrentLabel;
    std::array<std::uint8_t, kCharBufferSize> second{};
    std::uint16_t secondLength = 0;
    copyText(second, secondLength);
    const std::uint16_t opt = options();
    bool firstLeads;
    if (opt & kConcatAnyPair) {
        // Without fixed roles the order follows the scan direction: a symbol read from its end
        // means that the second label stands in front.
        firstLeads = !(Stream.flags & kFlagFromEnd);
    } else {
        const std::uint16_t f = gConcat.firstCode;
        // These codes are the leading half of each pair in partOfPair.
        firstLeads = f == 580 || f == 581 || f == 2;
    }
    std::array<std::uint8_t, 2 * kCharBufferSize> joined{};
    std::size_t n = 0;
    auto add = [&](const std::array<std::uint8_t, kCharBufferSize>& t, std::uint16_t len) {
        std::copy_n(t.begin(), len, joined.begin() + static_cast<std::ptrdiff_t>(n));
        n += len;
    };
    if (firstLeads) {
        add(gConcat.firstChars, gConcat.firstLength);
        add(second, secondLength);
    } else {
        add(second, secondLength);
        add(gConcat.firstChars, gConcat.firstLength);
    }
    n = std::min<std::size_t>(n, kCharBufferLast);
    std::copy_n(joined.begin(), n, DecodedChars.begin());
    l.data = 0;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(n);
}

// Saves the current label as the output to repeat. LinearDecodeError and kJoined must already be
// final, because both are stored and kJoined also selects the AIM identifier.
void ConcatStore() {
    auto& l = CurrentLabel;
    copyText(gConcat.output, gConcat.outputLength);
    gConcat.outputError = LinearDecodeError;
    gConcat.outputJoined = Code128State.flags & kJoined;
    l.symbology = kSymCode128Joined;
    Code128SetAim();
}

// Presents the stored output as if it had just been read, with its own error and joined state. The
// positions stay those of the label read last.
void ConcatReplay(CharBuffer& buffer) {
    auto& l = CurrentLabel;
    std::copy_n(gConcat.output.begin(), gConcat.outputLength, buffer.begin());
    l.data = 0;
    l.direction = 1;
    l.length = gConcat.outputLength;
    l.symbology = kSymCode128Joined;
    l.kind = kKindOrdinary;
    l.format = Code128Format;
    LinearDecodeError = gConcat.outputError;
    if (gConcat.outputJoined) Code128State.flags |= kJoined;
    else Code128State.flags &= static_cast<std::uint16_t>(~kJoined);
}

namespace {

// Reads the rest of the line from its far end: the elements from the first
// label's trailing margin down to the line start are reversed in place, so
// that the line-start margin leads, and read for Code 128; the line is put
// back afterwards. True when a start character was read there.
bool readRestReversed(CharBuffer& buffer, int margin) {
    auto& s = Stream;
    if (margin <= 0 || margin >= s.count) return false;
    std::reverse(s.widths, s.widths + margin + 1);
    const int savedBackCursor = ScanPass.backCursor;
    // After the reversal the line-start margin sits at index margin, so the first bar is one below
    // it, which is the layout Code128DecodeLabel expects.
    s.cursor = margin - 1;
    s.out = 0;
    Code128DecodeLabel(buffer);
    // Only the back cursor and the widths are put back. Stream.cursor, CurrentLabel, DecodedChars
    // and Code128State keep what this read left, so a caller that goes on with the first label has
    // to restore it.
    ScanPass.backCursor = savedBackCursor;
    std::reverse(s.widths, s.widths + margin + 1);
    return gStartRead;
}

}  // namespace

// Top-level entry for a line. With concatenation off it returns the plain result. Otherwise mode 1
// yields joined pairs only, mode 2 reports labels that do not belong together one at a time, and
// labels already seen replay the stored output.
std::uint16_t Code128Decode(CharBuffer& buffer) {
    Code128State.flags &= static_cast<std::uint16_t>(~kJoined);
    gPair = PairScratch{};
    const std::uint16_t r = Code128DecodeLabel(buffer);
    const std::uint16_t opt = options();
    if (!(opt & kConcat)) return r;
    if (r == 0 || (LinearDecodeError != kErrNone && LinearDecodeError != kErrReducedMargin)) return r;
    auto& l = CurrentLabel;
    l.rowSymbology = l.symbology;
    const unsigned mode = concatMode(opt);
    // Claims the line but reports error 5, so that nothing is output for it.
    auto withheld = [] {
        LinearDecodeError = 5;
        return std::uint16_t{1};
    };
    auto replay = [&buffer] {
        ConcatReplay(buffer);
        return std::uint16_t{1};
    };
    auto alone = [] {
        ConcatStore();
        return std::uint16_t{1};
    };

    if (l.kind == kKindProgramming || !IsbtIdentify()) {
        RestrictSymbologyMask(0, 300, Code128ConcatReset, 300);
        // An ordinary label without an ISBT identifier passes only if plain Code 128 or the
        // CodeCdb bit is enabled; programming labels always do.
        if ((opt & kEnable) || BlockBit(BlockId::CodeCdb, 1) || l.kind == kKindProgramming) return r;
        return withheld();
    }
    gConcat.firstCode = gIdentifier;
    const bool firstSeen = gConcat.seenAgain;
    // The pair was already joined on an earlier line, so seeing its first label again is enough
    // and the second need not be read.
    if (firstSeen && gConcat.outputJoined) return replay();
    // Code 1 has no partner in the pair table, so it can be joined only under the any-pair option.
    const bool joinable = mode != 0 && !(gConcat.firstCode == 1 && !(opt & kConcatAnyPair));
    if (!joinable) {
        if (firstSeen) return replay();
        if (mode == 1) return withheld();
        return alone();
    }

    // Keep the first label while the second is read.
    copyText(gConcat.firstChars, gConcat.firstLength);
    gConcat.firstStart = l.start;
    gConcat.firstEnd = l.end;
    const std::uint16_t firstError = LinearDecodeError;
    // Taken before the second read, which changes flags, check value and hold mark.
    const Code128StateRecord firstState = Code128State;
    const std::uint8_t firstSymbology = l.symbology;
    auto restoreFirst = [&] {
        std::copy_n(gConcat.firstChars.begin(), gConcat.firstLength, buffer.begin());
        l.data = 0;
        l.direction = 1;
        l.length = gConcat.firstLength;
        l.start = gConcat.firstStart;
        l.end = gConcat.firstEnd;
        l.symbology = firstSymbology;
        l.kind = kKindOrdinary;
        l.format = Code128Format;
        LinearDecodeError = firstError;
        // Its hold mark and flags, not those of a label read after it.
        Code128State = firstState;
    };
    auto firstAlone = [&] {
        restoreFirst();
        return alone();
    };

    const int gap = Stream.cursor;  // the first label's trailing margin
    if (!FindSecondLabel()) {
        // A partner further along the line, readable from the far end, is
        // not reported alone.
        if (readRestReversed(buffer, gap)) return withheld();
        if (firstSeen) return replay();
        if (mode == 1) return withheld();
        return firstAlone();
    }
    const int savedBackCursor = ScanPass.backCursor;
    // Steps from the gap onto the second label's first bar; the gap then serves as its leading
    // margin.
    Stream.cursor -= 1;
    const std::uint16_t second = Code128DecodeLabel(buffer);
    ScanPass.backCursor = savedBackCursor;
    const bool secondOk =
        second != 0 && (LinearDecodeError == kErrNone || LinearDecodeError == kErrReducedMargin);
    if (!secondOk) {
        if (firstSeen) return replay();
        if (mode == 1) return withheld();
        // Something of a second symbol was read: it is there but unreadable.
        if (gStartRead || readRestReversed(buffer, gap)) return withheld();
        return firstAlone();
    }
    gPair.secondError = LinearDecodeError;
    if (!IsbtIdentify()) {
        if (firstSeen) return replay();
        if (mode == 1) return withheld();
        return firstAlone();
    }
    gConcat.secondCode = gIdentifier;
    const bool secondSeen = gConcat.seenAgain;
    // A pair whose joined text would not fit in a label is not joined.
    const bool fits = gConcat.firstLength + l.length <= kCharBufferLast;
    if (fits && IsbtPairAllowed()) {
        const std::uint16_t secondStart = l.start, secondEnd = l.end;
        ConcatJoin();
        Code128State.flags |= kJoined;
        // The joined label carries the reduced-margin mark if either half had it.
        LinearDecodeError = firstError == kErrReducedMargin || gPair.secondError == kErrReducedMargin
                                ? std::uint16_t{kErrReducedMargin}
                                : std::uint16_t{kErrNone};
        l.kind = kKindOrdinary;
        l.format = Code128Format;
        ConcatStore();
        // A symbol's start may lie beyond its end depending on direction, so the span is taken
        // over all four positions.
        l.start = std::min({gConcat.firstStart, gConcat.firstEnd, secondStart, secondEnd});
        l.end = std::max({gConcat.firstStart, gConcat.firstEnd, secondStart, secondEnd});
        return 1;
    }
    if (firstSeen && secondSeen) return replay();
    if (mode == 2) {
        if (!firstSeen && !secondSeen) {
            // The second label was just remembered but is not being reported. Forgetting it makes
            // it new on the next line, where the first counts as seen and the second is then
            // output alone.
            gConcat.last[0].valid = false;
            return firstAlone();
        }
        if (secondSeen) return firstAlone();
        return alone();  // only the first was seen: the second alone
    }
    return withheld();
}

}  // namespace qdx
