// Code 11, decoder number 10: narrow/wide thresholds from the start
// character corrected for ink spread and scaled to each character, and one
// or two modulo 11 check characters, which stay in the text.
#include "gap_rule.h"
#include "decoders.h"
#include "settings.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zel {

namespace {

using namespace field;

// 5-bit patterns (3 bar bits, then 2 space bits, first element most
// significant, 1 = wide) of the values 0 to 10 ("0" to "9", "-") and of
// the start/stop, read forward and read mirrored.
constexpr std::uint8_t kForward[12] = {0x04, 0x14, 0x06, 0x12, 0x0C, 0x18, 0x0A, 0x05, 0x11, 0x10, 0x08, 0x09};
constexpr std::uint8_t kMirrored[12] = {0x10, 0x14, 0x11, 0x05, 0x18, 0x0C, 0x09, 0x12, 0x06, 0x04, 0x08, 0x0A};
constexpr int kStartStopValue = 11;
constexpr std::string_view kCharacters = "0123456789-";
constexpr int kMaxCharacters = 51;

constexpr StartSearch kSearch{23, 5, 105, 8, false, 10};

int valueOf(std::uint32_t pattern, int direction) {
    const auto& table = direction == 1 ? kForward : kMirrored;
    for (int v = 0; v < 12; ++v)
        if (table[v] == pattern) return v;
    return -1;
}

// The start's thresholds as exact fractions (numerator / 154000) and its
// width. An element is wide when it reaches its threshold, so a fraction
// becomes the integer threshold rounded up: truncating lowered it by up to
// a time unit, a third of a module at 3 units per module, and made narrow
// elements wide.
constexpr std::int64_t kThresholdDenominator = 154000;
struct StartContext {
    std::int64_t bar = 0, space = 0, width = 1;

    // The thresholds of a character of width w.
    void apply(ZelDecoderState& st, std::uint64_t w) const {
        const auto d = static_cast<std::uint64_t>(kThresholdDenominator * width);
        st.barThreshold = static_cast<std::uint32_t>((static_cast<std::uint64_t>(bar) * w + d - 1) / d);
        st.spaceThreshold = static_cast<std::uint32_t>((static_cast<std::uint64_t>(space) * w + d - 1) / d);
    }
};

int startCheck(ZelElementStream& s, ZelDecoderState& st, void* context) {
    auto& ctx = *static_cast<StartContext*>(context);
    if (!LeadingQuietZoneSeen(s, kSearch, s.cursor)) return 0;
    if (ReadCharacter(st, s, 5) != kDecoded) return 0;
    const auto& e = st.elements;
    // The wide bar is the middle one; the wide space follows it forward
    // and comes before it mirrored.
    if (!(e[2] > e[0] && e[2] > e[4])) return 0;
    int direction = 0;
    if (e[3] > e[1]) direction = 1;
    else if (e[1] > e[3]) direction = 2;
    else return 0;
    const std::int64_t e0 = e[0], e2 = e[2], e4 = e[4];
    const std::int64_t narrowSpace = direction == 1 ? e[1] : e[3], wideSpace = direction == 1 ? e[3] : e[1];
    // Ink spread: bars grow and spaces shrink by it. 0.4 / 2 is 1/5.
    const std::int64_t spread = 3 * (e0 + e4 - 2 * narrowSpace) / 20 + (e2 - wideSpace) / 5;
    const std::int64_t W = st.characterWidth;
    const StartContext start{224450 * spread + 33500 * W, 33500 * W - 291450 * spread, W};
    if (start.bar <= 0 || start.space <= 0 || W == 0) return 0;
    start.apply(st, static_cast<std::uint64_t>(W));
    std::uint32_t pattern = 0;
    if (WidthsToPattern(st, 5, pattern) != kDecoded) return 0;
    if (valueOf(pattern, direction) != kStartStopValue) return 0;
    st.direction = direction;
    st.previousWidth = st.characterWidth;
    ctx = start;
    return 1;
}

// The weighted sum of values[0..count-1], the weights 1 to maxWeight
// counted from the last backward, modulo 11.
int checkOf(const std::array<std::uint8_t, kMaxCharacters + 1>& values, int count, int maxWeight) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += values[static_cast<std::size_t>(i)] * (1 + (count - 1 - i) % maxWeight);
    return sum % 11;
}

// The elements of the characters read after the start, each in modules
// of its character (in thousandths; a character is five modules and one
// more for each wide element), with the class the start's thresholds gave
// it.
struct ElementShares {
    static constexpr std::size_t kCapacity = 5 * (kMaxCharacters + 1);
    std::array<std::uint32_t, kCapacity> share{};
    std::array<std::uint8_t, kCapacity> wide{};
    std::size_t count = 0;

    void add(const ZelDecoderState& st) {
        if (st.characterWidth == 0 || count + 5 > kCapacity) return;
        // The character's modules: one a narrow element, two a wide one.
        std::uint32_t modules = 5;
        for (std::size_t k = 0; k < 5; ++k) {
            wide[count + k] = st.elements[k] >= (k % 2 == 0 ? st.barThreshold : st.spaceThreshold) ? 1 : 0;
            modules += wide[count + k];
        }
        for (std::size_t k = 0; k < 5; ++k, ++count)
            share[count] = static_cast<std::uint32_t>(std::uint64_t{st.elements[k]} * 1000 * modules / st.characterWidth);
    }

