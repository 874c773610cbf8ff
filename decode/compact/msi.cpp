// MSI, decoder number 11: each digit four bits, each bit a bar and a space
// (wide bar narrow space 1, narrow bar wide space 0), with none, one or two
// modulo 10 check digits. The element rules are lenient when a check digit
// is on and strict when none is.
#include "decoders.h"
#include "settings.h"

#include <algorithm>
#include <array>

namespace zel {

namespace {

using namespace field;

constexpr StartSearch kSearch{13, 16, 72, 1, true, 1};
constexpr int kMaxDigits = kLabelCapacity - 8;

constexpr std::uint8_t reverse4(std::uint8_t v) {
    return static_cast<std::uint8_t>((v & 1) << 3 | (v & 2) << 1 | (v & 4) >> 1 | (v & 8) >> 3);
}

// a < factor x b, factor given as tenths.
bool below(std::uint64_t a, std::uint64_t b, std::uint64_t tenths) { return 10 * a < tenths * b; }

struct StartContext {
    bool strict = false;
};

int startCheck(ZelElementStream& s, ZelDecoderState& st, void* context) {
    const bool strict = static_cast<StartContext*>(context)->strict;
    // The start (or the mirrored stop) also occurs inside the data: at the
    // line's first elements the quiet zone must be seen.
    if (!LeadingQuietZoneSeen(s, kSearch, s.cursor)) return 0;
    const std::uint64_t b = StreamReadBar(s), sp = StreamReadSpace(s);
    if (b == 0 || sp == 0) return 0;
    int direction = 0;
    if (!strict) {
        direction = 2 * b > b + sp ? 1 : 2;
        if (direction == 2) StreamSkip(s, 1);
    } else if (sp < b && below(b, sp, 15)) {
        direction = 1;
    } else if (b < sp && below(sp, b, 25)) {
        const std::uint64_t b2 = StreamReadBar(s);
        if (b2 != 0 && b2 < sp && below(sp, b2, 25)) direction = 2;
    }
    if (direction == 0) return 0;
    st.direction = direction;
    st.previousWidth = StreamSum(s, 8);
    return 1;
}

// The end test after a digit: the stop (direction 1) or the mirrored start
// (direction 2) with a quiet zone wider than the last digit. The cursor is
// left behind the pattern when it holds, else where it was.
bool endFound(ZelElementStream& s, bool strict, int direction, std::uint32_t lastWidth) {
    const std::uint16_t from = s.cursor;
    bool found = false;
    if (direction == 1) {
        if (StreamRemaining(s) >= 3) {
            const std::uint64_t b1 = StreamReadBar(s), sp = StreamReadSpace(s), b2 = StreamReadBar(s);
            found = b1 <= sp && (!strict || (below(sp, b1, 15) && b2 <= sp));
        }
    } else if (StreamRemaining(s) >= 2) {
        const std::uint64_t sp = StreamReadSpace(s), b = StreamReadBar(s);
        found = b > sp && (!strict || below(b, sp, 25));
    }
    found = found && TrailingQuietZoneSeen(s) && QuietZoneAfter(s, s.cursor - 1u) > lastWidth;
    if (!found) StreamSeek(s, from);
    return found;
}

// The digit of the 8 elements just read; -1 when a pair or the value is
// none. The bar of each pair is its first element forward and its second
// mirrored.
int digitOf(const ZelDecoderState& st, bool strict, int direction) {
    std::uint8_t value = 0;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < 8; ++i) total += st.elements[i];
    for (std::size_t pair = 0; pair < 4; ++pair) {
        const std::uint64_t first = st.elements[2 * pair], second = st.elements[2 * pair + 1];
        // Every MSI bit is one narrow and one wide element, so the four
        // pairs of a digit are equally wide. Lenient mode takes any ratio
        // within a pair, and without this the elements of other symbols
        // (a Code 93 line cut short) read as digits whose check holds.
        const std::uint64_t pairWidth = 4 * (first + second);
        if (4 * pairWidth < 3 * total || 4 * pairWidth > 5 * total) return -1;
        const std::uint64_t bar = direction == 1 ? first : second, other = direction == 1 ? second : first;
        // Wider than the mean of the pair: twice it above the pair's sum.
        const bool one = 2 * bar > bar + other;
        if (strict) {
            const bool sureOne = one && bar < 3 * other;
            const bool sureZero = 2 * other > bar + other && other < 3 * bar;
            if (!sureOne && !sureZero) return -1;
        }
        value = static_cast<std::uint8_t>(value << 1 | (one ? 1 : 0));
    }
    if (direction == 2) value = reverse4(value);
    return value > 9 ? -1 : value;
}

// The modulo 10 rule over digits[0..n-1], the last one being the check:
// every second digit leftward from the one before the last doubled (less
// 9 from 10 on), the sum a multiple of 10.
bool checkHolds(const std::uint8_t* digits, int n) {
    int sum = 0;
    for (int i = n - 1, k = 0; i >= 0; --i, ++k) {
        int d = digits[i];
        if (k % 2 == 1) {
            d *= 2;
            if (d >= 10) d -= 9;
        }
        sum += d;
    }
    return sum % 10 == 0;
}

std::array<std::uint8_t, kMaxDigits> gDigits;

}  // namespace

ZelStatus MsiDecode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label) {
    const ZelSettings& cfg = WorkingSettings();
    if (cfg[kMsiEnable] != 1) return kNoLabel;
    const std::uint8_t check = cfg[kMsiCheck];
    StartContext ctx{check != '2' && check != '3'};
    std::uint32_t region = 0;
    if (!FindUniformRegion(stream, 6, 8, 3, 8, 13, region)) return kNoUniformRegion;
    const ZelStatus found = StartStatus(FindStartPattern(stream, kSearch, startCheck, state, &ctx));
    if (found != kDecoded) return found;
    const int direction = state.direction;
    int n = 0;
    do {
        const ZelStatus read = ReadCharacter(state, stream, 8);
        if (read != kDecoded) return read;
        if (CheckCharacterRatio(state, 384) != kDecoded) return kWidthRatio;
        const auto merge = static_cast<std::uint16_t>(std::min<std::uint32_t>(state.characterWidth / 36, 0xFFFF));
        stream.mergeAfterSpace = stream.mergeAfterBar = merge;
        state.previousWidth = state.characterWidth;
        const int d = digitOf(state, ctx.strict, direction);
        if (d < 0) return kNoCharacter;
        if (n >= kMaxDigits) return kTooLong;
        gDigits[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(d);
    } while (!endFound(stream, ctx.strict, direction, state.characterWidth));
    if (direction == 2) std::reverse(gDigits.begin(), gDigits.begin() + n);

    if (!ctx.strict) {
        const int checks = check == '3' ? 2 : 1;
        if (n < 2) return kCheckFailed;
        if (!checkHolds(gDigits.data(), n)) return kCheckFailed;
        if (checks == 2 && !checkHolds(gDigits.data(), n - 1)) return kCheckFailed;
        if (cfg[kMsiCheckSend] != '1') n -= checks;
    }
    for (int i = 0; i < n; ++i) LabelAppend(label, static_cast<std::uint8_t>('0' + gDigits[static_cast<std::size_t>(i)]));
    ApplyIdentifier(label, IdRecordOffset(IdRecord::Msi), cfg[kMsiCheckSend] == '0' ? "]M1" : "]M0");
    return kDecoded;
}

}  // namespace zel
