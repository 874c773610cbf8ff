// PDF417 error-correction codewords as a symbol encoder writes them, for
// building codeword lists in tests.
#pragma once

#include <cstdint>
#include <span>

namespace qdx {

// The `ec.size()` error-correction codewords of `data` (most significant
// first), as written after the data: the whole list is then a multiple of
// the generator with roots 3^1 .. 3^k in GF(929). Returns false for values
// of 929 or more, for no codewords or for more than 514.
bool PdfEcEncode(std::span<const std::uint16_t> data, std::span<std::uint16_t> ec);

}  // namespace qdx
