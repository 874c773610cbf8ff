// Maxicode from the module matrix: the 144 six-bit codewords read through
// the module-sequence table, their Reed-Solomon correction over GF(64)
// (the primary block and the two interleaved secondary blocks), and the
// message of modes 2 to 6 with all five code sets.
#pragma once

#include "image/geometry.h"

#include <array>
#include <cstdint>
#include <span>

namespace qdx {

inline constexpr int kMaxicodeRows = 33;
inline constexpr int kMaxicodeColumns = 30;
inline constexpr std::size_t kMaxicodeBufferBytes = 200;
inline constexpr std::size_t kMaxicodeCodewords = 144;

// By module (row, column; odd rows use columns 0..28): the bit number
// 1..864 of the codeword stream, bit b being bit 5 - ((b - 1) mod 6) of
// codeword (b - 1) / 6; 0 and -1 mark non-data modules (-1 always dark).
extern const std::array<std::array<std::int32_t, kMaxicodeColumns>, kMaxicodeRows> MaxicodeModuleSequence;

// Code-set entries: a character (0..255) or one of these functions.
struct MaxicodeCode {
    static constexpr std::int32_t kEci = 1000;
    static constexpr std::int32_t kShiftA = 1001;
    static constexpr std::int32_t kShiftB = 1002;
    static constexpr std::int32_t kShiftC = 1003;
    static constexpr std::int32_t kShiftD = 1004;
    static constexpr std::int32_t kShiftE = 1005;
    static constexpr std::int32_t kTwoShiftA = 1006;
    static constexpr std::int32_t kThreeShiftA = 1007;
    static constexpr std::int32_t kLatchA = 1011;
    static constexpr std::int32_t kLatchB = 1012;
    static constexpr std::int32_t kLatchC = 1013;
    static constexpr std::int32_t kLatchD = 1014;
    static constexpr std::int32_t kLatchE = 1015;
    static constexpr std::int32_t kNumericShift = 1020;
    static constexpr std::int32_t kPad = 1021;
};
extern const std::array<std::int32_t, 64> MaxicodeCodeSetA;
extern const std::array<std::int32_t, 64> MaxicodeCodeSetB;
extern const std::array<std::int32_t, 64> MaxicodeCodeSetC;
extern const std::array<std::int32_t, 64> MaxicodeCodeSetD;
extern const std::array<std::int32_t, 64> MaxicodeCodeSetE;

// Clears the 200-byte buffer and fills codewords 0..143 from the modules
// of ModuleMatrix (rows 0..32, 0 dark).
void MaxicodeReadCodewords(std::span<std::uint8_t, kMaxicodeBufferBytes> buffer);

// Corrects the three blocks and leaves the message codewords contiguous:
// 0..9 the primary data, 10 onward the secondary data (84 codewords, 68 in
// mode 5). Non-zero when all three blocks were corrected and the mode is
// 2..6.
std::int32_t MaxicodeRsCorrect(std::span<std::uint8_t, kMaxicodeBufferBytes> buffer);

// Empties Message2D and appends the message of the corrected buffer.
// Non-zero when the message decoded (a mode-2 postal code whose length
// field contradicts its number, or a mode outside 2..6, decodes nothing).
std::int32_t MaxicodeDecodeMessage(std::span<const std::uint8_t, kMaxicodeBufferBytes> buffer);

// Samples the 33 rows of modules into ModuleMatrix through the projective
// mapping of the 60 x 66 half-module grid onto G0 (top-left), G1
// (top-right), G2 (bottom-right) and G3 (bottom-left): module (r, c) lies
// at grid point (2c + 1, 2r + 1) in even rows and (2c + 2, 2r + 1) in odd
// rows. False when the corners give no mapping or a point lay outside the
// image (the odd rows are not sampled when an even-row point was).
bool MaxicodeSampleGrid(const GeoPoint& g0, const GeoPoint& g1, const GeoPoint& g2, const GeoPoint& g3);

// The whole road from ModuleMatrix to Message2D: read, correct, decode.
std::int32_t MaxicodeDecodeGrid();

}  // namespace qdx
