// The MicroPDF417 row address patterns (RAPs): 52 left and right patterns
// and 52 centre patterns, six elements over ten modules, bar first.
#pragma once

#include <array>
#include <cstdint>

namespace qdx {

using MicroPdfRapWidths = std::array<std::uint8_t, 6>;

// Index n - 1 holds RAP number n.
extern const std::array<MicroPdfRapWidths, 52> kMicroPdfSideRaps;
extern const std::array<MicroPdfRapWidths, 52> kMicroPdfCentreRaps;

}  // namespace qdx
