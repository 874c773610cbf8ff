// Code 128, decoder number 7: characters measured by their edge-to-edge
// distances, the modulo 103 check, code sets A, B and C with shifts and
// FNC1 to FNC4, GS1-128, and ISBT 128 labels paired on one line.
#include "decoders.h"
#include "settings.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zel {

namespace {

using namespace field;

// The published element widths of values 0 to 106 (bar first; the stop has
// seven elements).
constexpr std::string_view kPatterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};
constexpr std::string_view kMirroredStop = "2111332";

// translate() subtracts kStartA from the start value to index its sets, so the three starts must
// stay consecutive in the order A, B, C.
constexpr std::uint8_t kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106;
// FNC1 is 102 in all three sets, so translate() handles it before it looks at the set. 96 is FNC3
// in sets A and B but an ordinary digit pair in set C.
constexpr std::uint8_t kFnc1 = 102, kFnc3 = 96;

struct SymbolRow {
    std::uint16_t key;
    std::uint8_t value;
    std::uint8_t quarter;  // 4 x the bar modules
    std::uint8_t lower;    // lowest accepted bar quarter-modules in noise mode "0"
};

// Each 4-bit digit of the key is the sum of two neighbouring widths less 2. Value 0, "212222", has
// the sums 3, 3, 4, 4 and so the key 0x1122; its 6 bar modules give quarter 24 and lower 17.
constexpr SymbolRow makeRow(std::string_view p, std::uint8_t value) {
    std::uint16_t key = 0;
    for (std::size_t i = 0; i < 4; ++i) key = static_cast<std::uint16_t>(key << 4 | ((p[i] - '0') + (p[i + 1] - '0') - 2));
    const auto quarter = static_cast<std::uint8_t>(4 * ((p[0] - '0') + (p[2] - '0') + (p[4] - '0')));
    return {key, value, quarter, static_cast<std::uint8_t>(quarter == 16 ? 11 : quarter - 7)};
}

constexpr std::array<SymbolRow, 108> makeTable() {
    std::array<SymbolRow, 108> t{};
    for (std::size_t v = 0; v < 107; ++v) t[v] = makeRow(kPatterns[v], static_cast<std::uint8_t>(v));
    // A mirrored scan meets the stop first and back to front, so that reading gets a row of its
    // own. Only its first six elements enter the row, as ReadCharacter takes six.
    t[107] = makeRow(kMirroredStop, kStop);
    std::sort(t.begin(), t.end(), [](const SymbolRow& a, const SymbolRow& b) { return a.key < b.key; });
    return t;
}
constexpr auto kSymbols = makeTable();

// The table is sorted, so comparing neighbours is enough. With two equal keys lookup() would find
// just the first and the other symbol could not be read.
constexpr bool keysUnique() {
    for (std::size_t i = 1; i < kSymbols.size(); ++i)
        if (kSymbols[i].key == kSymbols[i - 1].key) return false;
    return true;
}
static_assert(keysUnique());
// The lower three digits of these keys are the cases startCheck() switches on, and the leading 1
// is the head it expects. A change to the key layout must change both.
static_assert(makeRow(kPatterns[kStartA], kStartA).key == 0x1033 && makeRow(kPatterns[kStartB], kStartB).key == 0x1011 &&
              makeRow(kPatterns[kStartC], kStartC).key == 0x1013 && makeRow(kMirroredStop, kStop).key == 0x1002);

const SymbolRow* lookup(std::uint16_t key) {
    const auto it = std::lower_bound(kSymbols.begin(), kSymbols.end(), key,
                                     [](const SymbolRow& r, std::uint16_t k) { return r.key < k; });
    return it != kSymbols.end() && it->key == key ? &*it : nullptr;
}

// The class of one edge-to-edge distance (module count - 2), -1 outside.
int distanceClass(std::uint64_t t, std::uint64_t width) {
    // 44 is four times the 11 modules of a character, so q is the distance in quarter modules,
    // rounded down. Each class spans four quarters around its nominal value: with width 110 a
    // distance of 30 gives q = 12 and class 1, three modules. Accepted are 1.5 up to, but not
    // including, 7.5 modules.
    if (width == 0) return -1;
    const std::uint64_t q = t * 44 / width;
    if (q < 6 || q >= 30) return -1;
    return static_cast<int>((q - 6) / 4);
}

