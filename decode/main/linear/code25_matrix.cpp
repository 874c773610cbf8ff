// Matrix 2 of 5: two wide of every five elements, bars and spaces alike,
// characters separated by a narrow space, between "*" start/stop
// characters.
#include "engine/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_core.h"
#include "engine/setup_blocks.h"
#include "linear/code25.h"

#include <algorithm>
#include <array>

namespace qdx {

namespace {

using namespace code25;

constexpr int kCharElements = 6;     // five elements and the gap
constexpr unsigned kStartStop = 0b10000;  // wide bar and four narrow elements

std::uint16_t options() { return BlockWord(BlockId::Code25M, kOptions); }

// The pattern of the five elements at k: each against the narrow width of
// its own colour (the narrowest bar of the character, and the gaps beside
// it), so that ink spread does not move the boundary.
int characterPattern(const PrintedView& v, int k, std::int32_t narrowSpace, int& wideCount) {
    const std::int32_t narrowBar = std::min({v.at(k), v.at(k + 2), v.at(k + 4)});
    if (narrowBar <= 0 || narrowSpace <= 0) return -1;
    int pattern = 0;
    wideCount = 0;
    for (int i = 0; i < 5; ++i) {
        const std::int64_t w = v.at(k + i);
        const std::int64_t ref = i % 2 == 0 ? narrowBar : narrowSpace;
        if (w > 6 * ref) return -1;
        // Wide above 1.7 narrow widths.
        if (10 * w > 17 * ref) {
            pattern |= 1 << (4 - i);
            ++wideCount;
        }
    }
    return pattern;
}

}  // namespace

void Code25MReset() {}

std::uint16_t Code25MDecode(CharBuffer& buffer) {
    LinearDecodeError = kErrNone;
    const unsigned minimum = matrixMinimum(options());
    const int c = Stream.cursor;
    const auto needed = static_cast<std::uint16_t>(minimum > 3 ? 6 * minimum : 18);
    if (c + 1 < needed) {
        LowerMinimumElements(needed);
        LinearDecodeError = 1;
        return 0;
    }
    // Margins count in narrow widths: the start character's first bar is
    // its wide one.
    const std::uint16_t margin = Stream.width(c + 1);
    const std::uint32_t firstNarrow = std::min({Stream.width(c), Stream.width(c - 2), Stream.width(c - 4)});
    if (margin < 3 * firstNarrow) {
        LinearDecodeError = 3;
        return 0;
    }
    int found = -1, foundElements = 0;
    for (bool fromEnd : {false, true}) {
        for (int chars = 3; found < 0 && kCharElements * (chars - 1) + 5 <= c + 1; ++chars) {
            if (chars - 2 > kCharBufferLast) break;
            const int n = kCharElements * (chars - 1) + 5;
            const PrintedView v = PrintedView::FromCursor(n, fromEnd);
            if (!v.has(-1) || !v.has(n) || v.at(n) < 3 * v.at(n - 1)) continue;
            // Reading from the symbol's end, the margin must also be six
            // times the first element, unless the line gives it as unbounded.
            if (fromEnd && margin != kUnboundedMargin && margin < 6 * firstNarrow) continue;
            std::int32_t gapMin = 0x7FFFFFFF, gapMax = 0, widest = 0;
            for (int g = 0; g + 1 < chars; ++g) {
                const std::int32_t w = v.at(kCharElements * g + 5);
                gapMin = std::min(gapMin, w);
                gapMax = std::max(gapMax, w);
            }
            if (gapMin <= 0 || 2 * gapMax > 3 * gapMin + gapMin) continue;
            bool ok = true;
            std::int64_t narrowSum = 0;
            int narrowCount = 0;
            for (int ch = 0; ch < chars && ok; ++ch) {
                const int k = kCharElements * ch;
                // The gap beside the character is a narrow space.
                const std::int32_t gap = v.at(ch + 1 < chars ? k + 5 : k - 1);
                int wides = 0;
                const int pattern = characterPattern(v, k, gap, wides);
                const bool end = ch == 0 || ch + 1 == chars;
                if (pattern < 0 || (end ? pattern != static_cast<int>(kStartStop) : wides != 2)) {
                    ok = false;
                    break;
                }
                if (!end) buffer[static_cast<std::size_t>(ch - 1)] = static_cast<std::uint8_t>('0' + TwoOfFiveDigit(static_cast<unsigned>(pattern)));
                for (int i = 0; i < 5; ++i) {
                    const std::int32_t w = v.at(k + i);
                    if ((pattern >> (4 - i)) & 1) {
                        widest = std::max(widest, w);
                    } else {
                        narrowSum += w;
                        ++narrowCount;
                    }
                }
            }
            if (!ok) continue;
            for (int ch = 1; ch + 1 < chars && ok; ++ch) {
                if (buffer[static_cast<std::size_t>(ch - 1)] < '0' || buffer[static_cast<std::size_t>(ch - 1)] > '9') ok = false;
            }
            const auto narrowMean = static_cast<std::int32_t>(narrowSum / std::max(narrowCount, 1));
            if (!ok || !QuietZoneAt(v, -1, narrowMean, widest) || !QuietZoneAt(v, n, narrowMean, widest)) continue;
            found = chars;
            foundElements = n;
        }
        if (found >= 0) break;
    }
    if (found < 0) {
        LinearDecodeError = 5;
        return 0;
    }
    const int length = found - 2;
    if (length < static_cast<int>(minimum)) {
        LinearDecodeError = 1;
        return 0;
    }
    auto& l = CurrentLabel;
    l.data = 0;
    l.direction = 1;
    l.length = static_cast<std::uint16_t>(length);
    l.symbology = kSymMatrix25;
    l.kind = kKindOrdinary;
    l.format = Code25MFormat;
    l.extraRedundancy = 0;
    l.start = ElementPosition(c);
    l.end = ElementPosition(c - foundElements + 1);
    Stream.cursor = c - foundElements;
    // Every Matrix 2 of 5 label asks one read more of the reread filter.
    LinearDecodeError = kErrReducedMargin;
    return 1;
}

std::uint16_t Code25MFormat(std::uint16_t) {
    auto& l = CurrentLabel;
    if (!LabelLengthAtLeast(static_cast<std::uint8_t>(matrixMinimum(options())))) {
        LinearDecodeError = kErrRejected;
        return 0;
    }
    l.aimLetter = 'X';
    l.aimModifier = '0';
    CopyIdString(static_cast<std::uint8_t>(BlockId::Code25M), kMatrixIdString);
    return 1;
}

}  // namespace qdx
