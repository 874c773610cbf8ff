// The PDF417 codeword patterns: 929 codewords in each of the clusters 0, 3
// and 6, four bars and four spaces over 17 modules, bar first. The same
// patterns serve MicroPDF417.
//
// A pattern is found by its key: the seven sums of adjacent element widths
// (elements 1+2, 2+3, ..., 7+8) in modules, one hexadecimal digit each, the
// first sum in the most significant digit. The key table is sorted so that
// the element stream's FindKey can search it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace qdx {

inline constexpr int kPdfClusterCount = 3;
inline constexpr int kPdfCodewordValues = 929;
inline constexpr int kPdfPatternCount = kPdfClusterCount * kPdfCodewordValues;  // 2787
inline constexpr int kPdfPatternModules = 17;
inline constexpr int kPdfPatternElements = 8;
// A line-record slot of a codeword passed over unread.
inline constexpr std::uint16_t kPdfSkippedCodeword = 4095;

// Element widths of one pattern in modules, bar first.
using PdfWidths = std::array<std::uint8_t, kPdfPatternElements>;

// The start pattern and the stop pattern without its closing one-module bar,
// as read from outside the symbol at its left and right side respectively.
inline constexpr PdfWidths kPdfStartWidths{8, 1, 1, 1, 1, 1, 1, 3};
inline constexpr PdfWidths kPdfStopWidths{7, 1, 1, 3, 1, 1, 1, 2};

// A table value: codeword in bits 0-9, cluster index (0 for cluster 0, 1 for
// cluster 3, 2 for cluster 6) in bits 10-11.
inline constexpr std::uint16_t PdfTableValue(std::uint16_t codeword, int clusterIndex) {
    return static_cast<std::uint16_t>(codeword | (clusterIndex << 10));
}
inline constexpr std::uint16_t PdfCodewordOf(std::uint16_t tableValue) { return tableValue & 0x3FF; }
inline constexpr int PdfClusterOf(std::uint16_t tableValue) { return (tableValue >> 10) & 0x3; }

struct PdfCodeword {
    std::uint16_t value = 0;  // 0..928
    int cluster = 0;          // cluster index 0..2
};

// The key of a pattern (pair sums of the widths); also defined for widths
// that are no codeword.
std::uint32_t PdfPatternKey(const PdfWidths& widths);

// The sorted key table and the table value of each key, kPdfPatternCount
// entries each.
std::span<const std::uint32_t, kPdfPatternCount> PdfCodewordKeys();
std::span<const std::uint16_t, kPdfPatternCount> PdfCodewordKeyValues();

// The codeword whose pattern has this key or these widths; nullopt when none.
std::optional<PdfCodeword> PdfLookupKey(std::uint32_t key);
std::optional<PdfCodeword> PdfLookupWidths(const PdfWidths& widths);

// The pattern of a codeword (value 0..928, cluster index 0..2); values out of
// range give nullopt.
std::optional<PdfWidths> PdfCodewordWidths(int clusterIndex, std::uint16_t value);

// The cluster number 0..8 of a pattern from its bar widths:
// (b1 - b2 + b3 - b4 + 9) mod 9. Codeword patterns give 0, 3 or 6.
int PdfClusterNumber(const PdfWidths& widths);

}  // namespace qdx
