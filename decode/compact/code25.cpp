// 2 of 5, decoder number 4: Interleaved 2 of 5 (digit pairs in bars and
// spaces) or Standard 2 of 5 (a digit in five bars, Industrial or IATA
// start and stop), whichever is enabled; fixed and variable lengths, the
// modulo 10 check and the ITF-6/ITF-14 rule.
#include "decoders.h"
#include "settings.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace zel {

namespace {

using namespace field;

// Standard patterns, first element most significant, 1 = wide.
constexpr std::uint8_t kDigitPatterns[10] = {0x06, 0x11, 0x09, 0x18, 0x05, 0x14, 0x0C, 0x03, 0x12, 0x0A};

// A mirrored scan meets the five elements of a digit in reverse. Digit 0, 00110, then reads as
// 01100, which is digit 6 forward, so the direction has to be known before a digit is looked up.
constexpr std::uint8_t reverse5(std::uint8_t p) {
    std::uint8_t r = 0;
    for (int i = 0; i < 5; ++i) r = static_cast<std::uint8_t>(r << 1 | (p >> i & 1));
    return r;
}

int digitOf(std::uint32_t pattern, int direction) {
    for (int d = 0; d < 10; ++d) {
        const std::uint8_t p = direction == 1 ? kDigitPatterns[d] : reverse5(kDigitPatterns[d]);
        if (p == pattern) return d;
    }
    return -1;
}

// TwoOfFiveDecode() stores 97 plus the position in this list, so the order of the names is part of
// the stored setting: V gives 98 and Itft 102.
enum class LengthCode { Fixed, V, VC, VCT, Itf, Itft };
enum class Form { Interleaved, Industrial, Iata };

// The start and stop of a form as element strings ('w' wide, 'n'
// narrow), first element a bar, forward.
struct Ends {
    std::string_view start;
    std::string_view stop;
};
// The strings alternate bar and space. A start ends with a space and a stop with a bar, so the
// first digit begins on a bar forward but on a space when mirrored.
constexpr Ends kInterleaved{"nnnn", "wnn"};
constexpr Ends kIndustrial{"wnwnnn", "wnnnw"};
constexpr Ends kIata{"nnnn", "wnn"};

struct Reading {
    Form form;
    Ends ends;
    int direction = 1;
    std::uint32_t barParity = 0;  // stream index parity of the bars
};

// Bars and spaces alternate in the stream, so the parity of the start's first bar tells them apart
// at any later index, whichever of the two a character begins with.
bool isBar(const Reading& r, std::uint32_t streamIndex) { return streamIndex % 2 == r.barParity; }

// Classifies n elements read from stream index first against the bar and
// space thresholds; "never wide" is a threshold of 0xFFFFFFFF.
std::string classify(const Reading& r, const ZelDecoderState& st, std::uint32_t offset, std::uint32_t n,
                     std::uint32_t first, std::uint64_t barThreshold, std::uint64_t spaceThreshold) {
    // offset is the place within the read and first the stream index of the read's beginning; both
    // are needed to find an element's colour.
    std::string out;
    for (std::uint32_t i = 0; i < n; ++i) {
        const bool bar = isBar(r, first + offset + i);
        out += st.elements[offset + i] >= (bar ? barThreshold : spaceThreshold) ? 'w' : 'n';
    }
    return out;
}

std::string mirrored(std::string_view s) { return std::string(s.rbegin(), s.rend()); }

constexpr std::uint64_t kNeverWide = 0xFFFFFFFFull;

// The digits of one 10-element character at offset of the read; -1 when
// it is none. Thresholds come from the character itself.
struct Character {
    int first = -1;   // the digit, or the bar digit of a pair
    int second = -1;  // the space digit of a pair
    std::uint64_t barThreshold = 0, spaceThreshold = 0;
};

Character decodeCharacter(const Reading& r, const ZelDecoderState& st, std::uint32_t offset, std::uint32_t first) {
    // Bars and spaces are summed apart, so ink spread, which widens one and narrows the other,
    // does not mix their thresholds.
    std::uint64_t barSum = 0, spaceSum = 0;
    for (std::uint32_t i = 0; i < 10; ++i) (isBar(r, first + offset + i) ? barSum : spaceSum) += st.elements[offset + i];
    Character c;
    if (r.form == Form::Interleaved) {
        // Five elements hold two wide and three narrow ones, so the sum is 7 modules at a ratio of
        // 2 and 9 at a ratio of 3. 7/32 of it is about 1.5 or 2 modules, between narrow and wide.
        // Narrow 10 and wide 25 sum to 80 and give the threshold 17.
        c.barThreshold = 7 * barSum / 32;
        c.spaceThreshold = 7 * spaceSum / 32;
        const std::string bits = classify(r, st, offset, 10, first, c.barThreshold, c.spaceThreshold);
        std::uint32_t even = 0, odd = 0;
        for (std::uint32_t i = 0; i < 10; ++i) {
            const std::uint32_t b = bits[i] == 'w';
            // The elements at even places make the first digit. Forward these are the bars;
            // mirrored they are the spaces, so the pair comes out swapped, and the final reversal
            // of the label sets it right.
            if (i % 2 == 0) even = even << 1 | b; else odd = odd << 1 | b;
        }
        c.first = digitOf(even, r.direction);
        c.second = digitOf(odd, r.direction);
        // Callers test only first, so a failure of either digit is recorded there.
        if (c.first < 0 || c.second < 0) c.first = -1;
    } else {
        c.barThreshold = 7 * barSum / 32;
        c.spaceThreshold = kNeverWide;
        const std::string bits = classify(r, st, offset, 10, first, c.barThreshold, c.spaceThreshold);
        std::uint32_t pattern = 0, others = 0;
        for (std::uint32_t i = 0; i < 10; ++i) {
            // Here the digit lies in the bars alone, and the spaces add no bits to the pattern.
            if (isBar(r, first + offset + i)) pattern = pattern << 1 | (bits[i] == 'w');
            else others |= bits[i] == 'w';
        }
        c.first = others ? -1 : digitOf(pattern, r.direction);
    }
    return c;
}

// reading points to the caller's object: startCheck() stores direction and bar parity in it for
// the rest of the decoding. firstCharacter hands over the digits already read, as the cursor then
// stands behind them.
struct StartContext {
    Reading* reading;
    const StartSearch* search;
    std::uint32_t startLength;  // of the read: start (or mirrored stop) elements
    Character firstCharacter;
};

// The start and the first character read together; first a forward start,
// then the same place as a mirrored stop.
int startCheck(ZelElementStream& s, ZelDecoderState& st, void* context) {
    auto& ctx = *static_cast<StartContext*>(context);
    Reading& r = *ctx.reading;
    const std::uint32_t position = s.cursor;
    if (!LeadingQuietZoneSeen(s, *ctx.search, position)) return 0;
    // Must be set before classify() and decodeCharacter(), which take the colour of every element
    // from it.
    r.barParity = position % 2;
    for (int direction : {1, 2}) {
        // The failed forward attempt has moved the cursor, so the mirrored attempt returns to the
        // same place.
        StreamSeek(s, position);
        const std::string expected = direction == 1 ? std::string(r.ends.start) : mirrored(r.ends.stop);
        const auto n = static_cast<std::uint32_t>(expected.size());
        if (ReadCharacter(st, s, n + 10) != kDecoded) return 0;
        std::uint64_t barThreshold = 0, spaceThreshold = 0;
        if (r.form == Form::Interleaved) {
            // The interleaved start has no wide element to compare with, so its thresholds come
            // from the ten elements of the character behind it.
            std::uint64_t barSum = 0, spaceSum = 0;
            for (std::uint32_t i = n; i < n + 10; ++i) (isBar(r, position + i) ? barSum : spaceSum) += st.elements[i];
            barThreshold = 7 * barSum / 32;
            spaceThreshold = 7 * spaceSum / 32;
        } else {
            // The middle between the narrowest and the widest bar of the whole read, start and
            // first digit together.
            barThreshold = (static_cast<std::uint64_t>(st.barMin) + st.barMax) / 2;
            spaceThreshold = kNeverWide;
        }
        if (classify(r, st, 0, n, position, barThreshold, spaceThreshold) != expected) continue;
        // decodeCharacter() looks digits up by r.direction, so it has to be set first. A wrong
        // guess is replaced in the next round or the start is refused.
        r.direction = direction;
        const Character c = decodeCharacter(r, st, n, position);
        if (c.first < 0) continue;
        ctx.startLength = n;
        ctx.firstCharacter = c;
        st.direction = direction;
        return 1;
    }
    return 0;
}

// The order of the tests is the priority: an ITF mode overrides the fixed length, and the fixed
// length overrides the check digit settings.
LengthCode lengthCode(const ZelSettings& cfg) {
    if (cfg[kItfMode] == 1) return LengthCode::Itf;
    if (cfg[kItfMode] == 2) return LengthCode::Itft;
    if (cfg[kItfFixedOn] == 1) return LengthCode::Fixed;
    if (cfg[kItfCheck] == 1) return cfg[kItfCheckSend] == 1 ? LengthCode::VCT : LengthCode::VC;
    return LengthCode::V;
}

void appendDigit(ZelLabel& label, int d) { LabelAppend(label, static_cast<std::uint8_t>('0' + d)); }

}  // namespace