// The key of the six widths in e (in reading order), -1 when a distance is
// out of range.
int characterKey(const std::array<std::uint32_t, 6>& e, std::uint64_t width) {
    // A distance runs between two edges of the same kind, across one bar and one space, so ink
    // spread largely cancels out. The sixth width counts only through the character width.
    int key = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int c = distanceClass(static_cast<std::uint64_t>(e[i]) + e[i + 1], width);
        if (c < 0) return -1;
        key = key << 4 | c;
    }
    return key;
}

// Mirrored characters are turned back into printed order here, bar first, so one table serves both
// directions.
std::array<std::uint32_t, 6> sixWidths(const ZelDecoderState& st, bool reversed) {
    std::array<std::uint32_t, 6> e{};
    for (std::size_t i = 0; i < 6; ++i) e[i] = st.elements[reversed ? 5 - i : i];
    return e;
}

// Concatenation of ISBT labels, across lines.
struct Concatenation {
    int stage = 0;
    int direction = 0;
    // Counts lines that gave a first label but no accepted pair. It survives from call to call
    // until a label is output or it is cleared.
    std::uint16_t lineCounter = 0;
};
Concatenation gConcat;

// These buffers are shared by the functions below, and a new readLabel() overwrites gValues and
// gText. A text needed after that has to be copied first.
ZelLabel gValues;  // symbol values of the label being read
ZelLabel gText;    // its text
ZelLabel gFirst;   // the first label of the line (ISBT), or the output

struct StartContext {
    int requiredDirection;  // 0 any
    std::uint8_t startValue;
};

// Reads six elements in stream order and compares the distance classes with the three starts and
// the mirrored stop. On success it leaves the cursor where readValues() must begin and the
// direction in st.
int startCheck(ZelElementStream& s, ZelDecoderState& st, void* context) {
    auto& ctx = *static_cast<StartContext*>(context);
    const std::uint16_t position = s.cursor;
    if (ReadCharacter(st, s, 6) != kDecoded) return 0;
    const int key = characterKey(sixWidths(st, false), st.characterWidth);
    if (key < 0) return 0;
    const int tail = key & 0x0FFF, head = key >> 12;
    // At the first element of the line the first bar may run wide.
    if (head != 1 && !(position == 0 && head >= 2 && head <= 4)) return 0;
    int direction = 1;
    std::uint8_t value = 0;
    switch (tail) {
    case 0x033: value = kStartA; break;
    case 0x011: value = kStartB; break;
    case 0x013: value = kStartC; break;
    case 0x002: value = kStop; direction = 2; break;
    default: return 0;
    }
    if (ctx.requiredDirection != 0 && ctx.requiredDirection != direction) return 0;
    // The mirrored stop has a seventh element. Without this skip the next six widths would begin
    // on its last bar and every following character would be off by one element.
    if (direction == 2) StreamSkip(s, 1);
    st.direction = direction;
    st.previousWidth = st.characterWidth;
    ctx.startValue = value;
    return 1;
}

// Second test of a symbol: the total of its three bars must suit the row the key selected. Both
// sides are scaled by the width, which avoids a rounding division.
bool barsFit(const SymbolRow& row, const std::array<std::uint32_t, 6>& e, std::uint64_t width, std::uint8_t noise) {
    const std::uint64_t barQ = (static_cast<std::uint64_t>(e[0]) + e[2] + e[4]) * 44;
    // The window is 14 quarter modules wide. For 6 bar modules it runs from 17 up to, but not
    // including, 31 quarters, that is 4.25 to 7.75 modules.
    if (noise == '0') return row.lower * width <= barQ && barQ < (row.lower + 14u) * width;
    const std::uint64_t tolerance = noise == '2' ? 5 : 6;
    return (row.quarter - tolerance) * width < barQ && barQ < (row.quarter + tolerance) * width;
}

