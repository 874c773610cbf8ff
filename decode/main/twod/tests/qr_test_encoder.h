// A small QR Code encoder for the tests: Reed-Solomon parity over GF(256)
// with x^8 + x^4 + x^3 + x^2 + 1 and generator roots a^0 .., written
// independently of the decoder, and a bit writer for crafted data streams.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace qdx::testing {

inline std::vector<std::uint8_t> QrParity(const std::vector<std::uint8_t>& data, int e) {
    std::array<int, 512> exp{};
    std::array<int, 256> log{};
    int v = 1;
    for (int i = 0; i < 255; ++i) {
        exp[static_cast<std::size_t>(i)] = exp[static_cast<std::size_t>(i + 255)] = v;
        log[static_cast<std::size_t>(v)] = i;
        v <<= 1;
        if (v & 0x100) v ^= 0x11D;
    }
    auto mul = [&](int a, int b) { return a && b ? exp[static_cast<std::size_t>(log[static_cast<std::size_t>(a)] + log[static_cast<std::size_t>(b)])] : 0; };
    // g(x) = (x - a^0)(x - a^1)..., coefficients highest power first.
    std::vector<int> g{1};
    for (int i = 0; i < e; ++i) {
        std::vector<int> next(g.size() + 1, 0);
        for (std::size_t k = 0; k < g.size(); ++k) {
            next[k] ^= g[k];
            next[k + 1] ^= mul(g[k], exp[static_cast<std::size_t>(i)]);
        }
        g = next;
    }
    std::vector<int> r(static_cast<std::size_t>(e), 0);
    for (std::uint8_t d : data) {
        const int f = d ^ r[0];
        r.erase(r.begin());
        r.push_back(0);
        for (int k = 0; k < e; ++k) r[static_cast<std::size_t>(k)] ^= mul(f, g[static_cast<std::size_t>(k + 1)]);
    }
    return {r.begin(), r.end()};
}

// Bits most significant first into codewords, padded as an encoder pads.
class QrBits {
public:
    QrBits& put(std::uint32_t value, int bits) {
        for (int k = bits - 1; k >= 0; --k) bits_.push_back((value >> k & 1u) != 0);
        return *this;
    }
    // With a terminator of up to four zero bits when there is room.
    std::vector<std::uint8_t> codewords(std::size_t count) const {
        std::vector<std::uint8_t> out(count, 0);
        const std::size_t ended = std::min(bits_.size() + 4, 8 * count);
        for (std::size_t i = 0; i < bits_.size() && i / 8 < count; ++i)
            if (bits_[i]) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | 0x80u >> (i % 8));
        for (std::size_t i = (ended + 7) / 8, k = 0; i < count; ++i, ++k) out[i] = k % 2 ? 0x11 : 0xEC;
        return out;
    }

private:
    std::vector<bool> bits_;
};

}  // namespace qdx::testing
