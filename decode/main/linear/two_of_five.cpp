// Narrow/wide helpers shared by the 2 of 5 modules.
#include "engine/element_stream.h"
#include "engine/setup_blocks.h"
#include "linear/code25.h"

#include <algorithm>
#include <array>

namespace qdx {

int TwoOfFiveDigit(unsigned pattern) {
    // Weights 1, 2, 4, 7 and a parity element, first element highest; 0 is
    // the pattern with weights 4 and 7.
    static constexpr std::array<std::uint8_t, 10> kPatterns{0b00110, 0b10001, 0b01001, 0b11000, 0b00101,
                                                            0b10100, 0b01100, 0b00011, 0b10010, 0b01010};
    for (int d = 0; d < 10; ++d) {
        if (kPatterns[static_cast<std::size_t>(d)] == pattern) return d;
    }
    return -1;
}

int SplitWideNarrow(std::span<const std::int32_t> widths, int wide) {
    const int n = static_cast<int>(widths.size());
    if (n == 0 || n > 16 || wide < 0 || wide > n) return -1;
    std::array<int, 16> order{};
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::sort(order.begin(), order.begin() + n, [&](int a, int b) {
        return widths[static_cast<std::size_t>(a)] > widths[static_cast<std::size_t>(b)];
    });
    const std::int32_t narrowMax = wide < n ? widths[static_cast<std::size_t>(order[static_cast<std::size_t>(wide)])] : 0;
    const std::int32_t narrowMin = widths[static_cast<std::size_t>(order[static_cast<std::size_t>(n - 1)])];
    if (narrowMin <= 0) return -1;
    if (wide > 0) {
        const std::int32_t wideMin = widths[static_cast<std::size_t>(order[static_cast<std::size_t>(wide - 1)])];
        const std::int32_t wideMax = widths[static_cast<std::size_t>(order[0])];
        // Wide at least 1.5 and at most 6 times narrow.
        if (2 * wideMin < 3 * narrowMax || wideMax > 6 * narrowMin) return -1;
    } else if (2 * narrowMax >= 3 * narrowMin + narrowMin) {
        return -1;  // "all narrow" that spreads by 2 or more
    }
    int pattern = 0;
    for (int k = 0; k < wide; ++k) pattern |= 1 << (n - 1 - order[static_cast<std::size_t>(k)]);
    return pattern;
}

bool PrintedView::has(int k) const {
    const int i = origin + k * step;
    return i >= 0 && i < Stream.count;
}

std::int32_t PrintedView::at(int k) const { return has(k) ? Stream.width(origin + k * step) : 0; }

PrintedView PrintedView::FromCursor(int n, bool fromEnd) {
    PrintedView v;
    const int c = Stream.cursor;
    if (fromEnd) {
        v.origin = c - n + 1;
        v.step = 1;
    } else {
        v.origin = c;
        v.step = -1;
    }
    return v;
}

bool QuietZoneAt(const PrintedView& v, int k, std::int32_t narrowMean, std::int32_t widest) {
    if (!v.has(k)) return false;
    const std::int64_t q = v.at(k);
    if (q == code25::kUnboundedMargin) return true;
    return q >= 4 * std::int64_t{narrowMean} && 2 * q >= 3 * std::int64_t{widest};
}

void CopyIdString(std::uint8_t block, std::size_t offset) {
    const auto id = static_cast<BlockId>(block);
    auto& l = CurrentLabel;
    l.idLength = std::min<std::uint16_t>(BlockWord(id, offset), 4);
    l.idString[0] = BlockWord(id, offset + 2);
    l.idString[1] = BlockWord(id, offset + 4);
}

}  // namespace qdx
