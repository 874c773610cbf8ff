// Interleaved 2 of 5: digit pairs, the first in the bars and the second in
// the spaces, between a narrow start and a wide-bar stop.
#include "engine/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/check_digits.h"
#include "linear/code25.h"

#include <array>

namespace qdx {

namespace {

using namespace code25;

constexpr int kStartElements = 4;  // narrow bar, space, bar, space
constexpr int kStopElements = 3;   // wide bar, narrow space, narrow bar

std::uint16_t gRequiredLength = 6;
std::uint16_t gMinElements = 37;

std::uint16_t options() { return BlockWord(BlockId::Code25Int, kOptions); }

struct Parse {
    int digits = 0;
    int elements = 0;
    PrintedView view;
};

// The symbol of `pairs` digit pairs from the pass cursor; digits go to the
// buffer start in printed order.
// The marker that an all-narrow colour reads as: the digit left out of an
// odd-length symbol's last pair.
constexpr std::uint8_t kMarker = 'I';

bool parseSymbol(int pairs, bool fromEnd, CharBuffer& buffer, Parse& p) {
    const int n = kStartElements + 10 * pairs + kStopElements;
    const PrintedView v = PrintedView::FromCursor(n, fromEnd);
    if (2 * pairs > kCharBufferLast) return false;
    std::int64_t narrowSum = 0;
    int narrowCount = 0;
    std::int32_t widest = 0;
    for (int i = 0; i < kStartElements; ++i) {
        narrowSum += v.at(i);
        ++narrowCount;
    }
    // The start's four elements are all narrow, like the stop's last two.
    const std::array<std::int32_t, 4> start{v.at(0), v.at(1), v.at(2), v.at(3)};
    if (SplitWideNarrow(start, 0) < 0) return false;
    for (int pair = 0; pair < pairs; ++pair) {
        const int k = kStartElements + 10 * pair;
        std::array<std::int32_t, 5> bars{}, spaces{};
        for (int i = 0; i < 5; ++i) {
            bars[static_cast<std::size_t>(i)] = v.at(k + 2 * i);
            spaces[static_cast<std::size_t>(i)] = v.at(k + 2 * i + 1);
        }
        const int b = SplitWideNarrow(bars, 2);
        int s = SplitWideNarrow(spaces, 2);
        const int d1 = b < 0 ? -1 : TwoOfFiveDigit(static_cast<unsigned>(b));
        int d2 = s < 0 ? -1 : TwoOfFiveDigit(static_cast<unsigned>(s));
        // Only the last character of the label may be the marker; anywhere
        // else it rejects the symbol.
        const bool marker = d2 < 0 && pair + 1 == pairs && SplitWideNarrow(spaces, 0) == 0;
        if (marker) s = 0;
        if (d1 < 0 || (d2 < 0 && !marker)) return false;
        buffer[static_cast<std::size_t>(2 * pair)] = static_cast<std::uint8_t>('0' + d1);
        buffer[static_cast<std::size_t>(2 * pair + 1)] = marker ? kMarker : static_cast<std::uint8_t>('0' + d2);
        for (int i = 0; i < 10; ++i) {
            const std::int32_t w = v.at(k + i);
            const int bit = i % 2 == 0 ? (b >> (4 - i / 2)) & 1 : (s >> (4 - i / 2)) & 1;
            if (bit) {
                widest = std::max(widest, w);
            } else {
                narrowSum += w;
                ++narrowCount;
            }
        }
    }
    const int stop = n - kStopElements;
    const std::array<std::int32_t, 3> stopBars{v.at(stop), v.at(stop + 1), v.at(stop + 2)};
    // Wide bar first, then two narrow elements.
    const std::int64_t narrowMean = narrowSum / narrowCount;
    if (2 * stopBars[0] < 3 * std::max(stopBars[1], stopBars[2]) || 2 * stopBars[1] > 3 * narrowMean + narrowMean ||
        2 * stopBars[2] > 3 * narrowMean + narrowMean) {
        return false;
    }
    widest = std::max(widest, stopBars[0]);
    if (!QuietZoneAt(v, -1, static_cast<std::int32_t>(narrowMean), widest) ||
        !QuietZoneAt(v, n, static_cast<std::int32_t>(narrowMean), widest)) {
        return false;
    }
    if (buffer[static_cast<std::size_t>(2 * pairs - 1)] == kMarker) {
        buffer[static_cast<std::size_t>(2 * pairs - 1)] = '0';
        p.digits = 2 * pairs - 1;
    } else {
        p.digits = 2 * pairs;
    }
    p.elements = n;
    p.view = v;
    return true;
}

}  // namespace


std::uint16_t Code25IntFixedLength() {
    const std::uint16_t opt = options();
    if (!(opt & kIntFixed)) return static_cast<std::uint16_t>(length1(opt));
    return MinNonZero(MinNonZero(static_cast<std::uint16_t>(length1(opt)), BlockByte(BlockId::Code25Int, kLength2)),
                      BlockByte(BlockId::Code25Int, kLength3));
}

std::uint16_t Code25IntMinimum() {
    if (intCheckMode(options()) == 2) return 48;
    return gRequiredLength > 2 ? static_cast<std::uint16_t>(5 * gRequiredLength + 7) : 18;
}

void Code25IntReset() {
    gRequiredLength = Code25IntFixedLength();
    gMinElements = Code25IntMinimum();
}

void Code25IntStartLine() {}

std::uint16_t Code25IntDecode(CharBuffer& buffer) {
    LinearDecodeError = kErrNone;
    const int c = Stream.cursor;
    if (c + 1 < gMinElements) {
        LowerMinimumElements(gMinElements);
        LinearDecodeError = 1;
        return 0;
    }
    if (Stream.width(c + 1) < 4 * std::uint32_t{Stream.width(c)}) {
        LinearDecodeError = 3;
        return 0;
    }
    Parse p;
    bool found = false;
    for (bool fromEnd : {false, true}) {
        for (int pairs = 1; !found && kStartElements + 10 * pairs + kStopElements <= c + 1; ++pairs) {
            // Cheap test first: a quiet zone where this many pairs would end.
            const int n = kStartElements + 10 * pairs + kStopElements;
            const PrintedView v = PrintedView::FromCursor(n, fromEnd);
            if (!v.has(-1) || !v.has(n) || v.at(n) < 3 * v.at(n - 1)) continue;
            found = parseSymbol(pairs, fromEnd, buffer, p);
        }
        if (found) break;
    }
    if (!found) {
        LinearDecodeError = 5;
        return 0;
    }
    if (p.digits < 2 || p.digits < gRequiredLength) {
        LinearDecodeError = 1;
        return 0;
    }
    auto& l = CurrentLabel;
    l.data = 0;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(p.digits);
    l.symbology = kSymInterleaved25;
    l.kind = kKindOrdinary;
    l.format = Code25IntFormat;
    l.extraRedundancy = 0;
    l.start = ElementPosition(c);
    l.end = ElementPosition(c - p.elements + 1);
    Stream.cursor = c - p.elements;
    return 1;
}

std::uint16_t Code25IntFormat(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t opt = options();
    const unsigned mode = intCheckMode(opt);
    bool ok = true;
    if (mode == 1) ok = CheckMod10Weight3(l.data, l.length, l.direction);
    else if (mode == 2) ok = l.length == 7 && CheckMod11Weighted(l.data, 7, l.direction);
    if (!ok) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    if (mode == 2) {
        ok = l.length == 7;
    } else if (opt & kIntFixed) {
        const unsigned len = l.length;
        ok = len == length1(opt) || len == BlockByte(BlockId::Code25Int, kLength2) ||
             len == BlockByte(BlockId::Code25Int, kLength3);
    } else {
        ok = LabelLengthAtLeast(static_cast<std::uint8_t>(length1(opt)));
    }
    if (!ok) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    const bool stripped = flag && (mode == 1 || mode == 2) && !(opt & kIntSendCheck);
    if (stripped) --l.length;
    l.aimLetter = 'I';
    l.aimModifier = mode == 1 ? (stripped ? '3' : '1') : '0';
    if (mode == 2 && stripped) {
        l.aimLetter = 'X';
        l.aimModifier = '0';
    }
    CopyIdString(static_cast<std::uint8_t>(BlockId::Code25Int), kIdString);
    return 1;
}

}  // namespace qdx
