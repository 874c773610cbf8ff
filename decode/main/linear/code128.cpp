#include "linear/code128.h"

#include "engine/decoder_interface.h"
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

constexpr std::size_t kKeyRows = 128;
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
        for (int k = 0; k < 5; ++k) key = (key << 4) | static_cast<std::uint32_t>(p[k] + p[k + 1]);
        rows[v] = {key, static_cast<std::uint16_t>(v)};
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

std::uint16_t claimed(std::uint16_t error, int valuesRead) {
    LinearDecodeError = error;
    return valuesRead >= 3 ? 1 : 0;
}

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

std::uint8_t rawValue(int i) {
    const auto& l = CurrentLabel;
    return LabelCharAt(l.rawData, i, l.rawDirection);
}

// Concatenation state of the ISBT 128 pairs.
struct ConcatStateRecord {
    struct Remembered {
        std::uint8_t c0 = 0, c1 = 0, check = 0;
        bool valid = false;
    };
    std::array<Remembered, 2> last{};
    std::uint16_t firstCode = 0, secondCode = 0;
    std::array<std::uint8_t, kCharBufferSize> firstChars{};
    std::uint16_t firstLength = 0;
    std::uint16_t firstStart = 0, firstEnd = 0;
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

std::uint16_t Code128CheckBars(std::uint16_t value) {
    const unsigned tolerance = options2() & kToleranceMask;
    if (tolerance == 0 || tolerance == 3 || value >= kTables.barModules.size()) return 1;
    const auto& s = Stream;
    const int t = tolerance == 1 ? 6 : 5;
    std::uint32_t width = 0, bars = 0;
    for (int k = 0; k < 6; ++k) {
        const int at = s.keyForward ? s.cursor - 6 + k : s.cursor + 6 - k;
        const std::uint32_t w = s.width(at);
        width += w;
        if ((k % 2 == 0) == (s.keyNibbleOrder != 0)) bars += w;
    }
    const int b = kTables.barModules[value];
    const std::uint64_t low = static_cast<std::uint64_t>(4 * b - t) * width;
    const std::uint64_t high = static_cast<std::uint64_t>(4 * b + t) * width;
    const std::uint64_t measured = 44ull * bars;
    return low < measured && measured <= high ? 1 : 0;
}

std::uint16_t Code128Check103(int data, std::uint16_t length, int direction) {
    if (length < 3) return 0;
    std::uint32_t sum = LabelCharAt(data, 0, direction);
    for (int i = 1; i < length - 2; ++i) sum += static_cast<std::uint32_t>(i) * LabelCharAt(data, i, direction);
    return sum % 103 == LabelCharAt(data, length - 2, direction) ? 1 : 0;
}

std::uint16_t Code128DecodeLabel(CharBuffer& buffer) {
    (void)buffer;
    auto& s = Stream;
    auto& l = CurrentLabel;
    LinearDecodeError = kErrNone;
    const int passCursor = s.cursor;
    const int minLength = BlockByte(BlockId::Code128, kMinLength);
    if (passCursor + 1 < std::max(3 * minLength + 20, 26)) {
        LinearDecodeError = 1;
        return 0;
    }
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
        s.keyForward = 1;
        if (!ReadKeyedCharacter() || DecodedChars[0] != kStop) {
            LinearDecodeError = 2;
            return 0;
        }
        s.cursor -= 7;
        s.keyForward = 0;
        s.keyNibbleOrder = 0;
        s.flags |= kFlagFromEnd;
    }
    s.prevCharWidth = s.charWidth;
    if (!ReadKeyedCharacters(255, kStartA)) return claimed(5, s.out + 1);
    if (s.out + 1 < 4) {
        LinearDecodeError = 1;
        return 0;
    }
    const std::uint8_t last = DecodedChars[static_cast<std::size_t>(s.out)];
    if (!backward) {
        if (last != kStop) return claimed(10, s.out + 1);
        --s.out;
        s.keyForward = 1;
        if (!ReadKeyedCharacter() || DecodedChars[static_cast<std::size_t>(s.out)] != kStopReversed) {
            LinearDecodeError = 2;
            return 0;
        }
        DecodedChars[static_cast<std::size_t>(s.out)] = kStop;
        s.keyForward = 0;
        s.cursor -= 7;
    } else if (last >= kStop) {
        return claimed(10, s.out + 1);
    }
    const int values = s.out + 1;
    l.start = ElementPosition(passCursor);
    l.end = ElementPosition(s.cursor);
    if (s.width(s.cursor) < 3u * s.width(s.cursor - 2)) LinearDecodeError = kErrReducedMargin;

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
            for (int i = lastData - 1; i >= 1 && set == 0; --i) {
                const std::uint8_t v = rawValue(i);
                if (v == kCodeC || v == kCodeB || v == kCodeA) set = v;
            }
            if (set != kCodeC) {
                programming = true;
                if (lastData >= 2 && rawValue(lastData - 1) == kCodeB) Code128State.flags |= kFnc4Seen;
            }
        }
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

    const std::uint8_t closing = rawValue(lastData);
    if (start == kStartA) st.holdMark = closing == kCodeC ? 2 : closing == kCodeB ? 1 : 0;
    else if (start == kStartB) st.holdMark = closing == kCodeC ? 2 : closing == kCodeA ? 1 : 0;
    else st.holdMark = closing == kCodeB ? 2 : closing == kCodeA ? 1 : 0;

    for (int i = 1; i <= lastData; ++i) {
        std::uint8_t v = rawValue(i);
        int here = set;
        if (v == kShift && set != kStartC && i < lastData) {
            here = set == kStartA ? kStartB : kStartA;
            v = rawValue(++i);
            if (v >= kFnc3 && v != kFnc2) return 0;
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
            if (i == 1) {
                if (!(options2() & kUccEnable)) return 0;
                st.flags |= kGtinForm | kFnc1First;
            } else if (i == 2) {
                st.flags |= kFnc1Second;
            }
        }
    }
    if ((st.flags & kFnc1First) && (st.flags & kFnc1Second)) return 0;
    if (rawValue(2) != 1 || lastData < 2) st.flags &= static_cast<std::uint16_t>(~kGtinForm);
    if ((opt & kCheck14) && setChanged) return 0;
    if (!(opt & kGtinOnly)) st.flags &= static_cast<std::uint16_t>(~kGtinForm);
    return 1;
}