    // Whether the classes hold against the line's own widths: of each
    // colour, every wide element lies clearly above the middle between the
    // mean narrow and the mean wide share, and every narrow one clearly
    // below it (by a fifth of their distance). The start's thresholds come
    // from five jittered widths; an edge shifted by a quarter of a module
    // there moved them far enough to read narrow elements as wide all
    // along a line, and the single check character passed one such label
    // in eleven. Ink spread moves a colour's two means together, so these
    // bounds hold under it.
    bool consistent() const {
        for (std::size_t colour = 0; colour < 2; ++colour) {
            std::uint64_t sum[2] = {0, 0}, n[2] = {0, 0};
            for (std::size_t i = 0; i < count; ++i) {
                if (i % 5 % 2 != colour) continue;
                sum[wide[i]] += share[i];
                ++n[wide[i]];
            }
            if (n[0] == 0 || n[1] == 0) continue;
            const std::int64_t narrow = static_cast<std::int64_t>(sum[0] / n[0]);
            const std::int64_t wideMean = static_cast<std::int64_t>(sum[1] / n[1]);
            const std::int64_t gap = wideMean - narrow;
            if (gap <= 0) return false;
            // 10 x (share - middle) against 2 x gap: a fifth of the distance.
            for (std::size_t i = 0; i < count; ++i) {
                if (i % 5 % 2 != colour) continue;
                const std::int64_t off = 2 * static_cast<std::int64_t>(share[i]) - narrow - wideMean;
                if (wide[i] ? 5 * off < 2 * gap : -5 * off < 2 * gap) return false;
            }
        }
        return true;
    }
};

}  // namespace

ZelStatus Code11Decode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label) {
    const ZelSettings& cfg = WorkingSettings();
    if (cfg[kC11Enable] != 1) return kNoLabel;
    std::uint32_t region = 0;
    if (!FindUniformRegion(stream, 6, 5, 2, 5, 23, region)) return kNoUniformRegion;
    StartContext start;
    const ZelStatus found = StartStatus(FindStartPattern(stream, kSearch, startCheck, state, &start));
    if (found != kDecoded) return found;
    const int direction = state.direction;

    std::array<std::uint8_t, kMaxCharacters + 1> values{};
    int count = 0;
    GapRule gaps;
    std::uint32_t previousWidth = state.characterWidth;
    // The merge thresholds come from the previous character: its narrow
    // bar (the sum less the two widest) and its narrow space.
    auto mergeFrom = [&](const ZelDecoderState& st) {
        std::array<std::uint32_t, 3> bars = {st.elements[0], st.elements[2], st.elements[4]};
        std::sort(bars.begin(), bars.end());
        stream.mergeAfterSpace = static_cast<std::uint16_t>(std::min<std::uint32_t>(bars[0] / 3, 0xFFFF));
        stream.mergeAfterBar = static_cast<std::uint16_t>(std::min<std::uint32_t>(std::min(st.elements[1], st.elements[3]) / 3, 0xFFFF));
    };
    ElementShares shares;
    bool stopped = false;
    while (StreamRemaining(stream) > 4) {
        if (!gaps.accept(StreamReadSpace(stream))) return kWidthRatio;
        mergeFrom(state);
        const ZelStatus read = ReadCharacter(state, stream, 5);
        if (read != kDecoded) return read;
        // Every character against the one before it (the start for the
        // first): the Code 39 rule checks only a character that breaks the
        // trend, which let random lines through with characters of twice
        // and four times the start's width.
        state.previousWidth = previousWidth;
        if (CheckCharacterRatio(state, 416) != kDecoded) return kWidthRatio;
        previousWidth = state.characterWidth;
        start.apply(state, state.characterWidth);
        std::uint32_t pattern = 0;
        if (WidthsToPattern(state, 5, pattern) != kDecoded) return kNoCharacter;
        shares.add(state);
        const int v = valueOf(pattern, direction);
        if (v < 0) return kNoCharacter;
        if (v == kStartStopValue) {
            stopped = true;
            break;
        }
        if (count >= kMaxCharacters) return kTooLong;
        values[static_cast<std::size_t>(count++)] = static_cast<std::uint8_t>(v);
    }
    if (!stopped) return kLineEnded;
    // The quiet zone after the stop: an eighth of the stop's width is
    // what a gap between characters also has, so a character misread as
    // the stop under ink spread ended labels early ("634" of 12345-634).
    // It is held to the stop's whole width; a quiet zone is ten modules.
    if (!TrailingQuietZoneSeen(stream) || QuietZoneAfter(stream, stream.cursor - 1u) < state.characterWidth)
        return kNoQuietZone;
    if (count < 2) return kLengthRule;
    if (!shares.consistent()) return kWidthRatio;
    if (direction == 2) std::reverse(values.begin(), values.begin() + count);

    const bool two = cfg[kC11Check] == '2';
    if (two) {
        if (checkOf(values, count - 1, 9) != values[static_cast<std::size_t>(count - 1)]) return kCheckFailed;
        if (checkOf(values, count - 2, 10) != values[static_cast<std::size_t>(count - 2)]) return kCheckFailed;
    } else if (checkOf(values, count - 1, 10) != values[static_cast<std::size_t>(count - 1)]) {
        return kCheckFailed;
    }
    for (int i = 0; i < count; ++i) LabelAppend(label, static_cast<std::uint8_t>(kCharacters[values[static_cast<std::size_t>(i)]]));
    ApplyIdentifier(label, IdRecordOffset(IdRecord::Code11), two ? "]H1" : "]H0");
    return kDecoded;
}

}  // namespace zel
