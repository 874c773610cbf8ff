// Code 39, decoder number 1: narrow/wide thresholds from the start
// character corrected for ink spread, optional modulo 43 check character,
// full ASCII, and the control labels it returns even when switched off.
#include "gap_rule.h"
#include "decoders.h"
#include "settings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace zel {

namespace {

using namespace field;

constexpr std::string_view kCharacters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
// The published element patterns, bar space bar ... bar, 1 = wide; in the
// order of kCharacters.
constexpr std::string_view kPatterns[] = {
    "000110100", "100100001", "001100001", "101100000", "000110001", "100110000", "001110000", "000100101",
    "100100100", "001100100", "100001001", "001001001", "101001000", "000011001", "100011000", "001011000",
    "000001101", "100001100", "001001100", "000011100", "100000011", "001000011", "101000010", "000010011",
    "100010010", "001010010", "000000111", "100000110", "001000110", "000010110", "110000001", "011000001",
    "111000000", "010010001", "110010000", "011010000", "010000101", "110000100", "011000100", "010101000",
    "010100010", "010001010", "000101010", "010010100",
};
static_assert(std::size(kPatterns) == kCharacters.size());

constexpr std::uint32_t kStartForward = 104;
constexpr std::uint32_t kStartMirrored = 193;
constexpr std::size_t kTableSize = 400;  // patterns below 7 or above 392 are no character

// The WidthsToPattern value of an element pattern: 5 bar bits, then 4
// space bits, first element most significant.
constexpr std::uint32_t patternValue(std::string_view elements, bool mirrored) {
    std::uint32_t bars = 0, spaces = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        const std::uint32_t bit = (mirrored ? elements[8 - i] : elements[i]) == '1';
        if (i % 2 == 0) bars = bars << 1 | bit; else spaces = spaces << 1 | bit;
    }
    return bars << 4 | spaces;
}

constexpr std::array<char, kTableSize> makeTable(bool mirrored) {
    std::array<char, kTableSize> t{};
    t.fill('?');
    for (std::size_t c = 0; c < std::size(kPatterns); ++c) t[patternValue(kPatterns[c], mirrored)] = kCharacters[c];
    return t;
}
constexpr auto kForward = makeTable(false);
constexpr auto kMirrored = makeTable(true);
static_assert(patternValue("010010100", false) == kStartForward && patternValue("010010100", true) == kStartMirrored);

// "%A" to "%Z".
constexpr std::string_view kFullAsciiPercent("\x1B\x1C\x1D\x1E\x1F;<=>?[\\]^_{|}~\x7F\0@`\x7F\x7F\x7F", 26);

constexpr std::string_view kControlPairs[] = {"+/", "-/", "-+", "$+", "--", ".+", "**", "%."};

int checkValue(char c) {
    const auto at = kCharacters.find(c);
    return at == std::string_view::npos || at >= 43 ? -1 : static_cast<int>(at);
}

// The start check of FindStartPattern.
int startCheck(ZelElementStream& s, ZelDecoderState& st, void*) {
    if (ReadCharacter(st, s, 9) != kDecoded) return 0;
    const auto& e = st.elements;
    // The two widest bars and the widest space.
    std::array<std::uint32_t, 5> bars = {0, 2, 4, 6, 8};
    std::sort(bars.begin(), bars.end(), [&](std::uint32_t a, std::uint32_t b) { return e[a] > e[b]; });
    std::uint32_t widestSpace = 1;
    for (std::uint32_t i = 3; i < 9; i += 2)
        if (e[i] > e[widestSpace]) widestSpace = i;
    auto marked = [&](std::uint32_t a, std::uint32_t b) {
        return (bars[0] == a && bars[1] == b) || (bars[0] == b && bars[1] == a);
    };
    int direction = 0;
    if (widestSpace == 1 && marked(4, 6)) direction = 1;
    else if (widestSpace == 7 && marked(2, 4)) direction = 2;
    if (direction == 0) return 0;

    // Forward positions: a mirrored start is read from its far end.
    std::array<std::int64_t, 9> f{};
    for (std::size_t i = 0; i < 9; ++i) f[i] = e[direction == 1 ? i : 8 - i];
    const std::int64_t W = st.characterWidth;
    const std::int64_t v = (f[4] + f[6] - 2 * f[1]) / 12 + (f[0] + f[2] + f[8] - f[3] - f[5] - f[7]) / 9;
    if (!(std::llabs(v) < std::llabs((f[2] + f[8]) / 4))) return 0;
    const std::int64_t A = (f[0] + f[2] + f[8] - 3 * v) / 3;
    const std::int64_t B = (f[3] + f[5] + f[7] + 3 * v) / 3;
    if (A <= 0 || B <= 0) return 0;
    const std::int64_t D = 100 * ((f[4] + f[6] - 2 * v) / 2) / A;
    const std::int64_t C = 100 * (v + f[1]) / B;
    const std::int64_t m = (W - f[1] - f[4] - f[6]) / 6;
    const std::int64_t divisor = W == v ? 1 : W - v;
    const std::int64_t o = 100 * (f[0] + f[2] + f[4] + f[6] + f[8] - 5 * v) / divisor;
    const std::int64_t r = m * ((((100 - o) * C + o * D) / 100 + 100) / 2) / 100;
    if (r + v <= 0 || r - v <= 0) return 0;
    st.barThreshold = static_cast<std::uint32_t>(r + v);
    st.spaceThreshold = static_cast<std::uint32_t>(r - v);
    std::uint32_t pattern = 0;
    if (WidthsToPattern(st, 9, pattern) != kDecoded) return 0;
    if (pattern != (direction == 1 ? kStartForward : kStartMirrored)) return 0;
    st.direction = direction;
    st.previousWidth = st.characterWidth;
    return 1;
}

