// Code 93 checks: the two modulo check values and the Reed-Solomon
// correction of the error-correcting form.
#include "linear/code93.h"

#include "common/reed_solomon.h"

namespace qdx {

std::uint16_t Code93CheckSum(std::span<const std::uint8_t> values, unsigned modulus, unsigned addend) {
    if (values.size() < 2) return 0;
    const std::size_t n = values.size() - 2;  // data values before C and K
    unsigned c = 0, k = 0;
    for (std::size_t i = 0; i < n; ++i) c += values[n - 1 - i] * static_cast<unsigned>(i % 20 + 1);
    c %= modulus;
    k = c;  // weight 1
    for (std::size_t i = 0; i < n; ++i) k += values[n - 1 - i] * static_cast<unsigned>((i + 1) % 15 + 1);
    k = (k + addend) % modulus;
    return values[n] == c && values[n + 1] == k ? 1 : 0;
}

bool Code93RsCorrect(std::span<std::uint8_t> c, std::span<const std::size_t> erasures) {
    const std::size_t n = c.size();
    // Positions must have distinct locators 2^k; at most 4 of the six check
    // values may go to erasures and errors (2 each), so that two are left
    // to tell a corrected word from a wrong one.
    if (n < 7 || n > 52 || erasures.size() > 4) return false;
    const RsCode code{&RsGf53(), 6, 1, 2, RsOrder::LowestFirst};
    return RsDecode(code, c, erasures).ok();
}

bool Code93RsCorrect(std::span<std::uint8_t> c) { return Code93RsCorrect(c, {}); }

}  // namespace qdx
