// Code 93 half-symbol joining: a symbol whose middle cannot be read is
// taken in two parts, one from each margin, and completed by erasure
// correction.
#include "linear/code93.h"

#include "engine/element_stream.h"

#include <algorithm>

namespace qdx {

using namespace code93;

int Code93FindLength(const Code93Part& p) {
    if (p.count < 5) return -1;
    const bool fromStart = p.values[0] == kExtendedStartStop;
    for (int i = 4; i < p.count; ++i) {
        if (p.values[static_cast<std::size_t>(i)] != 52) continue;
        if (fromStart) return i + 1 < p.count ? p.values[static_cast<std::size_t>(i + 1)] : -1;
        return p.values[static_cast<std::size_t>(i - 1)];
    }
    return -1;
}

std::uint16_t Code93PartsComplete(const Code93Part& first, const Code93Part* second, int& expected) {
    expected = Code93FindLength(first);
    if (expected < 0 && second) expected = Code93FindLength(*second);
    const int have = first.count + (second ? second->count : 0);
    if (expected >= 0) return have >= expected + (second ? 6 : 5) ? 1 : 0;
    if (!second) return 0;
    // Without a length indicator the unread characters are counted from
    // the width of the line between the parts.
    // The first part was read down the line, the second up it; the unread
    // elements lie between them.
    const int lo = second->next, hi = first.next;
    if (first.first <= second->first || hi < lo - 1) return 0;
    std::uint32_t between = 0;
    for (int i = lo; i <= hi; ++i) between += Code93ElementWidth(i);
    const std::uint32_t mean = (first.lastWidth + second->lastWidth) / 2;
    const int missing = RoundDiv(between, mean);
    if (missing > 4) return 0;
    expected = have + missing - 10;
    return expected > 0 ? 1 : 0;
}

int Code93AssembleParts(const Code93Part& first, const Code93Part* second, int expected,
                        std::span<std::uint8_t, kMaxChars + 1> whole) {
    const int total = expected + 10;
    if (expected <= 0 || total > kMaxChars + 1) return 0;
    // Symbol order: the part read from the start as read, then the unread
    // values, then the part read from the end turned round.
    const Code93Part* fromStart = first.mirrored ? second : &first;
    const Code93Part* fromEnd = first.mirrored ? &first : second;
    if (second && (fromStart == nullptr || fromEnd == nullptr)) return 0;  // both from one end
    const int head = fromStart ? fromStart->count : 0, tail = fromEnd ? fromEnd->count : 0;
    // A lone part is closed by the character it implies at the other end.
    const int closing = second ? 0 : 1;
    if (head + tail + closing > total) return 0;
    std::fill(whole.begin(), whole.begin() + total, kUnread);
    for (int i = 0; i < head; ++i) whole[static_cast<std::size_t>(i)] = fromStart->values[static_cast<std::size_t>(i)];
    for (int i = 0; i < tail; ++i)
        whole[static_cast<std::size_t>(total - 1 - i)] = fromEnd->values[static_cast<std::size_t>(i)];
    if (!second) {
        if (fromStart) whole[static_cast<std::size_t>(total - 1)] = kStartStop;
        else whole[0] = kExtendedStartStop;
    }
    return total;
}

}  // namespace qdx
