// Code 93, decoder number 2: characters keyed by their edge-to-edge
// distances, the two check characters modulo 47 and full ASCII through the
// four shift characters; the extended form with its own start/stop, six
// more characters, checks modulo 53 and its in-label modes.
#include "code93_extended.h"
#include "decoders.h"
#include "settings.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zel {

namespace {

using namespace field;

// The published element widths of values 0 to 46 (bar first) and of the
// start/stop character.
constexpr std::string_view kPatterns[47] = {
    "131112", "111213", "111312", "111411", "121113", "121212", "121311", "111114", "131211", "141111",
    "211113", "211212", "211311", "221112", "221211", "231111", "112113", "112212", "112311", "122112",
    "132111", "111123", "111222", "111321", "121122", "131121", "212112", "212211", "211122", "211221",
    "221121", "222111", "112122", "112221", "122121", "123111", "121131", "311112", "311211", "321111",
    "112131", "113121", "211131", "121221", "312111", "311121", "122211",
};
constexpr std::string_view kStartStop = "111141";
// The extended form's start/stop "!" and its six characters 0xF5 to 0xFA
// (values 47 to 52): of the 56 patterns of 9 modules in six elements of 1
// to 4, the seven that the published standard leaves unused and that the
// distance key tells apart (212121 keys as 121212), in the order the main
// decoder reads values 47 to 52 and 53 in.
constexpr std::string_view kExtendedStartStop = "213111";
constexpr std::string_view kExtendedPatterns[6] = {"111132", "111231", "113112", "113211", "114111", "411111"};
constexpr std::string_view kCharacters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
constexpr std::uint8_t kStartStopChar = '*', kExtendedStartStopChar = '!';

// The class of one distance of t modules (2 to 5), from its edges.
constexpr int distanceClass(std::uint64_t t, std::uint64_t w) {
    if (64 * t <= 17 * w) return 0;
    if (64 * t > 25 * w && 2 * t > w) return 3;
    if (64 * t > 25 * w) return 2;
    return 1;
}

template <typename Widths>
constexpr int keyOf(const Widths& e, std::uint64_t w) {
    int key = 0;
    for (int i = 0; i < 4; ++i) key = key * 4 + distanceClass(static_cast<std::uint64_t>(e[i]) + e[i + 1], w);
    return key;
}

struct Row {
    std::uint8_t key;
    std::uint8_t character;
};

constexpr std::uint8_t characterOfValue(std::size_t v) {
    if (v < kCharacters.size()) return static_cast<std::uint8_t>(kCharacters[v]);
    constexpr std::uint8_t shifts[4] = {kC93ShiftDollar, kC93ShiftPercent, kC93ShiftSlash, kC93ShiftPlus};
    return shifts[v - kCharacters.size()];
}

constexpr std::uint8_t patternKey(std::string_view pattern) {
    std::array<int, 6> e{};
    for (std::size_t i = 0; i < 6; ++i) e[i] = pattern[i] - '0';
    return static_cast<std::uint8_t>(keyOf(e, 9));
}

constexpr std::array<Row, 55> makeTable() {
    std::array<Row, 55> t{};
    for (std::size_t v = 0; v < 47; ++v) t[v] = {patternKey(kPatterns[v]), characterOfValue(v)};
    t[47] = {patternKey(kStartStop), kStartStopChar};
    t[48] = {patternKey(kExtendedStartStop), kExtendedStartStopChar};
    for (std::size_t v = 0; v < 6; ++v)
        t[49 + v] = {patternKey(kExtendedPatterns[v]), static_cast<std::uint8_t>(kC93Escape + v)};
    std::sort(t.begin(), t.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    return t;
}
constexpr auto kTable = makeTable();
static_assert(kTable.front().key <= 3);

constexpr bool keysUnique() {
    for (std::size_t i = 1; i < kTable.size(); ++i)
        if (kTable[i].key == kTable[i - 1].key) return false;
    return true;
}
static_assert(keysUnique());

int lookup(int key) {
    const auto it = std::lower_bound(kTable.begin(), kTable.end(), key,
                                     [](const Row& r, int k) { return r.key < k; });
    return it != kTable.end() && it->key == key ? it->character : -1;
}

int valueOf(std::uint8_t c) { return Code93Value(c); }

std::array<std::uint32_t, 6> sixWidths(const ZelDecoderState& st, bool reversed) {
    std::array<std::uint32_t, 6> e{};
    for (std::size_t i = 0; i < 6; ++i) e[i] = st.elements[reversed ? 5 - i : i];
    return e;
}

constexpr StartSearch kSearch{27, 6, 18, 2, true, 1};
constexpr int kStartTail = 3, kMirroredStopTail = 60;
// The extended start and its mirrored stop: these codes are no tails, the
// second key is that of the six widths reversed, as characters are keyed
// in direction 2.
constexpr int kExtendedStart = 104, kExtendedMirroredStop = 160;
static_assert(patternKey(kExtendedStartStop) == kExtendedStart);

bool gExtended = false;

// The start key (its last three distances) of the six elements at
// position, 0 when they are none; the quiet-zone test of the search first
// when quiet is set.
int startTailAt(ZelElementStream& s, ZelDecoderState& st, std::uint32_t position, bool quiet) {
    StreamSeek(s, position);
    if (s.cursor != position) return 0;
    if (quiet) {
        const std::uint32_t sum = StreamSum(s, kSearch.sumCount);
        s.mergeAfterSpace = s.mergeAfterBar = static_cast<std::uint16_t>(std::min<std::uint32_t>(sum / kSearch.mergeDivisor, 0xFFFF));
        if (QuietZoneBefore(s, position) < static_cast<std::uint64_t>(kSearch.quietFactor) * sum / kSearch.quietDivisor) return 0;
    }
    if (ReadCharacter(st, s, 6) != kDecoded) return 0;
    const int key = keyOf(sixWidths(st, false), st.characterWidth);
    // At the first element of the line the first bar may run wide.
    const int tail = key & 63, head = key >> 6;
    const bool lineStart = position == 0;
    if ((key & 0x3F) == (kExtendedStart & 0x3F) && (head == 1 || (lineStart && head >= 2))) return kExtendedStart;
    if (keyOf(sixWidths(st, true), st.characterWidth) == kExtendedMirroredStop) return kExtendedMirroredStop;
    if (head != 0 && !(lineStart && head <= 2)) return 0;
    return tail == kStartTail || tail == kMirroredStopTail ? tail : 0;
}

// The start's 4-module bar and the first character's 1 3 1 1 ("0", "P")
// hold a mirrored stop five elements on (its wide bar behind the start's
// bar as quiet zone), and the stop with a K character "1" a start three
// elements into the mirrored stop. Coming from the centre the search meets
// the phantom first: a pattern is refused where the other one, read from
// the element it overlaps, stands just before it. The same stop holds the
// extended form's mirrored stop there as well.
bool overlapsRealPattern(ZelElementStream& s, ZelDecoderState& st, std::uint32_t position, int tail) {
    const std::uint32_t back = tail == kMirroredStopTail ? 5 : 3;
    const int other = tail == kMirroredStopTail ? kStartTail : kMirroredStopTail;
    if (position < back) return false;
    const ZelDecoderState saved = st;
    const std::uint16_t mergeSpace = s.mergeAfterSpace, mergeBar = s.mergeAfterBar;
    const bool real = startTailAt(s, st, position - back, true) == other;
    st = saved;
    s.mergeAfterSpace = mergeSpace;
    s.mergeAfterBar = mergeBar;
    return real;
}

int startCheck(ZelElementStream& s, ZelDecoderState& st, void*) {
    const std::uint16_t position = s.cursor;
    const int tail = startTailAt(s, st, position, false);
    if (tail == 0) return 0;
    if (tail != kExtendedStart && overlapsRealPattern(s, st, position, tail)) return 0;
    gExtended = tail == kExtendedStart || tail == kExtendedMirroredStop;
    StreamSeek(s, position + 6u);
    if (tail == kStartTail || tail == kExtendedStart) {
        st.direction = 1;
    } else {
        st.direction = 2;
        StreamSkip(s, 1);
    }
    st.previousWidth = st.characterWidth;
    return 1;
}

bool checkCharacter(const ZelLabel& label, int count, int maxWeight, int modulus) {
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        const int weight = 1 + (count - 1 - i) % maxWeight;
        sum += valueOf(label.text[static_cast<std::size_t>(i)]) * weight;
    }
    return sum % modulus == valueOf(label.text[static_cast<std::size_t>(count)]);
}

ZelLabel gInterpreted;
ZelLabel gRaw;

}  // namespace

