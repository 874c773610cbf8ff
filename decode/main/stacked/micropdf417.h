// MicroPDF417: rows framed by row address patterns (RAPs), the 34 symbol
// variants, row reading and variant identification over many lines; the
// codewords go into the shared PDF417 codeword matrix.
#pragma once

#include "stacked/pdf417_rows.h"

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

inline constexpr std::uint16_t kMicroPdfCountdown = 5;
inline constexpr std::uint8_t kMicroPdfLives = 5;

struct MicroPdfCandidate {
    std::uint8_t variant = 0;
    std::uint8_t lives = kMicroPdfLives;
};

struct MicroPdfPendingLine {
    std::uint8_t left = 0, centre = 0, right = 0;
    PdfLineRecord record;
};

struct MicroPdfStateRecord {
    std::uint8_t columnsSeen = 0;  // 0 = not yet seen
    bool finished = false;
    bool variantKnown = false;
    bool matrixInit = false;
    std::array<MicroPdfCandidate, kMicroPdfVariantCount> candidates{};
    std::uint8_t candidateCount = 0;
    std::uint8_t variant = 0;  // index into MicroPdfVariantTable once known
    // RAP numbers of the current line, 0 = not seen.
    std::uint8_t lineLeft = 0, lineCentre = 0, lineRight = 0;
    std::uint16_t firstCodeword = 0;
    std::uint16_t confidence = 0;
    std::array<MicroPdfPendingLine, 100> pending{};
    std::uint16_t pendingCount = 0;
    std::uint16_t countdown = kMicroPdfCountdown;
    std::uint16_t ecCount = 0;
    std::uint16_t lastItems = 0;  // RAPs and codewords of the last line
    // Line positions of the outer edges of the last line's row (the left
    // RAP's first bar and the stop bar) when it was read from side RAP to
    // side RAP, in the order read; 0 otherwise.
    std::uint16_t rowStart = 0, rowEnd = 0;
    // The line record: RAPs are items with bit 15 set and the RAP number
    // below; codewords as in the PDF417 line record.
    PdfLineRecord line;
};
extern MicroPdfStateRecord MicroPdfState;

// Module decode function of MicroPDF417 (mask bit 16), run after the
// PDF417 entry when that found nothing.
std::uint16_t CodePdfMicroDecode();
// -1 in progress, 0 complete, 1 nothing.
int MicroPdfScanStep();
// Reads the current line's RAPs and codewords into MicroPdfState.line;
// returns the items read.
std::uint16_t MicroPdfReadRow();
// Offset class of a RAP number difference: 0, 8, 16, 24, 32, 48, or 127.
std::uint8_t MicroPdfRapDistance(int difference);
void MicroPdfResetVariants();
// Forgets the MicroPDF417 symbol in assembly.
void MicroPdfReInit();
// MicroPdfReInit, then the whole shared PDF417 state word is cleared.
void CodePdfResetScanRows();

}  // namespace qdx
