// The Code 39 character set once: each character's nine elements (bar,
// space, ... bar) as a mask of wide elements, and the layouts the readers
// look characters up in, derived from it at compile time.
#pragma once

#include "linear/code25.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace qdx::code39 {

// A character and its wide elements, the first element in bit 8.
struct CharPattern {
    char character;
    std::uint16_t wide;
};

// The bars of the ten characters of a group are the 2 of 5 patterns of the
// digits 1 .. 9, 0 (first bar in bit 4); the groups' characters each have
// one wide space (first space in bit 3); "$/+%" have narrow bars and three
// wide spaces.
constexpr std::uint8_t GroupBars(std::size_t i) { return code25::kDigitPatterns[(i + 1) % 10]; }
struct CharGroup {
    std::string_view chars;
    std::uint8_t spaces;
};
inline constexpr CharGroup kCharGroups[4] = {
    {"1234567890", 0b0100}, {"ABCDEFGHIJ", 0b0010}, {"KLMNOPQRST", 0b0001}, {"UVWXYZ-. *", 0b1000}};
inline constexpr CharGroup kWideSpaceChars[4] = {{"$", 0b1110}, {"/", 0b1101}, {"+", 0b1011}, {"%", 0b0111}};

// Interleaves five bar and four space bits into a nine-element mask.
constexpr std::uint16_t ElementMask(unsigned bars, unsigned spaces) {
    std::uint16_t m = 0;
    for (int i = 0; i < 5; ++i)
        if (bars & (1u << (4 - i))) m |= static_cast<std::uint16_t>(1u << (8 - 2 * i));
    for (int i = 0; i < 4; ++i)
        if (spaces & (1u << (3 - i))) m |= static_cast<std::uint16_t>(1u << (7 - 2 * i));
    return m;
}
// The bar bits (elements 0, 2, .. 8) and space bits (1, 3, 5, 7) of a mask.
constexpr unsigned BarBits(std::uint16_t mask) {
    unsigned b = 0;
    for (int i = 0; i < 5; ++i) b = b << 1 | ((mask >> (8 - 2 * i)) & 1u);
    return b;
}
constexpr unsigned SpaceBits(std::uint16_t mask) {
    unsigned s = 0;
    for (int i = 0; i < 4; ++i) s = s << 1 | ((mask >> (7 - 2 * i)) & 1u);
    return s;
}

// The 44 characters (start/stop "*" included) in group order.
inline constexpr std::array<CharPattern, 44> kCharPatterns = [] {
    std::array<CharPattern, 44> t{};
    std::size_t n = 0;
    for (const CharGroup& g : kCharGroups)
        for (std::size_t i = 0; i < 10; ++i) t[n++] = {g.chars[i], ElementMask(GroupBars(i), g.spaces)};
    for (const CharGroup& g : kWideSpaceChars) t[n++] = {g.chars[0], ElementMask(0, g.spaces)};
    return t;
}();

// Characters by their nine-element mask; '?' where no character has it.
inline constexpr std::array<char, 512> kCharByMask = [] {
    std::array<char, 512> t{};
    t.fill('?');
    for (const CharPattern& p : kCharPatterns) t[p.wide] = p.character;
    return t;
}();

}  // namespace qdx::code39
