// Codewords as a PDF417 encoder writes them, for tests that build symbols
// or codeword lists by hand: text-compaction pairs and numeric groups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qdx::testing {

// A text-compaction codeword of two sub-mode values.
constexpr std::uint16_t TextPair(int a, int b) { return static_cast<std::uint16_t>(a * 30 + b); }

// Numeric compaction: groups of 44 digits, each with a leading 1, in base 900.
inline std::vector<std::uint16_t> NumericCodewords(const std::string& digits) {
    std::vector<std::uint16_t> out;
    for (std::size_t at = 0; at < digits.size(); at += 44) {
        std::vector<int> dec{1};
        for (char c : digits.substr(at, 44)) dec.push_back(c - '0');
        std::vector<std::uint16_t> group;
        while (!(dec.size() == 1 && dec[0] == 0)) {
            std::vector<int> q;
            int rem = 0;
            for (int d : dec) {
                rem = rem * 10 + d;
                if (!q.empty() || rem / 900) q.push_back(rem / 900);
                rem %= 900;
            }
            group.insert(group.begin(), static_cast<std::uint16_t>(rem));
            dec = q.empty() ? std::vector<int>{0} : q;
        }
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

}  // namespace qdx::testing