// With w0, w1, w2 the widths of the character two before, the previous and
// the current one: when w1 < w0 and w1 < w2, or when w0 < w2 < w1, the
// current one must pass CheckCharacterRatio (k = 416) against w1.
class CharacterWidths {
public:
    explicit CharacterWidths(std::uint32_t startWidth) : w0_(startWidth), w1_(startWidth) {}
    bool accept(ZelDecoderState& state) {
        const std::uint32_t w2 = state.characterWidth;
        if ((w1_ < w0_ && w1_ < w2) || (w0_ < w2 && w2 < w1_)) {
            state.previousWidth = w1_;
            if (CheckCharacterRatio(state, 416) != kDecoded) return false;
        }
        w0_ = w1_;
        w1_ = w2;
        return true;
    }

private:
    std::uint32_t w0_, w1_;
};

// Reads the characters after the start into label (in line order). 502 at
// the stop with its quiet zone.
ZelStatus readCharacters(ZelDecoderState& st, ZelElementStream& s, ZelLabel& label) {
    // Each character's thresholds are the start's, scaled by the width
    // ratio of the two characters.
    const std::uint64_t startWidth = std::max<std::uint32_t>(st.characterWidth, 1);
    const std::uint64_t startBar = st.barThreshold, startSpace = st.spaceThreshold;
    const auto& table = st.direction == 1 ? kForward : kMirrored;
    const std::uint32_t stop = st.direction == 1 ? kStartForward : kStartMirrored;
    GapRule gaps;
    CharacterWidths widths(st.characterWidth);
    std::uint32_t barMin = st.barMin, spaceMin = st.spaceMin;
    while (StreamRemaining(s) > 8) {
        if (!gaps.accept(StreamReadSpace(s))) return kWidthRatio;
        s.mergeAfterSpace = static_cast<std::uint16_t>(std::min<std::uint32_t>(barMin / 3, 0xFFFF));
        s.mergeAfterBar = static_cast<std::uint16_t>(std::min<std::uint32_t>(spaceMin / 3, 0xFFFF));
        const ZelStatus read = ReadCharacter(st, s, 9);
        if (read != kDecoded) return read;
        const std::uint32_t w2 = st.characterWidth;
        if (!widths.accept(st)) return kWidthRatio;
        st.barThreshold = static_cast<std::uint32_t>(startBar * w2 / startWidth);
        st.spaceThreshold = static_cast<std::uint32_t>(startSpace * w2 / startWidth);
        std::uint32_t pattern = 0;
        if (WidthsToPattern(st, 9, pattern) != kDecoded) return kNoCharacter;
        if (pattern == stop) {
            if (s.cursor == 0) return kLineEnded;
            if (QuietZoneAfter(s, s.cursor - 1u) < w2 / 2) return kNoQuietZone;
            return kDecoded;
        }
        const char c = pattern < kTableSize ? table[pattern] : '?';
        if (c == '?' || c == '*') return kNoCharacter;
        LabelAppend(label, static_cast<std::uint8_t>(c));
        barMin = st.barMin;
        spaceMin = st.spaceMin;
    }
    return kLineEnded;
}

