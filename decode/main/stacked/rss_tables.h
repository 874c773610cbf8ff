// Tables of the DataBar symbologies (ISO/IEC 24724): character groups,
// finder patterns and checksum weights.
#pragma once

#include <array>
#include <cstdint>

namespace qdx::rss {

struct CharGroup {
    std::uint8_t oddModules, oddWidest, evenModules, evenWidest;
    std::uint32_t multiplier;  // the value count of the set that is not selecting
    std::uint32_t base;        // first value of the group
    std::uint32_t count;       // values in the group
};

// RSS-14 outside characters (16 modules), selected by the odd set.
inline constexpr std::array<CharGroup, 5> kOutsideGroups{{
    {12, 8, 4, 1, 1, 0, 161},
    {10, 6, 6, 3, 10, 161, 800},
    {8, 4, 8, 5, 34, 961, 1054},
    {6, 3, 10, 6, 70, 2015, 700},
    {4, 1, 12, 8, 126, 2715, 126},
}};
// RSS-14 inside characters (15 modules), selected by the even set; the
// multiplier counts odd sets.
inline constexpr std::array<CharGroup, 4> kInsideGroups{{
    {5, 2, 10, 7, 4, 0, 336},
    {7, 4, 8, 5, 20, 336, 700},
    {9, 6, 6, 3, 48, 1036, 480},
    {11, 8, 4, 1, 81, 1516, 81},
}};
// RSS Limited characters (26 modules, 7 elements per set).
inline constexpr std::array<CharGroup, 7> kLimitedGroups{{
    {17, 6, 9, 3, 28, 0, 183064},
    {13, 5, 13, 4, 728, 183064, 637000},
    {9, 3, 17, 6, 6454, 820064, 180712},
    {15, 5, 11, 4, 203, 1000776, 490245},
    {11, 4, 15, 5, 2408, 1491021, 488824},
    {19, 8, 7, 1, 1, 1979845, 17094},
    {7, 1, 19, 8, 16632, 1996939, 16632},
}};
// RSS Expanded characters (17 modules).
inline constexpr std::array<CharGroup, 5> kExpandedGroups{{
    {12, 7, 5, 2, 4, 0, 348},
    {10, 5, 7, 4, 20, 348, 1040},
    {8, 4, 9, 5, 52, 1388, 1560},
    {6, 3, 11, 6, 104, 2948, 1040},
    {4, 1, 13, 8, 204, 3988, 204},
}};

// Finder patterns by value, wide end first (the last element is 1).
using FinderPattern = std::array<std::uint8_t, 5>;
inline constexpr std::array<FinderPattern, 9> kRss14Finders{{
    {3, 8, 2, 1, 1}, {3, 5, 5, 1, 1}, {3, 3, 7, 1, 1}, {3, 1, 9, 1, 1}, {2, 7, 4, 1, 1},
    {2, 5, 6, 1, 1}, {2, 3, 8, 1, 1}, {1, 5, 7, 1, 1}, {1, 3, 9, 1, 1},
}};
inline constexpr std::array<FinderPattern, 6> kExpandedFinders{{
    {1, 8, 4, 1, 1}, {3, 6, 4, 1, 1}, {3, 4, 6, 1, 1}, {3, 2, 8, 1, 1}, {2, 6, 5, 1, 1}, {2, 2, 9, 1, 1},
}};

// Checksum weights are successive powers of 3 modulo the checksum's base.
constexpr std::uint16_t PowerOf3(unsigned exponent, unsigned modulus) {
    std::uint32_t v = 1;
    for (unsigned i = 0; i < exponent; ++i) v = v * 3 % modulus;
    return static_cast<std::uint16_t>(v);
}
// RSS-14: character c (0 left outer, 1 left inner, 2 right outer, 3 right
// inner), element i in character order weighs 3^(8c + i) mod 79.
inline constexpr unsigned kRss14Modulus = 79;
// RSS Limited: left character element i 3^i, right 3^(14 + i), mod 89.
inline constexpr unsigned kLimitedModulus = 89;
// RSS Expanded: slot s (s >= 1) starts at 3^(8(s - 1)) mod 211.
inline constexpr unsigned kExpandedModulus = 211;

// RSS Limited check patterns: entry 21 x A + B is the check value of the
// pattern whose odd and even sets have values A and B, -1 for none.
extern const std::array<std::int8_t, 441> kLimitedCheckTable;

// Anchor width of an outer character by finder value: the finder's wide
// end element.
inline constexpr std::uint8_t Rss14Anchor(std::uint8_t finder) { return kRss14Finders[finder][0]; }
inline constexpr std::uint8_t ExpandedAnchor(std::uint8_t finder) { return kExpandedFinders[finder][0]; }

// The finder sequences of RSS Expanded by symbol length, as finder codes
// (value x 2, plus 1 mirrored).
inline constexpr std::array<std::array<std::uint8_t, 11>, 10> kRssFinderSequenceTable{{
    {0, 1},
    {0, 3, 2},
    {0, 5, 2, 7},
    {0, 9, 2, 7, 4},
    {0, 9, 2, 7, 6, 11},
    {0, 9, 2, 7, 8, 11, 10},
    {0, 1, 2, 3, 4, 5, 6, 7},
    {0, 1, 2, 3, 4, 5, 6, 9, 8},
    {0, 1, 2, 3, 4, 5, 6, 9, 10, 11},
    {0, 1, 2, 3, 4, 7, 6, 9, 8, 11, 10},
}};

}  // namespace qdx::rss