ZelStatus Code93Decode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label) {
    if (WorkingSettings()[kC93Enable] != '1') return kNoLabel;
    const ZelStatus found = StartStatus(FindStartPattern(stream, kSearch, startCheck, state));
    if (found != kDecoded) return found;
    const bool reversed = state.direction == 2;
    bool stopped = false;
    while (StreamRemaining(stream) > 5) {
        const auto merge = static_cast<std::uint16_t>(std::min<std::uint32_t>(StreamSum(stream, 6) / 18, 0xFFFF));
        stream.mergeAfterSpace = stream.mergeAfterBar = merge;
        const ZelStatus read = ReadCharacter(state, stream, 6);
        if (read != kDecoded) return read;
        if (CheckCharacterRatio(state, 336) != kDecoded) return kWidthRatio;
        state.previousWidth = state.characterWidth;
        const int c = lookup(keyOf(sixWidths(state, reversed), state.characterWidth));
        if (c < 0) return kNoCharacter;
        // The stop of the form ends the label; the other form's, and the
        // extended characters in a standard label, are no character.
        if (c == (gExtended ? kExtendedStartStopChar : kStartStopChar)) {
            stopped = true;
            break;
        }
        if (c == kStartStopChar || c == kExtendedStartStopChar || (!gExtended && c >= kC93Escape)) return kNoCharacter;
        if (label.length >= label.capacity) return kTooLong;
        LabelAppend(label, static_cast<std::uint8_t>(c));
    }
    if (!stopped) return kLineEnded;
    if (label.length == 0) return kNoLabel;
    if (reversed) LabelReverse(label);
    else StreamSkip(stream, 1);  // the termination bar
    if (stream.cursor == 0 || QuietZoneAfter(stream, stream.cursor - 1u) < state.characterWidth / 2) return kNoQuietZone;

    if (label.length <= 2) {
        ApplyIdentifier(label, IdRecordOffset(IdRecord::Code93), gExtended ? "]i0" : "]G0");
        return kDecoded;
    }
    const int n = label.length;
    const int modulus = gExtended ? 53 : 47;
    if (!checkCharacter(label, n - 1, 15, modulus) || !checkCharacter(label, n - 2, 20, modulus)) return kCheckFailed;
    LabelDelete(label, n - 1, 2);
    if (gExtended) {
        LabelReset(gRaw);
        LabelAppendLabel(gRaw, label);
        return InterpretCode93Extended(gRaw, label);
    }
    // Full ASCII through the shift characters.
    LabelReset(gInterpreted);
    for (int i = 0; i < label.length; ++i) {
        const std::uint8_t c = label.text[static_cast<std::size_t>(i)];
        if (valueOf(c) < 43) {
            LabelAppend(gInterpreted, c);
            continue;
        }
        const std::uint8_t next = i + 1 < label.length ? label.text[static_cast<std::size_t>(i + 1)] : 0;
        const char shift = c == kC93ShiftDollar ? '$' : c == kC93ShiftPercent ? '%' : c == kC93ShiftSlash ? '/' : '+';
        const int b = FullAsciiPair(shift, static_cast<char>(next));
        if (b < 0) return kNoLabel;
        LabelAppend(gInterpreted, static_cast<std::uint8_t>(b));
        ++i;
    }
    label.length = 0;
    LabelAppendLabel(label, gInterpreted);
    ApplyIdentifier(label, IdRecordOffset(IdRecord::Code93), "]G0");
    return kDecoded;
}

}  // namespace zel