ZelStatus TwoOfFiveDecode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label) {
    ZelSettings& cfg = WorkingSettings();
    const bool interleaved = cfg[kItfEnable] == 1;
    // With both kinds enabled the interleaved form is the one decoded.
    if (!interleaved && cfg[kS25Enable] != 1) return kNoLabel;
    const LengthCode code = lengthCode(cfg);
    // Writes the result back into the working settings: the length itself for Fixed, otherwise a
    // letter code from 98 up.
    cfg[kItfLengthCode] = static_cast<std::uint8_t>(code == LengthCode::Fixed ? cfg[kItfFixedLength] : 97 + static_cast<int>(code));
    const bool formIata = cfg[kS25Form] != '0';

    std::uint32_t region = 0;
    if (!FindUniformRegion(stream, 3, 10, 3, 10, 7, region)) return kNoUniformRegion;

    Reading r{interleaved ? Form::Interleaved : formIata ? Form::Iata : Form::Industrial,
              interleaved ? kInterleaved : formIata ? kIata : kIndustrial};
    const bool industrial = r.form == Form::Industrial;
    const StartSearch search = industrial ? StartSearch{21, 16, 200, 4, false, 1} : StartSearch{17, 14, 150, 3, false, 1};
    StartContext ctx{&r, &search, 0, {}};
    const ZelStatus found = StartStatus(FindStartPattern(stream, search, startCheck, state, &ctx));
    if (found != kDecoded) return found;
    // The next ReadCharacter() overwrites state.elements, and the quiet zone rule at the end still
    // needs these widths.
    const std::array<std::uint32_t, 8> startElements = {state.elements[0], state.elements[1], state.elements[2],
                                                         state.elements[3], state.elements[4], state.elements[5],
                                                         state.elements[6], state.elements[7]};
    const std::uint32_t totalWidth = state.characterWidth;
    Character last = ctx.firstCharacter;
    appendDigit(label, last.first);
    if (interleaved) appendDigit(label, last.second);

    // The first character's width: the read less the start's elements as
    // the Standard 2 of 5 form counts them.
    const std::uint32_t cut = formIata ? (r.direction == 1 ? 4 : 3) : (r.direction == 1 ? 6 : 5);
    std::uint32_t cutWidth = 0;
    for (std::uint32_t i = 0; i < cut && i < startElements.size(); ++i) cutWidth += startElements[i];
    // The minimum keeps the unsigned difference from wrapping. The result is the width the second
    // character is compared with.
    std::uint32_t previous = totalWidth - std::min(cutWidth, totalWidth);
    std::uint32_t beforeLast = 0;
    std::uint32_t barMin = state.barMin, spaceMin = state.spaceMin;

    // Data characters, then the stop (or the mirrored start).
    std::uint32_t stopWidth = 0;
    for (;;) {
        // Kept for two uses: the parity of the character's elements, and the way back when the ten
        // elements turn out to be no digit.
        const std::uint32_t charStart = stream.cursor;
        if (StreamRemaining(stream) > 9) {
            // Elements are merged below a third of the narrowest bar or space of the previous
            // character.
            stream.mergeAfterSpace = static_cast<std::uint16_t>(std::min<std::uint32_t>(barMin / 3, 0xFFFF));
            stream.mergeAfterBar = static_cast<std::uint16_t>(std::min<std::uint32_t>(spaceMin / 3, 0xFFFF));
            if (ReadCharacter(state, stream, 10) == kDecoded) {
                const Character c = decodeCharacter(r, state, 0, charStart);
                if (c.first >= 0) {
                    // Keeps the thresholds of the latest good character, by which the end pattern
                    // is classified.
                    last = c;
                    state.previousWidth = previous;
                    if (CheckCharacterRatio(state, 416) != kDecoded) return kWidthRatio;
                    appendDigit(label, c.first);
                    if (interleaved) appendDigit(label, c.second);
                    beforeLast = previous;
                    previous = state.characterWidth;
                    barMin = state.barMin;
                    spaceMin = state.spaceMin;
                    // Past this test the label has room for at least two more digits, which the
                    // next interleaved pair needs.
                    if (label.length >= label.capacity - 1) return kTooLong;
                    continue;
                }
            }
        }
        // No digit: the end pattern of the direction.
        StreamSeek(stream, charStart);
        // A mirrored scan ends at the start pattern, read back to front: "wnwnnn" is then expected
        // as "nnnwnw".
        const std::string expected = r.direction == 1 ? std::string(r.ends.stop) : mirrored(r.ends.start);
        const auto n = static_cast<std::uint32_t>(expected.size());
        if (ReadCharacter(state, stream, n) != kDecoded) return kStartFailed;
        // The last character's thresholds.
        const std::uint64_t barThreshold = last.barThreshold, spaceThreshold = last.spaceThreshold;
        if (classify(r, state, 0, n, charStart, barThreshold, spaceThreshold) != expected) return kStartFailed;
        stopWidth = state.characterWidth;
        break;
    }

    // The quiet zone after the stop.
    const std::int64_t L = previous, P = label.length > (interleaved ? 2 : 1) ? beforeLast : 0, S = stopWidth;
    std::int64_t B = 0, D = 0;
    if (!formIata) {
        if (cfg[kS25Enable] == 1 && P != 0) D = r.direction == 1 ? L / 10 : L / 5;
        else D = r.direction == 1 ? startElements[6] : startElements[5] + startElements[6];
    } else if (r.direction == 1) {
        B = P != 0 ? P / 10 : startElements[3];
    }
    // Five sixteenths of the last character and the end pattern, with the corrections B and D. L =
    // 100, S = 50, B = 0 and D = 10 need 43 units. The arithmetic is signed, so a large D gives 0
    // instead of wrapping.
    const std::int64_t need = std::max<std::int64_t>(0, 5 * (L + S + B - D) / 16);
    if (!TrailingQuietZoneSeen(stream) || static_cast<std::int64_t>(QuietZoneAfter(stream, stream.cursor - 1u)) < need)
        return kNoQuietZone;

    // Has to come before the check digit, whose weights depend on the printed order.
    if (r.direction == 2) LabelReverse(label);

    // Lengths and the check digit.
    const int n = label.length;
    bool checked = false, kept = false;
    if (!interleaved) {
        // The standard form has no check digit here; the exact length is its only rule after
        // reading.
        if (n != SettingWord(cfg, kS25Length)) return kWrongLength;
    } else if (code == LengthCode::Fixed) {
        if (n != cfg[kItfFixedLength]) return kWrongLength;
    } else {
        if ((code == LengthCode::V || code == LengthCode::VC || code == LengthCode::VCT) && n > 48) return kTooLong;
        if (code != LengthCode::V) {
            if (n < 1) return kWrongLength;
            int sum = 0;
            // Interleaved digits come in pairs, so n is even and the digit before the check digit
            // gets weight 3. For "1236" the sum is 3 + 2 + 9 = 14 and the check digit 6; the outer
            // modulo turns 10 into 0.
            for (int i = 0; i < n - 1; ++i) sum += (label.text[static_cast<std::size_t>(i)] - '0') * (i % 2 == 0 ? 3 : 1);
            if (label.text[static_cast<std::size_t>(n - 1)] - '0' != (10 - sum % 10) % 10) return kCheckFailed;
            checked = true;
            kept = code == LengthCode::VCT || code == LengthCode::Itft;
            // Positions count from 1, so n is the check digit. n keeps the length as read while
            // label.length drops by one, which is why the two ITF rules below expect 6 or 14 and 5
            // or 13.
            if (!kept) LabelDelete(label, n, 1);
            if (code == LengthCode::Itft && n != 6 && n != 14) return kWrongLength;
            if (code == LengthCode::Itf && label.length != 5 && label.length != 13) return kWrongLength;
        }
    }
    if (interleaved) {
        // The identifier tells the receiver whether the check digit was not tested, tested and
        // sent, or tested and removed.
        ApplyIdentifier(label, IdRecordOffset(IdRecord::Itf), !checked ? "]I0" : kept ? "]I1" : "]I3");
    } else {
        ApplyIdentifier(label, IdRecordOffset(IdRecord::S25), formIata ? "]R0" : "]S0");
    }
    return kDecoded;
}

}  // namespace zel
