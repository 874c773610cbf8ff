// Code 93 characters: the bar patterns of the 55 values and reading one
// character from six element widths.
#include "linear/code93.h"

#include "engine/element_stream.h"
#include "engine/linear_imager.h"

#include <algorithm>
#include <array>

namespace qdx {

namespace {

// The published table (values 0-46), the extended characters 47-53 and
// the start/stop character 54, as module widths bar, space, ...
constexpr const char* kPatterns[55] = {
    "131112", "111213", "111312", "111411", "121113", "121212", "121311", "111114", "131211", "141111",
    "211113", "211212", "211311", "221112", "221211", "231111", "112113", "112212", "112311", "122112",
    "132111", "111123", "111222", "111321", "121122", "131121", "212112", "212211", "211122", "211221",
    "221121", "222111", "112122", "112221", "122121", "123111", "121131", "311112", "311211", "321111",
    "112131", "113121", "211131", "121221", "312111", "311121", "122211", "111132", "111231", "113112",
    "113211", "114111", "411111", "213111", "111141",
};
constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Edge-to-edge key of a pattern: the five sums of neighbouring elements,
// which ink spread leaves unchanged.
constexpr std::uint32_t patternKey(const char* p) {
    std::uint32_t key = 0;
    for (int k = 0; k < 5; ++k) key = key * 16 + static_cast<std::uint32_t>((p[k] - '0') + (p[k + 1] - '0'));
    return key;
}
constexpr std::array<std::uint32_t, 55> kKeys = [] {
    std::array<std::uint32_t, 55> keys{};
    for (std::size_t v = 0; v < keys.size(); ++v) keys[v] = patternKey(kPatterns[v]);
    return keys;
}();

}  // namespace

// Widths of a line cut with edge-strength classes carry them in bits 10-15.
std::uint32_t Code93ElementWidth(int index) {
    const std::uint16_t w = Stream.width(index);
    const auto* set = LinearImager.current;
    return LinearImager.rawInput && set && (set->flags & 4) ? w & 0x3FFu : w;
}

// Reads the six elements first, first + step, ... in this order. Returns
// the value or -1, and the character width.
int Code93ReadChar(int first, int step, std::uint32_t& width) {
    const auto& s = Stream;
    const int last = first + 5 * step;
    if (std::min(first, last) < 0 || std::max(first, last) >= s.count) return -1;
    std::array<std::uint32_t, 6> e{};
    width = 0;
    for (int k = 0; k < 6; ++k) {
        e[static_cast<std::size_t>(k)] = Code93ElementWidth(first + k * step);
        width += e[static_cast<std::size_t>(k)];
    }
    if (width == 0) return -1;
    std::uint32_t key = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        const std::uint64_t t = ((std::uint64_t{e[k]} + e[k + 1]) * 18 + width) / (2 * std::uint64_t{width});
        if (t < 2 || t > 7) return -1;
        key = key * 16 + static_cast<std::uint32_t>(t);
    }
    for (int v = 0; v < 55; ++v) {
        if (kKeys[static_cast<std::size_t>(v)] == key) return v;
    }
    return -1;
}

const char* Code93Pattern(std::uint8_t value) { return value < 55 ? kPatterns[value] : nullptr; }

char Code93CharOf(std::uint8_t value) { return value < 43 ? kChars[value] : 0; }

}  // namespace qdx
