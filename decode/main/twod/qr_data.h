// The data codewords of a QR Code symbol into Message2D: numeric,
// alphanumeric, byte and Kanji segments; structured append, FNC1 and ECI.
#pragma once

#include <cstdint>
#include <span>

namespace qdx {

// Decodes the corrected data codewords of a symbol of `model` (1 or 2)
// and `version` (1 to 14) into Message2D. Returns 1 when the segments
// decoded, 0 when not: a segment whose count runs past the data, an
// unassigned mode indicator or an alphanumeric value outside the set.
// FNC1 in the first position sets the AIM modifier '3', in the second '5'.
std::int32_t CodeQrDecodeData(std::span<const std::uint8_t> data, int model, int version);

}  // namespace qdx
