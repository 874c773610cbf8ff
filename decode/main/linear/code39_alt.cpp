#include "linear/code39_alt.h"

#include "qdx/decoder_interface.h"
#include "engine/element_stream.h"
#include "engine/linear_imager.h"
#include "engine/setup_blocks.h"
#include "engine/utilities.h"
#include "linear/code39.h"
#include "linear/code39_patterns.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qdx {

namespace {

using namespace code39;

constexpr int kCharElements = 9;
constexpr std::uint16_t kAltFailed = 2;

// The 44 characters of Code 39 as wide-element masks over their nine
// elements, first element in bit 8 (bars at elements 0, 2, 4, 6, 8).
constexpr const auto& kPatterns = kCharPatterns;

bool isWide(std::uint16_t mask, int element) { return (mask >> (8 - element)) & 1u; }

// One element of the line in reading order: its width and the amplitude
// of the edge that ends it.
struct Element {
    double width = 0;
    double edge = 0;
};

class ProfileReader {
public:
    ProfileReader(int first, int step) : first_(first), step_(step) {}

    // Element k of the reading order; width 0 past the line.
    Element at(int k) const {
        const int i = first_ + k * step_;
        const auto& s = Stream;
        if (i < 0 || i >= s.count) return {};
        // The strength class stored with an element belongs to the edge
        // after it in line order.
        const int edgeOwner = step_ > 0 ? i : i - 1;
        const std::uint16_t mode = LinearImager.current ? LinearImager.current->strengthMode : 0;
        const double edge =
            edgeOwner >= 0 && edgeOwner < s.count ? ExpandEdgeStrength(static_cast<std::uint16_t>(s.widths[edgeOwner] >> 10), mode) : 0;
        return {static_cast<double>(s.widths[i] & 0x3FF), edge};
    }
    int size() const { return step_ > 0 ? Stream.count - first_ : first_ + 1; }

    // Fit of the character whose nine elements begin at k to a pattern;
    // the lower the better. The widths of a line cut for this reader run
    // between the signal extremes of neighbouring elements, each across
    // one edge, so positions are compared at element centres.
    double cost(int k, std::uint16_t wide, double ratio, bool last) const {
        auto modules = [&](int j) { return isWide(wide, j) ? ratio : 1.0; };
        // Centre of element j from the centre of element 0, in modules.
        std::array<double, kCharElements> centre{};
        double run = 0;
        for (int j = 1; j < kCharElements; ++j) {
            run += modules(j - 1);
            centre[static_cast<std::size_t>(j)] = run + (modules(j) - modules(0)) / 2;
        }
        std::array<double, kCharElements> seen{};
        for (int j = 1; j < kCharElements; ++j)
            seen[static_cast<std::size_t>(j)] = seen[static_cast<std::size_t>(j - 1)] + at(k + j - 1).width;
        const double unit = seen[kCharElements - 1] / centre[kCharElements - 1];
        if (!(unit > 0)) return 1e9;
        double position = 0;
        for (int j = 1; j + 1 < kCharElements; ++j) {
            const double d = seen[static_cast<std::size_t>(j)] / unit - centre[static_cast<std::size_t>(j)];
            position += d * d;
        }
        // Edge j lies between elements j - 1 and j (edge 0 before the
        // character, edge 9 after it). Its amplitude grows with the wide
        // elements beside it (a narrow one does not reach the full level):
        // the amplitudes are fitted to a + b x (wide neighbours), and a
        // small spread between the edges tells nothing. The swing of an
        // edge to a margin also depends on what lies beyond the margin: it
        // counts as strong but no stronger than the character's own edges.
        const bool first = k == 0;
        constexpr double n = kCharElements + 1;
        std::array<double, kCharElements + 1> edge{}, neighbours{};
        double hi = 0, lo = 1e9;
        for (int j = 0; j <= kCharElements; ++j) {
            const auto i = static_cast<std::size_t>(j);
            edge[i] = at(k + j - 1).edge;
            const bool before = j > 0 ? isWide(wide, j - 1) : first;
            const bool after = j < kCharElements ? isWide(wide, j) : last;
            neighbours[i] = (before ? 1.0 : 0.0) + (after ? 1.0 : 0.0);
            if ((j == 0 && first) || (j == kCharElements && last)) continue;
            hi = std::max(hi, edge[i]);
            lo = std::min(lo, edge[i]);
        }
        if (first) edge[0] = std::min(edge[0], kMarginEdgeCap * hi);
        if (last) edge[kCharElements] = std::min(edge[kCharElements], kMarginEdgeCap * hi);
        for (const std::size_t i : {std::size_t{0}, edge.size() - 1}) {
            hi = std::max(hi, edge[i]);
            lo = std::min(lo, edge[i]);
        }
        const double spread = hi > 0 ? (hi - lo) / hi : 0;
        double strength = 0;
        if (spread > 0.25) {
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (std::size_t i = 0; i < edge.size(); ++i) {
                sx += neighbours[i];
                sy += edge[i];
                sxx += neighbours[i] * neighbours[i];
                sxy += neighbours[i] * edge[i];
            }
            const double det = n * sxx - sx * sx;
            const double slope = det > 0 ? (n * sxy - sx * sy) / det : 0;
            const double offset = (sy - slope * sx) / n;
            if (slope <= 0) return 1e9;
            for (std::size_t i = 0; i < edge.size(); ++i) {
                const double r = (edge[i] - offset - slope * neighbours[i]) / (hi - lo);
                strength += r * r;
            }
        }
        return 0.5 * position + 8.0 * spread * strength;
    }