// Reads the symbol values from the start to the stop into gValues, start
// first. Returns the statuses of the Part's reading steps.
ZelStatus readValues(ZelDecoderState& st, ZelElementStream& s, std::uint8_t startValue) {
    LabelReset(gValues);
    LabelAppend(gValues, startValue);
    const bool reversed = st.direction == 2;
    const std::uint8_t noise = WorkingSettings()[kNoiseMode];
    for (;;) {
        // A character has 11 modules, so a 33rd of six widths is a third of a module: 66 units
        // give a merge limit of 2. It is renewed before each character to follow changes of scale
        // along the line, and capped to fit its 16-bit field.
        const auto merge = static_cast<std::uint16_t>(std::min<std::uint32_t>(StreamSum(s, 6) / 33, 0xFFFF));
        s.mergeAfterSpace = s.mergeAfterBar = merge;
        const ZelStatus read = ReadCharacter(st, s, 6);
        if (read != kDecoded) return read;
        const auto e = sixWidths(st, reversed);
        const int key = characterKey(e, st.characterWidth);
        // A key of -1 must be caught before the cast, which would turn it into 0xFFFF.
        const SymbolRow* row = key < 0 ? nullptr : lookup(static_cast<std::uint16_t>(key));
        if (row == nullptr) return kNoCharacter;
        if (!barsFit(*row, e, st.characterWidth, noise)) return kPatternMismatch;
        if (gValues.length >= gValues.capacity) return kNoLabel;
        LabelAppend(gValues, row->value);
        st.previousWidth = st.characterWidth;
        // Forward the stop ends the label; mirrored the reading runs from the stop to the start,
        // so one of the three start values ends it.
        if (!reversed && row->value == kStop) break;
        if (reversed && row->value >= kStartA && row->value <= kStartC) break;
    }
    // The check weights and translate() count from the start character, so a mirrored reading is
    // put in printed order first.
    if (reversed) LabelReverse(gValues);
    const int n = gValues.length;
    // Start, check character and stop alone make three values, so a label needs at least one more
    // to carry data.
    if (n <= 3) return kNoLabel;
    // The start counts once, and so does the first data value. Start B with the values 33 and 34
    // gives 104 + 33 + 2 x 34 = 205, and 205 modulo 103 is 102, the check value expected at n - 2.
    std::uint32_t sum = gValues.text[0];
    for (int i = 1; i <= n - 3; ++i) sum += static_cast<std::uint32_t>(i) * gValues.text[static_cast<std::size_t>(i)];
    if (sum % 103 != gValues.text[static_cast<std::size_t>(n - 2)]) return kCheckFailed;
    return kDecoded;
}

// modifier becomes the last character of the "]C" identifier: 1 for FNC1 in first place, 2 in
// second, else 0. isbtRefused marks function characters that an ISBT label may not contain.
struct Translation {
    int modifier = 0;
    bool isbtRefused = false;
};

// Symbol values to text (gText).
Translation translate(bool gs1, bool isbt, bool gs1Option) {
    LabelReset(gText);
    Translation t;
    const int n = gValues.length;
    enum Set { A, B, C };
    // readValues() guarantees a start value of 103 to 105 here, in both directions, so the cast
    // gives A, B or C.
    Set set = static_cast<Set>(gValues.text[0] - kStartA);
    Set shiftSet = set;
    int shiftLeft = 0;
    int fnc4Run = 0;
    bool fnc4Single = false, fnc4Latched = false;
    for (int i = 1; i <= n - 3; ++i) {
        const std::uint8_t v = gValues.text[static_cast<std::size_t>(i)];
        // A shift covers the next shiftLeft symbols and then falls back to set. The count drops
        // before the symbol is handled, so a shift symbol below can set a new count without losing
        // one.
        const Set cur = shiftLeft > 0 ? shiftSet : set;
        if (shiftLeft > 0) --shiftLeft;
        // FNC4 is the code that would otherwise switch to the set already in use: 100 in B, 101 in
        // A. Any other symbol breaks the run.
        const bool isFnc4 = (cur == B && v == 100) || (cur == A && v == 101);
        fnc4Run = isFnc4 ? fnc4Run + 1 : 0;
        if (v == kFnc1) {
            if (i == 1) {
                t.modifier = 1;
                if (gs1 || isbt) LabelAppendText(gText, "]C1");
            } else if (i == 2) {
                t.modifier = 2;
            } else {
                // From the third place on FNC1 is a separator, sent as GS (0x1D) or, with the GS1
                // option, as "]C1".
                if (isbt) t.isbtRefused = true;
                if (gs1 && gs1Option) LabelAppendText(gText, "]C1");
                else LabelAppend(gText, 0x1D);
            }
            continue;
        }
        if (cur == C) {
            if (v < 100) {
                LabelAppend(gText, static_cast<std::uint8_t>('0' + v / 10));
                LabelAppend(gText, static_cast<std::uint8_t>('0' + v % 10));
            } else if (v == 100) {
                set = B;
            } else if (v == 101) {
                set = A;
            } else if (v >= 104) {
                shiftSet = B;
                // 104 shifts one symbol into set B, 105 two and 106 three.
                shiftLeft = v - 103;
            }
            continue;
        }
        if (v < 96) {
            // In set A the values 0 to 63 are the characters from space to underscore and 64 to 95
            // the control codes 0 to 31; set B runs straight from 32 to 127.
            std::uint8_t c = cur == A ? static_cast<std::uint8_t>(v < 64 ? v + 32 : v - 64) : static_cast<std::uint8_t>(v + 32);
            // A single FNC4 inverts the latch for one character, so exactly one of the two must be
            // set to add 128. Value 33 in set B is 65, or 193 after one FNC4.
            if (fnc4Single != fnc4Latched) c = static_cast<std::uint8_t>(c + 128);
            fnc4Single = false;
            LabelAppend(gText, c);
            continue;
        }
        if (isFnc4) {
            // One FNC4 shifts the next character, two toggle the latch, a
            // third ends it.
            if (fnc4Run == 1) {
                fnc4Single = true;
            } else if (fnc4Run == 2) {
                fnc4Single = false;
                fnc4Latched = !fnc4Latched;
            } else if (fnc4Run == 3) {
                fnc4Latched = false;
            }
            continue;
        }
        switch (v) {
        case kFnc3:
            if (isbt) t.isbtRefused = true;
            break;
        case 97: break;  // FNC2: not transmitted
        case 98:
            shiftSet = cur == A ? B : A;
            shiftLeft = 1;
            break;
        // The current set's own switch code was taken as FNC4 above, so 100 arrives here only from
        // A and 101 only from B.
        case 99: set = C; break;
        case 100: set = B; break;
        case 101: set = A; break;
        case 104:
            shiftSet = cur == A ? B : A;
            shiftLeft = 2;
            break;
        case 105:
        case 106:
            shiftSet = C;
            shiftLeft = v == 105 ? 2 : 3;
            break;
        default: break;
        }
    }
    return t;
}

