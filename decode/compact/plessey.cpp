// Plessey, decoder number 9: hexadecimal digits of four bits, each bit a
// bar and a space (least significant bit first), and the 8-bit cyclic
// check of its two last digits.
#include "decoders.h"
#include "settings.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zel {

namespace {

using namespace field;

constexpr StartSearch kSearch{35, 8, 40, 1, true, 1};
constexpr int kMaxValues = kLabelCapacity - 8;
constexpr std::uint8_t kStopValue = 3;
constexpr std::string_view kDigits = "0123456789ABCDEF";

constexpr std::uint8_t reverse4(std::uint8_t v) {
    return static_cast<std::uint8_t>((v & 1) << 3 | (v & 2) << 1 | (v & 4) >> 1 | (v & 8) >> 3);
}

// The value of the 8 elements just read. The bar of each pair is its first
// element forward and its second mirrored; it makes a 1 when it holds more
// than 6/16 of the pair. Forward the bits arrive least significant first.
std::uint8_t valueOf(const ZelDecoderState& st, int direction) {
    std::uint8_t value = 0;
    for (std::size_t pair = 0; pair < 4; ++pair) {
        const std::uint64_t first = st.elements[2 * pair], second = st.elements[2 * pair + 1];
        const std::uint64_t total = first + second, d = direction == 1 ? first : second;
        const bool one = total != 0 && 16 * d / total > 6;
        value = static_cast<std::uint8_t>(value << 1 | (one ? 1 : 0));
    }
    return direction == 1 ? reverse4(value) : value;
}

// One character: 8 elements against the previous width, the next merge
// thresholds from its own.
ZelStatus readValue(ZelDecoderState& st, ZelElementStream& s, int direction, std::uint8_t& value) {
    const ZelStatus read = ReadCharacter(st, s, 8);
    if (read != kDecoded) return read;
    if (CheckCharacterRatio(st, 384) != kDecoded) return kWidthRatio;
    s.mergeAfterSpace = s.mergeAfterBar = static_cast<std::uint16_t>(std::min<std::uint32_t>(st.characterWidth / 40, 0xFFFF));
    st.previousWidth = st.characterWidth;
    value = valueOf(st, direction);
    return kDecoded;
}

bool quietZoneAfterCharacter(const ZelElementStream& s, std::uint32_t width) {
    return TrailingQuietZoneSeen(s) && QuietZoneAfter(s, s.cursor - 1u) >= width;
}

int startCheck(ZelElementStream& s, ZelDecoderState& st, void*) {
    // A start or a mirrored stop also occurs inside the data: at the line's
    // first elements the quiet zone must be seen.
    if (!LeadingQuietZoneSeen(s, kSearch, s.cursor)) return 0;
    st.previousWidth = StreamSum(s, 8);
    if (ReadCharacter(st, s, 8) != kDecoded || CheckCharacterRatio(st, 384) != kDecoded) return 0;
    const std::uint8_t forward = valueOf(st, 1);
    if (forward == 10 || forward == 11) {
        st.direction = 1;
    } else if (valueOf(st, 2) == kStopValue) {
        st.direction = 2;
        StreamSkip(s, 1);
    } else {
        return 0;
    }
    st.previousWidth = st.characterWidth;
    return 1;
}

// The end test after a character, which is value and was width wide: the
// cursor is left behind the end when it is found, else where it was.
bool endFound(ZelDecoderState& st, ZelElementStream& s, int direction, std::uint8_t value, std::uint32_t width) {
    if (direction == 2) return (value == 10 || value == 11) && quietZoneAfterCharacter(s, width);
    const std::uint16_t from = s.cursor;
    const ZelDecoderState saved = st;
    const std::uint16_t mergeSpace = s.mergeAfterSpace, mergeBar = s.mergeAfterBar;
    std::uint8_t stop = 0;
    if (StreamReadBar(s) != 0 && readValue(st, s, 2, stop) == kDecoded && stop == kStopValue &&
        quietZoneAfterCharacter(s, width))
        return true;
    StreamSeek(s, from);
    st = saved;
    s.mergeAfterSpace = mergeSpace;
    s.mergeAfterBar = mergeBar;
    return false;
}

// The cyclic check: the digits from the third on are shifted through the
// first two with the polynomial 0x12F; nothing must remain.
bool checkHolds(const std::uint8_t* values, int n) {
    if (n < 2) return false;
    std::uint32_t reg = values[0] + 16u * values[1];
    for (int i = 2; i < n; ++i) {
        reg |= static_cast<std::uint32_t>(values[i]) << 8;
        for (int bit = 0; bit < 4; ++bit) {
            if (reg & 1) reg ^= 0x12F;
            reg >>= 1;
        }
    }
    return (reg & 0xFF) == 0;
}

std::array<std::uint8_t, kMaxValues> gValues;

}  // namespace

ZelStatus PlesseyDecode(ZelDecoderState& state, ZelElementStream& stream, ZelLabel& label) {
    const ZelSettings& cfg = WorkingSettings();
    if (cfg[kPlesseyEnable] == 0) return kNoLabel;
    const ZelStatus found = StartStatus(FindStartPattern(stream, kSearch, startCheck, state));
    if (found != kDecoded) return found;
    const int direction = state.direction;
    int n = 0;
    for (;;) {
        std::uint8_t value = 0;
        const ZelStatus read = readValue(state, stream, direction, value);
        if (read != kDecoded) return read;
        if (n >= kMaxValues) return kTooLong;
        gValues[static_cast<std::size_t>(n++)] = value;
        if (endFound(state, stream, direction, value, state.characterWidth)) break;
    }
    if (direction == 2) {
        --n;  // the start, read last
        std::reverse(gValues.begin(), gValues.begin() + n);
    }
    if (!checkHolds(gValues.data(), n)) return kCheckFailed;
    if (cfg[kPlesseyCheckSend] != 30) n -= 2;
    for (int i = 0; i < n; ++i) LabelAppend(label, static_cast<std::uint8_t>(kDigits[gValues[static_cast<std::size_t>(i)]]));
    ApplyIdentifier(label, IdRecordOffset(IdRecord::Plessey), "]P0");
    return kDecoded;
}

}  // namespace zel