    // The best pattern at k: its index, or -1 when no pattern fits clearly.
    int match(int k, double ratio, bool last, double& best) const {
        best = 1e9;
        double second = 1e9;
        int found = -1;
        for (std::size_t p = 0; p < kPatterns.size(); ++p) {
            const double c = cost(k, kPatterns[p].wide, ratio, last);
            if (c < best) {
                second = best;
                best = c;
                found = static_cast<int>(p);
            } else if (c < second) {
                second = c;
            }
        }
        if (found < 0 || best > kMaxCost || second - best < kMinLead) return -1;
        return found;
    }

    static constexpr double kMaxCost = 3.0;
    static constexpr double kMarginEdgeCap = 1.5;
    static constexpr double kMinLead = 0.6;

private:
    int first_, step_;
};

double charWidth(const ProfileReader& r, int k) {
    double w = 0;
    for (int j = 0; j < kCharElements; ++j) w += r.at(k + j).width;
    return w;
}

// Reads one symbol from the margin before reading-order element 0.
std::uint16_t readFrom(const ProfileReader& r, CharBuffer& buffer, std::uint16_t options, int& chars) {
    chars = 0;
    // The margin: the quiet zone, which a faint extreme inside it may cut
    // in two.
    const double startWidth = charWidth(r, 0);
    double margin = r.at(-1).width;
    if (margin < startWidth / 3) margin += r.at(-2).width;
    if (r.size() < 3 * (kCharElements + 1) || startWidth <= 0 || margin < startWidth / 3) return 0;

    // The wide-to-narrow ratio that fits the start character best.
    const bool stars = options & kStartStar, dollars = options & kStartDollar;
    double ratio = 0, bestCost = 1e9;
    int startPattern = -1;
    for (double q = 1.25; q <= 3.01; q += 0.125) {
        for (std::size_t p = 0; p < kPatterns.size(); ++p) {
            const std::uint8_t ch = kPatterns[p].character;
            if (!((ch == '*' && stars) || (ch == '$' && dollars))) continue;
            const double c = r.cost(0, kPatterns[p].wide, q, false);
            if (c < bestCost) {
                bestCost = c;
                ratio = q;
                startPattern = static_cast<int>(p);
            }
        }
    }
    if (startPattern < 0) return 0;
    double cost = 0;
    if (r.match(0, ratio, false, cost) != startPattern) return 0;
    const std::uint8_t start = kPatterns[static_cast<std::size_t>(startPattern)].character;
    buffer[0] = start;
    chars = 1;

    const int limit = std::min<int>(kCharBufferLast, 255);
    double previous = startWidth;
    int k = kCharElements + 1;
    while (chars < limit) {
        // The gap before the character must stay narrow.
        const double gap = r.at(k - 1).width;
        const double width = charWidth(r, k);
        if (width <= 0 || k + kCharElements > r.size()) return 0;
        if (std::abs(width - previous) > previous / 4 || gap > width / 4) return 0;
        // The last character has the margin after it instead of a gap.
        const Element after = r.at(k + kCharElements);
        const bool last = after.width >= width / 3 || k + kCharElements >= r.size();
        const int p = r.match(k, ratio, last, cost);
        if (p < 0) return 0;
        const std::uint8_t ch = kPatterns[static_cast<std::size_t>(p)].character;
        buffer[static_cast<std::size_t>(chars++)] = ch;
        previous = width;
        k += kCharElements + 1;
        if (ch == start) {
            // The closing character needs its margin.
            if (!last) return 0;
            return chars >= 3 ? 1 : 0;
        }
        if (ch == '*' || last) return 0;
    }
    return 0;
}

}  // namespace

std::uint16_t Code39AltDecode(CharBuffer& buffer) {
    LinearDecodeError = kAltFailed;
    const auto* set = LinearImager.current;
    if (!LinearImager.rawInput || set == nullptr || !(set->flags & 4) || Stream.count < 3 * (kCharElements + 1))
        return 0;
    const std::uint16_t options = BlockWord(BlockId::Code39, kOptions);
    // From the line start towards its end, and from its end back; the
    // symbol starts after the first wide element (its margin) that each
    // side meets within three quarters of the line.
    const int reach = 3 * Stream.count / 4;
    for (int side = 0; side < 2; ++side) {
        for (int m = 0; m < reach; ++m) {
            const int step = side == 0 ? 1 : -1;
            const ProfileReader r(side == 0 ? 1 + m : Stream.count - 2 - m, step);
            int chars = 0;
            if (!readFrom(r, buffer, options, chars)) continue;
            auto& l = CurrentLabel;
            l.data = 0;
            l.direction = 1;
            l.length = static_cast<std::uint16_t>(chars);
            ClaimLabel({.symbology = kSymCode39, .format = Code39Format});
            l.start = l.end = 0;  // a raw-profile read has no element positions
            l.decodeState = 1;
            Code39LabelFlags = buffer[0] == '$' ? kDollarStart : 0;
            LinearDecodeError = kErrNone;
            return 1;
        }
    }
    LinearDecodeError = kAltFailed;
    return 0;
}

}  // namespace qdx
