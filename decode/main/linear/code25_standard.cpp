// Standard 2 of 5: one digit in the bars of every five, all spaces narrow,
// with the three-bar start/stop or the two-bar (IATA) form.
#include "engine/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/check_digits.h"
#include "linear/code25.h"

#include <algorithm>
#include <array>

namespace qdx {

namespace {

using namespace code25;

std::uint16_t gRequiredLength = 6;
std::uint16_t gMinElements = 72;

std::uint16_t options() { return BlockWord(BlockId::Code25S, kOptions); }

struct Form {
    int startElements, stopElements;
    unsigned startBars, stopBars;  // wide bars, first bar highest
    int barCount;                  // bars in each of start and stop
};
// Three-bar: start wide, wide, narrow; stop wide, narrow, wide. Two-bar:
// start narrow, narrow; stop wide, narrow.
constexpr Form kThreeBar{6, 5, 0b110, 0b101, 3};
constexpr Form kTwoBar{4, 3, 0b00, 0b10, 2};

struct Parse {
    int digits = 0;
    int elements = 0;
};

// Bars of a start or stop pattern at k (bars at k, k+2, ...), classified
// against the digits' narrow and wide means.
bool endPatternFits(const PrintedView& v, int k, int bars, unsigned expected, std::int64_t narrow, std::int64_t wide) {
    for (int i = 0; i < bars; ++i) {
        const std::int64_t w = v.at(k + 2 * i);
        const bool isWide = 2 * w > narrow + wide;
        const bool wantWide = (expected >> (bars - 1 - i)) & 1;
        if (isWide != wantWide || w <= 0) return false;
    }
    return true;
}

bool parseSymbol(const Form& form, int digits, bool fromEnd, CharBuffer& buffer, Parse& p) {
    const int n = form.startElements + 10 * digits + form.stopElements;
    const PrintedView v = PrintedView::FromCursor(n, fromEnd);
    std::int64_t narrowBars = 0, wideBars = 0, spaces = 0;
    int narrowCount = 0, wideCount = 0, spaceCount = 0;
    std::int32_t widest = 0, widestSpace = 0, narrowestSpace = 0x7FFFFFFF;
    for (int d = 0; d < digits; ++d) {
        const int k = form.startElements + 10 * d;
        std::array<std::int32_t, 5> bars{};
        for (int i = 0; i < 5; ++i) {
            bars[static_cast<std::size_t>(i)] = v.at(k + 2 * i);
            const std::int32_t s = v.at(k + 2 * i + 1);
            spaces += s;
            ++spaceCount;
            widestSpace = std::max(widestSpace, s);
            narrowestSpace = std::min(narrowestSpace, s);
        }
        const int b = SplitWideNarrow(bars, 2);
        const int digit = b < 0 ? -1 : TwoOfFiveDigit(static_cast<unsigned>(b));
        if (digit < 0) return false;
        buffer[static_cast<std::size_t>(d)] = static_cast<std::uint8_t>('0' + digit);
        for (int i = 0; i < 5; ++i) {
            const std::int32_t w = bars[static_cast<std::size_t>(i)];
            if ((b >> (4 - i)) & 1) {
                wideBars += w;
                ++wideCount;
                widest = std::max(widest, w);
            } else {
                narrowBars += w;
                ++narrowCount;
            }
        }
    }
    const std::int64_t narrow = narrowBars / narrowCount, wide = wideBars / wideCount;
    // Every space is narrow: clearly below the wide bars.
    if (narrowestSpace <= 0 || 2 * std::int64_t{widestSpace} >= narrow + wide) return false;
    for (int i = 0; i < form.startElements / 2; ++i) {
        if (2 * std::int64_t{v.at(2 * i + 1)} >= narrow + wide) return false;
    }
    for (int i = 0; i + 1 < form.stopElements; i += 2) {
        if (2 * std::int64_t{v.at(n - form.stopElements + i + 1)} >= narrow + wide) return false;
    }
    if (!endPatternFits(v, 0, form.barCount, form.startBars, narrow, wide) ||
        !endPatternFits(v, n - form.stopElements, form.barCount, form.stopBars, narrow, wide)) {
        return false;
    }
    const auto narrowMean = static_cast<std::int32_t>((narrowBars + spaces) / (narrowCount + spaceCount));
    if (!QuietZoneAt(v, -1, narrowMean, widest) || !QuietZoneAt(v, n, narrowMean, widest)) return false;
    p.digits = digits;
    p.elements = n;
    return true;
}

}  // namespace


std::uint16_t Code25SFixedLength() {
    const std::uint16_t opt = options();
    if (!(opt & kStdFixed)) return static_cast<std::uint16_t>(length1(opt));
    return MinNonZero(MinNonZero(static_cast<std::uint16_t>(length1(opt)), BlockByte(BlockId::Code25S, kLength2)),
                      BlockByte(BlockId::Code25S, kLength3));
}

std::uint16_t Code25SMinimum() {
    const std::uint16_t base = gRequiredLength >= 4 ? static_cast<std::uint16_t>(10 * gRequiredLength + 12) : 42;
    return (options() & kStdTwoBar) ? static_cast<std::uint16_t>(base - 4) : base;
}

void Code25SReset() {
    gRequiredLength = Code25SFixedLength();
    gMinElements = Code25SMinimum();
}

std::uint16_t Code25SDecode(CharBuffer& buffer) {
    LinearDecodeError = kErrNone;
    const std::uint16_t opt = options();
    const int c = Stream.cursor;
    if (c + 1 < gMinElements) {
        LowerMinimumElements(gMinElements);
        LinearDecodeError = 1;
        return 0;
    }
    // The margin against the narrowest of the first bars: the first bar of
    // the three-bar form is wide whichever end the scan starts from.
    const std::uint32_t firstNarrow = std::min({Stream.width(c), Stream.width(c - 2), Stream.width(c - 4)});
    if (Stream.width(c + 1) < 4 * firstNarrow) {
        LinearDecodeError = 3;
        return 0;
    }
    const Form& form = (opt & kStdTwoBar) ? kTwoBar : kThreeBar;
    Parse p;
    bool found = false;
    for (bool fromEnd : {false, true}) {
        for (int digits = 1; !found && form.startElements + 10 * digits + form.stopElements <= c + 1; ++digits) {
            if (digits > kCharBufferLast) break;
            const int n = form.startElements + 10 * digits + form.stopElements;
            const PrintedView v = PrintedView::FromCursor(n, fromEnd);
            if (!v.has(-1) || !v.has(n) || v.at(n) < 3 * v.at(n - 1)) continue;
            found = parseSymbol(form, digits, fromEnd, buffer, p);
        }
        if (found) break;
    }
    if (!found) {
        LinearDecodeError = 5;
        return 0;
    }
    if (p.digits < 3 || p.digits < gRequiredLength) {
        LinearDecodeError = 1;
        return 0;
    }
    if ((opt & kStdCheck) && !CheckMod10Weight3(0, static_cast<std::uint16_t>(p.digits), 1)) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    auto& l = CurrentLabel;
    l.data = 0;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(p.digits);
    l.symbology = kSymStandard25;
    l.kind = kKindOrdinary;
    l.format = Code25SFormat;
    l.extraRedundancy = 0;
    l.start = ElementPosition(c);
    l.end = ElementPosition(c - p.elements + 1);
    Stream.cursor = c - p.elements;
    return 1;
}

std::uint16_t Code25SFormat(std::uint16_t flag) {
    auto& l = CurrentLabel;
    const std::uint16_t opt = options();
    bool ok = true;
    if (opt & kStdFixed) {
        const unsigned len = l.length;
        ok = len == length1(opt) || len == BlockByte(BlockId::Code25S, kLength2) ||
             len == BlockByte(BlockId::Code25S, kLength3);
    } else {
        ok = LabelLengthAtLeast(static_cast<std::uint8_t>(length1(opt)));
    }
    if (!ok) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    const bool check = opt & kStdCheck;
    const bool stripped = flag && check && !(opt & kStdSendCheck);
    if (stripped) --l.length;
    if (opt & kStdTwoBar) {
        l.aimLetter = 'R';
        l.aimModifier = !check ? '0' : (stripped ? '3' : '1');
    } else {
        l.aimLetter = stripped ? 'X' : 'S';
        l.aimModifier = '0';
    }
    CopyIdString(static_cast<std::uint8_t>(BlockId::Code25S), kIdString);
    return 1;
}

}  // namespace qdx