// start and end are stream indexes of the label's edges, from which decodeIsbt() measures the gap
// between two labels.
struct LabelRead {
    ZelStatus status = kNoLabel;
    int direction = 1;
    std::uint32_t characterWidth = 0;
    std::uint32_t start = 0;  // first element of the start pattern
    std::uint32_t end = 0;    // element after the label
    Translation translation;
};

LabelRead readLabel(ZelDecoderState& st, ZelElementStream& s, bool fromCentre, int requiredDirection) {
    const ZelSettings& cfg = WorkingSettings();
    const std::uint8_t mode = cfg[kC128Mode];
    LabelRead r;
    StartContext ctx{requiredDirection, 0};
    const StartSearch search{19, 6, 33, 2, fromCentre, 1};
    switch (FindStartPattern(s, search, startCheck, st, &ctx)) {
    case StartResult::Found: break;
    case StartResult::NoQuietZone: r.status = kNoStart; return r;
    case StartResult::PatternFailed: r.status = kStartFailed; return r;
    }
    // The cursor stands behind the start pattern, which took six elements, or seven for the
    // mirrored stop.
    r.start = s.cursor - (st.direction == 2 ? 7u : 6u);
    r.status = readValues(st, s, ctx.startValue);
    if (r.status != kDecoded) return r;
    r.direction = st.direction;
    r.characterWidth = st.characterWidth;
    // The stop's seventh element (forward) belongs to the label.
    r.end = std::min<std::uint32_t>(s.cursor + (st.direction == 1 ? 1u : 0u), s.end);
    // Moves behind the whole label so that a second readLabel() on the same line starts its search
    // there.
    StreamSeek(s, r.end);
    r.translation = translate(mode == '2', mode == '8', cfg[kGs1IsbtOption] == '1');
    if (mode == '8' && r.translation.isbtRefused) r.status = kNoLabel;
    return r;
}

// Tests the first two characters of a text. A label with FNC1 in first place begins with "]C1" in
// ISBT mode and so fails here.
bool isbtIdentifier(const ZelLabel& text) {
    if (text.length < 2) return false;
    const std::uint8_t a = text.text[0], b = text.text[1];
    if (a != '=' && a != '&') return false;
    return b == '!' || b == '"' || (b >= '$' && b <= '*') || (b >= ',' && b <= '?') || (b >= 'A' && b <= 'Z') ||
           b == '_' || (b >= 'a' && b <= 'z');
}

// Output label and prefix of a finished read.
ZelStatus finish(ZelLabel& out, const ZelLabel& text, int modifier, std::string_view isbtPrefix) {
    LabelReset(out);
    if (!isbtPrefix.empty()) LabelAppendText(out, isbtPrefix);
    LabelAppendLabel(out, text);
    const ZelSettings& cfg = WorkingSettings();
    // 19 characters are "]C1", the application identifier 01 and a 14-digit GTIN. Positions count
    // from 1, so this removes the "01" and leaves 17.
    if (cfg[kGtinStrip] != 0 && out.length == 19 && out.view().substr(0, 5) == "]C101") LabelDelete(out, 4, 2);
    char aim[4] = "]C0";
    aim[2] = static_cast<char>('0' + modifier);
    ApplyIdentifier(out, IdRecordOffset(IdRecord::Code128), aim);
    return kDecoded;
}