bool isControlLabel(const ZelLabel& label) {
    // A start and a stop with nothing between them also count.
    if (label.length == 0) return true;
    const std::string_view text = label.view();
    return std::any_of(std::begin(kControlPairs), std::end(kControlPairs),
                       [&](std::string_view pair) { return text.substr(0, 2) == pair; });
}

// Full ASCII pairs into out; false when a pair or character has no meaning.
bool convertFullAscii(const ZelLabel& label, bool checkKept, bool lenient, ZelLabel& out) {
    LabelReset(out);
    const int n = label.length - (checkKept ? 1 : 0);
    for (int i = 0; i < n; ++i) {
        const char c = static_cast<char>(label.text[static_cast<std::size_t>(i)]);
        if (c == '$' || c == '%' || c == '+' || c == '/') {
            const bool last = i + 1 >= n;
            if (last) {
                if (!lenient) return false;
                LabelAppend(out, static_cast<std::uint8_t>(c));
                continue;
            }
            const int b = FullAsciiPair(c, static_cast<char>(label.text[static_cast<std::size_t>(i + 1)]));
            if (b < 0) return false;
            LabelAppend(out, static_cast<std::uint8_t>(b));
            ++i;
        } else if (c == ' ' || c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
            LabelAppend(out, static_cast<std::uint8_t>(c));
        } else {
            return false;
        }
    }
    if (checkKept) LabelAppend(out, label.text[static_cast<std::size_t>(label.length - 1)]);
    return true;
}

ZelLabel gConverted;

}  // namespace

int FullAsciiPair(char shift, char letter) {
    if (letter < 'A' || letter > 'Z') return -1;
    const int k = letter - 'A';
    switch (shift) {
    case '$': return 1 + k;
    case '%': return static_cast<std::uint8_t>(kFullAsciiPercent[static_cast<std::size_t>(k)]);
    case '+': return 'a' + k;
    case '/': return '!' + k;
    default: return -1;
    }
}

ZelStatus Code39Decode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label) {
    const ZelSettings& cfg = WorkingSettings();
    const StartSearch search{19, 9, 93, 2, true, 1};
    switch (FindStartPattern(stream, search, startCheck, state)) {
    case StartResult::Found: break;
    case StartResult::NoQuietZone: return kNoStart;
    case StartResult::PatternFailed: return kStartFailed;
    }
    const ZelStatus read = readCharacters(state, stream, label);
    if (read != kDecoded) return read;

    bool control = cfg[kC39Enable] == 0;
    if (state.direction == 2) LabelReverse(label);
    const std::uint8_t checkMode = cfg[kC39Check];
    const bool checkSent = cfg[kC39CheckSend] == '1';
    bool checkKept = false;
    if (checkMode != '1') {
        bool ok = label.length >= 1;
        if (ok) {
            const int last = label.length - 1;
            int sum = 0;
            for (int i = 0; i < last && ok; ++i) {
                const int value = checkValue(static_cast<char>(label.text[static_cast<std::size_t>(i)]));
                // Weights 1, 2, 3 ... from the character before the check character.
                const int weight = checkMode == '4' ? 1 + (last - 1 - i) % 43 : 1;
                ok = value >= 0;
                sum += value * weight;
            }
            ok = ok && sum % 43 == checkValue(static_cast<char>(label.text[static_cast<std::size_t>(last)]));
        }
        if (ok && checkSent) checkKept = true;
        else if (ok) LabelDelete(label, label.length, 1);
        else control = true;
    }
    ZelStatus status = kDecoded;
    const std::uint8_t fullAscii = cfg[kC39FullAscii];
    if (control) {
        // Control labels are told by their first two characters as printed,
        // and go out as printed: full ASCII would turn ".+Z" into ".z".
        if (!isControlLabel(label)) return kNoLabel;
    } else if (fullAscii == '1' || fullAscii == '2') {
        if (convertFullAscii(label, checkKept, fullAscii == '2', gConverted)) {
            label.length = 0;
            LabelAppendLabel(label, gConverted);
        } else {
            status = kLabelUnconverted;
        }
    }
    char aim[4] = "]A0";
    int modifier = checkMode == '1' ? 0 : checkSent ? 1 : 3;
    if (fullAscii != '0') modifier += 4;
    aim[2] = static_cast<char>('0' + modifier);
    ApplyIdentifier(label, IdRecordOffset(IdRecord::Code39), aim);
    return status;
}

}  // namespace zel
