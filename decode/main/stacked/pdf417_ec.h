// Reed-Solomon error correction of PDF417 and MicroPDF417 codewords over
// GF(929) (generator 3), with erasures. The codeword at list index i has
// position n - 1 - i, so the last codeword of the list is position 0.
#pragma once

#include <cstdint>
#include <span>

namespace qdx {

inline constexpr unsigned kPdfFieldSize = 929;
// 3 has order 928 in GF(929): positions beyond 927 would alias, so longer
// lists cannot be corrected.
inline constexpr std::size_t kPdfMaxCodewords = 928;
// Work-array bound of the correction (512 entries, level 8).
inline constexpr unsigned kPdfMaxCorrection = 512;
inline constexpr std::size_t kPdfMaxErasures = 512;

enum class PdfEcStatus : std::uint8_t {
    Ok = 0,
    TooManyCodewords,  // more codewords than the field has positions, or none
    BadParameters,     // correction/check counts out of range or above the list length
    BadCodeword,       // a codeword value of 929 or more
    BadErasure,        // an erasure position outside the list
    TooManyErasures,   // more erasures than correction codewords
    Uncorrectable,     // errors beyond the capacity (locator roots missing)
    CheckFailed,       // corrected list does not satisfy the syndromes or the check codewords
};

struct PdfEcResult {
    PdfEcStatus status = PdfEcStatus::Uncorrectable;
    int corrected = 0;  // codewords changed (erasures included when their value changed)
    bool ok() const { return status == PdfEcStatus::Ok; }
};

// Corrects `codewords` in place with `correction` correction codewords (the
// syndromes 3^1 .. 3^correction) and then verifies the result at the next
// `check` powers (PDF417 keeps two of its error-correction codewords for
// this; MicroPDF417 uses 0). `erasures` lists positions (n - 1 - index)
// known to be unreadable; duplicates count once. Capacity: 2 x errors +
// erasures <= correction. On failure the list is left unchanged.
PdfEcResult PdfCorrectErrors(std::span<std::uint16_t> codewords, unsigned correction, unsigned check,
                             std::span<const std::uint16_t> erasures);

}  // namespace qdx