std::uint16_t Code128Translate() {
    auto& l = CurrentLabel;
    auto& st = Code128State;
    const std::uint16_t opt = options();
    const int n = l.rawLength;
    LabelModuleCount = 11u * static_cast<std::uint32_t>(n) + 2;
    std::array<std::uint8_t, kCharBufferSize> text{};
    int out = 0;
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
    bool upper = false;  // FNC4: the next character takes 128 more
    const int lastData = n - 3;
    for (int i = 1; i <= lastData; ++i) {
        std::uint8_t v = rawValue(i);
        int here = set;
        if (v == kShift && set != kStartC && i < lastData) {
            here = set == kStartA ? kStartB : kStartA;
            v = rawValue(++i);
        }
        int c = -1;
        if (here == kStartC) {
            if (v < 100) {
                if (!put('0' + v / 10) || !put('0' + v % 10)) return 0;
                continue;
            }
            if (v == kCodeB) set = kStartB;
            else if (v == kCodeA) set = kStartA;
        } else if (v < 96) {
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
        if (v == kFnc1 && !(i == 1 && ucc) && i != 2) c = opt & kFnc1CharMask;
        if (c >= 0) {
            if (upper && v != kFnc1) {
                c += 128;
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
        if (l.length < 16) st.flags &= static_cast<std::uint16_t>(~kGtinForm);
        if (!(st.flags & kGtinForm)) return 0;
    }
    if (opt & kCheck14) {
        if (l.length != 14 || !CheckMod11Weighted(l.data, 7, 1)) return 0;
    }
    return 1;
}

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

std::uint16_t IsbtIdentify() { return 0; }
std::uint16_t IsbtPairAllowed() { return 0; }
std::uint16_t FindSecondLabel() { return 0; }
void ConcatJoin() {}
void ConcatStore() {}
void ConcatReplay(CharBuffer&) {}

std::uint16_t Code128Decode(CharBuffer& buffer) {
    Code128State.flags &= static_cast<std::uint16_t>(~kJoined);
    return Code128DecodeLabel(buffer);
}

}  // namespace qdx
