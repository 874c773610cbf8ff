// Systematic encoding over GF(929) with plain residue arithmetic.
#include "pdf417_ec_encode.h"

#include <algorithm>
#include <array>

namespace qdx {
namespace {

constexpr unsigned kP = 929;
constexpr std::size_t kMaxEc = 514;

constexpr unsigned add(unsigned a, unsigned b) { return (a + b) % kP; }
constexpr unsigned sub(unsigned a, unsigned b) { return (a + kP - b) % kP; }
constexpr unsigned mul(unsigned a, unsigned b) { return a * b % kP; }

}  // namespace

bool PdfEcEncode(std::span<const std::uint16_t> data, std::span<std::uint16_t> ec) {
    const std::size_t k = ec.size();
    if (k == 0 || k > kMaxEc) return false;
    if (std::any_of(data.begin(), data.end(), [](std::uint16_t v) { return v >= kP; })) return false;
    // Generator: product of (x - 3^i), i = 1..k, highest degree first, monic.
    std::array<std::uint16_t, kMaxEc + 1> g{};
    g[0] = 1;
    unsigned root = 1;
    for (std::size_t i = 1; i <= k; ++i) {
        root = mul(root, 3);
        for (std::size_t j = i; j > 0; --j) g[j] = static_cast<std::uint16_t>(sub(g[j], mul(root, g[j - 1])));
    }
    // Remainder of data(x) x^k by g(x); the codewords are its negation, so
    // that the whole list is a multiple of g.
    std::array<std::uint16_t, kMaxEc> rem{};
    for (const std::uint16_t d : data) {
        const unsigned f = add(d, rem[0]);
        for (std::size_t j = 0; j + 1 < k; ++j) rem[j] = static_cast<std::uint16_t>(sub(rem[j + 1], mul(f, g[j + 1])));
        rem[k - 1] = static_cast<std::uint16_t>(sub(0, mul(f, g[k])));
    }
    for (std::size_t j = 0; j < k; ++j) ec[j] = static_cast<std::uint16_t>(sub(0, rem[j]));
    return true;
}

}  // namespace qdx
