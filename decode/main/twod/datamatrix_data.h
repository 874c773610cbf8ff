// The data codewords of a Data Matrix ECC 200 symbol into Message2D: the
// ASCII, C40, Text, X12, EDIFACT and Base 256 encodations, the macros
// 05 and 06, FNC1, Upper Shift, structured append and ECI.
#pragma once

#include <cstdint>
#include <span>

namespace qdx {

// Decodes the corrected data codewords (values 0 to 255) into Message2D.
// False when the stream is malformed: a field or triple that runs past the
// data codewords, or a value that no character set defines. A message
// that begins with FNC1 is GS1 data and carries the AIM modifier '2'.
bool CodeDtmDecodeData(std::span<const std::uint16_t> data);

// Removes the Base 256 randomising of the codeword at 0-based position p.
std::uint8_t CodeDtmUnrandomize(std::int32_t position, std::uint8_t value);

}  // namespace qdx
