// QR Code header information: the decode state of one symbol, the format
// words (BCH (15, 5) over GF(16), corrected up to 3 bits, Model 1 and
// Model 2 masks) and the version information blocks (the (18, 6) code of
// versions 7 to 40, matched with at most 2 wrong bits).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

struct QrPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const QrPoint&) const = default;
};

// The symbol being decoded, rebuilt for each decode. The image reader fills
// the geometry; the module-matrix path only N and the header fields.
struct QrDecodeStateRecord {
    std::uint8_t n = 0;  // modules per side
    QrPoint t1;
    std::array<QrPoint, 3> finders{};
    QrPoint xAxis, yAxis;
    QrPoint p1Vertical, scratchVertical, p2Horizontal, scratchHorizontal;
    std::uint8_t mask = 0;     // 0 to 7
    std::uint8_t level = 0;    // the two format bits: 01 L, 00 M, 11 Q, 10 H
    std::uint8_t model = 0;    // 0 none yet, 1 Model 1, 2 Model 2
    std::uint8_t version = 0;  // 1 to 40; 255 unsupported
    std::uint8_t* lineBuffer1 = nullptr;
    std::uint8_t* lineBuffer2 = nullptr;
    QrPoint t0, t2;
    std::array<std::array<QrPoint, 7>, 6> sets{};
    std::uint32_t widthP0 = 0, widthP1 = 0, distanceP1 = 0, distanceP2 = 0;
    std::uint32_t moduleSize1 = 0, moduleSize2 = 0;
};
extern QrDecodeStateRecord QrDecodeState;

inline constexpr std::uint16_t kQrModel1FormatMask = 0x2825;
inline constexpr std::uint16_t kQrModel2FormatMask = 0x5412;

// Decodes a 15-bit format word (bit i the coefficient of x^i) in place:
// 1 when it is a code word or lies at most 3 bits from one (then
// corrected), 0 otherwise (the word is left as it was).
std::int32_t CodeQrFormatBch(std::uint16_t* word);

// The model, level and mask from the three format words as read (word 1
// the column beside the finders, word 2 the row, word 3 the copy around
// the top-left finder): at least two of three must decode with one
// model's mask. Writes model, level and mask of QrDecodeState; false when
// neither model decodes.
bool CodeQrFormatFromWords(std::uint16_t word1, std::uint16_t word2, std::uint16_t word3);

// The 18-bit version information word of versions 7 to 40 (0 otherwise).
std::uint32_t QrVersionInfoWord(int version);

// The version of the nearest table entry to either block: an exact match,
// else the fewest differing bits (the lower version on a tie); 0 when every
// entry differs in more than 2 bits.
int QrMatchVersionInfo(std::uint32_t block1, std::uint32_t block2);

// Modules per side of a version 1 to 40.
inline int QrSideOfVersion(int version) { return 17 + 4 * version; }

}  // namespace qdx
