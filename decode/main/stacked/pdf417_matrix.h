// The PDF417 codeword matrix: codewords of many lines accumulated with a
// confidence weight per cell, the symbol's dimensions learnt from its row
// indicators, rows tracked across tilted lines by cluster changes, and the
// decode attempt once the matrix stops improving. MicroPDF417 shares the
// matrix, the state word and the decode attempt.
#pragma once

#include "stacked/pdf417_rows.h"

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

inline constexpr int kPdfMatrixRows = 90;
inline constexpr int kPdfMatrixColumns = 32;
inline constexpr std::uint16_t kPdfEmptyCell = 1023;
inline constexpr std::uint16_t kPdfNoVote = 1023;
inline constexpr int kPdfKnownThreshold = 4;
inline constexpr int kPdfMaxWeight = 63;
inline constexpr int kPdfMaxPendingLines = 100;
inline constexpr std::uint16_t kPdfCountdown = 20;
inline constexpr int kPdfNoCluster = 3;  // index of "no neighbour" in the weight table
// The codeword list holds every data column of every row.
inline constexpr std::size_t kPdfMaxListCodewords = 90 * 30;

// A cell and a vote: value in bits 0-9, weight (count) in bits 10-15.
inline constexpr std::uint16_t PdfCellValue(std::uint16_t cell) { return cell & 0x3FF; }
inline constexpr int PdfCellWeight(std::uint16_t cell) { return cell >> 10; }
inline constexpr std::uint16_t PdfCell(std::uint16_t value, int weight) {
    return static_cast<std::uint16_t>((value & 0x3FF) | (weight << 10));
}

enum PdfStateBit : std::uint16_t {
    kPdfMatrixInitialised = 0x0001,
    kPdfSymbolFinished = 0x0002,
    kPdfNewData = 0x0004,
    kPdfSkipAllowed = 0x0008,
};

struct PdfSymbolState {
    std::uint16_t nc = 32;  // columns with the two row-indicator columns
    std::uint16_t nl = 90;  // rows
    std::uint16_t riv = kPdfNoVote, riy = kPdfNoVote, riz = kPdfNoVote;
    std::uint16_t ecUsed = 0;
    std::uint16_t unsettledCells = 0;
    std::uint16_t maxUnsettled = 0;
    std::uint16_t countdown = kPdfCountdown;
    std::uint16_t pendingCount = 0;
    std::uint16_t stateWord = 0;
};

extern std::array<std::array<std::uint16_t, kPdfMatrixColumns>, kPdfMatrixRows> PdfMatrix;
extern PdfSymbolState PdfState;
// Nc when it differs from 32, else 0 (read by the image path).
extern std::uint16_t PdfSymbolColumns;

// Vote weight of a codeword from its neighbours' clusters (0..2, or
// kPdfNoCluster for none).
int PdfClusterWeight(int previous, int own, int next);

// Clears the Nl x Nc area of the matrix (empty cells, weight 0).
void PdfClearMatrix();

// Places codewords into the matrix. items[0] is the row anchor (row
// indicator or row marker) in row `row`, cluster `cluster`; items[1..] go
// to `column`, column + step, ... The last item's next neighbour is
// `nextAtEnd` (a table value, or kPdfSkippedCodeword for none). Rows move
// with the clusters; a row outside 0..Nl-1 ends the placement.
void PdfPlaceCodewords(std::span<const std::uint16_t> items, int row, int cluster, int column, int step,
                       std::uint16_t nextAtEnd);

// One decode attempt over the matrix with `correction` correction and
// `check` check codewords; on success the corrected list is in
// PdfCorrectedCodewords().
bool PdfTryDecode(unsigned correction, unsigned check);
std::span<const std::uint16_t> PdfCorrectedCodewords();

// Forgets the PDF417 symbol in assembly.
void PdfReInit();
void CodePdfInitBuffers();
void CodePdfReset();
// Module decode function of PDF417 (mask bit 16 is MicroPDF417's).
std::uint16_t CodePdfDecode();
// -1 in progress, 0 complete, 1 nothing.
int PdfScanStep();

// The matrix dump as NUL-terminated UTF-16 text in buffer (capacity in
// characters).
void PdfDumpMatrix(char16_t* buffer, std::size_t capacity);

}  // namespace qdx
