/*
 * Converts PDF417 codewords between bit masks, element widths and search keys. On first use the
 * masks of all clusters are expanded to widths, keyed and sorted into one table, which the lookups
 * then search by bisection. The way back expands a single mask on demand, and PdfLookupWidths uses
 * it to confirm what the key found.
 */
#include "stacked/pdf417_patterns.h"

#include <algorithm>
#include <numeric>

namespace qdx {

namespace pdf417_detail {
extern const std::uint32_t kPatternMasks[3][929];
}

namespace {

// Counts runs from the top module down: 11111111010101000 gives 8, 1, 1, 1, 1, 1, 1, 3. The index
// stops at the last element, so surplus changes of colour cannot run past the array.
PdfWidths widthsOfMask(std::uint32_t mask) {
    PdfWidths w{};
    int e = 0;
    bool previous = true;
    for (int i = kPdfPatternModules - 1; i >= 0; --i) {
        const bool bar = (mask >> i) & 1u;
        if (i != kPdfPatternModules - 1 && bar != previous && e < kPdfPatternElements - 1) ++e;
        ++w[static_cast<std::size_t>(e)];
        previous = bar;
    }
    return w;
}

struct KeyTable {
    std::array<std::uint32_t, kPdfPatternCount> keys{};
    std::array<std::uint16_t, kPdfPatternCount> values{};

    KeyTable() {
        std::array<std::pair<std::uint32_t, std::uint16_t>, kPdfPatternCount> entries{};
        std::size_t n = 0;
        for (int c = 0; c < kPdfClusterCount; ++c) {
            for (int v = 0; v < kPdfCodewordValues; ++v) {
                const PdfWidths w = widthsOfMask(pdf417_detail::kPatternMasks[c][v]);
                entries[n++] = {PdfPatternKey(w), PdfTableValue(static_cast<std::uint16_t>(v), c)};
            }
        }
        // Key and value are sorted as pairs so that they stay together, then split into two arrays
        // with matching indices.
        std::sort(entries.begin(), entries.end());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            keys[i] = entries[i].first;
            values[i] = entries[i].second;
        }
    }
};

const KeyTable& keyTable() {
    // Built once, on the first call, and kept, so the spans handed out stay valid.
    static const KeyTable table;
    return table;
}

}  // namespace

std::uint32_t PdfPatternKey(const PdfWidths& w) {
    std::uint32_t key = 0;
    // Eight widths give seven sums, 28 bits in all: the start pattern 8, 1, 1, 1, 1, 1, 1, 3
    // becomes 0x9222224.
    for (std::size_t i = 0; i + 1 < w.size(); ++i) key = (key << 4) | ((w[i] + w[i + 1]) & 0xFu);
    return key;
}

std::span<const std::uint32_t, kPdfPatternCount> PdfCodewordKeys() { return keyTable().keys; }
std::span<const std::uint16_t, kPdfPatternCount> PdfCodewordKeyValues() { return keyTable().values; }

std::optional<PdfCodeword> PdfLookupKey(std::uint32_t key) {
    const auto& t = keyTable();
    const auto it = std::lower_bound(t.keys.begin(), t.keys.end(), key);
    if (it == t.keys.end() || *it != key) return std::nullopt;
    const std::uint16_t v = t.values[static_cast<std::size_t>(it - t.keys.begin())];
    return PdfCodeword{PdfCodewordOf(v), PdfClusterOf(v)};
}

std::optional<PdfCodeword> PdfLookupWidths(const PdfWidths& widths) {
    int total = 0;
    for (std::uint8_t w : widths) {
        if (w < 1 || w > 6) return std::nullopt;
        total += w;
    }
    if (total != kPdfPatternModules) return std::nullopt;
    auto found = PdfLookupKey(PdfPatternKey(widths));
    // Pair sums fix a pattern only up to moving width between odd and even
    // elements; the widths themselves must match.
    if (found && PdfCodewordWidths(found->cluster, found->value) != widths) return std::nullopt;
    return found;
}

std::optional<PdfWidths> PdfCodewordWidths(int clusterIndex, std::uint16_t value) {
    if (clusterIndex < 0 || clusterIndex >= kPdfClusterCount || value >= kPdfCodewordValues) return std::nullopt;
    return widthsOfMask(pdf417_detail::kPatternMasks[clusterIndex][value]);
}

// The remainder of a negative number is negative in C++: bars 1, 6, 1, 6 give -10, then -1, and
// adding 9 makes it 8.
int PdfClusterNumber(const PdfWidths& w) { return ((w[0] - w[2] + w[4] - w[6]) % 9 + 9) % 9; }

}  // namespace qdx
