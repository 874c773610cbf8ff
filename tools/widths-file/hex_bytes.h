// Byte strings given in hex on the command line (KWAL records, for example).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qdxdecode {

// Appends the bytes of `text` (pairs of hex digits, either case) to `out`.
// False for an empty text, an odd number of digits or a non-hex character.
inline bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.empty() || text.size() % 2 != 0) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

}  // namespace qdxdecode