ZelStatus decodeIsbt(ZelDecoderState& st, ZelElementStream& s, ZelLabel& out) {
    const ZelSettings& cfg = WorkingSettings();
    const bool option = cfg[kGs1IsbtOption] == '1';
    gConcat.stage = 0;
    const LabelRead first = readLabel(st, s, false, 0);
    if (first.status != kDecoded) return first.status;
    if (!isbtIdentifier(gText)) return kNoLabel;
    // The search for the second label overwrites gText, even when it fails, so the first text is
    // kept apart.
    LabelReset(gFirst);
    LabelAppendLabel(gFirst, gText);
    gConcat.stage = 1;
    gConcat.direction = first.direction;

    if (cfg[kIsbtConcat] == '1') {
        const LabelRead second = readLabel(st, s, false, first.direction);
        bool paired = second.status == kDecoded && isbtIdentifier(gText);
        if (paired && cfg[kGapRule] == 'd') {
            std::uint64_t gap = 0;
            for (std::uint32_t i = first.end; i < second.start && i < s.end; ++i) gap += s.widths[i];
            const std::int64_t w = first.characterWidth;
            const std::int64_t f1 = SettingWord(cfg, kGapFactor), f2 = SettingWord(cfg, kGapFactor2);
            const auto g3 = static_cast<std::int64_t>(3 * gap);
            // Accepts a gap from (5 - f2) / 3 to (f1 + f2) / 3 character widths, multiplied out to
            // avoid division. With f1 = 10, f2 = 2 and w = 110 that is 110 to 440 units.
            if (g3 < 5 * w - f2 * w || g3 > f1 * w + f2 * w) {
                paired = false;
                gConcat.stage = 2;
            }
        }
        if (paired) {
            // In a mirrored scan the label read first is the right one.
            const ZelLabel& left = first.direction == 2 ? gText : gFirst;
            const ZelLabel& right = first.direction == 2 ? gFirst : gText;
            const std::string_view pair(reinterpret_cast<const char*>(cfg.data() + kIsbtPair), 4);
            // The setting holds two leading characters for the left label and two for the right;
            // "TEST" lets any two ISBT labels pair.
            if (pair == "TEST" || (left.view().substr(0, 2) == pair.substr(0, 2) &&
                                   right.view().substr(0, 2) == pair.substr(2, 2))) {
                static ZelLabel joined;
                LabelReset(joined);
                LabelAppendLabel(joined, left);
                LabelAppendLabel(joined, right);
                gConcat.lineCounter = 0;
                return finish(out, joined, 4, option ? "]C4" : "");
            }
        }
        // Without a pair the first label is held back, to give later lines a chance to see both.
        // With a limit of 10, nine such lines return kNoLabel and the tenth sends the label alone;
        // a limit of 0 or 1 sends it at once.
        const std::uint16_t limit = cfg[kGapRule] == 't' ? SettingWord(cfg, kGapFactor) / 40 : 10;
        if (++gConcat.lineCounter < limit) return kNoLabel;
        gConcat.lineCounter = 0;
    }
    return finish(out, gFirst, first.translation.modifier, option ? "]C0" : "");
}

}  // namespace

std::string_view Code128Pattern(std::uint8_t value) { return value < 107 ? kPatterns[value] : std::string_view{}; }

void Code128Reset() {
    gConcat = Concatenation{};
    LabelReset(gValues);
    LabelReset(gText);
    LabelReset(gFirst);
}

void Code128ClearLineCounter() { gConcat.lineCounter = 0; }
std::uint16_t Code128LineCounter() { return gConcat.lineCounter; }

ZelStatus Code128Decode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label) {
    const ZelSettings& cfg = WorkingSettings();
    if (cfg[kC128Enable] == 0) return kNoLabel;
    if (cfg[kC128Mode] == '8') return decodeIsbt(state, stream, label);
    const LabelRead r = readLabel(state, stream, true, 0);
    if (r.status != kDecoded) return r.status;
    // A label can pass the check and still hold nothing but set changes or other function
    // characters, which leave no text.
    if (gText.length == 0) return kNoLabel;
    return finish(label, gText, r.translation.modifier, "");
}

}  // namespace zel
