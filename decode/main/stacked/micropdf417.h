// MicroPDF417: rows framed by row address patterns (RAPs), the 34 symbol
// variants, row reading and variant identification over many lines; the
// codewords go into the shared PDF417 codeword matrix.
#pragma once

#include <array>
#include <cstdint>

namespace qdx {

struct MicroPdfVariant {
    std::uint8_t columns;      // data columns, 1 to 4
    std::uint8_t rows;
    std::uint8_t ecCount;      // error-correction codewords
    std::uint8_t firstLeftRap; // RAP number of the first row's left RAP, 1 to 52
    std::uint8_t centreOffset; // centre RAP offset (1 and 2 columns: the right RAP's)
};

inline constexpr std::size_t kMicroPdfVariantCount = 34;
// In candidate-list order.
extern const std::array<MicroPdfVariant, kMicroPdfVariantCount> MicroPdfVariantTable;

// RAP offset of the right column from the left.
constexpr unsigned MicroPdfRightOffset(const MicroPdfVariant& v) {
    return v.columns >= 3 ? 2u * v.centreOffset : v.centreOffset;
}

// Module decode function of MicroPDF417 (mask bit 16), run after the
// PDF417 entry when that found nothing.
std::uint16_t CodePdfMicroDecode();
// Forgets the MicroPDF417 symbol in assembly.
void MicroPdfReInit();
// MicroPdfReInit, then the whole shared PDF417 state word is cleared.
void CodePdfResetScanRows();

}  // namespace qdx
